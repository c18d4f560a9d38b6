/*
 * system.h - what kivctl needs from the operating system beyond the
 * library's platform table: paths and folders, processes that hold a file,
 * the registry's writes and its other view, the environment and the shell
 * a fix is typed in, loading the library, error texts.  system.cpp holds
 * what both systems share; the build picks system_win.cpp or
 * system_posix.cpp for the rest.
 */
#ifndef KIVCTL_SYSTEM_H
#define KIVCTL_SYSTEM_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "platform.h"

/* The trace file kivctl on writes when neither --file nor the key names
   one: the file of the ready .reg files of examples/. */
#if defined(_WIN32)
#define KIVCTL_DEFAULT_TRACE_FILE "C:\\temp\\kivutil.log"
#else
#define KIVCTL_DEFAULT_TRACE_FILE "/tmp/kivutil.log"
#endif

/* ---- paths and folders ----------------------------------------------- */

/* '/', and on Windows '\' too. */
bool is_path_separator(char c);
/* Whether the path names its place whatever the working folder. */
bool is_absolute_path(const std::string &path);
/* The folder of a path ("" when it has none). */
std::string folder_of(const std::string &path);
bool is_folder(const std::string &path);
/* Whether a file or folder of that name exists. */
bool path_exists(const std::string &path);
/* The path made absolute against the working folder. */
std::string absolute_path(const std::string &path);
/* The folder this program runs from. */
std::string program_folder(void);
std::string join_folder(const std::string &folder, const std::string &name);

/* The names of the regular files in a folder; none when it cannot be
   read. */
std::vector<std::string> files_in(const std::string &folder);

/* Makes one folder below an existing one (one already there counts as
   made); false with the error code. */
bool make_folder(const std::string &folder, DWORD &error);
/* Makes the folder and those above it; false with the error code. */
bool make_folders(const std::string &folder, DWORD &error);

/* The processes that have the file open for writing, as "1234 (name)";
   empty when none, or when the system does not tell. */
std::vector<std::string> writers_of(const std::string &path);

/* A whole file's bytes; false with the error code. */
bool read_whole_file(const std::string &path, std::string &bytes, DWORD &error);
/* Replaces the file with bytes at once: a new file beside it, then a
   rename over it; a new file gets mode 0644 natively.  When check is given,
   the new file is renamed only if check(new file's path, context) holds.
   false with the error code (0 when the check refused it). */
bool replace_file(const std::string &path, const std::string &bytes, DWORD &error,
                  bool (*check)(const std::string &, void *) = nullptr, void *context = nullptr);

/* ---- errors ----------------------------------------------------------- */

/* The meaning of a Windows error code, in a few words. */
std::string error_text(DWORD code);

/* Whether a command needs an administrator: the error is a refusal. */
bool is_refusal(DWORD error);

/* ---- the environment and the shell ------------------------------------ */

/* Sets (value non-null) or removes a variable of this process, seen by a
   library loaded afterwards. */
void set_variable(const char *name, const char *value);

/* A string's environment references expanded, as the shell would. */
std::string expand_variables(const std::string &text);
/* Whether the text holds such a reference (%NAME%; natively also $NAME and
   ${NAME}), set or not. */
bool has_variable_reference(const std::string &text);

/* A word quoted for the shell a fix is typed in (cmd, or sh). */
std::string shell_quoted(const std::string &text);
/* The shell's command that makes line the file's only line. */
std::string command_writing_line(const std::string &file, const std::string &line);
/* The shell's command that sets a variable, and one that removes it (with
   where to run it). */
std::string command_setting_variable(const char *name, const std::string &value);
std::string command_removing_variable(const char *name);

/* Text in the system's 8-bit code page as UTF-8. */
std::string utf8_from_ansi(const std::string &text);

/* ---- the library, loaded into kivctl ---------------------------------- */

/* The library's file names to try, relative to kivctl's folder, in order:
   beside it, then where an install puts it. */
std::vector<std::string> library_names(void);
/* Loads the library; NULL with the system's reason. */
void *open_library(const std::string &path, std::string &error);
/* An exported 32-bit variable of the loaded library; NULL when missing. */
const int32_t *library_variable(void *library, const char *name);

/* ---- the registry ----------------------------------------------------- */

/* The REG_SZ values of the names that the key holds in the 32-bit view, by
   name (none natively: the registry has one view); false when the key
   holds none of the names in any type. */
bool registry_32bit_values(const std::string &path, const char *const *names, int count,
                           std::vector<std::pair<std::string, std::string>> &texts);

/* Windows writes the registry's values itself; natively switch.cpp edits the
   registry file in place. */
#if defined(_WIN32)
/* Writes REG_SZ values below HKEY_LOCAL_MACHINE in the 64-bit view,
   creating the key.  ERROR_SUCCESS or the error of the first failure. */
LONG registry_write_strings(const std::string &path,
                            const std::vector<std::pair<std::string, std::string>> &values);
#endif

#endif /* KIVCTL_SYSTEM_H */
