/*
 * tail.cpp - following files: their sizes, identities and first bytes,
 * looked at before each read.  The files are open only while they are
 * read.  Each source knows the file it reads, which it finds again should
 * a cycle rename it between the look and the read.
 */
#include "input/tail.h"

#include <set>
#include <thread>

#include "input/generations.h"

namespace {

/* How long a held line waits for the rest of it: the library writes a
   line's prefix and message in two writes, and a writer held up between
   them longer than this has its line shown cut rather than the follower
   held up too. */
const auto kHoldLimit = std::chrono::seconds(1);

/* Which operands name nothing now: those are waited for, as tail -F
   waits for a file, and said so of once. */
void note_waiting(Tail &t)
{
    t.waiting.resize(t.operands.size());
    for (size_t i = 0; i < t.operands.size(); i++) {
        const bool exists = operand_exists(t.operands[i]);
        if (!exists && !t.waiting[i])
            t.notes.push_back(t.operands[i] + " does not exist yet: waiting for it");
        t.waiting[i] = !exists;
    }
}

/* The file at the source's path is the one it reads from now on: a cycle
   that renames it before the read is caught up with by the source. */
void read_as(Tail &t, size_t i, const FileIdentity &identity)
{
    t.identity[i] = identity;
    t.identified[i] = true;
    t.sources[i].identity = identity;
    t.sources[i].identified = true;
}

void take_identity(Tail &t, size_t i)
{
    FileIdentity identity;
    if (t.identified[i])
        return;
    if (t.sources[i].identified) /* as listed a moment ago */
        read_as(t, i, t.sources[i].identity);
    else if (file_identity(t.sources[i].path, identity))
        read_as(t, i, identity);
}

/* A cycle gave the live name to a new file: the file read so far is read
   on from where it stopped, under its generation's name, what it held
   back with it.  False when it is in none of the generations. */
bool catch_up(Tail &t, size_t i)
{
    Source &source = t.sources[i];
    CatchUp up = catch_up_after_cycle(source.path, t.identity[i]);
    if (up.files.empty())
        return false;
    t.live[i] = source.path;
    source_close(source);
    source.path = up.files.front();
    source.found_as.clear();
    source.at_end = source.failed = false;
    t.moves[i]++;
    return true;
}

/* The file to read after the one caught up with, as its history stands
   now (cycles may have come meanwhile): the generation made after it, the
   oldest there when it was deleted, or else the live file.  False while
   the live name has no file: a cycle has renamed it and not opened the
   next yet. */
bool after_caught_up(const Tail &t, size_t i, std::string &next, FileIdentity &identity)
{
    const std::string &live = t.live[i];
    const CatchUp up = catch_up_after_cycle(live, t.sources[i].identity);
    if (up.files.size() > 1) {
        next = up.files[1];
        identity = up.identities[1];
        return true;
    }
    if (up.files.empty()) {
        const HistoryFile &oldest = history_of(live).files.front();
        if (oldest.generation != 0 && file_identity(oldest.path, identity)) {
            next = oldest.path;
            return true;
        }
    }
    next = live;
    return file_identity(live, identity);
}

/* A file that another took the place of (as log rotation does, by a
   rename or a delete and create), or that was cut or written anew, is read
   again from its start, and the notes say so; a live file's cycle is
   caught up with. */
void notice_new_content(Tail &t, size_t i, uint64_t size)
{
    Source &source = t.sources[i];
    FileIdentity identity;
    const bool replaced = t.identified[i] && file_identity(source.path, identity) &&
                          !same_file(identity, t.identity[i]);
    if (replaced && catch_up(t, i))
        return;
    /* Its first bytes are read again only when its size changed. */
    const char *what = replaced               ? " was replaced"
                       : size < source.offset ? " was truncated"
                       : size != source.offset && !source_starts_as_read(source)
                           ? " was written anew"
                           : nullptr;
    if (what == nullptr)
        return;
    t.notes.push_back(source.path + what + ": reading it from its start");
    source_restart(source);
    t.identified[i] = false;
    t.moves[i]++;
}

} // namespace

void tail_init(Tail &t, const std::vector<std::string> &operands)
{
    t = Tail{};
    t.operands = operands;
}

void tail_pick_up(Tail &t, std::vector<std::string> *problems)
{
    std::vector<OperandFile> files;
    std::vector<std::string> found;
    std::set<std::string> lives; /* of the histories followed */
    for (size_t i = 0; i < t.sources.size(); i++) {
        const Source &source = t.sources[i];
        files.push_back(OperandFile{source.path, source.operand, source.generation, false});
        std::string live = t.live[i].empty() ? source.path : t.live[i];
        generation_of(live, live);
        lives.insert(live);
    }
    const size_t known = files.size();
    note_waiting(t);
    resolve_operands(t.operands, true, files, found, &t.waiting);
    if (problems)
        problems->insert(problems->end(), found.begin(), found.end());
    /* A new generation of a history followed is a file that was read
       under its live name. */
    std::vector<OperandFile> added;
    for (size_t i = known; i < files.size(); i++) {
        std::string live;
        if (files[i].generation != 0 && generation_of(files[i].path, live) && lives.count(live)) {
            if (!added.empty())
                added.back().continues = false;
            continue;
        }
        added.push_back(files[i]);
    }
    add_sources(t.sources, added);
    t.grown.resize(t.sources.size(), TailClock::now());
    t.identity.resize(t.sources.size());
    t.identified.resize(t.sources.size());
    t.moves.resize(t.sources.size());
    t.settled.resize(t.sources.size());
    t.live.resize(t.sources.size());
    for (size_t i = known; i < t.sources.size(); i++)
        take_identity(t, i);
}

SplitEnd tail_look(Tail &t, size_t i, bool last_round)
{
    Source &source = t.sources[i];
    /* A generation grows no more, and its name may pass to the next one. */
    if (source.generation != 0 || !t.live[i].empty())
        return SPLIT_AT_END;
    const TailClock::time_point now = TailClock::now();
    /* A file gone for now may come back; what it held back still shows. */
    uint64_t size;
    const bool present = regular_file_size(source.path, size);
    if (present)
        notice_new_content(t, i, size);
    take_identity(t, i);
    if (present && size > source.offset) {
        source.at_end = false;
        source.failed = false;
        t.grown[i] = now;
    }
    if (!t.live[i].empty()) /* the file read is caught up with first */
        return SPLIT_AT_END;
    return last_round || now - t.grown[i] >= kHoldLimit ? SPLIT_AT_END : SPLIT_FOR_NOW;
}

bool tail_next(Tail &t, size_t i, SplitEnd at_end, Record &record)
{
    Source &source = t.sources[i];
    if (source.generation != 0) {
        if (!t.settled[i] && source_next(source, record, SPLIT_AT_END))
            return true;
        t.settled[i] = true;
        return false;
    }
    for (;;) {
        if (source_next(source, record, t.live[i].empty() ? at_end : SPLIT_AT_END))
            return true;
        /* The file caught up with is done: the next one renamed after it,
           or the new live file from its start, its lines as they come. */
        std::string next;
        FileIdentity identity;
        if (t.live[i].empty() || !after_caught_up(t, i, next, identity))
            return false;
        source_restart(source);
        source.path = next;
        source.failed = false;
        t.moves[i]++;
        read_as(t, i, identity);
        if (next == t.live[i]) {
            t.live[i].clear();
            t.grown[i] = TailClock::now();
            at_end = SPLIT_FOR_NOW;
        }
    }
}

void tail_rounds_start(TailRounds &r, double seconds)
{
    r.timed = seconds > 0;
    r.deadline = TailClock::now() + std::chrono::duration_cast<TailClock::duration>(
                                        std::chrono::duration<double>(seconds));
}

bool tail_next_round(TailRounds &r, uint32_t wait_ms)
{
    const TailClock::duration wait = std::chrono::milliseconds(wait_ms);
    if (!r.timed) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    const TailClock::time_point now = TailClock::now();
    const bool last = now + wait >= r.deadline;
    std::this_thread::sleep_for(last ? r.deadline - now : wait);
    return last;
}
