/*
 * report.h - the explanation printed: text for people, JSON for scripts.
 */
#ifndef KIVCTL_REPORT_H
#define KIVCTL_REPORT_H

#include "explain.h"
#include "switch.h"

void print_text(const Explanation &e);
void print_json(const Explanation &e);

/* What on or off did, as one JSON object: the key, where it is written,
   each value with how it came to be, and the error when it failed. */
void print_switch_json(bool on, const std::string &key, const std::string &where,
                       const std::vector<SwitchedValue> &values,
                       const std::vector<std::string> &notes, const std::string &error);

#endif /* KIVCTL_REPORT_H */
