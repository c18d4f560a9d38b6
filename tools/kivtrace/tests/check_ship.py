#!/usr/bin/env python3
"""check_ship.py KIVTRACE SHIP_HOST SHIP_SINK SOURCE_DIR WORK [EMULATOR] -
kivtrace --ship under fire, every line once at the end.

Host processes of the real library (SHIP_HOST) trace numbered lines into
capped files (TraceFileLimit 1 MB) that cycle while they are shipped, in
both modes, with time stamps, on two machines ("alpha" and "beta", a
folder each).  A shipper per machine follows its folder, and is killed
with SIGKILL at random moments and started again with its checkpoint.

Natively, four hosts (a shared and a per-thread one on each machine), and
the shippers are examples/clickhouse/ship.sh into a ClickHouse cluster of
two shards (two servers of the test's own on free ports of 127.0.0.1, data
under WORK, examples/clickhouse/cluster/), one of whose servers is stopped
for a few seconds and started again.  At the end: count() with FINAL
against the hosts' own counts, each thread's count and sum of line numbers
against its host's, the engine's answers against kivtrace --stats, --calls
and --sql on each machine's files, and the example queries.

With EMULATOR (the Windows build under Wine), two hosts and kivtrace.exe
as the shipper, to SHIP_SINK as its command: a Windows program that
appends each batch to a file and fails on demand.  The file's lines, each
key once, against the hosts' counts and sums.

The random moments come from a seed, printed; KIV_SHIP_SEED=N runs the
same again.  A failure shows each shipper's messages, run by run, and the
servers' logs.  Every server and process is stopped by its pid."""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import clickhouse_check as ch
import checking
from checking import check, exit_status

KIVTRACE, HOST, SINK, SOURCE_DIR, WORK = sys.argv[1:6]
EMULATOR = sys.argv[6:7]
EXAMPLES = os.path.join(SOURCE_DIR, "examples", "clickhouse")

# Each host's workers and lines: at 2 ms a line of some 270 bytes, a shared
# file of two workers cycles every 4 s, a thread's own every 8 s.
if EMULATOR:
    HOSTS = [("alpha", "p1", "2"), ("alpha", "p2", "3")]
    WORKERS, LINES, KILLS, GENERATIONS = 2, 6000, 10, 4
else:
    HOSTS = [("alpha", "p1", "2"), ("alpha", "p2", "3"), ("beta", "p3", "2"), ("beta", "p4", "3")]
    WORKERS, LINES, KILLS, GENERATIONS = 2, 9000, 20, 8
PAUSE_MS = 2
MACHINES = sorted({machine for machine, _, _ in HOSTS})
BEGAN = time.time()


def host_path(path):
    return checking.host_path(path, EMULATOR)


def kivtrace(*args):
    result = subprocess.run(EMULATOR + [KIVTRACE] + list(args), capture_output=True, text=True,
                            timeout=300)
    if result.returncode != 0:
        raise RuntimeError("kivtrace %s: %s" % (" ".join(args), result.stderr))
    return result.stdout


def registry():
    """The hosts' settings, a key each: every category and level, time
    stamps, shared or per thread, a cap of 1 MB that keeps every
    generation of the run."""
    lines = ["REGEDIT4", ""]
    for machine, name, option in HOSTS:
        trace = host_path(os.path.join(WORK, machine, name + ".log"))
        lines += ["[HKEY_LOCAL_MACHINE\\SOFTWARE\\KivShip\\%s\\oledb]" % name,
                  '"TraceFileName"="%s"' % trace.replace("\\", "\\\\"),
                  '"TraceLevel"="-1"', '"TraceCategory"="-1"', '"TraceOption"="%s"' % option,
                  '"TraceFileLimit"="1"', '"TraceFileCount"="100"', ""]
    path = os.path.join(WORK, "ship.reg")
    with open(path, "w") as out:
        out.write("\r\n".join(lines) if EMULATOR else "\n".join(lines))
    if EMULATOR:
        subprocess.run(EMULATOR + ["reg", "import", host_path(path)], check=True,
                       capture_output=True, timeout=120)
    return path


def start_hosts(reg):
    hosts = []
    for machine, name, _ in HOSTS:
        env = dict(os.environ, KIV_KEY="SOFTWARE\\KivShip\\" + name)
        if not EMULATOR:
            env["KIV_POSIX_REGISTRY"] = reg
        out = open(os.path.join(WORK, name + ".counts"), "w")
        hosts.append((name, out, subprocess.Popen(
            EMULATOR + [HOST, name, str(WORKERS), str(LINES), str(PAUSE_MS)], env=env,
            stdout=out)))
    return hosts


def host_counts():
    """{worker: (lines, sum of line numbers)} as the hosts say."""
    counts = {}
    for _, name, _ in HOSTS:
        with open(os.path.join(WORK, name + ".counts")) as text:
            for line in text:
                worker, lines, total = line.split()
                counts[worker] = (int(lines), int(total))
    return counts


class Shipper:
    """One machine's shipper, started again after each kill."""

    def __init__(self, machine, command, env=None):
        self.machine, self.command, self.env = machine, command, env
        self.log = open(os.path.join(WORK, machine + ".shipper.log"), "a")
        self.process = None
        self.kills = 0

    def start(self, *more):
        # Each run's messages under a line of its own, to be read apart.
        self.log.write("--- run %d at %.3f s %s\n" % (self.kills + 1, time.time() - BEGAN,
                                                    " ".join(more)))
        self.log.flush()
        self.process = subprocess.Popen(self.command + list(more), env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.kills += 1

    def drain(self):
        """Stops it, then runs it once more until it has shipped what is
        there (a run of --for, which ends the calls still open as open).
        A failure on demand not yet taken is taken back first: its tries
        again, 1 s and then 2 s apart, may outlast the run on a loaded
        machine."""
        if self.process.poll() is None:
            self.kill()
        control = os.path.join(WORK, self.machine + ".control")
        if os.path.exists(control):
            os.remove(control)
        self.start("--for", "3")
        status = self.process.wait(timeout=300)
        check(status in (0, 1), "%s: the last run of its shipper: %d" % (self.machine, status))


def run_fleet(shippers, rng, servers):
    """The hosts and shippers at work, the kills at random moments, and one
    shard away for a while; until the hosts are done."""
    reg = registry()
    hosts = start_hosts(reg)
    for shipper in shippers:
        shipper.start()
    # The kills spread over the hosts' time, each shipper's turn at random.
    span = LINES * PAUSE_MS / 1000 * 1.2
    moments = sorted(rng.uniform(0.5, span) for _ in range(KILLS))
    away = rng.uniform(span * 0.3, span * 0.6) if servers else None
    started = time.time()
    for moment in moments:
        while time.time() - started < moment:
            if away is not None and time.time() - started >= away:
                down = rng.uniform(2, 4)
                print("shard 2 stopped at %.1f s for %.1f s" % (away, down))
                servers[1].stop()
                time.sleep(down)
                servers[1].start()
                check(servers[1].wait_ready(), "shard 2 came back")
                away = None
            time.sleep(0.02)
        shipper = rng.choice(shippers)
        shipper.kill()
        time.sleep(rng.uniform(0, 0.5))
        if EMULATOR and rng.random() < 0.3:
            with open(os.path.join(WORK, shipper.machine + ".control"), "w") as control:
                control.write(rng.choice(["1", "2", "1 after"]) + "\n")
        shipper.start()
    for name, out, process in hosts:
        status = process.wait(timeout=600)
        out.close()
        check(status == 0, "host %s exited with %d" % (name, status))
    for shipper in shippers:
        shipper.drain()
    print("kills: " + ", ".join("%s %d" % (s.machine, s.kills) for s in shippers))


def check_cycled():
    for machine in MACHINES:
        names = os.listdir(os.path.join(WORK, machine))
        generations = [n for n in names if re.search(r"\.[0-9]+\.log$", n)]
        check(len(generations) >= GENERATIONS, "%s: the files cycled: %r"
              % (machine, sorted(names)))


def check_counts(lines_by_worker, what):
    """Each worker's lines once: their count and the sum of their numbers."""
    counts = host_counts()
    check(sum(c for c, _ in counts.values()) == LINES * WORKERS * len(HOSTS),
          "the hosts wrote every line: %r" % counts)
    check(lines_by_worker == counts, "%s, per worker: %r\nagainst the hosts' %r"
          % (what, lines_by_worker, counts))


def native():
    missing = ch.missing_programs()
    check(not missing, "%s missing (scripts/test installs them)" % ", ".join(missing))
    if missing:
        return
    ports = [ch.free_port(), ch.free_port()]
    with open(os.path.join(EXAMPLES, "cluster", "cluster.xml")) as xml:
        cluster = xml.read()
    # The example's cluster, on this test's ports.
    remote = re.search(r"<remote_servers>.*</remote_servers>", cluster, re.S).group(0)
    for default, port in zip(("9000", "9001"), ports):
        remote = remote.replace("<port>%s</port>" % default, "<port>%d</port>" % port)
    servers = [ch.Server(os.path.join(WORK, "shard%d" % (i + 1)), port, remote)
               for i, port in enumerate(ports)]
    try:
        for server in servers:
            if not server.wait_ready():
                raise RuntimeError("a ClickHouse server did not start (status %r)"
                                   % server.process.poll())
        for server in servers:
            server.run_file(os.path.join(EXAMPLES, "schema.sql"))
            server.run_file(os.path.join(EXAMPLES, "cluster", "cluster.sql"))
        shippers = []
        for machine, server in zip(MACHINES, servers):
            env = dict(os.environ, KIVTRACE=KIVTRACE, CLICKHOUSE_CLIENT=" ".join(server.client),
                       CHECKPOINT=os.path.join(WORK, machine + ".checkpoint"),
                       KIVTRACE_OPTIONS="--batch-ms 300")
            shippers.append(Shipper(machine, ["sh", os.path.join(EXAMPLES, "ship.sh"), machine,
                                              os.path.join(WORK, machine)], env))
        run_fleet(shippers, RNG, servers)
        check_cycled()

        server = servers[0]
        rows = server.query(
            "SELECT extract(message, '(p[0-9]+\\\\.w[0-9]+)') AS worker, count(), "
            "sum(toUInt64(extract(message, '#([0-9]+)$'))), uniqExact(host, tid) "
            "FROM kivtrace.lines FINAL GROUP BY worker")
        check(all(r[3] == "1" for r in rows), "each worker one thread: %r" % rows)
        check_counts({r[0]: (int(r[1]), int(r[2])) for r in rows}, "count() with FINAL")
        shards = [s.query("SELECT count() FROM kivtrace.lines_shard FINAL")[0][0] for s in servers]
        check(all(int(n) > 0 for n in shards), "both shards hold lines: %r" % shards)

        folders = {m: os.path.join(WORK, m) for m in MACHINES}
        for machine, folder in folders.items():
            ch.compare_host(server, kivtrace, machine, folder)
        ch.check_queries(servers[1], EXAMPLES, kivtrace, folders)
    except Exception:
        for server in servers:
            server.show_log()
        raise
    else:
        if checking.FAILURES:
            for server in servers:
                server.show_log()
    finally:
        for server in servers:
            server.stop()


def kept(folder):
    """The records a sink kept in a folder, one batch after another."""
    records = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), encoding="utf-8") as batch:
            records += [json.loads(row) for row in batch]
    return records


def windows():
    shippers = []
    for machine in MACHINES:
        control = host_path(os.path.join(WORK, machine + ".control"))
        sinks = ['"%s" "%s" "%s"' % (host_path(SINK), host_path(os.path.join(WORK, machine + what)),
                                     control) for what in (".lines", ".calls")]
        shippers.append(Shipper(machine, EMULATOR + [
            KIVTRACE, "--ship", sinks[0], "--ship-calls", sinks[1],
            "--checkpoint", host_path(os.path.join(WORK, machine + ".checkpoint")),
            "--host", machine, "--batch-ms", "300", host_path(os.path.join(WORK, machine))]))
    run_fleet(shippers, RNG, None)
    check_cycled()
    lines, sent = {}, 0
    for machine in MACHINES:
        for record in kept(os.path.join(WORK, machine + ".lines")):
            lines[(record["host"], record["file_id"], record["offset"])] = record
            sent += 1
    by_worker, threads = {}, {}
    for record in lines.values():
        worker = re.search(r"p[0-9]+\.w[0-9]+", record["message"]).group(0)
        number = int(re.search(r"#([0-9]+)$", record["message"]).group(1))
        count, total = by_worker.get(worker, (0, 0))
        by_worker[worker] = (count + 1, total + number)
        threads.setdefault(worker, set()).add((record["host"], record["tid"]))
    check(all(len(t) == 1 for t in threads.values()), "each worker one thread: %r" % threads)
    print("lines sent %d, kept once each %d" % (sent, len(lines)))
    check_counts(by_worker, "the sink's lines, each key once")
    # The calls, each key's last row kept, as a table keeps it: per group
    # their count and those left open, as --calls counts them on the files.
    for machine in MACHINES:
        calls = {}
        for record in kept(os.path.join(WORK, machine + ".calls")):
            calls[(record["host"], record["file_id"], record["offset"])] = record
        shipped = {}
        for record in calls.values():
            count, left = shipped.get(record["call"], (0, 0))
            shipped[record["call"]] = (count + 1, left + (record["how"] != "closed"))
        groups, _ = ch.parse_calls(kivtrace("--calls", host_path(os.path.join(WORK, machine))))
        check(shipped == {call: (int(g[0]), int(g[1])) for call, g in groups.items()},
              "%s: the calls shipped %r\nagainst %r" % (machine, shipped, groups))


def show_shippers():
    """What each shipper said, for a failure to be read from the test's output
    alone: the runs of a machine's shipper write one after another."""
    for machine in MACHINES:
        path = os.path.join(WORK, machine + ".shipper.log")
        if os.path.exists(path):
            with open(path, errors="replace") as log:
                print("--- %s\n%s" % (path, log.read()[-20000:]), file=sys.stderr)


def main():
    seed = int(os.environ.get("KIV_SHIP_SEED", random.randrange(1 << 30)))
    print("seed %d (KIV_SHIP_SEED=%d replays it)" % (seed, seed))
    global RNG
    RNG = random.Random(seed)
    shutil.rmtree(WORK, ignore_errors=True)
    for machine in MACHINES:
        os.makedirs(os.path.join(WORK, machine))
    try:
        windows() if EMULATOR else native()
    except Exception:
        show_shippers()
        raise
    if checking.FAILURES:
        show_shippers()
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
