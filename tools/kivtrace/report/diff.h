/*
 * diff.h - what changed between two traces, for a person and for a
 * release check.
 *
 * Each side is read once and summed up as the other reports do it: its
 * calls grouped as --calls groups them (with their durations in a bounded
 * histogram, their calls left open and the ERROR lines inside them), its
 * statements as --sql groups them, its ERROR lines by the fingerprint of
 * their messages, and its lines per tag as --stats counts them (every line
 * with a prefix under its tag), with the sizes of their messages.  What a
 * side keeps grows with its groups, never with its lines.
 *
 * The two are then aligned by group, and each difference judged by the
 * tests of significance.h: counts by the test of two Poisson rates,
 * durations and message sizes by the Mann-Whitney U test, all the tests of a
 * diff together by Holm's procedure at DIFF_ALPHA.  A change is
 * significant when its group is on one side only or its test rejects; it
 * is flagged when it is significant and its figure moved by at least
 * DIFF_LISTED_PERCENT, as a very large sample makes a change of a hair
 * significant.  A row is listed when it is flagged, when its figure moved
 * that much all the same, or when it breaks a rule of --fail-on.  The rows
 * come most significant first: groups that appeared or vanished, then
 * changes of counts, then changes of durations and sizes, each class by
 * its p-value.
 */
#ifndef KIVTRACE_DIFF_H
#define KIVTRACE_DIFF_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "record/record.h"
#include "report/call_table.h"
#include "report/histogram.h"
#include "report/sql.h"

/* The family-wise level of the tests of one diff: the chance that two
   traces of one workload have anything flagged at all. */
#define DIFF_ALPHA 0.01
/* A change of a figure by this much is listed, significant or not; a
   significant change is flagged from this much. */
#define DIFF_LISTED_PERCENT 10

/* One side of a diff: what its records came to. */
struct DiffSide {
    uint64_t records; /* every record taken, lines or not */
    CallTracker tracker;
    CallTable calls; /* bounded: a side of a week's trace keeps a group's
                        durations in buckets, not one count each */
    SqlDigest statements;
    SqlDigest errors;           /* the ERROR lines, by the fingerprint of their messages */
    Histogram sizes[CAT_COUNT]; /* the lines of each tag: their number, their messages' sizes */
    uint64_t bytes[CAT_COUNT];  /* and their bytes, prefixes and all */
};

void diff_side_init(DiffSide &side);
/* A taker of the side's matching records for the sink. */
RecordTaker diff_side_taker(DiffSide &side);
/* Ends the calls still open. */
void diff_side_finish(DiffSide &side);
/* Takes in the side of the records that came next (a part of the stream
   read apart): false when its calls could not be joined (calls_join), and
   only they are left out, to be taken again. */
bool diff_side_join(DiffSide &side, const DiffSide &next);

/* What a group gathers: calls, statements, errors or a tag's lines. */
enum DiffKind : uint8_t { DIFF_CALL, DIFF_STATEMENT, DIFF_ERROR, DIFF_CATEGORY, DIFF_KINDS };

/* What a row compares, in the order rows that are as significant as each
   other are listed. */
enum DiffMeasure : uint8_t {
    MEASURE_PRESENCE, /* the group is on one side only */
    MEASURE_COUNT,    /* calls, runs of a statement, ERROR lines of a message */
    MEASURE_OPEN,     /* calls left open */
    MEASURE_ERRORS,   /* ERROR lines inside the calls */
    MEASURE_THREADS,  /* threads that ran a statement */
    MEASURE_LINES,    /* lines of a tag */
    MEASURE_TIME,     /* durations of the calls, in ms */
    MEASURE_SIZE,     /* sizes of the messages of a tag's lines, in bytes */
};

/* --fail-on's figures, and those a row of durations leads with. */
enum RuleFigure : uint8_t {
    FIGURE_COUNT,
    FIGURE_OPEN,
    FIGURE_ERRORS,
    FIGURE_THREADS,
    FIGURE_LINES,
    FIGURE_SIZE,
    FIGURE_MEDIAN,
    FIGURE_P95,
    FIGURE_P99,
    FIGURE_MEAN,
};

/* The figures of a sample of durations or sizes. */
struct DiffFigures {
    uint64_t count;
    double mean;
    uint64_t median, p95, p99, total;
};

struct DiffRow {
    DiffKind kind;
    DiffMeasure measure;
    std::string key;     /* the group: a fingerprint, a tag's name */
    std::string example; /* a statement or message as written, for a group on one side */
    /* The counts compared; for a group on one side, its count there (lines
       of a tag), 0 on the other. */
    uint64_t before, after;
    uint64_t before_bytes, after_bytes;        /* lines of a tag: their bytes */
    DiffFigures before_figures, after_figures; /* durations and sizes */
    /* What the row leads with: the count; of durations, the one of the
       median, p95 and p99 that moved the most; of sizes, the mean. */
    RuleFigure headline;
    bool tested;
    double p;              /* two-sided; 1 untested */
    double z;              /* the test's statistic: above 0 when after is larger */
    double level;          /* what Holm's procedure held p to */
    double u, superiority; /* the rank test's U and U over its pairs */
    bool significant, flagged, listed;
    /* The headline figure after against before, less 1; HUGE_VAL from 0. */
    double change;
    std::vector<std::string> broken; /* the --fail-on rules the row breaks */
};

struct DiffRule;

struct DiffReport {
    std::vector<DiffRow> rows; /* the listed ones, most significant first */
    size_t tests;              /* the tests made, over every group of both sides */
    size_t flagged;
    bool broken; /* a rule was broken */
};

/* Aligns the two sides, tests every difference, holds each to the rules
   (none when nullptr), and lists the rows. */
void diff_compare(DiffSide &before, DiffSide &after, const std::vector<DiffRule> *rules,
                  DiffReport &report);

/* A figure of a row on one side; its headline's. */
double diff_figure(const DiffRow &row, RuleFigure figure, bool after);
double diff_headline(const DiffRow &row, bool after);
const char *diff_figure_name(RuleFigure figure);
/* "new call", "call count", "call p95", "category size". */
std::string diff_row_what(const DiffRow &row);
const char *diff_kind_name(DiffKind kind);
const char *diff_measure_name(DiffMeasure measure);

/* --fail-on: rules that a release check holds the diff to. */
enum RuleKind : uint8_t { RULE_ANY, RULE_NEW, RULE_VANISHED, RULE_RISE, RULE_FALL };

struct DiffRule {
    std::string text; /* as given */
    RuleKind kind;
    bool any_kind; /* new and vanished: of any kind of group */
    DiffKind of;
    RuleFigure figure;
    double percent;
};

/* The grammar, for --help and the error of a rule that cannot be read. */
#define DIFF_RULES_GRAMMAR                                                                         \
    "RULE[,RULE]...: any; new or vanished, or new-KIND, vanished-KIND with KIND call, "            \
    "statement, error or category; or FIGURE+N% (a rise of at least N percent) or FIGURE-N% (a "   \
    "fall), FIGURE count, open, errors, threads, lines, size, median, p95, p99 or mean"

/* Reads "p95+20%,new-statement"; false with the reason in error.  A rule
   is broken by a significant change alone: any, by a flagged one. */
bool diff_rules_parse(const std::string &text, std::vector<DiffRule> &rules, std::string &error);

#endif /* KIVTRACE_DIFF_H */
