#!/bin/sh
# bench/reader.sh [PROGRAM] - how fast kivtrace reads a shared trace
# file of 1 GB from the page cache, beside grep -E and ripgrep on the same
# file in the same run.
#
# Builds the native kivtrace when no program is given (in build/native, or
# build/<KIV_BUILD_PREFIX>native), makes a shared trace file with time
# stamps from eight threads (KIVTRACE_BENCH_MB megabytes, 1024 by default)
# in a temporary folder (under TMPDIR, /tmp by default), reads it once to
# bring it into the page cache, then times each command three times and
# keeps the best.  The searches write what they find to a file (grep stops
# at its first match when its output is /dev/null), the category row counts
# with -c in all three; --stats and the plain display write to /dev/null.
# Prints a table in MB/s with the goals beside: every search at least as
# fast as grep -E, --stats and the display at least 2000 MB/s.  Warns when
# kivtrace and grep disagree on the number of lines found.  Then --calls,
# --sql, --format ndjson, --verify and --redact on the same file (goal 500
# MB/s), --diff of the file and a copy of it against --calls of both in one
# run (goal: at least 0.8 times its speed), --ship on one core to a command
# that discards its input (goal 200 MB/s) and what a batch costs, and the
# --html pages of traces of 1.5 M and 12 M lines: their bytes per line, and
# their load, heap and redraw in headless Chromium.  The files are removed
# at the end.  A figure, not a test: it always exits 0 once it has measured.
set -eu
cd "$(dirname "$0")/.."

program=${1:-}
if [ -z "$program" ]; then
    dir=build/${KIV_BUILD_PREFIX:-}native
    cmake --preset native -B "$dir" >/dev/null &&
        cmake --build "$dir" --target kivtrace kivtrace_sample >/dev/null ||
        { echo "build of kivtrace in $dir failed" >&2; exit 1; }
    program=$dir/tools/kivtrace/kivtrace
fi
size_mb=${KIVTRACE_BENCH_MB:-1024}
goal_mb_s=2000

work=$(mktemp -d "${TMPDIR:-/tmp}/kivtrace-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
file=$work/TraceLog

# One block of about 1 MB of lines as the trace writes them: eight threads
# ("workers"), every tag, an error over three lines, rows numbered out of
# order so that the searches below find some lines, not all.
awk 'BEGIN {
    split("(ENTRY) |(EXIT)  |(DTXN)  |(SQL)   |(ERROR) |(SET)   |(GET)   |        ", tag, "|");
    split("| in the queue| at the end| to send|", tail, "|");
    bytes = 0; ms = 0; n = 0;
    while (bytes < 1048576) {
        w = (n * 5) % 8;
        tid = sprintf("%4x", 6700 + w * 273);
        t = sprintf("TIME:3/5/2024-%d:%d:%d:%d TID:%s ", 14 + int(ms / 3600000) % 10,
                    int(ms / 60000) % 60, int(ms / 1000) % 60, ms % 1000, tid);
        row = (n * 7919) % 100000;
        k = n % 8 + 1;
        if (n % 997 == 0)
            m = sprintf("worker %d end job %d", w, n);
        else if (k == 4)
            m = sprintf("worker %d: SELECT o.id, o.total FROM orders o WHERE o.customer = %d -- line %d",
                        w, n % 5000, row);
        else if (k == 5)
            m = sprintf("worker %d: IRowset::GetNextRows failed: hr=0x80040e%02x\n  at row %d\n  of 1000",
                        w, n % 100, row);
        else if (k == 6)
            m = sprintf("worker %d: UPDATE stock SET qty = qty - %d WHERE item = %d%s", w, n % 9, row,
                        tail[n % 5 + 1]);
        else if (k == 2)
            m = sprintf("worker %d fetched line %d", w, row);
        else
            m = sprintf("worker %d: Property %d of set %d = %d", w, n % 97, n % 13, row);
        line = t tag[k] m "\n";
        printf "%s", line;
        bytes += length(line); ms += 3; n++;
    }
}' >"$work/block"

# Doubled until it is the size asked for.
cp "$work/block" "$file"
while [ "$(wc -c <"$file")" -lt $((size_mb * 1048576)) ]; do
    cat "$file" "$file" >"$work/next"
    mv "$work/next" "$file"
done
rm -f "$work/block"
bytes=$(wc -c <"$file")
cat "$file" >/dev/null

# best_rate OUTPUT COMMAND...: the best of three runs in MB/s; what the last
# run wrote stays in OUTPUT.
best_rate() {
    output=$1
    shift
    best=""
    for run in 1 2 3; do
        start=$(date +%s%N)
        "$@" >"$output" 2>/dev/null || true
        end=$(date +%s%N)
        elapsed=$((end - start))
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    awk -v bytes="$bytes" -v ns="$best" 'BEGIN { printf "%.0f", bytes / (ns / 1e9) / 1e6 }'
}

have_rg=no
command -v rg >/dev/null 2>&1 && have_rg=yes

# row LABEL KIVTRACE-ARGS GREP-ARGS RG-ARGS: one line of the table; each
# ARGS is written as on a command line, quotes and all.
row() {
    label=$1
    kiv=$(eval "best_rate \"\$work/kiv.out\" \"\$program\" $2 \"\$file\"")
    grep_rate=$(eval "best_rate \"\$work/grep.out\" grep $3 \"\$file\"")
    rg_rate=-
    [ $have_rg = yes ] && rg_rate=$(eval "best_rate \"\$work/rg.out\" rg $4 \"\$file\"")
    case "$label" in
    -c*) kiv_lines=$(cat "$work/kiv.out") grep_lines=$(cat "$work/grep.out") ;;
    *) kiv_lines=$(wc -l <"$work/kiv.out") grep_lines=$(wc -l <"$work/grep.out") ;;
    esac
    [ "$kiv_lines" = "$grep_lines" ] ||
        echo "warning: $label: kivtrace found $kiv_lines lines, grep $grep_lines" >&2
    verdict="NOT met"
    [ "$kiv" -ge "$grep_rate" ] && verdict=met
    printf '| %-24s | %8s | %8s | %8s | >= grep -E: %-7s |\n' "$label" "$kiv" "$grep_rate" "$rg_rate" "$verdict"
}

echo "kivtrace on $((bytes / 1000000)) MB of trace, page cache warm, MB/s (best of 3)"
echo
echo "| pattern                  | kivtrace |  grep -E |       rg | goal                |"
echo "|--------------------------|----------|----------|----------|---------------------|"
row "-e 'worker 3 end'" "-e 'worker 3 end'" "-E 'worker 3 end'" "'worker 3 end'"
row "-e 'line 1[0-9]{4}\$'" "-e 'line 1[0-9]{4}\$'" "-E 'line 1[0-9]{4}\$'" "'line 1[0-9]{4}\$'"
row "-e 'SELECT.*line 99'" "-e 'SELECT.*line 99'" "-E 'SELECT.*line 99'" "'SELECT.*line 99'"
row "-e '.*=.*=.*end\$'" "-e '.*=.*=.*end\$'" "-E '.*=.*=.*end\$'" "'.*=.*=.*end\$'"
row "-c --cat ERROR" "-c --cat ERROR" "-E -c '(ERROR)'" "-c -F '(ERROR)'"

stats=$(best_rate /dev/null "$program" --stats "$file")
display=$(best_rate /dev/null "$program" "$file")
verdict() { [ "$1" -ge "$goal_mb_s" ] && echo met || echo "NOT met"; }
echo
printf '%-24s %6s MB/s (goal %s MB/s: %s)\n' "kivtrace --stats" "$stats" "$goal_mb_s" "$(verdict "$stats")"
printf '%-24s %6s MB/s (goal %s MB/s: %s)\n' "kivtrace (plain display)" "$display" "$goal_mb_s" \
    "$(verdict "$display")"
[ $have_rg = yes ] || echo "(rg is not installed: its column is empty)"

# The reports and the export on the same file, against their own goal:
# --calls (calls matched on every thread and grouped), --sql (statements
# fingerprinted) and --format ndjson (every line as JSON, written to
# /dev/null, which kivtrace does not skip).
report_goal=500
for report in "--calls" "--sql" "--format ndjson"; do
    # shellcheck disable=SC2086 # the report is a flag and its value
    rate=$(best_rate /dev/null "$program" $report "$file")
    verdict="NOT met"
    [ "$rate" -ge "$report_goal" ] && verdict=met
    printf '%-24s %6s MB/s (goal %s MB/s: %s)\n' "kivtrace $report" "$rate" "$report_goal" "$verdict"
done

# A trace for a ticket, against the same goal: --verify checks every line
# (its report, a line per defect, written to /dev/null: the blocks the file
# is made of repeat their times, and their ENTRY and EXIT lines are other
# threads', so it reports a great many), --redact writes the masked copy
# into a folder beside the file.
# shellcheck disable=SC2086
for ticket in "--verify" "--redact -o $work/redacted"; do
    rate=$(best_rate /dev/null "$program" $ticket "$file")
    verdict="NOT met"
    [ "$rate" -ge "$report_goal" ] && verdict=met
    printf '%-24s %6s MB/s (goal %s MB/s: %s)\n' "kivtrace ${ticket%% -o*}" "$rate" "$report_goal" \
        "$verdict"
done
rm -rf "$work/redacted"

# --diff of the file and a copy of it, each read once as a side of its own,
# against --calls of the same two files read in one run (goal: at least 0.8
# times its speed): the best of five runs of each, taken in turn, in MB/s of
# both files.
after=$work/after
cp "$file" "$after"
cat "$after" >/dev/null
calls_best="" diff_best=""
for run in 1 2 3 4 5; do
    for mode in calls diff; do
        start=$(date +%s%N)
        "$program" "--$mode" "$file" "$after" >/dev/null 2>&1 || true
        elapsed=$(($(date +%s%N) - start))
        eval "best=\${${mode}_best}"
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then eval "${mode}_best=$elapsed"; fi
    done
done
rm -f "$after"
awk -v bytes="$bytes" -v calls="$calls_best" -v diff="$diff_best" 'BEGIN {
    ratio = calls / diff;
    printf "%-24s %6.0f MB/s of both files, --calls of both %.0f MB/s: %.2f times its speed " \
           "(goal 0.8: %s)\n", "kivtrace --diff", 2 * bytes / (diff / 1e9) / 1e6,
           2 * bytes / (calls / 1e9) / 1e6, ratio, (ratio >= 0.8 ? "met" : "NOT met");
}'

# --ship on one core (kivtrace, the shell it starts and the command, all
# held to one CPU by taskset): the file from its start in batches of
# 100,000 lines to a command that discards them, with the checkpoint kept
# after each batch (goal 200 MB/s); then what a batch costs, from 64 MB of
# it shipped in batches of 100,000 and of 1,000 lines: the difference a
# batch more (the command started and waited for, the checkpoint written,
# flushed and renamed).
one_core="" cores="every core (no taskset)"
command -v taskset >/dev/null 2>&1 && one_core="taskset -c 0" cores="one core"
# ship_ns FILE BATCH: nanoseconds of the best of three runs.
ship_ns() {
    best=""
    for run in 1 2 3; do
        rm -f "$work/ship.cp"
        start=$(date +%s%N)
        $one_core "$program" --ship "cat >/dev/null" --batch-lines "$2" --checkpoint "$work/ship.cp" \
            --for 0.1 "$1" >/dev/null 2>&1 || true
        elapsed=$(($(date +%s%N) - start - 100000000)) # less the --for of the last round
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    echo "$best"
}
ship_goal=200
ship_rate=$(awk -v bytes="$bytes" -v ns="$(ship_ns "$file" 100000)" \
    'BEGIN { printf "%.0f", bytes / (ns / 1e9) / 1e6 }')
verdict="NOT met"
[ "$ship_rate" -ge "$ship_goal" ] && verdict=met
printf '%-24s %6s MB/s on %s to cat >/dev/null (goal %s MB/s: %s)\n' "kivtrace --ship" "$ship_rate" \
    "$cores" "$ship_goal" "$verdict"
head -c $((64 * 1048576)) "$file" >"$work/ship.trc"
ship_lines=$(wc -l <"$work/ship.trc")
large=$(ship_ns "$work/ship.trc" 100000)
small=$(ship_ns "$work/ship.trc" 1000)
awk -v lines="$ship_lines" -v large="$large" -v small="$small" 'BEGIN {
    more = int((lines + 999) / 1000) - int((lines + 99999) / 100000);
    printf "%-24s %6.2f ms a batch (%d batches of 1,000 lines against %d of 100,000)\n",
           "kivtrace --ship batch", (small - large) / more / 1e6, more + int((lines + 99999) / 100000),
           int((lines + 99999) / 100000);
}'
rm -f "$work/ship.trc" "$work/ship.cp"

# The --html page of traces the library writes itself (kivtrace_sample, the
# sample workload at size: eight threads of nested calls, statements,
# properties and errors in one shared file with time stamps), of 1.5 M and
# 12 M lines (KIVTRACE_BENCH_PAGE_LINES): the time kivtrace takes to write
# it and its bytes per line (goal 8), then in headless Chromium its load,
# its heap and a redraw at any zoom (goals 1.5 s, 400 MB, 50 ms:
# bench/page_bench.py).
sample=${KIVTRACE_SAMPLE:-$(dirname "$program")/tests/kivtrace_sample}
for page_lines in ${KIVTRACE_BENCH_PAGE_LINES:-1500000 12000000}; do
    rm -f "$work/page.trc" "$work/page.html"
    "$sample" "$work/page.trc" shared 1 "$page_lines"
    trace_mb=$(($(wc -c <"$work/page.trc") / 1000000))
    start=$(date +%s%N)
    "$program" --html "$work/page.html" "$work/page.trc"
    end=$(date +%s%N)
    page_bytes=$(wc -c <"$work/page.html")
    awk -v bytes="$page_bytes" -v lines="$page_lines" -v mb="$trace_mb" -v ns=$((end - start)) 'BEGIN {
        printf "kivtrace --html: %d lines (%d MB) in %.1f s: a page of %.1f MB, %.1f bytes a line (goal 8: %s)\n",
               lines, mb, ns / 1e9, bytes / 1e6, bytes / lines, (bytes / lines <= 8 ? "met" : "NOT met");
    }'
    /usr/bin/python3 bench/page_bench.py "$work/page.html" "$page_lines"
done
