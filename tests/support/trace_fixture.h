/*
 * trace_fixture.h - the module attached for a test: process attach with the
 * registry's settings served from memory through the platform table, and
 * the detach that follows; fixed thread ids and local time for exact bytes.
 */
#ifndef KIV_TRACE_FIXTURE_H
#define KIV_TRACE_FIXTURE_H

#include <ostream>
#include <string>

#include "trace.h"

/* Registry values of the settings key, as text; NULL leaves a value out. */
struct TraceSettings {
    const char *file_name;
    const char *level;
    const char *category;
    const char *option;
    const char *file_limit = nullptr; /* the cap's values */
    const char *file_count = nullptr;
};

/* Serves the settings key from memory through the current platform table:
   any key path opens it. */
void trace_serve_settings(const TraceSettings &settings);
/* The real platform table, the settings served, and process attach.
   Returns the attach result. */
BOOL trace_attach(const TraceSettings &settings);
/* The same under the tracking layer (seam_harness.h), begun before the
   attach so that the detach brings every counter back to zero. */
BOOL trace_attach_tracked(const TraceSettings &settings);
/* Process detach on the calling thread, then the real platform table. */
void trace_detach(void);

/* The thread id and local time the module sees (0 / NULL: the real ones).
   Kept per thread, so each test thread may have its own id.  A local time
   faked comes with the system clock, plain and precise, at the same
   moment, UTC taken to be the local time. */
void trace_fake_thread_id(DWORD id);
void trace_fake_local_time(const SYSTEMTIME *time);

/* The system clock's reading (GetSystemTimeAsFileTime) at a UTC time. */
FILETIME clock_at(const SYSTEMTIME &utc);

/* Runs the loader's thread detach for the calling thread, as the loader
   does when a thread ends. */
void trace_thread_detach(void);

/* The module's settings as one value, to set before a load and compare
   after it. */
struct SettingsState {
    int32_t level;
    int32_t category;
    int32_t option;
    int32_t dynamic;
    std::string file;
    bool operator==(const SettingsState &) const = default;
};
std::ostream &operator<<(std::ostream &out, const SettingsState &s);
SettingsState current_settings(void);
void set_settings(const SettingsState &s);

/* Whole-value access for tests that change settings while threads trace. */
inline void set_setting(int32_t &setting, int32_t value)
{
    kiv_store(setting, value);
}

#endif /* KIV_TRACE_FIXTURE_H */
