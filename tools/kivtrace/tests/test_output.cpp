/*
 * test_output.cpp - the output stage's writers below the command line:
 * the digest of bytes taken in pieces.
 */
#include <gtest/gtest.h>

#include <string>

#include "output/sha256.h"

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    const struct {
        std::string text;
        const char *hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        /* 56 bytes: the length needs a second block */
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto &c : cases)
        for (const size_t piece :
             {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
            Sha256 hash;
            sha256_init(hash);
            for (size_t at = 0; at < c.text.size(); at += piece)
                sha256_update(hash, c.text.data() + at,
                              c.text.size() - at < piece ? c.text.size() - at : piece);
            uint8_t digest[SHA256_SIZE];
            sha256_final(hash, digest);
            EXPECT_EQ(sha256_hex(digest), c.hex) << c.text.size() << " bytes by " << piece;
        }
}
