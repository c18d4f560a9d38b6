/*
 * hash.h - the one hash of bytes the reader keeps (64-bit FNV-1a): small,
 * taken a byte at a time, the same on every platform.
 */
#ifndef KIVTRACE_HASH_H
#define KIVTRACE_HASH_H

#include <stddef.h>
#include <stdint.h>

#define HASH_START 14695981039346656037ull

inline uint64_t hash_step(uint64_t hash, unsigned char c)
{
    return (hash ^ c) * 1099511628211ull;
}

/* The hash of size bytes, on from hash (HASH_START for bytes of their own). */
inline uint64_t hash_bytes(const void *data, size_t size, uint64_t hash = HASH_START)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++)
        hash = hash_step(hash, bytes[i]);
    return hash;
}

/* A key's slot in a memo of 1 << bits slots: its bits mixed (MurmurHash3's
   finaliser), as keys that differ in a few bits alone are common. */
inline size_t hash_slot(uint64_t key, unsigned bits)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ull;
    key ^= key >> 33;
    return size_t(key & ((1ull << bits) - 1));
}

#endif /* KIVTRACE_HASH_H */
