/*
 * report.h - the explanation printed: text for people, JSON for scripts.
 */
#ifndef KIVCTL_REPORT_H
#define KIVCTL_REPORT_H

#include "explain.h"

void print_text(const Explanation &e);
void print_json(const Explanation &e);

#endif /* KIVCTL_REPORT_H */
