/*
 * page.h - the page of --html: the matching lines gathered into compact
 * columns as they are read, with their calls and statements, then written
 * out as one self-contained HTML file that draws them as a timeline, one
 * lane per thread, beside the tables of --stats, --calls and --sql, which
 * the page makes from the columns for the whole trace or a range of it.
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

/* What a browser holds of a page, as measured (README): beyond either, no
   page is written. */
enum : uint64_t {
    PAGE_MAX_LINES = 32000000,
    PAGE_MAX_TEXT = 256u << 20, /* bytes of the messages' templates */
};

/* A call as the timeline draws it: between two of its thread's lines. */
struct PageCall {
    uint64_t entry_line, exit_line;
    uint32_t group;
    CallEnd how;
    bool cut;
};

/* The lines beyond what a page holds: counted, for the note that says so. */
struct PageOverflow {
    uint64_t lines;      /* every line, those in the page too */
    bool timed;          /* the lines had time stamps */
    uint64_t last_fit;   /* time key of the last line that fits */
    TimeSpan span;       /* of every line */
    uint64_t text_bytes; /* of the templates, when that was the bound */
};

struct PageData {
    std::vector<std::string> files;    /* the sources, by index, as shown */
    std::vector<std::string> operands; /* as shown */
    std::string title;
    std::vector<std::string> filters; /* the filters the page was made with, as given */
    std::vector<uint64_t> lane_bytes; /* bytes of the lines of each lane and tag: lane * 8 + tag */
    uint64_t lines;
    bool all_timed; /* every line so far carries a time stamp */
    bool any_time;
    int64_t base_ms; /* the first time seen: times are kept relative to it */
    uint64_t base_key;
    int64_t last_ms; /* the time of the line before, for the deltas */
    int64_t min_ms, max_ms;
    /* One entry per line in each column, a variable-length number each
       (page_data.cpp). */
    std::string time_column, kind_column, template_column, param_column, size_column, file_column,
        cut_column, ending_column, statement_column;
    uint64_t last_cut, last_ending;
    std::string templates; /* each template's pieces, in the order made */
    uint32_t template_count;
    std::unordered_map<std::string, uint32_t> template_index;
    std::string key;                     /* the template of the line being added */
    std::vector<uint32_t> lanes;         /* thread ids, in the order they first appear, */
    std::vector<uint32_t> lane_operands; /* and the operand of each: a lane is a thread_key */
    std::unordered_map<uint64_t, uint32_t> lane_index;
    Stats stats;
    CallTracker tracker;
    CallTable table;
    std::vector<PageCall> calls;
    SqlDigest digest;
    size_t top_calls, top_statements; /* slowest calls and statements listed */
    uint64_t max_lines, max_text;     /* what it may hold: PAGE_MAX_LINES, PAGE_MAX_TEXT */
    bool full;          /* the page holds all it can: the lines after are only counted */
    bool calls_dropped; /* as the columns, once a line had no room */
    PageOverflow overflow;
};

/* files: each source's name as shown; operands: each operand's; filters:
   the filter options as given; top: -n, or 0 for the default. */
void page_init(PageData &page, const std::vector<std::string> &files,
               const std::vector<std::string> &operands, const std::string &title,
               const std::vector<std::string> &filters, size_t top);
/* A taker of the matching records for the sink. */
RecordTaker page_taker(PageData &page);
/* Ends the calls still open. */
void page_finish(PageData &page);

/* The columns of the page, uncompressed, in three streams of sections one
   after another (page_data.cpp), each compressed on its own: what the first
   drawing needs, the text of the messages, and the sizes of the lines, so
   that the page reads each when it first needs it. */
enum { PAGE_STREAMS = 3 };
struct PageStream {
    std::string bytes;
    std::vector<std::pair<const char *, size_t>> sizes; /* each section's name and size */
};
struct PageSections {
    PageStream streams[PAGE_STREAMS];
};
void page_sections(const PageData &page, PageSections &sections);

/* The data of the page as JSON, with every '<', '>' and '&' escaped so that
   it can stand inside a script element; sections: what the columns hold. */
std::string page_json(const PageData &page, const PageSections &sections);

/* When the page cannot hold the trace: what to say instead (a note of
   several lines); "" when it can. */
std::string page_overflow_note(const PageData &page);

/* Writes the page to path ("-": standard output).  False with the reason in
   error when it cannot be written. */
bool page_write(PageData &page, const std::string &path, std::string &error);
/* The same for the page of --diff (diff.html): both traces' pages and the
   rows of their diff, as JSON that page_script_safe has made safe. */
bool page_write_diff(PageData &before, PageData &after, std::string &diff_json,
                     const std::string &path, std::string &error);

/* JSON with every '<', '>' and '&' escaped, so that it can stand inside a
   script element. */
std::string page_script_safe(const std::string &json);

#endif /* KIVTRACE_PAGE_H */
