/*
 * sha256.h - the SHA-256 digest: of bytes taken in pieces, in hexadecimal
 * for a manifest, and in the base64 form that a page's content security
 * policy names its inline script and style by.
 */
#ifndef KIVTRACE_SHA256_H
#define KIVTRACE_SHA256_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { SHA256_SIZE = 32 };

/* A digest being made: the bytes so far, the last block not yet full. */
struct Sha256 {
    uint32_t state[8];
    uint8_t block[64];
    uint64_t size;
};

void sha256_init(Sha256 &hash);
void sha256_update(Sha256 &hash, const void *data, size_t size);
void sha256_final(Sha256 &hash, uint8_t digest[SHA256_SIZE]);
/* All of it at once. */
void sha256(const void *data, size_t size, uint8_t digest[SHA256_SIZE]);

/* The digest in lower-case hexadecimal, as sha256sum writes it. */
std::string sha256_hex(const uint8_t digest[SHA256_SIZE]);
/* The digest of text in base64 with padding: "sha256-" and this is a source. */
std::string sha256_base64(const std::string &text);

#endif /* KIVTRACE_SHA256_H */
