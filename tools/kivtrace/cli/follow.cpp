/*
 * follow.cpp - polling the files for what is added to them.
 *
 * Each round looks at every file (input/tail.h), reads what was added,
 * and shows the new lines of all files merged by time, then flushes the
 * output so that a pipe sees them at once.
 */
#include "cli/follow.h"

#include "cli/messages.h"
#include "input/merge.h"
#include "input/tail.h"
#include "match/sink.h"
#include "system.h"

namespace {

/* Lines shown before the new ones when -n does not say, as tail shows. */
const size_t kDefaultLast = 10;

struct Follower {
    Options *options;
    Output output;
    Sink sink;
    LastLines last;                            /* what the files hold at the start, */
    std::vector<std::vector<KeptRecord>> kept; /* then per file what a round added */
    Tail tail;
    std::vector<bool> reported;
    bool trouble;
};

/* The tail's notes, said in turn. */
void say_notes(Follower &f)
{
    for (const std::string &note : f.tail.notes)
        print_note(note);
    f.tail.notes.clear();
}

/* Adds the files the operands name now and were not followed yet. */
void pick_up_new_files(Follower &f, bool first)
{
    std::vector<std::string> problems;
    tail_pick_up(f.tail, first ? &problems : nullptr);
    say_notes(f);
    for (const std::string &problem : problems) {
        print_note(problem);
        f.trouble = true;
    }
}

/* Shows the last lines of what the files hold now. */
void show_what_is_there(Follower &f)
{
    pick_up_new_files(f, true);
    Merger merger;
    std::vector<uint32_t> untimed;
    merge_start(merger, f.tail.sources, SPLIT_FOR_NOW, untimed);
    note_untimed(f.tail.sources, untimed);
    Record record;
    while (merge_next(merger, record))
        sink_take(f.sink, record);
    last_lines_show(f.last);
    /* A file named on the command line must be there at the start. */
    f.trouble |= report_failures(f.tail.sources, f.reported);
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
    const SplitEnd at_end = tail_look(f.tail, i, last_round);
    say_notes(f);
    Record record;
    while (tail_next(f.tail, i, at_end, record))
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
    tail_init(f.tail, o.operands);
    last_lines_init(f.last, output, o.last.value_or(kDefaultLast));
    sink_init(f.sink, &o.filter, last_lines_taker(f.last));
    show_what_is_there(f);
    output_flush(f.output);

    f.sink.taker = RecordTaker{&f, keep_for_round, false, nullptr, 0};
    TailRounds rounds;
    tail_rounds_start(rounds, o.duration.value_or(0));
    for (bool last_round = false; !last_round;) {
        last_round = tail_next_round(rounds);
        pick_up_new_files(f, false);
        f.kept.assign(f.tail.sources.size(), {});
        for (size_t i = 0; i < f.tail.sources.size(); i++)
            read_growth(f, i, last_round);
        report_failures(f.tail.sources, f.reported);
        show_round(f);
        if (ferror(output.out))
            break;
    }
    return finish(f.trouble, f.sink.matched);
}
