/*
 * page.h - the page of --html: the matching lines gathered into compact
 * columns as they are read, with their calls, statements and summary, then
 * written out as one self-contained HTML file that draws them as a
 * timeline, one lane per thread, beside the tables of --stats, --calls and
 * --sql.
 */
#ifndef KIVTRACE_PAGE_H
#define KIVTRACE_PAGE_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "record/record.h"
#include "report/call_table.h"
#include "report/calls.h"
#include "report/sql.h"
#include "report/stats.h"

/* The slowest calls and the statements listed when -n does not say. */
enum { PAGE_SLOWEST_CALLS = 20, PAGE_STATEMENTS = 50 };

/* A call as the timeline draws it: between two of its thread's lines. */
struct PageCall {
    uint64_t entry_line, exit_line;
    uint32_t group;
    CallEnd how;
};

/* The call a row of the calls table leads to: the slowest of its group,
   or its first when none has a duration. */
struct GroupPlace {
    uint64_t entry_line;
    uint64_t duration_ms;
    bool timed;
};

struct PageData {
    std::vector<std::string> files;    /* the sources, by index, as shown */
    std::vector<std::string> operands; /* as shown */
    std::string title;
    uint64_t lines;
    bool all_timed; /* every line so far carries a time stamp */
    bool any_time;
    int64_t base_ms; /* the first time seen: times are kept relative to it */
    uint64_t base_key;
    int64_t last_ms; /* the time of the line before, for the deltas */
    /* One entry per line in each column, as base64 digits (page_data.cpp). */
    std::string time_column, kind_column, template_column, param_column, file_column;
    std::vector<std::string> templates; /* messages with their numbers taken out */
    std::unordered_map<std::string, uint32_t> template_index;
    std::string key;                     /* the template of the line being added */
    std::vector<uint32_t> lanes;         /* thread ids, in the order they first appear, */
    std::vector<uint32_t> lane_operands; /* and the operand of each: a lane is a thread_key */
    std::unordered_map<uint64_t, uint32_t> lane_index;
    std::vector<uint64_t> cut_lines;   /* lines cut after their prefix */
    int64_t category_first[CAT_COUNT]; /* first line of each tag, or -1 */
    Stats stats;
    CallTracker tracker;
    CallTable table;
    std::vector<PageCall> calls;
    std::vector<GroupPlace> group_places;
    SqlDigest digest;
    size_t top; /* slowest calls and statements listed */
};

/* files: each source's name as shown; operands: each operand's; top: -n,
   or 0 for the default. */
void page_init(PageData &page, const std::vector<std::string> &files,
               const std::vector<std::string> &operands, const std::string &title, size_t top);
/* A taker of the matching records for the sink. */
RecordTaker page_taker(PageData &page);
/* Ends the calls still open. */
void page_finish(PageData &page);

/* The data of the page as JSON, with every '<', '>' and '&' escaped so that
   it can stand inside a script element. */
std::string page_json(PageData &page);

/* Writes the page to path ("-": standard output).  False with the reason in
   error when it cannot be written. */
bool page_write(PageData &page, const std::string &path, std::string &error);

#endif /* KIVTRACE_PAGE_H */
