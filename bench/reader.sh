#!/bin/sh
# bench/reader.sh [PROGRAM] - how fast kivtrace reads a trace of 1 GB from
# the page cache, beside grep -E and ripgrep on the same file in the same
# run, on one core and on eight.
#
# Builds the native kivtrace and the sample writer when no program is given
# (in build/native, or build/<KIV_BUILD_PREFIX>native) and makes two shared
# traces with time stamps of KIVTRACE_BENCH_MB megabytes (1024 by default)
# in a temporary folder (under TMPDIR, /tmp by default), read once to bring
# them into the page cache: the generated one (eight threads, every tag, an
# error over three lines, rows numbered out of order, doubled to size) and
# one the library writes itself (kivtrace_sample: eight threads of nested
# calls, statements, properties and errors).  Each row runs its commands
# in turn, once a round, the order turned each round, for
# KIVTRACE_BENCH_ROUNDS rounds (5), so that the machine's changes fall alike
# on all: it gives the best round's MB/s, and the slowest in parentheses.
# Every output goes to a file made anew for each run (grep stops at its
# first match when its output is /dev/null).
#
# Prints, each with its goal: the searches of the generated trace beside
# grep -E and rg, and the same with -i (goal: at least rg's speed and grep's,
# on one core); --stats, -c, --calls and --sql on both traces with -j 1 and
# -j 8 (goal: 8 threads at least 4 times as fast as one); the outputs of
# the library's trace written to a file on one core (the plain display
# 2000 MB/s, ndjson, CSV and chrome 1000 MB/s), each beside the floor of
# writing as many bytes to a file, with the other reports beside;
# kivtrace's start-up on a file of 1 KB, a whole process timed by
# hyperfine over 300 runs (goal: under 5 ms); and the largest memory each
# mode takes on a quarter of the generated trace and on all of it (flat but
# for the modes whose answer grows).  Then --verify and --redact (goal 500
# MB/s), --diff of a file and a copy of it against --calls of both in one
# run (goal: at least 0.8 times its speed), --ship on one core to a command
# that discards its input (goal 200 MB/s) and what a batch costs, and the
# --html pages of traces of 1.5 M and 12 M lines: their bytes per line, and
# their load, heap and redraw in headless Chromium.  The files are removed
# at the end.  A figure, not a test: it always exits 0 once it has measured.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib.sh
kiv_require_packages $KIV_READER_BENCH_PACKAGES || exit 1

program=${1:-}
if [ -z "$program" ]; then
    dir=build/${KIV_BUILD_PREFIX:-}native
    cmake --preset native -B "$dir" >/dev/null &&
        cmake --build "$dir" --target kivtrace kivtrace_sample >/dev/null ||
        { echo "build of kivtrace in $dir failed" >&2; exit 1; }
    program=$dir/tools/kivtrace/kivtrace
fi
sample=${KIVTRACE_SAMPLE:-$(dirname "$program")/tests/kivtrace_sample}
size_mb=${KIVTRACE_BENCH_MB:-1024}
rounds=${KIVTRACE_BENCH_ROUNDS:-5}

work=$(mktemp -d "${TMPDIR:-/tmp}/kivtrace-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
file=$work/TraceLog
library=$work/library.trc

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
# The library's lines are some 68 bytes each.
"$sample" "$library" shared 1 $((size_mb * 15400))
library_bytes=$(wc -c <"$library")
cat "$library" >/dev/null

# race BYTES SPEC...: each SPEC, "name:command" (run by eval, its output to
# a file of its own, removed first so that no run pays for the last one's),
# run once a round, in turn, the order turned each round; sets best_NAME
# and slow_NAME to the best and the slowest round's MB/s of BYTES.  With
# race_discards set, each output is removed as soon as its run is timed.
race() {
    race_bytes=$1
    shift
    for spec in "$@"; do eval "ns_${spec%%:*}= max_${spec%%:*}="; done
    count=$# r=0
    while [ $r -lt "$rounds" ]; do
        i=0
        while [ $i -lt $count ]; do
            eval "spec=\${$(((i + r) % count + 1))}"
            name=${spec%%:*}
            rm -f "$work/out.$name"
            start=$(date +%s%N)
            eval "${spec#*:}" >"$work/out.$name" 2>/dev/null || true
            ns=$(($(date +%s%N) - start))
            # A large output, whose pages the kernel would be writing back
            # while the next command runs, is gone before it.
            [ -z "${race_discards:-}" ] || rm -f "$work/out.$name"
            eval "best=\${ns_$name} worst=\${max_$name}"
            if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then eval "ns_$name=$ns"; fi
            if [ -z "$worst" ] || [ "$ns" -gt "$worst" ]; then eval "max_$name=$ns"; fi
            i=$((i + 1))
        done
        r=$((r + 1))
    done
    for spec in "$@"; do
        name=${spec%%:*}
        eval "best_$name=\$(mb_s \$race_bytes \$ns_$name) slow_$name=\$(mb_s \$race_bytes \$max_$name)"
    done
}
mb_s() { awk -v bytes="$1" -v ns="$2" 'BEGIN { printf "%.0f", bytes / (ns / 1e9) / 1e6 }'; }
met() { [ "$1" -ge "$2" ] && echo met || echo "NOT met"; }

# search LABEL KIVTRACE-ARGS GREP-ARGS RG-ARGS: a row of the searches, each
# ARGS as written on a command line, quotes and all; warns when kivtrace's
# count of lines found is not grep's.
search() {
    race "$bytes" "kiv:\"\$program\" -j 1 $2 \"\$file\"" "grep:grep $3 \"\$file\"" \
        "rg:rg -j 1 $4 \"\$file\""
    case "$1" in
    -c*) kiv_lines=$(cat "$work/out.kiv") grep_lines=$(cat "$work/out.grep") ;;
    *)
        kiv_lines=$(eval "\"\$program\" -j 1 -c $2 \"\$file\"" || true)
        grep_lines=$(wc -l <"$work/out.grep")
        ;;
    esac
    [ "$kiv_lines" = "$grep_lines" ] ||
        echo "warning: $1: kivtrace found $kiv_lines lines, grep $grep_lines" >&2
    verdict="NOT met"
    [ "$best_kiv" -ge "$best_rg" ] && [ "$best_kiv" -ge "$best_grep" ] && verdict=met
    printf '| %-31s | %5s (%5s) | %5s (%5s) | %5s (%5s) | %-7s |\n' "$1" "$best_kiv" "$slow_kiv" \
        "$best_grep" "$slow_grep" "$best_rg" "$slow_rg" "$verdict"
}

echo "kivtrace on $((bytes / 1000000)) MB of generated trace, page cache warm, one core, MB/s:"
echo "the best of $rounds rounds (the slowest), each command once a round in turn"
for fold in "" "-i "; do
    echo
    echo "| pattern                         | kivtrace      | grep -E       | rg            | >= rg   |"
    echo "|---------------------------------|---------------|---------------|---------------|---------|"
    search "$fold-e 'worker 3 end'" "$fold-e 'worker 3 end'" "-E $fold'worker 3 end'" \
        "$fold'worker 3 end'"
    search "$fold-e 'line 1[0-9]{4}\$'" "$fold-e 'line 1[0-9]{4}\$'" "-E $fold'line 1[0-9]{4}\$'" \
        "$fold'line 1[0-9]{4}\$'"
    search "$fold-e 'SELECT.*line 99'" "$fold-e 'SELECT.*line 99'" "-E $fold'SELECT.*line 99'" \
        "$fold'SELECT.*line 99'"
    search "$fold-e '.*=.*=.*end\$'" "$fold-e '.*=.*=.*end\$'" "-E $fold'.*=.*=.*end\$'" \
        "$fold'.*=.*=.*end\$'"
    search "$fold-e 'failed|deadlock|timeout'" "$fold-e 'failed|deadlock|timeout'" \
        "-E $fold'failed|deadlock|timeout'" "$fold'failed|deadlock|timeout'"
    search "$fold--tid 1e70 -e failed" "$fold--tid 1e70 -e failed" "-E $fold'TID:1e70 .*failed'" \
        "$fold'TID:1e70 .*failed'"
    [ -z "$fold" ] && search "-c --cat ERROR" "-c --cat ERROR" "-c -F '(ERROR)'" "-c -F '(ERROR)'"
done

# The analyses on one thread and on eight, in turn: a large file in parts.
echo
echo "The analyses with -j 1 and -j 8, MB/s: the best of $rounds rounds (the slowest)"
echo
echo "| analysis | trace     | -j 1          | -j 8          | speed-up | goal 4  |"
echo "|----------|-----------|---------------|---------------|----------|---------|"
for trace in generated library; do
    [ $trace = generated ] && path=$file trace_bytes=$bytes || path=$library trace_bytes=$library_bytes
    for analysis in --stats -c --calls --sql; do
        race "$trace_bytes" "one:\"\$program\" -j 1 $analysis \"\$path\"" \
            "eight:\"\$program\" -j 8 $analysis \"\$path\""
        cmp -s "$work/out.one" "$work/out.eight" ||
            echo "warning: $analysis of the $trace trace: -j 8 answers otherwise than -j 1" >&2
        speedup=$(awk -v a="$best_one" -v b="$best_eight" 'BEGIN { printf "%.1f", b / a }')
        printf '| %-8s | %-9s | %5s (%5s) | %5s (%5s) | %8s | %-7s |\n' "$analysis" "$trace" \
            "$best_one" "$slow_one" "$best_eight" "$slow_eight" "$speedup" \
            "$(awk -v s="$speedup" 'BEGIN { print (s >= 4 ? "met" : "NOT met") }')"
    done
done

# What the library's trace comes to, written to a file, on one core.
echo
echo "The library's trace of $((library_bytes / 1000000)) MB written out to a file, one core, MB/s:"
echo
echo "| output               | kivtrace      | its bytes alone | goal            |"
echo "|----------------------|---------------|-----------------|-----------------|"
# The floor of an output: as many bytes written to a file made anew, a
# megabyte a call (as kivtrace writes), from memory, reckoned in MB/s of
# the trace read; run in the same rounds.
write_floor='import os, sys
n, block = int(sys.argv[1]), memoryview(bytes(1 << 20))
while n > 0:
    n -= os.write(1, block[:n])'
output_row() {
    if [ -n "${4:-}" ]; then
        eval "\"\$program\" -j 1 $2 \"\$library\"" >"$work/out.size" 2>/dev/null || true
        floor_bytes=$(wc -c <"$work/out.size")
        rm -f "$work/out.size"
        race_discards=1
        race "$library_bytes" "out:\"\$program\" -j 1 $2 \"\$library\"" \
            "floor:/usr/bin/python3 -c \"\$write_floor\" $floor_bytes"
        race_discards=
        floor="$best_floor ($slow_floor)"
    else
        race "$library_bytes" "out:\"\$program\" -j 1 $2 \"\$library\""
        floor="-"
    fi
    goal="-"
    [ -n "$3" ] && goal=">= $3: $(met "$best_out" "$3")"
    printf '| %-20s | %5s (%5s) | %-15s | %-15s |\n' "$1" "$best_out" "$slow_out" "$floor" "$goal"
}
output_row "plain display" "" 2000 floor
output_row "--format ndjson" "--format ndjson" 1000 floor
output_row "--format csv" "--format csv" 1000 floor
output_row "--format chrome" "--format chrome" 1000 floor
output_row "-i -e 'deadlock'" "-i -e 'deadlock'" ""
output_row "-C 3 -e Deadlock" "-C 3 -e Deadlock" ""
output_row "--calls" "--calls" ""
output_row "--sql" "--sql" ""
output_row "--html" "--html \"\$work/out.html\"" ""
rm -f "$work/out.html"

# A whole process on a small file: what a user waits for before the first
# line.
head -c 1024 "$library" >"$work/small.trc"
hyperfine -N --runs 300 --warmup 10 --export-json "$work/start.json" \
    "$program $work/small.trc" >/dev/null 2>&1
/usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
ms = r["median"] * 1000
print("\nkivtrace on a file of 1 KB, a whole process: median %.2f ms (%.2f-%.2f over %d runs; goal 5 ms: %s)"
      % (ms, r["min"] * 1000, r["max"] * 1000, len(r["times"]), "met" if ms < 5 else "NOT met"))
' "$work/start.json"

# The largest memory of each mode, on a quarter of the generated trace and
# on all of it: the same but for the modes whose answer grows with the
# input (here --calls: the generated trace's first thread opens a call on
# every eighth line and closes none).
head -c $((bytes / 4)) "$file" >"$work/quarter.trc"
cat "$work/quarter.trc" >/dev/null
echo
echo "The largest memory of each mode (resident, MB), on a quarter of the trace and on all of it:"
echo
echo "| mode              | $((bytes / 4000000)) MB | $((bytes / 1000000)) MB |"
echo "|-------------------|--------|---------|"
peak_mb() {
    eval "/usr/bin/time -f %M -o \"\$work/peak\" \"\$program\" $1 \"\$2\"" >"$work/out.peak" \
        2>/dev/null || true
    awk '{ printf "%.0f", $1 / 1024 }' "$work/peak"
}
for mode in "" "-e 'worker 3 end'" "-C 3 -e 'worker 3 end'" "-n 10" "-c" "--stats" "--calls" \
    "--sql" "--format ndjson" "--format chrome" "-j 1 --stats" "-j 1 --sql"; do
    printf '| %-17s | %6s | %7s |\n' "${mode:-(display)}" "$(peak_mb "$mode" "$work/quarter.trc")" \
        "$(peak_mb "$mode" "$file")"
done
rm -f "$work/quarter.trc" "$work/out.peak" "$work/peak"
echo

# best_rate OUTPUT COMMAND...: the best of three runs in MB/s of the
# generated trace; what the last run wrote stays in OUTPUT.
best_rate() {
    output=$1
    shift
    race "$bytes" "rate:$(printf '"%s" ' "$@")"
    cp "$work/out.rate" "$output" 2>/dev/null || true
    echo "$best_rate"
}
report_goal=500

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
