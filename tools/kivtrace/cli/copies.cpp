/*
 * copies.cpp - --redact: a copy of each file under its own name in a
 * folder of its own, with its user's values masked.
 */
#include <stdio.h>

#include "cli/messages.h"
#include "cli/ticket.h"
#include "input/operands.h"
#include "output/text.h"
#include "system.h"

namespace {

/* What a copy being written is given to. */
struct CopyFile {
    FILE *file;
    Output output;
};

bool put_to_file(void *context, const char *data, size_t size)
{
    CopyFile &copy = *static_cast<CopyFile *>(context);
    print_as_read(copy.output, data, size);
    return ferror(copy.file) == 0;
}

/* The folder a path's file is in, as a path that can be opened. */
std::string folder_of(const std::string &path)
{
    std::string folder, name;
    split_path(path, folder, name);
    return folder.empty() ? "." : folder;
}

/* Whether the folder holds a file that is read, or a copy would be
   written over one: the reason, said, when it does. */
bool writes_over_input(const std::string &folder, const std::vector<TraceFile> &files)
{
    FileIdentity target_folder;
    if (!file_identity(folder, target_folder))
        return false;
    std::vector<FileIdentity> inputs;
    for (const TraceFile &file : files) {
        FileIdentity identity;
        if (file_identity(folder_of(file.path), identity) && same_file(identity, target_folder)) {
            print_note("-o " + folder + " holds " + file.path +
                       ", which its copy would replace: give a folder of its own");
            return true;
        }
        if (file_identity(file.path, identity))
            inputs.push_back(identity);
    }
    for (const TraceFile &file : files) {
        FileIdentity target;
        if (!file_identity(join_folder(folder, file.name), target))
            continue;
        for (const FileIdentity &input : inputs)
            if (same_file(target, input)) {
                print_note(join_folder(folder, file.name) + " is a file that is read: its copy "
                                                            "would replace it");
                return true;
            }
    }
    return false;
}

/* Writes one copy beside its place and puts it there once it is whole. */
bool write_copy(const TraceFile &file, uint32_t index, const std::string &target,
                Redactor &redactor, uint64_t &masked)
{
    const std::string partial = target + ".partial";
    std::string error;
    CopyFile copy;
    copy.file = open_for_writing(partial, error);
    if (copy.file == nullptr) {
        print_note("cannot write " + partial + ": " + error);
        return false;
    }
    static OutputBuffer buffer;
    buffer.used = 0;
    copy.output = Output{copy.file, false, nullptr, &buffer, false};
    CopyTarget to = {&copy, put_to_file};
    FilePass pass = {nullptr, nullptr, &redactor, &to, 0};
    bool copy_failed;
    bool ok = pass_over_file(file, index, pass, copy_failed, error);
    if (!ok)
        print_note(copy_failed ? "cannot write " + partial + ": " + last_error_text()
                               : "cannot read " + file.path + ": " + error);
    output_flush(copy.output);
    const bool written = ferror(copy.file) == 0;
    if (fclose(copy.file) != 0 || !written) {
        if (ok)
            print_note("cannot write " + partial + ": " + last_error_text());
        ok = false;
    }
    if (ok && !replace_file(partial, target, error)) {
        print_note("cannot put the copy in place as " + target + ": " + error);
        ok = false;
    }
    if (!ok)
        remove_file(partial);
    masked = pass.masked;
    return ok;
}

} // namespace

int redact_files(Options &o)
{
    std::vector<TraceFile> files;
    int status;
    if (!files_to_copy(o, files, status))
        return status;
    bool trouble = false;
    std::string error;
    if (!make_folders(o.output_folder, error)) {
        print_note("cannot make the folder " + o.output_folder + ": " + error);
        return finish_written(true);
    }
    if (writes_over_input(o.output_folder, files))
        return finish_written(true);
    Redactor redactor;
    redactor_init(redactor, redact_rules_of(o));
    for (uint32_t i = 0; i < files.size(); i++) {
        const std::string target = join_folder(o.output_folder, files[i].name);
        uint64_t masked;
        if (!write_copy(files[i], i, target, redactor, masked)) {
            trouble = true;
            continue;
        }
        printf("%s: %llu %s with values masked, in %s\n", files[i].path.c_str(),
               (unsigned long long)masked, masked == 1 ? "line" : "lines", target.c_str());
    }
    return finish_written(trouble);
}
