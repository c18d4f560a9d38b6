/*
 * ship.h - kivtrace --ship COMMAND: the files followed as -f follows them,
 * their records handed in batches, as ndjson, to a command started once
 * per batch (and with --ship-calls the calls, as they end, to another),
 * each line with what makes it unique: its host, the id of its file and
 * its byte offset there.
 *
 * A batch ends at --batch-lines lines or --batch-ms milliseconds after its
 * first, whichever comes first.  It is delivered once every command it
 * has exited 0; then the checkpoint (checkpoint.h) is replaced by where
 * each file stands after it.  A command that failed is run again on the
 * same batch, after waits that grow, and nothing is read meanwhile.  So a
 * run that goes on from a checkpoint sends again only the batch that was
 * in flight when the last one stopped: at least once to the command, and
 * exactly once in a table that keeps one line of each key.
 */
#ifndef KIVTRACE_SHIP_H
#define KIVTRACE_SHIP_H

#include "cli/options.h"

/* Runs until --for is over, or for ever.  Returns the exit status. */
int ship_files(Options &options);

#endif /* KIVTRACE_SHIP_H */
