/*
 * test_regfile_import.cpp - the registry stand-in's reader of export files
 * against the importer of the registry itself: each file is imported with
 * "regedit /s" below a key of the test's own, what was stored there is
 * listed (type and bytes, as RegQueryValueExA gives them in the file's code
 * page), and the same file's bytes go through the reader, built into this
 * program, whose keys and values are kept as the stand-in keeps them.  The
 * two listings must be equal, for a table of small cases and for every file
 * of the fuzz corpus, and again for regedit's export of what each stored.
 *
 * Runs in a Wine prefix of its own: the corpus writes keys anywhere.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../services/posix/posix_os.h"
#include "../services/posix/regfile.h"
#include "child.h"
#include "testutil.h"

namespace {

/* The test's own key below HKEY_LOCAL_MACHINE; every root a file names is
   moved below it (see map_roots). */
const char kOwnKey[] = "SOFTWARE\\KivImportTest";
const char *const kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                              "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

std::string hex_bytes(const BYTE *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; i++) {
        if (i > 0)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

/* ---- the file ---- */

int is_utf16(const std::string &file)
{
    return file.size() >= 2 && (BYTE)file[0] == 0xFF && (BYTE)file[1] == 0xFE;
}

/* The file's characters: bytes, or the units of a UTF-16LE file. */
std::vector<unsigned> characters(const std::string &file)
{
    std::vector<unsigned> text;
    if (is_utf16(file)) {
        for (size_t i = 2; i + 1 < file.size(); i += 2)
            text.push_back((BYTE)file[i] | ((unsigned)(BYTE)file[i + 1] << 8));
    } else {
        for (char c : file)
            text.push_back((BYTE)c);
    }
    return text;
}

std::string file_of(const std::vector<unsigned> &text, int utf16, const std::string &tail)
{
    std::string file = utf16 ? "\xFF\xFE" : "";
    for (unsigned c : text) {
        file += (char)(c & 0xFF);
        if (utf16)
            file += (char)(c >> 8);
    }
    return file + tail;
}

int upper_ascii(unsigned c)
{
    return c >= 'a' && c <= 'z' ? (int)c - 32 : (int)c;
}

/* Whether text has word at i, ASCII case ignored. */
int has_word(const std::vector<unsigned> &text, size_t i, const char *word)
{
    for (; *word != '\0'; word++, i++)
        if (i >= text.size() || upper_ascii(text[i]) != upper_ascii((BYTE)*word))
            return 0;
    return 1;
}

/* The file with each key line's root followed by the test's key, so that
   both the importer and the reader put everything there.  A root deletion
   and a root followed by a second backslash stay as they are: moved, they
   would name a key. */
std::string map_roots(const std::string &file, const std::string &own)
{
    const int utf16 = is_utf16(file);
    const std::vector<unsigned> text = characters(file);
    std::vector<unsigned> mapped;
    int line_start = 1;
    for (size_t i = 0; i < text.size(); i++) {
        mapped.push_back(text[i]);
        const unsigned c = text[i];
        if (c == '\r' || c == '\n') {
            line_start = 1;
            continue;
        }
        if (c == ' ' || c == '\t')
            continue;
        if (line_start && c == '[') {
            const int deleted = i + 1 < text.size() && text[i + 1] == '-';
            const size_t at = i + 1 + deleted;
            for (const char *root : kRoots) {
                const size_t after = at + strlen(root);
                if (!has_word(text, at, root) || after >= text.size())
                    continue;
                const int alone = text[after] == ']';
                const int below =
                    text[after] == '\\' && (after + 1 >= text.size() || text[after + 1] != '\\');
                if ((deleted && alone) || !(alone || below))
                    continue;
                mapped.insert(mapped.end(), text.begin() + (long)i + 1, text.begin() + (long)after);
                for (char k : "\\" + own)
                    mapped.push_back((BYTE)k);
                i = after - 1;
                break;
            }
        }
        line_start = 0;
    }
    /* an odd last byte of a UTF-16 file stays */
    return file_of(mapped, utf16, utf16 && file.size() % 2 ? file.substr(file.size() - 1) : "");
}

/* ---- listings: "[key]" lines, each followed by "name=type:bytes" lines ---- */

struct Value {
    std::string name;
    DWORD type;
    std::string data;
};

struct Key {
    std::string path; /* below the test's key, components joined by '\' */
    std::vector<Value> values;
};

std::string listing(std::vector<Key> keys)
{
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) { return a.path < b.path; });
    std::string text;
    for (Key &key : keys) {
        text += "[" + key.path + "]\n";
        std::sort(key.values.begin(), key.values.end(),
                  [](const Value &a, const Value &b) { return a.name < b.name; });
        for (const Value &value : key.values)
            text += value.name + "=" + std::to_string(value.type) + ":" +
                    hex_bytes((const BYTE *)value.data.data(), value.data.size()) + "\n";
    }
    return text;
}

/* ---- what the importer stored ---- */

/* UTF-16 as RegQueryValueExA gives it: in the ANSI code page for a file of
   8-bit text (read in that code page), in UTF-8 for a UTF-16 file (the
   stand-in's code page), a lone surrogate there becoming U+FFFD. */
std::string narrow(const wchar_t *text, size_t units, int utf16_file)
{
    if (units == 0)
        return "";
    const UINT page = utf16_file ? CP_UTF8 : CP_ACP;
    const int size = WideCharToMultiByte(page, 0, text, (int)units, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)size, '\0');
    WideCharToMultiByte(page, 0, text, (int)units, &out[0], size, nullptr, nullptr);
    return out;
}

int is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

void list_stored(HKEY parent, const std::wstring &name, const std::string &path, int utf16_file,
                 std::vector<Key> *keys)
{
    HKEY key;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    keys->push_back(Key{path, {}});
    std::vector<wchar_t> value_name(32768);
    std::vector<BYTE> data(1 << 20);
    for (DWORD i = 0;; i++) {
        DWORD name_size = (DWORD)value_name.size(), size = (DWORD)data.size(), type;
        if (RegEnumValueW(key, i, value_name.data(), &name_size, nullptr, &type, data.data(),
                          &size) != ERROR_SUCCESS)
            break;
        std::string bytes = is_text_type(type)
                                ? narrow((const wchar_t *)data.data(), size / 2, utf16_file)
                                : std::string((const char *)data.data(), size);
        keys->back().values.push_back(
            Value{narrow(value_name.data(), name_size, utf16_file), type, bytes});
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; i++) {
        wchar_t subkey[512];
        DWORD size = 512;
        if (RegEnumKeyExW(key, i, subkey, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(subkey, size);
    }
    for (const std::wstring &subkey : subkeys)
        list_stored(key, subkey,
                    (path.empty() ? "" : path + "\\") +
                        narrow(subkey.data(), subkey.size(), utf16_file),
                    utf16_file, keys);
    RegCloseKey(key);
}

std::wstring wide(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

/* Runs regedit with args and its streams discarded; its exit code. */
DWORD regedit(const std::vector<std::string> &args)
{
    const ChildStream nothing = ChildStream::discard();
    return (DWORD)child_run("regedit", args, nothing, nothing, nothing);
}

/* ---- what the reader hands on, kept as the stand-in keeps it ---- */

std::vector<std::string> components(const char *path, size_t length)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && path[i] != '\\')
            continue;
        if (i > start)
            parts.emplace_back(path + start, i - start);
        start = i + 1;
    }
    return parts;
}

int same_name(const std::string &a, const std::string &b)
{
    return kiv_posix::same_name(a.data(), a.size(), b.data(), b.size());
}

struct Model {
    std::vector<std::vector<std::string>> paths; /* every key, as first named */
    std::vector<std::vector<Value>> values;
    long current;        /* index of the key the values go to, -1: none */
    std::string outside; /* keys named outside the test's key */
    std::vector<std::string> own;
    std::string dropped; /* "line: reason" lines */
};

/* Whether path starts with prefix, component by component. */
int starts_with(const std::vector<std::string> &path, const std::vector<std::string> &prefix)
{
    if (path.size() < prefix.size())
        return 0;
    for (size_t i = 0; i < prefix.size(); i++)
        if (!same_name(path[i], prefix[i]))
            return 0;
    return 1;
}

long find_key(Model *model, const std::vector<std::string> &path)
{
    for (size_t i = 0; i < model->paths.size(); i++)
        if (model->paths[i].size() == path.size() && starts_with(model->paths[i], path))
            return (long)i;
    return -1;
}

int on_key(void *context, const char *path, size_t length, int deleted)
{
    Model *model = (Model *)context;
    std::vector<std::string> parts = components(path, length);
    model->current = -1;
    if (!starts_with(parts, model->own)) {
        model->outside += std::string(path, length) + "\n";
        return 1;
    }
    if (deleted) {
        for (size_t i = model->paths.size(); i-- > 0;) {
            if (starts_with(model->paths[i], parts)) {
                model->paths.erase(model->paths.begin() + (long)i);
                model->values.erase(model->values.begin() + (long)i);
            }
        }
        return 1;
    }
    for (size_t depth = model->own.size(); depth <= parts.size(); depth++) {
        const std::vector<std::string> prefix(parts.begin(), parts.begin() + (long)depth);
        model->current = find_key(model, prefix);
        if (model->current < 0) {
            model->paths.push_back(prefix);
            model->values.emplace_back();
            model->current = (long)model->paths.size() - 1;
        }
    }
    return 1;
}

Value *find_value(Model *model, const char *name, size_t length)
{
    for (Value &value : model->values[(size_t)model->current])
        if (same_name(value.name, std::string(name, length)))
            return &value;
    return nullptr;
}

int on_value(void *context, const char *name, size_t length, DWORD type, const BYTE *data,
             DWORD size)
{
    Model *model = (Model *)context;
    if (model->current < 0)
        return 1;
    const std::string bytes((const char *)data, size);
    if (Value *value = find_value(model, name, length)) {
        value->type = type; /* the name keeps its first spelling */
        value->data = bytes;
    } else {
        model->values[(size_t)model->current].push_back(
            Value{std::string(name, length), type, bytes});
    }
    return 1;
}

int on_value_deleted(void *context, const char *name, size_t length)
{
    Model *model = (Model *)context;
    if (model->current < 0)
        return 1;
    std::vector<Value> &values = model->values[(size_t)model->current];
    for (size_t i = 0; i < values.size(); i++)
        if (same_name(values[i].name, std::string(name, length)))
            values.erase(values.begin() + (long)i--);
    return 1;
}

void on_dropped(void *context, size_t line, const char *reason)
{
    ((Model *)context)->dropped += std::to_string(line) + ": " + reason + "\n";
}

/* ---- one file through both ---- */

/* The reader's listing of a file, as the stand-in keeps what it hands on;
   the lines it drops are added to dropped. */
std::string read_listing(const std::string &file, const std::string &own, std::string *dropped)
{
    Model model = {};
    model.own = components(own.data(), own.size());
    model.current = -1;
    const RegFileSink sink = {&model, on_key, on_value, on_value_deleted, on_dropped};
    const LONG result = regfile_read((const BYTE *)file.data(), file.size(), &sink);
    std::vector<Key> read;
    for (size_t i = 0; i < model.paths.size(); i++) {
        std::string key_path;
        for (size_t c = model.own.size(); c < model.paths[i].size(); c++)
            key_path += (key_path.empty() ? "" : "\\") + model.paths[i][c];
        read.push_back(Key{key_path, model.values[i]});
    }
    *dropped += model.dropped;
    /* a refused file stores nothing, not even the test's key */
    std::string text = result == ERROR_BADDB ? "" : listing(read);
    if (!model.outside.empty())
        text += "outside the test's key:\n" + model.outside;
    return text;
}

struct Outcome {
    DWORD exit_code; /* of the import */
    std::string stored;
    std::string read; /* by the reader, with keys it put outside */
    std::string dropped;
    /* regedit's export of what was stored, imported again and as read */
    std::string export_stored;
    std::string export_read;
    DWORD export_exit_code = 0; /* of its import */
    /* The import of the export crashed as the importer here does on a
       one-byte text-type value of a UTF-16 file (exports are UTF-16). */
    bool export_import_crashed = false;
};

int contains(const std::string &file, const char *ascii);

const char kUtf16TextValueCrash[] =
    "the importer here crashes on a one-byte text-type value of a UTF-16 file";

class RegfileImport : public ::testing::Test {
protected:
    /* The test's key for this process: the test programs run side by side. */
    void SetUp() override
    {
        dir_ = make_temp_dir();
        key_ = std::string(kOwnKey) + "\\" + std::to_string(GetCurrentProcessId());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, key_.c_str());
        remove_tree(dir_);
    }

    std::string stored(const std::string &own, int utf16_file)
    {
        std::vector<Key> keys;
        list_stored(HKEY_LOCAL_MACHINE, wide(own), "", utf16_file, &keys);
        return listing(keys);
    }

    Outcome both(const std::string &file)
    {
        const std::string own = key_ + "\\" + std::to_string(++serial_);
        const std::string mapped = map_roots(file, own);
        const std::string path = join_path(dir_, "case.reg");
        write_file(path, mapped);
        Outcome outcome;
        outcome.exit_code = regedit({"/s", path});
        outcome.stored = stored(own, is_utf16(file));
        outcome.read = read_listing(mapped, own, &outcome.dropped);
        if (!outcome.stored.empty()) {
            /* the export, which need not hold all that was stored (data the
               exporter cannot write), is a file like any other */
            const std::string exported =
                join_path(dir_, "export" + std::to_string(serial_) + ".reg");
            regedit({"/e", exported, "HKEY_LOCAL_MACHINE\\" + own});
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, own.c_str());
            outcome.export_exit_code = regedit({"/s", exported});
            outcome.export_stored = stored(own, 1);
            const std::string text = read_file(exported);
            outcome.export_import_crashed = outcome.export_exit_code != 0 && contains(text, "hex(");
            EXPECT_FALSE(text.empty()) << "no export of " << own;
            outcome.dropped += "export:\n";
            outcome.export_read = read_listing(text, own, &outcome.dropped);
        }
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, own.c_str());
        return outcome;
    }

    std::string dir_;
    std::string key_;
    unsigned serial_ = 0;
};

/* A UTF-16LE file of these units, byte order mark first. */
std::string utf16(const std::u16string &text)
{
    std::string file = "\xFF\xFE";
    for (char16_t unit : text)
        file += std::string{(char)(unit & 0xFF), (char)(unit >> 8)};
    return file;
}

const std::string kHead4 = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
const std::u16string kHead5 =
    u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";

struct Case {
    const char *name;
    std::string file;
    /* Where the importer here departs from Windows': what Windows stores,
       and so what the reader must give. */
    const char *windows;
    /* Lines the importer's listing must hold, each ending in a line break:
       values the row is there to show, so that the row cannot pass with
       the reader dropping them because the importer dropped them too. */
    const char *stores = nullptr;
};

/* Small cases, grouped by the rule of the format they show.  The reader is
   held to what the importer stores from each, or to Windows' answer where
   a row gives one. */
const Case kCases[] = {
    /* a line that cannot be read is dropped, the rest of the file kept */
    {"HashComment", kHead4 + "\"a\"=\"1\"\r\n# note\r\n\"b\"=\"2\"\r\n"},
    {"UnterminatedString", kHead4 + "\"a\"=\"1\r\n\"b\"=\"2\"\r\n"},
    {"DwordWithPrefix", kHead4 + "\"a\"=dword:0x1\r\n\"b\"=dword:+1\r\n\"c\"=\"3\"\r\n"},
    {"ValuesOfADeletedKey", kHead4 + "\"a\"=\"1\"\r\n[-HKEY_LOCAL_MACHINE\\K\\X]\r\n\"b\"=\"2\"\r\n"
                                     "[HKEY_LOCAL_MACHINE\\K]\r\n\"c\"=\"3\"\r\n"},
    {"CtrlZAtTheEnd", kHead4 + "\"a\"=\"1\"\r\n\x1a"},
    {"CtrlZLine", kHead4 + "\"a\"=\"1\"\r\n\x1a\r\n\"b\"=\"2\"\r\n"},
    {"StrayLine", kHead4 + "\"a\"=\"1\"\r\nv=x\r\n\"b\"=\"2\"\r\n"},
    {"ValueBeforeAnyKey", "REGEDIT4\r\n\"a\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"b\"=\"2\"\r\n"},
    /* a key line naming no key drops the values below it; one without its
       bracket is dropped alone */
    {"UnknownRoot", kHead4 + "\"a\"=\"1\"\r\n[HKEY_ELSEWHERE\\X]\r\n\"b\"=\"2\"\r\n"},
    {"RootPrefixOnly", kHead4 + "[HKEY_LOCAL_MACHINEX\\K]\r\n\"b\"=\"2\"\r\n"},
    {"RootDeleted", kHead4 + "\"a\"=\"1\"\r\n[-HKEY_LOCAL_MACHINE]\r\n\"b\"=\"2\"\r\n"},
    {"EmptyKeyName", kHead4 + "[]\r\n\"b\"=\"2\"\r\n[-]\r\n\"c\"=\"3\"\r\n"},
    {"UnclosedKey", kHead4 + "[HKEY_LOCAL_MACHINE\\K\\J\r\n\"b\"=\"2\"\r\n"},
    {"BlankAfterBracket", kHead4 + "[ HKEY_LOCAL_MACHINE\\K\\J]\r\n\"b\"=\"2\"\r\n"},
    {"KeyNameToTheLastBracket",
     "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K\\A]]\r\n\"a\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\K\\B]x\r\n"
     "\"b\"=\"2\"\r\n[HKEY_LOCAL_MACHINE\\K\\C ]\r\n[HKEY_LOCAL_MACHINE\\K\\D\\\\E\\]\r\n"},
    {"KeysAnyCase",
     "REGEDIT4\r\n[hkey_local_machine\\K\\A]\r\n\"a\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\k\\a]\r\n"
     "\"b\"=\"2\"\r\n"},
    {"OtherRootSkipped", kHead4 + "\"a\"=\"1\"\r\n[HKEY_CURRENT_USER\\K]\r\n\"b\"=\"2\"\r\n"},
    {"ZeroEndsTheText",
     kHead4 + "\"a\"=\"1\"\r\n\"b\"=\"x" + std::string(1, '\0') + "y\"\r\n\"c\"=\"2\"\r\n"},
    {"ZeroUnitEndsTheText", utf16(kHead5 + u"\"a\"=\"1\"\r\n\"b\"=\"x" + std::u16string(1, 0) +
                                  u"y\"\r\n\"c\"=\"2\"\r\n")},

    /* a lone CR is a line break */
    {"CrOnly", "REGEDIT4\r\r[HKEY_LOCAL_MACHINE\\K]\r\"a\"=\"1\"\r\"b\"=hex:01,\\\r  02\r"},
    {"CrCrLf", "REGEDIT4\r\r\n[HKEY_LOCAL_MACHINE\\K]\r\r\n\"a\"=\"1\"\r\r\n"},
    {"CrBetweenKeys",
     "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r[HKEY_LOCAL_MACHINE\\K\\Y]\r\n\"a\"=\"1\"\r\n"},

    /* a comment after data */
    {"CommentsAfterData",
     kHead4 + "\"a\"=\"x\" ;c\r\n\"b\"=\"x\";c\r\n\"c\"=dword:1234;5678\r\n\"d\"=hex:11,22;c\r\n"
              "\"e\"=hex:11 ;c\r\n\"f\"=\"z\"\r\n\"f\"=- ;c\r\n"},
    {"CommentAfterKey", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K] ;c\r\n\"a\"=\"1\"\r\n"},
    {"WordsAfterData", kHead4 + "\"a\"=\"x\" y\r\n\"b\"=\"x\"y\"\r\n\"c\"=dword:1 2\r\n\"d\"=-x\r\n"
                                "\"e\"=\"1\"\r\n"},

    /* continuations */
    {"CommentAfterTheMark", kHead4 + "\"a\"=hex:11,22,\\ ;c\r\n  33\r\n\"z\"=\"1\"\r\n"},
    {"CommentLineInAList", kHead4 + "\"a\"=hex:11,22,\\\r\n;c\r\n  33\r\n\"z\"=\"1\"\r\n"},
    /* the blank line is passed over and the next value read as the list's
       end: both are dropped */
    {"BlankLineInAList", kHead4 + "\"a\"=hex:11,22,\\\r\n\r\n\"w\"=\"3\"\r\n\"z\"=\"1\"\r\n"},
    {"MarkWithoutComma", kHead4 + "\"a\"=hex:11,22\\\r\n  33\r\n\"z\"=\"1\"\r\n"},
    {"MarkAfterABlank", kHead4 + "\"a\"=hex:11,22 \\\r\n  33\r\n\"z\"=\"1\"\r\n"},
    {"LoneMarkLine", kHead4 + "\"a\"=hex:11,22,\\\r\n\\\r\n  33\r\n\"z\"=\"1\"\r\n"},
    {"ByteSplitOverLines", kHead4 + "\"a\"=hex:11,2\\\r\n2,33\r\n\"z\"=\"1\"\r\n"},
    {"ListEndsWithTheFile", kHead4 + "\"a\"=hex:11,22,\\\r\n"},
    {"ListStartsWithTheMark", kHead4 + "\"a\"=hex:\\\r\n  11,22\r\n\"b\"=hex: \\\r\n  33\r\n"},
    {"BlanksAroundTheMark",
     kHead4 + "\"a\"=hex:11,22, \\  \r\n  33 \r\n\"b\"=hex:11,\\\r\n,33\r\n"},

    /* dword: */
    {"DwordBlanks",
     kHead4 + "\"a\"=dword:  00000008\r\n\"b\"=dword:00000008  \r\n\"c\"=dword:\t8\r\n"},
    {"DwordWithoutDigits", kHead4 + "\"a\"=dword:;c\r\n\"b\"=dword: ;c\r\n\"c\"=dword: \r\n"},
    {"NameForms", kHead4 + "@x=\"1\"\r\n\"a=b\"=\"2\"\r\n\"c\"  =  \"3\"\r\n\"\"=\"4\"\r\n"
                           "\"d\"\t=\t-\r\n@=-\r\n"},
    {"HeadersOfEitherEncoding",
     utf16(u"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"\u00e9\"\r\n")},
    {"Version5HeaderInPlainText",
     "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"DwordForms", kHead4 + "\"a\"=dword:123456789\r\n\"b\"=dword:\r\n\"c\"=dword:00000000a\r\n"
                            "\"d\"=dword:-1\r\n\"e\"=dword:ffffffff\r\n\"f\"=dword:A\r\n"
                            "\"g\"=dword :1\r\n\"h\"=dword:\t\r\n"},

    /* hex data of the text types ends in a zero character */
    {"TerminatorAdded", kHead4 +
                            "\"a\"=hex(2):25,50,41,54,48,25\r\n\"b\"=hex(7):41,00,42\r\n"
                            "\"c\"=hex(1):41\r\n\"d\"=hex(2):00,41\r\n\"e\"=hex(7):41,00,00\r\n"
                            "\"f\"=hex(2):\r\n\"g\"=hex(1):41,00\r\n"},
    {"TerminatorAddedUtf16", utf16(kHead5 + u"\"a\"=hex(2):25,00,50,00,41,00\r\n"
                                            u"\"b\"=hex(7):41,00,00,00,42,00\r\n"
                                            u"\"c\"=hex(1):41,00,00,00\r\n\"d\"=hex(7):\r\n")},

    /* names in any case, beyond ASCII too */
    {"KeyNamesAnyCase",
     utf16(kHead5 + u"[HKEY_LOCAL_MACHINE\\K\\\u00c4rger]\r\n\"x\"=\"1\"\r\n"
                    u"[HKEY_LOCAL_MACHINE\\K\\\u00e4rger]\r\n\"y\"=\"2\"\r\n"
                    u"[HKEY_LOCAL_MACHINE\\K\\\u042f]\r\n[HKEY_LOCAL_MACHINE\\K\\\u044f]\r\n")},
    {"ValueNamesAnyCase", utf16(kHead5 + u"\"\u00d6l\"=\"1\"\r\n\"\u00f6l\"=\"2\"\r\n"
                                         u"\"\u03a3\"=\"1\"\r\n\"\u03c3\"=\"2\"\r\n")},

    /* lone surrogates in UTF-16 text */
    {"LoneSurrogates", utf16(kHead5 + u"\"a\"=\"x\xd800y\"\r\n\"b\"=hex(2):00,d8,41,00\r\n"
                                      u"\"\xdc00\"=\"1\"\r\n\"c\"=\"z\xdc00\"\r\n")},

    /* escapes */
    {"UnknownEscapes", kHead4 + "\"a\"=\"a\\qb\"\r\n\"b\"=\"a\\tb\"\r\n\"c\\qd\"=\"1\"\r\n"
                                "\"e\"=\"a\\\\b\\\"c\\n\\r\"\r\n\"f\"=\"a\\\"\r\n"},
    /* \0 drops its line; after one in a string the importer here drops the
       rest of the file too, so that one comes last */
    {"ZeroEscapes",
     kHead4 + "\"a\"=\"1\"\r\n\"w\\0\"=\"2\"\r\n\"b\"=\"a\\\\0\"\r\n\"v\"=\"a\\0b\"\r\n", nullptr,
     "a=1:31 00\nb=1:61 5c 30 00\n"},

    /* what the importer refuses or drops */
    {"HeaderLowerCase", "regedit4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"HeaderUpperCase",
     "WINDOWS REGISTRY EDITOR VERSION 5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"HeaderTrailingBlank", "REGEDIT4 \r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"HeaderLeadingBlank", " REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"HeaderAfterABlankLine", "\r\nREGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"Utf8Mark", "\xEF\xBB\xBFREGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"1\"\r\n"},
    {"KeywordsInThisCaseOnly", kHead4 + "\"a\"=DWORD:1\r\n\"b\"=HEX:41\r\n\"c\"=Hex(2):41\r\n"
                                        "\"d\"=hex :41\r\n\"e\"=\"1\"\r\n"},
    {"BlankBeforeAComma", kHead4 + "\"a\"=hex:01 ,02\r\n\"b\"=hex:01,,02\r\n\"c\"=hex:,01\r\n"
                                   "\"d\"=hex: 01,\t02\r\n"},
    {"SecondBackslashAfterTheRoot", kHead4 + "[HKEY_LOCAL_MACHINE\\\\K\\J]\r\n\"b\"=\"2\"\r\n"},
    {"LongestValueName", kHead4 + "\"" + std::string(16383, 'n') + "\"=\"1\"\r\n\"" +
                             std::string(16384, 'm') + "\"=\"2\"\r\n"},

    /* number forms, read as C's strtoul reads them; a type of all ones is
       a type, a number past 32 bits none.  The overflow comes last: after
       one, the importer here takes all ones for an overflow too, for the
       rest of the file */
    {"ByteForms", kHead4 + "\"a\"=hex:011\r\n\"b\"=hex:0x11\r\n\"c\"=hex:+1\r\n\"d\"=hex:-0\r\n"
                           "\"e\"=hex:100\r\n\"f\"=hex:0x\r\n\"g\"=hex:-1\r\n\"h\"=hex:0X0ff\r\n"},
    {"TypeForms",
     kHead4 + "\"a\"=hex( 2):41\r\n\"b\"=hex():41\r\n\"c\"=hex(0x2):41\r\n"
              "\"d\"=hex(2 ):41\r\n\"f\"=hex(ffffffff):41\r\n\"m\"=hex(-1):41\r\n"
              "\"g\"=hex(-2):41\r\n\"h\"=hex(fffffffe):41\r\n\"i\"=hex(000000002):41\r\n"
              "\"j\"=hex( ):41\r\n\"k\"=hex(b):41\r\n\"l\"=hex(2)x:41\r\n"
              "\"e\"=hex(100000000):41\r\n",
     nullptr, "f=4294967295:41\nm=4294967295:41\n"},

    /* the importer here crashes on a one-byte text-type value of a UTF-16
       file; Windows stores it with a terminator, after no whole character */
    {"OneByteTextUtf16", utf16(kHead5 + u"\"a\"=hex(1):41\r\n\"b\"=\"2\"\r\n"),
     "[]\n[K]\na=1:00\nb=1:32 00\n"},
    {"OneByteExpandableTextUtf16", utf16(kHead5 + u"\"a\"=hex(2):25,\r\n\"b\"=\"2\"\r\n"),
     "[]\n[K]\na=2:00\nb=1:32 00\n"},
    /* the importer here takes text-type hex data as UTF-16 by the byte
       order mark; Windows by the header */
    {"Version5HeaderIn8BitText",
     "Windows Registry Editor Version "
     "5.00\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=hex(2):41,00,42,00\r\n",
     "[]\n[K]\na=2:41 42 00\n"},
    {"Regedit4HeaderInUtf16",
     utf16(u"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=hex(2):41,42\r\n\"b\"=\"2\"\r\n"),
     "[]\n[K]\na=2:41 42 00\nb=1:32 00\n"},
};

TEST_F(RegfileImport, TableOfCases)
{
    for (const Case &row : kCases) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = both(row.file);
        const std::string expected = row.windows != nullptr ? row.windows : outcome.stored;
        EXPECT_EQ(outcome.read, expected) << "dropped:\n" << outcome.dropped;
        for (const char *line = row.stores; line != nullptr && *line != '\0';) {
            const char *end = strchr(line, '\n') + 1;
            EXPECT_NE(outcome.stored.find(std::string(line, end)), std::string::npos)
                << outcome.stored;
            line = end;
        }
        if (row.windows == nullptr) {
            EXPECT_EQ(outcome.exit_code, 0u);
            EXPECT_EQ(outcome.export_read, outcome.export_stored) << "dropped:\n"
                                                                  << outcome.dropped;
        }
    }
}

std::string first_line(const std::string &file)
{
    const std::vector<unsigned> text = characters(file);
    std::string line;
    for (size_t i = 0; i < text.size() && text[i] != '\r' && text[i] != '\n'; i++)
        line += (char)text[i];
    return line;
}

int contains(const std::string &file, const char *ascii)
{
    const std::vector<unsigned> text = characters(file);
    for (size_t i = 0; i < text.size(); i++)
        if (has_word(text, i, ascii))
            return 1;
    return 0;
}

/* Why the importer here cannot show what Windows stores from the file, or
   NULL when it can. */
const char *departure(const std::string &file)
{
    const int header5 =
        first_line(file).find("Windows Registry Editor Version 5.00") != std::string::npos;
    if (header5 != is_utf16(file) && contains(file, "hex("))
        return "text-type hex data in a file whose header and encoding disagree";
    return nullptr;
}

TEST_F(RegfileImport, FuzzCorpus)
{
    const std::string corpus = host_path(KIV_SOURCE_DIR "/fuzz/corpus/regfile");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((corpus + "\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << corpus;
    std::vector<std::string> names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_GT(names.size(), 100u);

    std::map<std::string, int> skipped;
    size_t compared = 0;
    for (const std::string &name : names) {
        const std::string file = read_file(join_path(corpus, name));
        if (const char *reason = departure(file)) {
            skipped[reason]++;
            continue;
        }
        const Outcome outcome = both(file);
        if (outcome.exit_code != 0 && is_utf16(file) && contains(file, "hex(")) {
            skipped[kUtf16TextValueCrash]++;
            continue;
        }
        compared++;
        EXPECT_EQ(outcome.read, outcome.stored)
            << name << ", importer's exit code " << outcome.exit_code << ", dropped:\n"
            << outcome.dropped;
        if (outcome.export_import_crashed)
            skipped[std::string(kUtf16TextValueCrash) + " (its export imported again)"]++;
        else
            EXPECT_EQ(outcome.export_read, outcome.export_stored)
                << name << " exported, its import's exit code " << outcome.export_exit_code;
    }
    printf("compared %zu of %zu files\n", compared, names.size());
    for (const auto &reason : skipped)
        printf("skipped %d: %s\n", reason.second, reason.first.c_str());
}

} // namespace
