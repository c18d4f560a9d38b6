/*
 * alternate.h - the alternating measurement: a line through the library and
 * the same line by hand, in batches one right after the other in one
 * process, so that both meet the same machine at nearly the same moment.
 */
#ifndef KIV_BENCH_ALTERNATE_H
#define KIV_BENCH_ALTERNATE_H

#include <stddef.h>

/* A line through the library and its floor: each call writes one line. */
struct AlternatePair {
    const char *name;
    void (*line)(void);
    void (*floor)(void);
};

/* Runs `batches` rounds of `lines` lines of each pair's line, then as many
   of its floor (the order swapped every other round), and prints for each
   pair the median, lowest and highest ratio of a line batch to the floor
   batch beside it, and the best batch of each in ns per line.  The median
   is the figure: a best batch is the machine's quietest moment for one
   side, seldom the same moment for both. */
void run_alternating(const AlternatePair *pairs, size_t count, int batches, long lines);

#endif /* KIV_BENCH_ALTERNATE_H */
