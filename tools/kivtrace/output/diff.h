/*
 * diff.h - the report of --diff: as a table for a person, with the numbers
 * each row's verdict rests on below it, or as ndjson objects or CSV rows
 * (the same fields in both) for a dashboard.
 */
#ifndef KIVTRACE_OUTPUT_DIFF_H
#define KIVTRACE_OUTPUT_DIFF_H

#include <stddef.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "output/encode.h"
#include "output/export.h"
#include "report/diff.h"

struct DiffPrint {
    const DiffSide *before, *after;
    std::string before_name, after_name; /* the operands, as shown */
    const DiffReport *report;
    size_t top;                         /* rows shown; 0: all */
    const std::vector<DiffRule> *rules; /* --fail-on, or nullptr */
    std::string host;                   /* the host field of the exports, or "" */
};

/* The report in the format asked for (FORMAT_TEXT, FORMAT_NDJSON or
   FORMAT_CSV). */
void diff_print(const DiffPrint &print, ExportFormat format, FILE *out);

/* What a side came to: "before.trc: 1161 lines, 337 calls, 3 statements,
   24 ERROR lines"; how many changes and tests: "2 changes listed, 2
   flagged (... over 29 tests)". */
std::string diff_side_text(const DiffSide &side, const std::string &name);
std::string diff_verdict_text(const DiffReport &report);
/* A row's mark: "!!" when it breaks a rule, "!" flagged, "" else. */
const char *diff_flag_text(const DiffRow &row);
/* Its p-value, or "-" untested. */
std::string diff_p_text(const DiffRow &row);
/* A row's figures as the table shows them: "12", "6 ms", "81.5 B", "-". */
std::string diff_figure_text(const DiffRow &row, bool after);
/* The headline's change: "+100%", "-50%", "from 0", "new", "vanished". */
std::string diff_change_text(const DiffRow &row);
/* The numbers a row's verdict rests on, in a line: the test, or for a
   group on one side an example of it. */
std::string diff_grounds_text(const DiffRow &row);
/* The figures beside the headline, in a line, or "": every percentile,
   the mean and total; the bytes of a tag's lines. */
std::string diff_figures_text(const DiffRow &row);

#endif /* KIVTRACE_OUTPUT_DIFF_H */
