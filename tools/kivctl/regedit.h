/*
 * regedit.h - a registry export file edited in place: one key's values
 * set, every other byte of the file left as it was, in its own format
 * ("REGEDIT4" 8-bit text, or version 5.00 in UTF-16LE with its byte order
 * mark) and with its own line ends.
 */
#ifndef KIVCTL_REGEDIT_H
#define KIVCTL_REGEDIT_H

#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> StringValues;

/* The file's bytes with the values (name, text) of the key below
   HKEY_LOCAL_MACHINE set as REG_SZ: each value's line replaced where the key
   has it (its repeats dropped), the others added after the key's last line,
   and the key added at the end when the file has none.  Empty bytes make a
   new "REGEDIT4" file. */
std::string reg_set_values(const std::string &bytes, const std::string &key,
                           const StringValues &values);

/* The same, with the key added anew at the end whatever the file holds, for
   a file in which an edit in place does not take (a later deletion of the
   key, say). */
std::string reg_append_key(const std::string &bytes, const std::string &key,
                           const StringValues &values);

#endif /* KIVCTL_REGEDIT_H */
