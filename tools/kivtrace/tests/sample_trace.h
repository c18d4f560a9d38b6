/*
 * sample_trace.h - a provider's day in miniature, written by the library
 * itself with time stamps: a few threads, each running statements inside
 * nested calls, some failing, one call left unclosed now and then and one
 * left open at the end.  The same seed gives the same lines, in one
 * shared file or in a file per thread; a change plants one difference and
 * leaves every other line as it was.
 */
#ifndef KIVTRACE_SAMPLE_TRACE_H
#define KIVTRACE_SAMPLE_TRACE_H

#include <stdint.h>

#include <string>

enum SampleChange {
    SAMPLE_AS_IS,
    SAMPLE_FETCH_SLOWER,     /* every Fetch about twice as long */
    SAMPLE_NEW_STATEMENT,    /* a DELETE now and then, at the time of the line before */
    SAMPLE_THREADS_REVERSED, /* the threads run last to first */
};

/* Writes the trace at log (a path without a dot: per-thread files are
   named at its last dot).  The seed picks the threads' ids and timings.
   False when the library could not be set up. */
bool write_sample_trace(const std::string &log, bool per_thread, unsigned seed,
                        SampleChange change = SAMPLE_AS_IS);

/* The same workload at any size, for the benchmarks: eight threads whose
   lines go into one shared file in time order, as many as asked for, their
   pauses shortened so that the whole runs within a working day. */
bool write_large_sample_trace(const std::string &log, uint64_t lines, unsigned seed);

#endif /* KIVTRACE_SAMPLE_TRACE_H */
