/*
 * registry_fixture.cpp - a test case's registry, environment and provider
 * module: export files into the stand-in's file (native) or into Wine's
 * registry with "reg import" (Windows).
 */
#include "registry_fixture.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <kivutil.h>

#include "child.h"
#include "testutil.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// Gives a test case a registry subtree, a temporary directory and a loaded provider module of its
// own. registry_begin picks the root and makes the directory, and has to come before the loads,
// which put that root in place of the fixture's placeholder; registry_end removes both. On Windows
// the text goes through "reg import", natively it collects in one file that an environment
// variable names. The state is global, so one case at a time can use it.
std::string gRoot;
std::string gCaseDir;
// Counts roots and import files together, so neither name repeats within a process: the first case
// gets root number 1 and its first import is import2.reg.
unsigned gSerial;
#if defined(_WIN32)
HMODULE gProvider;
#else
void *gProvider;
#endif

unsigned long process_id(void)
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return (unsigned long)getpid();
#endif
}

/* text with every from replaced by to; in a UTF-16LE file (it starts with
   its byte order mark), both are taken in that encoding. */
std::string replace_all(std::string text, std::string from, std::string to)
{
    if (text.compare(0, 2, "\xFF\xFE") == 0) {
        auto widen = [](const std::string &s) {
            std::string wide;
            // A zero byte after each character is correct UTF-16LE for ASCII only, so both texts
            // must be ASCII.
            for (char c : s)
                wide += std::string(1, c) + '\0';
            return wide;
        };
        from = widen(from);
        to = widen(to);
    }
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string case_file(void)
{
    return join_path(gCaseDir, "HKLM.reg");
}

std::string key_file(void)
{
    return join_path(host_path(KIV_PROVIDER_DIR), KIV_KEY_FILE);
}

#if defined(_WIN32)
/* Runs "reg import file" with its output discarded; its exit code. */
DWORD reg_import(const std::string &file)
{
    const ChildStream nothing = ChildStream::discard();
    return (DWORD)child_run("reg", {"import", file}, nothing, nothing, nothing);
}
#endif

} // namespace

void registry_begin(void)
{
    // The process id keeps test programs that run at the same time apart, the serial number the
    // cases within one.
    gRoot = "SOFTWARE\\KivTest\\" + std::to_string(process_id()) + "-" + std::to_string(++gSerial);
    gCaseDir = make_temp_dir();
#if !defined(_WIN32)
    // Only the name is set here; the file appears with the first load or raw value.
    setenv("KIV_POSIX_REGISTRY", case_file().c_str(), 1);
#endif
}

void registry_end(void)
{
#if defined(_WIN32)
    // Takes the root with everything below it, whatever the case added there.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, gRoot.c_str());
#else
    unsetenv("KIV_POSIX_REGISTRY");
#endif
    remove_tree(gCaseDir);
}

const std::string &registry_root(void)
{
    return gRoot;
}

void registry_load(const char *name)
{
    const std::string fixture = join_path(host_path(KIV_FIXTURE_DIR), name);
    const std::string text = read_file(fixture);
    // An empty text is taken as a missing fixture.
    ASSERT_FALSE(text.empty()) << "no fixture " << fixture;
    registry_load_text(text);
}

void registry_load_text(const std::string &text)
{
    const std::string content = replace_all(text, KIV_FIXTURE_CASE_ROOT, gRoot);
#if defined(_WIN32)
    const std::string copy = join_path(gCaseDir, "import" + std::to_string(++gSerial) + ".reg");
    write_file(copy, content);
    ASSERT_EQ(reg_import(copy), 0u) << "reg import of\n" << text;
#else
    // An empty result means nothing was loaded yet, and the first file is then written whole, in
    // whichever encoding it has.
    const std::string loaded = read_file(case_file());
    if (loaded.empty()) {
        write_file(case_file(), content);
        return;
    }
    /* Another file: its lines go after the loaded ones, which needs both
       to be 8-bit text of the same format. */
    const size_t header = content.find('\n');
    ASSERT_TRUE(header != std::string::npos && loaded.compare(0, header, content, 0, header) == 0 &&
                content.compare(0, 8, "REGEDIT4") == 0)
        << "cannot be added to the case's file:\n"
        << text;
    // The added file's header line is dropped, since one may stand only at the top: with REGEDIT4
    // and a CR LF the newline is at 9, and the text is taken from 10.
    write_file(case_file(), loaded + "\r\n" + content.substr(header + 1));
#endif
}

void registry_set_raw(const std::string &path, const char *name, DWORD type, const void *data,
                      DWORD size)
{
#if defined(_WIN32)
    HKEY key;
    // Creates the key when it is missing and opens it otherwise.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, type, (const BYTE *)data, size), ERROR_SUCCESS);
    RegCloseKey(key);
#else
    std::string file = read_file(case_file());
    if (file.empty())
        file = "REGEDIT4\r\n";
    ASSERT_EQ(file.compare(0, 8, "REGEDIT4"), 0) << "raw values go into REGEDIT4 files";
    char number[16];
    snprintf(number, sizeof number, "%x", (unsigned)type);
    // The type is written in hex and the data as bytes: type 4 with the bytes 1 and 0 becomes
    // hex(4):01,00. path is taken as given, so the caller puts registry_root in front.
    file += "\r\n[HKEY_LOCAL_MACHINE\\" + path + "]\r\n\"" + name + "\"=hex(" + number + "):";
    for (DWORD i = 0; i < size; i++) {
        snprintf(number, sizeof number, "%s%02x", i ? "," : "", ((const BYTE *)data)[i]);
        file += number;
    }
    write_file(case_file(), file + "\r\n");
#endif
}

// Does nothing natively, where the keys are in the case's own file.
void registry_clear_default_key(void)
{
#if defined(_WIN32)
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELNOR");
#endif
}

void env_set(const char *name, const char *value)
{
    /* _putenv would remove a variable given an empty value. */
    ASSERT_NE(value[0], '\0') << "an empty variable only comes from the process's start";
#if defined(_WIN32)
    _putenv((std::string(name) + "=" + value).c_str());
#else
    setenv(name, value, 1);
#endif
}

void env_unset(const char *name)
{
#if defined(_WIN32)
    // A name with nothing after the equals sign is how _putenv removes a variable.
    _putenv((std::string(name) + "=").c_str());
#else
    unsetenv(name);
#endif
}

std::string provider_path(void)
{
    return join_path(host_path(KIV_PROVIDER_DIR), KIV_PROVIDER_MODULE);
}

int provider_load(void)
{
#if defined(_WIN32)
    gProvider = LoadLibraryA(provider_path().c_str());
#else
    gProvider = dlopen(provider_path().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    // Nonzero when the module was loaded; the handle is kept for provider_unload.
    return gProvider != nullptr;
}

void provider_unload(void)
{
    if (gProvider == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(gProvider);
#else
    dlclose(gProvider);
#endif
    // Cleared so that a second unload does not release the module again.
    gProvider = nullptr;
}

void provider_write_key_file(const std::string &content)
{
    write_file(key_file(), content);
}

void provider_remove_key_file(void)
{
    remove(key_file().c_str());
}
