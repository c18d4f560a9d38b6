/*
 * trace_fixture.cpp - process attach over an in-memory settings key.
 */
#include "trace_fixture.h"

#include "seam_harness.h"

#include <string.h>
#include <time.h>

namespace {

// Stands in for the registry, the thread id and the clocks by replacing entries of kiv_os, then
// drives the module through HandleLoaderNotification. The settings and the saved table are shared
// by all threads, while faked ids and times are per thread and fall back to the saved entries when
// unset. Attaching resets the table, installs the fakes and only then notifies the module;
// detaching notifies first and resets after. The settings are held as pointers, so the caller's
// strings must outlive every query.
TraceSettings gSettings;
char gKey; /* its address is the fake settings key */
kiv_syscalls gReal;

thread_local DWORD tFakeThreadId;
thread_local SYSTEMTIME tFakeTime;
thread_local FILETIME tFakeClock;
thread_local bool tHasFakeTime;

LONG WINAPI fake_open(HKEY, LPCSTR, DWORD, REGSAM, PHKEY result)
{
    *result = (HKEY)&gKey;
    return ERROR_SUCCESS;
}

// Null stands both for a value the test left out and for an unknown name; fake_query reports
// either as ERROR_FILE_NOT_FOUND.
const char *value_of(LPCSTR name)
{
    if (strcmp(name, KIV_VALUE_TRACE_FILE_NAME) == 0)
        return gSettings.file_name;
    if (strcmp(name, KIV_VALUE_TRACE_LEVEL) == 0)
        return gSettings.level;
    if (strcmp(name, KIV_VALUE_TRACE_CATEGORY) == 0)
        return gSettings.category;
    if (strcmp(name, KIV_VALUE_TRACE_OPTION) == 0)
        return gSettings.option;
    if (strcmp(name, KIV_VALUE_TRACE_FILE_LIMIT) == 0)
        return gSettings.file_limit;
    if (strcmp(name, KIV_VALUE_TRACE_FILE_COUNT) == 0)
        return gSettings.file_count;
    return nullptr;
}

LONG WINAPI fake_query(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (key != (HKEY)&gKey)
        return ERROR_INVALID_HANDLE;
    const char *text = value_of(name);
    if (text == nullptr)
        return ERROR_FILE_NOT_FOUND;
    const DWORD needed = (DWORD)strlen(text) + 1;
    if (type)
        *type = REG_SZ;
    // The size counts the terminator: "10" needs 3 bytes, so a 2-byte buffer is left untouched and
    // *size becomes 3.
    if (needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    memcpy(data, text, needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG WINAPI fake_close(HKEY key)
{
    return key == (HKEY)&gKey ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD WINAPI fake_thread_id(void)
{
    return tFakeThreadId ? tFakeThreadId : gReal.GetCurrentThreadId();
}

void WINAPI fake_local_time(LPSYSTEMTIME time)
{
    if (tHasFakeTime)
        *time = tFakeTime;
    else
        gReal.GetLocalTime(time);
}

/* The faked clock, or the real entry Clock of the table without one.  The
   plain and the precise entry both read it: where the system's clock is
   fine, as it is natively and under Wine, the precise entry reads it too. */
template <auto Clock> void WINAPI fake_clock(LPFILETIME time)
{
    if (tHasFakeTime)
        *time = tFakeClock;
    else
        (gReal.*Clock)(time);
}

} // namespace

FILETIME clock_at(const SYSTEMTIME &utc)
{
    FILETIME clock = {};
#ifdef _WIN32
    SystemTimeToFileTime(&utc, &clock);
#else
    struct tm fields = {};
    fields.tm_year = utc.wYear - 1900;
    fields.tm_mon = utc.wMonth - 1;
    fields.tm_mday = utc.wDay;
    fields.tm_hour = utc.wHour;
    fields.tm_min = utc.wMinute;
    fields.tm_sec = utc.wSecond;
    // timegm counts seconds from 1970 and FILETIME counts 100 ns steps from 1601, so the offset is
    // added before scaling to milliseconds and then by 10000. One millisecond past the start of
    // 1970 gives 116444736000010000.
    const uint64_t intervals =
        ((uint64_t)(timegm(&fields) + 11644473600) * 1000 + utc.wMilliseconds) * 10000;
    clock.dwLowDateTime = (DWORD)intervals;
    clock.dwHighDateTime = (DWORD)(intervals >> 32);
#endif
    return clock;
}

void trace_serve_settings(const TraceSettings &settings)
{
    // Must precede the replacements, and the table must not hold these fakes already: a fake saved
    // here would call itself without end when nothing is faked.
    gReal = kiv_os;
    gSettings = settings;
    kiv_os.RegOpenKeyExA = fake_open;
    kiv_os.RegQueryValueExA = fake_query;
    kiv_os.RegCloseKey = fake_close;
    kiv_os.GetCurrentThreadId = fake_thread_id;
    kiv_os.GetLocalTime = fake_local_time;
    kiv_os.GetSystemTimeAsFileTime = fake_clock<&kiv_syscalls::GetSystemTimeAsFileTime>;
    kiv_os.GetSystemTimePreciseAsFileTime =
        fake_clock<&kiv_syscalls::GetSystemTimePreciseAsFileTime>;
}

BOOL trace_attach(const TraceSettings &settings)
{
    kiv_os_reset();
    trace_serve_settings(settings);
    return HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

BOOL trace_attach_tracked(const TraceSettings &settings)
{
    kiv_os_reset();
    trace_serve_settings(settings);
    // Wraps the fakes rather than the real entries, so opening and closing the fake key is counted
    // too.
    seam_begin();
    return HandleLoaderNotification(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

void trace_detach(void)
{
    // Runs while the fakes are still in place, so that the fake key never reaches the real
    // RegCloseKey.
    HandleLoaderNotification(nullptr, DLL_PROCESS_DETACH, nullptr);
    kiv_os_reset();
}

void trace_fake_thread_id(DWORD id)
{
    tFakeThreadId = id;
}

void trace_fake_local_time(const SYSTEMTIME *time)
{
    // Null only clears the flag; the old time stays stored but is no longer read.
    tHasFakeTime = time != nullptr;
    if (time) {
        tFakeTime = *time;
        tFakeClock = clock_at(*time);
    }
}

void trace_thread_detach(void)
{
    HandleLoaderNotification(nullptr, DLL_THREAD_DETACH, nullptr);
}

std::ostream &operator<<(std::ostream &out, const SettingsState &s)
{
    return out << "{level " << s.level << ", category " << s.category << ", option " << s.option
               << ", dynamic " << s.dynamic << ", file \"" << s.file << "\"}";
}

SettingsState current_settings(void)
{
    return {TraceLevel, TraceCategory, TraceOption, TraceDynamic, gszTraceFileName};
}

void set_settings(const SettingsState &s)
{
    TraceLevel = s.level;
    TraceCategory = s.category;
    TraceOption = s.option;
    TraceDynamic = s.dynamic;
    // Cuts a longer name to fit the buffer, terminator included.
    lstrcpynA(gszTraceFileName, s.file.c_str(), sizeof gszTraceFileName);
}
