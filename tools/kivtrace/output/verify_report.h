/*
 * verify_report.h - the report of --verify: a line for each defect, as
 * grep names a place ("FILE:LINE: byte OFFSET: what"), or a JSON object
 * each with --format ndjson; then a summary with the counts.  No text of
 * the trace is quoted: the report may go where the trace may not.
 */
#ifndef KIVTRACE_VERIFY_REPORT_H
#define KIVTRACE_VERIFY_REPORT_H

#include <stdio.h>

#include <string>
#include <vector>

#include "report/verify.h"

struct VerifyReport {
    FILE *out;         /* where the report goes, */
    std::string *text; /* or, when set, the text it is gathered in */
    bool ndjson;
    std::vector<std::string> names; /* each source's file, as shown */
    std::string line;               /* the line being made */
};

void verify_report_init(VerifyReport &report, FILE *out, std::string *text, bool ndjson,
                        const std::vector<std::string> &names);
/* The handler that writes each defect as it is found. */
DefectHandler verify_report_handler(VerifyReport &report);
/* The summary: files, lines and defects of each kind. */
void verify_report_summary(VerifyReport &report, const Verifier &verifier);

#endif /* KIVTRACE_VERIFY_REPORT_H */
