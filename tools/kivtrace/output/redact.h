/*
 * redact.h - a trace with the values that are its user's taken out, each
 * replaced by REDACT_MASK, and every other byte kept: every prefix, tag,
 * thread, time and line break stand as they were, so the analyses give
 * the same answers on the copy.  What goes, in a message:
 * - in an SQL line, every literal, as the statement fingerprint takes
 *   them (fingerprint.h): strings, numbers, hexadecimal; so a statement's
 *   fingerprint is the same on the copy;
 * - in every message, and in text before a file's first prefix, the value
 *   of every key whose name looks secret in a key=value list: the last
 *   word before the '=' holds, in any case, password, passwd, pwd, secret,
 *   token or key (Password, PWD, AccountKey, Jet OLEDB:Database Password).
 *   The value is read as a connection string writes it: in quotes (' or ",
 *   a doubled quote standing for itself), in braces (a doubled } standing
 *   for itself), or bare up to a ';' (";;" standing for one), the line's
 *   end or, in an SQL line, white space; blanks around it are not its own;
 * - what the rules' pattern matches (--redact-pattern);
 * - with all, every quoted string and every number of three digits or more
 *   (a number as the fingerprint reads one: the digits of "t1234" belong
 *   to a name and stay).
 * A value goes as one REDACT_MASK; one that held line breaks goes as those
 * line breaks in single quotes (a string, to a fingerprint), so that the
 * lines stay where they were.  Values that overlap go as one; the line end
 * that closes a message is never part of a value.
 */
#ifndef KIVTRACE_REDACT_H
#define KIVTRACE_REDACT_H

#include <stddef.h>

#include <string>
#include <vector>

#include "record/record.h"
#include "regex/pattern.h"

/* What a value becomes: the placeholder of the statement fingerprint. */
#define REDACT_MASK "?"

struct RedactRules {
    bool all;         /* every quoted string and number of 3 digits or more */
    Pattern *pattern; /* what else goes, or nullptr */
};

/* A value to mask: [start, end) of the text. */
struct RedactSpan {
    size_t start, end;
};

struct Redactor {
    RedactRules rules;
    std::vector<RedactSpan> spans; /* scratch */
};

void redactor_init(Redactor &redactor, const RedactRules &rules);
/* The record's bytes with its values masked, into out (replacing what it
   held); false, with out untouched, when nothing in it goes. */
bool redact_record(Redactor &redactor, const Record &record, std::string &out);
/* The same for JSON that is no trace (a report of the machine's): the
   key and the pattern rules within each of its strings, so that it stays
   JSON. */
bool redact_json(Redactor &redactor, const char *text, size_t size, std::string &out);

#endif /* KIVTRACE_REDACT_H */
