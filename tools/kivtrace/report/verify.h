/*
 * verify.h - whether a trace is whole: the defects of its files, each at
 * its file, line and byte.  A trace is read as streams: a file, or the
 * files of a capped file's history (generations.h) one after another, as
 * their writer wrote them.
 * Thread times and calls are followed within a stream; places within a
 * file.
 *
 * What is tolerated: the end of summer time, when the local time goes
 * back an hour.  A stream whose time goes back from one line to the next
 * by an hour, less at most two seconds (the trace shows a change of the
 * offset from the second after it at the latest, and the lines around it
 * may be a second apart), marks a change of the clock there; a thread
 * whose time goes back by at most an hour across that mark, from a line
 * before it to one at or after it, is not at fault.  Each mark is counted
 * apart, not as a defect.  A thread's own file is a stream of its own, so
 * there only a thread that wrote within the seconds around the change has
 * its step back forgiven.
 *
 * And the head of a capped file's history: once the cap has deleted the
 * oldest generations, the oldest kept begins inside calls whose ENTRY
 * lines went with them.  In a stream that begins with a generation, an
 * EXIT with no call open on its thread is counted apart, not as a defect:
 * it cannot be told from the end of such a call.
 */
#ifndef KIVTRACE_VERIFY_H
#define KIVTRACE_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "record/record.h"
#include "report/calls.h"

enum DefectKind : uint8_t {
    DEFECT_CUT_PREFIX,     /* a prefix cut short, at the end or before the next line */
    DEFECT_NO_MESSAGE,     /* a prefix and tag whose message never came */
    DEFECT_NO_LINE_BREAK,  /* a message without its line break: the next prefix on its line */
    DEFECT_FILE_END,       /* the file ends inside a message, without its line break */
    DEFECT_NOT_TRACE,      /* bytes that are no trace line: before the first prefix, zeros */
    DEFECT_UNKNOWN_TAG,    /* a line that starts with a prefix and a tag the trace has none of */
    DEFECT_TIME_BACK,      /* a thread's time goes back */
    DEFECT_STRAY_EXIT,     /* an EXIT line with no open call on its thread */
    DEFECT_OPEN_CALL,      /* an ENTRY line whose call is open at the end */
    DEFECT_FOREIGN_THREAD, /* lines of another thread in a thread's own file */
    DEFECT_MISSING_FILE,   /* a generation missing from a capped file's history */
    DEFECT_COUNT
};

/* A defect's name in an export ("cut-prefix"), and what it is, in words. */
const char *defect_name(DefectKind kind);
const char *defect_text(DefectKind kind);

struct Defect {
    DefectKind kind;
    std::string missing; /* DEFECT_MISSING_FILE: its name, in place of a place in a file */
    uint32_t generation; /* and its generation of... */
    uint32_t source;     /* the file (DEFECT_MISSING_FILE: the live file of its history) */
    uint64_t line;       /* from 1: the line its first byte is on */
    uint64_t offset;     /* from 0: its first byte in the file */
    bool has_tid;
    uint32_t tid;          /* the line's thread */
    uint32_t file_tid;     /* DEFECT_FOREIGN_THREAD: the thread the file is of */
    uint64_t count;        /* bytes (DEFECT_NOT_TRACE), lines (DEFECT_FOREIGN_THREAD) */
    bool zeros;            /* DEFECT_NOT_TRACE: zero bytes, not text before the first prefix */
    uint64_t time;         /* DEFECT_TIME_BACK: the line's time, */
    uint64_t earlier;      /* the time before it on its thread, */
    uint64_t earlier_line; /* and the line that had it */
};

struct DefectHandler {
    void *context;
    void (*defect)(void *context, const Defect &defect);
};

/* A thread's last time in a stream (internal). */
struct ThreadClock {
    uint64_t time, line;
    uint64_t seq; /* its line's place in the stream */
};

/* An ENTRY line's place (internal). */
struct EntryPlace {
    uint32_t source;
    uint64_t line, offset;
};

/* Foreign lines in a thread's own file (internal). */
struct ForeignLines {
    Defect first;
};

struct Verifier {
    DefectHandler handler;
    /* The file being read. */
    uint32_t source;
    uint64_t offset, line; /* of the next record's first byte */
    bool own_tid_known;
    uint32_t own_tid;
    bool pending_break; /* the last line ended without a line break */
    Defect pending;
    std::unordered_map<uint32_t, ForeignLines> foreign; /* by thread */
    std::vector<uint32_t> foreign_order;
    /* The stream. */
    CallTracker calls;
    std::unordered_map<uint32_t, ThreadClock> clocks;
    uint64_t seq;        /* the place of the next line in the stream */
    bool timed;          /* a line of it had a time: */
    uint64_t last_time;  /* the last one */
    bool changed;        /* the clock went back an hour, */
    uint64_t change_seq; /* at this line */
    std::unordered_map<uint32_t, std::vector<EntryPlace>> entries;
    const Record *record; /* the one calls_add has, with its place: */
    uint64_t record_line, record_offset;
    /* The whole run. */
    uint64_t files, lines;
    uint64_t counts[DEFECT_COUNT];
    uint64_t forgiven;          /* changes of the clock taken as the end of summer time */
    bool head_lost;             /* the stream begins with a generation */
    uint64_t exits_before_head; /* EXITs with no call open there */
};

void verify_init(Verifier &verifier, DefectHandler handler);
/* Starts a stream, ended by verify_end_stream; head_lost when it begins
   with a generation, which the cap may have deleted older ones before. */
void verify_start_stream(Verifier &verifier, bool head_lost);
/* Starts a file of the stream, the source given; with own_tid, a thread's
   own file in per-thread mode, of that thread. */
void verify_start_file(Verifier &verifier, uint32_t source, bool has_own_tid, uint32_t own_tid);
/* The file's next record, and its next run of whole lines (each described). */
void verify_record(Verifier &verifier, const Record &record);
void verify_lines(Verifier &verifier, const LineRun &run);
void verify_end_file(Verifier &verifier);
/* Reports the calls still open as defects: the stream is over. */
void verify_end_stream(Verifier &verifier);
/* A defect found outside the files (a file missing from a set). */
void verify_report(Verifier &verifier, const Defect &defect);
/* How many defects were found, of every kind together. */
uint64_t verify_defects(const Verifier &verifier);

#endif /* KIVTRACE_VERIFY_H */
