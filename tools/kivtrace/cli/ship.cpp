/*
 * ship.cpp - following files in batches, and delivering each.
 *
 * Each file is known by its id, not its name: where the records of a file
 * stand is kept per id, so that a file that comes under another name (a
 * capped file's generation, or one renamed while no shipper ran) goes on
 * where it was, and one that takes a followed name starts from its start.
 * The tail reads a capped file's cycles in their order (the rest of the
 * renamed file, then the next), so that each thread's lines, and its
 * calls, come as they were written; a record that stands before its
 * file's position went already.
 */
#include "cli/ship.h"

#include <map>
#include <thread>

#include "cli/checkpoint.h"
#include "cli/messages.h"
#include "input/file_id.h"
#include "input/tail.h"
#include "match/sink.h"
#include "system.h"

namespace {

/* The wait before the first retry of a failed delivery, doubled for each
   one after it up to the longest. */
const uint32_t kFirstRetryMs = 1000, kLongestRetryMs = 60000;

/* Where the shipper stands in a source. */
struct ShipFile {
    std::string id; /* of the file it reads; "" until that is known */
    uint32_t moves; /* the tail's moves of it to another file or name, as last seen */
};

/* What one command is given of a batch. */
struct Part {
    const char *option; /* --ship or --ship-calls */
    const std::string *command;
    Exporter *exporter;
};

struct Shipper {
    Options *options;
    Tail tail;
    Sink sink;
    Exporter lines, calls;
    std::vector<Part> parts;
    std::vector<ShipFile> files;
    /* Every file id known: the offset up to which its records are in the
       batch or delivered, and the name it was last read under. */
    std::map<std::string, uint64_t> positions;
    std::map<std::string, std::string> paths;
    std::vector<bool> reported;
    /* The batch */
    uint64_t taken; /* records in it */
    bool open;
    TailClock::time_point started;
    TailRounds rounds;
    bool trouble;
};

/* The tail's notes, said in turn. */
void say_notes(Shipper &s)
{
    for (const std::string &note : s.tail.notes)
        print_note(note);
    s.tail.notes.clear();
}

void take_shipped(void *context, const Record &record, bool)
{
    Shipper &s = *static_cast<Shipper *>(context);
    if (!s.options->ship.empty())
        export_record(s.lines, record);
    if (!s.options->ship_calls.empty())
        export_record(s.calls, record);
}

/* Source i reads the file of id from now on: its records are named so. */
void name_file(Shipper &s, size_t i, const std::string &id)
{
    s.files[i].id = id;
    export_set_file_id(s.lines, uint32_t(i), id);
    export_set_file_id(s.calls, uint32_t(i), id);
    s.paths[id] = s.tail.sources[i].path;
    s.positions.emplace(id, 0);
}

/* The size of the file a source reads, wherever a cycle renamed it. */
bool read_source_size(Source &source, uint64_t &size)
{
    std::string error;
    FILE *file = source_open(source, error);
    if (file == nullptr)
        return false;
    const bool known = open_file_size(file, size);
    fclose(file);
    return known;
}

/* Where a new history of files goes on (its generations, oldest first,
   then its live file; one file for a file never cycled): each file where
   its position says, and one older than the newest file begun at its end,
   since a history's files are read in their order. */
void place_history(Shipper &s, size_t first)
{
    std::vector<size_t> chain;
    for (size_t i = first; i != SOURCE_NONE; i = s.tail.sources[i].next_in_history)
        chain.push_back(i);
    std::vector<std::string> ids(chain.size());
    size_t newest = 0; /* begun, plus one */
    for (size_t k = 0; k < chain.size(); k++)
        if (read_source_file_id(s.tail.sources[chain[k]], false, ids[k]) && s.positions[ids[k]] > 0)
            newest = k + 1;
    for (size_t k = 0; k < chain.size(); k++) {
        if (ids[k].empty())
            continue; /* known once its first line is whole */
        Source &source = s.tail.sources[chain[k]];
        uint64_t &position = s.positions[ids[k]];
        if (k + 1 < newest && position == 0)
            read_source_size(source, position);
        name_file(s, chain[k], ids[k]);
        if (position > 0)
            source_resume_at(source, position);
    }
}

/* Adds the files the operands name now and were not followed yet, named
   to the exports, each new history placed. */
void pick_up(Shipper &s, bool first)
{
    std::vector<std::string> problems;
    tail_pick_up(s.tail, first ? &problems : nullptr);
    say_notes(s);
    for (const std::string &problem : problems) {
        print_note(problem);
        s.trouble = true;
    }
    for (size_t i = s.files.size(); i < s.tail.sources.size(); i++) {
        export_add_source(s.lines, display_name(s.tail.sources[i]));
        export_add_source(s.calls, display_name(s.tail.sources[i]));
    }
    const size_t known = s.files.size();
    s.files.resize(s.tail.sources.size(), ShipFile{"", 0});
    std::vector<bool> continued(s.files.size());
    for (size_t i = known; i < s.files.size(); i++)
        if (s.tail.sources[i].next_in_history != SOURCE_NONE)
            continued[s.tail.sources[i].next_in_history] = true;
    for (size_t i = known; i < s.files.size(); i++)
        if (!continued[i])
            place_history(s, i);
}

/* Whether another source than i reads the file of an id. */
bool read_elsewhere(const Shipper &s, size_t i, const std::string &id)
{
    for (size_t j = 0; j < s.files.size(); j++)
        if (j != i && s.files[j].id == id)
            return true;
    return false;
}

/* Learns the id of the file that source i reads before any of it is read,
   and goes on where that file's records stand.  Not while its first line
   is not whole, nor while another source reads the same file (a name
   another took for it a moment ago): that one is read. */
void identify(Shipper &s, size_t i, bool last_round)
{
    ShipFile &file = s.files[i];
    Source &source = s.tail.sources[i];
    std::string id;
    if (!file.id.empty() || !read_source_file_id(source, last_round, id) ||
        read_elsewhere(s, i, id))
        return;
    name_file(s, i, id);
    if (source_position(source) == 0 && s.positions[id] > 0)
        source_resume_at(source, s.positions[id]);
}

/* Looks at every source, then learns the files they read: all before any
   is read, so that a file that came under another name is known as the
   one it was.  How to read each. */
std::vector<SplitEnd> look_at_sources(Shipper &s, bool last_round)
{
    std::vector<SplitEnd> ends(s.tail.sources.size());
    for (size_t i = 0; i < ends.size(); i++) {
        ends[i] = tail_look(s.tail, i, last_round);
        say_notes(s);
        /* Read again from its start, or caught up with under its
           generation's name: the file is known again. */
        if (s.tail.moves[i] != s.files[i].moves) {
            s.files[i].moves = s.tail.moves[i];
            s.files[i].id.clear();
        }
    }
    for (size_t i = 0; i < ends.size(); i++)
        identify(s, i, last_round);
    return ends;
}

bool batch_full(const Shipper &s)
{
    return s.taken >= s.options->batch_lines;
}

/* Takes what source i holds now into the batch, until the batch is full.
   A record of a file that the tail went on in meanwhile (the next of a
   cycle) names that file; one that stands before the file's position was
   taken already. */
void read_source(Shipper &s, const std::vector<SplitEnd> &ends, size_t i)
{
    ShipFile &file = s.files[i];
    if (file.id.empty())
        return;
    Source &source = s.tail.sources[i];
    Record record;
    while (!batch_full(s) && tail_next(s.tail, i, ends[i], record)) {
        if (s.tail.moves[i] != file.moves) {
            file.moves = s.tail.moves[i];
            std::string id;
            if (read_source_file_id(source, true, id))
                name_file(s, i, id);
        }
        const uint64_t after = source_position(source);
        uint64_t &position = s.positions[file.id];
        if (after - record.size < position)
            continue;
        if (!s.open) {
            s.open = true;
            s.started = TailClock::now();
        }
        s.taken++;
        sink_take(s.sink, record);
        position = after;
    }
}

/* Where every file stands, and the calls open, as the checkpoint keeps
   them.  Once every file followed is known, the positions of files that
   none reads are forgotten: each was read to its end first. */
Checkpoint where_it_stands(Shipper &s)
{
    bool all_known = true;
    std::map<std::string, uint64_t> kept;
    for (const ShipFile &file : s.files) {
        all_known &= !file.id.empty();
        if (!file.id.empty())
            kept[file.id] = s.positions[file.id];
    }
    if (all_known)
        s.positions = kept;
    Checkpoint c;
    for (const auto &[id, offset] : s.positions)
        if (offset > 0) /* a file not begun starts at its start anyway */
            c.files.push_back(CheckpointFile{id, offset, s.paths[id]});
    for (const OpenCallState &call : export_open_calls(s.calls))
        c.calls.push_back(CheckpointCall{s.options->operands[call.operand], call});
    return c;
}

std::string seconds_text(TailClock::duration span)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

/* Waits before the next try of something that failed tries times since
   first; false when --for is over first. */
bool wait_to_try_again(Shipper &s, const std::string &what, unsigned tries,
                       TailClock::time_point first)
{
    uint32_t wait = kFirstRetryMs;
    for (unsigned i = 1; i < tries && wait < kLongestRetryMs; i++)
        wait *= 2;
    if (wait > kLongestRetryMs)
        wait = kLongestRetryMs;
    const TailClock::time_point now = TailClock::now();
    const bool over = s.rounds.timed && now + std::chrono::milliseconds(wait) > s.rounds.deadline;
    print_note(what +
               (over ? "; --for is over: not trying again"
                     : "; trying again in " + std::to_string(wait / 1000) + " s") +
               " (failing for " + seconds_text(now - first) + ", " + std::to_string(tries) +
               (tries == 1 ? " try)" : " tries)"));
    if (over)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return true;
}

/* Why a command's run did not deliver. */
std::string failure_of(const CommandResult &r)
{
    if (!r.ran)
        return "the command could not be run: " + r.error;
    if (r.signal != 0)
        return "the command was ended by signal " + std::to_string(r.signal);
    return "the command exited with status " + std::to_string(r.status);
}

/* Hands one part of the batch to its command until it takes it. */
bool deliver_part(Shipper &s, const Part &part, uint64_t lines)
{
    size_t size;
    const char *data = export_held(*part.exporter, size);
    if (size == 0)
        return true;
    const TailClock::time_point first = TailClock::now();
    for (unsigned tries = 1;; tries++) {
        const CommandResult result = run_command(*part.command, data, size);
        if (result.ran && result.signal == 0 && result.status == 0) {
            if (tries > 1)
                print_note(std::string(part.option) + ": a batch of " + std::to_string(lines) +
                           " lines was delivered after " + std::to_string(tries) + " tries, " +
                           seconds_text(TailClock::now() - first));
            export_clear_held(*part.exporter);
            return true;
        }
        if (!wait_to_try_again(s,
                               std::string(part.option) + ": a batch of " + std::to_string(lines) +
                                   " lines was not delivered: " + failure_of(result),
                               tries, first))
            return false;
    }
}

/* Delivers the batch, then keeps where it stands in the checkpoint. */
bool deliver(Shipper &s, const Checkpoint &stands)
{
    for (const Part &part : s.parts)
        if (!deliver_part(s, part, s.taken))
            return false;
    s.open = false;
    s.taken = 0;
    const std::string &path = s.options->checkpoint;
    if (path.empty())
        return true;
    const TailClock::time_point first = TailClock::now();
    std::string error;
    for (unsigned tries = 1; !checkpoint_write(path, stands, error); tries++)
        if (!wait_to_try_again(s, "cannot keep the checkpoint: " + error, tries, first))
            return false;
    return true;
}

/* Reads the checkpoint, and goes on from it: each file's position, and
   the calls open there. */
bool resume(Shipper &s)
{
    const Options &o = *s.options;
    if (o.checkpoint.empty())
        return true;
    Checkpoint c;
    bool exists;
    std::string error;
    if (!checkpoint_read(o.checkpoint, c, exists, error)) {
        print_note("cannot read the checkpoint " + o.checkpoint + ": " + error +
                   " (remove it to ship every file from its start)");
        return false;
    }
    for (const CheckpointFile &file : c.files) {
        s.positions[file.id] = file.offset;
        s.paths[file.id] = file.path;
    }
    std::vector<std::string> left;
    for (CheckpointCall &call : c.calls) {
        uint32_t operand = 0;
        while (operand < o.operands.size() && o.operands[operand] != call.operand)
            operand++;
        if (operand == o.operands.size()) {
            if (left.empty() || left.back() != call.operand)
                left.push_back(call.operand);
            continue;
        }
        call.call.operand = operand;
        export_reopen_call(s.calls, call.call);
    }
    for (const std::string &operand : left)
        print_note("the checkpoint's open calls of " + operand +
                   " are left: it is not among the files shipped now");
    return true;
}

/* One round: the files picked up, then read until what they hold now is
   in batches, each delivered once full.  False when a batch could not be
   delivered. */
bool ship_round(Shipper &s, bool first, bool last_round)
{
    pick_up(s, first);
    for (;;) {
        const std::vector<SplitEnd> ends = look_at_sources(s, last_round);
        for (size_t i = 0; i < ends.size() && !batch_full(s); i++)
            read_source(s, ends, i);
        s.trouble |= report_failures(s.tail.sources, s.reported) && first;
        if (!batch_full(s))
            break;
        if (!deliver(s, where_it_stands(s)))
            return false;
    }
    const bool due = s.open && (last_round || TailClock::now() - s.started >=
                                                  std::chrono::milliseconds(s.options->batch_ms));
    return !due || deliver(s, where_it_stands(s));
}

/* How long to wait for the next round: a poll, or less when the batch is
   due sooner. */
uint32_t wait_ms(const Shipper &s)
{
    if (!s.open)
        return TAIL_POLL_MS;
    const auto due = s.started + std::chrono::milliseconds(s.options->batch_ms);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - TailClock::now());
    const long long poll = TAIL_POLL_MS;
    return uint32_t(left.count() <= 0 ? 0 : left.count() < poll ? left.count() : poll);
}

} // namespace

int ship_files(Options &o)
{
    Shipper s;
    s.options = &o;
    s.trouble = false;
    s.open = false;
    s.taken = 0;
    const std::string host = o.host.value_or(machine_name());
    const std::vector<std::string> none;
    export_init(s.lines, FORMAT_NDJSON, EXPORT_LINES, false, 0, nullptr, none, o.operands, host);
    export_init(s.calls, FORMAT_NDJSON, EXPORT_CALLS, false, 0, nullptr, none, o.operands, host);
    for (Exporter *exporter : {&s.lines, &s.calls}) {
        export_sources(*exporter, &s.tail.sources);
        export_ship(*exporter);
    }
    if (!o.ship.empty())
        s.parts.push_back(Part{"--ship", &o.ship, &s.lines});
    if (!o.ship_calls.empty())
        s.parts.push_back(Part{"--ship-calls", &o.ship_calls, &s.calls});
    sink_init(s.sink, &o.filter, RecordTaker{&s, take_shipped, false, nullptr, 0});
    tail_init(s.tail, o.operands);
    if (!resume(s))
        return finish(true, 0);
    tail_rounds_start(s.rounds, o.duration.value_or(0));
    bool delivered = true;
    for (bool first = true, last_round = false;; first = false) {
        delivered = ship_round(s, first, last_round);
        if (!delivered || last_round)
            break;
        last_round = tail_next_round(s.rounds, wait_ms(s));
    }
    if (delivered) {
        /* The calls still open end the run as open; the checkpoint keeps
           them open, for a run that goes on. */
        const Checkpoint stands = where_it_stands(s);
        export_finish(s.calls);
        delivered = deliver(s, stands);
    }
    return finish(s.trouble || !delivered, s.sink.matched);
}
