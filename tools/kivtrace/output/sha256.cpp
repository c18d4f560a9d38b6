/*
 * sha256.cpp - SHA-256 as FIPS 180-4 gives it.
 */
#include "output/sha256.h"

#include <string.h>

#include "output/encode.h"

namespace {

// Hashes bytes that may come in pieces of any size. An update feeds whole 64-byte blocks to
// compress and keeps the remainder in the Sha256 struct for the next call; the final step pads
// that remainder and writes the eight state words out as the digest. The order is init, updates,
// then one final, which leaves the state changed, so the struct needs a new init before it hashes
// anything else. sha256 runs that sequence for data held whole.
const uint32_t kRound[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
                             0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
                             0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
                             0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                             0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
                             0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
                             0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                             0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                             0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
                             0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
                             0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotate(uint32_t x, unsigned n)
{
    // n must be 1 to 31: at 0 or 32 one of the shifts would be by the full width, which C++ leaves
    // undefined.
    return (x >> n) | (x << (32 - n));
}

void compress(uint32_t state[8], const uint8_t block[64])
{
    uint32_t w[64];
    // Words are big-endian whatever the host: bytes 61 62 63 80 give 0x61626380. The casts come
    // before the shifts so that a high byte of 0x80 or more does not land in the sign bit of an
    // int.
    for (unsigned i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (unsigned i = 16; i < 64; i++) {
        const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
             g = state[6], h = state[7];
    for (unsigned i = 0; i < 64; i++) {
        const uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) +
                            ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 =
            (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the old state, not stored over it: this chains each block to those
    // before it. The sums wrap modulo 2^32, as the algorithm requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

void sha256_init(Sha256 &h)
{
    static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(h.state, kStart, sizeof h.state);
    h.size = 0;
}

void sha256_update(Sha256 &h, const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // Taken before h.size grows, since the total is also what tells how full the block is.
    size_t held = size_t(h.size % 64);
    h.size += size;
    if (held > 0) {
        // With 60 bytes held and 10 coming, 4 complete the block and the other 6 go to the start
        // of the emptied one.
        const size_t take = size < 64 - held ? size : 64 - held;
        memcpy(h.block + held, p, take);
        p += take, size -= take, held += take;
        if (held < 64)
            return;
        compress(h.state, h.block);
    }
    for (; size >= 64; size -= 64, p += 64)
        compress(h.state, p);
    // Fewer than 64 bytes are left and nothing is held any more, so they start at block[0].
    memcpy(h.block, p, size);
}

void sha256_final(Sha256 &h, uint8_t digest[SHA256_SIZE])
{
    /* The tail, a one bit, zeros, and the length in bits: one or two blocks. */
    const size_t left = size_t(h.size % 64);
    uint8_t tail[128] = {0};
    memcpy(tail, h.block, left);
    tail[left] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit after the tail: 55 + 1 + 8 is just 64, while
    // 56 bytes left need a second block.
    const size_t tail_size = left < 56 ? 64 : 128;
    const uint64_t bits = h.size * 8;
    // The length goes big-endian into the last eight bytes, lowest byte last.
    for (unsigned i = 0; i < 8; i++)
        tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    compress(h.state, tail);
    if (tail_size == 128)
        compress(h.state, tail + 64);
    for (unsigned i = 0; i < 8; i++)
        for (unsigned j = 0; j < 4; j++)
            digest[4 * i + j] = uint8_t(h.state[i] >> (24 - 8 * j));
}

void sha256(const void *data, size_t size, uint8_t digest[SHA256_SIZE])
{
    Sha256 h;
    sha256_init(h);
    sha256_update(h, data, size);
    sha256_final(h, digest);
}

std::string sha256_hex(const uint8_t digest[SHA256_SIZE])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < SHA256_SIZE; i++) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string sha256_base64(const std::string &text)
{
    uint8_t digest[SHA256_SIZE];
    sha256(text.data(), text.size(), digest);
    // The 32 raw bytes are encoded, not their hexadecimal text.
    return base64(digest, SHA256_SIZE);
}
