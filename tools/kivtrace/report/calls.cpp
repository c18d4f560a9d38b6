/*
 * calls.cpp - matching ENTRY and EXIT lines into calls, and the table.
 */
#include "report/calls.h"

#include <inttypes.h>
#include <string.h>

#include <algorithm>

#include "record/timestamp.h"
#include "report/fingerprint.h"

namespace {

/* Below this depth the open calls are searched one by one; from it on,
   the thread's name hashes tell first whether any can match. */
const size_t kIndexDepth = 64;

const uint64_t kHashStart = 14695981039346656037ull, kHashPrime = 1099511628211ull;

uint64_t hash_step(uint64_t hash, unsigned char c)
{
    return (hash ^ c) * kHashPrime;
}

uint64_t hash_of(const char *text, size_t size)
{
    uint64_t hash = kHashStart;
    for (size_t i = 0; i < size; i++)
        hash = hash_step(hash, static_cast<unsigned char>(text[i]));
    return hash;
}

bool is_trailing_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/* A record's message without the white space and line break at its end. */
size_t trimmed_message(const Record &r, const char *&message)
{
    message = r.text + r.head_size;
    size_t size = r.size - r.head_size;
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

ThreadCalls &thread_of(CallTracker &t, uint32_t tid)
{
    if (t.recent != 0 && t.threads[t.recent - 1].tid == tid)
        return t.threads[t.recent - 1];
    auto found = t.thread_index.find(tid);
    if (found == t.thread_index.end()) {
        found = t.thread_index.emplace(tid, t.threads.size()).first;
        t.threads.emplace_back();
        t.threads.back().tid = tid;
        t.threads.back().indexed = false;
    }
    t.recent = found->second + 1;
    return t.threads[found->second];
}

void index_name(ThreadCalls &thread, const OpenCall &call)
{
    thread.name_hashes[hash_of(thread.names.data() + call.name_offset, call.name_size)]++;
}

void unindex_name(ThreadCalls &thread, const OpenCall &call)
{
    auto found =
        thread.name_hashes.find(hash_of(thread.names.data() + call.name_offset, call.name_size));
    if (found != thread.name_hashes.end() && --found->second == 0)
        thread.name_hashes.erase(found);
}

/* Whether some open call's name may be a prefix of the message at a word
   boundary: some such prefix has the hash of an open call's name. */
bool may_match(const ThreadCalls &thread, const char *message, size_t size)
{
    uint64_t hash = kHashStart;
    for (size_t i = 0; i < size; i++) {
        hash = hash_step(hash, static_cast<unsigned char>(message[i]));
        if (at_word_boundary(message, size, i + 1) && thread.name_hashes.count(hash))
            return true;
    }
    return false;
}

/* The place in the stack of the call an EXIT closes. */
size_t call_to_close(const ThreadCalls &thread, const char *message, size_t size)
{
    const size_t top = thread.stack.size() - 1;
    if (thread.indexed && !may_match(thread, message, size))
        return top;
    for (size_t i = thread.stack.size(); i-- > 0;) {
        const OpenCall &open = thread.stack[i];
        if (begins_with_name(message, size, thread.names.data() + open.name_offset, open.name_size))
            return i;
    }
    return top;
}

Call call_of(const ThreadCalls &thread, size_t depth)
{
    const OpenCall &open = thread.stack[depth];
    Call call = {};
    call.name = thread.names.data() + open.name_offset;
    call.name_size = open.name_size;
    call.tid = thread.tid;
    call.depth = uint32_t(depth);
    call.source = open.source;
    call.entry_line = open.entry_line;
    call.has_start = open.has_start;
    call.start = open.start;
    call.start_ms = open.start_ms;
    call.cut = open.cut;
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
        call.end_ms = time_milliseconds(closing->time);
    }
    if (how == CALL_CLOSED && closing->kind == RECORD_FRAGMENT)
        call.cut = true;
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

void open_call(CallTracker &t, ThreadCalls &thread, const Record &r)
{
    const char *name;
    const size_t name_size = trimmed_message(r, name);
    OpenCall open;
    open.name_offset = thread.names.size();
    open.name_size = uint32_t(name_size);
    open.source = r.source;
    open.entry_line = t.line;
    open.has_start = r.has_time;
    open.start = r.has_time ? r.time : 0;
    open.start_ms = r.has_time ? time_milliseconds(r.time) : 0;
    open.cut = r.kind == RECORD_FRAGMENT;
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
        Call call = call_of(thread, thread.stack.size() - 1);
        call.how = CALL_OPEN;
        t.handler.begin(t.handler.context, call);
    }
}

void close_call(CallTracker &t, ThreadCalls &thread, const Record &r)
{
    if (thread.stack.empty()) {
        t.stray_exits++;
        return;
    }
    const char *message;
    const size_t size = trimmed_message(r, message);
    const size_t closed = call_to_close(thread, message, size);
    while (thread.stack.size() > closed + 1)
        end_top(t, thread, CALL_UNCLOSED, &r, t.line);
    end_top(t, thread, CALL_CLOSED, &r, t.line);
}

} // namespace

void calls_init(CallTracker &t, CallHandler handler)
{
    t.handler = handler;
    t.line = 0;
    t.calls = 0;
    t.stray_exits = 0;
    t.threads.clear();
    t.thread_index.clear();
    t.recent = 0;
}

void calls_add(CallTracker &t, const Record &r)
{
    if (record_has_prefix(r) && r.kind != RECORD_CONTINUATION &&
        (r.category == CAT_ENTRY || r.category == CAT_EXIT)) {
        ThreadCalls &thread = thread_of(t, r.tid);
        if (r.category == CAT_ENTRY)
            open_call(t, thread, r);
        else
            close_call(t, thread, r);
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

namespace {

void take_for_calls(void *context, const Record &record, bool)
{
    calls_add(*static_cast<CallTracker *>(context), record);
}

} // namespace

RecordTaker calls_taker(CallTracker &tracker)
{
    return RecordTaker{&tracker, take_for_calls, false, nullptr, 0};
}

/* The table. */

namespace {

/* Slower first; of two as slow, the earlier. */
bool slower(const SlowCall &a, const SlowCall &b)
{
    if (a.duration_ms != b.duration_ms)
        return a.duration_ms > b.duration_ms;
    return a.entry_line < b.entry_line;
}

void keep_if_slow(CallTable &table, const Call &call, uint64_t duration)
{
    if (table.slowest_wanted == 0)
        return;
    SlowCall slow = {duration, call.entry_line, call.tid, call.source, call.start, {}};
    if (table.slowest.size() == table.slowest_wanted) {
        if (!slower(slow, table.slowest.front()))
            return;
        std::pop_heap(table.slowest.begin(), table.slowest.end(), slower);
        table.slowest.pop_back();
    }
    slow.name.assign(call.name, call.name_size);
    table.slowest.push_back(std::move(slow));
    std::push_heap(table.slowest.begin(), table.slowest.end(), slower);
}

void table_end(void *context, const Call &call)
{
    call_table_add(*static_cast<CallTable *>(context), call);
}

/* A name on one line: control bytes shown as blanks. */
std::string one_line(const std::string &text)
{
    std::string line = text;
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
}

std::string shown_key(const std::string &key)
{
    return key.empty() ? "(no message)" : one_line(key);
}

} // namespace

void call_table_init(CallTable &table, bool exact, size_t slowest_wanted)
{
    table = CallTable{};
    table.exact = exact;
    table.slowest_wanted = slowest_wanted;
}

size_t call_table_add(CallTable &table, const Call &call)
{
    if (table.exact)
        table.scratch.assign(call.name, call.name_size);
    else
        fingerprint(call.name, call.name_size, false, table.scratch);
    auto found = table.group_index.find(table.scratch);
    if (found == table.group_index.end()) {
        found = table.group_index.emplace(table.scratch, table.groups.size()).first;
        table.groups.emplace_back();
        table.groups.back().key = table.scratch;
    }
    CallGroup &group = table.groups[found->second];
    group.count++;
    table.calls++;
    group.open += call.how != CALL_CLOSED;
    group.cut += call.cut;
    table.stamped += call.has_start;
    if (call_has_duration(call)) {
        const uint64_t duration = call_duration_ms(call);
        group.timed++;
        group.total_ms += duration;
        group.durations_ms.push_back(duration);
        table.timed++;
        keep_if_slow(table, call, duration);
    }
    return found->second;
}

CallHandler call_table_handler(CallTable &table)
{
    return CallHandler{&table, nullptr, table_end};
}

uint64_t percentile_ms(std::vector<uint64_t> &durations, unsigned percent)
{
    if (durations.empty())
        return 0;
    if (!std::is_sorted(durations.begin(), durations.end()))
        std::sort(durations.begin(), durations.end());
    size_t rank = (durations.size() * percent + 99) / 100; /* ceil(n * p / 100), from 1 */
    if (rank == 0)
        rank = 1;
    return durations[rank - 1];
}

CallFigures call_group_figures(CallGroup &group)
{
    CallFigures figures = {};
    if (group.durations_ms.empty())
        return figures;
    figures.mean_ms = double(group.total_ms) / double(group.durations_ms.size());
    figures.median_ms = percentile_ms(group.durations_ms, 50);
    figures.p95_ms = percentile_ms(group.durations_ms, 95);
    figures.p99_ms = percentile_ms(group.durations_ms, 99);
    figures.max_ms = group.durations_ms.back();
    return figures;
}

std::vector<CallGroup *> call_groups_ranked(CallTable &table)
{
    std::vector<CallGroup *> groups;
    for (CallGroup &group : table.groups)
        groups.push_back(&group);
    std::sort(groups.begin(), groups.end(), [](const CallGroup *a, const CallGroup *b) {
        if (a->total_ms != b->total_ms)
            return a->total_ms > b->total_ms;
        if (a->count != b->count)
            return a->count > b->count;
        return a->key < b->key;
    });
    return groups;
}

std::vector<SlowCall> call_table_slowest(const CallTable &table)
{
    std::vector<SlowCall> slowest = table.slowest;
    std::sort(slowest.begin(), slowest.end(), slower);
    return slowest;
}

void call_table_print(CallTable &table, const std::vector<std::string> &sources, FILE *out)
{
    const std::vector<CallGroup *> groups = call_groups_ranked(table);
    const bool timed = table.timed > 0;
    if (timed)
        fprintf(out, "%10s %8s %6s %12s %10s %9s %9s %9s %9s  %s\n", "calls", "open", "cut",
                "total ms", "mean ms", "median", "p95", "p99", "max", "call");
    else
        fprintf(out, "%10s %8s %6s  %s\n", "calls", "open", "cut", "call");
    for (CallGroup *group : groups) {
        const std::string key = shown_key(group->key);
        if (!timed) {
            fprintf(out, "%10" PRIu64 " %8" PRIu64 " %6" PRIu64 "  %s\n", group->count, group->open,
                    group->cut, key.c_str());
            continue;
        }
        const CallFigures f = call_group_figures(*group);
        if (group->timed == 0) {
            fprintf(out, "%10" PRIu64 " %8" PRIu64 " %6" PRIu64 " %12s %10s %9s %9s %9s %9s  %s\n",
                    group->count, group->open, group->cut, "-", "-", "-", "-", "-", "-",
                    key.c_str());
            continue;
        }
        fprintf(out,
                "%10" PRIu64 " %8" PRIu64 " %6" PRIu64 " %12" PRIu64 " %10.3f %9" PRIu64
                " %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "  %s\n",
                group->count, group->open, group->cut, group->total_ms, f.mean_ms, f.median_ms,
                f.p95_ms, f.p99_ms, f.max_ms, key.c_str());
    }
    if (!timed || table.slowest.empty())
        return;

    const std::vector<SlowCall> slowest = call_table_slowest(table);
    fprintf(out, "\nslowest calls\n%10s %8s  %-23s  %s\n", "ms", "thread", "start", "call (file)");
    for (const SlowCall &slow : slowest) {
        char start[TIME_TEXT_SIZE], tid[16];
        format_time(slow.start, start, sizeof start);
        snprintf(tid, sizeof tid, "%x", slow.tid);
        const std::string file = slow.source < sources.size() ? sources[slow.source] : "";
        fprintf(out, "%10" PRIu64 " %8s  %-23s  %s (%s)\n", slow.duration_ms, tid, start,
                one_line(slow.name.empty() ? "(no message)" : slow.name).c_str(), file.c_str());
    }
}

const char *call_table_note(const CallTracker &tracker, const CallTable &table)
{
    if (tracker.calls == 0)
        return "no ENTRY lines: no calls";
    if (table.stamped == 0)
        return "the calls have no durations: those need time stamps in the trace "
               "(the time-stamp option, 2, of TraceOption)";
    return nullptr;
}
