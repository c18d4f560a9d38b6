/*
 * sha256.h - the SHA-256 digest, in the base64 form that a page's content
 * security policy names its inline script and style by.
 */
#ifndef KIVTRACE_SHA256_H
#define KIVTRACE_SHA256_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum { SHA256_SIZE = 32 };

void sha256(const void *data, size_t size, uint8_t digest[SHA256_SIZE]);
/* The digest of text in base64 with padding: "sha256-" and this is a source. */
std::string sha256_base64(const std::string &text);

#endif /* KIVTRACE_SHA256_H */
