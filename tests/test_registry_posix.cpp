/*
 * test_registry_posix.cpp - the POSIX registry stand-in's reading of export
 * files (the syntax it takes, the files it refuses, the lines it drops and
 * tells of), its handles and snapshots, and what the POSIX module list adds
 * to the contract.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "regfile.h"
#include "registry_fixture.h"
#include "testutil.h"

namespace {

class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override { registry_begin(); }
    void TearDown() override
    {
        kiv_os_reset();
        registry_end();
    }

    // On an expected failure also checks that no handle came back. A handle returned on success
    // belongs to the caller, who closes it.
    static HKEY open(HKEY root, const char *path, LONG expected = ERROR_SUCCESS)
    {
        // Starts as a non-null junk pointer, its own address, so that finding null after a failed
        // open proves the open cleared it.
        HKEY key = (HKEY)&key;
        EXPECT_EQ(kiv_os.RegOpenKeyExA(root, path, 0, KEY_READ, &key), expected) << path;
        if (expected != ERROR_SUCCESS)
            EXPECT_EQ(key, nullptr);
        return key;
    }
    /* The value's type and bytes as "type:bytes", or "error N". */
    static std::string value(HKEY key, const char *name)
    {
        BYTE data[512];
        DWORD type = 0, size = sizeof data;
        const LONG result = kiv_os.RegQueryValueExA(key, name, nullptr, &type, data, &size);
        if (result != ERROR_SUCCESS)
            return "error " + std::to_string(result);
        // The bytes are taken by the size returned, not up to a zero, so terminators and inner
        // zeros are compared too: the text x gives 1, a colon, x and a zero, four characters in
        // all.
        return std::to_string(type) + ":" + std::string((const char *)data, size);
    }
    /* Loads text and gives the value of SOFTWARE\K. */
    static std::string value_in(const std::string &text, const char *name)
    {
        registry_load_text(text);
        HKEY key = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");
        std::string found = key ? value(key, name) : "no key";
        if (key)
            EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
        return found;
    }
};

// Puts the byte order mark FF FE first and a zero byte after each character, so x becomes FF FE 78
// 00. That is right for ASCII only: rows that need other units splice in the raw bytes and cut the
// second mark off the next piece with substr(2).
std::string utf16(const std::string &ascii_with_marks)
{
    std::string wide = "\xFF\xFE";
    for (char c : ascii_with_marks)
        wide += std::string(1, c) + '\0';
    return wide;
}

// Ends inside the key, so a row can append value lines directly. Both heads must stay above the
// tables, as strings at namespace scope are built in the order they are defined and the tables
// copy them.
const std::string kHead4 = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n";
const std::string kHead5 =
    "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n";

struct Accepted {
    const char *name;
    std::string text;
    const char *value;
    // Rows with a zero in them give the length: it counts the type digits, the colon and every
    // data byte.
    std::string found; /* "type:bytes" */
};

const Accepted kAccepted[] = {
    {"Escapes", kHead4 + "\"v\"=\"a\\\\b\\\"c\\n\\r\"\r\n", "v",
     std::string("1:a\\b\"c\n\r\0", 10)},
    {"LineFeedsOnly", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n\"v\"=\"x\"\n", "v",
     std::string("1:x\0", 4)},
    {"NoFinalLineBreak", kHead4 + "\"v\"=dword:1", "v", std::string("4:\x01\0\0\0", 6)},
    {"CommentsBlanksAndIndent", kHead4 + "; note\r\n\r\n  \t\"v\" = \"x\"  \r\n", "v",
     std::string("1:x\0", 4)},
    {"Continuations", kHead4 + "\"v\"=hex:01,02,\\\r\n  03,\\\r\n\t04\r\n", "v",
     "3:\x01\x02\x03\x04"},
    {"TrailingComma", kHead4 + "\"v\"=hex:0a,FF,\r\n", "v", "3:\x0a\xff"},
    {"CommentsAfterData", kHead4 + "\"v\"=dword:0000ABCD ;c\r\n", "v",
     std::string("4:\xcd\xab\0\0", 6)},
    {"LoneCarriageReturns", "REGEDIT4\r[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\"v\"=hex:01,\\\r  02\r",
     "v", "3:\x01\x02"},
    {"UnknownEscape", kHead4 + "\"v\"=\"a\\tb\"\r\n", "v", std::string("1:atb\0", 6)},
    {"AnyType", kHead4 + "\"v\"=hex(b):01,02,03,04,05,06,07,08\r\n", "v",
     "11:\x01\x02\x03\x04\x05\x06\x07\x08"},
    {"NoneType", kHead4 + "\"v\"=hex(0):\r\n", "v", "0:"},
    /* all ones is a type, unlike a number past 32 bits */
    {"AllOnesType", kHead4 + "\"v\"=hex(ffffffff):01\r\n", "v", "4294967295:\x01"},
    {"MinusOneType", kHead4 + "\"v\"=hex(-1):01\r\n", "v", "4294967295:\x01"},
    {"DefaultValue", kHead4 + "@=\"d\"\r\n", "", std::string("1:d\0", 4)},
    {"EscapedName", kHead4 + "\"a\\\"b\"=\"x\"\r\n", "a\"b", std::string("1:x\0", 4)},
    {"NameAnyCase", kHead4 + "\"Value\"=\"x\"\r\n", "vALUE", std::string("1:x\0", 4)},
    {"LaterValueWins",
     kHead4 + "\"v\"=\"old\"\r\n[HKEY_LOCAL_MACHINE\\software\\k]\r\n\"V\"=\"new\"\r\n", "v",
     std::string("1:new\0", 6)},
    {"DeletedValue", kHead4 + "\"v\"=\"x\"\r\n\"v\"=-\r\n", "v", "error 2"},
    {"DeletedKeyMadeAgain",
     kHead4 + "\"v\"=\"x\"\r\n\"w\"=\"y\"\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n" +
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n\"w\"=\"z\"\r\n",
     "w", std::string("1:z\0", 4)},
    {"OtherRootSkipped",
     kHead4 + "\"v\"=\"x\"\r\n[HKEY_CURRENT_USER\\SOFTWARE\\K]\r\n\"v\"=\"u\"\r\n", "v",
     std::string("1:x\0", 4)},
    /* version 4: hex data of text types is taken byte for byte, with a
       terminator added where it has none */
    {"Regedit4TextTypes", kHead4 + "\"v\"=hex(2):25,41,e9\r\n", "v", std::string("2:%A\xe9\0", 6)},
    /* version 5: hex data of text types is UTF-16LE, given as UTF-8 */
    {"Version5Ascii", kHead5 + "\"v\"=hex(7):61,00,00,00,e9,00,00,00,00,00\r\n", "v",
     std::string("7:a\0\xc3\xa9\0\0", 8)},
    {"Version5Utf16", utf16(kHead5 + "\"v\"=hex(2):25,00,54,00\r\n"), "v",
     std::string("2:%T\0", 5)},
    {"Utf16LoneSurrogate",
     utf16(kHead5 + "\"v\"=\"") + std::string("\x00\xd8", 2) + utf16("\"\r\n").substr(2), "v",
     std::string("1:\xef\xbf\xbd\0", 6)},
    {"Utf16OddSize", utf16(kHead5 + "\"v\"=\"x\"\r\n") + "x", "v", std::string("1:x\0", 4)},
    {"Version5Utf16Text",
     utf16(kHead5 + "\"v\"=\"h") + std::string("\xe9\x00\x3d\xd8\x00\xde", 6) +
         utf16("\"\r\n").substr(2),
     "v", std::string("1:h\xc3\xa9\xf0\x9f\x98\x80\0", 10)},
};

TEST_F(RegistryFile, TakesEverySyntaxOfTheFormat)
{
    for (const Accepted &row : kAccepted) {
        SCOPED_TRACE(row.name);
        // Swaps the registry of SetUp or of the previous row for a new one, so no row can pass on
        // another row's values; TearDown ends the last one.
        registry_end();
        registry_begin();
        EXPECT_EQ(value_in(row.text, row.value), row.found);
    }
}

/* Files that are no export file: every key below the root fails. */
const std::string kRefused[] = {
    "",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n",
    "REGEDIT5\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n",
    "regedit4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n",
    "REGEDIT4 \r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n",
    "\xEF\xBB\xBF" + kHead4,
};

// The header must match to the letter: lower case, a trailing blank or a UTF-8 byte order mark
// before it is enough to refuse the file.
TEST_F(RegistryFile, FileWithoutHeaderFailsEveryOpenBelowTheRoot)
{
    for (const std::string &text : kRefused) {
        SCOPED_TRACE(text);
        registry_end();
        registry_begin();
        registry_load_text(text);
        open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", ERROR_BADDB);
        // The root needs no open, so the refusal has to show in the query itself.
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "v"), "error " + std::to_string(ERROR_BADDB));
    }
}

struct Dropped {
    const char *name;
    std::string text; /* a line or value "v" that is dropped */
};

const Dropped kDropped[] = {
    {"ValueBeforeAnyKey", "REGEDIT4\r\n\"v\"=\"x\"\r\n"},
    {"ValueOfDeletedKey", kHead4 + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\J]\r\n\"v\"=\"x\"\r\n"},
    {"DeletedRoot", kHead4 + "[-HKEY_LOCAL_MACHINE]\r\n\"v\"=\"x\"\r\n"},
    {"UnknownRoot", kHead4 + "[HKEY_ELSEWHERE\\K]\r\n\"v\"=\"x\"\r\n"},
    {"RootPrefixOnly", kHead4 + "[HKEY_LOCAL_MACHINEX\\K]\r\n\"v\"=\"x\"\r\n"},
    {"SecondBackslashAfterRoot", kHead4 + "[HKEY_LOCAL_MACHINE\\\\SOFTWARE\\K]\r\n\"v\"=\"x\"\r\n"},
    {"EmptyKey", kHead4 + "[]\r\n\"v\"=\"x\"\r\n"},
    {"UnclosedKey", kHead4 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\J\r\n"},
    {"UnclosedText", kHead4 + "\"v\"=\"abc\r\n"},
    {"UnclosedTextAtEnd", kHead4 + "\"v\"=\"abc\\"},
    {"UnclosedName", kHead4 + "\"v=\"x\"\r\n"},
    {"ZeroEscapeInText", kHead4 + "\"v\"=\"a\\0b\"\r\n"},
    {"WordsAfterText", kHead4 + "\"v\"=\"x\" y\r\n"},
    {"NoEquals", kHead4 + "\"v\" \"x\"\r\n"},
    {"NoData", kHead4 + "\"v\"=\r\n"},
    {"UnknownKind", kHead4 + "\"v\"=qword:1\r\n"},
    {"KeywordCase", kHead4 + "\"v\"=DWORD:1\r\n"},
    {"DwordTooLong", kHead4 + "\"v\"=dword:123456789\r\n"},
    {"DwordEmpty", kHead4 + "\"v\"=dword:\r\n"},
    {"DwordWords", kHead4 + "\"v\"=dword:12 x\r\n"},
    {"DwordPrefix", kHead4 + "\"v\"=dword:0x1\r\n"},
    {"HexByteTooLarge", kHead4 + "\"v\"=hex:123\r\n"},
    {"HexNotHex", kHead4 + "\"v\"=hex:0g\r\n"},
    {"HexDoubleComma", kHead4 + "\"v\"=hex:01,,02\r\n"},
    {"HexNoComma", kHead4 + "\"v\"=hex:01 02\r\n"},
    {"HexBlankBeforeComma", kHead4 + "\"v\"=hex:01 ,02\r\n"},
    {"HexBadType", kHead4 + "\"v\"=hex(zz):01\r\n"},
    {"HexUnclosedType", kHead4 + "\"v\"=hex(2:01\r\n"},
    {"HexTypeAtEnd", kHead4 + "\"v\"=hex("},
    {"HexTypeOverflow", kHead4 + "\"v\"=hex(100000000):01\r\n"},
    {"HexMarkWithoutComma", kHead4 + "\"v\"=hex:01\\\r\n  02\r\n"},
    {"HexBlankLineInList", kHead4 + "\"v\"=hex:01,\\\r\n\r\n\"w\"=\"x\"\r\n"},
    {"DeletionWithWords", kHead4 + "\"v\"=-x\r\n"},
    {"StrayLine", kHead4 + "v=x\r\n"},
    {"HashComment", kHead4 + "# \"v\"=\"x\"\r\n"},
};

TEST_F(RegistryFile, BadLineIsDroppedAndTheRestKept)
{
    // The leading line break ends a row that stops in the middle of a line, such as
    // UnclosedTextAtEnd. The key line is then repeated because some rows leave no key for values
    // to go into.
    const std::string rest = "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n\"ok\"=\"1\"\r\n";
    for (const Dropped &row : kDropped) {
        SCOPED_TRACE(row.name);
        registry_end();
        registry_begin();
        registry_load_text(row.text + rest);
        HKEY key = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");
        EXPECT_EQ(value(key, "v"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(value(key, "ok"), std::string("1:1\0", 4));
        EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
    }
}

/* The zero ends the text: what follows it is not read. */
TEST_F(RegistryFile, ZeroEndsTheText)
{
    // The zero is added as a string of its own, since a literal would be cut at it. It leaves "w"
    // as an unclosed text, so that line is lost along with "u" after it, while "v" before it
    // stays.
    registry_load_text(kHead4 + "\"v\"=\"x\"\r\n\"w\"=\"a" + std::string(1, '\0') +
                       "b\"\r\n\"u\"=\"y\"\r\n");
    HKEY key = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");
    EXPECT_EQ(value(key, "v"), std::string("1:x\0", 4));
    EXPECT_EQ(value(key, "w"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(value(key, "u"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
}

/* Names match in any case beyond ASCII too, as the registry's do. */
TEST_F(RegistryFile, NamesMatchInAnyCaseBeyondAscii)
{
    // Cutting kHead5 at its first bracket keeps the header alone. The names are UTF-8 bytes: C3 84
    // and C3 A4, for example, are the capital and the small form of one letter.
    registry_load_text(kHead5.substr(0, kHead5.find('[')) +
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\xc3\x84rger\\\xd0\xaf]\r\n"
                       "\"\xc3\x96l\"=\"1\"\r\n\"\xc3\xb6l\"=\"2\"\r\n\"\xce\xa3\"=\"3\"\r\n");
    HKEY key = open(HKEY_LOCAL_MACHINE, "software\\\xc3\xa4RGER\\\xd1\x8f");
    // The second value line differs from the first only in case, so it replaced it and the answer
    // is 2.
    EXPECT_EQ(value(key, "\xc3\x96L"), std::string("1:2\0", 4));
    EXPECT_EQ(value(key, "\xcf\x83"), std::string("1:3\0", 4));
    EXPECT_EQ(value(key, "\xc3\x96"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
    // Only case is folded, not accents: a plain A is another letter.
    open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arger", ERROR_FILE_NOT_FOUND);
}

void note_drop(void *context, size_t line, const char *reason)
{
    *(std::string *)context += std::to_string(line) + ": " + reason + "\n";
}
int take_key(void *, const char *, size_t, int)
{
    return 1;
}
int take_value(void *, const char *, size_t, DWORD, const BYTE *, DWORD)
{
    return 1;
}
int take_deletion(void *, const char *, size_t)
{
    return 1;
}

/* Each dropped line is told once, with the number of the line it starts
   on: lone CRs and CR LF pairs each end a line, the lines a value's list
   takes in count, and a dropped key's values are dropped with it. */
TEST(RegistryFileReader, TellsEachDroppedLineWithItsNumber)
{
    const std::string file = "REGEDIT4\r\r\n"                                 /* 1, 2 */
                             "[HKEY_LOCAL_MACHINE\\K]\r"                      /* 3 */
                             "\"a\"=hex:01,\\\r\n;c\r\n\r\n  \"b\"=\"2\"\r\n" /* 4-7 */
                             "# note\n"                                       /* 8 */
                             "\"x\\0\"=\"1\"\n\"y\"=\"1\\0\"\n"               /* 9, 10 */
                             "[HKEY_ELSEWHERE\\K]\r\n\"c\"=\"3\"\r\n"         /* 11, 12 */
                             "[-HKEY_LOCAL_MACHINE\\K]\n\"d\"=\"4\"\n"        /* 13, 14 */
                             "\"e\"=dword:1";                                 /* 15 */
    std::string dropped;
    const RegFileSink sink = {&dropped, take_key, take_value, take_deletion, note_drop};
    EXPECT_EQ(regfile_read((const BYTE *)file.data(), file.size(), &sink), ERROR_SUCCESS);
    EXPECT_EQ(dropped, "4: not a hex byte\n"
                       "8: not a key, a value or a comment\n"
                       "9: \\0 in a name\n"
                       "10: \\0 in a string\n"
                       "11: unknown root key\n"
                       "14: value of a deleted key\n"
                       "15: value of a deleted key\n");

    const std::string unheaded = "REGEDIT 4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
    dropped.clear();
    EXPECT_EQ(regfile_read((const BYTE *)unheaded.data(), unheaded.size(), &sink), ERROR_BADDB);
    EXPECT_EQ(dropped, "1: not a registry file: no header\n");
    const RegFileSink silent = {&dropped, take_key, take_value, take_deletion, nullptr};
    EXPECT_EQ(regfile_read((const BYTE *)file.data(), file.size(), &silent), ERROR_SUCCESS);
}

TEST_F(RegistryFile, KeysExistByTheFileOrAKeyBelowThem)
{
    /* no file: an empty registry */
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, ""), HKEY_LOCAL_MACHINE);
    open(HKEY_LOCAL_MACHINE, "SOFTWARE", ERROR_FILE_NOT_FOUND);

    // Naming A\B\C makes A and A\B exist as well. Deleting D takes D\E with it, while deleting F\G
    // leaves F, which exists only because F\G was once named.
    registry_load_text("REGEDIT4\r\n[HKEY_LOCAL_MACHINE]\r\n\"r\"=\"root\"\r\n"
                       "[HKEY_LOCAL_MACHINE\\A\\B\\C]\r\n[HKEY_LOCAL_MACHINE\\D\\E]\r\n"
                       "[-HKEY_LOCAL_MACHINE\\D]\r\n[HKEY_LOCAL_MACHINE\\F\\G]\r\n"
                       "[-HKEY_LOCAL_MACHINE\\F\\G]\r\n");
    for (const char *path : {"A", "a\\b", "A\\B\\C", "F"})
        EXPECT_EQ(kiv_os.RegCloseKey(open(HKEY_LOCAL_MACHINE, path)), ERROR_SUCCESS);
    for (const char *path : {"A\\C", "D", "D\\E", "F\\G", "A\\B\\C\\D"})
        open(HKEY_LOCAL_MACHINE, path, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "r"), std::string("1:root\0", 7));
}

TEST_F(RegistryFile, HandleKeepsTheValuesOfItsOpen)
{
    registry_load_text(kHead4 + "\"v\"=\"old\"\r\n");
    const HKEY before = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");
    // Ends the registry while a handle from it is still open; the old handle must keep answering
    // with what it had at its open, and still close.
    registry_end();
    registry_begin();
    registry_load_text(kHead4 + "\"v\"=\"new\"\r\n");
    const HKEY after = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");

    EXPECT_EQ(value(before, "v"), std::string("1:old\0", 6));
    EXPECT_EQ(value(after, "v"), std::string("1:new\0", 6));
    EXPECT_EQ(kiv_os.RegCloseKey(before), ERROR_SUCCESS);
    EXPECT_EQ(kiv_os.RegCloseKey(after), ERROR_SUCCESS);
}

TEST_F(RegistryFile, OpensBelowAnOpenKey)
{
    registry_load_text(kHead4 + "\"v\"=\"x\"\r\n");
    const HKEY software = open(HKEY_LOCAL_MACHINE, "SOFTWARE");
    const HKEY key = open(software, "k");
    // An empty path on an opened key gives a second handle with the same values, to be closed on
    // its own; on a root it gives back the root itself.
    const HKEY again = open(key, "");

    EXPECT_EQ(value(key, "v"), std::string("1:x\0", 4));
    EXPECT_EQ(value(again, "v"), std::string("1:x\0", 4));
    EXPECT_NE(again, key);
    open(software, "\\K", ERROR_BAD_PATHNAME);
    for (HKEY h : {again, key, software})
        EXPECT_EQ(kiv_os.RegCloseKey(h), ERROR_SUCCESS);
}

TEST_F(RegistryFile, RefusesBadArguments)
{
    registry_load_text(kHead4 + "\"v\"=\"x\"\r\n");
    HKEY key = nullptr;
    EXPECT_EQ(kiv_os.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    open(HKEY_CURRENT_USER, "SOFTWARE", ERROR_INVALID_HANDLE);
    open(nullptr, "SOFTWARE", ERROR_INVALID_HANDLE);
    key = open(HKEY_LOCAL_MACHINE, "SOFTWARE\\K");

    DWORD reserved = 0, size = 8;
    BYTE data[8];
    EXPECT_EQ(kiv_os.RegQueryValueExA(key, "v", &reserved, nullptr, data, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(kiv_os.RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr),
              ERROR_INVALID_PARAMETER);
    // Null data with a size asks only for the size: x and its terminator make 2.
    EXPECT_EQ(kiv_os.RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(kiv_os.RegQueryValueExA(nullptr, "v", nullptr, nullptr, data, &size),
              ERROR_INVALID_HANDLE);

    EXPECT_EQ(kiv_os.RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(kiv_os.RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(kiv_os.RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryFile, UnreadableFileFailsTheOpen)
{
    TempDir dir;
    // A folder exists but cannot be read as a file, which must be told apart from having no file
    // at all, where the registry is just empty.
    setenv("KIV_POSIX_REGISTRY", dir.path.c_str(), 1); /* a folder */
    open(HKEY_LOCAL_MACHINE, "SOFTWARE", ERROR_CANTOPEN);
}

/* ---- The module list ---------------------------------------------------- */

std::string program_path(void)
{
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; on failure the
    // path is empty.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, (size_t)length) : "";
}

TEST(ModuleList, NoNameIsTheProgram)
{
    const HMODULE program = kiv_os.GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    char path[PATH_MAX];
    const DWORD length = kiv_os.GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_EQ(std::string(path, length), program_path());
    EXPECT_EQ(kiv_os.GetModuleFileNameA(program, path, sizeof path), length);
    const std::string file = program_path().substr(program_path().rfind('/') + 1);
    EXPECT_EQ(kiv_os.GetModuleHandleA(file.c_str()), program);
}

TEST(ModuleList, LibraryLoadedByARelativeNameHasItsFullPath)
{
    const std::string full = provider_path();
    const std::string dir = full.substr(0, full.rfind('/'));
    char previous[PATH_MAX];
    // The working directory is shared by the whole process, so it is saved here and put back at
    // the end.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The slash makes dlopen take this as a path from the current directory instead of searching
    // the library folders, so the library is loaded by a name that is not its full path.
    void *library = dlopen("./" KIV_PROVIDER_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();

    const HMODULE module = kiv_os.GetModuleHandleA(KIV_PROVIDER_MODULE);
    char path[PATH_MAX];
    const DWORD length = kiv_os.GetModuleFileNameA(module, path, sizeof path);

    char resolved[PATH_MAX];
    ASSERT_NE(realpath(full.c_str(), resolved), nullptr);
    EXPECT_EQ(std::string(path, length), resolved);
    EXPECT_EQ(kiv_os.GetModuleHandleA(resolved), module);
    // The address of a local array is no module handle: the length is 0 and the reason is in
    // GetLastError.
    EXPECT_EQ(kiv_os.GetModuleFileNameA((HMODULE)&path, path, sizeof path), 0u);
    EXPECT_EQ(kiv_os.GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    dlclose(library);
    ASSERT_EQ(chdir(previous), 0);
}

} // namespace
