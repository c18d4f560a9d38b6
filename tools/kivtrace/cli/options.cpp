/*
 * options.cpp - reading the command line, and the help made from its table.
 *
 * Contents, in file order:
 *   the table     OptionId and kOptions, one row per option (what --help
 *                 lists), and the sections of --help
 *   what is asked Asked, one bit per choice of a run, gathered in Pending
 *   reading       the values (counts, seconds, formats), and apply: one
 *                 option into Options
 *   the words     long and short options, the --grep patterns joined
 *   the rules     kRules: the options that cannot go together, or that need
 *                 another, in the order they are said; mode_of, the mode
 *   help          an option's row in --help
 *   the interface parse_options, print_help, option_names, print_version
 */
#include "cli/options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "output/text.h"

#ifndef KIVTRACE_VERSION
// Used when the build does not define a version of its own.
#define KIVTRACE_VERSION "0"
#endif

namespace {

// The ids tie the rows of kOptions to the cases of apply. Two rows may share one id, as --color
// and --colour do, and apply then tells them apart only by the name in its messages.
enum OptionId {
    OPT_CAT,
    OPT_TID,
    OPT_SINCE,
    OPT_UNTIL,
    OPT_GREP,
    OPT_IGNORE_CASE,
    OPT_STATS,
    OPT_FOLLOW,
    OPT_LAST,
    OPT_FOR,
    OPT_COLOUR,
    OPT_HELP,
    OPT_VERSION,
    OPT_CALLS,
    OPT_SQL,
    OPT_FORMAT,
    OPT_HOST,
    OPT_AFTER,
    OPT_BEFORE,
    OPT_CONTEXT,
    OPT_COUNT,
    OPT_HTML,
    OPT_DIFF,
    OPT_FAIL_ON,
    OPT_VERIFY,
    OPT_REDACT,
    OPT_REDACT_PATTERN,
    OPT_OUTPUT,
    OPT_BUNDLE,
    OPT_NO_REDACT,
    OPT_SHIP,
    OPT_SHIP_CALLS,
    OPT_BATCH_LINES,
    OPT_BATCH_MS,
    OPT_CHECKPOINT,
    OPT_THREADS,
};

/* An optional value is given as --name=value, or as the next argument when
   that is one of the option's words (is_optional_word). */
enum ValueUse { VALUE_NONE, VALUE_REQUIRED, VALUE_OPTIONAL };

/* The parts of --help the options are listed in. */
enum Section { SECTION_FILTERS, SECTION_OUTPUT, SECTION_REPORTS, SECTION_TICKET, SECTION_SHIP };

// One row drives the parsing, the messages and --help alike. A new option needs a row here, an id
// and a case in apply, and, when it limits others, a bit in Asked and a rule.
struct OptionSpec {
    // Written without its dashes, as find_long compares it; option_name puts them back.
    const char *long_name;
    // 0 when there is none. No letter on a command line can match that, because take_short stops
    // at the terminating zero.
    char short_name;
    ValueUse value;
    OptionId id;
    Section section;
    // Must be set for each option that takes a value, required or optional, because flag_column
    // adds it to a string without a test.
    const char *value_name; /* the value's placeholder in --help, or nullptr */
    // One run of text without line breaks; put_option_help breaks it into lines.
    const char *help;
};

/* In the order --help lists them. */
const OptionSpec kOptions[] = {
    {"cat", 0, VALUE_REQUIRED, OPT_CAT, SECTION_FILTERS, "LIST",
     "tags: ENTRY, EXIT, DTXN, SQL, ERROR, SET, GET, NONE (the blank tag), or a category "
     "mask such as 0x18"},
    {"tid", 0, VALUE_REQUIRED, OPT_TID, SECTION_FILTERS, "LIST",
     "thread ids in hexadecimal, as in the prefix"},
    {"since", 0, VALUE_REQUIRED, OPT_SINCE, SECTION_FILTERS, "TIME", "lines at or after TIME"},
    {"until", 0, VALUE_REQUIRED, OPT_UNTIL, SECTION_FILTERS, "TIME",
     "lines up to TIME, all of the unit of its last written digit included: 14:07 up to "
     "14:07:59.999, 14:07:09.5 up to 14:07:09.599, the trace's 3/5/2024-14:7:9:42 up to that "
     "millisecond"},
    {"grep", 'e', VALUE_REQUIRED, OPT_GREP, SECTION_FILTERS, "REGEX",
     "lines whose message matches REGEX (given again: any)"},
    {"ignore-case", 'i', VALUE_NONE, OPT_IGNORE_CASE, SECTION_FILTERS, nullptr,
     "--grep (and --redact-pattern) ignores the case of letters"},
    {"stats", 's', VALUE_NONE, OPT_STATS, SECTION_OUTPUT, nullptr,
     "lines and bytes per tag and per thread, first and last time"},
    {"count", 'c', VALUE_NONE, OPT_COUNT, SECTION_OUTPUT, nullptr,
     "only the number of matching trace lines"},
    {"last", 'n', VALUE_REQUIRED, OPT_LAST, SECTION_OUTPUT, "N",
     "only the last N matching lines (--calls: the N groups with the most time and the N "
     "slowest calls; --sql: the N most frequent statements)"},
    {"follow", 'f', VALUE_NONE, OPT_FOLLOW, SECTION_OUTPUT, nullptr,
     "keep showing lines as they are added, as tail -f does, after the last 10 (or --last N); "
     "new files in a followed folder or pattern are picked up, a file replaced under its name "
     "is read from its start, and a file or folder that is not there yet is waited for"},
    {"for", 0, VALUE_REQUIRED, OPT_FOR, SECTION_OUTPUT, "SECONDS", "stop following after SECONDS"},
    {"color", 0, VALUE_OPTIONAL, OPT_COLOUR, SECTION_OUTPUT, "WHEN",
     "colour of prefixes, tags and the text --grep matched: always, never, or auto (on a "
     "terminal; the default, off when NO_COLOR is set); --color WHEN works too"},
    {"colour", 0, VALUE_OPTIONAL, OPT_COLOUR, SECTION_OUTPUT, "WHEN", "the same as --color"},
    {"after-context", 'A', VALUE_REQUIRED, OPT_AFTER, SECTION_OUTPUT, "N",
     "N lines of the same thread after each matching line"},
    {"before-context", 'B', VALUE_REQUIRED, OPT_BEFORE, SECTION_OUTPUT, "N",
     "N lines of the same thread before each matching line"},
    {"context", 'C', VALUE_REQUIRED, OPT_CONTEXT, SECTION_OUTPUT, "N",
     "both; groups are parted by --, as grep parts them"},
    {"threads", 'j', VALUE_REQUIRED, OPT_THREADS, SECTION_OUTPUT, "N",
     "read with N threads (default: the cores, at most 8).  --stats, --count, --calls, --sql "
     "and --diff read one large file in parts, or each file of a set on its own, side by side, "
     "with the answer one thread gives; 1 reads on one"},
    {"help", 'h', VALUE_NONE, OPT_HELP, SECTION_OUTPUT, nullptr, "this help"},
    {"version", 'V', VALUE_NONE, OPT_VERSION, SECTION_OUTPUT, nullptr, "the version"},
    {"calls", 0, VALUE_OPTIONAL, OPT_CALLS, SECTION_REPORTS, "exact",
     "calls per name: count, left open, cut, and with time stamps total, mean, median, 95th "
     "and 99th percentile and maximum in ms (-n N: the N with the most time); then the "
     "slowest N (-n, 10) calls.  Names are grouped with numbers and quoted strings as ?; "
     "=exact groups by the whole name"},
    {"sql", 0, VALUE_NONE, OPT_SQL, SECTION_REPORTS, nullptr,
     "SQL lines per statement (literals as ?, blanks and case folded): count, threads, first "
     "and last time, an example; most frequent first, the top N with -n N"},
    {"format", 0, VALUE_REQUIRED, OPT_FORMAT, SECTION_REPORTS, "FORMAT",
     "export the lines: ndjson (a JSON object a line), csv, or chrome (the Trace Event "
     "Format: calls as spans).  With --calls, --stats or --sql, ndjson and csv give the "
     "calls, or the rows of the table, instead"},
    {"host", 0, VALUE_REQUIRED, OPT_HOST, SECTION_REPORTS, "NAME",
     "the host field of every exported line, and of every shipped one (there the "
     "machine's name when not given)"},
    {"html", 0, VALUE_REQUIRED, OPT_HTML, SECTION_REPORTS, "FILE",
     "a page to open in a browser ('-': standard output): the lines on a timeline, a lane "
     "per thread, calls as nested spans, errors marked; with the --stats, --calls and --sql "
     "tables (-n N: their top N).  One file, nothing fetched from the network"},
    {"diff", 0, VALUE_NONE, OPT_DIFF, SECTION_REPORTS, nullptr,
     "what changed from the first operand to the second, each a file, folder or pattern read "
     "once: calls (count, left open, errors inside, durations), statements (count, threads), "
     "ERROR lines by message, lines per tag and the sizes of their messages; groups that "
     "appeared or vanished first, then changes of counts, then of durations and sizes, each "
     "with its test (Poisson rates, Mann-Whitney U), flagged when Holm's procedure at 1 % "
     "rejects it and it moved by 10 % or more.  With --format ndjson or csv, the rows; with "
     "--html FILE, a page of the rows above both timelines at one scale; -n N: the N most "
     "significant"},
    {"fail-on", 0, VALUE_REQUIRED, OPT_FAIL_ON, SECTION_REPORTS, "RULES",
     "--diff exits with 1 when a significant change breaks a rule (any: a flagged one), 0 "
     "when none does.  " DIFF_RULES_GRAMMAR "; for example "
     "p95+20%,new-statement,new-error,count+50%"},
    {"verify", 0, VALUE_NONE, OPT_VERIFY, SECTION_TICKET, nullptr,
     "whether the trace is whole: each line cut short, bytes that are no trace line, an "
     "unknown tag, a thread's time going back, an EXIT with no call open and a call open at "
     "the end, another thread's lines in a thread's own file, a renamed file missing from a "
     "capped file's history, a file that does not end with a line break, with its file, line "
     "and byte; then a summary.  Exit status 0 when whole, 1 when not.  --format ndjson for "
     "machines"},
    {"redact", 0, VALUE_OPTIONAL, OPT_REDACT, SECTION_TICKET, "all",
     "a copy of each file into -o FOLDER, under its own name, with the values that are its "
     "user's masked as ?: the literals of SQL lines, and in every line the values of keys "
     "such as Password=, PWD=, Secret=, Token=, AccountKey= (quoted, braced, bare up to ;).  "
     "=all masks every quoted string and every number of 3 or more digits too.  Prefixes, "
     "tags, times and line breaks stay byte for byte"},
    {"redact-pattern", 0, VALUE_REQUIRED, OPT_REDACT_PATTERN, SECTION_TICKET, "REGEX",
     "mask what REGEX matches too (given again: any; -i ignores case)"},
    {"output", 'o', VALUE_REQUIRED, OPT_OUTPUT, SECTION_TICKET, "FOLDER",
     "where --redact writes its copies: made when missing, never a folder that holds an "
     "input"},
    {"bundle", 0, VALUE_REQUIRED, OPT_BUNDLE, SECTION_TICKET, "FILE.zip",
     "one file for a support ticket: the redacted copies, the --verify report, the --stats "
     "summary, kivctl status --json of this machine when kivctl is beside kivtrace, and a "
     "manifest with each file's size and SHA-256"},
    {"no-redact", 0, VALUE_NONE, OPT_NO_REDACT, SECTION_TICKET, nullptr,
     "--bundle puts the files in as they are"},
    {"ship", 0, VALUE_REQUIRED, OPT_SHIP, SECTION_SHIP, "COMMAND",
     "follow the files as -f does, from their start (or the checkpoint), and hand their lines "
     "in batches as ndjson to COMMAND, run for each batch by the shell (sh -c; on Windows "
     "cmd /c), on its standard input; each line with host, file_id and offset, what makes it "
     "unique"},
    {"ship-calls", 0, VALUE_REQUIRED, OPT_SHIP_CALLS, SECTION_SHIP, "COMMAND",
     "the calls as they end, as --calls --format ndjson gives them, to COMMAND, with the "
     "file_id and offset of their ENTRY line"},
    {"batch-lines", 0, VALUE_REQUIRED, OPT_BATCH_LINES, SECTION_SHIP, "N",
     "a batch ends at N lines (100000)"},
    {"batch-ms", 0, VALUE_REQUIRED, OPT_BATCH_MS, SECTION_SHIP, "T",
     "or T milliseconds after its first line (1000)"},
    {"checkpoint", 0, VALUE_REQUIRED, OPT_CHECKPOINT, SECTION_SHIP, "FILE",
     "where each file stands after the last batch delivered (every command it has exited 0), "
     "replaced at once after each; a run with the same FILE goes on from there"},
};

/* Each section of --help: its heading, and what it says below its options. */
const struct {
    // print_help picks the rows of kOptions by this value, so an option whose section has no entry
    // here would be read but not listed.
    Section section;
    const char *heading;
    // Printed as it stands, unlike the options' help, so its lines are broken and indented by
    // hand; nullptr when there is nothing to add.
    const char *notes;
} kSections[] = {
    {SECTION_FILTERS, "Filters (all of those given must match):",
     "  TIME is 2024-03-05, 2024-03-05 14:07[:09[.042]], the trace's own form\n"
     "  3/5/2024-14:7:9:42, or a time of day 14:07[:09[.042]] on any day.  Lines\n"
     "  without a time stamp never match a time window.\n"},
    {SECTION_OUTPUT, "Output:", nullptr},
    {SECTION_REPORTS, "Reports (filters apply first):",
     "  A call, per thread: an ENTRY line opens one, named by its message without\n"
     "  its trailing blanks.  An EXIT line of the same thread closes the innermost\n"
     "  open call whose name its message begins with at a word boundary (\"Execute\"\n"
     "  by \"Execute returned 0\", not by \"ExecuteDirect\"), or else the innermost\n"
     "  open call; the calls inside the one it closes end unclosed with it.  Calls\n"
     "  without an EXIT by the end of the trace are left open.  A thread is its id\n"
     "  within its operand: each file, folder or pattern named is a process of its\n"
     "  own, in every report.\n"},
    {SECTION_TICKET, "A trace a customer can send (every line read, no filter):",
     "  A masked value is one ?, or the line breaks it held in quotes.  --verify\n"
     "  takes a step back of the time by an hour (less two seconds at most) for the\n"
     "  end of summer time, and a thread's step back of up to an hour across it.\n"},
    {SECTION_SHIP, "Shipping (filters apply first; --host and --for as above):",
     "  A batch is delivered once each of its commands has exited 0; a command\n"
     "  that fails is run again on the same batch after waits that grow (1 s,\n"
     "  doubled up to 60 s), nothing read meanwhile.  A line is sent again only\n"
     "  when its batch was in flight: at least once to the command, exactly once\n"
     "  in a table that keeps one row of each host, file_id and offset.\n"},
};

/* What a command line asks for, one bit each, for the rules of what goes
   together and for the mode. */
enum Asked : uint32_t {
    ASKED_FOLLOW = 1u << 0,
    ASKED_FOR = 1u << 1,
    ASKED_STATS = 1u << 2,
    ASKED_COUNT = 1u << 3,
    ASKED_LAST = 1u << 4,
    ASKED_CONTEXT = 1u << 5,
    ASKED_CALLS = 1u << 6,
    ASKED_SQL = 1u << 7,
    // Set by format_asked and not by apply, as are the other bits of --format.
    ASKED_LINE_FORMAT = 1u << 8, /* --format ndjson or csv */
    ASKED_CHROME = 1u << 9,      /* --format chrome */
    ASKED_HOST = 1u << 10,
    ASKED_HTML = 1u << 11,
    ASKED_DIFF = 1u << 12,
    ASKED_FAIL_ON = 1u << 13,
    // Kept out of ASKED_FORMAT on purpose: the rules refuse --stats or --sql beside ASKED_FORMAT,
    // and this bit is what lets --stats --format ndjson through.
    ASKED_TABLE_FORMAT = 1u << 14, /* --format ndjson or csv of --stats' or --sql's table */
    // It comes with one of the other two bits, so that a rule can refuse csv alone, as the one for
    // --verify does.
    ASKED_CSV = 1u << 15,          /* --format csv, beside its other bit */
    ASKED_VERIFY = 1u << 16,
    ASKED_REDACT = 1u << 17,
    ASKED_REDACT_PATTERN = 1u << 18,
    ASKED_OUTPUT = 1u << 19,
    ASKED_BUNDLE = 1u << 20,
    ASKED_NO_REDACT = 1u << 21,
    // --ignore-case does not set this bit, although --help lists it with the filters: it also
    // serves --redact-pattern, which the ticket modes take.
    ASKED_FILTER = 1u << 22, /* --cat, --tid, --since, --until or --grep */
    ASKED_SHIP = 1u << 23,   /* --ship or --ship-calls */
    ASKED_BATCH = 1u << 24,  /* --batch-lines, --batch-ms, --checkpoint */
};
// Any format of lines or spans, but not the table rows of --stats and --sql.
const uint32_t ASKED_FORMAT = ASKED_LINE_FORMAT | ASKED_CHROME;
/* The modes of a trace for a ticket, which read every line. */
const uint32_t ASKED_TICKET = ASKED_VERIFY | ASKED_REDACT | ASKED_BUNDLE;

/* What is gathered on the way and settled at the end. */
struct Pending {
    // Patterns are only collected while reading, because -i may come after them: -e error -i must
    // ignore case just as -i -e error does.
    std::vector<std::string> patterns;
    std::vector<std::string> redact_patterns;
    bool ignore_case;
    // The format's bits are added at the end by format_asked, since they depend on whether --stats
    // or --sql was given, perhaps later on the line.
    uint32_t asked; /* Asked bits, but for the format's */
};

/* The words an optional value can be when it is a separate argument. */
const char *const kColourWords[] = {"always", "auto", "never"};

// Only colour has such words. In "--color always logs" the word is taken as the value; in "--color
// logs" and "--calls logs" the next argument stays an operand. "--calls exact" would likewise read
// a file named exact, so that value needs its equals sign.
bool is_optional_word(const OptionSpec &spec, const char *arg)
{
    if (spec.id != OPT_COLOUR)
        return false;
    for (const char *word : kColourWords)
        if (strcmp(arg, word) == 0)
            return true;
    return false;
}

const OptionSpec *find_long(const std::string &name)
{
    // The whole name must match; shortened long options are not accepted.
    for (const OptionSpec &spec : kOptions)
        if (name == spec.long_name)
            return &spec;
    return nullptr;
}

const OptionSpec *find_short(char name)
{
    for (const OptionSpec &spec : kOptions)
        if (spec.short_name == name)
            return &spec;
    return nullptr;
}

std::string option_name(const OptionSpec &spec)
{
    return std::string("--") + spec.long_name;
}

// Reads a whole number in decimal digits, 0 included; callers that cannot use 0 refuse it
// themselves. When it returns false for a number too large, count has been written all the same
// and must not be used.
bool read_count(const std::string &text, size_t &count)
{
    // strtoull alone would skip blanks and accept a sign, turning "-1" into a huge count, so
    // anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // errno is cleared because strtoull sets it on overflow but leaves it alone on success. The
    // comparison with count catches a value that fits unsigned long long but not size_t.
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    count = size_t(value);
    return errno == 0 && value == count;
}

bool read_seconds(const std::string &text, double &seconds)
{
    // Only digits and points get through, which keeps out what strtod would also take: signs,
    // exponents, hexadecimal, inf and nan.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char *end;
    seconds = strtod(text.c_str(), &end);
    // The end must be reached: "1.2.3" stops at the second point and "." at once, and both are
    // refused. So are 0 and anything from 1e9 seconds up.
    return *end == '\0' && seconds > 0 && seconds < 1e9;
}

bool read_format(const std::string &text, ExportFormat &format, std::string &error)
{
    if (text == "ndjson")
        format = FORMAT_NDJSON;
    else if (text == "csv")
        format = FORMAT_CSV;
    else if (text == "chrome")
        format = FORMAT_CHROME;
    else {
        // An empty value, as from "--format=", ends up here too.
        error = "--format: '" + text + "' is not ndjson, csv or chrome";
        return false;
    }
    return true;
}

bool apply(const OptionSpec &spec, const std::string &value, Options &o, Pending &pending,
           std::string &error)
{
    // Messages name the long form even when the short one was typed: a bad -n is reported as
    // --last.
    const std::string name = option_name(spec);
    // The filters are kept as typed, with the long name, for the pages of --html to show: "-e abc"
    // becomes "--grep abc", and -i just "--ignore-case". The word is added before the value is
    // checked, which does no harm as a failure ends the parsing.
    if (spec.section == SECTION_FILTERS)
        o.filter_words.push_back(spec.value == VALUE_NONE ? name : name + " " + value);
    // Each case checks its value, stores it and sets its bit; what options mean together is left
    // to the rules. There is no default, so that a compiler can warn of an id without a case.
    switch (spec.id) {
    case OPT_CAT:
        pending.asked |= ASKED_FILTER;
        return parse_categories(value, o.filter.categories, error);
    case OPT_TID:
        pending.asked |= ASKED_FILTER;
        return parse_tids(value, o.filter.tids, error);
    case OPT_SINCE:
    case OPT_UNTIL: {
        pending.asked |= ASKED_FILTER;
        // The same text gives a different bound at each end: as --until, 14:07 must cover the
        // whole minute, so the parser is told which end it reads.
        const bool upper = spec.id == OPT_UNTIL;
        TimeBound &bound = upper ? o.filter.until : o.filter.since;
        if (!parse_time_bound(value.c_str(), upper, bound)) {
            error = name + ": cannot read the time '" + value +
                    "' (give 2024-03-05 14:07:09.042, 3/5/2024-14:7:9:42 or 14:07)";
            return false;
        }
        (upper ? o.filter.has_until : o.filter.has_since) = true;
        return true;
    }
    case OPT_GREP:
        pending.asked |= ASKED_FILTER;
        // Each --grep adds a pattern, where most options given twice keep the last value.
        pending.patterns.push_back(value);
        return true;
    case OPT_IGNORE_CASE:
        pending.ignore_case = true;
        return true;
    case OPT_STATS:
        pending.asked |= ASKED_STATS;
        return true;
    case OPT_COUNT:
        pending.asked |= ASKED_COUNT;
        return true;
    case OPT_FOLLOW:
        pending.asked |= ASKED_FOLLOW;
        return true;
    case OPT_LAST: {
        size_t last;
        if (!read_count(value, last)) {
            error = name + ": '" + value + "' is not a count of lines";
            return false;
        }
        // o.last is optional, so -n 0 stays distinct from no -n at all, for which each mode has
        // its own default.
        o.last = last;
        pending.asked |= ASKED_LAST;
        return true;
    }
    case OPT_FOR: {
        double seconds;
        if (!read_seconds(value, seconds)) {
            error = name + ": '" + value + "' is not a number of seconds";
            return false;
        }
        o.duration = seconds;
        pending.asked |= ASKED_FOR;
        return true;
    }
    case OPT_COLOUR:
        // A bare --color arrives with an empty value and means always; auto is what has to be
        // asked for by name.
        if (value.empty() || value == "always")
            o.colour = COLOUR_ALWAYS;
        else if (value == "auto")
            o.colour = COLOUR_AUTO;
        else if (value == "never")
            o.colour = COLOUR_NEVER;
        else {
            error = name + ": '" + value + "' is not always, auto or never";
            return false;
        }
        return true;
    case OPT_CALLS:
        if (!value.empty() && value != "exact") {
            error = name + ": '" + value + "' is not exact (give --calls or --calls=exact)";
            return false;
        }
        pending.asked |= ASKED_CALLS;
        // Past the check above a value can only be "exact", so being non-empty is enough. Given
        // twice, the last one counts.
        o.calls_exact = !value.empty();
        return true;
    case OPT_SQL:
        pending.asked |= ASKED_SQL;
        return true;
    case OPT_FORMAT:
        // No bit is set here: whether ndjson means lines or table rows is not known until all
        // options are read.
        return read_format(value, o.format, error);
    case OPT_HOST:
        if (value.empty()) {
            error = name + " needs a host name";
            return false;
        }
        o.host = value;
        pending.asked |= ASKED_HOST;
        return true;
    case OPT_AFTER:
    case OPT_BEFORE:
    case OPT_CONTEXT: {
        size_t lines;
        if (!read_count(value, lines)) {
            error = name + ": '" + value + "' is not a count of lines";
            return false;
        }
        // --context is neither of the two ids tested, so it sets both sides. The options act in
        // order: -C 3 -A 1 leaves 3 before and 1 after, while -A 1 -C 3 leaves 3 and 3.
        if (spec.id != OPT_BEFORE)
            o.after = lines;
        if (spec.id != OPT_AFTER)
            o.before = lines;
        pending.asked |= ASKED_CONTEXT;
        return true;
    }
    case OPT_HTML:
        if (value.empty()) {
            error = name + " needs the name of the page to write";
            return false;
        }
        o.html = value;
        pending.asked |= ASKED_HTML;
        return true;
    case OPT_DIFF:
        pending.asked |= ASKED_DIFF;
        return true;
    case OPT_FAIL_ON: {
        // The rules are read into a list of their own and then replace the earlier ones, so a
        // second --fail-on does not add to the first.
        std::vector<DiffRule> rules;
        if (!diff_rules_parse(value, rules, error))
            return false;
        o.fail_on = rules;
        pending.asked |= ASKED_FAIL_ON;
        return true;
    }
    case OPT_VERIFY:
        pending.asked |= ASKED_VERIFY;
        return true;
    case OPT_REDACT:
        if (!value.empty() && value != "all") {
            error = name + ": '" + value + "' is not all (give --redact or --redact=all)";
            return false;
        }
        // As with --calls, only "all" can be left here. The last --redact given decides, so
        // --redact=all followed by --redact masks the lesser set.
        o.redact_all = !value.empty();
        pending.asked |= ASKED_REDACT;
        return true;
    case OPT_REDACT_PATTERN:
        // Collected like the --grep patterns and compiled at the end, when -i is known.
        pending.redact_patterns.push_back(value);
        pending.asked |= ASKED_REDACT_PATTERN;
        return true;
    case OPT_OUTPUT:
    case OPT_BUNDLE:
        if (value.empty()) {
            error = name + (spec.id == OPT_OUTPUT ? " needs a folder" : " needs a file name");
            return false;
        }
        (spec.id == OPT_OUTPUT ? o.output_folder : o.bundle) = value;
        pending.asked |= spec.id == OPT_OUTPUT ? ASKED_OUTPUT : ASKED_BUNDLE;
        return true;
    case OPT_NO_REDACT:
        pending.asked |= ASKED_NO_REDACT;
        return true;
    // Both may be given in one run, each with a command of its own, and they share one bit because
    // the rules treat them alike.
    case OPT_SHIP:
    case OPT_SHIP_CALLS:
        if (value.empty()) {
            error = name + " needs a command";
            return false;
        }
        (spec.id == OPT_SHIP ? o.ship : o.ship_calls) = value;
        pending.asked |= ASKED_SHIP;
        return true;
    case OPT_BATCH_LINES:
        // The count is read straight into the options. A refused value can remain there, but
        // parse_options then returns false. 0 is refused as a batch could hold no line.
        if (!read_count(value, o.batch_lines) || o.batch_lines == 0) {
            error = name + ": '" + value + "' is not a count of lines";
            return false;
        }
        pending.asked |= ASKED_BATCH;
        return true;
    case OPT_BATCH_MS: {
        size_t ms;
        // The upper limit makes the cast below exact: 4294967295 is the largest value taken.
        if (!read_count(value, ms) || ms == 0 || ms > UINT32_MAX) {
            error = name + ": '" + value + "' is not a number of milliseconds";
            return false;
        }
        o.batch_ms = uint32_t(ms);
        pending.asked |= ASKED_BATCH;
        return true;
    }
    case OPT_CHECKPOINT:
        if (value.empty()) {
            error = name + " needs a file";
            return false;
        }
        o.checkpoint = value;
        pending.asked |= ASKED_BATCH;
        return true;
    case OPT_THREADS: {
        size_t threads;
        if (!read_count(value, threads) || threads == 0 || threads > 4096) {
            error = name + ": '" + value + "' is not a number of threads from 1 to 4096";
            return false;
        }
        // Has no bit in Asked, so no rule limits it: it is accepted with each mode.
        o.threads = threads;
        return true;
    }
    // Reading goes on after --help and --version, and the rules are still checked, so a wrong
    // option beside them still makes parse_options return false.
    case OPT_HELP:
        o.help = true;
        return true;
    case OPT_VERSION:
        o.version = true;
        return true;
    }
    // Each case above returns by itself; this serves only an id without a case.
    return true;
}

/* "--name", "--name=value" or "--name value"; i moves past what it took. */
bool take_long(int argc, char **argv, int &i, Options &o, Pending &pending, std::string &error)
{
    const std::string arg = argv[i];
    // The first equals sign parts name and value, so a value may hold more of them: --grep=a=b
    // looks for "a=b".
    const size_t equals = arg.find('=');
    // Leaves out the two dashes: in "--tid=1a2c" the sign stands at 5, so 3 characters are taken
    // from 2 on, "tid". "--=x" gives an empty name, which no row has.
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec *spec = find_long(name);
    if (spec == nullptr) {
        error = "unknown option '--" + name + "'";
        return false;
    }
    std::string value;
    if (equals != std::string::npos) {
        // "--stats=" is refused too, since the sign alone counts as giving a value.
        if (spec->value == VALUE_NONE) {
            error = option_name(*spec) + " takes no value";
            return false;
        }
        // May be empty; whether that is allowed is for apply to say.
        value = arg.substr(equals + 1);
    } else if (spec->value == VALUE_REQUIRED) {
        if (i + 1 >= argc) {
            error = option_name(*spec) + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, even with a dash in front, so "--grep
        // --stats" searches for "--stats". Moving i keeps parse_options from reading it again.
        value = argv[++i];
    } else if (spec->value == VALUE_OPTIONAL && i + 1 < argc &&
               is_optional_word(*spec, argv[i + 1])) {
        value = argv[++i];
    }
    return apply(*spec, value, o, pending, error);
}

/* "-fi", "-n 5", "-n5", "-e pattern". */
bool take_short(int argc, char **argv, int &i, Options &o, Pending &pending, std::string &error)
{
    const char *arg = argv[i];
    // Walks the letters of one argument: those without a value are applied one by one, and the
    // first that needs a value takes the rest. "-fn5" is -f and then -n 5.
    for (size_t j = 1; arg[j]; j++) {
        const OptionSpec *spec = find_short(arg[j]);
        if (spec == nullptr) {
            error = std::string("unknown option '-") + arg[j] + "'";
            return false;
        }
        // An optional value cannot be given to a short option: whatever follows the letter is read
        // as further letters. No row has both at present.
        if (spec->value != VALUE_REQUIRED) {
            if (!apply(*spec, "", o, pending, error))
                return false;
            continue;
        }
        std::string value;
        // The rest of the argument is the value, an equals sign included, so "-n=5" passes "=5",
        // which read_count refuses. Only when nothing is left is the next argument used.
        if (arg[j + 1])
            value = arg + j + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        else {
            error = std::string("-") + arg[j] + " needs a value";
            return false;
        }
        // Returns at once, as the remaining letters were the value and not options.
        return apply(*spec, value, o, pending, error);
    }
    return true;
}

/* Several patterns of one option: any of them matches. */
bool compile_any(const std::vector<std::string> &patterns, bool ignore_case, const char *option,
                 Pattern &pattern, bool &has_pattern, std::string &error)
{
    // Leaves has_pattern as it was, so a missing option is not taken for an empty pattern.
    if (patterns.empty())
        return true;
    std::string joined;
    // Each pattern goes into a group that captures nothing, which keeps it whole beside the
    // others: "a|b" and "^c" become "(?:a|b)|(?:^c)".
    for (const std::string &each : patterns)
        joined += (joined.empty() ? "(?:" : "|(?:") + each + ")";
    // A single pattern is compiled just as it was typed, so that an error speaks of the user's own
    // text.
    const std::string &text = patterns.size() == 1 ? patterns[0] : joined;
    if (!pattern_compile(text, ignore_case, pattern, error)) {
        // Puts the option in front, since --grep and --redact-pattern share this function and its
        // errors.
        error = std::string(option) + ": " + error;
        return false;
    }
    has_pattern = true;
    return true;
}

bool compile_patterns(const Pending &pending, Options &o, std::string &error)
{
    // One -i holds for both sets. The first set that fails ends the work, so its error is the one
    // kept.
    return compile_any(pending.patterns, pending.ignore_case, "--grep", o.filter.pattern,
                       o.filter.has_pattern, error) &&
           compile_any(pending.redact_patterns, pending.ignore_case, "--redact-pattern",
                       o.redact_pattern, o.has_redact_pattern, error);
}

/* Whether the window of --since and --until can hold no time at all. */
bool window_is_empty(const Filter &filter)
{
    // Only bounds of the same kind are compared: a time of day and a full date share no scale
    // here. Equal keys count as empty too, so the key of --until has to lie past the last time it
    // includes. Two times of day do not wrap round midnight: --since 23:00 --until 01:00 is
    // refused.
    return filter.has_since && filter.has_until &&
           filter.since.time_of_day == filter.until.time_of_day &&
           filter.since.key >= filter.until.key;
}

/* Options that cannot go together, or that need another, in the order
   they are checked: the first that applies is the one said. */
struct Rule {
    // May hold several bits, and any one of them brings the rule into play, as ASKED_TICKET does
    // for three modes.
    uint32_t one;    /* when this is asked, */
    // With needs, one of these bits is enough: --for is content with either --follow or --ship.
    uint32_t others; /* none of these may be (with needs: one of them must be) */
    bool needs;
    const char *message;
};

// Shared by the rules that refuse two reports at once, so that each pair gets the same words.
const char kOwnReport[] = "--stats, --calls, --sql and --format each make a report of their "
                          "own: give one (or --calls with --format ndjson or csv)";

// A pair that excludes each other needs one row only, from either side, because the test looks at
// both. The order counts where several rows apply: --follow with --stats is told that --stats
// reads to the end, before the general rows are reached. mode_of relies on these rows to have
// removed the pairs it could not choose between.
const Rule kRules[] = {
    {ASKED_FAIL_ON, ASKED_DIFF, true, "--fail-on holds a diff to its rules: it needs --diff"},
    {ASKED_DIFF,
     ASKED_FOLLOW | ASKED_STATS | ASKED_COUNT | ASKED_CALLS | ASKED_SQL | ASKED_CHROME |
         ASKED_CONTEXT | ASKED_FOR,
     false,
     "--diff makes a report of its own: not with --follow, --stats, --count, --calls, --sql, "
     "--format chrome or context"},
    {ASKED_FOLLOW, ASKED_STATS, false, "--stats reads to the end and cannot be used with --follow"},
    {ASKED_COUNT, ASKED_FOLLOW | ASKED_STATS | ASKED_LAST, false,
     "--count cannot be used with --follow, --stats or --last"},
    {ASKED_SHIP,
     ASKED_FOLLOW | ASKED_STATS | ASKED_COUNT | ASKED_LAST | ASKED_CONTEXT | ASKED_CALLS |
         ASKED_SQL | ASKED_FORMAT | ASKED_HTML | ASKED_DIFF | ASKED_TICKET,
     false,
     "--ship and --ship-calls follow the files themselves and make ndjson of their own: not "
     "with --follow, --stats, --count, --last, --calls, --sql, --format, --html, --diff, "
     "--verify, --redact, --bundle or context"},
    {ASKED_BATCH, ASKED_SHIP, true,
     "--batch-lines, --batch-ms and --checkpoint are for shipping: they need --ship or "
     "--ship-calls"},
    {ASKED_FOR, ASKED_FOLLOW | ASKED_SHIP, true,
     "--for is the time to follow: it needs --follow (or --ship)"},
    {ASKED_LAST, ASKED_STATS, false, "--last cannot be used with --stats"},
    {ASKED_HTML,
     ASKED_FOLLOW | ASKED_STATS | ASKED_CALLS | ASKED_SQL | ASKED_FORMAT | ASKED_CONTEXT, false,
     "--html writes a page of its own: not with --follow, --stats, --calls, --sql, --format or "
     "context"},
    {ASKED_STATS, ASKED_CALLS | ASKED_SQL | ASKED_FORMAT, false, kOwnReport},
    {ASKED_CALLS, ASKED_SQL | ASKED_CHROME, false, kOwnReport},
    {ASKED_SQL, ASKED_FORMAT, false, kOwnReport},
    {ASKED_FOLLOW, ASKED_CALLS, false, "--calls reads to the end and cannot be used with --follow"},
    {ASKED_FOLLOW, ASKED_SQL, false, "--sql reads to the end and cannot be used with --follow"},
    {ASKED_FOLLOW, ASKED_FORMAT, false,
     "--format reads to the end and cannot be used with --follow"},
    {ASKED_CONTEXT, ASKED_STATS, false,
     "-A, -B and -C show lines: they cannot be used with --stats"},
    {ASKED_CONTEXT, ASKED_CALLS, false,
     "-A, -B and -C show lines: they cannot be used with --calls"},
    {ASKED_CONTEXT, ASKED_SQL, false, "-A, -B and -C show lines: they cannot be used with --sql"},
    {ASKED_CONTEXT, ASKED_FORMAT, false,
     "-A, -B and -C show lines: they cannot be used with --format"},
    {ASKED_CONTEXT, ASKED_FOLLOW, false, "-A, -B and -C cannot be used with --follow"},
    {ASKED_CONTEXT, ASKED_LAST, false, "-A, -B and -C cannot be used with --last"},
    {ASKED_LAST, ASKED_FORMAT, false, "--last cannot be used with --format"},
    {ASKED_HOST, ASKED_FORMAT | ASKED_TABLE_FORMAT | ASKED_SHIP, true,
     "--host names the host in an export: it needs --format (or --ship)"},
    /* A count is all that a count run shows: a report beside it would be
       made of nothing. */
    {ASKED_COUNT, ASKED_CALLS | ASKED_SQL | ASKED_FORMAT | ASKED_CONTEXT | ASKED_HTML, false,
     "--count cannot be used with --calls, --sql, --format, -A, -B, -C or --html"},
    /* A trace for a ticket: the modes that read every line. */
    {ASKED_TICKET, ASKED_FILTER, false,
     "--verify, --redact and --bundle take every line: no --cat, --tid, --since, --until or "
     "--grep"},
    {ASKED_TICKET,
     ASKED_FOLLOW | ASKED_STATS | ASKED_COUNT | ASKED_LAST | ASKED_CONTEXT | ASKED_CALLS |
         ASKED_SQL | ASKED_HTML | ASKED_DIFF | ASKED_HOST,
     false,
     "--verify, --redact and --bundle make their own output: not with --follow, --stats, "
     "--count, --last, -A, -B, -C, --calls, --sql, --html, --diff or --host"},
    {ASKED_VERIFY, ASKED_REDACT | ASKED_BUNDLE | ASKED_OUTPUT, false,
     "--verify reports: not with --redact, --bundle or -o (--bundle holds its report)"},
    {ASKED_VERIFY, ASKED_CSV | ASKED_CHROME, false, "--verify --format takes ndjson alone"},
    {ASKED_REDACT | ASKED_BUNDLE, ASKED_FORMAT, false,
     "--redact and --bundle write files of their own: not with --format"},
    {ASKED_BUNDLE, ASKED_OUTPUT, false, "-o is the folder of --redact's copies: not with --bundle"},
    {ASKED_REDACT, ASKED_OUTPUT | ASKED_BUNDLE, true,
     "--redact needs -o FOLDER, where its copies go"},
    {ASKED_OUTPUT, ASKED_REDACT, true,
     "-o names the folder of --redact's copies: it needs --redact"},
    {ASKED_REDACT_PATTERN, ASKED_REDACT | ASKED_BUNDLE, true,
     "--redact-pattern needs --redact or --bundle"},
    {ASKED_NO_REDACT, ASKED_BUNDLE, true, "--no-redact needs --bundle"},
    {ASKED_NO_REDACT, ASKED_REDACT | ASKED_REDACT_PATTERN, false,
     "--no-redact cannot be used with --redact or --redact-pattern"},
};

bool check_rules(uint32_t asked, std::string &error)
{
    // A rule is broken when the presence of the others differs from needs. --host alone: others
    // absent, needs true, so it is refused. --stats with --calls: others present, needs false, so
    // it is refused as well.
    for (const Rule &rule : kRules)
        if ((asked & rule.one) && ((asked & rule.others) != 0) != rule.needs) {
            error = rule.message;
            return false;
        }
    return true;
}

/* The one mode of what was asked, which the rules left alone. */
Mode mode_of(uint32_t asked)
{
    // The order settles the pairs that the rules allow. --redact with --bundle is a bundle, so the
    // bundle is tested before it.
    if (asked & ASKED_BUNDLE)
        return MODE_BUNDLE;
    if (asked & ASKED_REDACT)
        return MODE_REDACT;
    if (asked & ASKED_VERIFY)
        return MODE_VERIFY;
    // Comes before the page, the formats and --last, all of which --diff accepts as ways to show
    // its own result.
    if (asked & ASKED_DIFF)
        return MODE_DIFF;
    // Comes before --last, which only limits the tables on the page.
    if (asked & ASKED_HTML)
        return MODE_PAGE;
    // Comes before --last as well: with -f, -n says how many lines to start with.
    if (asked & ASKED_FOLLOW)
        return MODE_FOLLOW;
    if (asked & ASKED_SHIP)
        return MODE_SHIP;
    // --stats and --sql look for the table bit, and --calls below for the line bit, because that
    // is how format_asked marks ndjson and csv beside each of them.
    if (asked & ASKED_STATS)
        return asked & ASKED_TABLE_FORMAT ? MODE_STATS_EXPORT : MODE_STATS;
    if (asked & ASKED_COUNT)
        return MODE_COUNT;
    if (asked & ASKED_CALLS)
        return asked & ASKED_LINE_FORMAT ? MODE_CALL_EXPORT : MODE_CALLS;
    if (asked & ASKED_SQL)
        return asked & ASKED_TABLE_FORMAT ? MODE_SQL_EXPORT : MODE_SQL;
    // Reached only by a format without a report beside it: ndjson, csv or chrome of the lines.
    if (asked & ASKED_FORMAT)
        return MODE_EXPORT;
    if (asked & ASKED_CONTEXT)
        return MODE_CONTEXT;
    // Last of the tests, so --last makes a mode of its own only when nothing else was asked for.
    if (asked & ASKED_LAST)
        return MODE_LAST;
    return MODE_LINES;
}

/* The format's bit, from the last --format given: ndjson and csv give the
   rows of --stats' and --sql's tables when those are asked for. */
uint32_t format_asked(ExportFormat format, uint32_t asked)
{
    switch (format) {
    case FORMAT_NDJSON:
        // With --stats the table bit is returned and the rules let it pass; with --calls, or
        // alone, it is the line bit.
        return asked & (ASKED_STATS | ASKED_SQL) ? ASKED_TABLE_FORMAT : ASKED_LINE_FORMAT;
    case FORMAT_CSV:
        return (asked & (ASKED_STATS | ASKED_SQL) ? ASKED_TABLE_FORMAT : ASKED_LINE_FORMAT) |
               ASKED_CSV;
    case FORMAT_CHROME:
        // The same beside any report: chrome has no table form, so --stats, --calls and --sql are
        // refused with it by the rules.
        return ASKED_CHROME;
    case FORMAT_TEXT:
        // No --format value gives this one; it adds no bit.
        break;
    }
    return 0;
}

/* Where an option's explanation starts in --help, and the width it keeps to. */
const size_t kHelpColumn = 24;
// A line is broken before it reaches this width, so the longest filled line has 79 characters.
const size_t kHelpWidth = 80;

/* "  -e, --grep REGEX", "      --calls[=exact]". */
std::string flag_column(const OptionSpec &spec)
{
    // The six blanks are as wide as "  -e, ", which lines up the long names of options with and
    // without a letter.
    std::string flag = spec.short_name ? std::string("  -") + spec.short_name + ", " : "      ";
    flag += option_name(spec);
    if (spec.value == VALUE_REQUIRED)
        flag += std::string(" ") + spec.value_name;
    else if (spec.value == VALUE_OPTIONAL)
        flag += std::string("[=") + spec.value_name + "]";
    return flag;
}

/* An option's row: its flag, and its explanation filled into the lines
   beside it (below it when the flag leaves no room).  The gaps between
   words are kept, but none at a line's start. */
void put_option_help(FILE *out, const OptionSpec &spec)
{
    std::string line = flag_column(spec);
    // The flag needs two blanks after it before the column. "  -e, --grep REGEX" has 18 characters
    // and fits; "  -A, --after-context N" has 23, and 23 + 2 is more than 24, so it gets a line to
    // itself.
    if (line.size() + 2 > kHelpColumn) {
        fprintf(out, "%s\n", line.c_str());
        line.clear();
    }
    // Pads the flag to the column, or makes a line of 24 blanks when the flag was printed above.
    line.resize(kHelpColumn, ' ');
    const std::string help = spec.help;
    bool line_empty = true;
    // Each turn takes the blanks at this position and the word after them. The word is never
    // empty, so the position moves on and the loop ends.
    for (size_t at = 0; at < help.size();) {
        const size_t start = help.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        // For the last word find gives npos, which min turns into the end of the text.
        const size_t end = std::min(help.find(' ', start), help.size());
        const std::string gap = help.substr(at, start - at);
        const std::string word = help.substr(start, end - start);
        // A line without a word yet is not broken, so a word too long for the width still gets
        // printed, on a line that is too long, instead of breaking forever.
        if (!line_empty && line.size() + gap.size() + word.size() >= kHelpWidth) {
            fprintf(out, "%s\n", line.c_str());
            line.assign(kHelpColumn, ' ');
            line_empty = true;
        }
        // The gap is added as it was written, which keeps the two blanks after a full stop; at the
        // start of a line it is dropped so the column stays straight.
        line += (line_empty ? "" : gap) + word;
        line_empty = false;
        at = end;
    }
    // The loop prints a line only when the next word does not fit, so the last one is still to be
    // written.
    fprintf(out, "%s\n", line.c_str());
}

} // namespace

// Works in stages that need their order: read all arguments, compile the patterns, check the
// window and the rules, then choose the mode. On false, error says why and the options are only
// partly filled. It starts at argv[0], so the caller must leave out the program's name.
bool parse_options(int argc, char **argv, Options &o, std::string &error)
{
    // Clears everything first, so nothing of an earlier call stays; the defaults that are not zero
    // are then set by hand.
    o = Options{};
    o.batch_lines = OPTIONS_BATCH_LINES;
    o.batch_ms = OPTIONS_BATCH_MS;
    filter_init(o.filter);
    Pending pending = {{}, {}, false, 0};
    bool options_done = false;
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        bool ok = true;
        // A lone "-" is an operand, standard input, and so is an empty argument. After "--"
        // everything is one, which allows file names that begin with a dash. Operands and options
        // may be mixed.
        if (options_done || arg[0] != '-' || arg[1] == '\0')
            o.operands.push_back(arg);
        else if (strcmp(arg, "--") == 0)
            options_done = true;
        else if (arg[1] == '-')
            ok = take_long(argc, argv, i, o, pending, error);
        else
            ok = take_short(argc, argv, i, o, pending, error);
        if (!ok)
            return false;
    }
    if (!compile_patterns(pending, o, error))
        return false;
    if (window_is_empty(o.filter)) {
        error = "--since is later than --until: no line can be in between";
        return false;
    }
    // Only now are all options known, so that "--format csv --stats" and "--stats --format csv"
    // come out the same.
    const uint32_t asked = pending.asked | format_asked(o.format, pending.asked);
    if (!check_rules(asked, error))
        return false;
    // Must follow check_rules: for a pair that the rules refuse, mode_of would quietly pick one of
    // the two.
    o.mode = mode_of(asked);
    // The count of operands is no bit in Asked, so no rule can check it. Exactly two are needed,
    // as each one is a side.
    if (o.mode == MODE_DIFF && o.operands.size() != 2) {
        error = "--diff compares two traces: give BEFORE and AFTER, each a file, folder or pattern";
        return false;
    }
    // A bundle is masked unless --no-redact is given; --redact itself masks in any case, and the
    // rules refuse --no-redact beside it.
    o.redact = (asked & ASKED_REDACT) || ((asked & ASKED_BUNDLE) && !(asked & ASKED_NO_REDACT));
    return true;
}

void print_help(FILE *out)
{
    fputs("Usage: kivtrace [OPTION]... [FILE|FOLDER|PATTERN]...\n"
          "Reads kivutil trace files, shared or per thread, with or without time stamps,\n"
          "and shows their lines, merged by time, filtered, summed up or followed.\n"
          "A folder stands for its files, a pattern's * and ? match file names, and\n"
          "'-' or no file at all reads standard input.  A capped trace file's renamed\n"
          "files (trace.1.log, trace.2.log, ... beside trace.log) are read with it as\n"
          "one history, the oldest first, and -f follows it across each renaming.\n",
          out);
    // The sections come in the order of kSections and the options within each in the order of
    // kOptions, so a new row shows up without any change here.
    for (const auto &section : kSections) {
        fprintf(out, "\n%s\n", section.heading);
        for (const OptionSpec &spec : kOptions)
            if (spec.section == section.section)
                put_option_help(out, spec);
        // The notes end with a line break of their own, so none is added.
        if (section.notes)
            fprintf(out, "\n%s", section.notes);
    }
    fputs("\n"
          "Per-thread files are merged into one stream by time; files without time stamps\n"
          "are shown one after another.  A line cut after its prefix is marked\n" MARK_NO_MESSAGE
          ".\n"
          "\n"
          "Exit status: 0 when trace lines matched, 1 when none did (text before a\n"
          "file's first prefix is shown but is no trace line), 2 on a usage error or a\n"
          "file that cannot be read or written, or a batch --ship left undelivered.\n"
          "--diff exits with 0 whatever it found, or with --fail-on 1 when a rule is\n"
          "broken and 0 when none is; --verify with 0 when the trace is whole and 1\n"
          "when a defect was found; --redact and --bundle with 0 when all was\n"
          "written; 2 as above.\n"
          "\n"
          "Examples:\n"
          "  kivtrace TraceLog                         show a shared trace file\n"
          "  kivtrace logs                             merge a folder of per-thread files\n"
          "  kivtrace \"logs/TraceLog*.trc\" --cat SQL,ERROR\n"
          "  kivtrace TraceLog --tid 1a2c --since 14:05 --until 14:10\n"
          "  kivtrace TraceLog -e \"Execute [0-9]+\"\n"
          "  kivtrace --stats logs\n"
          "  kivtrace -f logs --cat ERROR              follow the errors of every thread\n"
          "  kivtrace TraceLog --cat ERROR -B 5        what each thread did before its errors\n"
          "  kivtrace --calls -n 20 logs\n"
          "  kivtrace --format ndjson --host db7 logs > db7.ndjson\n"
          "  kivtrace --html report.html logs          the picture of what the threads did\n"
          "  kivtrace --diff before.trc after.trc --fail-on 'p95+20%,new-statement'\n"
          "  kivtrace --verify logs                    whether the trace is whole\n"
          "  kivtrace --bundle ticket.zip logs         one file to send, its values masked\n"
          "  kivtrace --ship \"sh insert.sh\" --checkpoint logs.cp logs   every line, once\n",
          out);
}

std::vector<OptionName> option_names(void)
{
    std::vector<OptionName> names;
    // Both spellings of colour are in the list. The names have no dashes, and the letter is 0 for
    // an option without one.
    for (const OptionSpec &spec : kOptions)
        names.push_back({spec.long_name, spec.short_name});
    return names;
}

const char *kivtrace_version(void)
{
    return KIVTRACE_VERSION;
}

void print_version(FILE *out)
{
    fprintf(out, "kivtrace %s\n", kivtrace_version());
}
