/*
 * operands.h - the files that the operands name: a file, a folder (its
 * files), a pattern with * and ? in its last part (the files it matches,
 * since no shell expands it on Windows), or "-" for standard input.
 */
#ifndef KIVTRACE_OPERANDS_H
#define KIVTRACE_OPERANDS_H

#include <string>
#include <vector>

/* The files of all operands, each once, in the operands' order.  problems
   receives a line for a folder that cannot be read, and, unless
   allow_empty, for a folder without files or a pattern that matches none. */
void resolve_operands(const std::vector<std::string> &operands, bool allow_empty,
                      std::vector<std::string> &paths, std::vector<std::string> &problems);

/* Whether an operand names something now: a file or folder that exists,
   a pattern in a folder that exists, or standard input. */
bool operand_exists(const std::string &operand);

/* Whether a file name matches a pattern of * (any run) and ? (any one). */
bool name_matches(const char *pattern, const char *name, bool fold_case);

#endif /* KIVTRACE_OPERANDS_H */
