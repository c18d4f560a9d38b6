/*
 * parts.cpp - finding where the parts of a file begin.
 */
#include "input/parts.h"

#include <string.h>

#include "record/prefix.h"
#include "system.h"

namespace {

/* Bytes read at a time while looking for a line that starts a part. */
const size_t kLookChunk = 64 << 10;

/* The offset of the first line in [from, until) of the open file that
   starts with a prefix, or until when there is none. */
uint64_t first_prefixed_line(FILE *file, uint64_t from, uint64_t until)
{
    std::vector<char> bytes(kLookChunk + HEAD_MAX);
    /* A line's start is known by the line break before it: from one byte
       before on. */
    for (uint64_t at = from - 1; at < until;) {
        if (!seek_file(file, at))
            return until;
        const size_t got = fread(bytes.data(), 1, bytes.size(), file);
        const bool full = got == bytes.size();
        /* A line near the end of what was read is tested with the bytes
           read next, from its line break on. */
        size_t resume = full ? got - HEAD_MAX : got;
        for (size_t i = 0;;) {
            const char *brk = (const char *)memchr(bytes.data() + i, '\n', got - i);
            if (brk == nullptr)
                break;
            i = size_t(brk - bytes.data()) + 1;
            if (at + i >= until)
                return until;
            if (full && i > got - HEAD_MAX) {
                resume = i - 1;
                break;
            }
            PrefixInfo info;
            if (parse_prefix(bytes.data() + i, bytes.data() + got, info) == PREFIX_YES)
                return at + i;
        }
        if (!full)
            return until;
        at += resume;
    }
    return until;
}

} // namespace

std::vector<uint64_t> part_starts(const std::string &path, uint64_t size, size_t parts)
{
    std::vector<uint64_t> starts = {0};
    if (parts > size / PART_MIN_BYTES)
        parts = size_t(size / PART_MIN_BYTES);
    if (parts <= 1)
        return starts;
    std::string error;
    FILE *file = open_for_reading(path, error);
    if (file == nullptr)
        return starts;
    for (size_t i = 1; i < parts; i++) {
        const uint64_t place = size / parts * i, next = size / parts * (i + 1);
        if (place <= starts.back())
            continue;
        const uint64_t start = first_prefixed_line(file, place, next);
        if (start < next)
            starts.push_back(start);
    }
    fclose(file);
    return starts;
}
