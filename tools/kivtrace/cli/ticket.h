/*
 * ticket.h - the trace a customer can send with a support ticket:
 * --verify says whether it is whole, --redact copies it with its user's
 * values masked, --bundle makes one archive of the copies, the reports
 * and what the machine says of its settings.  Each reads every line of
 * every file once, in the file's own order.
 */
#ifndef KIVTRACE_TICKET_H
#define KIVTRACE_TICKET_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "output/redact.h"
#include "report/stats.h"
#include "report/verify.h"

/* Each returns the exit status. */
int verify_files(Options &options);
int redact_files(Options &options);
int bundle_files(Options &options);

/* Shared by the three. */

/* A file of the operands. */
struct TraceFile {
    std::string path;    /* as the operands name it */
    uint32_t operand;    /* the operand that named it */
    uint32_t generation; /* in its history (generations.h): 0 for the live file */
    bool continues;      /* the next file is the next of the same history */
    std::string name;    /* its own name, which a copy keeps */
    uint64_t size;       /* when it was listed */
    bool of_thread;      /* a thread's own file in per-thread mode, */
    uint32_t tid;        /* of this thread */
    bool no_trace;       /* bytes but no trace line near its start: another kind of file */
};

/* The files of the operands, each history oldest first (operands.h), with
   the thread each belongs to when it is a thread's own file: its live
   name ends in the id its first line carries, and it is a .trc file or
   another file of the set is named so too.  Problems are said; trouble is
   set when there were any. */
void trace_files(const Options &options, std::vector<TraceFile> &files, bool &trouble);

/* Around the pass over files[i] for --verify: a history is one stream,
   begun before its first file with the generations missing from it said,
   and ended after its last. */
void verify_before_file(Verifier &verifier, const std::vector<TraceFile> &files, size_t i);
void verify_after_file(Verifier &verifier, const std::vector<TraceFile> &files, size_t i);

/* Where a file's bytes go when it is copied: false when they could not
   be written (the reason is the writer's to keep). */
struct CopyTarget {
    void *context;
    bool (*put)(void *context, const char *data, size_t size);
};

/* What one pass over a file feeds; any may be null. */
struct FilePass {
    Verifier *verifier;
    Stats *stats;
    Redactor *redactor; /* the copy's values masked */
    CopyTarget *copy;
    uint64_t masked; /* lines with a value masked, so far */
};

/* Reads the file to its end.  False, with the reason in error, when it
   could not be read, or its copy not written (copy_failed). */
bool pass_over_file(const TraceFile &file, uint32_t index, FilePass &pass, bool &copy_failed,
                    std::string &error);

/* The files of the operands to copy under their own names (trace_files);
   false, with the status to exit with, when there are none to copy or
   some cannot be: standard input, two files of one name (a usage error),
   a file not found. */
bool files_to_copy(const Options &options, std::vector<TraceFile> &files, int &status);

/* The redaction the options ask for. */
RedactRules redact_rules_of(Options &options);

#endif /* KIVTRACE_TICKET_H */
