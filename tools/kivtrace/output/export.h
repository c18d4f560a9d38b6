/*
 * export.h - the lines in forms that other tools read (--format):
 * - ndjson: one JSON object a line, each trace line one object;
 * - csv: the same fields with a header row, RFC 4180 quoting and CRLF
 *   line ends, text that a spreadsheet would run as a formula guarded;
 * - chrome: the Trace Event Format, each call a span (begin and end
 *   events) on its thread, every other line an instant event, each trace
 *   set (operand) a process.
 * With --calls, ndjson and csv give the calls instead: one object or row
 * each, in the order they end; with --stats and --sql, the rows of their
 * tables.  An SQL line's object also carries its
 * statement's fingerprint (fingerprint.h), as --sql groups it.  A thread
 * id is text, as the prefix writes it ("3c"), in every form but chrome's,
 * whose ids are numbers.
 * Trace text is written as UTF-8 (encode.h), so nothing is dropped.
 * An ndjson line also carries the id of its file (file_id.h) and its byte
 * offset there, a call those of its ENTRY line: what makes it unique
 * beside the host.  A shipper's export (export_ship) is kept for it.
 */
#ifndef KIVTRACE_EXPORT_H
#define KIVTRACE_EXPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "input/source.h"
#include "record/record.h"
#include "record/timestamp.h"
#include "report/calls.h"
#include "report/sql.h"
#include "report/stats.h"

enum ExportFormat { FORMAT_TEXT, FORMAT_NDJSON, FORMAT_CSV, FORMAT_CHROME };

enum { THREAD_MEMO_BITS = 6 }; /* a process's memo of threads: 64 of them */

/* One process of a chrome export: a trace set. */
struct ChromeProcess {
    CallTracker tracker;
    std::vector<uint32_t> named_threads; /* threads given a name so far, by id */
    std::vector<std::string> places;     /* of each: "pid":P,"tid":T */
    /* The place of a thread seen lately, by a hash of its id: the threads
       of a trace take turns line by line. */
    size_t memo[1 << THREAD_MEMO_BITS];
};

/* What the rows of an ndjson or csv export are: the lines, or a report's
   (the calls, each as it ends; --stats' and --sql's at the end). */
enum ExportRows { EXPORT_LINES, EXPORT_CALLS, EXPORT_STATS, EXPORT_STATEMENTS };

/* Where a line stands: its file as named, the file's id (file_id.h) and
   the line's byte offset in it. */
struct LinePlace {
    std::string file, file_id;
    uint64_t offset;
};

/* A call still open, as another run can go on from it: of its thread
   (operand and id), its name, its start and whether its ENTRY was cut, and
   where its ENTRY line stands. */
struct OpenCallState {
    uint32_t operand, tid;
    std::string name;
    bool has_start;
    uint64_t start; /* time key */
    bool cut;
    LinePlace entry;
};

struct Exporter {
    ExportFormat format;
    ExportRows rows;
    bool calls_exact;                  /* the calls' group is the whole name */
    CallTracker call_tracker;          /* EXPORT_CALLS: each written as it ends */
    Stats stats;                       /* EXPORT_STATS */
    SqlDigest digest;                  /* EXPORT_STATEMENTS, */
    size_t top;                        /* of which the first so many are written */
    std::vector<std::string> operands; /* each operand, as shown */
    FILE *out;
    std::vector<char> buffer;           /* written out when it is full, and at the end */
    size_t used;                        /* bytes of it in use */
    std::string text;                   /* a CSV row or a trace event being made */
    std::vector<std::string> files;     /* each source's file, as an escaped JSON string */
    std::vector<std::string> csv_files; /* or as a CSV field */
    std::string host;                   /* the host field, made once; empty without --host */
    /* The fields of a line's file, cut and host, per source and whether it
       was cut (2 * source + cut): ndjson's before its file id and offset,
       CSV's with the row's end. */
    std::vector<std::string> ndjson_tails, csv_tails;
    std::vector<std::string> ndjson_ends;     /* each tail with its file id ("" until made) */
    std::string category_fields[CAT_COUNT];   /* ndjson: "tid" follows, then ","category":"SQL", */
    std::string csv_categories[CAT_COUNT];    /* csv: the tid follows, then ",SQL," */
    std::string chrome_categories[CAT_COUNT]; /* chrome: "SQL" */
    uint64_t line;                            /* the place of the next record */
    /* chrome */
    std::vector<ChromeProcess> processes;
    std::vector<std::string> process_names;
    bool timed_known, timed; /* whether times come from time stamps */
    uint64_t ts;             /* the time of the current record, in microseconds */
    uint32_t current;        /* the process of the current record */
    bool first_event;
    std::string scratch;
    IsoTimeCache time_cache;
    /* Where each line stands */
    const std::vector<Source> *sources;              /* that the records come from */
    std::vector<std::string> names;                  /* each source's file, as named, */
    std::vector<std::string> ids;                    /* its file's id ("" until known), */
    std::vector<std::string> file_ids;               /* and that as ,"file_id":"..." */
    std::string run_id;                              /* of a stream of no file */
    LinePlace entry;                                 /* of the ENTRY line being taken, */
    std::unordered_map<uint64_t, LinePlace> entries; /* of each open call, by its entry_line */
    MillisecondsCache ms_cache;
    uint64_t ts_of_text; /* the last ts written, */
    size_t ts_size;      /* in this many bytes of (0: none yet) */
    uint64_t ts_second;  /* its second, in microseconds (0: the first second) */
    char ts_text[32];    /* ,"ts":N, */
    /* ndjson: the last offset's digits but its last four, kept as the
       offsets of a file's lines grow by little */
    uint64_t offset_high; /* the offset / 10000 (0: none kept) */
    size_t offset_high_size;
    char offset_high_text[24];
};

/* sources: each source's file name; operand_names: each operand, a
   process of its own.  host: the host name, or "".  The calls are grouped
   by exact names or fingerprints; the first top statements are written. */
void export_init(Exporter &exporter, ExportFormat format, ExportRows rows, bool calls_exact,
                 size_t top, FILE *out, const std::vector<std::string> &sources,
                 const std::vector<std::string> &operand_names, const std::string &host);
void export_record(Exporter &exporter, const Record &record);
/* The sources the records come from, whose bytes say where each line
   stands; without them a line has no file_id and no offset. */
void export_sources(Exporter &exporter, const std::vector<Source> *sources);
/* Makes an ndjson export a shipper's: kept in the buffer until taken
   (export_held). */
void export_ship(Exporter &exporter);
/* One more source, named file, for a run that finds files as it goes. */
void export_add_source(Exporter &exporter, const std::string &file);
/* The id of the file a source reads from now on; read from the file at
   its first line when not given. */
void export_set_file_id(Exporter &exporter, uint32_t source, const std::string &id);
/* The bytes made and kept, and forgetting them. */
const char *export_held(const Exporter &exporter, size_t &size);
void export_clear_held(Exporter &exporter);
/* The calls open now, outermost first on each thread; and one of them
   opened again in a new run, as its ENTRY line opened it. */
std::vector<OpenCallState> export_open_calls(const Exporter &exporter);
void export_reopen_call(Exporter &exporter, const OpenCallState &call);
/* Ends the export (chrome: the calls still open) and writes what is left. */
void export_finish(Exporter &exporter);
RecordTaker export_taker(Exporter &exporter);

#endif /* KIVTRACE_EXPORT_H */
