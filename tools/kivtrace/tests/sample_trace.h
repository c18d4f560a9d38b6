/*
 * sample_trace.h - a provider's day in miniature, written by the library
 * itself with time stamps: a few threads, each running statements inside
 * nested calls, some failing, one call left unclosed now and then and one
 * left open at the end.  The same seed gives the same lines, in one
 * shared file or in a file per thread.
 */
#ifndef KIVTRACE_SAMPLE_TRACE_H
#define KIVTRACE_SAMPLE_TRACE_H

#include <string>

/* Writes the trace at log (a path without a dot: per-thread files are
   named at its last dot).  The seed picks the threads' ids and timings.
   False when the library could not be set up. */
bool write_sample_trace(const std::string &log, bool per_thread, unsigned seed);

#endif /* KIVTRACE_SAMPLE_TRACE_H */
