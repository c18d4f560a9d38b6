/*
 * sql.cpp - grouping statements and printing the digest.
 */
#include "report/sql.h"

#include <inttypes.h>

#include <algorithm>

#include "record/text.h"
#include "report/fingerprint.h"

namespace {

/* Threads listed with a statement before "and N more". */
const size_t kThreadsListed = 8;
/* Threads of a statement searched one by one; past them a set keeps
   them, as most statements run on few threads. */
const size_t kThreadsSearched = 16;
/* Bytes of an example shown: the example stays on one line of the table. */
const size_t kExampleShown = 200;

// The list holds each thread key once, in the order first seen; the set, once filled, holds the
// same keys and only speeds up the search.
void add_thread(Statement &statement, uint64_t tid)
{
    /* Most statements run on few threads, the last one the likeliest: a
       set only once there are many. */
    std::vector<uint64_t> &threads = statement.threads;
    if (!threads.empty() && threads.back() == tid)
        return;
    if (threads.size() < kThreadsSearched) {
        if (std::find(threads.begin(), threads.end(), tid) == threads.end())
            threads.push_back(tid);
        return;
    }
    // The set is seeded from the whole list when a lookup first finds the list full. From then on
    // both grow together, as a key is appended only when the set did not have it.
    if (statement.thread_set.empty())
        statement.thread_set.insert(threads.begin(), threads.end());
    if (statement.thread_set.insert(tid).second)
        threads.push_back(tid);
}

// The context is the digest that sql_taker put in the RecordTaker. The group index sql_add returns
// is not needed here.
void take(void *context, const Record &record, bool)
{
    sql_add(*static_cast<SqlDigest *>(context), record);
}

} // namespace

// Folding case puts statements that differ only in the case of their keywords or names into one
// group.
void sql_init(SqlDigest &digest)
{
    digest_init(digest, CAT_SQL, true);
}

// This replaces whatever the digest held, so it comes before the first sql_add, which relies on
// the category and the case setting.
void digest_init(SqlDigest &digest, Category category, bool fold_case)
{
    digest = SqlDigest{};
    digest.category = category;
    digest.fold_case = fold_case;
}

// Returns the position of the record's group in statements, or SQL_NONE for a record that is not a
// line of the digest's category.
size_t sql_add(SqlDigest &digest, const Record &r)
{
    // The number advances for every record, taken or not, so first_line is a place in the whole
    // stream and sql_join can offset it.
    const uint64_t line = digest.line++;
    if (!record_is_line(r) || r.category != digest.category)
        return SQL_NONE;
    const MessageText message = record_message(r);
    const char *text = message.text;
    const size_t size = message.size;
    fingerprint(text, size, digest.fold_case, digest.scratch);
    auto found = digest.index.find(digest.scratch);
    if (found == digest.index.end()) {
        // The size before the append is the position the new statement is about to get, so the
        // index entry has to be made first.
        found = digest.index.emplace(digest.scratch, digest.statements.size()).first;
        digest.statements.emplace_back();
        Statement &statement = digest.statements.back();
        statement.key = digest.scratch;
        statement.example.assign(text, size);
        statement.count = 0;
        statement.first_line = line;
        statement.span = TimeSpan{};
        statement.example_replaced = false;
    }
    Statement &statement = digest.statements[found->second];
    statement.count++;
    add_thread(statement, thread_key(r));
    // A record without a time still counts and adds its thread, but it neither widens the span nor
    // competes for the example.
    if (r.has_time) {
        /* The example is the earliest: the same whichever way the files
           are cut, shared or per thread. */
        const bool earliest = !statement.span.seen || r.time < statement.span.first;
        // The first timed record leaves the example alone, even when the group began with an
        // untimed one. With times 50, 30 and 40, the example is the message at 50, then the one at
        // 30, and stays so.
        if (statement.span.seen && earliest) {
            statement.example.assign(text, size);
            statement.example_replaced = true;
        }
        // This text can differ from the example when the group began with an untimed record;
        // sql_join needs it to compare two parts.
        if (earliest)
            statement.earliest.assign(text, size);
        // Widening comes last because the choices above compare with the span as it was before
        // this record.
        widen_span(statement.span, r.time);
    }
    digest.lines++;
    return found->second;
}

// Leaves the digest as if the records of next had been added after its own. Both must have been
// set up with the same category and case folding, or their keys would not match.
void sql_join(SqlDigest &digest, const SqlDigest &next)
{
    const uint64_t base = digest.line;
    for (const Statement &later : next.statements) {
        auto found = digest.index.find(later.key);
        if (found == digest.index.end()) {
            digest.index.emplace(later.key, digest.statements.size());
            digest.statements.push_back(later);
            digest.statements.back().first_line += base;
            continue;
        }
        Statement &statement = digest.statements[found->second];
        statement.count += later.count;
        for (const uint64_t thread : later.threads)
            add_thread(statement, thread);
        /* The example as sql_add would have left it: chosen anew by the
           later records only when earlier than all before them. */
        const TimeSpan &span = statement.span, &later_span = later.span;
        if (!span.seen) {
            // With no timed record on this side, the first timed one of next would not have
            // replaced the example, but an earlier one after it would. The flag tells the two
            // cases apart.
            if (later.example_replaced) {
                statement.example = later.example;
                statement.example_replaced = true;
            }
        } else if (later_span.seen && later_span.first < span.first) {
            // The earliest text is taken, not the example of next, which may be an untimed message
            // that merely came first there.
            statement.example = later.earliest;
            statement.example_replaced = true;
        }
        // span refers to the statement's own span, so this test has to run before the widening
        // below changes it.
        if (later_span.seen && (!span.seen || later_span.first < span.first))
            statement.earliest = later.earliest;
        if (later_span.seen) {
            // The two ends are enough to carry over the whole span.
            widen_span(statement.span, later_span.first);
            widen_span(statement.span, later_span.last);
        }
    }
    digest.line += next.line;
    digest.lines += next.lines;
}

// The pointers lead into the digest, so they hold only while its statements are left as they are.
// Keys are unique, so breaking ties by key gives the same order on every run.
std::vector<const Statement *> sql_ranked(const SqlDigest &digest, size_t top)
{
    std::vector<const Statement *> ranked;
    for (const Statement &statement : digest.statements)
        ranked.push_back(&statement);
    std::sort(ranked.begin(), ranked.end(), [](const Statement *a, const Statement *b) {
        if (a->count != b->count)
            return a->count > b->count;
        return a->key < b->key;
    });
    if (ranked.size() > top)
        ranked.resize(top);
    return ranked;
}

std::vector<uint32_t> statement_tids(const Statement &statement)
{
    std::vector<uint32_t> tids;
    for (const uint64_t key : statement.threads)
        tids.push_back(thread_key_tid(key));
    std::sort(tids.begin(), tids.end());
    // Keys differ but may share a thread id under different operands; such an id is given once.
    tids.erase(std::unique(tids.begin(), tids.end()), tids.end());
    return tids;
}

void sql_print(const SqlDigest &digest, size_t top, const std::vector<std::string> &operand_names,
               FILE *out)
{
    fprintf(out, "%10s %8s  %-23s  %-23s  %s\n", "count", "threads", "first", "last", "statement");
    for (const Statement *s : sql_ranked(digest, top)) {
        fprintf(out, "%10" PRIu64 " %8zu  %-23s  %-23s  %s\n", s->count, s->threads.size(),
                span_text(s->span, false).c_str(), span_text(s->span, true).c_str(),
                message_or_none(s->key).c_str());
        fprintf(out, "%10s %8s  e.g. %s\n", "", "", folded_text(s->example, kExampleShown).c_str());
        /* By operand, then id: with several operands, each one's ids are
           followed by its name. */
        std::vector<uint64_t> keys = s->threads;
        std::sort(keys.begin(), keys.end());
        std::string threads;
        // The cut is made after sorting, so the threads shown are those with the lowest keys, not
        // the first seen.
        const size_t listed = std::min(keys.size(), kThreadsListed);
        for (size_t i = 0; i < listed; i++) {
            const uint32_t operand = thread_key_operand(keys[i]);
            threads += (i == 0 ? "" : " ") + tid_text(thread_key_tid(keys[i]));
            // The name follows the last listed id of its operand, and testing for the end first
            // keeps keys[i + 1] within the list. Ids 5 and 7 of operand a and 9 of operand b read
            // "5 7 (a), 9 (b)".
            if (operand_names.size() > 1 &&
                (i + 1 == listed || thread_key_operand(keys[i + 1]) != operand))
                threads += " (" + (operand < operand_names.size() ? operand_names[operand] : "") +
                           ")" + (i + 1 < listed ? "," : "");
        }
        if (s->threads.size() > kThreadsListed)
            threads += " and " + std::to_string(s->threads.size() - kThreadsListed) + " more";
        fprintf(out, "%10s %8s  threads %s\n", "", "", threads.c_str());
    }
}

// The taker keeps a pointer to the digest, which must outlive it and be initialised before records
// arrive.
RecordTaker sql_taker(SqlDigest &digest)
{
    return RecordTaker{&digest, take, false, nullptr, 0};
}
