/*
 * test_cli_parallel.cpp - the analyses read on several threads give one
 * thread's answer: the stream read in parts at every kind of seam and
 * joined, against one pass, on traces the library wrote; and the program
 * itself, -j 1 against more, on a large file in parts and on trace sets
 * read file by file.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "cli/mode.h"
#include "cli/options.h"
#include "cli/parallel.h"
#include "record/prefix.h"
#include "sample_trace.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

/* The lines of a text that start with a prefix: the places a part may
   begin. */
std::vector<uint64_t> prefixed_lines(const std::string &text)
{
    std::vector<uint64_t> lines;
    for (size_t i = 1; i < text.size(); i++) {
        PrefixInfo info;
        if (text[i - 1] == '\n' &&
            parse_prefix(text.data() + i, text.data() + text.size(), info) == PREFIX_YES)
            lines.push_back(i);
    }
    return lines;
}

/* What the consumer of the options' mode prints for the file read in
   parts from starts on (one pass: {0}, every record cut). */
std::string report_of(const Options &o, const std::string &path,
                      const std::vector<uint64_t> &starts)
{
    std::vector<Source> sources(1);
    source_init(sources[0], path, 0);
    sources[0].map_whole = true;
    /* In parts the records that cannot match are passed over, as the
       command passes them over; one pass cuts every record. */
    if (starts.size() > 1)
        source_pass_over_unused(o, sources[0]);
    Consumer consumer;
    Sink sink;
    Filter filter = o.filter;
    static OutputBuffer buffer;
    const Output output = {stdout, false, nullptr, &buffer, false};
    sink_init(sink, &filter, consumer_start(consumer, o, sources, output));
    read_parts_at(o, sources, starts, 3, consumer, sink, output);
    consumer.out = tmpfile();
    consumer_finish(consumer, sink.matched);
    if (DiffSide *side = std::get_if<DiffSide>(&consumer.state)) {
        /* A side diffed with itself tests every group of it, in order. */
        DiffReport report;
        diff_compare(*side, *side, nullptr, report);
        fprintf(consumer.out, "%zu tests, %zu rows\n", report.tests, report.rows.size());
        for (const Statement &s : side->statements.statements)
            fprintf(consumer.out, "%s: %s\n", s.key.c_str(), s.example.c_str());
        for (const CallGroup &g : side->calls.groups)
            fprintf(consumer.out, "%s %llu\n", g.key.c_str(), (unsigned long long)g.count);
    }
    std::string out;
    rewind(consumer.out);
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, consumer.out)) > 0;)
        out.append(chunk, got);
    fclose(consumer.out);
    return out + "matched " + std::to_string(sink.matched);
}

Options options_of(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    Options o;
    std::string error;
    EXPECT_TRUE(parse_options(int(argv.size()), argv.data(), o, error)) << error;
    return o;
}

} // namespace

TEST(Parallel, PartsJoinedAtAnySeamGiveWhatOnePassGives)
{
    TempDir dir;
    ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
    /* The sample workload: nested calls, some closed by an outer call's
       EXIT, errors inside, statements of several threads, a call open at
       the end; and with a statement at the time of the line before it. */
    for (const SampleChange change : {SAMPLE_AS_IS, SAMPLE_NEW_STATEMENT}) {
        const std::string log = dir.file(change == SAMPLE_AS_IS ? "plain" : "statement");
        ASSERT_TRUE(write_sample_trace(log, false, 3, change));
        const std::string text = read_file(log);
        const std::vector<uint64_t> lines = prefixed_lines(text);
        ASSERT_GT(lines.size(), 1000u);
        /* Every line a part of its own; every 7th; a few, far apart. */
        std::vector<std::vector<uint64_t>> seams(3, std::vector<uint64_t>{0});
        for (size_t i = 0; i < lines.size(); i++) {
            seams[0].push_back(lines[i]);
            if (i % 7 == 3)
                seams[1].push_back(lines[i]);
            if (i % 397 == 100)
                seams[2].push_back(lines[i]);
        }
        const std::vector<std::vector<std::string>> runs = {
            {"--stats"},
            {"-c", "-e", "Fetch|Execute"},
            {"-c", "--cat", "ERROR"},
            {"-c", "--cat", "EXIT", "--tid", "1d00,1d11"},
            {"--calls"},
            {"--calls=exact", "-n", "100"},
            {"--calls", "--cat", "ENTRY,EXIT,ERROR"},
            {"--sql"},
            {"--sql", "--tid", "1d11"},
            {"--diff", "a", "b"},
        };
        for (const std::vector<std::string> &run : runs) {
            const Options o = options_of(run);
            const std::string whole = report_of(o, log, {0});
            for (const std::vector<uint64_t> &starts : seams)
                EXPECT_EQ(report_of(o, log, starts), whole)
                    << run[0] << " in " << starts.size() << " parts";
        }
    }
}

TEST(Parallel, TheCommandGivesWhatOneThreadGives)
{
    TempDir dir;
    ASSERT_EQ(dir.path.find('.'), std::string::npos) << dir.path;
    /* A large shared file, the sample workload over and over, read in
       parts; and the same in two traces of a change, for --diff. */
    const std::string plain = dir.file("plain"), slower = dir.file("slower");
    ASSERT_TRUE(write_sample_trace(plain, false, 1));
    ASSERT_TRUE(write_sample_trace(slower, false, 1, SAMPLE_FETCH_SLOWER));
    for (const std::string &log : {plain, slower}) {
        const std::string once = read_file(log);
        std::string text;
        while (text.size() < 40u << 20)
            text += once;
        write_file(log, text);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"--stats"},
        {"-c"},
        {"-c", "--cat", "ERROR"},
        {"--calls"},
        {"--calls=exact", "-e", "Fetch"},
        {"--sql"},
        {"--diff", host_path(plain), host_path(slower)},
    };
    for (std::vector<std::string> run : runs) {
        if (run[0] != "--diff")
            run.push_back(host_path(plain));
        std::vector<std::string> one = run, many = run;
        one.insert(one.begin(), {"-j", "1"});
        many.insert(many.begin(), {"-j", "3"});
        const ToolResult a = run_tool(one), b = run_tool(many);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, a.status) << run[0];
        EXPECT_EQ(b.out, a.out) << run[0];
        EXPECT_EQ(b.err, a.err) << run[0];
    }

    /* A set of per-thread files, and files without time stamps read one
       after another, each file on its own. */
    const std::string per_thread = dir.file("perthread");
    ASSERT_TRUE(make_dir(per_thread));
    ASSERT_TRUE(write_sample_trace(join_path(per_thread, "TraceLog"), true, 2));
    const std::string untimed = dir.file("untimed");
    ASSERT_TRUE(make_dir(untimed));
    for (int i = 0; i < 3; i++)
        write_file(join_path(untimed, "part" + std::to_string(i) + ".trc"),
                   "TID:1a2c (ENTRY) Execute " + std::to_string(i) +
                       "\nTID:  3c (SQL)   SELECT 1\nTID:1a2c (EXIT)  Execute " +
                       std::to_string(i - 1) + " returned 0\nTID:1a2c (ERROR) x\n");
    const std::vector<std::vector<std::string>> set_runs = {
        {"--stats", per_thread}, {"-c", "-e", "Fetch", per_thread}, {"--calls", untimed},
        {"--sql", untimed},      {"--calls", per_thread},           {"--stats", untimed},
    };
    for (std::vector<std::string> run : set_runs) {
        run.back() = host_path(run.back());
        std::vector<std::string> one = run, many = run;
        one.insert(one.begin(), {"-j", "1"});
        many.insert(many.begin(), {"-j", "4"});
        const ToolResult a = run_tool(one), b = run_tool(many);
        EXPECT_EQ(b.status, a.status) << run[0];
        EXPECT_EQ(b.out, a.out) << run[0] << " " << run.back();
        EXPECT_EQ(b.err, a.err) << run[0];
    }
    EXPECT_EQ(run_tool({"-j", "0", "--stats", host_path(plain)}).status, 2);
}
