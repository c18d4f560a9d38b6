/*
 * test_output_page.cpp - the page of --html below the browser: its columns
 * give back every message byte for byte, its data cannot end the element
 * that holds it, its policy names its own script, and the command line
 * around it.  What the page does in a browser is browser_test.py's.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "input/source.h"
#include "output/page/page.h"
#include "output/sha256.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

/* The numbers of a column, as the page reads them: seven bits a byte, the
   lowest first. */
std::vector<uint64_t> read_numbers(const std::string &column)
{
    std::vector<uint64_t> numbers;
    uint64_t value = 0;
    unsigned shift = 0;
    for (const char c : column) {
        const uint64_t byte = static_cast<unsigned char>(c);
        value |= (byte & 127) << shift;
        shift += 7;
        if (byte < 128) {
            numbers.push_back(value);
            value = 0;
            shift = 0;
        }
    }
    return numbers;
}

/* The templates of a page: each its pieces, as the page reads them. */
std::vector<std::vector<std::string>> templates_of(const PageData &page)
{
    std::vector<std::vector<std::string>> templates;
    const std::string &bytes = page.templates;
    size_t at = 0;
    const auto number = [&] {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const unsigned char c = static_cast<unsigned char>(bytes[at++]);
            value |= uint64_t(c & 127) << shift;
            if (c < 128)
                return value;
        }
    };
    while (at < bytes.size()) {
        std::vector<std::string> pieces(number());
        for (std::string &piece : pieces) {
            const uint64_t size = number();
            piece = bytes.substr(at, size);
            at += size;
        }
        templates.push_back(pieces);
    }
    return templates;
}

/* The messages of a page, put back together from its templates and
   numbers as the page does. */
std::vector<std::string> messages_of(const PageData &page)
{
    const std::vector<std::vector<std::string>> templates = templates_of(page);
    const std::vector<uint64_t> params = read_numbers(page.param_column);
    std::vector<std::string> messages;
    size_t next = 0;
    for (const uint64_t t : read_numbers(page.template_column)) {
        std::string message = templates.at(t)[0];
        for (size_t i = 1; i < templates[t].size(); i++)
            message += std::to_string(params.at(next++)) + templates[t][i];
        messages.push_back(message);
    }
    EXPECT_EQ(next, params.size());
    return messages;
}

/* A page is large: on the heap. */
std::unique_ptr<PageData> page_of(const std::string &text, uint64_t max_lines = 0,
                                  uint64_t max_text = 0)
{
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    std::unique_ptr<PageData> page(new PageData);
    page_init(*page, {path}, {path}, "trace", {}, 0);
    if (max_lines)
        page->max_lines = max_lines;
    if (max_text)
        page->max_text = max_text;
    const RecordTaker taker = page_taker(*page);
    Record record;
    while (source_next(source, record, SPLIT_AT_END))
        taker.take(taker.context, record, true);
    page_finish(*page);
    source_close(source);
    return page;
}

std::string base64_decode(const std::string &text)
{
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t digit = kDigits.find(c);
        if (digit == std::string::npos)
            continue; /* the padding */
        bits = bits << 6 | uint32_t(digit);
        if ((count += 6) >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xff);
        }
    }
    return out;
}

/* The bytes a stream of the page holds, from their base64 of raw deflate. */
std::string inflate_base64(const std::string &text)
{
    const std::string packed = base64_decode(text);
    std::string bytes(1 << 20, '\0');
    z_stream z = {};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = (Bytef *)packed.data();
    z.avail_in = uInt(packed.size());
    z.next_out = (Bytef *)&bytes[0];
    z.avail_out = uInt(bytes.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    bytes.resize(z.total_out);
    inflateEnd(&z);
    return bytes;
}

std::string json_of(const PageData &page)
{
    PageSections sections;
    page_sections(page, sections);
    return page_json(page, sections);
}

bool valid_utf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t j = 1; j < length; j++)
            if ((static_cast<unsigned char>(text[i + j]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

} // namespace

TEST(Page, ColumnsGiveBackEveryMessageByteForByte)
{
    const std::vector<std::string> messages = {
        "Property 7 of set 13 = 1000000",
        "Property 8 of set 13 = 2",        /* the same template */
        "hr=0x80040e05: 007 and 0 and 00", /* leading zeros stay text */
        "1234567890123456 is long, 123456789012345 is not",
        "",
        std::string("NUL") + '\0' + " and \xff\xff" + '\0' + "1 and \x81\x9d",
        "ends in a carriage return and a line feed",
        "two\nlines",
        "ends in a carriage return, the next prefix right after it\r",
    };
    std::string trace;
    for (size_t i = 0; i < messages.size(); i++) {
        char prefix[32];
        snprintf(prefix, sizeof prefix, "TID:%4x (SQL)   ", unsigned(0x10 + i % 3));
        trace += prefix + messages[i] + (i == 6 ? "\r\n" : i == 8 ? "" : "\n");
    }
    trace += "TID:  11 (GET)   "; /* cut after its prefix */
    std::unique_ptr<PageData> page = page_of(trace);
    std::vector<std::string> expected = messages;
    expected.push_back("");
    EXPECT_EQ(messages_of(*page), expected);
    EXPECT_EQ(read_numbers(page->cut_column), std::vector<uint64_t>{messages.size()});
    /* The lines whose message ends in other than a line break, and in what:
       a carriage return and a line break, nothing, nothing (the cut one). */
    EXPECT_EQ(read_numbers(page->ending_column), (std::vector<uint64_t>{6, 2, 2, 0, 1, 0}));
    /* One template for the two Property lines, one for the empty and the cut. */
    EXPECT_EQ(page->template_count, messages.size() - 1);
    EXPECT_EQ(templates_of(*page).size(), messages.size() - 1);
    EXPECT_EQ(page->lanes, (std::vector<uint32_t>{0x10, 0x11, 0x12}));
}

TEST(Page, TimesAreDeltasAndAnUntimedLineMakesTheWholePageRunByLineOrder)
{
    std::unique_ptr<PageData> page =
        page_of("TIME:3/5/2024-23:59:59:990 TID:   1 (SQL)   a\n"
                "TIME:3/6/2024-0:0:0:20 TID:   1 (SQL)   b\n"  /* over midnight */
                "TIME:3/6/2024-0:0:0:5 TID:   2 (SQL)   c\n"); /* clock back */
    const std::vector<uint64_t> zigzag = read_numbers(page->time_column);
    EXPECT_EQ(zigzag, (std::vector<uint64_t>{0, 60, 29})); /* 0, +30, -15 */
    EXPECT_NE(json_of(*page).find("\"timed\":true"), std::string::npos);
    /* The span the page draws, from its first time: the earliest to the latest. */
    EXPECT_NE(json_of(*page).find("\"span\":[0,30]"), std::string::npos);

    page = page_of("TIME:3/5/2024-14:7:9:0 TID:   1 (SQL)   a\nTID:   1 (SQL)   b\n");
    EXPECT_NE(json_of(*page).find("\"timed\":false"), std::string::npos);
}

TEST(Page, DataIsValidUtf8WithoutMarkupCharacters)
{
    /* Trace text reaches the JSON as the keys of statements and calls: a
       call's name of every byte but those its fingerprint takes out. */
    std::string all_bytes;
    for (int c = 1; c < 256; c++)
        if (c != '\n' && c != '"' && c != '\'' && !(c >= '0' && c <= '9'))
            all_bytes += char(c);
    std::unique_ptr<PageData> page = page_of("TID:   1 (SQL)   </script><!-- & \"'\n"
                                             "TID:   2 (ENTRY) " +
                                             all_bytes + "\n");
    const std::string json = json_of(*page);
    EXPECT_TRUE(valid_utf8(json));
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos);
    EXPECT_NE(json.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(json.find("\xe2\x82\xac"), std::string::npos); /* 0x80, the euro sign */
}

TEST(Page, Sha256OfKnownTexts)
{
    const struct {
        std::string text;
        const char *base64;
    } cases[] = {
        {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        /* 56 bytes: the length needs a second block */
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
        {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha256_base64(c.text), c.base64) << c.text.size() << " bytes";
}

TEST(Page, WrittenPageNamesItsOwnScriptAndStyleInItsPolicy)
{
    const ToolResult result =
        run_tool({"--html", "-", host_path(KIVTRACE_FIXTURES "/report/calls.trc")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string &page = result.out;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    const auto inside = [&](const std::string &open, const std::string &close) {
        const size_t begin = page.find(open) + open.size();
        return page.substr(begin, page.find(close, begin) - begin);
    };
    const std::string policy = inside("Content-Security-Policy\" content=\"", "\"");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    const std::string script = inside("<script>", "</script>");
    const std::string style = inside("<style>", "</style>");
    EXPECT_NE(policy.find("script-src 'sha256-" + sha256_base64(script) + "'"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'sha256-" + sha256_base64(style) + "'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);

    /* The columns, a comment for each stream, inflate to the sections the
       JSON lists: those of the same trace read here. */
    std::unique_ptr<PageData> read = page_of(read_file(KIVTRACE_FIXTURES "/report/calls.trc"));
    PageSections sections;
    page_sections(*read, sections);
    size_t at = page.find("<!--");
    for (const PageStream &stream : sections.streams) {
        ASSERT_NE(at, std::string::npos);
        const size_t end = page.find("-->", at);
        EXPECT_EQ(inflate_base64(page.substr(at + 4, end - at - 4)), stream.bytes);
        at = page.find("<!--", end);
    }
    EXPECT_NE(inside("id=\"kiv-data\">", "</script>").find("\"streams\":[[[\"t\","),
              std::string::npos);
}

TEST(Page, GroupsAndStatementsAreListedByTheirKeysBytes)
{
    /* As --calls and --sql rank ties: by the keys' bytes, 0x80 (the euro
       sign) before 0xe9 (e acute) though not in Unicode's order. */
    std::unique_ptr<PageData> page =
        page_of("TID:   1 (ENTRY) b\nTID:   1 (EXIT)  b\n"
                "TID:   1 (ENTRY) \xe9\nTID:   1 (EXIT)  \xe9\n"
                "TID:   1 (ENTRY) a 7\nTID:   1 (EXIT)  a\n"
                "TID:   1 (ENTRY) \x80\nTID:   1 (EXIT)  \x80\n"
                "TID:   1 (SQL)   select 2\nTID:   1 (SQL)   SELECT \"x\"\n");
    const std::string json = json_of(*page);
    EXPECT_NE(json.find("\"groups\":[\"a ?\",\"b\",\"\xe2\x82\xac\",\"\xc3\xa9\"]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"statements\":[\"select ?\"]"), std::string::npos) << json;
    PageSections sections;
    page_sections(*page, sections);
    size_t at = 0;
    std::string groups;
    for (const auto &section : sections.streams[0].sizes) {
        if (std::string(section.first) == "cg")
            groups = sections.streams[0].bytes.substr(at, section.second);
        at += section.second;
    }
    /* The calls by their first line: b, e acute, a, the euro sign. */
    EXPECT_EQ(read_numbers(groups), (std::vector<uint64_t>{1, 3, 0, 2}));
}

TEST(Page, BeyondWhatABrowserHoldsNoPageIsMadeAndAWindowIsOffered)
{
    std::string trace;
    for (int i = 0; i < 10; i++)
        trace += "TIME:3/5/2024-14:7:" + std::to_string(i) + ":0 TID:   1 (SQL)   line " +
                 std::to_string(i) + "\n";
    EXPECT_EQ(page_overflow_note(*page_of(trace, 10)), "");
    const std::unique_ptr<PageData> lines = page_of(trace, 4);
    EXPECT_EQ(lines->lines, 4u);
    /* No page is made of them: their columns are let go at once. */
    EXPECT_EQ(lines->param_column.size() + lines->time_column.size(), 0u);
    const std::string note = page_overflow_note(*lines);
    EXPECT_NE(note.find("10 lines, more than the 4 a browser holds: no page written"),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("run from 2024-03-05 14:07:00.000 to 2024-03-05 14:07:09.000, the first 4 "
                        "of them to 2024-03-05 14:07:03.000"),
              std::string::npos)
        << note;
    EXPECT_NE(note.find("--until \"2024-03-05 14:07:03.000\""), std::string::npos) << note;

    /* The text of the templates is bounded too. */
    const std::unique_ptr<PageData> text = page_of(
        "TID:   1 (SQL)   a 1\nTID:   1 (SQL)   a 2\nTID:   1 (SQL)   a much longer one 3\n", 0, 8);
    EXPECT_EQ(text->lines, 2u);
    EXPECT_NE(page_overflow_note(*text).find("3 lines whose messages make more than 8 bytes"),
              std::string::npos)
        << page_overflow_note(*text);
}

TEST(Page, CommandLine)
{
    TempDir dir;
    const std::string trace = host_path(KIVTRACE_FIXTURES "/report/calls.trc");
    const std::string page = dir.file("page.html");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{"--html", page, trace}, 0, ""},
        {{"--html", page, "--stats", trace}, 2, "--html writes a page of its own"},
        {{"--html", page, "--calls", trace}, 2, "--html writes a page of its own"},
        {{"--html", dir.file("no folder/page.html"), trace}, 2, "cannot write"},
        {{"--html", page, "--cat", "GET", "--tid", "1a2c", trace}, 1, ""}, /* nothing matched */
    };
    for (const auto &c : cases) {
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[2];
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    /* The last page, made with filters, names them. */
    EXPECT_NE(read_file(page).find("\"filters\":[\"--cat GET\",\"--tid 1a2c\"]"),
              std::string::npos);
}
