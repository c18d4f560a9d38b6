/*
 * test_output.cpp - the output stage's writers below the command line:
 * the digest of bytes taken in pieces, the values a redaction masks, and
 * trace text as JSON strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "output/encode.h"
#include "output/redact.h"
#include "output/sha256.h"
#include "record/prefix.h"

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

namespace {

/* A message as a line of the given tag, redacted: the line as it goes. */
std::string redacted(const char *tag, const std::string &message, RedactRules rules = {})
{
    const std::string text = std::string("TID:1a2c ") + tag + message;
    PrefixInfo info;
    EXPECT_EQ(parse_prefix(text.data(), text.data() + text.size(), info), PREFIX_YES);
    Record record = {text.data(),
                     text.size(),
                     info.prefix_size,
                     info.head_size,
                     info.tid,
                     false,
                     RECORD_LINE,
                     info.category,
                     0,
                     0,
                     0};
    Redactor redactor;
    redactor_init(redactor, rules);
    std::string out;
    if (!redact_record(redactor, record, out))
        return message;
    EXPECT_EQ(out.compare(0, info.head_size, text, 0, info.head_size), 0) << "the head is kept";
    return out.substr(info.head_size);
}

} // namespace

TEST(Redact, SecretKeysAreReadAsAConnectionStringWritesThem)
{
    const char *const set = "(SET)   ";
    const struct {
        std::string message, masked;
    } cases[] = {
        {"Password=abc;User ID=bob\n", "Password=?;User ID=bob\n"},
        {"pwd = 'it''s' ; Data Source=db7", "pwd = ? ; Data Source=db7"},
        {"PWD=\"a;b\";x=1", "PWD=?;x=1"},
        {"Secret={a}}b;c};x=1", "Secret=?;x=1"},
        {"Token=semi;;colon;x=1", "Token=?;x=1"},
        {"Jet OLEDB:Database Password=abc", "Jet OLEDB:Database Password=?"},
        {"api_key=1, x-auth-token=2", "api_key=?"},
        {"AccountKey=Zm9v==\r\n", "AccountKey=?\r\n"},
        /* a key in quotes, as a .reg file or a settings dump writes it */
        {"\"Password\"=\"q\" 'token' = t1;x=1", "\"Password\"=? 'token' = ?;x=1"},
        /* no secret: another key, a comparison, nothing after the '=' */
        {"User ID=bob;Data Source=db7", "User ID=bob;Data Source=db7"},
        {"if (key == 0) token=", "if (key == 0) token="},
        /* a mask already there is not masked again */
        {"Password=? returned 0", "Password=? returned 0"},
        /* a value over line breaks keeps them, in quotes */
        {"Password='a\nb' ok\n", "Password='\n' ok\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redacted(set, c.message), c.masked) << c.message;
}

TEST(Redact, StatementsLoseTheirLiteralsAsTheirFingerprintsDo)
{
    const char *const sql = "(SQL)   ";
    const struct {
        std::string message, masked;
    } cases[] = {
        {"SELECT * FROM t WHERE a = 42 AND b = 'x''y'", "SELECT * FROM t WHERE a = ? AND b = ?"},
        {"SELECT t1.c FROM t1 WHERE x IN (3.25, 1e-9, 0x1F)",
         "SELECT t1.c FROM t1 WHERE x IN (?, ?, ?)"},
        /* two literals side by side stay two */
        {"VALUES (1'a')", "VALUES (?"
                          "?)"},
        /* in a statement a bare value is one word */
        {"UPDATE u SET pwd = hunter2 WHERE id = 7\n", "UPDATE u SET pwd = ? WHERE id = ?\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(redacted(sql, c.message), c.masked) << c.message;
    /* Other lines keep their numbers and strings, unless all are asked for. */
    const char *const error = "(ERROR) ";
    EXPECT_EQ(redacted(error, "row 4711 of 'x' t1234 42\n"), "row 4711 of 'x' t1234 42\n");
    EXPECT_EQ(redacted(error, "row 4711 of 'x' t1234 42\n", RedactRules{true, nullptr}),
              "row ? of ? t1234 42\n");
    EXPECT_EQ(redacted(error, "can't open\n", RedactRules{true, nullptr}), "can?\n");
}

TEST(Redact, APatternsMatchesGoAndOverlappingValuesGoAsOne)
{
    Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern_compile("Acme [A-Z][a-z]+|b=[0-9]", false, pattern, error)) << error;
    const RedactRules rules = {false, &pattern};
    EXPECT_EQ(redacted("(ERROR) ", "for Acme Corp and Acme Inc\n", rules), "for ? and ?\n");
    /* The pattern's match and the statement's literal overlap: one mask. */
    EXPECT_EQ(redacted("(SQL)   ", "WHERE b=12", rules), "WHERE ?");
}

namespace {

/* A text as put_json_string writes it, in a buffer of just its room and
   a guard after it that must be left as it was. */
std::string json_string(const std::string &text)
{
    const size_t room = json_string_room(text.size());
    std::string buffer(room + 16, '#');
    const char *const end = put_json_string(&buffer[0], text.data(), text.size());
    EXPECT_EQ(buffer.compare(room, 16, std::string(16, '#')), 0) << "past its room: " << text;
    return buffer.substr(0, size_t(end - buffer.data()));
}

} // namespace

TEST(JsonString, EachByteIsWrittenAsItsCharacter)
{
    const struct {
        const char *text, *json;
    } cases[] = {
        {"", "\"\""},
        {"a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
        {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\x7f\""},
        /* Windows-1252's high bytes as UTF-8, its unassigned ones as controls */
        {"\x80\x81\x9f\xa0\xe9\xff", "\"\u20ac\u0081\u0178\u00a0\u00e9\u00ff\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(JsonString, ABlockWritesAsItsBytesOneByOne)
{
    /* Each byte that is escaped, at each place of texts of each length
       around the blocks of eight and sixteen, and those texts ending in
       a run of them; as the bytes written alone say. */
    std::string alone[256];
    for (unsigned c = 0; c < 256; c++) {
        const std::string json = json_string(std::string(1, char(c)));
        alone[c] = json.substr(1, json.size() - 2);
    }
    for (const unsigned char escaped : {'"', '\\', '\0', '\n', '\x1f', '\x7f', '\x80', '\xff'}) {
        for (size_t size = 1; size <= 40; size++) {
            for (size_t at = 0; at < size; at++) {
                for (const bool run : {false, true}) {
                    std::string text(size, 'x'), expected = "\"";
                    for (size_t i = 0; i < size; i++)
                        text[i] = char((i == at || (run && i > at)) ? escaped : 'a' + i % 26);
                    for (const char c : text)
                        expected += alone[static_cast<unsigned char>(c)];
                    ASSERT_EQ(json_string(text), expected + "\"")
                        << "byte " << unsigned(escaped) << " at " << at << " of " << size;
                }
            }
        }
    }
}
