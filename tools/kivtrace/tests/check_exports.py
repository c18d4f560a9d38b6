#!/usr/bin/env python3
"""check_exports.py KIVTRACE [EMULATOR] - kivtrace's exports read back by
real parsers: every ndjson line by json, the CSV by the csv module, the
chrome trace by json and then checked as a trace viewer reads it (spans
nested per thread, times in microseconds).  Exits 0 when all hold."""

import csv
import datetime
import io
import json
import os
import re
import subprocess
import sys
import tempfile

import checking
from checking import check, exit_status

KIVTRACE = sys.argv[1]
EMULATOR = sys.argv[2:3]


def host_path(path):
    return checking.host_path(path, EMULATOR)


def run(*args):
    result = subprocess.run(EMULATOR + [KIVTRACE] + list(args), capture_output=True,
                            timeout=120)
    check(result.returncode == 0, "kivtrace %s: status %d, %s" %
          (" ".join(args), result.returncode, result.stderr.decode(errors="replace")))
    return result.stdout


def cp1252(data):
    """Bytes as Windows-1252 text; the bytes it leaves unassigned stand for
    the control characters of their value."""
    text = ""
    for byte in data:
        try:
            text += bytes([byte]).decode("cp1252")
        except UnicodeDecodeError:
            text += chr(byte)
    return text


def micros(text):
    """"2024-03-05T14:07:09.042" as microseconds from 1970, with no zone."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp() * 1000) * 1000


def prefix(ms, tid, tag):
    return b"TIME:3/5/2024-14:7:9:%d TID:%4x %s" % (ms, tid, tag)


E, X, S, R, G, T, D, N = (b"(ENTRY) ", b"(EXIT)  ", b"(SQL)   ", b"(ERROR) ", b"(GET)   ",
                          b"(SET)   ", b"(DTXN)  ", b"        ")
HIGH = b"\x80\x81\x8d\x8f\x90\x9d\x9f\xe9\xff"
# (bytes of the line, its tid or None, its category or None, its message, cut)
LINES = [
    (b"junk before the first prefix\n", None, None, b"junk before the first prefix", False),
    (prefix(0, 0x1a2c, E) + b"Execute 1\n", 0x1a2c, "ENTRY", b"Execute 1", False),
    (prefix(1, 0x1a2c, S) + b"SELECT 'caf\xe9' FROM \"t\"  WHERE x = 5\n", 0x1a2c, "SQL",
     b"SELECT 'caf\xe9' FROM \"t\"  WHERE x = 5", False),
    (prefix(2, 0x3c, E) + b"Fetch\n", 0x3c, "ENTRY", b"Fetch", False),
    (prefix(3, 0x3c, R) + b"=HYPERLINK(\"x\") " + HIGH + b" \x01\t\\ \"q\"\r\n", 0x3c,
     "ERROR", b"=HYPERLINK(\"x\") " + HIGH + b" \x01\t\\ \"q\"", False),
    (prefix(4, 0x3c, G) + b"-5 rows, \"quoted\", and a line\nbreak\n", 0x3c, "GET",
     b"-5 rows, \"quoted\", and a line\nbreak", False),
    (prefix(5, 0x3c, T) + b"+1\n", 0x3c, "SET", b"+1", False),
    (prefix(6, 0x3c, T) + b"@sum\n", 0x3c, "SET", b"@sum", False),
    (prefix(7, 0x3c, T) + b"\rreturn\n", 0x3c, "SET", b"\rreturn", False),
    (prefix(7, 0x3c, N) + b"\ttabbed\n", 0x3c, "NONE", b"\ttabbed", False),
    (prefix(8, 0x3c, X) + b"Fetch done\n", 0x3c, "EXIT", b"Fetch done", False),
    (prefix(9, 0x3c, X) + b"stray\n", 0x3c, "EXIT", b"stray", False),
    # A carriage return without a line feed is the message's own.
    (prefix(10, 0x3c, N) + b"a carriage return\r", 0x3c, "NONE", b"a carriage return\r", False),
    (prefix(12, 0x1a2c, X) + b"Execute 1 returned 0\n", 0x1a2c, "EXIT",
     b"Execute 1 returned 0", False),
    (prefix(20, 0x1a2c, E) + b"Commit\n", 0x1a2c, "ENTRY", b"Commit", False),
    (prefix(21, 0x1a2c, D) + b"no line break", 0x1a2c, "DTXN", b"no line break", False),
    (prefix(22, 0x1a2c, S), 0x1a2c, "SQL", b"", True),
]
FORMULA_STARTS = "=+-@\t\r"


def check_ndjson(objects, path, host):
    check(len(objects) == len(LINES), "ndjson: %d objects for %d lines" %
          (len(objects), len(LINES)))
    # What makes a line unique: its file's id, one for the file, and where
    # the line stands in it.
    ids = {obj.get("file_id") for obj in objects}
    check(len(ids) == 1 and re.fullmatch("[0-9a-f]{16}", ids.pop() or ""),
          "ndjson: one file id: %r" % {obj.get("file_id") for obj in objects})
    offset = 0
    for line, obj in zip(LINES, objects):
        check(obj.get("offset") == offset, "ndjson of %r: offset %r, not %d" %
              (line[0][:40], obj.get("offset"), offset))
        offset += len(line[0])
    for line, obj in zip(LINES, objects):
        raw, tid, category, message, cut = line
        what = "ndjson of %r: %r" % (raw[:40], obj)
        check(obj.get("message") == cp1252(message), what + ": message")
        check(obj.get("tid") == (None if tid is None else "%x" % tid) and
              obj.get("category") == category, what + ": thread, tag")
        check(("time" in obj) == (tid is not None), what + ": time present with a prefix")
        check(obj.get("file") == path and obj.get("cut") is cut, what + ": file, cut")
        check(obj.get("host") == host, what + ": host")
        if category == "SQL":
            check("statement" in obj, what + ": the statement's fingerprint")
    check(objects[1]["time"] == "2024-03-05T14:07:09.000", "ndjson: ISO time, milliseconds")
    check(objects[2]["statement"] == "select ? from ? where x = ?", "ndjson: fingerprint")


def check_csv(data, objects):
    check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b"").replace(
        b"line\nbreak", b""), "csv: CRLF row ends")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    check(rows[0] == ["time", "tid", "category", "message", "file", "cut", "host"],
          "csv header: %r" % rows[0])
    check(len(rows) - 1 == len(objects), "csv: a row per line")
    for row, obj in zip(rows[1:], objects):
        message = obj["message"]
        guarded = "'" + message if message[:1] and message[0] in FORMULA_STARTS else message
        check(row[3] == guarded, "csv message %r for %r" % (row[3], message))
        check(row[0] == obj.get("time", "") and row[1] == obj.get("tid", "") and
              row[2] == obj.get("category", ""), "csv fields of %r: %r" % (message, row))
        check(row[4] == obj["file"] and row[5] == ("true" if obj["cut"] else "false"),
              "csv file, cut of %r" % message)
    guarded = [row[3][:2] for row in rows[1:] if row[3].startswith("'")]
    check(guarded == ["'=", "'-", "'+", "'@", "'\r", "'\t"], "csv guards: %r" % guarded)


def check_chrome(trace, names):
    events = trace["traceEvents"]
    processes = {e["pid"]: e["args"]["name"] for e in events
                 if e.get("name") == "process_name"}
    check(sorted(processes.values()) == sorted(names), "chrome processes: %r" % processes)
    stacks, spans, instants = {}, [], []
    for event in events:
        phase = event["ph"]
        where = (event["pid"], event["tid"])
        if phase == "B":
            stacks.setdefault(where, []).append(event)
        elif phase == "E":
            check(stacks.get(where), "chrome: an end without a begin on %r" % (where,))
            if stacks.get(where):
                begin = stacks[where].pop()
                check(event["ts"] >= begin["ts"], "chrome: a span ends before it begins")
                spans.append((begin["name"], event["ts"] - begin["ts"], event["args"]["end"],
                              event["args"].get("exit")))
        elif phase == "i":
            instants.append(event)
        else:
            check(phase == "M", "chrome: phase %r" % phase)
    check(all(not stack for stack in stacks.values()), "chrome: spans left open")
    return spans, instants


def check_stats(path, untimed, objects):
    """--stats as ndjson and csv: the rows of its table."""
    rows = [json.loads(l) for l in run("--stats", "--format", "ndjson", "--host", "db7",
                                       path).splitlines()]
    check(all(r.get("host") == "db7" for r in rows), "stats: host on every row")
    whole = [r for r in rows if r["what"] == "all"]
    check(len(whole) == 1 and whole[0]["lines"] == len(LINES) and
          whole[0]["bytes"] == sum(len(l[0]) for l in LINES) and
          whole[0]["first"] == "2024-03-05T14:07:09.000" and
          whole[0]["last"] == "2024-03-05T14:07:09.022" and whole[0]["cut_after_prefix"] == 1,
          "stats: the whole trace: %r" % whole)
    tags = {r["category"]: r["lines"] for r in rows if r["what"] == "category"}
    check(tags == {c: sum(l[2] == c for l in LINES) for c in {l[2] for l in LINES if l[2]}},
          "stats: lines per tag: %r" % tags)
    check([(r["lines"], r["bytes"]) for r in rows if r["what"] == "no prefix"] ==
          [(1, len(LINES[0][0]))], "stats: the text before the first prefix")
    threads = {r["tid"]: r["lines"] for r in rows if r["what"] == "thread"}
    check(threads == {"%x" % t: sum(l[1] == t for l in LINES) for t in (0x1a2c, 0x3c)},
          "stats: lines per thread: %r" % threads)
    check(all(r["operand"] == path for r in rows if r["what"] == "thread"),
          "stats: a thread's operand")
    table = list(csv.DictReader(io.StringIO(
        run("--stats", "--format", "csv", path, host_path(untimed)).decode("utf-8"),
        newline="")))
    check(list(table[0].keys()) == ["what", "category", "tid", "operand", "lines", "bytes",
                                    "first", "last", "cut_after_prefix", "host"],
          "stats csv header: %r" % list(table[0].keys()))
    check(sorted((r["tid"], r["operand"], r["lines"]) for r in table if r["what"] == "thread") ==
          [("1a2c", path, str(threads["1a2c"])), ("3c", path, str(threads["3c"])),
           ("3c", host_path(untimed), "1")],
          "stats csv: a thread of each operand: %r" % table)
    check(table[0]["what"] == "all" and table[0]["first"] == "2024-03-05T14:07:09.000",
          "stats csv: the whole trace first: %r" % table[0])


def check_sql(work, untimed):
    """--sql as ndjson and csv: a statement a row, the most frequent first."""
    statements = os.path.join(work, "statements")
    with open(statements, "wb") as out:
        out.write(prefix(1, 0x3c, S) + b"select 1\n" + prefix(2, 0x1a2c, S) + b"SELECT 2\n" +
                  prefix(3, 0x1a2c, S) + LINES[2][3] + b"\n")
    operands = (host_path(statements), host_path(untimed))
    rows = [json.loads(l) for l in run("--sql", "--format", "ndjson", *operands).splitlines()]
    check([(r["statement"], r["count"], r["threads"], r["tids"]) for r in rows] ==
          [("select ?", 3, 3, ["3c", "1a2c"]), ("select ? from ? where x = ?", 1, 1, ["1a2c"])],
          "sql ndjson: %r" % rows)
    check(rows[0]["example"] == "select 1" and rows[0]["first"] == "2024-03-05T14:07:09.001" and
          rows[0]["last"] == "2024-03-05T14:07:09.002", "sql ndjson: times: %r" % rows[0])
    check(rows[1]["example"] == cp1252(LINES[2][3]), "sql ndjson: example: %r" % rows[1])
    top = list(csv.DictReader(io.StringIO(
        run("--sql", "--format", "csv", "-n", "1", "--host", "db7", *operands).decode("utf-8"),
        newline="")))
    check([(r["statement"], r["count"], r["threads"], r["tids"], r["host"]) for r in top] ==
          [("select ?", "3", "3", "3c 1a2c", "db7")], "sql csv, -n 1: %r" % top)


def check_chrome_times(work):
    """Each event's ts is its line's time, within a millisecond, a second, across them and days."""
    times = [(5, 14, 7, 9, 998), (5, 14, 7, 9, 999), (5, 14, 7, 10, 0), (5, 14, 7, 10, 7),
             (5, 14, 7, 10, 250), (5, 14, 8, 0, 5), (5, 14, 8, 0, 5), (5, 23, 59, 59, 999),
             (6, 0, 0, 0, 0)]
    trace = os.path.join(work, "times")
    with open(trace, "wb") as out:
        for day, hour, minute, second, ms in times:
            out.write(b"TIME:3/%d/2024-%d:%d:%d:%d TID:  3c (SQL)   select 1\n" %
                      (day, hour, minute, second, ms))
    _, instants = check_chrome(json.loads(run("--format", "chrome", host_path(trace))),
                               [host_path(trace)])
    expected = [micros("2024-03-%02dT%02d:%02d:%02d.%03d" % t) for t in times]
    check([e["ts"] for e in instants] == expected, "chrome ts: %r" % instants)


def main():
    work = tempfile.mkdtemp(prefix="kivtrace-exports-")
    trace = os.path.join(work, "TraceLog")
    with open(trace, "wb") as out:
        out.write(b"".join(line[0] for line in LINES))
    untimed = os.path.join(work, "untimed")
    with open(untimed, "wb") as out:
        out.write(b"TID:  3c (SQL)   select 1\n")
    path = host_path(trace)

    ndjson = run("--format", "ndjson", "--host", "db7", path)
    ndjson.decode("utf-8")  # strictly valid UTF-8, or this raises
    objects = [json.loads(line) for line in ndjson.splitlines()]
    check_ndjson(objects, path, "db7")
    check(run("--format", "ndjson", "--cat", "ERROR", path).count(b"\n") == 1,
          "ndjson: filters apply first")
    bare = json.loads(run("--format", "ndjson", host_path(untimed)))
    check("time" not in bare and "host" not in bare and bare["tid"] == "3c",
          "ndjson without time stamps or host: %r" % bare)

    check_csv(run("--format", "csv", path), [dict(o, host="") for o in objects])

    spans, instants = check_chrome(json.loads(run("--format", "chrome", path)), [path])
    # A closed call's end carries its EXIT message: what it gave back.
    check(sorted(spans) == [("Commit", 2000, "open", None),
                            ("Execute 1", 12000, "closed", "Execute 1 returned 0"),
                            ("Fetch", 6000, "closed", "Fetch done")], "chrome spans: %r" % spans)
    expected = len([l for l in LINES if l[2] not in ("ENTRY", "EXIT")]) + 1  # and the stray EXIT
    check(len(instants) == expected, "chrome: %d instants, not %d" % (len(instants), expected))
    first_sql = next(e for e in instants if e["cat"] == "SQL")
    check(first_sql["ts"] == micros("2024-03-05T14:07:09.001"), "chrome ts: %r" % first_sql)
    check_chrome_times(work)
    _, untimed_instants = check_chrome(
        json.loads(run("--format", "chrome", "--host", "db7", path, host_path(untimed))),
        ["db7: " + path, "db7: " + host_path(untimed)])
    check(len({e["pid"] for e in untimed_instants}) == 2, "chrome: a process per trace set")

    call_objects = [json.loads(l) for l in run("--calls", "--format", "ndjson", path).splitlines()]
    durations = sorted((c["name"], c.get("duration_ms"), c["how"], c["tid"]) for c in call_objects)
    check(durations == [("Commit", None, "open", "1a2c"), ("Execute 1", 12, "closed", "1a2c"),
                        ("Fetch", 6, "closed", "3c")], "calls as ndjson: %r" % durations)
    call_rows = list(csv.DictReader(io.StringIO(
        run("--calls", "--format", "csv", path).decode("utf-8"), newline="")))
    check(sorted((r["name"], r["duration_ms"], r["tid"]) for r in call_rows) ==
          [("Commit", "", "1a2c"), ("Execute 1", "12", "1a2c"), ("Fetch", "6", "3c")],
          "calls as csv: %r" % call_rows)

    # --diff from nothing to the trace: every group new, its example the
    # message as written; the CSV rows are the ndjson objects, field for field.
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    diff_args = ["--diff", host_path(empty), path]
    diff_objects = [json.loads(l) for l in run(*diff_args, "--format", "ndjson").splitlines()]
    examples = {(o["what"], o["group"]): o.get("example") for o in diff_objects}
    check(examples.get(("new statement", "select ? from ? where x = ?")) == cp1252(LINES[2][3]),
          "diff: the statement's example: %r" % examples)
    error = [o for o in diff_objects if o["what"] == "new error"]
    check(len(error) == 1 and error[0]["example"] == cp1252(LINES[4][3]) and
          error[0]["group"].startswith("=HYPERLINK(?) "), "diff: the error's example: %r" % error)
    check(all(o["flagged"] and o["before"] == 0 and o["after"] > 0 for o in diff_objects),
          "diff: every group new: %r" % diff_objects)
    diff_rows = list(csv.DictReader(io.StringIO(
        run(*diff_args, "--format", "csv").decode("utf-8"), newline="")))
    check(len(diff_rows) == len(diff_objects), "diff: a CSV row per object")
    for row, obj in zip(diff_rows, diff_objects):
        for field, cell in row.items():
            value = obj.get(field)
            if isinstance(value, bool):
                value = "true" if value else "false"
            elif isinstance(value, (int, float)):
                check(float(cell) == float(value), "diff csv %s: %r for %r" % (field, cell, value))
                continue
            elif isinstance(value, list):
                value = " ".join(value)
            expected = "" if value is None else value
            if expected[:1] and expected[0] in FORMULA_STARTS:
                expected = "'" + expected
            check(cell == expected, "diff csv %s: %r for %r" % (field, cell, expected))
    check(run("--diff", path, path, "--format", "ndjson") == b"", "diff: itself, no rows")

    # A thread id copied from an export selects its lines with --tid.
    for tid in {o["tid"] for o in objects if "tid" in o}:
        count = int(run("--count", "--tid", tid, path))
        check(count == sum(o.get("tid") == tid for o in objects),
              "--tid %s selects %d lines" % (tid, count))

    check_stats(path, untimed, objects)
    check_sql(work, untimed)

    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
