/*
 * fixes.h - the fixes the checks offer, made in one form (a command, a
 * variable of the host's, or words), and gathered so that each is said
 * once.
 */
#ifndef KIVCTL_FIXES_H
#define KIVCTL_FIXES_H

#include <string>
#include <vector>

#include "explain.h"

/* kivctl on with the options (flags and their values, a value quoted for
   the shell when it is not a number) in the key ("" for the key read), and
   what it does.  Such fixes of one key are joined into one. */
Fix on_fix(const std::vector<std::string> &options, const std::string &note,
           const std::string &key = "");

/* A command of the shell as it stands, and what it does ("" for nothing
   to add). */
Fix command_fix(const std::string &command, const std::string &note);

/* The host's environment variable set to value, or removed (value NULL). */
Fix variable_fix(const char *name, const char *value);

/* What to do, when no one command does it. */
Fix words_fix(const std::string &text);

/* Fills out.fixes from the problems, each fix once and the kivctl on of a
   key joined into one, and points each problem at its own. */
void gather_fixes(Explanation &out);

#endif /* KIVCTL_FIXES_H */
