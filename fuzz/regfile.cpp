/*
 * regfile.cpp - the registry export-file reader of the POSIX stand-in with
 * arbitrary file bytes.
 *
 * Each input is read twice: once to the end, then again with the sink
 * stopping the read halfway through what the first read handed on.  The
 * result is one of the three the reader documents; a refused file hands on
 * nothing but the drop of its first line; dropped lines come in file order
 * with numbers of lines the file has, each with a reason; the second read
 * hands on exactly what the first did up to the stop and reports the stop;
 * key paths are below the root, and a root is never deleted.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "regfile.h"

namespace {

struct Trail {
    std::vector<uint64_t> hashes; /* the running hash after each callback */
    uint64_t hash;
    size_t stop_at;      /* the callback that stops the read, 1-based; 0: none */
    size_t most_lines;   /* no line number is larger */
    size_t last_dropped; /* the number of the line last dropped */
    size_t drops;
};

uint64_t mix(uint64_t hash, const void *bytes, size_t size)
{
    const unsigned char *p = (const unsigned char *)bytes;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ p[i]) * 0x100000001b3ull;
    return hash;
}

int note(Trail *trail, int kind, const void *bytes, size_t size)
{
    trail->hash = mix(trail->hash, &kind, sizeof kind);
    trail->hash = mix(trail->hash, &size, sizeof size);
    trail->hash = mix(trail->hash, bytes, size); /* every byte is read */
    trail->hashes.push_back(trail->hash);
    return trail->hashes.size() != trail->stop_at;
}

int on_key(void *context, const char *path, size_t length, int deleted)
{
    FUZZ_CHECK(length == 0 || path[0] != '\\', "key path %.*s", (int)length, path);
    FUZZ_CHECK(!deleted || length > 0, "a root deleted");
    return note((Trail *)context, deleted ? 'K' : 'k', path, length);
}

int on_value(void *context, const char *name, size_t length, DWORD type, const BYTE *data,
             DWORD size)
{
    Trail *trail = (Trail *)context;
    trail->hash = mix(trail->hash, &type, sizeof type);
    trail->hash = mix(trail->hash, name, length);
    return note(trail, 'v', data, size);
}

int on_value_deleted(void *context, const char *name, size_t length)
{
    return note((Trail *)context, 'd', name, length);
}

void on_dropped(void *context, size_t line, const char *reason)
{
    Trail *trail = (Trail *)context;
    FUZZ_CHECK(reason != nullptr && reason[0] != '\0', "line %zu dropped for no reason", line);
    FUZZ_CHECK(line >= 1 && line <= trail->most_lines, "line %zu dropped of at most %zu", line,
               trail->most_lines);
    FUZZ_CHECK(line > trail->last_dropped, "line %zu dropped after line %zu", line,
               trail->last_dropped);
    trail->last_dropped = line;
    trail->drops++;
    trail->hash = mix(trail->hash, &line, sizeof line);
    trail->hash = mix(trail->hash, reason, strlen(reason));
}

/* Every line break (CR, LF) in 8-bit or UTF-16 text, and one more. */
size_t most_lines(const uint8_t *data, size_t size)
{
    size_t lines = 1;
    for (size_t i = 0; i < size; i++)
        lines += data[i] == '\r' || data[i] == '\n';
    return lines;
}

LONG read_file(const uint8_t *data, size_t size, Trail *trail)
{
    trail->hash = 0xcbf29ce484222325ull;
    trail->most_lines = most_lines(data, size);
    const RegFileSink sink = {trail, on_key, on_value, on_value_deleted, on_dropped};
    return regfile_read(data, size, &sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Trail whole = {};
    const LONG result = read_file(data, size, &whole);
    FUZZ_CHECK(result == ERROR_SUCCESS || result == ERROR_BADDB, "result %ld", (long)result);
    FUZZ_CHECK(result != ERROR_BADDB ||
                   (whole.hashes.empty() && whole.drops == 1 && whole.last_dropped == 1),
               "a refused file handed on %zu callbacks and %zu drops", whole.hashes.size(),
               whole.drops);
    if (whole.hashes.empty())
        return 0;

    Trail stopped = {};
    stopped.stop_at = whole.hashes.size() / 2 + 1;
    const LONG again = read_file(data, size, &stopped);
    FUZZ_CHECK(again == ERROR_NOT_ENOUGH_MEMORY, "a stopped read gave %ld", (long)again);
    FUZZ_CHECK(stopped.hashes.size() == stopped.stop_at, "%zu callbacks after the stop at %zu",
               stopped.hashes.size(), stopped.stop_at);
    FUZZ_CHECK(stopped.hashes.back() == whole.hashes[stopped.stop_at - 1],
               "the second read handed on something else before callback %zu", stopped.stop_at);
    return 0;
}
