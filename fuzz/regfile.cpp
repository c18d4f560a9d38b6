/*
 * regfile.cpp - the registry export-file reader of the POSIX stand-in with
 * arbitrary file bytes.
 *
 * Each input is read twice: once to the end, then again with the sink
 * stopping the read halfway through what the first read handed on.  The
 * result is one of the three the reader documents; the second read hands
 * on exactly what the first did up to the stop and reports the stop; key
 * paths are below the root, and a root is never deleted.
 */
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_check.h"
#include "regfile.h"

namespace {

struct Trail {
    std::vector<uint64_t> hashes; /* the running hash after each callback */
    uint64_t hash;
    size_t stop_at; /* the callback that stops the read, 1-based; 0: none */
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

LONG read_file(const uint8_t *data, size_t size, Trail *trail)
{
    trail->hash = 0xcbf29ce484222325ull;
    const RegFileSink sink = {trail, on_key, on_value, on_value_deleted, nullptr};
    return regfile_read(data, size, &sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Trail whole = {};
    const LONG result = read_file(data, size, &whole);
    FUZZ_CHECK(result == ERROR_SUCCESS || result == ERROR_BADDB, "result %ld", (long)result);
    if (whole.hashes.empty())
        return 0;

    Trail stopped = {};
    stopped.stop_at = whole.hashes.size() / 2 + 1;
    const LONG again = read_file(data, size, &stopped);
    FUZZ_CHECK(again == ERROR_NOT_ENOUGH_MEMORY, "a stopped read gave %ld", (long)again);
    FUZZ_CHECK(stopped.hashes.size() == stopped.stop_at, "%zu callbacks after the stop at %zu",
               stopped.hashes.size(), stopped.stop_at);
    FUZZ_CHECK(stopped.hashes.back() == whole.hashes[stopped.stop_at - 1],
               "the second read handed on something else before callback %zu",
               stopped.stop_at);
    return 0;
}
