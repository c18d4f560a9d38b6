/*
 * mode.h - what a run makes of the records in place of showing them:
 * the calls, the statement digest, an export, the lines with their
 * thread's context, or the page of --html.
 */
#ifndef KIVTRACE_MODE_H
#define KIVTRACE_MODE_H

#include <string>
#include <vector>

#include "cli/options.h"
#include "input/source.h"
#include "match/sink.h"
#include "output/context.h"
#include "output/export.h"
#include "output/page/page.h"
#include "report/calls.h"
#include "report/sql.h"

/* The slowest calls listed when -n does not say. */
enum { REPORT_SLOWEST_CALLS = 10 };

struct Report {
    const Options *options;
    FILE *out;
    std::vector<std::string> names; /* each source's file, as shown */
    CallTracker tracker;
    CallTable table;
    SqlDigest digest;
    Exporter exporter;
    ThreadContext context;
    PageData page;
};

/* Whether the options ask for a report. */
bool report_wanted(const Options &options);
/* Sets up the report and gives the sink its records. */
void report_start(Report &report, const Options &options, const std::vector<Source> &sources,
                  Output output, Sink &sink);
/* Writes the report out once the records are all in; false when it could
   not be written (said on standard error). */
bool report_finish(Report &report);

#endif /* KIVTRACE_MODE_H */
