"""clickhouse_check.py - what the ClickHouse checks share: a server of the
test's own on free ports of 127.0.0.1 with its data under a folder of the
build tree (one of a cluster's shards, with its remote_servers), stopped
by its pid; kivtrace's --stats, --calls and --sql read back; and the
comparison of the engine's answers with them, each table read with FINAL
so that a line sent twice counts once."""

import os
import shutil
import socket
import subprocess
import sys
import time

from checking import check

SERVER = shutil.which("clickhouse-server", path=os.environ.get("PATH", "") + ":/usr/sbin")
CLIENT = shutil.which("clickhouse-client")


def missing_programs():
    """The ClickHouse programs that are not here (scripts/test installs them)."""
    return [name for name, found in (("clickhouse-server", SERVER),
                                     ("clickhouse-client", CLIENT)) if found is None]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CONFIG = """<?xml version="1.0"?>
<yandex>
    <logger>
        <level>information</level>
        <log>{work}/server.log</log>
        <errorlog>{work}/server.err.log</errorlog>
        <console>0</console>
    </logger>
    <listen_host>127.0.0.1</listen_host>
    <tcp_port>{port}</tcp_port>
    <http_port>{http_port}</http_port>
    <path>{work}/data/</path>
    <tmp_path>{work}/tmp/</tmp_path>
    <users_config>/etc/clickhouse-server/users.xml</users_config>
    <default_profile>default</default_profile>
    <default_database>default</default_database>
    <mark_cache_size>5368709</mark_cache_size>
{extra}</yandex>
"""


class Server:
    """A clickhouse-server of the test's own in work, started at once; with
    extra, more of its configuration (a cluster's remote_servers)."""

    def __init__(self, work, port=None, extra=""):
        self.work = work
        self.port, self.http_port = port or free_port(), free_port()
        for sub in ("data", "tmp"):
            os.makedirs(os.path.join(work, sub), exist_ok=True)
        self.config = os.path.join(work, "config.xml")
        with open(self.config, "w") as out:
            out.write(CONFIG.format(work=work, port=self.port, http_port=self.http_port,
                                    extra=extra))
        self.client = [CLIENT, "--host", "127.0.0.1", "--port", str(self.port)]
        self.start()

    def start(self):
        """Starts it, on its ports and data as before."""
        self.console = open(os.path.join(self.work, "server.out"), "a")
        self.process = subprocess.Popen([SERVER, "--config-file=" + self.config], cwd=self.work,
                                        stdout=self.console, stderr=subprocess.STDOUT)

    def wait_ready(self, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.process.poll() is not None:
                return False
            probe = subprocess.run(self.client + ["--query", "SELECT 1"], capture_output=True)
            if probe.returncode == 0:
                return True
            time.sleep(0.25)
        return False

    def show_log(self):
        for name in ("server.out", "server.log", "server.err.log"):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    print("--- %s\n%s" % (path, log.read()[-20000:]), file=sys.stderr)

    def query(self, sql):
        """Rows of tab-separated text."""
        result = subprocess.run(self.client + ["--query", sql + " FORMAT TabSeparated"],
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("query failed: %s\n%s" % (sql, result.stderr))
        return [line.split("\t") for line in result.stdout.splitlines()]

    def run_file(self, path):
        with open(path) as sql:
            result = subprocess.run(self.client + ["--multiquery"], stdin=sql,
                                    capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError("%s failed: %s" % (path, result.stderr))
        return result.stdout

    def stop(self):
        """Stops it by its pid and waits for its end."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.console.close()


# kivtrace's reports, read back.

def parse_stats(text):
    """{"lines": n, "categories": {tag: lines}, "threads": {tid: (lines, first, last)}}"""
    stats = {"categories": {}, "threads": {}}
    section = None
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] in ("category", "thread"):
            section = words[0]
        elif section is None and words[0] in ("lines", "first", "last"):
            stats[words[0]] = " ".join(words[1:])
        elif section == "category":
            stats["categories"][words[0]] = int(words[1])
        elif section == "thread":
            stats["threads"][words[0]] = (int(words[1]), " ".join(words[3:5]),
                                          " ".join(words[5:7]))
    return stats


def parse_calls(text):
    """{call: (calls, open, cut, total, mean, median, p95, p99, max)}, [(ms, tid, start)],
    the thread ids as the table writes them"""
    groups, slowest = {}, []
    lines = text.splitlines()
    i = 1
    while i < len(lines) and lines[i]:
        words = lines[i].split(None, 9)
        groups[words[9]] = tuple(words[:9])
        i += 1
    for line in lines[i + 3:]:
        words = line.split()
        slowest.append((int(words[0]), words[1], words[2] + " " + words[3]))
    return groups, slowest


def parse_sql(text):
    """{statement: (count, threads, first, last)}"""
    statements = {}
    for line in text.splitlines()[1:]:
        if line.startswith("          "):
            continue  # the example and the threads
        words = line.split(None, 6)
        statements[words[6]] = (int(words[0]), int(words[1]), words[2] + " " + words[3],
                                words[4] + " " + words[5])
    return statements


def shown(time_text):
    """A time of the table ("2024-03-05T14:07:09.042") as kivtrace shows it."""
    return time_text.replace("T", " ")


def compare_host(server, kivtrace, host, files):
    """The engine's answers for one host against kivtrace's --stats, --calls
    and --sql of its files (kivtrace runs the program, its output as text);
    the figures of --stats."""
    where = "host = '%s'" % host
    stats = parse_stats(kivtrace("--stats", files))
    rows = server.query("SELECT count(), min(time), max(time) FROM kivtrace.lines FINAL WHERE "
                        + where)
    check([int(rows[0][0]), shown(rows[0][1]), shown(rows[0][2])] ==
          [int(stats["lines"]), stats["first"], stats["last"]],
          "%s: lines, first, last: %r against %r" % (host, rows, stats))
    categories = {r[0]: int(r[1]) for r in server.query(
        "SELECT category, count() FROM kivtrace.lines FINAL WHERE %s GROUP BY category" % where)}
    check(categories == stats["categories"],
          "%s: lines per tag %r against %r" % (host, categories, stats["categories"]))
    threads = {r[0]: (int(r[1]), shown(r[2]), shown(r[3])) for r in server.query(
        "SELECT tid, count(), min(time), max(time) FROM kivtrace.lines FINAL WHERE %s "
        "GROUP BY tid" % where)}
    check(threads == stats["threads"],
          "%s: threads %r against %r" % (host, threads, stats["threads"]))

    groups, _ = parse_calls(kivtrace("--calls", files))
    engine = {}
    for r in server.query("""
        SELECT call, calls, open, cut, total_ms, mean_ms,
               d[toUInt64(greatest(1, intDiv(length(d) * 50 + 99, 100)))],
               d[toUInt64(greatest(1, intDiv(length(d) * 95 + 99, 100)))],
               d[toUInt64(greatest(1, intDiv(length(d) * 99 + 99, 100)))],
               arrayReduce('max', d), length(d)
        FROM (SELECT call, count() AS calls, countIf(how != 'closed') AS open,
                     sum(cut) AS cut, sumIf(duration_ms, timed) AS total_ms,
                     avgIf(duration_ms, timed) AS mean_ms,
                     arraySort(groupArrayIf(duration_ms, timed)) AS d
              FROM kivtrace.calls FINAL WHERE %s GROUP BY call)""" % where):
        if r[10] == "0":
            engine[r[0]] = tuple(r[1:4]) + ("-",) * 6
        else:
            engine[r[0]] = tuple(r[1:5]) + ("%.3f" % float(r[5]),) + tuple(r[6:10])
    check(engine == groups, "%s: calls\n%r\nagainst\n%r" % (host, engine, groups))

    statements = parse_sql(kivtrace("--sql", files))
    engine = {r[0]: (int(r[1]), int(r[2]), shown(r[3]), shown(r[4])) for r in server.query(
        "SELECT statement, count(), uniqExact(tid), min(time), max(time) FROM kivtrace.lines "
        "FINAL WHERE %s AND category = 'SQL' GROUP BY statement" % where)}
    check(engine == statements, "%s: statements %r against %r" % (host, engine, statements))
    return stats


def check_queries(server, examples, kivtrace, hosts):
    """Every example query answers; the slowest calls' threads are written as
    kivtrace writes them, so that one copied from there selects with --tid."""
    with open(os.path.join(examples, "queries.sql")) as sql:
        queries = [q.strip() for q in sql.read().split(";\n") if "SELECT" in q]
    check(len(queries) == 4, "the example queries: %d" % len(queries))
    answers = {}
    for query in queries:
        body = "\n".join(l for l in query.splitlines() if not l.startswith("--"))
        answers[query] = server.query(body)
        check(answers[query] != [], "the example query answers: %s" % body[:60])
    fleet = next(a for q, a in answers.items() if "slowest calls" in q)
    for ms, host, thread in ((r[0], r[1], r[2]) for r in fleet):
        check(thread == "%x" % int(thread, 16), "thread %r written as the trace writes it"
              % thread)
        lines = kivtrace("--count", "--cat", "ENTRY", "--tid", thread, hosts[host])
        check(int(lines) > 0, "%s's slowest call of %s ms: thread %r selects no ENTRY line"
              % (host, ms, thread))
