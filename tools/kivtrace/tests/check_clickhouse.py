#!/usr/bin/env python3
"""check_clickhouse.py KIVTRACE KIVTRACE_SAMPLE SOURCE_DIR WORK_DIR [CURL EMULATOR]
- two hosts' traces in ClickHouse, asked the questions kivtrace answers.

Writes two hosts' trace sets with the library (one per thread, one shared,
both with time stamps), starts a ClickHouse server of its own on free
ports of 127.0.0.1 with its data under WORK_DIR, makes the tables of
examples/clickhouse/schema.sql, loads both hosts with the build's loader,
and checks that the engine's answers equal kivtrace's own --stats, --calls
and --sql for the same files; then runs every query of
examples/clickhouse/queries.sql.  The loader is load.sh natively, and
load.cmd for the Windows build (with EMULATOR, the Wine runner): Wine's
cmd.exe runs it with the build's kivtrace.exe and CURL, a stand-in for
Windows' curl.exe, over the server's HTTP interface.  The server is stopped
by its pid at the end; when it cannot start, its log is shown.  A missing
clickhouse-server or clickhouse-client fails it: scripts/test installs them."""

import os
import shutil
import socket
import subprocess
import sys
import time

from checking import check, exit_status

KIVTRACE, SAMPLE, SOURCE_DIR, WORK = sys.argv[1:5]
CURL = sys.argv[5] if len(sys.argv) > 6 else None
EMULATOR = sys.argv[6:7]
EXAMPLES = os.path.join(SOURCE_DIR, "examples", "clickhouse")
SERVER = shutil.which("clickhouse-server", path=os.environ.get("PATH", "") + ":/usr/sbin")
CLIENT = shutil.which("clickhouse-client")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def host_path(path):
    """A path as the build's programs see it: under Wine, on drive Z:."""
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def kivtrace(*args):
    result = subprocess.run(EMULATOR + [KIVTRACE] + list(args), capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError("kivtrace %s: %s" % (" ".join(args), result.stderr))
    return result.stdout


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
</yandex>
"""


class Server:
    def __init__(self):
        self.port, self.http_port = free_port(), free_port()
        for sub in ("data", "tmp"):
            os.makedirs(os.path.join(WORK, sub))
        config = os.path.join(WORK, "config.xml")
        with open(config, "w") as out:
            out.write(CONFIG.format(work=WORK, port=self.port, http_port=self.http_port))
        self.console = open(os.path.join(WORK, "server.out"), "w")
        self.process = subprocess.Popen([SERVER, "--config-file=" + config], cwd=WORK,
                                        stdout=self.console, stderr=subprocess.STDOUT)
        self.client = [CLIENT, "--host", "127.0.0.1", "--port", str(self.port)]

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
            path = os.path.join(WORK, name)
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    print("--- %s\n%s" % (name, log.read()[-20000:]), file=sys.stderr)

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


def compare_host(server, host, files):
    where = "host = '%s'" % host
    stats = parse_stats(kivtrace("--stats", files))
    rows = server.query("SELECT count(), min(time), max(time) FROM kivtrace.lines WHERE " + where)
    check([int(rows[0][0]), shown(rows[0][1]), shown(rows[0][2])] ==
          [int(stats["lines"]), stats["first"], stats["last"]],
          "%s: lines, first, last: %r against %r" % (host, rows, stats))
    categories = {r[0]: int(r[1]) for r in server.query(
        "SELECT category, count() FROM kivtrace.lines WHERE %s GROUP BY category" % where)}
    check(categories == stats["categories"],
          "%s: lines per tag %r against %r" % (host, categories, stats["categories"]))
    threads = {r[0]: (int(r[1]), shown(r[2]), shown(r[3])) for r in server.query(
        "SELECT tid, count(), min(time), max(time) FROM kivtrace.lines WHERE %s GROUP BY tid"
        % where)}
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
              FROM kivtrace.calls WHERE %s GROUP BY call)""" % where):
        if r[10] == "0":
            engine[r[0]] = tuple(r[1:4]) + ("-",) * 6
        else:
            engine[r[0]] = tuple(r[1:5]) + ("%.3f" % float(r[5]),) + tuple(r[6:10])
    check(engine == groups, "%s: calls\n%r\nagainst\n%r" % (host, engine, groups))

    statements = parse_sql(kivtrace("--sql", files))
    engine = {r[0]: (int(r[1]), int(r[2]), shown(r[3]), shown(r[4])) for r in server.query(
        "SELECT statement, count(), uniqExact(tid), min(time), max(time) FROM kivtrace.lines "
        "WHERE %s AND category = 'SQL' GROUP BY statement" % where)}
    check(engine == statements, "%s: statements %r against %r" % (host, engine, statements))
    return stats


def check_queries(server, hosts):
    """Every example query answers; the slowest calls' threads are written as
    kivtrace writes them, so that one copied from there selects with --tid."""
    with open(os.path.join(EXAMPLES, "queries.sql")) as sql:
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


def check_load_without_calls(server, env):
    """A trace of SQL and ERROR lines alone loads its lines and exits 0; a
    file that cannot be read fails the load."""
    trace = os.path.join(WORK, "db3.log")
    with open(trace, "w") as out:
        out.write("TIME:3/5/2024-14:7:9:1 TID: 110 (SQL)   select 1\n"
                  "TIME:3/5/2024-14:7:9:2 TID: 110 (ERROR) deadlock victim\n")
    status, said = load(env, "db3", trace)
    check(status == 0, "the loader, without ENTRY lines: %d, %s" % (status, said))
    rows = server.query("SELECT tid, count() FROM kivtrace.lines WHERE host = 'db3' GROUP BY tid")
    check(rows == [["110", "2"]], "db3's lines: %r" % rows)
    status, said = load(env, "db4", os.path.join(WORK, "missing.log"))
    check(status == 2, "the loader, of a missing file: %d, %s" % (status, said))


def loader_env(server):
    if not EMULATOR:
        return dict(os.environ, KIVTRACE=KIVTRACE, CLICKHOUSE_CLIENT=" ".join(server.client))
    return dict(os.environ, KIVTRACE=host_path(KIVTRACE), CURL=host_path(CURL),
                CLICKHOUSE_URL="http://127.0.0.1:%d/" % server.http_port)


def load(env, host, files):
    """The build's loader run on one host's files: its status and what it said."""
    if EMULATOR:
        command = EMULATOR + ["cmd", "/c", host_path(os.path.join(EXAMPLES, "load.cmd")), host,
                              host_path(files)]
    else:
        command = ["sh", os.path.join(EXAMPLES, "load.sh"), host, files]
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout + result.stderr


def main():
    missing = [name for name, found in (("clickhouse-server", SERVER),
                                        ("clickhouse-client", CLIENT)) if found is None]
    if missing:
        print("FAILED: %s missing (scripts/test installs them)" % ", ".join(missing),
              file=sys.stderr)
        return 1
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # Host db1 traces a file per thread, host db2 one shared file.
    db1, db2 = os.path.join(WORK, "db1"), os.path.join(WORK, "db2")
    os.makedirs(db1)
    os.makedirs(db2)
    for log, mode, seed in ((os.path.join(db1, "TraceLog"), "perthread", "1"),
                            (os.path.join(db2, "TraceLog"), "shared", "2")):
        subprocess.run(EMULATOR + [SAMPLE, host_path(log), mode, seed], check=True, timeout=120)
    shared = os.path.join(db2, "TraceLog")
    hosts = {"db1": host_path(db1), "db2": host_path(shared)}

    server = Server()
    try:
        if not server.wait_ready():
            server.show_log()
            print("FAILED: the ClickHouse server did not start (status %r)" %
                  server.process.poll(), file=sys.stderr)
            return 1
        server.run_file(os.path.join(EXAMPLES, "schema.sql"))
        env = loader_env(server)
        for host, files in (("db1", db1), ("db2", shared)):
            status, said = load(env, host, files)
            if status != 0:
                raise RuntimeError("the loader of %s exited with %d: %s" % (host, status, said))
        for host, files in hosts.items():
            stats = compare_host(server, host, files)
            check(len(stats["threads"]) == 4 and int(stats["lines"]) > 1000,
                  "%s: the sample is there: %r" % (host, stats))

        # The slowest calls of the fleet: both hosts read as one.
        _, slowest = parse_calls(kivtrace("--calls", "-n", "10", hosts["db1"], hosts["db2"]))
        engine = server.query("SELECT duration_ms, tid, start FROM kivtrace.calls WHERE timed "
                              "ORDER BY duration_ms DESC LIMIT 10")
        check([s[0] for s in slowest] == [int(r[0]) for r in engine],
              "slowest calls %r against %r" % (slowest, engine))
        for ms, tid, start in slowest:
            found = server.query("SELECT count() FROM kivtrace.calls WHERE timed AND "
                                 "duration_ms = %d AND tid = '%s' AND start = '%s'"
                                 % (ms, tid, start.replace(" ", "T")))
            check(found == [["1"]], "slow call %r in the table" % ((ms, tid, start),))
        check_queries(server, hosts)
        check_load_without_calls(server, env)
    except Exception as error:
        server.show_log()
        raise error
    finally:
        server.stop()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
