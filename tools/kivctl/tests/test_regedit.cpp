/*
 * test_regedit.cpp - a registry export file edited in place: where the
 * values go, what is dropped, and every other byte kept.
 */
#include <gtest/gtest.h>

#include "regedit.h"

namespace {

// Runs the registry editing functions on export files held in strings and compares whole results,
// so that a stray byte or a wrong line end fails as surely as a wrong value. The tests share one
// pair of values, whose expected lines are spelled out once as constants next to them. A table of
// cases covers plain byte text, a second test makes the same edit on UTF-16LE bytes, and the last
// one covers the function that puts a key at the end.
const StringValues kOn = {{"TraceFileName", "c:\\t\\a \"b\".log"}, {"TraceLevel", "-1"}};
// The value as an export file spells it: a backslash goes before each backslash and each quote, so
// c:\t becomes c:\\t and "b" becomes \"b\". The C++ literal escapes all of that once more.
const char kFile[] = "\"TraceFileName\"=\"c:\\\\t\\\\a \\\"b\\\".log\"";
const char kLevel[] = "\"TraceLevel\"=\"-1\"";

// The expected texts also fix the line ends of added lines: LF input gets LF, while CR LF input
// and an empty file get CR LF.
TEST(RegEdit, PlacesTheValuesAndKeepsTheRest)
{
    const std::string file = kFile, level = kLevel;
    const struct {
        const char *what;
        std::string before, after;
    } cases[] = {
        {"a new file", "",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\oledb]\r\n" + file + "\r\n" + level + "\r\n"},
        {"no such key: added at the end, after a line end",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=\"1\"",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Other]\n\"x\"=\"1\"\n\n[HKEY_LOCAL_MACHINE\\K\\oledb]"
         "\n" +
             file + "\n" + level + "\n"},
        {"replaced in place, any case of name and path, the missing one after the key's last line",
         "REGEDIT4\r\n[hkey_local_machine\\k\\\\OLEDB]\r\n\"tracefilename\"=\"old\"\r\n\"x\"="
         "\"1\"\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\Next]\r\n",
         "REGEDIT4\r\n[hkey_local_machine\\k\\\\OLEDB]\r\n" + file + "\r\n\"x\"=\"1\"\r\n" + level +
             "\r\n\r\n[HKEY_LOCAL_MACHINE\\Next]\r\n"},
        {"a value repeated in a second section of the key: the repeat dropped, hex lines too",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb]\n\"TraceLevel\"=\"3\"\n"
         "[HKEY_LOCAL_MACHINE\\K\\oledb]\n\"TraceLevel\"=hex:01,\\\n  02\n\"y\"=\"2\"\n",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb]\n" + level + "\n" + file +
             "\n"
             "[HKEY_LOCAL_MACHINE\\K\\oledb]\n\"y\"=\"2\"\n"},
        {"the same names under another key stay",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb\\sub]\n\"TraceLevel\"=\"3\"\n",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb\\sub]\n\"TraceLevel\"=\"3\"\n\n"
         "[HKEY_LOCAL_MACHINE\\K\\oledb]\n" +
             file + "\n" + level + "\n"},
        {"the key's last line without a line end",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb]\n\"x\"=\"1\"",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\\oledb]\n\"x\"=\"1\"\n" + file + "\n" + level + "\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reg_set_values(c.before, "K\\oledb", kOn), c.after) << c.what;
}

TEST(RegEdit, Utf16FileStaysUtf16AndKeepsItsOddBytes)
{
    // Puts a zero byte after each character, which is UTF-16LE only for ASCII text; other
    // characters have to be spelled as bytes.
    auto wide = [](const std::string &text) {
        std::string out;
        for (char c : text)
            out += std::string(1, c) + '\0';
        return out;
    };
    // The length is given because the second byte is zero and would otherwise end the string.
    const std::string e("\xE9\0", 2); /* U+00E9 in UTF-16LE */
    /* A value of text outside ASCII stays as it was: only whole lines change. */
    const std::string before = "\xFF\xFE" +
                               wide("Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\K\\oledb]\r\n\"n\"=\"") +
                               e + wide("\"\r\n\"TraceLevel\"=\"2\"\r\n");
    const std::string after = "\xFF\xFE" +
                              wide("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_LOCAL_MACHINE\\K\\oledb]\r\n\"n\"=\"") +
                              e + wide("\"\r\n" + std::string(kLevel) + "\r\n" + kFile + "\r\n");
    EXPECT_EQ(reg_set_values(before, "K\\oledb", kOn), after);
    // A lone byte after the last full UTF-16 unit must still be the last byte, behind the value
    // added before it.
    EXPECT_EQ(reg_set_values(before + "x", "K\\oledb", kOn), after + "x");
    /* A name in UTF-8 goes in as its UTF-16 unit. */
    const std::string withE = reg_set_values(before, "K\\oledb", {{"TraceFileName", "\xC3\xA9"}});
    EXPECT_NE(withE.find(wide("\"TraceFileName\"=\"") + e + wide("\"")), std::string::npos);
}

// The file here deletes the parent key, and the new section has to come after that line.
TEST(RegEdit, AppendingAddsTheKeyWhateverTheFileHolds)
{
    EXPECT_EQ(reg_append_key("REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\K]\r\n", "K\\oledb", kOn),
              "REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\K]\r\n\r\n[HKEY_LOCAL_MACHINE\\K\\oledb]\r\n" +
                  std::string(kFile) + "\r\n" + kLevel + "\r\n");
}

} // namespace
