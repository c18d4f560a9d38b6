/*
 * run.h - the program: reading, summing up or following trace files as
 * the command line asks.
 */
#ifndef KIVTRACE_RUN_H
#define KIVTRACE_RUN_H

#include <string>
#include <vector>

#include "cli/options.h"
#include "input/source.h"
#include "output/text.h"

/* Exit statuses. */
enum { EXIT_MATCHED = 0, EXIT_NO_MATCH = 1, EXIT_TROUBLE = 2 };

int kivtrace_main(int argc, char **argv);

/* Shared with follow mode: a source's name in notes; the note that files
   without time stamps are not merged; notes about sources that failed, once
   each (true when there was a new one); the closing status. */
std::string display_name(const Source &source);
void note_untimed(const std::vector<Source> &sources, const std::vector<uint32_t> &untimed);
bool report_failures(std::vector<Source> &sources, std::vector<bool> &reported);
int finish(bool trouble, uint64_t matched);

#endif /* KIVTRACE_RUN_H */
