/*
 * checkpoint.h - where a shipper stands, kept in a file of its own between
 * runs: for each file its id and the offset up to which its lines were
 * delivered, and the calls open there, so that a new run goes on after the
 * last batch delivered.
 *
 * The file is text, a line each:
 *
 *   kivtrace checkpoint 1
 *   file ID OFFSET =PATH
 *   call =OPERAND TID ID OFFSET START CUT =FILE =NAME
 *   end
 *
 * ID is a file's id (file_id.h), OFFSET a byte offset in that file (of the
 * next line to ship; for a call, of its ENTRY line), TID the thread id in
 * hexadecimal, START the call's start as 2024-03-05T14:07:09.042 or "-",
 * CUT "cut" or "-".  A text after "=" has its bytes below "!" or above
 * "~", and "%", written as %XX.  The calls stand outermost first on each
 * thread.  A file without its "end" line is refused, as one cut short.
 */
#ifndef KIVTRACE_CHECKPOINT_H
#define KIVTRACE_CHECKPOINT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "output/export.h"

struct CheckpointFile {
    std::string id;
    uint64_t offset;
    std::string path; /* where it was last read */
};

struct CheckpointCall {
    std::string operand; /* as given on the command line */
    OpenCallState call;  /* its operand index is not kept */
};

struct Checkpoint {
    std::vector<CheckpointFile> files;
    std::vector<CheckpointCall> calls;
};

std::string checkpoint_text(const Checkpoint &checkpoint);
/* False with "line N: why" in error when the text is not a checkpoint. */
bool checkpoint_parse(const std::string &text, Checkpoint &checkpoint, std::string &error);
/* Replaces the checkpoint at path by this one, all at once: written to
   path + ".tmp", flushed to the disk and renamed over it, so that path
   holds the old one or this one whole.  False with the reason in error;
   the old one stays then. */
bool checkpoint_write(const std::string &path, const Checkpoint &checkpoint, std::string &error);
/* Reads the checkpoint at path; one that is not there yet is empty, with
   exists false.  False with the reason in error when it cannot be read. */
bool checkpoint_read(const std::string &path, Checkpoint &checkpoint, bool &exists,
                     std::string &error);

#endif /* KIVTRACE_CHECKPOINT_H */
