/*
 * system.h - what the reader needs from the operating system beyond the C
 * library: files opened so that the trace's writer is never in the way,
 * folders, sizes, the terminal.
 */
#ifndef KIVTRACE_SYSTEM_H
#define KIVTRACE_SYSTEM_H

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "record/timestamp.h"

/* Opens a file for reading, sharing it with writers and with deletion (a
   trace file is held open by its writer with read sharing only).  NULL on
   failure, with the reason in error. */
FILE *open_for_reading(const std::string &path, std::string &error);
bool seek_file(FILE *file, uint64_t offset);

/* A regular file's bytes in memory, to be read once (POSIX).  Should the
   file be cut short meanwhile, the pages past its new end read as zeros
   and the mapping tells from where. */
struct MappedFile {
    const char *data;
    uint64_t size;
    int slot;          /* in the table that the handler of such faults looks in */
    uint64_t released; /* the bytes before this are out of the process's memory */
};
#define MAPPED_NOT_CUT UINT64_MAX
/* Maps the open file whole; false when it is not mapped (not a regular
   file, empty, or not here): it is read instead. */
bool map_file(FILE *file, MappedFile &mapped);
void unmap_file(MappedFile &mapped);
/* Takes the pages of the bytes before offset, read for good, out of the
   process's memory (the file's stay in the page cache). */
void release_mapped_before(MappedFile &mapped, uint64_t offset);
/* Brings the pages of [from, to) in at once, about to be read: one call
   costs less than a fault per page. */
void load_mapped(MappedFile &mapped, uint64_t from, uint64_t to);
/* The offset from which the mapping reads zeros for a file cut short
   under it, or MAPPED_NOT_CUT. */
uint64_t mapped_file_cut(const MappedFile &mapped);

/* The text of the C library's last error. */
inline std::string last_error_text(void)
{
    return strerror(errno);
}

bool is_folder(const std::string &path);
/* What tells a file from another that took its name later (a rotation):
   device and inode, or volume and file index, and the time the file was
   made where the system keeps one (nanoseconds, 0 where it does not), so
   that an inode given again to a new file is told from the old one; a
   folder's too. */
struct FileIdentity {
    uint64_t volume, index, birth;
};
bool file_identity(const std::string &path, FileIdentity &identity);
/* The same of a file open for reading. */
bool open_file_identity(FILE *file, FileIdentity &identity);
/* Whether a file open for reading is the one of identity, found again in
   its folder, whose volume it shares: by its index (and birth), which
   costs less than its whole identity (Wine asks another process for a
   volume's serial).  True when it cannot be told. */
bool open_file_is(FILE *file, const FileIdentity &identity);
inline bool same_file(const FileIdentity &a, const FileIdentity &b)
{
    return a.volume == b.volume && a.index == b.index && a.birth == b.birth;
}
/* The size of a regular file; false when there is none under path. */
bool regular_file_size(const std::string &path, uint64_t &size);
/* The same of a file open for reading. */
bool open_file_size(FILE *file, uint64_t &size);
/* The names of the regular files in a folder, unsorted; false when the
   folder cannot be read. */
bool list_folder(const std::string &path, std::vector<std::string> &names);
/* The folder and name joined with the platform's separator. */
std::string join_folder(const std::string &folder, const std::string &name);
/* Whether file names match whatever their case (Windows). */
bool names_fold_case(void);

/* Writing the files of --redact and --bundle. */
/* Makes the folder, and those above it, that are missing. */
bool make_folders(const std::string &path, std::string &error);
/* Opens a file for writing, made empty (created when missing). */
inline FILE *open_for_writing(const std::string &path, std::string &error)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        error = last_error_text();
    return file;
}
/* Writes what the file holds through to the disk; false with the reason. */
bool flush_to_disk(FILE *file, std::string &error);
/* Puts the file at from in the place of the one at to, at once, the
   rename itself on the disk when the call returns (Windows: MoveFileEx,
   replacing and writing through; POSIX: rename, then the folder flushed). */
bool replace_file(const std::string &from, const std::string &to, std::string &error);
void remove_file(const std::string &path);
/* The local time now. */
void local_time_now(LocalTime &time);

/* The path of this program's own file ("" when it cannot be told). */
std::string program_path(void);
/* The name of another program beside it: "kivctl", or "kivctl.exe". */
std::string program_file_name(const std::string &name);
/* Runs a program with its standard input empty and its errors dropped,
   and gathers what it writes to its standard output, waiting at most
   seconds: false, with the reason in error, when it could not be run or
   did not end in time (it is ended then). */
bool run_for_output(const std::string &program, const std::vector<std::string> &args,
                    double seconds, std::string &out, int &status, std::string &error);

/* The name of this machine, as the system gives it; "" when it gives none. */
std::string machine_name(void);

/* What became of a command that run_command ran. */
struct CommandResult {
    bool ran;          /* it was started and waited for: then */
    int status;        /* its exit status, */
    int signal;        /* or the signal that ended it (0: none); */
    std::string error; /* else why it could not be run */
};
/* Runs a command line as the system's command interpreter runs one typed
   at its prompt (POSIX: /bin/sh -c COMMAND; Windows: the system folder's
   cmd.exe /d /s /c "COMMAND", which takes what stands between the quotes
   as it is), with the size bytes of data on its standard input and this
   program's standard output and error as its own, and waits for it. */
CommandResult run_command(const std::string &command, const char *data, size_t size);

/* Standard input and output carry bytes as they are: no line-end
   translation. */
void use_binary_stdio(void);
/* Whether standard output is a terminal that can show colour (turned on
   where the terminal needs asking). */
bool stdout_takes_colour(void);
/* Whether standard output is a terminal (a console window on Windows, not
   the NUL device or a file). */
bool stdout_is_terminal(void);
bool stdin_is_terminal(void);

#endif /* KIVTRACE_SYSTEM_H */
