/*
 * test_cli_ship.cpp - kivtrace --ship as a user runs it, to ship_sink as
 * its command: every line delivered with what makes it unique, a failed
 * batch sent again and nothing moved meanwhile, a checkpoint gone on from,
 * a file followed by its id across a rename; the checkpoint's text; and a
 * source's file id, that of the file it reads wherever a cycle renamed it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/checkpoint.h"
#include "input/file_id.h"
#include "record/prefix.h"
#include "system.h"
#include "testutil.h"
#include "tool_runner.h"

namespace {

const std::string kSink = host_path(KIVTRACE_SHIP_SINK);

/* The command line that runs the sink: its paths in double quotes, which
   both systems' shells take as they stand (they hold no $, ` or "). */
std::string sink_command(const std::string &out, const std::string &control = "")
{
    std::string command = "\"" + kSink + "\" \"" + out + "\"";
    if (!control.empty())
        command += " \"" + control + "\"";
    return command;
}

/* The batches the sink kept in the folder out, in the order they came. */
std::vector<std::string> batches(const std::string &out)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(out, error))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept;
    for (const std::string &name : names)
        kept.push_back(read_file(name));
    return kept;
}

/* What the sink kept, one batch after another. */
std::string shipped(const std::string &out)
{
    std::string all;
    for (const std::string &batch : batches(out))
        all += batch;
    return all;
}

/* The number of lines of each batch, one a line: "2\n2\n1\n". */
std::string batch_sizes(const std::string &out)
{
    std::string sizes;
    for (const std::string &batch : batches(out))
        sizes += std::to_string(std::count(batch.begin(), batch.end(), '\n')) + "\n";
    return sizes;
}

/* The value of one field of an ndjson line: a string's text (of the
   escapes only \" and \\, all these tests write) or a number's digits;
   "" when it is not there. */
std::string field(const std::string &line, const std::string &name)
{
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    size_t from = at + key.size();
    if (line[from] != '"')
        return line.substr(from, line.find_first_of(",}", from) - from);
    std::string text;
    for (size_t i = from + 1; i < line.size() && line[i] != '"'; i++)
        text += line[i] == '\\' ? line[++i] : line[i];
    return text;
}

std::vector<std::string> lines_in(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

/* The records a sink received, each key once: (file_id, offset) -> line. */
std::map<std::pair<std::string, uint64_t>, std::string> by_key(const std::string &out)
{
    std::map<std::pair<std::string, uint64_t>, std::string> records;
    for (const std::string &line : lines_in(shipped(out)))
        records[{field(line, "file_id"), std::stoull(field(line, "offset"))}] = line;
    return records;
}

/* Waits until the sink kept text, for at most 20 s. */
bool holds_soon(const std::string &out, const std::string &text)
{
    for (int i = 0; i < 1000; i++) {
        if (shipped(out).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string trace_line(const char *tag, const std::string &message)
{
    return "TID:1a2c " + std::string(tag) + message + "\n";
}

} // namespace

TEST(CliShip, ShipsEveryLineOnceWithWhatMakesItUnique)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog"), out = dir.file("out");
    /* Trace text never reaches a command line: a message that a shell
       would run makes no file. */
    const std::string pwned = dir.file("pwned");
    const std::string text = trace_line("(ENTRY) ", "Execute 7") +
                             trace_line("(SQL)   ", "SELECT 1 $(touch " + pwned + ")") +
                             trace_line("(SQL)   ", "SELECT 2 `touch " + pwned + "`") +
                             trace_line("(SQL)   ", "SELECT 3 \" & echo x > " + pwned + " & \"") +
                             trace_line("(EXIT)  ", "Execute 7 done");
    write_file(log, text);

    const ToolResult result = run_tool(
        {"--ship", sink_command(out), "--batch-lines", "2", "--host", "db7", "--for", "1", log});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(file_exists(pwned));
    EXPECT_EQ(batch_sizes(out), "2\n2\n1\n") << "a batch ends at --batch-lines";

    const std::vector<std::string> lines = lines_in(shipped(out));
    ASSERT_EQ(lines.size(), 5u) << shipped(out);
    const std::string id = field(lines[0], "file_id");
    EXPECT_EQ(id.size(), 16u);
    std::string id_read;
    ASSERT_TRUE(read_file_id(log, false, id_read));
    EXPECT_EQ(id, id_read);
    for (const std::string &line : lines) {
        EXPECT_EQ(field(line, "host"), "db7") << line;
        EXPECT_EQ(field(line, "file_id"), id) << line;
        /* The offset is where the line stands in its file. */
        const size_t offset = std::stoul(field(line, "offset"));
        EXPECT_EQ(text.compare(offset, 9, "TID:1a2c "), 0) << line;
        EXPECT_EQ(text.find(field(line, "message"), offset), offset + 17) << line;
    }
}

TEST(CliShip, SendsAFailedBatchAgainAndMovesOnlyOnceItIsDelivered)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog"), out = dir.file("out");
    const std::string control = dir.file("control"), checkpoint = dir.file("checkpoint");
    write_file(log, trace_line("(SQL)   ", "one") + trace_line("(SQL)   ", "two"));
    write_file(control, "2\n");

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, {"--ship", sink_command(out, control), "--checkpoint",
                                     checkpoint, "--host", "db7", "--for", "6", log}));
    /* While the command fails, nothing is kept as delivered. */
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(file_exists(checkpoint));
    const ToolResult result = tool_wait(process);
    EXPECT_EQ(result.status, 0) << result.err;
    /* How long it has been failing depends on how long a run of the
       command takes. */
    for (const char *said :
         {"--ship: a batch of 2 lines was not delivered: the command exited with status 3; "
          "trying again in 1 s (failing for ",
          ", 1 try)", "trying again in 2 s (failing for ", ", 2 tries)",
          "--ship: a batch of 2 lines was delivered after 3 tries, "})
        EXPECT_NE(result.err.find(said), std::string::npos) << said << "\n" << result.err;
    EXPECT_EQ(batch_sizes(out), "2\n");
    std::string id;
    ASSERT_TRUE(read_file_id(log, false, id));
    EXPECT_EQ(read_file(checkpoint),
              "kivtrace checkpoint 1\nfile " + id + " 42 =" + log + "\nend\n");

    /* Once --for is over, a batch that fails is not tried again: the
       checkpoint stays where it was, and the status says so. */
    append_file(log, trace_line("(SQL)   ", "three"));
    write_file(control, "9\n");
    const ToolResult over = run_tool(
        {"--ship", sink_command(out, control), "--checkpoint", checkpoint, "--for", "1.5", log});
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("--for is over: not trying again"), std::string::npos) << over.err;
    EXPECT_NE(read_file(checkpoint).find(" 42 "), std::string::npos);
}

TEST(CliShip, GoesOnFromItsCheckpointAndSendsAgainOnlyTheBatchInFlight)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog"), checkpoint = dir.file("checkpoint");
    const std::string lines = dir.file("lines"), calls = dir.file("calls");
    const std::string control = dir.file("control");
    write_file(log, trace_line("(ENTRY) ", "Execute 7") + trace_line("(SQL)   ", "first"));
    const std::vector<std::string> ship = {"--ship",
                                           sink_command(lines, control),
                                           "--ship-calls",
                                           sink_command(calls),
                                           "--checkpoint",
                                           checkpoint,
                                           "--batch-ms",
                                           "100",
                                           "--for",
                                           "2",
                                           log};
    const ToolResult first = run_tool(ship);
    EXPECT_EQ(first.status, 0) << first.err;
    /* The call still open at the end goes as open, and stays open in the
       checkpoint. */
    EXPECT_EQ(lines_in(shipped(calls)).size(), 1u);
    EXPECT_EQ(field(shipped(calls), "how"), "open");
    EXPECT_NE(read_file(checkpoint).find("\ncall =" + log + " 1a2c "), std::string::npos)
        << read_file(checkpoint);

    /* The next batch reaches the command, which then fails: it is sent
       again, so twice, and nothing before it again. */
    append_file(log, trace_line("(SQL)   ", "second") + trace_line("(EXIT)  ", "Execute 7 ok"));
    write_file(control, "1 after\n");
    const ToolResult second = run_tool(ship);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(batch_sizes(lines), "2\n2\n2\n");
    const auto records = by_key(lines);
    ASSERT_EQ(records.size(), 4u);
    std::vector<std::string> messages;
    for (const auto &[key, line] : records)
        messages.push_back(field(line, "message"));
    EXPECT_EQ(messages, (std::vector<std::string>{"Execute 7", "first", "second", "Execute 7 ok"}));

    /* The call opened in the first run ends in the second, as the same
       call: its ENTRY line's place. */
    const std::vector<std::string> ended = lines_in(shipped(calls));
    ASSERT_EQ(ended.size(), 2u) << shipped(calls);
    EXPECT_EQ(field(ended[1], "how"), "closed");
    EXPECT_EQ(field(ended[1], "name"), "Execute 7");
    EXPECT_EQ(field(ended[1], "offset"), "0");
    EXPECT_EQ(field(ended[1], "file_id"), field(ended[0], "file_id"));
    EXPECT_EQ(read_file(checkpoint).find("\ncall "), std::string::npos);
}

TEST(CliShip, FollowsAFileByItsIdWhenAnotherTakesItsName)
{
    TempDir dir;
    const std::string folder = dir.file("logs"), out = dir.file("out"), calls = dir.file("calls");
    const std::string checkpoint = dir.file("checkpoint");
    ASSERT_TRUE(make_dir(folder));
    const std::string live = join_path(folder, "trace.log"), old = join_path(folder, "trace.1.log");
    write_file(live, trace_line("(SQL)   ", "a1"));
    const auto ship_for = [&](const char *seconds) {
        return std::vector<std::string>{"--ship",       sink_command(out),
                                        "--ship-calls", sink_command(calls),
                                        "--checkpoint", checkpoint,
                                        "--batch-ms",   "100",
                                        "--for",        seconds,
                                        folder};
    };

    ToolProcess process;
    ASSERT_TRUE(tool_start(process, ship_for("4")));
    ASSERT_TRUE(holds_soon(out, "a1"));
    /* A cycle: the live file gets a last line, is renamed, and a new one
       takes its name; a call spans the two. */
    append_file(live, trace_line("(ENTRY) ", "Execute 7") + trace_line("(SQL)   ", "a2"));
    std::filesystem::rename(live, old);
    write_file(live, trace_line("(SQL)   ", "b1") + trace_line("(EXIT)  ", "Execute 7 ok"));
    ASSERT_TRUE(holds_soon(out, "Execute 7 ok"));
    const ToolResult running = tool_wait(process);
    EXPECT_EQ(running.status, 0) << running.err;

    /* The same while no shipper runs: it goes on in the old file, now
       under another name, and reads the new one from its start. */
    append_file(live, trace_line("(SQL)   ", "b2"));
    std::filesystem::rename(old, join_path(folder, "trace.2.log"));
    std::filesystem::rename(live, old);
    write_file(live, trace_line("(SQL)   ", "c1"));
    const ToolResult again = run_tool(ship_for("1"));
    EXPECT_EQ(again.status, 0) << again.err;

    std::vector<std::string> messages;
    std::set<std::string> ids;
    for (const std::string &line : lines_in(shipped(out))) {
        messages.push_back(field(line, "message"));
        ids.insert(field(line, "file_id"));
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"a1", "Execute 7", "a2", "b1", "Execute 7 ok", "b2", "c1"}))
        << shipped(out) << running.err << again.err;
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(field(shipped(calls), "how"), "closed") << "the thread's lines in their order";
}

TEST(CliShip, RefusesACheckpointItCannotRead)
{
    TempDir dir;
    const std::string log = dir.file("TraceLog"), out = dir.file("out");
    const std::string checkpoint = dir.file("checkpoint");
    write_file(log, trace_line("(SQL)   ", "one"));
    write_file(checkpoint, "kivtrace checkpoint 1\nfile 0123456789abcdef 12 =x\n");
    const ToolResult result =
        run_tool({"--ship", sink_command(out), "--checkpoint", checkpoint, "--for", "1", log});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("kivtrace: cannot read the checkpoint " + checkpoint +
                                   ": it ends before its end line (remove it to ship every "
                                   "file from its start)",
                               0),
              0u)
        << result.err;
    EXPECT_FALSE(file_exists(out));
}

TEST(CliShip, RefusesWhatCannotGoTogether)
{
    const struct {
        std::vector<std::string> args;
        const char *says;
    } kCases[] = {
        {{"--ship", "true", "--format", "ndjson", "x"}, "--ship and --ship-calls follow"},
        {{"--ship-calls", "true", "-f", "x"}, "--ship and --ship-calls follow"},
        {{"--ship", "true", "--calls", "x"}, "--ship and --ship-calls follow"},
        {{"--batch-lines", "5", "x"}, "they need --ship or --ship-calls"},
        {{"--checkpoint", "c", "--format", "ndjson", "x"}, "they need --ship or --ship-calls"},
        {{"--ship", "true", "--batch-lines", "0", "x"}, "--batch-lines: '0' is not a count"},
        {{"--ship", "true", "--batch-ms", "x1", "x"}, "--batch-ms: 'x1' is not a number"},
        {{"--ship", "", "x"}, "--ship needs a command"},
        {{"--ship", "true", "-"}, "standard input cannot be shipped"},
        {{"--ship", "true"}, "--ship needs a file, folder or pattern"},
    };
    for (const auto &c : kCases) {
        const ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST(Checkpoint, ReadsBackWhatItWrote)
{
    Checkpoint c;
    c.files.push_back(CheckpointFile{"0123456789abcdef", 1048576, "C:\\my logs\\trace 100%.log"});
    OpenCallState call = {0,
                          0x1a2c,
                          "Execute \"x\"\t=%20\xe9\n",
                          true,
                          0,
                          true,
                          LinePlace{"/t/a b", "fedcba9876543210", 77}};
    TimeBound start;
    ASSERT_TRUE(parse_time_bound("2024-03-05T14:07:09.042", false, start));
    call.start = start.key;
    c.calls.push_back(CheckpointCall{"logs dir", call});
    call.has_start = call.cut = false;
    call.start = 0;
    call.name.clear();
    c.calls.push_back(CheckpointCall{"", call});
    const std::string text = checkpoint_text(c);
    EXPECT_EQ(text, "kivtrace checkpoint 1\n"
                    "file 0123456789abcdef 1048576 =C:\\my%20logs\\trace%20100%25.log\n"
                    "call =logs%20dir 1a2c fedcba9876543210 77 2024-03-05T14:07:09.042 cut "
                    "=/t/a%20b =Execute%20\"x\"%09=%2520%e9%0a\n"
                    "call = 1a2c fedcba9876543210 77 - - =/t/a%20b =\n"
                    "end\n");
    Checkpoint back;
    std::string error;
    ASSERT_TRUE(checkpoint_parse(text, back, error)) << error;
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].path, c.files[0].path);
    EXPECT_EQ(back.files[0].offset, 1048576u);
    ASSERT_EQ(back.calls.size(), 2u);
    EXPECT_EQ(back.calls[0].operand, "logs dir");
    EXPECT_EQ(back.calls[0].call.name, c.calls[0].call.name);
    EXPECT_EQ(back.calls[0].call.start, start.key);
    EXPECT_TRUE(back.calls[0].call.cut);
    EXPECT_EQ(back.calls[0].call.entry.file, "/t/a b");
    EXPECT_EQ(back.calls[1].call.name, "");
    EXPECT_FALSE(back.calls[1].call.has_start);
    EXPECT_EQ(checkpoint_text(back), text);
}

TEST(Checkpoint, RefusesTextThatIsNoCheckpoint)
{
    const struct {
        const char *text, *error;
    } kCases[] = {
        {"", "it ends before its end line"},
        {"kivtrace checkpoint 2\nend\n", "line 1: not a kivtrace checkpoint"},
        {"kivtrace checkpoint 1\nfile 0123 5 =x\nend\n", "line 2: cannot read 'file 0123 5 =x'"},
        {"kivtrace checkpoint 1\nfile 0123456789abcdef -5 =x\nend\n", "line 2"},
        {"kivtrace checkpoint 1\nfile 0123456789abcdef 5 x\nend\n", "line 2"},
        {"kivtrace checkpoint 1\nfile 0123456789abcdef 5 =%zz\nend\n", "line 2"},
        {"kivtrace checkpoint 1\ncall =a 1a2c 0123456789abcdef 5 14:07 - =f =n\nend\n", "line 2"},
        {"kivtrace checkpoint 1\nend\nfile 0123456789abcdef 5 =x\n", "line 3"},
        {"kivtrace checkpoint 1\nfile 0123456789abcdef 5 =x\n", "it ends before its end line"},
    };
    for (const auto &c : kCases) {
        Checkpoint checkpoint;
        std::string error;
        EXPECT_FALSE(checkpoint_parse(c.text, checkpoint, error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    }
}

TEST(FileId, IsOneFileUnderAnyNameAndAnotherForANewFile)
{
    TempDir dir;
    const std::string log = dir.file("trace.log"), renamed = dir.file("trace.1.log");
    std::string id, later;
    write_file(log, "TID:1a2c (SQL)   no line");
    EXPECT_FALSE(read_file_id(log, false, id)) << "its first line is not whole yet";
    EXPECT_TRUE(read_file_id(log, true, id));
    append_file(log, " feed yet\n");
    ASSERT_TRUE(read_file_id(log, false, id));
    append_file(log, "TID:1a2c (SQL)   more\n");
    ASSERT_TRUE(read_file_id(log, false, later));
    EXPECT_EQ(later, id) << "only the first line counts";
    std::filesystem::rename(log, renamed);
    ASSERT_TRUE(read_file_id(renamed, false, later));
    EXPECT_EQ(later, id);
    /* A new file of the same first line, which may get the old one's
       index once it is deleted. */
    remove_tree(renamed);
    write_file(log, "TID:1a2c (SQL)   no line feed yet\n");
    ASSERT_TRUE(read_file_id(log, false, later));
    /* Where the system keeps a file's birth time, it tells them apart. */
    FileIdentity identity;
    ASSERT_TRUE(file_identity(log, identity));
    if (identity.birth != 0)
        EXPECT_NE(later, id);
    EXPECT_FALSE(read_file_id(dir.file("missing"), true, id));
}

TEST(FileId, OfASourceIsThatOfItsFileWhereverACycleRenamedIt)
{
    /* Listed as generation 1 and the live file; then a cycle, before their
       ids are read, shifts both names to the next file. */
    TempDir dir;
    const std::string live = dir.file("trace.log"), first = dir.file("trace.1.log");
    write_file(first, "TID:1a2c (SQL)   older\n");
    write_file(live, "TID:1a2c (SQL)   newer\n");
    std::vector<Source> sources;
    add_sources(sources, {OperandFile{first, 0, 1, true}, OperandFile{live, 0, 0, false}});
    std::string older, newer, id;
    ASSERT_TRUE(read_file_id(first, false, older));
    ASSERT_TRUE(read_file_id(live, false, newer));
    std::filesystem::rename(first, dir.file("trace.2.log"));
    std::filesystem::rename(live, first);
    write_file(live, "TID:1a2c (SQL)   newest\n");
    ASSERT_TRUE(read_source_file_id(sources[0], false, id));
    EXPECT_EQ(id, older) << "not the id of the file that took its name";
    ASSERT_TRUE(read_source_file_id(sources[1], false, id));
    EXPECT_EQ(id, newer);
    /* Gone from every name of its history: no id, rather than another's. */
    remove_tree(dir.file("trace.2.log"));
    EXPECT_FALSE(read_source_file_id(sources[0], false, id));
}
