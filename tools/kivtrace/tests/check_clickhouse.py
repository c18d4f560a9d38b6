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
import subprocess
import sys

import clickhouse_check as ch
from checking import check, exit_status

KIVTRACE, SAMPLE, SOURCE_DIR, WORK = sys.argv[1:5]
CURL = sys.argv[5] if len(sys.argv) > 6 else None
EMULATOR = sys.argv[6:7]
EXAMPLES = os.path.join(SOURCE_DIR, "examples", "clickhouse")


def host_path(path):
    """A path as the build's programs see it: under Wine, on drive Z:."""
    return "Z:" + path.replace("/", "\\") if EMULATOR else path


def kivtrace(*args):
    result = subprocess.run(EMULATOR + [KIVTRACE] + list(args), capture_output=True, text=True,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError("kivtrace %s: %s" % (" ".join(args), result.stderr))
    return result.stdout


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
    missing = ch.missing_programs()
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

    server = ch.Server(WORK)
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
            stats = ch.compare_host(server, kivtrace, host, files)
            check(len(stats["threads"]) == 4 and int(stats["lines"]) > 1000,
                  "%s: the sample is there: %r" % (host, stats))

        # The slowest calls of the fleet: both hosts read as one.
        _, slowest = ch.parse_calls(kivtrace("--calls", "-n", "10", hosts["db1"], hosts["db2"]))
        engine = server.query("SELECT duration_ms, tid, start FROM kivtrace.calls WHERE timed "
                              "ORDER BY duration_ms DESC LIMIT 10")
        check([s[0] for s in slowest] == [int(r[0]) for r in engine],
              "slowest calls %r against %r" % (slowest, engine))
        for ms, tid, start in slowest:
            found = server.query("SELECT count() FROM kivtrace.calls WHERE timed AND "
                                 "duration_ms = %d AND tid = '%s' AND start = '%s'"
                                 % (ms, tid, start.replace(" ", "T")))
            check(found == [["1"]], "slow call %r in the table" % ((ms, tid, start),))
        ch.check_queries(server, EXAMPLES, kivtrace, hosts)
        check_load_without_calls(server, env)
    except Exception as error:
        server.show_log()
        raise error
    finally:
        server.stop()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
