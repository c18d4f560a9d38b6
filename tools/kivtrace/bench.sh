#!/bin/sh
# tools/kivtrace/bench.sh [PROGRAM] - how fast kivtrace --stats reads a 1 GB
# shared trace file from the page cache.
#
# Builds the native kivtrace when no program is given (in build/native, or
# build/<KIV_BUILD_PREFIX>native), makes a shared trace file with time
# stamps (KIVTRACE_BENCH_MB megabytes, 1024 by default) in a temporary
# folder, reads it once to bring it into the page cache, then times three
# runs of --stats and reports the best in MB/s against the goal of 500 MB/s.
# Then the --html page of a trace of 1,000,000 lines: its bytes per line
# and its load time in headless Chromium.  The files are removed at the
# end.  A figure, not a test: it always exits 0 once it has measured.
set -eu
cd "$(dirname "$0")/../.."

program=${1:-}
if [ -z "$program" ]; then
    dir=build/${KIV_BUILD_PREFIX:-}native
    cmake --preset native -B "$dir" >/dev/null &&
        cmake --build "$dir" --target kivtrace >/dev/null ||
        { echo "build of kivtrace in $dir failed" >&2; exit 1; }
    program=$dir/tools/kivtrace/kivtrace
fi
size_mb=${KIVTRACE_BENCH_MB:-1024}

work=$(mktemp -d "${TMPDIR:-/tmp}/kivtrace-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
file=$work/TraceLog

# One block of about 1 MB of lines as the trace writes them: eight threads,
# every tag, messages of different lengths, some over several lines.
awk 'BEGIN {
    split("(ENTRY) |(EXIT)  |(DTXN)  |(SQL)   |(ERROR) |(SET)   |(GET)   |        ", tag, "|");
    bytes = 0; ms = 0; n = 0;
    while (bytes < 1048576) {
        tid = sprintf("%4x", 6700 + (n * 7) % 8 * 273);
        t = sprintf("TIME:3/5/2024-%d:%d:%d:%d TID:%s ", 14 + int(ms / 3600000) % 10,
                    int(ms / 60000) % 60, int(ms / 1000) % 60, ms % 1000, tid);
        k = n % 8 + 1;
        if (k == 4)
            m = sprintf("SELECT o.id, o.total FROM orders o WHERE o.customer = %d AND o.state = 2", n);
        else if (k == 5)
            m = sprintf("IRowset::GetNextRows failed: hr=0x80040e%02x\n  at row %d\n  of 1000", n % 100, n);
        else
            m = sprintf("Property %d of set %d = %d", n % 97, n % 13, n);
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
bytes=$(wc -c <"$file")
cat "$file" >/dev/null

best=""
for run in 1 2 3; do
    start=$(date +%s%N)
    "$program" --stats "$file" >/dev/null
    end=$(date +%s%N)
    elapsed=$((end - start))
    if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
done

awk -v bytes="$bytes" -v ns="$best" 'BEGIN {
    rate = bytes / (ns / 1e9) / 1e6;
    printf "kivtrace --stats: %.0f MB in %.3f s, %.0f MB/s (best of 3; goal 500 MB/s: %s)\n",
           bytes / 1e6, ns / 1e9, rate, (rate >= 500 ? "met" : "NOT met");
}'

# The reports and the export on the same file, each the best of three runs
# against the same goal: --calls (calls matched on every thread and
# grouped), --sql (statements fingerprinted) and --format ndjson (every
# line as JSON, written to /dev/null, which kivtrace does not skip).
for report in "--calls" "--sql" "--format ndjson"; do
    best=""
    for run in 1 2 3; do
        start=$(date +%s%N)
        # shellcheck disable=SC2086 # the report is a flag and its value
        "$program" $report "$file" >/dev/null
        end=$(date +%s%N)
        elapsed=$((end - start))
        if [ -z "$best" ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    awk -v bytes="$bytes" -v ns="$best" -v report="$report" 'BEGIN {
        rate = bytes / (ns / 1e9) / 1e6;
        printf "kivtrace %s: %.0f MB in %.3f s, %.0f MB/s (best of 3; goal 500 MB/s: %s)\n",
               report, bytes / 1e6, ns / 1e9, rate, (rate >= 500 ? "met" : "NOT met");
    }'
done

# The --html page of a trace of 1,000,000 lines: eight threads over ten
# minutes with calls, statements, properties and errors.  Its size per line
# against the goal of 40 bytes, and how long headless Chromium takes to load
# it (navigation to the end of the load event: parse, decode, first draw)
# against the goal of 3 s, with the time of one redraw of the whole trace and
# of a zoomed view.  Skipped with a note when Chromium or Selenium is absent.
page_lines=${KIVTRACE_BENCH_PAGE_LINES:-1000000}
awk -v lines="$page_lines" 'BEGIN {
    for (n = 0; n < lines; n++) {
        thread = n % 8; step = int(n / 8) % 6; cycle = int(n / 48);
        ms = int(n * 0.6);
        t = sprintf("TIME:3/5/2024-%d:%d:%d:%d TID:%4x ", 14 + int(ms / 3600000),
                    int(ms / 60000) % 60, int(ms / 1000) % 60, ms % 1000, 6700 + thread * 273);
        if (step == 0)
            line = "(ENTRY) ICommand::Execute";
        else if (step == 1)
            line = sprintf("(SQL)   SELECT o.id, o.total FROM orders o WHERE o.customer = %d AND o.state = %d", cycle * 8 + thread, cycle % 5);
        else if (step == 2)
            line = sprintf("(GET)   Property %d of set %d = %d", cycle % 97, cycle % 13, n);
        else if (step == 3 && cycle % 50 == 7)
            line = sprintf("(ERROR) IRowset::GetNextRows failed: hr=0x80040e%02x at row %d", cycle % 100, n);
        else if (step == 3)
            line = sprintf("(SET)   Property %d of set %d = %d", cycle % 89, cycle % 11, n);
        else if (step == 4)
            line = sprintf("(DTXN)  Enlist transaction %d", cycle);
        else
            line = "(EXIT)  ICommand::Execute returns S_OK";
        print t line;
    }
}' >"$work/page.trc"
"$program" --html "$work/page.html" "$work/page.trc"
page_bytes=$(wc -c <"$work/page.html")
awk -v bytes="$page_bytes" -v lines="$page_lines" 'BEGIN {
    printf "kivtrace --html: %d lines, %.1f MB page, %.1f bytes a line (goal 40: %s)\n",
           lines, bytes / 1e6, bytes / lines, (bytes / lines <= 40 ? "met" : "NOT met");
}'
if command -v chromium >/dev/null 2>&1 && /usr/bin/python3 -c 'import selenium' 2>/dev/null; then
    /usr/bin/python3 - "$work" <<'PYTHON'
import os, sys
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
work = sys.argv[1]
options = webdriver.ChromeOptions()
for argument in ['--headless=new', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--disable-quic', '--window-size=1400,900',
                 '--user-data-dir=' + os.path.join(work, 'chromium-profile')]:
    options.add_argument(argument)
if os.geteuid() == 0:
    options.add_argument('--no-sandbox')
browser = webdriver.Chrome(service=Service(), options=options)
try:
    loads = []
    for run in range(3):
        browser.get('about:blank')
        browser.get('file://' + os.path.join(work, 'page.html'))
        loads.append(browser.execute_script(
            "return performance.getEntriesByType('navigation')[0].loadEventEnd"))
    whole = min(browser.execute_script('return kivReport.drawMs()') for _ in range(5))
    browser.execute_script('kivReport.zoomBy(1 / 64)')
    zoomed = min(browser.execute_script('return kivReport.drawMs()') for _ in range(5))
finally:
    browser.quit()
best = min(loads) / 1000
print('kivtrace --html: loads in headless Chromium in %.2f s (best of 3; goal 3 s: %s); '
      'a redraw takes %.1f ms for the whole trace, %.1f ms zoomed 64 times'
      % (best, 'met' if best <= 3 else 'NOT met', whole, zoomed))
PYTHON
else
    echo "kivtrace --html: no chromium or python3-selenium here, load time not measured"
fi
