/*
 * system.h - what kivctl needs from the operating system beyond the
 * library's platform table: folders, processes that hold a file, the
 * registry's writes and its other view, the environment, error texts.
 */
#ifndef KIVCTL_SYSTEM_H
#define KIVCTL_SYSTEM_H

#include <string>
#include <vector>

#include "platform.h"

/* The folder of a path ("" when it has none), with the platform's
   separators (and, on Windows, '/'). */
std::string folder_of(const std::string &path);
bool is_folder(const std::string &path);
/* The path made absolute against the working folder. */
std::string absolute_path(const std::string &path);
/* The folder this program runs from. */
std::string program_folder(void);
std::string join_folder(const std::string &folder, const std::string &name);

/* Makes the folder and those above it; false with the error code. */
bool make_folders(const std::string &folder, DWORD &error);

/* The processes that have the file open for writing, as "1234 (name)";
   empty when none, or when the system does not tell. */
std::vector<std::string> writers_of(const std::string &path);

/* The meaning of a Windows error code, in a few words. */
std::string error_text(DWORD code);

/* Sets (value non-null) or removes a variable of this process, seen by a
   library loaded afterwards. */
void set_variable(const char *name, const char *value);

/* A string's environment references expanded, as the shell would. */
std::string expand_variables(const std::string &text);

/* Whether a command needs an administrator: the error is a refusal. */
bool is_refusal(DWORD error);

#if defined(_WIN32)
/* Writes REG_SZ values below HKEY_LOCAL_MACHINE in the 64-bit view,
   creating the key.  ERROR_SUCCESS or the error of the first failure. */
LONG registry_write_strings(const std::string &path,
                            const std::vector<std::pair<std::string, std::string>> &values);
/* Whether the key exists in the 32-bit view with any of the names. */
bool registry_32bit_has_values(const std::string &path, const char *const *names, int count);
#endif

/* A whole file's bytes; false with the error code. */
bool read_whole_file(const std::string &path, std::string &bytes, DWORD &error);
/* Replaces the file with bytes at once: a new file beside it, then a
   rename over it; a new file gets mode 0644 natively.  When check is given,
   the new file is renamed only if check(new file's path, context) holds.
   false with the error code (0 when the check refused it). */
bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *) = nullptr, void *context = nullptr);

#endif /* KIVCTL_SYSTEM_H */
