/*
 * names.cpp (POSIX) - the one comparison of names that Windows makes without
 * regard to case, as the registry and the module list compare them: UTF-8
 * text, letters beyond ASCII matched with their upper case too.
 */
#include "posix_os.h"

namespace {

/* Lower-case letters and the upper case the registry matches them with:
   a range of them, less delta, or, with kAlternate, the range's pairs of
   upper and lower case (upper first). */
const int kAlternate = 0;
struct CaseRange {
    unsigned long first, last;
    int delta;
};
const CaseRange kLowerCase[] = {
    {0x61, 0x7A, 32},
    {0xE0, 0xF6, 32},
    {0xF8, 0xFE, 32},
    {0xFF, 0xFF, -121},
    {0x100, 0x12F, kAlternate},
    {0x132, 0x137, kAlternate},
    {0x139, 0x148, kAlternate},
    {0x14A, 0x177, kAlternate},
    {0x179, 0x17E, kAlternate},
    {0x1A0, 0x1A5, kAlternate},
    {0x1CD, 0x1DC, kAlternate},
    {0x1DE, 0x1EF, kAlternate},
    {0x1F8, 0x21F, kAlternate},
    {0x222, 0x233, kAlternate},
    {0x3AC, 0x3AC, 38},
    {0x3AD, 0x3AF, 37},
    {0x3B1, 0x3C1, 32},
    {0x3C2, 0x3C2, 31},
    {0x3C3, 0x3CB, 32},
    {0x3CC, 0x3CC, 64},
    {0x3CD, 0x3CE, 63},
    {0x3D8, 0x3EF, kAlternate},
    {0x430, 0x44F, 32},
    {0x450, 0x45F, 80},
    {0x460, 0x481, kAlternate},
    {0x48A, 0x4BF, kAlternate},
    {0x4C1, 0x4CE, kAlternate},
    {0x4CF, 0x4CF, 15},
    {0x4D0, 0x52F, kAlternate},
    {0x561, 0x586, 48},
    {0x1E00, 0x1E95, kAlternate},
    {0x1EA0, 0x1EFF, kAlternate},
    {0x2170, 0x217F, 16},
    {0x24D0, 0x24E9, 26},
    {0xFF41, 0xFF5A, 32},
};

unsigned long upper_case(unsigned long code)
{
    for (const CaseRange &range : kLowerCase) {
        if (code < range.first || code > range.last)
            continue;
        if (range.delta != kAlternate)
            return code - (unsigned long)(long)range.delta;
        return (code - range.first) % 2 ? code - 1 : code;
    }
    return code;
}

/* The character at *at, which moves past it: a UTF-8 sequence, or a byte
   that starts none, given outside Unicode's range. */
unsigned long next_character(const char **at, const char *end)
{
    const BYTE lead = (BYTE) * *at;
    const int more = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    unsigned long code = more == 3 ? lead & 0x07u : more == 2 ? lead & 0x0Fu : lead & 0x1Fu;
    if (lead >= 0x80 && more > 0 && end - *at > more) {
        int i = 1;
        for (; i <= more && ((BYTE)(*at)[i] & 0xC0) == 0x80; i++)
            code = (code << 6) | ((BYTE)(*at)[i] & 0x3Fu);
        if (i > more) {
            *at += more + 1;
            return code;
        }
    }
    (*at)++;
    return lead < 0x80 ? lead : 0x110000ul + lead;
}

} // namespace

namespace kiv_posix {

int same_name(const char *a, size_t alength, const char *b, size_t blength)
{
    const char *aend = a + alength, *bend = b + blength;
    while (a < aend && b < bend)
        if (upper_case(next_character(&a, aend)) != upper_case(next_character(&b, bend)))
            return 0;
    return a == aend && b == bend;
}

} // namespace kiv_posix
