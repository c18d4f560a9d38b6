/*
 * test_cli_diff.cpp - kivtrace --diff run as a user runs it: pairs of traces
 * of one workload, each planting one change, which must come first in the
 * report; the rules of --fail-on, each broken and kept; the exit statuses.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"
#include "tool_runner.h"

namespace {

/* What a workload plants against the plain one. */
struct Workload {
    unsigned fetch_factor = 1;     /* Fetch's durations, times this */
    unsigned commit_extra = 0;     /* ms more for each of the three Commits */
    unsigned pings = 25;           /* Ping calls per thread */
    bool delete_statement = false; /* a statement of its own now and then */
    bool lock_timeout = false;     /* an error of its own, once */
    bool by_thread = false;        /* the lines thread after thread, not by time */
    bool untimed = false;          /* no time stamps */
};

/* Four threads of fifty iterations: an Execute around a statement and a
   Fetch, its own work taking 0 to 39 ms; a deadlock now and then; Pings
   between the Executes, and three Commits on the first thread. */
std::string workload(const Workload &w)
{
    struct Line {
        unsigned ms, thread, order;
        std::string text;
    };
    std::vector<Line> lines;
    for (unsigned t = 0; t < 4; t++) {
        const unsigned tid = 0x1a00 + t * 0x11;
        unsigned ms = t * 3, random = 17 + t;
        const auto add = [&](unsigned step, const char *tag, const std::string &message) {
            ms += step;
            char prefix[80];
            if (w.untimed)
                snprintf(prefix, sizeof prefix, "TID:%4x %s", tid, tag);
            else
                snprintf(prefix, sizeof prefix, "TIME:3/5/2024-14:%u:%u:%u TID:%4x %s", ms / 60000,
                         ms / 1000 % 60, ms % 1000, tid, tag);
            lines.push_back({ms, t, unsigned(lines.size()), prefix + message + "\n"});
        };
        for (unsigned j = 0; j < 50; j++) {
            const std::string n = std::to_string(j);
            add(1, "(ENTRY) ", "Execute " + n);
            add(1, "(SQL)   ", "SELECT id, total FROM orders WHERE customer = " + n);
            if (w.delete_statement && j % 5 == 0)
                add(0, "(SQL)   ", "DELETE FROM audit WHERE id = " + n);
            if (j % 10 == 7)
                add(0, "(ERROR) ", "Deadlock victim in statement " + n);
            if (w.lock_timeout && t == 2 && j == 30)
                add(0, "(ERROR) ", "Lock timeout on table orders after 30 s");
            add(1, "(ENTRY) ", "Fetch " + n + " rows");
            add((4 + j % 3) * w.fetch_factor, "(EXIT)  ", "Fetch " + n + " rows: done");
            random = random * 1103515245u + 12345u;
            add((random >> 8) % 40, "(EXIT)  ", "Execute " + n + " returned 0");
            if (j < w.pings) {
                add(1, "(ENTRY) ", "Ping");
                add(1, "(EXIT)  ", "Ping: ok");
            }
            if (t == 0 && j % 10 == 5 && j < 35) {
                add(1, "(ENTRY) ", "Commit");
                add(20 + j / 10 + w.commit_extra, "(EXIT)  ", "Commit: done");
            }
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [&](const Line &a, const Line &b) {
        return w.by_thread ? a.thread < b.thread : a.ms < b.ms;
    });
    std::string text;
    for (const Line &line : lines)
        text += line.text;
    return text;
}

/* The two traces of a pair, each in a file of its own. */
struct Pair {
    TempDir dir;
    std::string before, after;
    Pair(const Workload &b, const Workload &a)
        : before(dir.file("before.trc")), after(dir.file("after.trc"))
    {
        write_file(before, workload(b));
        write_file(after, workload(a));
        before = host_path(before);
        after = host_path(after);
    }
};

ToolResult diff(const Pair &pair, std::vector<std::string> args = {})
{
    args.insert(args.begin(), {"--diff", pair.before, pair.after});
    return run_tool(args);
}

/* The rows of an ndjson report, each as its text. */
std::vector<std::string> rows_of(const std::string &ndjson)
{
    std::vector<std::string> rows;
    std::istringstream in(ndjson);
    std::string line;
    while (std::getline(in, line))
        rows.push_back(line);
    return rows;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* The plants, one each. */
const Workload kSlower = {.fetch_factor = 2};
const Workload kSlowerCommits = {.commit_extra = 10};
const Workload kFewerPings = {.pings = 20};
const Workload kMorePings = {.pings = 50};
const Workload kWithDelete = {.delete_statement = true};
const Workload kWithLockTimeout = {.lock_timeout = true};
const Workload kByThread = {.by_thread = true};
const Workload kUntimed = {.untimed = true};
const Workload kUntimedMorePings = {.pings = 50, .untimed = true};

} // namespace

TEST(Diff, EachPlantedChangeComesFirst)
{
    const struct {
        const char *name;
        Workload before, after;
        const char *first; /* the first row: its what and group, as in ndjson */
        bool flagged;
    } pairs[] = {
        {"a call twice as slow over 200 calls",
         {},
         kSlower,
         R"("what":"call p95","kind":"call","measure":"time","group":"Fetch ? rows")",
         true},
        {"a call slower over three calls only",
         {},
         kSlowerCommits,
         R"("kind":"call","measure":"time","group":"Commit")",
         false},
        {"a new statement",
         {},
         kWithDelete,
         R"("what":"new statement","kind":"statement","measure":"presence",)"
         R"("group":"delete from audit where id = ?")",
         true},
        {"a vanished statement",
         kWithDelete,
         {},
         R"("what":"vanished statement","kind":"statement","measure":"presence",)"
         R"("group":"delete from audit where id = ?")",
         true},
        {"a new error",
         {},
         kWithLockTimeout,
         R"("what":"new error","kind":"error","measure":"presence",)"
         R"("group":"Lock timeout on table orders after ? s")",
         true},
        {"a call count doubled",
         {},
         kMorePings,
         R"("what":"call count","kind":"call","measure":"count","group":"Ping","before":100,)"
         R"("after":200)",
         true},
        {"a call count doubled, without time stamps", kUntimed, kUntimedMorePings,
         R"("what":"call count","kind":"call","measure":"count","group":"Ping","before":100,)"
         R"("after":200)",
         true},
    };
    for (const auto &c : pairs) {
        SCOPED_TRACE(c.name);
        const Pair pair(c.before, c.after);
        const ToolResult result = diff(pair, {"--format", "ndjson"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<std::string> rows = rows_of(result.out);
        ASSERT_FALSE(rows.empty()) << result.out;
        EXPECT_TRUE(
            has(rows[0], "{\"rank\":1,\"flagged\":" + std::string(c.flagged ? "true" : "false")))
            << rows[0];
        EXPECT_TRUE(has(rows[0], c.first)) << rows[0];
        /* Nothing else is flagged beside the one change and what it takes
           with it (the calls around a slower one, the lines of its tag). */
        for (size_t i = 1; i < rows.size(); i++)
            if (has(rows[i], "\"flagged\":true"))
                EXPECT_TRUE(has(rows[i], "\"group\":\"Execute ?\"") ||
                            has(rows[i], "\"kind\":\"category\""))
                    << rows[i];
    }
}

TEST(Diff, TheSameWorkloadReportsNothing)
{
    const Pair interleaved({}, kByThread);
    for (const std::string &after : {interleaved.before, interleaved.after}) {
        const ToolResult text = run_tool({"--diff", interleaved.before, after});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(has(text.out, "0 changes listed, 0 flagged")) << text.out;
        EXPECT_TRUE(has(text.out, "\nno change\n")) << text.out;
        const ToolResult rows = run_tool(
            {"--diff", interleaved.before, after, "--format", "ndjson", "--fail-on", "any"});
        EXPECT_EQ(rows.status, 0) << rows.err;
        EXPECT_EQ(rows.out, "");
    }
}

TEST(Diff, TheTableShowsWhatEachVerdictRestsOn)
{
    const Pair pair({}, kSlower);
    const ToolResult result = diff(pair);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(has(result.out, "before  " + pair.before + ": ")) << result.out;
    EXPECT_TRUE(has(result.out, "after   " + pair.after + ": ")) << result.out;
    /* The first row and below it its test: both samples, the share of pairs,
       U, z, the level it was held to, and every figure. */
    EXPECT_TRUE(has(result.out, "    1    !  call p95                  6 ms       12 ms     +100%"))
        << result.out;
    EXPECT_TRUE(has(result.out, "Mann-Whitney over 200 and 200 calls: after larger in 100 % of "
                                "pairs (U 40000), z +"))
        << result.out;
    EXPECT_TRUE(has(result.out, "flagged: p is below ")) << result.out;
    EXPECT_TRUE(has(result.out, "median 5 -> 10 ms, p95 6 -> 12 ms, p99 6 -> 12 ms, mean 5.0 -> "
                                "10.0 ms, total 996 -> 1992 ms"))
        << result.out;

    /* Three calls: listed, with the test that did not flag it. */
    const Pair few({}, kSlowerCommits);
    const ToolResult three = diff(few);
    EXPECT_TRUE(has(three.out, "Mann-Whitney over 3 and 3 calls")) << three.out;
    EXPECT_TRUE(has(three.out, "not flagged: p would have to be below")) << three.out;
}

TEST(Diff, FailOnRulesAreBrokenByFlaggedChangesOnly)
{
    const Workload plain;
    const struct {
        const char *rule;
        Workload before, after;           /* a pair that breaks it */
        Workload kept_before, kept_after; /* one that does not */
    } rules[] = {
        {"p95+20%", plain, kSlower, plain, kSlowerCommits}, /* three calls: not flagged */
        {"median+50%", plain, kSlower, plain, plain},
        {"mean-30%", kSlower, plain, plain, kSlower},
        {"new-statement", plain, kWithDelete, kWithDelete, plain},
        {"vanished-statement", kWithDelete, plain, plain, kWithDelete},
        {"new-error", plain, kWithLockTimeout, kWithLockTimeout, plain},
        {"new", plain, kWithLockTimeout, plain, kByThread},
        {"count+50%", plain, kMorePings, kMorePings, plain},
        {"count+150%", kFewerPings, kMorePings, plain, kMorePings}, /* doubled: +100% */
        {"count-30%", kMorePings, plain, plain, kMorePings},
        {"any", plain, kSlower, plain, kByThread},
    };
    for (const auto &r : rules) {
        SCOPED_TRACE(r.rule);
        const Pair broken(r.before, r.after), kept(r.kept_before, r.kept_after);
        const ToolResult b = diff(broken, {"--fail-on", r.rule}),
                         k = diff(kept, {"--fail-on", r.rule});
        EXPECT_EQ(b.status, 1) << b.out << b.err;
        EXPECT_TRUE(has(b.out, std::string("\n--fail-on ") + r.rule + ": broken by rank "))
            << b.out;
        EXPECT_EQ(k.status, 0) << k.out << k.err;
        EXPECT_FALSE(has(k.out, "broken by")) << k.out;
    }
    /* Several rules: the status says whether any is broken, each row which. */
    const Pair pair({}, kWithDelete);
    const ToolResult rows =
        diff(pair, {"--fail-on", "p95+20%,new-statement,any", "--format", "ndjson"});
    EXPECT_EQ(rows.status, 1);
    EXPECT_TRUE(has(rows.out, R"("broken":["new-statement","any"])")) << rows.out;
    /* Without --fail-on the report is the answer, whatever it found. */
    EXPECT_EQ(diff(pair).status, 0);
}

TEST(Diff, ExitStatusTwoOnUsageErrorsAndTrouble)
{
    const Pair pair({}, {});
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--diff", pair.before}, "--diff compares two traces: give BEFORE and AFTER"},
        {{"--diff", pair.before, pair.after, pair.after},
         "--diff compares two traces: give BEFORE and AFTER"},
        {{"--fail-on", "any", pair.before}, "--fail-on holds a diff to its rules: it needs --diff"},
        {{"--diff", pair.before, pair.after, "--fail-on", "p95"},
         "--fail-on: cannot read the rule 'p95' (RULE[,RULE]..."},
        {{"--diff", pair.before, pair.after, "--calls"}, "--diff makes a report of its own"},
        {{"--diff", pair.before, pair.after, "--format", "chrome"},
         "--diff makes a report of its own"},
        {{"--diff", pair.before, pair.after, "-f"}, "--diff makes a report of its own"},
    };
    for (const auto &c : cases) {
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(has(result.err, std::string("kivtrace: ") + c.message)) << result.err;
    }
    /* A side that cannot be read: no report, whose rows would be what was
       not read, and 2. */
    const ToolResult missing =
        run_tool({"--diff", pair.before, pair.before + ".missing", "--fail-on", "vanished"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.find("kivtrace: cannot read " + pair.before + ".missing: "), 0u)
        << missing.err;
    EXPECT_TRUE(has(missing.err, "\nkivtrace: the traces are not compared, as not all of them "
                                 "could be read"))
        << missing.err;
}

TEST(Diff, FiltersApplyToBothSides)
{
    /* The slower Fetch is outside a window of the SQL and ERROR lines. */
    const Pair pair({}, kSlower);
    const ToolResult result = diff(pair, {"--cat", "SQL,ERROR", "--fail-on", "any"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(has(result.out, "0 calls")) << result.out;
}

TEST(Diff, ASideWithoutTimeStampsIsSaid)
{
    const Pair pair({}, kUntimed);
    const ToolResult result = diff(pair, {"--fail-on", "any"});
    EXPECT_EQ(result.status, 0) << result.out;
    /* One line (standard error ends it as the system ends lines). */
    EXPECT_EQ(result.err.find("kivtrace: " + pair.after +
                              " has no time stamps: the durations of the calls are not compared"),
              0u)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(Diff, HtmlWritesOnePageOfBothTracesAndTheRows)
{
    /* What the page shows is the browser test's; here what goes into it. */
    const Pair pair({}, kSlower);
    TempDir dir;
    const std::string page = dir.file("diff.html");
    const ToolResult result = diff(pair, {"--html", host_path(page), "--fail-on", "p95+20%"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::string text = read_file(page);
    for (const char *part :
         {"<!DOCTYPE html>", "id=\"kiv-diff\">{\"before\":", "id=\"kiv-before\">{",
          "id=\"kiv-after\">{", "\"rank\":1,\"flagged\":true,\"broken\":[\"p95+20%\"]",
          "\"group\":\"Fetch ? rows\""})
        EXPECT_TRUE(has(text, part)) << part;
    const ToolResult out = diff(pair, {"--html", "-"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out.find("<!DOCTYPE html>"), 0u);
    EXPECT_EQ(diff(pair, {"--html", "-", "--format", "ndjson"}).status, 2);
}

TEST(Diff, CsvHasTheSameFieldsAsNdjson)
{
    const Pair pair({}, kWithDelete);
    const ToolResult csv = diff(pair, {"--format", "csv", "--host", "db7"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
              "rank,flagged,what,kind,measure,group,example,before,after,change_percent,test,p,"
              "z,level,before_n,after_n,u,superiority,before_median,after_median,before_p95,"
              "after_p95,before_p99,after_p99,before_mean,after_mean,before_total,after_total,"
              "before_bytes,after_bytes,broken,before_trace,after_trace,host");
    EXPECT_TRUE(has(csv.out, "\r\n1,true,new statement,statement,presence,"
                             "delete from audit where id = ?,DELETE FROM audit WHERE id = 0,0,40,"))
        << csv.out;
    EXPECT_TRUE(has(csv.out, ",db7\r\n")) << csv.out;
}
