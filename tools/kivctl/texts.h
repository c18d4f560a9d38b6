/*
 * texts.h - the texts kivctl's report is made of: numbers, masks and
 * categories, stored values, quoted names, error results.
 */
#ifndef KIVCTL_TEXTS_H
#define KIVCTL_TEXTS_H

#include <stdint.h>

#include <string>

#include "trace.h"

bool same_text_ignoring_case(const char *a, const char *b);

/* "0x1f" */
std::string hex32(uint32_t value);

/* The text in double quotes as the registry holds it, one backslash for one;
   control bytes and a byte order mark as \xNN escapes. */
std::string quoted(const std::string &text);

/* "HKEY_LOCAL_MACHINE\" and the path. */
std::string key_shown(const std::string &path);

/* "error 2: not found" */
std::string result_text(LONG result);

/* The name of a settings value: "TraceFileName", ... */
const char *value_name(SettingsValue which);

/* Whether the library reads a value of the type as text (it reads every
   type's bytes so; these are the types meant to hold text). */
bool is_text_type(DWORD type);

/* The stored bytes up to their first zero byte. */
std::string stored_text(const StoredValue &value);

/* The number the library reads from the stored bytes. */
int32_t stored_number(const StoredValue &value);

/* How the library reads a stored number beside what it means. */
enum NumberReading {
    NUMBER_MISSING,  /* not stored, or not readable */
    NUMBER_AS_MEANT, /* decimal text: meant is what the library reads */
    NUMBER_MISREAD,  /* a REG_DWORD or REG_QWORD, or hexadecimal text: meant is its number */
    NUMBER_UNKNOWN   /* stored so that neither the library nor kivctl can tell a number */
};
NumberReading read_number(const StoredValue &value, uint32_t &meant);

/* The categories by tag name ("ENTRY SQL"), or "none". */
std::string category_names(uint32_t mask);

/* Reads "ENTRY,SQL", a mask or -1; false when it is none of them. */
bool parse_categories(const std::string &text, uint32_t &mask);

/* A number as kivctl takes it on its command line: decimal, 0x hex, -1. */
bool parse_mask(const std::string &text, uint32_t &mask);

/* The type's name: REG_SZ, REG_DWORD, ... */
std::string type_name(DWORD type);

/* A size for people: "600 MB", "1.5 GB", "4 KB". */
std::string size_text(uint64_t bytes);

/* The stored bytes shown safely: text quoted with escapes, else hex. */
std::string shown_bytes(const StoredValue &value);

#endif /* KIVCTL_TEXTS_H */
