/*
 * context.cpp - showing each thread's lines around its matches.
 */
#include "output/context.h"

namespace {

/* A line goes on the group shown last only when it is of the same thread
   and the next of its lines: else a separator parts them. */
void show(ThreadContext &context, ContextThread &thread, uint64_t key, const Record &record,
          uint64_t place)
{
    // If places 4 and 5 of a thread are shown in turn they join; a line of another thread shown
    // between them, or a jump from 4 to 6, brings the separator.
    if (context.shown_any &&
        !(context.last_shown == key && thread.shown && thread.adjacent == place))
        print_text(context.output, CONTEXT_SEPARATOR "\n");
    print_record(context.output, record);
    context.shown_any = true;
    context.last_shown = key;
    thread.shown = true;
    thread.adjacent = place + 1;
}

void show_kept(ThreadContext &context, ContextThread &thread, uint64_t key, const KeptRecord &kept,
               uint64_t place)
{
    Record record = kept.record;
    record.text = kept.text.data();
    show(context, thread, key, record, place);
}

void take(void *context, const Record &record, bool matched)
{
    context_take(*static_cast<ThreadContext *>(context), record, matched);
}

} // namespace

void context_init(ThreadContext &context, Output output, size_t before, size_t after)
{
    context.output = output;
    context.before = before;
    context.after = after;
    context.shown_any = false;
    context.last_shown = 0;
    context.threads.clear();
}

void context_take(ThreadContext &context, const Record &record, bool matched)
{
    const uint64_t key = thread_key(record);
    // A thread met for the first time gets a zeroed entry: place 0, nothing shown, nothing owed.
    ContextThread &thread = context.threads[key];
    // Each record takes a place, shown or not, which is how a gap is noticed later.
    const uint64_t place = thread.next++;
    if (matched) {
        // The kept lines directly precede the match in their thread: with the match at place 10
        // and three kept, they are 7, 8 and 9.
        uint64_t kept_place = place - thread.before.size();
        for (const KeptRecord &kept : thread.before)
            show_kept(context, thread, key, kept, kept_place++);
        thread.before.clear();
        show(context, thread, key, record, place);
        // A match among the lines after another starts the count afresh rather than adding to it.
        thread.after_left = context.after;
    } else if (thread.after_left > 0) {
        show(context, thread, key, record, place);
        thread.after_left--;
    } else if (context.before > 0) {
        // The oldest goes first, so a thread never holds more than `before` lines.
        if (thread.before.size() == context.before)
            thread.before.pop_front();
        thread.before.emplace_back();
        keep_record(record, thread.before.back());
    }
}

RecordTaker context_taker(ThreadContext &context)
{
    // Asking for all records makes sink_take pass on those that do not match, and having no
    // take_lines keeps the sink from sending whole runs, which would bypass context_take.
    return RecordTaker{&context, take, true, nullptr, 0};
}
