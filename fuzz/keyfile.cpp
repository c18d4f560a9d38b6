/*
 * keyfile.cpp - the key-file step of the settings load with arbitrary file
 * contents.
 *
 * "KIV_KEY" is unset, the provider module is loaded, and the input is the
 * key file beside it, all served through the platform table.  The settings
 * key path opened, and kept, is the file's first line (cut at a zero byte,
 * a carriage return or a line feed, within the first 4096 bytes) followed
 * by "\oledb"; the file is opened as the load rules say, read once and
 * closed once.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "seam_harness.h"
#include "trace.h"

namespace {

/* The provider's folder, in the platform's path syntax. */
const std::string kFolder =
    std::string("Program Files") + KIV_PATH_SEPARATOR + "Provider" + KIV_PATH_SEPARATOR;
const std::string kModulePath = kFolder + KIV_PROVIDER_MODULE;
const std::string kKeyFilePath = kFolder + KIV_KEY_FILE;

char gModule, gFile, gKey; /* their addresses are the handles */
const uint8_t *gContent;
size_t gContentSize;
int gReads, gCloses;
std::string gOpenedPath; /* the first key path the load tried */

char *WINAPI fake_getenv(const char *)
{
    return nullptr;
}

HMODULE WINAPI fake_module_handle(LPCSTR name)
{
    FUZZ_CHECK(strcmp(name, KIV_PROVIDER_MODULE) == 0, "looked for module %s", name);
    return (HMODULE)&gModule;
}

DWORD WINAPI fake_module_file_name(HMODULE module, LPSTR path, DWORD size)
{
    FUZZ_CHECK(module == (HMODULE)&gModule && size > kModulePath.size(), "module path");
    memcpy(path, kModulePath.c_str(), kModulePath.size() + 1);
    return (DWORD)kModulePath.size();
}

HANDLE WINAPI fake_create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD, HANDLE tmpl)
{
    FUZZ_CHECK(kKeyFilePath == name, "opened %s", name);
    FUZZ_CHECK(access == GENERIC_READ && share == FILE_SHARE_READ && sa == nullptr &&
                   disposition == OPEN_EXISTING && tmpl == nullptr,
               "key file opened with access %x share %x disposition %u", (unsigned)access,
               (unsigned)share, (unsigned)disposition);
    return (HANDLE)&gFile;
}

/* One read from the start; the whole buffer the module names is written
   first, so that one too small for its size shows. */
BOOL WINAPI fake_read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED ov)
{
    FUZZ_CHECK(file == (HANDLE)&gFile && ov == nullptr && done != nullptr, "read");
    FUZZ_CHECK(size <= KIV_KEY_PATH_MAX, "read of %u bytes", (unsigned)size);
    FUZZ_CHECK(++gReads == 1, "the key file read again");
    memset(buffer, 0xA5, size);
    const size_t n = gContentSize < size ? gContentSize : size;
    if (n > 0)
        memcpy(buffer, gContent, n);
    *done = (DWORD)n;
    return TRUE;
}

BOOL WINAPI fake_close_handle(HANDLE object)
{
    FUZZ_CHECK(object == (HANDLE)&gFile, "closed a handle never opened");
    gCloses++;
    return TRUE;
}

LONG WINAPI fake_open_key(HKEY root, LPCSTR path, DWORD options, REGSAM sam, PHKEY result)
{
    FUZZ_CHECK(root == HKEY_LOCAL_MACHINE && options == 0 && sam == KEY_READ, "key open");
    gOpenedPath = path;
    *result = (HKEY)&gKey;
    return ERROR_SUCCESS;
}

LONG WINAPI fake_query(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)
{
    return ERROR_FILE_NOT_FOUND;
}

LONG WINAPI fake_close_key(HKEY key)
{
    FUZZ_CHECK(key == (HKEY)&gKey, "closed a key never opened");
    return ERROR_SUCCESS;
}

std::string expected_path(const uint8_t *data, size_t size)
{
    const size_t read = size < KIV_KEY_PATH_MAX ? size : KIV_KEY_PATH_MAX;
    size_t cut = 0;
    while (cut < read && data[cut] != 0 && data[cut] != '\r' && data[cut] != '\n')
        cut++;
    return std::string((const char *)data, cut) + KIV_KEY_SUFFIX;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    kiv_os.getenv = fake_getenv;
    kiv_os.GetModuleHandleA = fake_module_handle;
    kiv_os.GetModuleFileNameA = fake_module_file_name;
    kiv_os.CreateFileA = fake_create_file;
    kiv_os.ReadFile = fake_read_file;
    kiv_os.CloseHandle = fake_close_handle;
    kiv_os.RegOpenKeyExA = fake_open_key;
    kiv_os.RegQueryValueExA = fake_query;
    kiv_os.RegCloseKey = fake_close_key;
    seam_begin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gContent = data;
    gContentSize = size;
    gReads = gCloses = 0;
    gOpenedPath.clear();
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);

    FUZZ_CHECK(ReadRegTraceInfo(0) == (HKEY)&gKey, "the key was not returned");
    const std::string want = expected_path(data, size);
    FUZZ_CHECK(gOpenedPath == want, "opened \"%s\", want \"%s\"", gOpenedPath.c_str(),
               want.c_str());
    FUZZ_CHECK(want == gszSettingsKeyPath, "kept \"%s\"", gszSettingsKeyPath);
    FUZZ_CHECK(gReads == 1 && gCloses == 1, "%d reads, %d closes", gReads, gCloses);

    kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    FUZZ_CHECK(seam_live() == SeamLive{}, "something is left open");
    return 0;
}
