/*
 * calls.cpp - matching ENTRY and EXIT lines into calls.
 */
#include "report/calls.h"

#include <string.h>

#include <algorithm>

#include "record/hash.h"
#include "record/timestamp.h"
#include "report/fingerprint.h"

namespace {

/* Below this depth the open calls are searched one by one; from it on,
   the thread's name hashes tell first whether any can match. */
const size_t kIndexDepth = 64;

/* No open call is named by an EXIT; a thread has seen no ENTRY or EXIT. */
const size_t kNoCall = SIZE_MAX;
const uint64_t kNever = UINT64_MAX;

bool is_trailing_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* A record's message without the white space and line break at its end. */
size_t trimmed_message(const Record &r, const char *&message)
{
    const MessageText m = record_message(r);
    message = m.text;
    size_t size = m.size;
    while (size > 0 && is_trailing_space(message[size - 1]))
        size--;
    return size;
}

/* Whether the first length bytes of a message end at a word boundary. */
bool at_word_boundary(const char *message, size_t size, size_t length)
{
    return length == size || !is_word_byte(static_cast<unsigned char>(message[length - 1])) ||
           !is_word_byte(static_cast<unsigned char>(message[length]));
}

/* Whether a message begins with a name at a word boundary. */
bool begins_with_name(const char *message, size_t size, const char *name, size_t name_size)
{
    return name_size > 0 && name_size <= size && memcmp(message, name, name_size) == 0 &&
           at_word_boundary(message, size, name_size);
}

ThreadCalls &thread_of(CallTracker &t, uint64_t key)
{
    if (t.recent != 0 && t.threads[t.recent - 1].key == key)
        return t.threads[t.recent - 1];
    size_t &memo = t.memo[hash_slot(key, CALLS_MEMO_BITS)];
    if (memo != 0 && memo <= t.threads.size() && t.threads[memo - 1].key == key) {
        t.recent = memo;
        return t.threads[memo - 1];
    }
    auto found = t.thread_index.find(key);
    if (found == t.thread_index.end()) {
        found = t.thread_index.emplace(key, t.threads.size()).first;
        t.threads.emplace_back();
        t.threads.back().key = key;
        t.threads.back().indexed = false;
        t.threads.back().errors = 0;
        t.threads.back().first_call_line = kNever;
        t.threads.back().seam_dropped = 0;
    }
    t.recent = memo = found->second + 1;
    return t.threads[found->second];
}

void index_name(ThreadCalls &thread, const OpenCall &call)
{
    thread.name_hashes[hash_bytes(thread.names.data() + call.name_offset, call.name_size)]++;
}

void unindex_name(ThreadCalls &thread, const OpenCall &call)
{
    auto found =
        thread.name_hashes.find(hash_bytes(thread.names.data() + call.name_offset, call.name_size));
    if (found != thread.name_hashes.end() && --found->second == 0)
        thread.name_hashes.erase(found);
}

/* A deep stack about to be searched has its name hashes. */
void make_index(ThreadCalls &thread)
{
    if (thread.indexed || thread.stack.size() < kIndexDepth)
        return;
    thread.indexed = true;
    for (const OpenCall &each : thread.stack)
        index_name(thread, each);
}

/* Whether some open call's name may be a prefix of the message at a word
   boundary: some such prefix has the hash of an open call's name. */
bool may_match(const ThreadCalls &thread, const char *message, size_t size)
{
    uint64_t hash = HASH_START;
    for (size_t i = 0; i < size; i++) {
        hash = hash_step(hash, static_cast<unsigned char>(message[i]));
        if (at_word_boundary(message, size, i + 1) && thread.name_hashes.count(hash))
            return true;
    }
    return false;
}

/* The place of the innermost of the first depth open calls that the
   message names, or kNoCall. */
size_t named_call(const ThreadCalls &thread, size_t depth, const char *message, size_t size)
{
    if (thread.indexed && !may_match(thread, message, size))
        return kNoCall;
    for (size_t i = depth; i-- > 0;) {
        const OpenCall &open = thread.stack[i];
        if (begins_with_name(message, size, thread.names.data() + open.name_offset, open.name_size))
            return i;
    }
    return kNoCall;
}

Call call_of(const ThreadCalls &thread, size_t depth)
{
    const OpenCall &open = thread.stack[depth];
    Call call = {};
    call.name = thread.names.data() + open.name_offset;
    call.name_size = open.name_size;
    call.tid = thread_key_tid(thread.key);
    call.operand = thread_key_operand(thread.key);
    call.depth = uint32_t(depth);
    call.source = open.source;
    call.entry_line = open.entry_line;
    call.has_start = open.has_start;
    call.start = open.start;
    call.start_ms = open.start_ms;
    call.cut = open.cut;
    call.errors = thread.errors - open.errors_before;
    call.group = open.group;
    return call;
}

/* Reports the end of the innermost open call and drops it. */
void end_top(CallTracker &t, ThreadCalls &thread, CallEnd how, const Record *closing, uint64_t line)
{
    Call call = call_of(thread, thread.stack.size() - 1);
    call.how = how;
    call.exit_line = line;
    if (closing && closing->has_time) {
        call.has_end = true;
        call.end = closing->time;
        call.end_ms = time_milliseconds(closing->time, &t.ms_cache);
    }
    if (how == CALL_CLOSED) {
        call.cut |= closing->kind == RECORD_FRAGMENT;
        call.exit_size = trimmed_message(*closing, call.exit_message);
    }
    if (t.handler.end)
        t.handler.end(t.handler.context, call);
    const OpenCall &top = thread.stack.back();
    if (thread.indexed)
        unindex_name(thread, top);
    thread.names.resize(top.name_offset);
    thread.stack.pop_back();
    if (thread.indexed && thread.stack.size() < kIndexDepth / 4) {
        thread.indexed = false;
        thread.name_hashes.clear();
    }
}

/* Puts a call on its thread's stack, at the stream's current place. */
void push_call(CallTracker &t, ThreadCalls &thread, const char *name, size_t name_size,
               const OpenCall &call)
{
    OpenCall open = call;
    open.name_offset = thread.names.size();
    open.name_size = uint32_t(name_size);
    open.entry_line = t.line;
    open.errors_before = thread.errors;
    open.group =
        t.handler.group ? t.handler.group(t.handler.context, name, name_size) : CALL_NO_GROUP;
    thread.names.append(name, name_size);
    thread.stack.push_back(open);
    if (thread.indexed) {
        index_name(thread, open);
    } else if (thread.stack.size() >= kIndexDepth) {
        thread.indexed = true;
        for (const OpenCall &each : thread.stack)
            index_name(thread, each);
    }
    t.calls++;
    if (t.handler.begin) {
        Call begun = call_of(thread, thread.stack.size() - 1);
        begun.how = CALL_OPEN;
        t.handler.begin(t.handler.context, begun);
    }
}

void open_call(CallTracker &t, ThreadCalls &thread, const Record &r)
{
    const char *name;
    const size_t name_size = trimmed_message(r, name);
    OpenCall open = {};
    open.source = r.source;
    open.has_start = r.has_time;
    open.start = r.has_time ? r.time : 0;
    open.start_ms = r.has_time ? time_milliseconds(r.time, &t.ms_cache) : 0;
    open.cut = r.kind == RECORD_FRAGMENT;
    push_call(t, thread, name, name_size, open);
}

/* After a seam: an EXIT line that met, or may have met, the calls open
   before the part. */
void note_seam_exit(CallTracker &t, ThreadCalls &thread, const Record &r, bool check,
                    const char *message, size_t size)
{
    if (thread.seam.size() == SEAM_EXITS_KEPT) {
        thread.seam_dropped++;
        return;
    }
    thread.seam.push_back(SeamExit{check, r.kind == RECORD_FRAGMENT, r.has_time, r.time,
                                   r.has_time ? time_milliseconds(r.time, &t.ms_cache) : 0, t.line,
                                   thread.errors, std::string(message, size)});
}

/* Ends the calls an EXIT line closes: the one it names (the innermost
   when it names none), and those inside it, unclosed. */
void close_named(CallTracker &t, ThreadCalls &thread, size_t named, const Record &r, uint64_t line)
{
    const size_t closed = named == kNoCall ? thread.stack.size() - 1 : named;
    while (thread.stack.size() > closed + 1)
        end_top(t, thread, CALL_UNCLOSED, &r, line);
    end_top(t, thread, CALL_CLOSED, &r, line);
}

void close_call(CallTracker &t, ThreadCalls &thread, const Record &r)
{
    const char *message;
    const size_t size = trimmed_message(r, message);
    if (thread.stack.empty()) {
        if (t.after_seam)
            note_seam_exit(t, thread, r, false, message, size);
        else
            t.stray_exits++;
        return;
    }
    make_index(thread);
    const size_t named = named_call(thread, thread.stack.size(), message, size);
    if (named == kNoCall && t.after_seam)
        note_seam_exit(t, thread, r, true, message, size);
    close_named(t, thread, named, r, t.line);
}

/* An ERROR line counts in the calls open on its thread, if any. */
void count_error(CallTracker &t, uint64_t key)
{
    /* After a seam the calls open before may be any thread's. */
    if (t.after_seam) {
        thread_of(t, key).errors++;
        return;
    }
    if (t.recent != 0 && t.threads[t.recent - 1].key == key) {
        t.threads[t.recent - 1].errors++; /* counted even with none open: harmless */
        return;
    }
    const auto found = t.thread_index.find(key);
    if (found != t.thread_index.end())
        t.threads[found->second].errors++;
}

} // namespace

const char *call_end_name(CallEnd how)
{
    static const char *const kNames[] = {"closed", "unclosed", "open"};
    return kNames[how];
}

void calls_init(CallTracker &t, CallHandler handler)
{
    t.handler = handler;
    t.line = 0;
    t.calls = 0;
    t.stray_exits = 0;
    t.threads.clear();
    t.thread_index.clear();
    t.recent = 0;
    std::fill(std::begin(t.memo), std::end(t.memo), 0);
    t.ms_cache.valid = false;
    t.after_seam = false;
    t.parts = t.parts_in_stream = 1;
}

/* The thread of an ENTRY or EXIT line: where the thread was first seen
   is where its first such line was. */
ThreadCalls &calling_thread(CallTracker &t, const Record &r)
{
    ThreadCalls &thread = thread_of(t, thread_key(r));
    if (thread.first_call_line == kNever)
        thread.first_call_line = t.line;
    return thread;
}

void calls_add(CallTracker &t, const Record &r)
{
    if (record_is_line(r)) {
        if (r.category == CAT_ENTRY)
            open_call(t, calling_thread(t, r), r);
        else if (r.category == CAT_EXIT)
            close_call(t, calling_thread(t, r), r);
        else if (r.category == CAT_ERROR)
            count_error(t, thread_key(r));
    }
    t.line++;
}

void calls_finish(CallTracker &t)
{
    const uint64_t last = t.line > 0 ? t.line - 1 : 0;
    for (ThreadCalls &thread : t.threads)
        while (!thread.stack.empty())
            end_top(t, thread, CALL_OPEN, nullptr, last);
}

std::vector<Call> calls_open(const CallTracker &t)
{
    std::vector<Call> open;
    for (const ThreadCalls &thread : t.threads)
        for (size_t depth = 0; depth < thread.stack.size(); depth++) {
            open.push_back(call_of(thread, depth));
            open.back().how = CALL_OPEN;
        }
    return open;
}

void calls_reopen(CallTracker &t, const Call &call)
{
    OpenCall open = {};
    open.source = call.source;
    open.has_start = call.has_start;
    open.start = call.has_start ? call.start : 0;
    open.start_ms = call.has_start ? time_milliseconds(call.start) : 0;
    open.cut = call.cut;
    push_call(t, thread_of(t, thread_key_of(call.operand, call.tid)), call.name, call.name_size,
              open);
    t.line++;
}

namespace {

ThreadCalls *thread_found(CallTracker &t, uint64_t key)
{
    const auto found = t.thread_index.find(key);
    return found == t.thread_index.end() ? nullptr : &t.threads[found->second];
}

/* Whether the EXIT lines of a thread after a seam go as they went when
   they meet the calls open on it before: none that closed one of its own
   calls names one of those, and none was dropped while any stays open. */
bool seam_holds(const ThreadCalls *before, const ThreadCalls &after)
{
    size_t depth = before ? before->stack.size() : 0;
    for (const SeamExit &exit : after.seam) {
        if (depth == 0)
            return true;
        const size_t named = named_call(*before, depth, exit.message.data(), exit.message.size());
        if (exit.check && named != kNoCall)
            return false;
        if (!exit.check)
            depth = named == kNoCall ? depth - 1 : named;
    }
    return after.seam_dropped == 0 || depth == 0;
}

void keep_ended(void *context, const Call &call)
{
    auto &ended = *static_cast<std::vector<EndedCall> *>(context);
    ended.push_back(EndedCall{call, std::string(call.name, call.name_size)});
}

/* Closes the calls open before the seam that the thread's EXIT lines after
   it close, as in one pass. */
void meet_seam(CallTracker &t, ThreadCalls *before, const ThreadCalls &after, uint64_t base)
{
    if (before == nullptr) {
        for (const SeamExit &exit : after.seam)
            t.stray_exits += !exit.check;
        t.stray_exits += after.seam_dropped;
        return;
    }
    const uint64_t errors = before->errors;
    for (const SeamExit &exit : after.seam) {
        if (before->stack.empty()) {
            t.stray_exits += !exit.check;
            continue;
        }
        if (exit.check)
            continue;
        Record closing = {};
        closing.kind = exit.cut ? RECORD_FRAGMENT : RECORD_LINE;
        closing.has_time = exit.has_time;
        closing.time = exit.time;
        before->errors = errors + exit.errors;
        close_named(t, *before,
                    named_call(*before, before->stack.size(), exit.message.data(),
                               exit.message.size()),
                    closing, base + exit.line);
    }
    t.stray_exits += after.seam_dropped;
    before->errors = errors;
}

/* The calls still open on a thread after the seam go on from those open
   before it, its ERROR lines counted after theirs. */
void go_on(ThreadCalls &before, const ThreadCalls &after, uint64_t base,
           const std::vector<uint32_t> &groups, uint32_t parts, uint32_t parts_in_stream)
{
    /* Room for the parts to come, guessed like those before. */
    const auto grow_for = [&](size_t size, size_t capacity) {
        const size_t guess = parts < parts_in_stream ? size / parts * parts_in_stream : size;
        return std::max({size, guess, 2 * capacity});
    };
    const size_t offset = before.names.size();
    if (before.names.capacity() < offset + after.names.size())
        before.names.reserve(grow_for(offset + after.names.size(), before.names.capacity()));
    before.names += after.names;
    const size_t depth = before.stack.size() + after.stack.size();
    if (before.stack.capacity() < depth)
        before.stack.reserve(grow_for(depth, before.stack.capacity()));
    for (OpenCall open : after.stack) {
        open.name_offset += offset;
        open.entry_line += base;
        open.errors_before += before.errors;
        if (open.group != CALL_NO_GROUP)
            open.group = groups[open.group];
        before.stack.push_back(open);
    }
    before.errors += after.errors;
    /* The name hashes are made anew when the stack is searched next. */
    if (!after.stack.empty()) {
        before.indexed = false;
        before.name_hashes.clear();
    }
}

void take_for_calls(void *context, const Record &record, bool)
{
    calls_add(*static_cast<CallTracker *>(context), record);
}

} // namespace

bool calls_join(CallTracker &t, const CallTracker &next, const std::vector<uint32_t> &groups,
                std::vector<EndedCall> &ended)
{
    const uint64_t base = t.line;
    for (const ThreadCalls &after : next.threads) {
        ThreadCalls *before = thread_found(t, after.key);
        if (before != nullptr && !after.seam.empty())
            make_index(*before);
        if (!seam_holds(before, after))
            return false;
    }
    const CallHandler handler = t.handler;
    t.handler = CallHandler{&ended, nullptr, keep_ended};
    for (const ThreadCalls &after : next.threads)
        if (!after.seam.empty() || after.seam_dropped > 0)
            meet_seam(t, thread_found(t, after.key), after, base);
    t.handler = handler;
    std::stable_sort(ended.begin(), ended.end(), [](const EndedCall &a, const EndedCall &b) {
        return a.call.exit_line < b.call.exit_line;
    });
    /* Threads new here are seen in the order of their first ENTRY or EXIT
       lines; one with ERROR lines alone is not seen at all. */
    std::vector<const ThreadCalls *> order;
    for (const ThreadCalls &after : next.threads)
        order.push_back(&after);
    std::stable_sort(order.begin(), order.end(), [](const ThreadCalls *a, const ThreadCalls *b) {
        return a->first_call_line < b->first_call_line;
    });
    for (const ThreadCalls *after : order) {
        ThreadCalls *before = thread_found(t, after->key);
        if (before == nullptr) {
            if (after->first_call_line == kNever)
                continue;
            t.thread_index.emplace(after->key, t.threads.size());
            t.threads.emplace_back();
            before = &t.threads.back();
            before->key = after->key;
            before->errors = 0;
            before->indexed = false;
            before->first_call_line = after->first_call_line + base;
            before->seam_dropped = 0;
        }
        go_on(*before, *after, base, groups, t.parts + next.parts, t.parts_in_stream);
    }
    t.parts += next.parts;
    t.recent = 0;
    t.line += next.line;
    t.calls += next.calls;
    t.stray_exits += next.stray_exits;
    return true;
}

RecordTaker calls_taker(CallTracker &tracker)
{
    return RecordTaker{&tracker, take_for_calls, false, nullptr, 0};
}
