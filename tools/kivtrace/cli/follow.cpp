/*
 * follow.cpp - polling the files for what is added to them.
 *
 * Each round looks at every file's size, reads what was added, and shows
 * the new lines of all files merged by time, then flushes the output so
 * that a pipe sees them at once.  The files are open only while they are
 * read.  A line without its end yet is held back until its end, the next
 * prefix, or a second without growth.
 */
#include "cli/follow.h"

#include <chrono>
#include <thread>

#include "cli/messages.h"
#include "input/merge.h"
#include "input/operands.h"
#include "match/sink.h"
#include "system.h"

namespace {

using Clock = std::chrono::steady_clock;

const auto kPollInterval = std::chrono::milliseconds(200);
/* How long a held line waits for the rest of it. */
const auto kHoldLimit = std::chrono::seconds(1);
const size_t kDefaultLast = 10;

struct Follower {
    Options *options;
    Output output;
    Sink sink;
    LastLines last;                            /* what the files hold at the start, */
    std::vector<std::vector<KeptRecord>> kept; /* then per file what a round added */
    std::vector<Source> sources;
    std::vector<bool> reported;
    std::vector<Clock::time_point> grown; /* when each file last grew */
    std::vector<FileIdentity> identity;   /* of the file each source reads, */
    std::vector<bool> identified;         /* once it was there */
    std::vector<bool> waiting;            /* per operand: it named nothing yet */
    bool trouble;
};

/* Which operands name nothing now: those are waited for, as tail -F
   waits for a file, and said so of once. */
void note_waiting(Follower &f)
{
    const std::vector<std::string> &operands = f.options->operands;
    f.waiting.resize(operands.size());
    for (size_t i = 0; i < operands.size(); i++) {
        const bool exists = operand_exists(operands[i]);
        if (!exists && !f.waiting[i])
            print_note(operands[i] + " does not exist yet: waiting for it");
        f.waiting[i] = !exists;
    }
}

void take_identity(Follower &f, size_t i)
{
    FileIdentity identity;
    if (!f.identified[i] && file_identity(f.sources[i].path, identity)) {
        f.identity[i] = identity;
        f.identified[i] = true;
    }
}

/* A file that another took the place of (as log rotation does, by a
   rename or a delete and create), or that was cut or written anew, is read
   again from its start, and standard error says so. */
void notice_new_content(Follower &f, size_t i, uint64_t size)
{
    Source &source = f.sources[i];
    FileIdentity identity;
    const bool replaced = f.identified[i] && file_identity(source.path, identity) &&
                          !same_file(identity, f.identity[i]);
    /* Its first bytes are read again only when its size changed. */
    const char *what = replaced               ? " was replaced"
                       : size < source.offset ? " was truncated"
                       : size != source.offset && !source_starts_as_read(source)
                           ? " was written anew"
                           : nullptr;
    if (what == nullptr)
        return;
    print_note(source.path + what + ": reading it from its start");
    source_restart(source);
    f.identified[i] = false;
}

/* Adds the files the operands name now and were not followed yet. */
void pick_up_new_files(Follower &f, bool first)
{
    std::vector<OperandFile> files;
    std::vector<std::string> problems;
    for (const Source &source : f.sources)
        files.push_back(OperandFile{source.path, source.operand});
    const size_t known = files.size();
    note_waiting(f);
    resolve_operands(f.options->operands, true, files, problems, &f.waiting);
    if (first)
        for (const std::string &problem : problems) {
            print_note(problem);
            f.trouble = true;
        }
    add_sources(f.sources, std::vector<OperandFile>(files.begin() + long(known), files.end()));
    f.grown.resize(f.sources.size(), Clock::now());
    f.identity.resize(f.sources.size());
    f.identified.resize(f.sources.size());
    for (size_t i = known; i < f.sources.size(); i++)
        take_identity(f, i);
}

/* Shows the last lines of what the files hold now. */
void show_what_is_there(Follower &f)
{
    pick_up_new_files(f, true);
    Merger merger;
    std::vector<uint32_t> untimed;
    merge_start(merger, f.sources, SPLIT_FOR_NOW, untimed);
    note_untimed(f.sources, untimed);
    Record record;
    while (merge_next(merger, record))
        sink_take(f.sink, record);
    last_lines_show(f.last);
    /* A file named on the command line must be there at the start. */
    f.trouble |= report_failures(f.sources, f.reported);
}

/* Keeps a record of a round with those of its file. */
void keep_for_round(void *context, const Record &record, bool)
{
    std::vector<std::vector<KeptRecord>> &kept = static_cast<Follower *>(context)->kept;
    kept[record.source].emplace_back();
    keep_record(record, kept[record.source].back());
}

/* Reads what one file gained; its matching records go to the round's. */
void read_growth(Follower &f, size_t i, bool last_round)
{
    Source &source = f.sources[i];
    const Clock::time_point now = Clock::now();
    /* A file gone for now may come back; what it held back still shows. */
    uint64_t size;
    const bool present = regular_file_size(source.path, size);
    if (present)
        notice_new_content(f, i, size);
    take_identity(f, i);
    if (present && size > source.offset) {
        source.at_end = false;
        source.failed = false;
        f.grown[i] = now;
    }
    const bool give_up_waiting = last_round || now - f.grown[i] >= kHoldLimit;
    const SplitEnd at_end = give_up_waiting ? SPLIT_AT_END : SPLIT_FOR_NOW;
    Record record;
    while (source_next(source, record, at_end))
        sink_take(f.sink, record);
}

/* Shows the records of one round, merged by time across the files. */
void show_round(Follower &f)
{
    const std::vector<std::vector<KeptRecord>> &kept = f.kept;
    std::vector<size_t> next(kept.size());
    for (;;) {
        size_t best = kept.size();
        for (size_t i = 0; i < kept.size(); i++)
            if (next[i] < kept[i].size() &&
                (best == kept.size() ||
                 kept[i][next[i]].record.order_time < kept[best][next[best]].record.order_time))
                best = i;
        if (best == kept.size())
            break;
        print_kept(f.output, kept[best][next[best]++]);
    }
    output_flush(f.output);
}

} // namespace

int follow_files(Options &o, Output output)
{
    Follower f;
    f.options = &o;
    f.output = output;
    f.trouble = false;
    last_lines_init(f.last, output, o.last.value_or(kDefaultLast));
    sink_init(f.sink, &o.filter, last_lines_taker(f.last));
    show_what_is_there(f);
    output_flush(f.output);

    f.sink.taker = RecordTaker{&f, keep_for_round, false, nullptr, 0};
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(o.duration.value_or(0)));
    for (bool last_round = false; !last_round;) {
        if (o.duration) {
            const Clock::time_point now = Clock::now();
            last_round = now + kPollInterval >= deadline;
            std::this_thread::sleep_for(last_round ? deadline - now
                                                   : Clock::duration(kPollInterval));
        } else {
            std::this_thread::sleep_for(kPollInterval);
        }
        pick_up_new_files(f, false);
        f.kept.assign(f.sources.size(), {});
        for (size_t i = 0; i < f.sources.size(); i++)
            read_growth(f, i, last_round);
        report_failures(f.sources, f.reported);
        show_round(f);
        if (ferror(output.out))
            break;
    }
    return finish(f.trouble, f.sink.matched);
}
