/*
 * host.cpp - the library's settings load and trace calls, run in this
 * process as the host runs them (host.h).
 *
 * The host's situation is set up through the library's platform table: its
 * "KIV_KEY" and the place of its provider module reach the library's own
 * code as the host's process would give them.  Everything else (the
 * registry, the files) is the real thing.
 */
#include "host.h"

#include <string.h>

#include "texts.h"

namespace {

const HostView *current_host;
bool hide_environment;
kiv_syscalls real_os;
/* Stands for the provider module in this process; it goes only to the
   GetModuleFileNameA below. */
HMODULE const kProviderHandle = (HMODULE)(uintptr_t)0x4B1D0000u;

char *WINAPI host_getenv(const char *name)
{
    if (strcmp(name, KIV_ENV_KEY) == 0) {
        if (hide_environment)
            return nullptr;
        if (current_host->env_key_given)
            return (char *)current_host->env_key.c_str();
    }
    return real_os.getenv(name);
}

HMODULE WINAPI host_GetModuleHandleA(LPCSTR name)
{
    if (!current_host->provider.empty() && current_host->key.empty() && name != nullptr &&
        same_text_ignoring_case(name, KIV_PROVIDER_MODULE))
        return kProviderHandle;
    return real_os.GetModuleHandleA(name);
}

DWORD WINAPI host_GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size)
{
    if (module != kProviderHandle)
        return real_os.GetModuleFileNameA(module, path, size);
    /* As Windows does: cut to size - 1 characters, and then size. */
    const std::string &name = current_host->provider;
    if (size == 0)
        return 0;
    const DWORD length = name.size() < size ? (DWORD)name.size() : size - 1;
    memcpy(path, name.data(), length);
    path[length] = '\0';
    return name.size() < size ? length : size;
}

/* The module's settings as a process attach leaves them before its load. */
void reset_settings(void)
{
    if (ghSettingsKey != nullptr)
        kiv_os.RegCloseKey(ghSettingsKey);
    ghSettingsKey = nullptr;
    TraceLevel = TraceCategory = TraceOption = TraceDynamic = 0;
    gszTraceFileName[0] = '\0';
    lstrcpyA(gszSettingsKeyPath, KIV_DEFAULT_KEY_PATH);
}

/* Puts the module in the host's situation: its environment and provider
   seen through the platform table, the settings as before a load.  The
   caller puts kiv_os back from real_os. */
void enter_host(const HostView &host, bool hideEnvironment)
{
    current_host = &host;
    hide_environment = hideEnvironment || !host.key.empty();
    real_os = kiv_os;
    kiv_os.getenv = host_getenv;
    kiv_os.GetModuleHandleA = host_GetModuleHandleA;
    kiv_os.GetModuleFileNameA = host_GetModuleFileNameA;
    reset_settings();
    if (!host.key.empty())
        lstrcpynA(gszSettingsKeyPath, host.key.c_str(), sizeof gszSettingsKeyPath);
}

/* The names the host's trace calls tried to open. */
std::vector<std::string> opened_files;

HANDLE WINAPI refuse_open(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    opened_files.push_back(name);
    real_os.SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

void WINAPI keep_quiet(LPCSTR)
{
}

} // namespace

void load_as_host(const HostView &host, bool hideEnvironment, SettingsTrail &trail)
{
    enter_host(host, hideEnvironment);
    ClearSettingsTrail(&trail);
    LoadTraceSettings(0, &trail);
    kiv_os = real_os;
}

/* The load, the mode and the gates are the library's own (process attach,
   then KivTrace); the opens are refused, so that nothing is made. */
std::vector<std::string> files_a_host_opens(const HostView &host)
{
    enter_host(host, false);
    opened_files.clear();
    if (HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr)) {
        kiv_os.CreateFileA = refuse_open;
        kiv_os.OutputDebugStringA = keep_quiet;
        for (uint32_t category = KIV_CAT_ENTRY; category <= KIV_CAT_SET; category <<= 1)
            KivTrace(category, 0xFFFFFFFFu, "%s", "");
        HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
    kiv_os = real_os;
    return opened_files;
}

const char *host_env_key(const HostView &host)
{
    return host.env_key_given ? host.env_key.c_str() : kiv_os.getenv(KIV_ENV_KEY);
}
