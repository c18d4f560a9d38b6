/*
 * test_textfmt.cpp - the formats of trace text give printf's bytes.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "platform.h"
#include "textfmt.h"

namespace {

/* Every value below the limits, then the large ones each path ends at. */
const uint32_t kLarge[] = {100000u,     999999u,     1000000u,   65535u * 65537u,
                           2147483647u, 2147483648u, 4294967295u};

std::string printed(const char *format, uint32_t value)
{
    char text[32];
    snprintf(text, sizeof text, format, (unsigned)value);
    return text;
}

std::string decimal(uint32_t value)
{
    char text[32];
    return std::string(text, kiv_put_decimal(text, value));
}

std::string hex(uint32_t value)
{
    char text[32];
    return std::string(text, kiv_put_hex(text, value));
}

std::string hex_padded(uint32_t value, int width)
{
    char text[32];
    return std::string(text, kiv_put_hex_padded(text, value, width));
}

/* The plain format's message in a buffer of size, or "<not plain>"; the
   length it gives, beside the text, when that is not what C99's vsnprintf
   gives. */
std::string plain(size_t size, const char *format, ...)
{
    std::string out(size, '#');
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    size_t kept = 0;
    const long long length = kiv_format_plain(&out[0], size, format, args, &kept);
    /* Only a plain format is given to printf: the others are given
       arguments that do not match them. */
    const int want = length < 0 ? -1 : vsnprintf(nullptr, 0, format, again);
    va_end(again);
    va_end(args);
    if (length < 0)
        return "<not plain>";
    std::string text(out.c_str());
    if (length != want)
        text += " <length " + std::to_string(length) + ", not " + std::to_string(want) + ">";
    if (kept != text.size())
        text += " <kept " + std::to_string(kept) + ">";
    return text;
}

/* What the library's runtime formatting (_vsnprintf) makes of it, cut to
   size - 1 characters and where a zero character is. */
std::string runtime(size_t size, const char *format, ...)
{
    std::string out(size, '#');
    va_list args;
    va_start(args, format);
    _vsnprintf(&out[0], size, format, args);
    va_end(args);
    out[size - 1] = '\0';
    return std::string(out.c_str());
}

} // namespace

TEST(TextFormat, DecimalIsPrintfsU)
{
    for (uint32_t value = 0; value < 100000; value++)
        ASSERT_EQ(decimal(value), printed("%u", value)) << value;
    for (uint32_t value : kLarge)
        EXPECT_EQ(decimal(value), printed("%u", value)) << value;
}

TEST(TextFormat, HexIsPrintfsXAndPaddedX)
{
    for (uint32_t value = 0; value < 0x20000; value++) {
        ASSERT_EQ(hex(value), printed("%x", value)) << value;
        ASSERT_EQ(hex_padded(value, 4), printed("%4x", value)) << value;
    }
    for (uint32_t value : kLarge) {
        EXPECT_EQ(hex(value), printed("%x", value)) << value;
        EXPECT_EQ(hex_padded(value, 4), printed("%4x", value)) << value;
        EXPECT_EQ(hex_padded(value, 10), printed("%10x", value)) << value;
    }
    for (uint32_t value : {0u, 0xfu, 0x10u, 0xabcdu, 0x12345u, 0x9abcdefu, 0xfedcba98u})
        for (int width = 0; width <= 8; width++) {
            char format[8];
            snprintf(format, sizeof format, "%%%dx", width);
            EXPECT_EQ(hex_padded(value, width), printed(format, value)) << format << " " << value;
        }
}

TEST(TextFormat, PlainFormatsGiveTheRuntimesBytes)
{
    const std::string long_text(5000, 'y');
#define KIV_SAME(size, ...) EXPECT_EQ(plain(size, __VA_ARGS__), runtime(size, __VA_ARGS__))
    KIV_SAME(4096, "SELECT name FROM orders WHERE id = %d\n", 4242);
    KIV_SAME(4096, "");
    KIV_SAME(4096, "%d %d %d %d %i", 0, -1, INT_MIN, INT_MAX, -7);
    KIV_SAME(4096, "%u %u %x %x %X %X", 0u, UINT_MAX, 0u, 0xdeadbeefu, 0xabcdefu, UINT_MAX);
    KIV_SAME(4096, "[%s][%s] %c%c%% 100%%", "text", "", 'a', '%');
    KIV_SAME(4096, "before %c after %s", 0, "never");
    KIV_SAME(4096, "%s", long_text.c_str());
    KIV_SAME(4096, "%s%d", std::string(4093, 'x').c_str(), 12345);
    KIV_SAME(4096, (long_text + "%d").c_str(), 1);
    KIV_SAME(8, "%d", -123456789);
    /* Whether the text was cut shows in the length, also past a zero
       character and for text that only just fits. */
    KIV_SAME(4096, "%s%s", std::string(4095, 'x').c_str(), "");
    KIV_SAME(4096, "%s%c", std::string(4095, 'x').c_str(), 0);
    KIV_SAME(4096, "%s%c%s", std::string(4094, 'x').c_str(), 0, "after");
    KIV_SAME(4096, (std::string(4095, 'x') + "%%").c_str());
    KIV_SAME(4096, "%c%c%c", 'a', 0, 'b');
    KIV_SAME(4096, "%c%d%c", 0, 42, 0);
    KIV_SAME(4096, "%s%c", std::string(4094, 'x').c_str(), 0);
    KIV_SAME(4096, "%s%c%c", std::string(4090, 'x').c_str(), 'y', 0);
#undef KIV_SAME
}

TEST(TextFormat, TextRunsGiveTheRuntimesBytesAtAnyAlignment)
{
    /* The text is read a word at a time: each length of text before a
       conversion, before the end and in a string argument, from each byte
       of a word, with no terminator past the end of the buffer. */
    for (size_t offset = 0; offset < 8; offset++)
        for (size_t run = 0; run < 80; run++) {
            const std::string text = std::string(run, 'a') + "%d" + std::string(run % 9, 'b');
            std::unique_ptr<char[]> format(new char[offset + text.size() + 1]);
            memcpy(format.get() + offset, text.c_str(), text.size() + 1);
            const std::string argument(run, 'c');
            std::unique_ptr<char[]> copy(new char[offset + run + 1]);
            memcpy(copy.get() + offset, argument.c_str(), run + 1);
            ASSERT_EQ(plain(4096, format.get() + offset, 7), runtime(4096, text.c_str(), 7))
                << offset << " " << run;
            ASSERT_EQ(plain(4096, "<%s>", copy.get() + offset), "<" + argument + ">")
                << offset << " " << run;
        }
}

namespace {

/* Two pages, the second one made inaccessible: text that ends at the end
   of the first shows any read past its page. */
struct GuardedPage {
    char *page = nullptr;
    size_t size = 4096;
    GuardedPage()
    {
#ifdef _WIN32
        page = (char *)VirtualAlloc(nullptr, 2 * size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        if (page != nullptr && !VirtualProtect(page + size, size, PAGE_NOACCESS, &old))
            page = nullptr;
#else
        void *pages =
            mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED && mprotect((char *)pages + size, size, PROT_NONE) == 0)
            page = (char *)pages;
#endif
    }
    ~GuardedPage()
    {
#ifdef _WIN32
        VirtualFree(page, 0, MEM_RELEASE);
#else
        munmap(page, 2 * size);
#endif
    }
    /* text copied to end, terminator included, at the page's last byte. */
    const char *at_end(const std::string &text)
    {
        char *start = page + size - text.size() - 1;
        memcpy(start, text.c_str(), text.size() + 1);
        return start;
    }
};

} // namespace

TEST(TextFormat, TextThatEndsAtAPageEndIsNotReadPastIt)
{
    GuardedPage guard;
    ASSERT_NE(guard.page, nullptr);
    for (size_t run = 0; run < 40; run++) {
        const std::string text(run, 'a');
        EXPECT_EQ(plain(4096, guard.at_end(text)), text) << run;
        EXPECT_EQ(plain(4096, guard.at_end(text + "%d"), 5), text + "5") << run;
        EXPECT_EQ(plain(4096, "[%s]", guard.at_end(text)), "[" + text + "]") << run;
    }
}

TEST(TextFormat, AnyOtherFormatIsLeftToTheRuntime)
{
    for (const char *format : {"%5d", "%-d", "%+d", "% d", "%05d", "%.3s", "%ld", "%lld", "%hd",
                               "%I64d", "%f", "%p", "%n", "%S", "%o", "text %"})
        EXPECT_EQ(plain(64, format, 1), "<not plain>") << format;
    EXPECT_EQ(plain(64, "%s", (const char *)nullptr), "<not plain>");
}
