/*
 * report.h - what a run makes of the records in place of showing them:
 * the calls, the statement digest, an export, the lines with their
 * thread's context, or the page of --html.
 */
#ifndef KIVTRACE_REPORT_H
#define KIVTRACE_REPORT_H

#include <string>
#include <vector>

#include "calls.h"
#include "context.h"
#include "export.h"
#include "options.h"
#include "page.h"
#include "sink.h"
#include "source.h"
#include "sql.h"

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

#endif /* KIVTRACE_REPORT_H */
