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

#endif /* KIVTRACE_HASH_H */
