/*
 * messages.h - what kivtrace says on standard error beside its output,
 * and the exit status it ends with, which is decided here alone.
 */
#ifndef KIVTRACE_MESSAGES_H
#define KIVTRACE_MESSAGES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "input/source.h"
#include "match/sink.h"

/* Exit statuses, as grep's. */
enum { EXIT_MATCHED = 0, EXIT_NO_MATCH = 1, EXIT_TROUBLE = 2 };

/* "kivtrace: <text>" on standard error. */
void print_note(const std::string &text);
/* Says what is wrong with the command line; the status to exit with. */
int usage_error(const std::string &reason);

/* An operand's name, and a source's, in notes and reports. */
std::string operand_name(const std::string &operand);
std::string display_name(const Source &source);
/* The operands as a user reads them. */
std::vector<std::string> operand_names(const std::vector<std::string> &operands);
/* That the sources without time stamps are not merged by time. */
void note_untimed(const std::vector<Source> &sources, const std::vector<uint32_t> &untimed);
/* That sources failed, each once (again once it failed anew after it was
   read well): true when one was said now. */
bool report_failures(std::vector<Source> &sources, std::vector<bool> &reported);
/* After a run: the files with no prefix at all, and the trace lines that a
   time window left out for want of a time stamp. */
void note_what_was_read(const std::vector<Source> &sources, const Filter &filter, const Sink &sink);

/* The status to exit with, once the output is flushed: trouble, else
   whether trace lines matched. */
int finish(bool trouble, uint64_t matched);
/* The same for a check: trouble, else whether it found a fault (a rule of
   --diff's --fail-on broken, a defect that --verify found). */
int finish_check(bool trouble, bool broken);
/* The same after files were written (--redact, --bundle): trouble or not. */
int finish_written(bool trouble);

#endif /* KIVTRACE_MESSAGES_H */
