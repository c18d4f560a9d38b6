/*
 * switch.h - kivctl on and off: the values written as the library reads
 * them, each only where it is asked for or where it would keep tracing off.
 */
#ifndef KIVCTL_SWITCH_H
#define KIVCTL_SWITCH_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

/* The value where on keeps the trace file's name while tracing is off. */
#define KIVCTL_VALUE_NAME_BEFORE_OFF "TraceFileNameBeforeOff"

/* One value as on or off left it, and how. */
struct SwitchedValue {
    std::string name, text, how;
    bool written;
};

struct SwitchRequest {
    bool on = true;
    bool json = false;
    std::string key;  /* the settings key; "" for the one this environment chooses */
    std::string file; /* "" when not given */
    std::optional<uint32_t> level, category;
    std::optional<bool> per_thread, timestamps;
    std::optional<uint32_t> limit, count; /* the cap: megabytes, generations kept */
};

/* The largest --limit: past it the megabytes are likely bytes. */
#define KIVCTL_LIMIT_MOST 100000u

/* Writes the values and says what it did; the exit status (0 done, 2
   refused or failed).

   on writes what it is given.  Each value it is not given keeps what it
   means: one the library reads as meant is left as it is; a number stored
   so that the library misreads it (a REG_DWORD, hexadecimal text) is
   written again as the decimal text of that number; one missing, or one
   that keeps tracing off (an empty file name, a level of 0, categories with
   no known bit), gets its default: for the file, the name it had before
   kivctl off, else the examples' file.  The cap's two values are written
   when given, or again as decimal text when the library misreads them;
   a count is refused without a limit.  off empties TraceFileName alone,
   keeping its name beside it for the next on. */
int switch_tracing(const SwitchRequest &request);

#endif /* KIVCTL_SWITCH_H */
