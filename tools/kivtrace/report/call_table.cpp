/*
 * call_table.cpp - the calls grouped, their figures and the slowest.
 */
#include "report/call_table.h"

#include <inttypes.h>

#include <algorithm>

#include "record/text.h"
#include "report/fingerprint.h"

namespace {

/* Slower first; of two as slow, the earlier. */
bool slower(const SlowCall &a, const SlowCall &b)
{
    // Serves both as the heap's order and as the final sort. The entry line breaks ties, so which
    // of two equally slow calls is kept does not hang on the order they ended in.
    if (a.duration_ms != b.duration_ms)
        return a.duration_ms > b.duration_ms;
    return a.entry_line < b.entry_line;
}

/* Whether a call as slow as this one is kept among the slowest; if so,
   room is made for it. */
bool room_for_slow(CallTable &table, const SlowCall &slow)
{
    // With none wanted the heap stays empty, and the size test below would hold at 0 == 0 and read
    // the front of an empty vector.
    if (table.slowest_wanted == 0)
        return false;
    if (table.slowest.size() == table.slowest_wanted) {
        // The front is the fastest call kept. With 90, 70 and 40 ms kept of 3 wanted, a call of 50
        // ms pushes out the 40, while another of 40 ms gets in only if it began earlier.
        if (!slower(slow, table.slowest.front()))
            return false;
        std::pop_heap(table.slowest.begin(), table.slowest.end(), slower);
        table.slowest.pop_back();
    }
    // From here the heap is one short of full or still filling, so a caller told true must follow
    // with keep_slow.
    return true;
}

void keep_slow(CallTable &table, SlowCall &&slow)
{
    table.slowest.push_back(std::move(slow));
    std::push_heap(table.slowest.begin(), table.slowest.end(), slower);
}

void keep_if_slow(CallTable &table, const Call &call, uint64_t duration)
{
    // The name is left empty until the call is known to be kept, which spares a string copy for
    // the rest. It must be copied then, as call.name points into the tracker's buffer, which is
    // cut back once the handler returns.
    SlowCall slow = {duration, call.entry_line, call.tid, call.source, call.start, {}};
    if (!room_for_slow(table, slow))
        return;
    slow.name.assign(call.name, call.name_size);
    keep_slow(table, std::move(slow));
}

/* The group of a key, made when new. */
CallGroup &group_of(CallTable &table, const std::string &key, uint64_t end)
{
    auto found = table.group_index.find(key);
    if (found == table.group_index.end()) {
        // The index maps to a position and not a pointer, since groups move when the vector grows.
        // For the same reason the reference returned holds only until the next group is made.
        found = table.group_index.emplace(key, table.groups.size()).first;
        table.groups.emplace_back();
        table.groups.back().key = key;
        table.groups.back().first_end = end;
    }
    return table.groups[found->second];
}

void merge_group(CallTable &table, CallGroup &group, const CallGroup &other)
{
    // Key and first_end stay those of the group merged into. Table totals are left alone too;
    // call_table_join adds them once at its end.
    group.count += other.count;
    group.open += other.open;
    group.cut += other.cut;
    group.timed += other.timed;
    group.errors += other.errors;
    group.total_ms += other.total_ms;
    // Only the form this table uses is merged, so both tables must have been set up with the same
    // bounded flag or the other's durations are lost.
    if (table.bounded)
        histogram_merge(group.histogram, other.histogram);
    else
        value_counts_merge(group.durations_ms, other.durations_ms);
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
    return one_line(message_or_none(key));
}

} // namespace

void call_table_init(CallTable &table, bool exact, size_t slowest_wanted, bool bounded)
{
    // Starts from a fresh value, so a table used before loses its groups, numbers and totals.
    table = CallTable{};
    table.exact = exact;
    table.bounded = bounded;
    table.slowest_wanted = slowest_wanted;
}

void call_group_key(const char *name, size_t size, bool exact, std::string &key)
{
    if (exact)
        key.assign(name, size);
    else
        fingerprint(name, size, false, key);
}

namespace {

/* The group of a numbered key, made when new. */
CallGroup &numbered_group(CallTable &table, uint32_t number, uint64_t end)
{
    size_t &place = table.key_groups[number];
    if (place == 0)
        place = size_t(&group_of(table, table.keys[number], end) - table.groups.data()) + 1;
    return table.groups[place - 1];
}

/* The number of a key, given when new. */
uint32_t key_number(CallTable &table, const std::string &key)
{
    const auto found = table.key_numbers.find(key);
    if (found != table.key_numbers.end())
        return found->second;
    // A key's number is its position in keys, so keys and key_groups must grow together.
    const uint32_t number = uint32_t(table.keys.size());
    table.keys.push_back(key);
    // Calls are numbered as they begin, but a group is made only when a call of it ends, which
    // keeps groups in the order of first ends.
    table.key_groups.push_back(0);
    table.key_numbers.emplace(key, number);
    return number;
}

} // namespace

uint32_t call_table_number(CallTable &table, const char *name, size_t size)
{
    call_group_key(name, size, table.exact, table.scratch);
    return key_number(table, table.scratch);
}

std::vector<uint32_t> call_table_numbers_of(CallTable &table, const CallTable &other)
{
    // Entry i is the number here of the other table's key i; calls_join uses this to translate the
    // group of calls still open. Keys new here get a number but no group yet.
    std::vector<uint32_t> numbers;
    for (const std::string &key : other.keys)
        numbers.push_back(key_number(table, key));
    return numbers;
}

size_t call_table_add(CallTable &table, const Call &call)
{
    CallGroup *numbered = nullptr;
    // A number given when the call began saves working out the fingerprint again. It must be one
    // of this table's own numbers; without a usable one the name is keyed afresh.
    if (call.group != CALL_NO_GROUP && call.group < table.keys.size()) {
        numbered = &numbered_group(table, call.group, call.exit_line);
    } else {
        call_group_key(call.name, call.name_size, table.exact, table.scratch);
        numbered = &group_of(table, table.scratch, call.exit_line);
    }
    CallGroup &group = *numbered;
    group.count++;
    table.calls++;
    group.open += call.how != CALL_CLOSED;
    group.cut += call.cut;
    group.errors += call.errors;
    table.stamped += call.has_start;
    // A call without a duration still counts in its group, but stays out of timed, the total and
    // the slowest.
    if (call_has_duration(call)) {
        const uint64_t duration = call_duration_ms(call);
        group.timed++;
        group.total_ms += duration;
        if (table.bounded)
            histogram_add(group.histogram, duration);
        else
            value_counts_add(group.durations_ms, duration);
        table.timed++;
        keep_if_slow(table, call, duration);
    }
    return size_t(&group - table.groups.data());
}

void call_table_join(CallTable &table, const CallTable &next, uint64_t base,
                     const std::vector<EndedCall> &ended)
{
    /* The groups new to the table are made in the order of the ends that
       make them: the calls ended here came first at their places, the
       next table's groups at the places of their first ends. */
    struct Maker {
        uint64_t end;
        bool ended;
        size_t index;
    };
    std::vector<Maker> makers;
    for (size_t i = 0; i < ended.size(); i++)
        makers.push_back({ended[i].call.exit_line, true, i});
    // Ended calls already carry their place in the whole stream, while first_end counts from the
    // start of the next part. With base 1000, a group first ended at 5 sorts at 1005, after a call
    // ended at 1003.
    for (size_t i = 0; i < next.groups.size(); i++)
        makers.push_back({next.groups[i].first_end + base, false, i});
    // One EXIT line can end several nested calls at the same place; a stable sort keeps them in
    // the order they ended.
    std::stable_sort(makers.begin(), makers.end(),
                     [](const Maker &a, const Maker &b) { return a.end < b.end; });
    for (const Maker &m : makers) {
        if (m.ended) {
            Call call = ended[m.index].call;
            // The stored pointer led into the tracker's name buffer, which has since been cut
            // back, so the name is taken from the copy kept beside the call.
            call.name = ended[m.index].name.data();
            call_table_add(table, call);
            continue;
        }
        const CallGroup &other = next.groups[m.index];
        merge_group(table, group_of(table, other.key, m.end), other);
    }
    // The next table's slowest are enough: with as many wanted there, a call it dropped has that
    // many slower ones ahead of it and could not be kept here either.
    for (SlowCall slow : next.slowest) {
        slow.entry_line += base;
        if (room_for_slow(table, slow))
            keep_slow(table, std::move(slow));
    }
    // The calls in ended were counted by call_table_add above, so only the next table's own are
    // added.
    table.calls += next.calls;
    table.timed += next.timed;
    table.stamped += next.stamped;
}

namespace {

uint32_t table_number(void *context, const char *name, size_t size)
{
    return call_table_number(*static_cast<CallTable *>(context), name, size);
}

} // namespace

CallHandler call_table_handler(CallTable &table)
{
    // The handler holds a bare pointer to the table, which must stay in place while the tracker
    // uses it. No begin callback is needed, as calls are counted when they end.
    return CallHandler{&table, nullptr, table_end, table_number};
}

uint64_t percentile_ms(std::vector<uint64_t> &durations, unsigned percent)
{
    if (durations.empty())
        return 0;
    // Asking for several percentiles in turn sorts only once. The rank counts from 1, hence the
    // minus one below.
    if (!std::is_sorted(durations.begin(), durations.end()))
        std::sort(durations.begin(), durations.end());
    return durations[nearest_rank(durations.size(), percent) - 1];
}

CallFigures call_group_figures(CallGroup &group)
{
    CallFigures figures = {};
    const Histogram &h = group.histogram;
    // Only a bounded table fills the histogram, so its count tells which form the group holds.
    if (h.count > 0) {
        figures.mean_ms = histogram_mean(h);
        figures.median_ms = histogram_percentile(h, 50);
        figures.p95_ms = histogram_percentile(h, 95);
        figures.p99_ms = histogram_percentile(h, 99);
        figures.max_ms = h.max;
        return figures;
    }
    const ValueCounts &durations = group.durations_ms;
    // Also keeps the mean below from dividing by zero.
    if (durations.count == 0)
        return figures;
    figures.mean_ms = double(group.total_ms) / double(durations.count);
    figures.median_ms = value_counts_percentile(durations, 50);
    figures.p95_ms = value_counts_percentile(durations, 95);
    figures.p99_ms = value_counts_percentile(durations, 99);
    figures.max_ms = value_counts_percentile(durations, 100);
    return figures;
}

std::vector<CallGroup *> call_groups_ranked(CallTable &table)
{
    // The pointers lead into table.groups and go stale once a group is added.
    std::vector<CallGroup *> groups;
    for (CallGroup &group : table.groups)
        groups.push_back(&group);
    std::sort(groups.begin(), groups.end(), [](const CallGroup *a, const CallGroup *b) {
        if (a->total_ms != b->total_ms)
            return a->total_ms > b->total_ms;
        if (a->count != b->count)
            return a->count > b->count;
        // Keys differ between groups, so the order is fully settled and the listing repeats from
        // run to run.
        return a->key < b->key;
    });
    return groups;
}

std::vector<SlowCall> call_table_slowest(const CallTable &table)
{
    // A heap only promises its front, so a copy is sorted and the table's heap is left intact.
    std::vector<SlowCall> slowest = table.slowest;
    std::sort(slowest.begin(), slowest.end(), slower);
    return slowest;
}

void call_table_print(CallTable &table, const std::vector<std::string> &sources, size_t top,
                      FILE *out)
{
    std::vector<CallGroup *> groups = call_groups_ranked(table);
    if (groups.size() > top)
        groups.resize(top);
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
        // Dashes keep a group with no measured call from reading as one that took 0 ms.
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
        const std::string file = slow.source < sources.size() ? sources[slow.source] : "";
        fprintf(out, "%10" PRIu64 " %8s  %-23s  %s (%s)\n", slow.duration_ms,
                tid_text(slow.tid).c_str(), time_text(slow.start).c_str(),
                one_line(message_or_none(slow.name)).c_str(), file.c_str());
    }
}

const char *call_table_note(const CallTracker &tracker, const CallTable &table)
{
    // Asked first, because without calls stamped is 0 as well and the advice on time stamps would
    // mislead.
    if (tracker.calls == 0)
        return "no ENTRY lines: no calls";
    if (table.stamped == 0)
        return "the calls have no durations: those need time stamps in the trace "
               "(the time-stamp option, 2, of TraceOption)";
    return nullptr;
}
