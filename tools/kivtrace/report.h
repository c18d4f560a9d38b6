/*
 * report.h - the page of --html: the matching lines gathered into compact
 * columns as they are read, then written out as one self-contained HTML
 * file that draws them as a timeline, one lane per thread.
 */
#ifndef KIVTRACE_REPORT_H
#define KIVTRACE_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "record.h"
#include "stats.h"

/* Where a thread's lines go: its lane, in the order threads first appear. */
struct ReportLane {
    uint32_t tid;
    uint64_t first_line;
};

struct Report {
    std::vector<std::string> files; /* the sources, by index */
    uint64_t lines;
    bool all_timed;     /* every line so far carries a time stamp */
    bool any_time;
    int64_t base_ms;    /* the first time seen: times are kept relative to it */
    uint64_t base_key;
    int64_t last_ms;    /* the time of the line before, for the deltas */
    /* One entry per line in each column, as base64 digits (see report.cpp). */
    std::string time_column, kind_column, template_column, param_column, file_column;
    std::vector<std::string> templates; /* messages with their numbers taken out */
    std::unordered_map<std::string, uint32_t> template_index;
    std::vector<ReportLane> lanes;
    std::unordered_map<uint32_t, uint32_t> lane_index;
    std::vector<uint64_t> cut_lines; /* lines cut after their prefix */
    int64_t category_first[CAT_COUNT]; /* first line of each tag, or -1 */
    Stats stats;
    std::string key; /* the template of the line being added */
};

void report_init(Report &report, const std::vector<std::string> &files);
/* Takes a record that passed the filter. */
void report_add(Report &report, const Record &record);

/* The data of the page as JSON, with every '<', '>' and '&' escaped so that
   it can stand inside a script element. */
std::string report_data(const Report &report);

/* Writes the page to path ("-": standard output).  False with the reason in
   error when it cannot be written. */
bool report_write(const Report &report, const std::string &path, const std::string &title,
                  std::string &error);

/* Appends text as the inside of a JSON string: each byte taken as a
   Windows-1252 character, written as UTF-8, with quotes, backslashes,
   control characters and markup characters escaped. */
void append_json_text(std::string &out, const char *text, size_t size);

#endif /* KIVTRACE_REPORT_H */
