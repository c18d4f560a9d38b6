/*
 * switch.h - kivctl on and off: the four values written as the library
 * reads them.
 */
#ifndef KIVCTL_SWITCH_H
#define KIVCTL_SWITCH_H

#include <stdint.h>

#include <string>

struct SwitchRequest {
    bool on = true;
    std::string key; /* the settings key; "" for the one this environment chooses */
    std::string file;
    uint32_t level = 0xFFFFFFFFu, category = 0xFFFFFFFFu;
    bool per_thread = false, timestamps = false;
};

/* Writes the values; the exit status (0 done, 2 refused or failed). */
int switch_tracing(const SwitchRequest &request);

#endif /* KIVCTL_SWITCH_H */
