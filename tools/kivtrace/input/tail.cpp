/*
 * tail.cpp - following files: their sizes, identities and first bytes,
 * looked at before each read.  The files are open only while they are
 * read.
 */
#include "input/tail.h"

#include <thread>

namespace {

/* How long a held line waits for the rest of it. */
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

void take_identity(Tail &t, size_t i)
{
    FileIdentity identity;
    if (!t.identified[i] && file_identity(t.sources[i].path, identity)) {
        t.identity[i] = identity;
        t.identified[i] = true;
    }
}

/* A file that another took the place of (as log rotation does, by a
   rename or a delete and create), or that was cut or written anew, is read
   again from its start, and the notes say so. */
void notice_new_content(Tail &t, size_t i, uint64_t size)
{
    Source &source = t.sources[i];
    FileIdentity identity;
    const bool replaced = t.identified[i] && file_identity(source.path, identity) &&
                          !same_file(identity, t.identity[i]);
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
    t.restarts[i]++;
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
    for (const Source &source : t.sources)
        files.push_back(OperandFile{source.path, source.operand});
    const size_t known = files.size();
    note_waiting(t);
    resolve_operands(t.operands, true, files, found, &t.waiting);
    if (problems)
        problems->insert(problems->end(), found.begin(), found.end());
    add_sources(t.sources, std::vector<OperandFile>(files.begin() + long(known), files.end()));
    t.grown.resize(t.sources.size(), TailClock::now());
    t.identity.resize(t.sources.size());
    t.identified.resize(t.sources.size());
    t.restarts.resize(t.sources.size());
    for (size_t i = known; i < t.sources.size(); i++)
        take_identity(t, i);
}

SplitEnd tail_look(Tail &t, size_t i, bool last_round)
{
    Source &source = t.sources[i];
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
    return last_round || now - t.grown[i] >= kHoldLimit ? SPLIT_AT_END : SPLIT_FOR_NOW;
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
