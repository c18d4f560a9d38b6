/*
 * checks.h - the checks explain() runs on what the host's load did: each
 * fills in its part of the explanation and adds the problems it finds,
 * each with its fix.
 */
#ifndef KIVCTL_CHECKS_H
#define KIVCTL_CHECKS_H

#include <string>

#include "explain.h"

/* ---- the key (key_checks.cpp) ----------------------------------------- */

/* Which source chose the key and why: out.source, out.key_why. */
void describe_source(const HostView &host, Explanation &out);

/* When the chosen key did not open: the faults of the text that named it
   (KIV_KEY or the key file's first line), and the key it meant. */
void check_key_text(const HostView &host, Explanation &out);

/* The chosen key did not open and the default was read instead. */
void check_fallback(Explanation &out);

/* The fix of a chosen key that does not open: the key made, or, when the
   text that chose it is at fault, that text mended (and the key it means
   made, when missing). */
Fix missing_key_fix(const Explanation &out);

/* A "KIV_KEY" that keeps the host from reading a good key file. */
void check_stale_environment(const HostView &host, Explanation &out);

/* Values in the registry's 32-bit view, which a 64-bit host does not read. */
void check_other_view(Explanation &out);

/* Natively: the registry file missing, unreadable or malformed
   (registry_file_check.cpp). */
void check_registry_file(Explanation &out);

/* Natively: whether the registry file's bytes have their header line, and
   when not, whether putting "REGEDIT4" first (into mended) is all they
   need: every other line then reads. */
enum HeaderRepair { HEADER_PRESENT, HEADER_ADDED, HEADER_UNSAFE };
HeaderRepair registry_file_header(const std::string &bytes, std::string &mended);

/* A key path's text (KIV_KEY's, or a key file's first line) mended, with
   the first of its faults ("" when it has none). */
std::string mended_key_text(const std::string &text, std::string &fault);

/* ---- the values and the trace file (value_checks.cpp) ------------------ */

/* Each value as the load read it, and the traps of how it is stored. */
void describe_values(Explanation &out);

/* Whether the library's open of the trace file name would succeed now;
   out.off_reason and the problem when not.  shared: the one file of every
   thread. */
bool trace_file_opens(Explanation &out, const std::string &name, bool shared);

/* ---- the cap on the trace files (cap_checks.cpp) ----------------------- */

/* The cap as the library reads it after the settings, each value as read,
   and the traps of how they are stored: a limit in bytes, a count over
   999, a count without a limit, numbers the library misreads. */
void describe_cap(Explanation &out);

/* Live files past their limit, whose cycles are refused: which generation
   is held without delete sharing, where that can be told. */
void check_cap_applied(Explanation &out);

#endif /* KIVCTL_CHECKS_H */
