/*
 * parallel.h - a stream read on several threads where that gives the
 * answer one thread gives: one large file in parts, each beginning at a
 * line of its own, or the files of a trace set each on its own, each into
 * a sink and a consumer of its own, joined in the stream's order as they
 * are done.
 */
#ifndef KIVTRACE_PARALLEL_H
#define KIVTRACE_PARALLEL_H

#include <vector>

#include "cli/mode.h"
#include "cli/options.h"
#include "input/source.h"
#include "match/sink.h"

/* Lets a run's one source pass over what the run cannot use, as a file
   read alone, in its own order, may: the records that cannot match when
   no note about time or window of context needs them, and a line's
   message when a count by tag needs only its head. */
void source_pass_over_unused(const Options &options, Source &only);

/* The most threads a run takes unless -j says more. */
enum { PARALLEL_DEFAULT_MOST = 8 };

/* The threads a run reads with: -j N, or the cores up to
   PARALLEL_DEFAULT_MOST. */
unsigned reading_threads(const Options &options);

/* Reads the sources into the consumer and the sink that the caller made
   for them, as one thread reading them in turn (in_turn: one file after
   another, not merged by time) or merged would, but on several threads;
   false, with nothing read, where that would not give the same answer or
   would not pay.  The sources' failures and what they read are left in
   them, to be said as after one thread's reading. */
bool read_in_parts(const Options &options, std::vector<Source> &sources, bool in_turn,
                   Consumer &consumer, Sink &sink, Output output);
/* read_in_parts with the parts given: of the one source, at starts (0
   first, each the start of a line that starts with a prefix), or with
   starts empty each source of several on its own; on so many threads. */
void read_parts_at(const Options &options, std::vector<Source> &sources,
                   const std::vector<uint64_t> &starts, unsigned threads, Consumer &consumer,
                   Sink &sink, Output output);

#endif /* KIVTRACE_PARALLEL_H */
