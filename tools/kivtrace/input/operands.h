/*
 * operands.h - the files that the operands name: a file, a folder (its
 * files), a pattern with * and ? in its last part (the files it matches,
 * since no shell expands it on Windows), or "-" for standard input.  A
 * file comes with its history (generations.h): a live file named, or one
 * in a folder or matched by a pattern, brings the generations beside it,
 * each history the oldest first.
 */
#ifndef KIVTRACE_OPERANDS_H
#define KIVTRACE_OPERANDS_H

#include <stdint.h>

#include <string>
#include <vector>

/* The operand, and the path, that stands for standard input. */
#define STDIN_PATH "-"

/* A file to read, and the operand that named it (its trace set). */
struct OperandFile {
    std::string path;
    uint32_t operand;
    uint32_t generation = 0; /* in its history; 0: the live file */
    bool continues = false;  /* the next file is the next of the same history */
};

/* Appends the files of the operands to those in files, each file once, in
   the operands' order, each history in its own; with skip, those operands
   whose entry is true are passed over.  problems receives a line for a folder that cannot be read,
   and, unless allow_empty, for a folder without files or a pattern that
   matches none. */
void resolve_operands(const std::vector<std::string> &operands, bool allow_empty,
                      std::vector<OperandFile> &files, std::vector<std::string> &problems,
                      const std::vector<bool> *skip = nullptr);

/* Whether an operand names something now: a file or folder that exists,
   a pattern in a folder that exists, or standard input. */
bool operand_exists(const std::string &operand);

/* Splits a path into its folder, with the separator at its end ("" for
   the current one), and the file's own name. */
void split_path(const std::string &path, std::string &folder, std::string &name);

/* Whether a file's own name is that of the file of thread tid in
   per-thread mode, the id in hexadecimal just before the name's last dot
   ("TraceLog1a2c.trc", "provider1a2c.log"); base receives the name
   without it, the name of the set ("TraceLog.trc"). */
bool thread_file_base(const std::string &name, uint32_t tid, std::string &base);

/* Whether a file name matches a pattern of * (any run) and ? (any one). */
bool name_matches(const char *pattern, const char *name, bool fold_case);

#endif /* KIVTRACE_OPERANDS_H */
