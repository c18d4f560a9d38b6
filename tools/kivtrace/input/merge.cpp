/*
 * merge.cpp - a k-way merge over one record per source.
 */
#include "input/merge.h"

#include <algorithm>

namespace {

struct Later {
    const Merger *m;
    /* The heap's order: std's heaps put the greatest first. */
    bool operator()(uint32_t a, uint32_t b) const
    {
        const uint64_t ta = m->heads[a].order_time, tb = m->heads[b].order_time;
        return ta != tb ? ta > tb : a > b;
    }
};

void push(Merger &m, uint32_t source)
{
    m.heap.push_back(source);
    std::push_heap(m.heap.begin(), m.heap.end(), Later{&m});
}

/* The first source with a record from this one on in its history. */
uint32_t with_a_head(const Merger &m, uint32_t source)
{
    while (source != SOURCE_NONE && !m.has_head[source])
        source = (*m.sources)[source].next_in_history;
    return source;
}

void read_head(Merger &m, uint32_t source)
{
    m.has_head[source] = source_next((*m.sources)[source], m.heads[source], m.at_end);
    if (!m.by_time)
        return;
    /* A file done with, the next of its history takes its place. */
    const uint32_t next = with_a_head(m, source);
    if (next != SOURCE_NONE)
        push(m, next);
}

} // namespace

void merge_start(Merger &m, std::vector<Source> &sources, SplitEnd at_end,
                 std::vector<uint32_t> &untimed)
{
    const uint32_t count = uint32_t(sources.size());
    m.sources = &sources;
    m.at_end = at_end;
    m.by_time = false;
    m.heads.assign(count, Record{});
    m.has_head.assign(count, false);
    m.heap.clear();
    m.current = 0;
    m.taken = false;
    std::vector<bool> continues(count);
    for (uint32_t i = 0; i < count; i++) {
        read_head(m, i);
        const Splitter &splitter = sources[i].splitter;
        if (m.has_head[i] && splitter.prefix_seen && !splitter.first_timed)
            untimed.push_back(i);
        if (sources[i].next_in_history != SOURCE_NONE)
            continues[sources[i].next_in_history] = true;
    }
    /* Each history merges from its first file with a record. */
    std::vector<uint32_t> firsts;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t first = continues[i] ? SOURCE_NONE : with_a_head(m, i);
        if (first != SOURCE_NONE)
            firsts.push_back(first);
    }
    m.by_time = firsts.size() > 1 && untimed.empty();
    if (m.by_time) {
        m.heap = firsts;
        std::make_heap(m.heap.begin(), m.heap.end(), Later{&m});
    }
    if (firsts.size() <= 1)
        untimed.clear();
}

namespace {

/* One file after another: each file's first record from heads, the rest
   read straight into record. */
bool next_in_turn(Merger &m, Record &record)
{
    while (m.current < m.heads.size()) {
        if (!m.taken && m.has_head[m.current]) {
            record = m.heads[m.current];
            m.taken = true;
            return true;
        }
        if (m.taken && source_next((*m.sources)[m.current], record, m.at_end))
            return true;
        m.current++;
        m.taken = false;
    }
    return false;
}

} // namespace

bool merge_next_record(Merger &m, Record &record)
{
    if (!m.by_time)
        return next_in_turn(m, record);
    if (m.taken) {
        m.taken = false;
        read_head(m, m.given);
    }
    if (m.heap.empty())
        return false;
    std::pop_heap(m.heap.begin(), m.heap.end(), Later{&m});
    m.given = m.heap.back();
    m.heap.pop_back();
    m.taken = true;
    record = m.heads[m.given];
    return true;
}
