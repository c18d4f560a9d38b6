/*
 * test_cli_ticket.cpp - a trace a customer can send, as a user makes it:
 * --verify's report and exit status, --redact's copies (a table of planted
 * secrets, none of which survives, and the analyses' answers the same on
 * the copies), and the usage errors of their options.  The archives of
 * --bundle are opened by other readers in check_bundle.py.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil.h"
#include "tool_runner.h"

namespace {

// The reports repeat the paths they are given, so the expected texts below are built from this
// same spelling and not from the bare macro.
const std::string kFixtures = host_path(KIVTRACE_FIXTURES);

// Splits at each '\n' and drops it; a '\r' before it stays in the line. "a\nb" and "a\nb\n" both
// give {a, b}, and an empty text gives no line.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // end is set by the condition itself before anything reads it, and start then moves one past
    // the break, so two breaks in a row yield an empty line between them.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Only a tail without a break is added here. A text that ends in a break leaves start at its
    // size, so no empty last line is counted where a test checks the number of lines.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

/* A trace line with a time stamp, at ms past 14:07:09 of 5 March 2024. */
std::string at(unsigned ms, const char *tid, const char *tag, const std::string &message)
{
    // Whole seconds carry over, but not into the minute: ms 7 gives 14:7:9:7 and ms 1007 gives
    // 14:7:10:7, so ms has to stay below 51000. No number is padded with zeros. The message brings
    // its own line break, or the next line would follow on this one.
    return "TIME:3/5/2024-14:7:" + std::to_string(9 + ms / 1000) + ":" + std::to_string(ms % 1000) +
           " TID:" + tid + " " + tag + message;
}

/* Secrets planted in a provider's lines, each a value that must not reach
   a copy.  Call names hold quoted ones only: a bare value in a call's name
   makes the call's group the masked name. */
struct Planted {
    // Padded to four characters as it stands in the prefix; write_per_thread compares it in that
    // form to choose the file.
    const char *tid;
    // Padded with blanks up to the message, because at() puts nothing between the two.
    const char *tag;
    std::string message;
    // Searched for as plain substrings of a whole copy, so a secret may be just a part of the
    // masked value, but it must not also occur in text that is rightly kept.
    std::vector<std::string> secrets;
};

// Each row has another way of writing a value: in quotes or braces with a semicolon inside, with
// its closing character doubled, as a hexadecimal or decimal number, or across a line break. The
// first and the last row are the ENTRY and EXIT of one call on one thread with the same quoted
// value in the name, so the call has to pair up in the masked copy too.
const Planted kPlanted[] = {
    {"1a2c",
     "(ENTRY) ",
     "IDBInitialize::Initialize Provider=VIVAZUZI;Data Source=db7;User ID=bob;"
     "Password=\"sw0rd;x\"\n",
     {"sw0rd"}},
    {"1a2c",
     "(SQL)   ",
     "SELECT name FROM accounts WHERE id = 4711 AND owner = 'Marta Ruiz'\n",
     {"4711", "Marta Ruiz"}},
    {"  3c",
     "(SQL)   ",
     "UPDATE ledger SET amount = 1234.50, flags = 0xC0FFEE\nWHERE booked = '2024-02-29'\n"
     "  AND iban = 'DE89 3704 0044 0532 0130 00'\n",
     {"1234.50", "C0FFEE", "2024-02-29", "DE89"}},
    {"  3c",
     "(SET)   ",
     "Init string Provider=VIVAZUZI;PWD={br}}ace;d};Token=semi;;colon;AccountKey=Zm9vYmFy==\n",
     {"br}}ace", "ace;d", "semi", "colon", "Zm9vYmFy"}},
    {"1a2c",
     "(ERROR) ",
     "login failed: Jet OLEDB:Database Password='q''uote' secret = hunter2\n",
     {"q''uote", "uote", "hunter2"}},
    {"  3c",
     "(SQL)   ",
     "INSERT INTO notes VALUES ('two\nlines of text', 99)\n",
     {"two", "lines of text"}},
    {"1a2c",
     "(EXIT)  ",
     "IDBInitialize::Initialize Provider=VIVAZUZI;Data Source=db7;User ID=bob;"
     "Password=\"sw0rd;x\" returned 0\n",
     {"sw0rd"}},
};

/* What --redact=all takes beyond: quoted strings and long numbers in any
   line, and what --redact-pattern names. */
const Planted kPlantedForAll[] = {
    {"1a2c",
     "(ERROR) ",
     "card 4111111111111111 of customer \"Acme Corp\" refused\n",
     {"4111111111111111", "Acme Corp"}},
    {"  3c", "(GET)   ", "Property 77 of set 5 = 65536\n", {"65536"}},
    {"  3c", "(DTXN)  ", "Enlist in NovaBank transaction\n", {"NovaBank"}},
};

// Rows are 7 ms apart, the first at 7. The ENTRY row thus stands at 7 and its EXIT, the seventh
// row, at 49, which gives --calls a duration of 42 ms to find again in the copy.
std::string planted_trace(const std::vector<Planted> &table)
{
    std::string trace;
    unsigned ms = 0;
    for (const Planted &p : table)
        trace += at(ms += 7, p.tid, p.tag, p.message);
    return trace;
}

/* The same lines as per-thread files, each thread's own. */
void write_per_thread(const std::string &folder, const std::vector<Planted> &table)
{
    // One clock runs over both texts, so a row has the same time here as in planted_trace and the
    // two files interleave when they are merged by time.
    std::string a, b;
    unsigned ms = 0;
    // The conditional picks the string itself, not a copy of it, so += appends to a or b. Whatever
    // is not thread 1a2c lands in b, so a table with a third thread would need a third file.
    for (const Planted &p : table)
        (strcmp(p.tid, "1a2c") == 0 ? a : b) += at(ms += 7, p.tid, p.tag, p.message);
    // The names carry the ids without the padding that the prefixes have.
    write_file(join_path(folder, "TraceLog1a2c.trc"), a);
    write_file(join_path(folder, "TraceLog3c.trc"), b);
}

/* --stats without its byte counts, which masking changes. */
std::string stats_without_bytes(const std::string &stats)
{
    // The rest of the report is kept as it stands, so a change in any other figure still shows as
    // a difference.
    std::string kept;
    for (const std::string &line : lines_of(stats)) {
        if (line.rfind("bytes", 0) == 0)
            continue;
        // Keeps a label of one or two words and the first number after it, and takes out the
        // second number: "SQL  3  120  x" becomes "SQL  3  x". A line of another shape passes
        // unchanged.
        kept +=
            std::regex_replace(line, std::regex("^(\\S+( \\S+)?\\s+\\d+)\\s+\\d+"), "$1") + "\n";
    }
    return kept;
}

/* --sql without its examples, which are the statements as they stand. */
std::string sql_without_examples(const std::string &sql)
{
    std::string kept;
    // An example is known by "e.g. " anywhere in its line. The whole line goes, while the lines
    // around it with their figures stay.
    for (const std::string &line : lines_of(sql))
        if (line.find("e.g. ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

/* --calls without the names of the slowest calls, which are written as
   they stand, and the files they are in. */
std::string calls_without_names(const std::string &calls)
{
    std::string kept;
    bool slowest = false;
    for (const std::string &line : lines_of(calls)) {
        // Once the heading is met the flag stays set, so every line from there to the end of the
        // report is shortened. The heading has too few fields for the pattern and comes through
        // whole.
        slowest |= line == "slowest calls";
        kept +=
            (slowest
                 ? std::regex_replace(line, std::regex("^(\\s*\\S+\\s+\\S+\\s+\\S+ \\S+).*"), "$1")
                 : line) +
            "\n";
    }
    return kept;
}

/* Each line's place, thread, tag and time, as the export gives them. */
std::string heads_of(const std::string &ndjson)
{
    // With multiline, $ matches at the end of each line, and . does not cross a break, so each
    // object loses its message and whatever follows it. Fields written before the message are what
    // gets compared.
    return std::regex_replace(ndjson, std::regex(",\"message\":.*$", std::regex::multiline), "");
}

/* The analyses of two traces give the same answers. */
void expect_same_answers(const std::string &original, const std::string &copy)
{
    // The runs' standard outputs are compared, each after taking out what masking may rightly
    // change. The checks are EXPECTs, so one analysis that differs does not hide the others.
    const ToolResult stats_a = run_tool({"--stats", original}),
                     stats_b = run_tool({"--stats", copy});
    EXPECT_EQ(stats_without_bytes(stats_b.out), stats_without_bytes(stats_a.out));
    EXPECT_EQ(calls_without_names(run_tool({"--calls", copy}).out),
              calls_without_names(run_tool({"--calls", original}).out));
    EXPECT_EQ(sql_without_examples(run_tool({"--sql", copy}).out),
              sql_without_examples(run_tool({"--sql", original}).out));
    EXPECT_EQ(heads_of(run_tool({"--format", "ndjson", copy}).out),
              heads_of(run_tool({"--format", "ndjson", original}).out));
}

void expect_none_survives(const std::string &copy, const std::vector<Planted> &table)
{
    // The whole copy is searched, not just the row's own line, so a value that turns up in another
    // place fails as well.
    for (const Planted &p : table)
        for (const std::string &secret : p.secrets)
            EXPECT_EQ(copy.find(secret), std::string::npos) << secret << " in\n" << copy;
}

// Masking may shorten a message but must keep its line breaks, or the line numbers that the
// analyses give would shift. Comparing this count before and after checks that.
size_t breaks_of(const std::string &text)
{
    size_t breaks = 0;
    for (const char c : text)
        breaks += c == '\n';
    return breaks;
}

} // namespace

TEST(Verify, ReportsEachDefectAtItsPlaceAndExitsOne)
{
    const std::string shared = join_path(kFixtures, "shared.trc");
    const ToolResult result = run_tool({"--verify", shared});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              shared +
                  ":5: byte 85: thread 3c: the message has no line break: the next prefix "
                  "follows on its line\n" +
                  shared +
                  ":5: byte 109: thread 3c: an EXIT line with no call open on its "
                  "thread\n" +
                  shared +
                  ":10: byte 262: thread 1a2c: a prefix without its message: the line "
                  "was cut after its prefix\n" +
                  shared +
                  ":1: byte 0: thread 1a2c: a call still open at the end: its ENTRY "
                  "line has no EXIT\n"
                  "1 file, 9 trace lines: 4 defects (1 no-message, 1 no-line-break, 1 "
                  "stray-exit, 1 open-call)\n");

    const ToolResult ndjson = run_tool({"--verify", "--format", "ndjson", shared});
    EXPECT_EQ(ndjson.status, 1);
    const std::vector<std::string> objects = lines_of(ndjson.out);
    // Four defects and the summary object. Stops the test on another count, as the elements are
    // indexed below.
    ASSERT_EQ(objects.size(), 5u) << ndjson.out;
    // The path stands inside a JSON string, so each backslash in it is doubled: the pattern
    // matches one backslash and the replacement is two. A path with forward slashes is left alone.
    EXPECT_EQ(objects[2], "{\"defect\":\"no-message\",\"file\":\"" +
                              std::regex_replace(shared, std::regex("\\\\"), "\\\\") +
                              "\",\"line\":10,\"offset\":262,\"tid\":\"1a2c\",\"text\":\"a prefix "
                              "without its message: the line was cut after its prefix\"}");
    // rfind with position 0 asks whether the text starts so; the counts by kind that follow are
    // not compared here.
    EXPECT_EQ(objects[4].rfind("{\"summary\":{\"files\":1,\"lines\":9,\"defects\":4,", 0), 0u);
}

TEST(Verify, AWholeTraceExitsZeroAndAFileNotReadTwo)
{
    TempDir dir;
    const std::string trace = dir.file("TraceLog");
    // The ENTRY and EXIT share a thread and a name, so no call is left open and none is closed
    // without being opened.
    write_file(trace, at(1, "1a2c", "(ENTRY) ", "Execute\n") + at(2, "1a2c", "(SQL)   ", "x\n") +
                          at(3, "1a2c", "(EXIT)  ", "Execute\n"));
    const ToolResult whole = run_tool({"--verify", host_path(trace)});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "1 file, 3 trace lines: no defect\n");

    const std::string missing = host_path(dir.file("missing"));
    const ToolResult trouble = run_tool({"--verify", host_path(trace), missing});
    // A file that cannot be read gives 2 even though the other one has no defect. The report is
    // still written: it counts both files named, but only the lines that were read.
    EXPECT_EQ(trouble.status, 2);
    EXPECT_NE(trouble.err.find("cannot read " + missing), std::string::npos) << trouble.err;
    EXPECT_EQ(trouble.out, "2 files, 3 trace lines: no defect\n");
}

TEST(Verify, AThreadsOwnFileIsToldByItsNameAndItsFirstLine)
{
    TempDir dir;
    /* A set of per-thread files, one holding a line of the other thread. */
    write_file(dir.file("TraceLog1a2c.trc"),
               "TID:1a2c (SQL)   a\nTID:  3c (SQL)   b\nTID:1a2c (SQL)   c\n");
    // With this second file the folder holds a set of per-thread files, which is what lets the
    // tool take the names as thread ids.
    write_file(dir.file("TraceLog3c.trc"), "TID:  3c (SQL)   d\n");
    /* A shared file whose name ends in hexadecimal letters, its first line
       of the thread they spell: no thread's own file, as it has no set. */
    const std::string shared = dir.file("trace.log");
    write_file(shared, "TID:  ce (SQL)   e\nTID:  3c (SQL)   f\n");

    const ToolResult set = run_tool({"--verify", host_path(dir.path)});
    EXPECT_EQ(set.status, 1) << set.err;
    // Byte 19 is where the second line starts: a prefix of 17 bytes, the letter and the break make
    // up the first. The folder's three files hold 3 + 1 + 2 lines, and trace.log adds no defect
    // although it mixes two threads.
    EXPECT_EQ(set.out, host_path(dir.file("TraceLog1a2c.trc")) +
                           ":2: byte 19: lines of another thread in a thread's own file: 1 line "
                           "of thread 3c in the file of thread 1a2c, the first here\n"
                           "3 files, 6 trace lines: 1 defect (1 foreign-thread)\n");
    /* A lone .trc file is a thread's own, as the library names it. */
    const ToolResult lone = run_tool({"--verify", host_path(dir.file("TraceLog1a2c.trc"))});
    EXPECT_EQ(lone.status, 1);
    EXPECT_EQ(run_tool({"--verify", host_path(shared)}).status, 0);
}

TEST(Verify, ACappedFilesHistoryIsOneStreamAndAGenerationMissingIsSaid)
{
    TempDir dir;
    /* The oldest generation opens a call that the live file closes; the
       second generation is gone. */
    write_file(dir.file("trace.3.log"), at(1, "1a2c", "(ENTRY) ", "Execute\n"));
    // A higher number is an older generation, so the times rise from trace.3.log through this file
    // to the live one.
    write_file(dir.file("trace.1.log"), at(3, "1a2c", "(SQL)   ", "x\n"));
    write_file(dir.file("trace.log"), at(4, "1a2c", "(EXIT)  ", "Execute\n"));
    const ToolResult result = run_tool({"--verify", host_path(dir.path)});
    EXPECT_EQ(result.status, 1) << result.err;
    // The missing file is the one defect: the ENTRY of generation 3 and the EXIT in the live file
    // pair up across the gap, with neither an open call nor a stray exit. Its place has no line or
    // byte, as there is no file to point into, and it is not among the 3 files counted.
    EXPECT_EQ(result.out, host_path(dir.file("trace.2.log")) +
                              ": a generation is missing: its lines are lost, or its host stopped "
                              "in the middle of a cycle: generation 2 of " +
                              host_path(dir.file("trace.log")) +
                              "\n3 files, 3 trace lines: 1 defect (1 missing-file)\n");
    const ToolResult ndjson = run_tool({"--verify", "--format", "ndjson", host_path(dir.path)});
    EXPECT_NE(ndjson.out.find("\"defect\":\"missing-file\",\"file\":"), std::string::npos);
    EXPECT_NE(ndjson.out.find("\"generation\":2,\"live\":"), std::string::npos) << ndjson.out;
    /* A generation named alone is no history of its own to miss files of. */
    EXPECT_EQ(run_tool({"--verify", host_path(dir.file("trace.1.log"))}).status, 0);

    /* A thread's own file keeps its thread through its generations. */
    TempDir threads;
    // The foreign line sits in the older generation, so it is found only if that file too is held
    // to the thread in its name, with ".1" not taken for a part of the id.
    write_file(threads.file("TraceLog1a2c.1.trc"), "TID:1a2c (SQL)   a\nTID:  3c (SQL)   b\n");
    write_file(threads.file("TraceLog1a2c.trc"), "TID:1a2c (SQL)   c\n");
    const ToolResult foreign = run_tool({"--verify", host_path(threads.path)});
    EXPECT_EQ(foreign.status, 1);
    // The place is given in the generation's own lines and bytes, not counted through the joined
    // history.
    EXPECT_NE(foreign.out.find("TraceLog1a2c.1.trc:2: byte 19: lines of another thread"),
              std::string::npos)
        << foreign.out;
    /* Its ids as the trace writes them, which --tid selects. */
    const ToolResult ids = run_tool({"--verify", "--format", "ndjson", host_path(threads.path)});
    // The id is "3c" without the two blanks that the prefix pads it with.
    EXPECT_NE(ids.out.find("\"tid\":\"3c\",\"file_tid\":\"1a2c\",\"lines\":1,"), std::string::npos)
        << ids.out;
}

TEST(Verify, OptionsThatDoNotGoWithTheTicketsModes)
{
    // This trace has defects, so a --verify that ran in spite of its options would exit with 1 and
    // print a report. Status 2 and an empty output therefore show that the options were refused
    // first.
    const std::string shared = join_path(kFixtures, "shared.trc");
    const struct {
        std::vector<std::string> args;
        // How the message starts, not all of it. The last case stops after "--redact-pattern: ",
        // so what is said about the malformed pattern is left open.
        const char *error;
    } cases[] = {
        {{"--verify", "--cat", "SQL"},
         "--verify, --redact and --bundle take every line: no --cat, --tid, --since, --until or "
         "--grep"},
        {{"--verify", "--format", "csv"}, "--verify --format takes ndjson alone"},
        {{"--verify", "--stats"},
         "--verify, --redact and --bundle make their own output: not with --follow, --stats, "
         "--count, --last, -A, -B, -C, --calls, --sql, --html, --diff or --host"},
        {{"--verify", "--redact", "-o", "x"},
         "--verify reports: not with --redact, --bundle or -o (--bundle holds its report)"},
        {{"--redact"}, "--redact needs -o FOLDER, where its copies go"},
        {{"-o", "x"}, "-o names the folder of --redact's copies: it needs --redact"},
        {{"--redact=some", "-o", "x"},
         "--redact: 'some' is not all (give --redact or --redact=all)"},
        {{"--redact", "-o", "x", "--format", "ndjson"},
         "--redact and --bundle write files of their own: not with --format"},
        {{"--redact-pattern", "x"}, "--redact-pattern needs --redact or --bundle"},
        {{"--no-redact"}, "--no-redact needs --bundle"},
        {{"--bundle", "b.zip", "--no-redact", "--redact=all"},
         "--no-redact cannot be used with --redact or --redact-pattern"},
        {{"--bundle", "b.zip", "-o", "x"},
         "-o is the folder of --redact's copies: not with --bundle"},
        {{"--bundle", "b.zip", "--redact-pattern", "("}, "--redact-pattern: "},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // The trace goes last, so that no case fails merely because no input was named.
        args.push_back(shared);
        const ToolResult result = run_tool(args);
        EXPECT_EQ(result.status, 2) << c.error;
        EXPECT_EQ(result.err.rfind(std::string("kivtrace: ") + c.error, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST(Redact, NoPlantedSecretSurvivesAndTheAnalysesAnswerAlike)
{
    const std::vector<Planted> table(std::begin(kPlanted), std::end(kPlanted));
    // The further rows are appended after the common ones, so those keep their times and the ENTRY
    // and EXIT rows stay where they are.
    std::vector<Planted> all_table = table;
    all_table.insert(all_table.end(), std::begin(kPlantedForAll), std::end(kPlantedForAll));
    const struct {
        const char *what;
        std::vector<std::string> options;
        // planted must be gone from the copies; kept must still be in them, which shows that the
        // default does not mask more than it should.
        std::vector<Planted> planted, kept;
    } modes[] = {
        {"the default", {"--redact"}, table, {kPlantedForAll[1], kPlantedForAll[2]}},
        {"=all and a pattern",
         {"--redact=all", "--redact-pattern", "[Nn]ova[A-Za-z]*"},
         all_table,
         {}},
    };
    // Four runs: each mode on one shared file and on per-thread files.
    for (const auto &mode : modes)
        for (const bool per_thread : {false, true}) {
            SCOPED_TRACE(std::string(mode.what) + (per_thread ? ", per-thread files" : ", shared"));
            TempDir dir;
            const std::string in = dir.file("in"), out = dir.file("out");
            // Only the input folder is made; the output folder is left for the tool to create.
            ASSERT_TRUE(make_dir(in));
            if (per_thread)
                write_per_thread(in, all_table);
            else
                write_file(join_path(in, "TraceLog"), planted_trace(all_table));
            std::vector<std::string> args = mode.options;
            // Added after the mode's own options, the last of which may be a pattern that is the
            // argument of --redact-pattern.
            args.insert(args.end(), {"-o", host_path(out), host_path(in)});
            const ToolResult result = run_tool(args);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            std::string copies;
            for (const char *name :
                 per_thread ? std::vector<const char *>{"TraceLog1a2c.trc", "TraceLog3c.trc"}
                            : std::vector<const char *>{"TraceLog"}) {
                const std::string original = read_file(join_path(in, name));
                const std::string copy = read_file(join_path(out, name));
                // Gathered over all the copies, because a kept value stands in just one of the
                // per-thread files.
                copies += copy;
                expect_none_survives(copy, mode.planted);
                EXPECT_EQ(breaks_of(copy), breaks_of(original));
                // No file under a temporary name may stay behind after a run that succeeded.
                EXPECT_FALSE(file_exists(join_path(out, std::string(name) + ".partial")));
                /* A copy has nothing left to mask. */
                TempDir again;
                // Masks the copy once more with the mode's first option alone, without the
                // pattern. The result has to be the same byte for byte, so a '?' or an emptied
                // pair of quotes must not be taken for a value to mask.
                ASSERT_EQ(run_tool({mode.options[0], "-o", host_path(again.path),
                                    host_path(join_path(out, name))})
                              .status,
                          0);
                EXPECT_EQ(read_file(again.file(name)), copy);
            }
            for (const Planted &p : mode.kept)
                for (const std::string &value : p.secrets)
                    EXPECT_NE(copies.find(value), std::string::npos) << value << " was kept";
            // Run on the folders, so that per-thread files are analysed together as one trace, as
            // a user would do it.
            expect_same_answers(host_path(in), host_path(out));
        }
}

TEST(Redact, AMaskedValueIsAQuestionMarkOrTheLineBreaksItHeldInQuotes)
{
    TempDir dir;
    const std::string in = dir.file("TraceLog");
    write_file(in, "TID:1a2c (SQL)   SELECT 'a\r\nb' FROM t WHERE x = 1e-9\r\n"
                   "TID:1a2c (SET)   Password = 'it''s' ; User=bob\n"
                   "TID:1a2c (ERROR) can't open 0x80040e14\n");
    ASSERT_EQ(run_tool({"--redact=all", "-o", host_path(dir.file("out")), host_path(in)}).status,
              0);
    // The quoted text that spans a break keeps its quotes and its CRLF, so the statement still
    // covers two lines, while 1e-9 goes as one number, sign and exponent included. The doubled
    // quote does not end the password, so nothing of it is left before the semicolon. The
    // apostrophe in the last line opens a quote that never closes, so all up to the line's break
    // is masked, the number with it.
    EXPECT_EQ(read_file(join_path(dir.file("out"), "TraceLog")),
              "TID:1a2c (SQL)   SELECT '\r\n' FROM t WHERE x = ?\r\n"
              "TID:1a2c (SET)   Password = ? ; User=bob\n"
              "TID:1a2c (ERROR) can?\n");
}

TEST(Redact, NeverOverTheInput)
{
    TempDir dir;
    const std::string trace = dir.file("TraceLog");
    const std::string text = "TID:1a2c (SQL)   SELECT 42\n";
    // Holds a number that the default would mask, so a copy written over the input would show in
    // the comparison below.
    write_file(trace, text);
    /* The folder that holds it, however it is spelled. */
    for (const std::string &folder : {dir.path, join_path(dir.path, ".")}) {
        SCOPED_TRACE(folder);
        const ToolResult result = run_tool({"--redact", "-o", host_path(folder), host_path(trace)});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("which its copy would replace"), std::string::npos) << result.err;
        // The refusal has to come before anything is written: the input is still there, unmasked
        // and whole.
        EXPECT_EQ(read_file(trace), text);
    }
    // A copy takes the name of its input, and "-" has none to give.
    const ToolResult stdin_copy = run_tool({"--redact", "-o", host_path(dir.file("out")), "-"});
    EXPECT_EQ(stdin_copy.status, 2);
    EXPECT_EQ(stdin_copy.err.rfind("kivtrace: standard input has no name for its copy: give the "
                                   "files (see kivtrace --help)",
                                   0),
              0u)
        << stdin_copy.err;
    // Two inputs in different folders with the same file name would both become out/TraceLog, the
    // second replacing the first, so the run is refused as a whole.
    ASSERT_TRUE(make_dir(dir.file("other")));
    write_file(join_path(dir.file("other"), "TraceLog"), text);
    const ToolResult twins =
        run_tool({"--redact", "-o", host_path(dir.file("out")), host_path(trace),
                  host_path(join_path(dir.file("other"), "TraceLog"))});
    EXPECT_EQ(twins.status, 2);
    EXPECT_NE(twins.err.find("two files are named TraceLog"), std::string::npos);
}

TEST(Redact, AFileThatIsNoTraceIsRefusedNotSentUnmasked)
{
    TempDir dir;
    const std::string logs = dir.file("logs");
    ASSERT_TRUE(make_dir(logs));
    write_file(join_path(logs, "TraceLog"), "TID:1a2c (DTXN)  Password=hunter2;\n");
    /* A crash left a file of zeros alone; an empty one holds nothing. */
    write_file(join_path(logs, "Trace3c.trc"), std::string(64, '\0'));
    // Neither this file nor the one of zeros has a trace line, yet they must not cause a refusal:
    // the runs on Trace* below take both and succeed.
    write_file(join_path(logs, "Trace4d.trc"), "");
    const std::string raw = join_path(logs, "raw.zip");
    // Made with --no-redact and written into the folder that it packs, so the archive is itself
    // one of the inputs when the folder is named again.
    ASSERT_EQ(run_tool({"--bundle", host_path(raw), "--no-redact", host_path(logs)}).status, 0);
    // "PK" begins the records of a ZIP file, so this tells that an archive was really written
    // before the refusals below rely on it.
    ASSERT_NE(read_file(raw).find("PK"), std::string::npos);

    /* An archive beside the traces holds them unmasked, deflated where no
       mask can reach. */
    const std::string out = dir.file("out"), sent = dir.file("sent.zip");
    // Both ways of making copies have to refuse the folder, as each would otherwise pass the
    // archive on as it is.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--redact", "-o", host_path(out), host_path(logs)},
          std::vector<std::string>{"--bundle", host_path(sent), host_path(logs)}}) {
        SCOPED_TRACE(args[0]);
        const ToolResult refused = run_tool(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(host_path(raw) + " holds no trace line, so what it holds cannot "
                                                    "be masked: name the trace files alone"),
                  std::string::npos)
            << refused.err;
        // Both targets are checked after either run. TraceLog alone could have been masked, but
        // one input that cannot be stops the whole run, so that no partial result is taken for a
        // complete one.
        EXPECT_FALSE(file_exists(out) || file_exists(sent)) << "nothing written";
    }
    /* The traces alone go; unmasked, as asked, the archive too. */
    EXPECT_EQ(
        run_tool({"--redact", "-o", host_path(out), host_path(join_path(logs, "Trace*"))}).status,
        0);
    // The password is masked in a DTXN line too, by the default mode; the semicolon that ends the
    // value stays.
    EXPECT_EQ(read_file(join_path(out, "TraceLog")), "TID:1a2c (DTXN)  Password=?;\n");
    // The same folder and target that were refused above: without masking there is nothing that
    // the archive could hide from it.
    EXPECT_EQ(run_tool({"--bundle", host_path(sent), "--no-redact", host_path(logs)}).status, 0);
}
