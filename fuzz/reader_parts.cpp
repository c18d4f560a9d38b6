/*
 * reader_parts.cpp - kivtrace's analyses read in parts and joined against
 * one pass: the same answer, whatever the seams.
 *
 * An input is a flags byte (bit 0: the calls grouped by whole names; bits
 * 1-2: no filter, a pattern, tags or a thread; bit 3: the parts read on
 * two threads; bit 4: one tag, not two), a seed byte that picks the seams
 * among the file's lines that start with a prefix, and the file's bytes.
 * The summary, the count, the calls, the statements and a side of a diff
 * are each made in one pass of every record, and in the parts, joined,
 * passing over the records that cannot match as the command does (a count
 * by one tag counting a record by its head); what they print, the order
 * of their groups and statements (which a diff's tests of equal p-values
 * follow), every figure of a side of a diff, and the lines counted must be
 * the same.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/mode.h"
#include "cli/options.h"
#include "cli/parallel.h"
#include "fuzz_check.h"
#include "record/prefix.h"

namespace {

std::string temp_file_name()
{
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/kiv-fuzz-parts-" + std::to_string(getpid());
}

void dump_histogram(std::string &out, const Histogram &h)
{
    out += " h" + std::to_string(h.count) + "," + std::to_string(h.sum) + "," +
           std::to_string(h.min) + "," + std::to_string(h.max) + "," + std::to_string(h.first);
    for (const uint64_t count : h.counts)
        out += "," + std::to_string(count);
}

void dump_calls(std::string &out, const CallTable &table)
{
    for (const CallGroup &g : table.groups) {
        out += "group " + g.key + " " + std::to_string(g.count) + " " + std::to_string(g.open) +
               " " + std::to_string(g.cut) + " " + std::to_string(g.timed) + " " +
               std::to_string(g.errors) + " " + std::to_string(g.total_ms);
        dump_histogram(out, g.histogram);
        out += "\n";
    }
    out += "calls " + std::to_string(table.calls) + " " + std::to_string(table.stamped) + "\n";
}

void dump_digest(std::string &out, const SqlDigest &digest)
{
    for (const Statement &s : digest.statements) {
        out += "statement " + s.key + " (" + s.example + ") " + std::to_string(s.count) + " " +
               std::to_string(s.first_line) + " " + std::to_string(s.span.seen) + " " +
               std::to_string(s.span.first) + " " + std::to_string(s.span.last);
        for (const uint64_t thread : s.threads)
            out += " " + std::to_string(thread);
        out += "\n";
    }
}

/* What a consumer made, to compare: what it prints, and what a diff
   reads of it in order. */
std::string made(Consumer &consumer, const Sink &sink)
{
    char *text = nullptr;
    size_t size = 0;
    consumer.out = open_memstream(&text, &size);
    /* Its notes (no calls, no durations) are no part of the answer. */
    fflush(stderr);
    const int kept = dup(2), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    consumer_finish(consumer, sink.matched);
    fflush(stderr);
    dup2(kept, 2);
    close(kept);
    close(quiet);
    fclose(consumer.out);
    std::string out(text, size);
    free(text);
    out += "matched " + std::to_string(sink.matched) + "\n";
    if (const CallReport *report = std::get_if<CallReport>(&consumer.state))
        dump_calls(out, report->table);
    else if (const SqlDigest *digest = std::get_if<SqlDigest>(&consumer.state))
        dump_digest(out, *digest);
    else if (const DiffSide *side = std::get_if<DiffSide>(&consumer.state)) {
        dump_calls(out, side->calls);
        dump_digest(out, side->statements);
        dump_digest(out, side->errors);
        for (unsigned i = 0; i < CAT_COUNT; i++) {
            dump_histogram(out, side->sizes[i]);
            out += " " + std::to_string(side->bytes[i]) + "\n";
        }
        out += "records " + std::to_string(side->records) + "\n";
    }
    return out;
}

/* The file read with parts starting at starts, passing over the records
   that cannot match as the command does (one pass: {0}, every record
   cut). */
std::string read_with(const Options &o, const std::string &path,
                      const std::vector<uint64_t> &starts, unsigned threads)
{
    std::vector<Source> sources(1);
    source_init(sources[0], path, 0);
    sources[0].map_whole = true;
    if (starts.size() > 1)
        source_pass_over_unused(o, sources[0]);
    Consumer consumer;
    Sink sink;
    Filter filter = o.filter;
    static OutputBuffer buffer;
    const Output output = {stdout, false, nullptr, &buffer, false};
    sink_init(sink, &filter, consumer_start(consumer, o, sources, output));
    read_parts_at(o, sources, starts, threads, consumer, sink, output);
    return made(consumer, sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    uint32_t seed = data[1] * 2654435761u + 1;
    const char *text = (const char *)data + 2;
    const size_t length = size - 2;
    static const std::string path = temp_file_name();
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(text, 1, length, file);
    fclose(file);

    /* The seams: lines that start with a prefix, each taken as the seed's
       bits say. */
    std::vector<uint64_t> starts = {0};
    for (size_t i = 1; i < length; i++) {
        PrefixInfo info;
        if (text[i - 1] != '\n' || parse_prefix(text + i, text + length, info) != PREFIX_YES)
            continue;
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) & 1)
            starts.push_back(i);
    }

    char *argv[] = {(char *)"--calls=exact"};
    for (const Mode mode : {MODE_STATS, MODE_COUNT, MODE_CALLS, MODE_SQL, MODE_DIFF}) {
        Options o;
        std::string error;
        parse_options(flags & 1 ? 1 : 0, argv, o, error);
        o.mode = mode;
        switch ((flags >> 1) & 3) {
        case 1:
            pattern_compile("e|x[0-9]", false, o.filter.pattern, error);
            o.filter.has_pattern = true;
            break;
        case 2:
            o.filter.categories = flags & 16 ? 1u << CAT_EXIT : 1u << CAT_EXIT | 1u << CAT_ENTRY;
            break;
        case 3:
            o.filter.tids = {0x1a2c};
            break;
        }
        const std::string whole = read_with(o, path, {0}, 1);
        const std::string parts = read_with(o, path, starts, flags & 8 ? 2 : 1);
        FUZZ_CHECK(whole == parts, "mode %d in %zu parts:\n%s\n-- against one pass --\n%s",
                   int(mode), starts.size(), parts.c_str(), whole.c_str());
    }
    return 0;
}
