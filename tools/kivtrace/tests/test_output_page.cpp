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

#include "input/source.h"
#include "output/page/page.h"
#include "output/sha256.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

/* The numbers of a column, as the page reads them. */
std::vector<uint64_t> read_column(const std::string &column)
{
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<uint64_t> numbers;
    uint64_t value = 0;
    unsigned shift = 0;
    for (const char c : column) {
        const uint64_t digit = uint64_t(strchr(kDigits, c) - kDigits);
        value |= (digit & 31) << shift;
        shift += 5;
        if (digit < 32) {
            numbers.push_back(value);
            value = 0;
            shift = 0;
        }
    }
    return numbers;
}

/* The messages of a page, put back together from its templates and
   numbers as the page does: a template key's gap is 0xff 0x00, and 0xff
   0xff a byte 0xff. */
std::vector<std::string> messages_of(const PageData &page)
{
    const std::vector<uint64_t> templates = read_column(page.template_column);
    const std::vector<uint64_t> params = read_column(page.param_column);
    std::vector<std::string> messages;
    size_t next = 0;
    for (const uint64_t t : templates) {
        const std::string &key = page.templates[t];
        std::string message;
        for (size_t i = 0; i < key.size(); i++) {
            if (key[i] != '\xff')
                message += key[i];
            else if (key[++i] == '\0')
                message += std::to_string(params.at(next++));
            else
                message += key[i];
        }
        messages.push_back(message);
    }
    EXPECT_EQ(next, params.size());
    return messages;
}

/* A page is large: on the heap. */
std::unique_ptr<PageData> page_of(const std::string &text)
{
    TempDir dir;
    const std::string path = dir.file("trace");
    write_file(path, text);
    Source source;
    source_init(source, path, 0);
    std::unique_ptr<PageData> page(new PageData);
    page_init(*page, {path}, {path}, "trace", 0);
    const RecordTaker taker = page_taker(*page);
    Record record;
    while (source_next(source, record, SPLIT_AT_END))
        taker.take(taker.context, record, true);
    page_finish(*page);
    source_close(source);
    return page;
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
    EXPECT_EQ(page->cut_lines, std::vector<uint64_t>{messages.size()});
    /* One template for the two Property lines, one for the empty and the cut. */
    EXPECT_EQ(page->templates.size(), messages.size() - 1);
    EXPECT_EQ(page->lanes, (std::vector<uint32_t>{0x10, 0x11, 0x12}));
}

TEST(Page, TimesAreDeltasAndAnUntimedLineMakesTheWholePageRunByLineOrder)
{
    std::unique_ptr<PageData> page =
        page_of("TIME:3/5/2024-23:59:59:990 TID:   1 (SQL)   a\n"
                "TIME:3/6/2024-0:0:0:20 TID:   1 (SQL)   b\n"  /* over midnight */
                "TIME:3/6/2024-0:0:0:5 TID:   2 (SQL)   c\n"); /* clock back */
    const std::vector<uint64_t> zigzag = read_column(page->time_column);
    EXPECT_EQ(zigzag, (std::vector<uint64_t>{0, 60, 29})); /* 0, +30, -15 */
    EXPECT_NE(page_json(*page).find("\"timed\":true"), std::string::npos);

    page = page_of("TIME:3/5/2024-14:7:9:0 TID:   1 (SQL)   a\nTID:   1 (SQL)   b\n");
    EXPECT_NE(page_json(*page).find("\"timed\":false"), std::string::npos);
}

TEST(Page, DataIsValidUtf8WithoutMarkupCharacters)
{
    std::string all_bytes;
    for (int c = 1; c < 256; c++)
        if (c != '\n')
            all_bytes += char(c);
    std::unique_ptr<PageData> page = page_of("TID:   1 (SQL)   </script><!-- & \"'\n"
                                             "TID:   2 (ENTRY) " +
                                             all_bytes + "\n");
    const std::string json = page_json(*page);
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
        {{"--html", page, "--cat", "GET", "--tid", "1a2c", trace}, 1, ""}, /* nothing matched */
        {{"--html", page, "--stats", trace}, 2, "--html writes a page of its own"},
        {{"--html", page, "--calls", trace}, 2, "--html writes a page of its own"},
        {{"--html", dir.file("no folder/page.html"), trace}, 2, "cannot write"},
    };
    for (const auto &c : cases) {
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, c.status) << c.args[2];
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_NE(read_file(page).find("</html>"), std::string::npos);
}
