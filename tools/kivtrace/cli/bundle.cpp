/*
 * bundle.cpp - --bundle: one zip archive to attach to a support ticket.
 * In it, the files under traces/ (their values masked unless --no-redact
 * says otherwise), the --verify report of the files as they were
 * (verify.txt: their lines are the copies' lines too), their --stats
 * summary (stats.txt), what kivctl status --json says of this machine
 * when kivctl is beside kivtrace (kivctl-status.json), and manifest.json
 * with each of these files' size and SHA-256.
 */
#include <stdio.h>

#include "cli/messages.h"
#include "cli/ticket.h"
#include "input/operands.h"
#include "output/encode.h"
#include "output/sha256.h"
#include "output/verify_report.h"
#include "output/zip.h"
#include "system.h"

namespace {

const char kTraceFolder[] = "traces/";
const char kVerifyName[] = "verify.txt", kStatsName[] = "stats.txt",
           kStatusName[] = "kivctl-status.json", kManifestName[] = "manifest.json";
/* How long kivctl status may take: its reads take a moment even when its
   run starts Wine's server; past this the bundle goes without it rather
   than wait on a hung registry. */
const double kStatusSeconds = 60;

/* A file of the archive, as the manifest lists it. */
struct Member {
    std::string name; /* UTF-8 */
    uint64_t size;
    std::string sha256;
};

/* The member being written, and its digest being made. */
struct MemberCopy {
    ZipWriter *zip;
    Sha256 hash;
};

bool put_to_member(void *context, const char *data, size_t size)
{
    MemberCopy &copy = *static_cast<MemberCopy *>(context);
    sha256_update(copy.hash, data, size);
    return zip_write(*copy.zip, data, size);
}

void begin_member(MemberCopy &copy, ZipWriter &zip)
{
    copy.zip = &zip;
    sha256_init(copy.hash);
}

Member end_member(MemberCopy &copy, const std::string &name)
{
    uint8_t digest[SHA256_SIZE];
    sha256_final(copy.hash, digest);
    return Member{name, copy.hash.size, sha256_hex(digest)};
}

bool add_text(ZipWriter &zip, std::vector<Member> &members, const std::string &name,
              const std::string &text, const LocalTime &time)
{
    MemberCopy copy;
    begin_member(copy, zip);
    if (!zip_begin(zip, name, text.size(), time) ||
        !put_to_member(&copy, text.data(), text.size()) || !zip_end(zip))
        return false;
    members.push_back(end_member(copy, name));
    return true;
}

/* What kivctl beside this program says of the machine: false when there
   is no kivctl there (or it could not run, said). */
bool machine_status(std::string &json, int &status)
{
    std::string folder, name;
    split_path(program_path(), folder, name);
    const std::string kivctl = folder + program_file_name("kivctl");
    uint64_t size;
    if (folder.empty() || !regular_file_size(kivctl, size)) {
        print_note("no kivctl beside kivtrace: the bundle holds no status of this machine");
        return false;
    }
    std::string error;
    if (!run_for_output(kivctl, {"status", "--json"}, kStatusSeconds, json, status, error)) {
        print_note("cannot run " + kivctl + ": " + error);
        return false;
    }
    return true;
}

std::string manifest_of(const Options &o, const std::vector<Member> &members, const LocalTime &now,
                        bool has_status, int status)
{
    char made[TIME_TEXT_SIZE];
    std::string json = "{\n  \"made_by\": ";
    append_json_utf8(json, std::string("kivtrace ") + kivtrace_version());
    json += ",\n  \"made_at\": \"" + std::string(made, format_time_iso(time_key(now), made)) +
            "\",\n  \"redacted\": ";
    json += !o.redact ? "\"no\"" : o.redact_all ? "\"all\"" : "\"secrets\"";
    json += std::string(",\n  \"redact_pattern\": ") + (o.has_redact_pattern ? "true" : "false");
    json += ",\n  \"kivctl_status\": " + (has_status ? std::to_string(status) : "null");
    json += std::string(",\n  \"verify\": \"") + kVerifyName +
            " reports the files as they were: its lines are the copies' lines too, its bytes "
            "those of the files\"";
    json += ",\n  \"files\": [";
    for (size_t i = 0; i < members.size(); i++) {
        json += i == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
        append_json_utf8(json, members[i].name);
        json += ", \"size\": " + std::to_string(members[i].size) + ", \"sha256\": \"" +
                members[i].sha256 + "\"}";
    }
    json += "\n  ]\n}\n";
    return json;
}

/* The bundle is not one of the files it reads. */
bool bundle_is_input(const std::string &bundle, const std::vector<TraceFile> &files)
{
    FileIdentity target, input;
    if (!file_identity(bundle, target))
        return false;
    for (const TraceFile &file : files)
        if (file_identity(file.path, input) && same_file(target, input)) {
            print_note("--bundle " + bundle + " is a file that is read: name another");
            return true;
        }
    return false;
}

/* Every file of the archive, into it; false when one could not be made. */
bool fill(Options &o, const std::vector<TraceFile> &files, ZipWriter &zip,
          std::vector<Member> &members, uint64_t &defects)
{
    LocalTime now;
    local_time_now(now);
    std::vector<std::string> names;
    for (const TraceFile &file : files)
        names.push_back(kTraceFolder + file.name);
    std::string report_text;
    VerifyReport report;
    verify_report_init(report, nullptr, &report_text, false, names);
    Verifier verifier;
    verify_init(verifier, verify_report_handler(report));
    Stats stats;
    stats_init(stats);
    Redactor redactor;
    redactor_init(redactor, redact_rules_of(o));
    bool ok = true;
    for (uint32_t i = 0; ok && i < files.size(); i++) {
        const std::string member = kTraceFolder + name_as_utf8(files[i].name);
        MemberCopy copy;
        begin_member(copy, zip);
        CopyTarget to = {&copy, put_to_member};
        FilePass pass = {&verifier, &stats, o.redact ? &redactor : nullptr, &to, 0};
        verify_before_file(verifier, files, i);
        bool copy_failed;
        std::string error;
        ok = zip_begin(zip, member, files[i].size, now) &&
             pass_over_file(files[i], i, pass, copy_failed, error) && zip_end(zip);
        verify_after_file(verifier, files, i);
        if (!ok && !zip.failed)
            print_note("cannot read " + files[i].path + ": " + error);
        members.push_back(end_member(copy, member));
    }
    if (!ok)
        return false;
    verify_report_summary(report, verifier);
    defects = verify_defects(verifier);
    std::string json;
    int status = 0;
    const bool has_status = machine_status(json, status);
    std::string masked;
    if (has_status && o.redact && redact_json(redactor, json.data(), json.size(), masked))
        json = masked;
    return add_text(zip, members, kVerifyName, report_text, now) &&
           add_text(zip, members, kStatsName, stats_text(stats, operand_names(o.operands)), now) &&
           (!has_status || add_text(zip, members, kStatusName, json, now)) &&
           add_text(zip, members, kManifestName, manifest_of(o, members, now, has_status, status),
                    now);
}

} // namespace

int bundle_files(Options &o)
{
    std::vector<TraceFile> files;
    int status;
    if (!files_to_copy(o, files, status))
        return status;
    if (bundle_is_input(o.bundle, files))
        return finish_written(true);
    const std::string partial = o.bundle + ".partial";
    std::string error;
    FILE *file = open_for_writing(partial, error);
    if (file == nullptr) {
        print_note("cannot write " + partial + ": " + error);
        return finish_written(true);
    }
    ZipWriter zip;
    zip_start(zip, file);
    std::vector<Member> members;
    uint64_t defects = 0;
    bool ok = fill(o, files, zip, members, defects) && zip_finish(zip);
    if (zip.failed)
        print_note("cannot write " + partial + ": " + zip.error);
    zip_abandon(zip);
    if (fclose(file) != 0 && ok) {
        print_note("cannot write " + partial + ": " + last_error_text());
        ok = false;
    }
    if (ok && !replace_file(partial, o.bundle, error)) {
        print_note("cannot put the bundle in place as " + o.bundle + ": " + error);
        ok = false;
    }
    if (!ok) {
        remove_file(partial);
        return finish_written(true);
    }
    std::string made = o.bundle + ": " + kTraceFolder + " (" + std::to_string(files.size()) +
                       (files.size() == 1 ? " file" : " files") +
                       (o.redact ? ", values masked)" : ", as they are)") + ", " + kVerifyName +
                       " (" + std::to_string(defects) + (defects == 1 ? " defect)" : " defects)");
    for (size_t i = files.size() + 1; i < members.size(); i++)
        made += ", " + members[i].name;
    printf("%s\n", made.c_str());
    return finish_written(false);
}
