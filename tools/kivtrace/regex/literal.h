/*
 * literal.h - where a run of bytes first stands in a text: what a search
 * looks for before it runs a pattern's machine, and how a file's records
 * that cannot match are passed over.
 */
#ifndef KIVTRACE_LITERAL_H
#define KIVTRACE_LITERAL_H

#include <stddef.h>

#include <string>

/* Where the literal first stands in the text, or nullptr: two of its
   bytes, the rarest and far apart, looked for together many places at a
   time. */
const char *find_literal(const char *text, size_t size, const std::string &literal);

#endif /* KIVTRACE_LITERAL_H */
