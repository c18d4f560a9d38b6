/*
 * sql.h - the digest of --sql: the SQL lines grouped by the fingerprint of
 * their statements (literals as "?", white space folded, letters in lower
 * case), with how often, on which threads and when each ran.  The same
 * digest groups the lines of another tag by the fingerprint of their
 * messages (--diff's ERROR lines).
 */
#ifndef KIVTRACE_SQL_H
#define KIVTRACE_SQL_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "record/record.h"
#include "report/stats.h"

struct Statement {
    std::string key;     /* the fingerprint */
    std::string example; /* the earliest statement of it, as written */
    /* What a part of the stream read apart needs to join the one before:
       whether a time stamp earlier than all before it (after the first)
       chose the example, and the first of the earliest time's. */
    bool example_replaced;
    std::string earliest;
    uint64_t count;
    uint64_t first_line;                     /* the place of its first line in the stream */
    std::vector<uint64_t> threads;           /* thread_key, in the order first seen */
    std::unordered_set<uint64_t> thread_set; /* the same, once there are many */
    TimeSpan span;
};

struct SqlDigest {
    Category category; /* the tag of the lines it takes */
    bool fold_case;    /* the fingerprints in lower case */
    std::vector<Statement> statements;
    std::unordered_map<std::string, size_t> index;
    uint64_t line;  /* the place of the next record */
    uint64_t lines; /* SQL lines taken */
    std::string scratch;
};

void sql_init(SqlDigest &digest);
/* A digest of the lines of another tag. */
void digest_init(SqlDigest &digest, Category category, bool fold_case);
/* Takes the next record; only the lines of its tag (SQL) count.  The index
   of such a line's statement in statements, or SQL_NONE for another record. */
enum : size_t { SQL_NONE = ~size_t(0) };
size_t sql_add(SqlDigest &digest, const Record &record);
/* The first top statements by count (then fingerprint). */
std::vector<const Statement *> sql_ranked(const SqlDigest &digest, size_t top);
/* The digest; operand_names names the operands, and with more than one
   each statement's threads are listed by operand. */
void sql_print(const SqlDigest &digest, size_t top, const std::vector<std::string> &operand_names,
               FILE *out);
/* The distinct ids of a statement's threads, sorted (an id of two
   operands once). */
std::vector<uint32_t> statement_tids(const Statement &statement);
/* Takes in the digest of the records that came next, after those taken
   here (another part of the stream, or the next file read after it): as
   if they had been taken after these. */
void sql_join(SqlDigest &digest, const SqlDigest &next);
/* The taker that digests the matching records. */
RecordTaker sql_taker(SqlDigest &digest);

#endif /* KIVTRACE_SQL_H */
