#!/usr/bin/env python3
"""table.py - the benchmarks' figures, ratios and goals, from the JSON files
of kivutil_bench's rounds (native and Windows) and the callgrind count of
the switched-off call.

A ratio is taken between two benchmarks of the same round, which ran one
after the other, and the table shows its median over the rounds with the
lowest and highest round.  The goals are printed, never enforced: the exit
status only says whether the files could be read.
"""
import argparse
import json
import re
import statistics
import sys


def run_times(path):
    """Real time (ns per item) and items per second of each run name in one
    file: the median of its repetitions."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times, rates = {}, {}
    for run in runs:
        if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
            continue
        times.setdefault(run["run_name"], []).append(run["real_time"])
        if "items_per_second" in run:
            rates.setdefault(run["run_name"], []).append(run["items_per_second"])
    return ({n: statistics.median(v) for n, v in times.items()},
            {n: statistics.median(v) for n, v in rates.items()})


def self_instructions(path):
    """Instructions of each function in a callgrind file, its calls excluded."""
    names, cost, fn, after_call = {}, {}, None, False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
            if m:
                kind, key, name = m.groups()
                if name:
                    names[key] = name
                if kind == "fn":
                    fn = names.get(key)
                continue
            if line.startswith("calls="):
                after_call = True
                continue
            if fn and re.match(r"^[0-9+*-]", line):
                if not after_call:
                    cost[fn] = cost.get(fn, 0) + int(line.split()[-1])
                after_call = False
    return cost


def name(family, threads=None):
    return family + "/real_time" + ("" if threads is None else "/threads:%d" % threads)


def time_ratio(top, bottom):
    return lambda times, rates: times[top] / times[bottom]


def rate_ratio(top, bottom):
    return lambda times, rates: rates[top] / rates[bottom]


# figure, ratio of one round, goal, whether the goal is a maximum
FIGURES = [
    ("disabled call / empty exported call",
     time_ratio(name("BM_Disabled"), name("BM_DisabledFloor")), 1.30, True),
    ("shared line / locked floor, 1 thread",
     time_ratio(name("BM_SharedLine", 1), name("BM_SharedFloor", 1)), 1.05, True),
    ("  with time stamps",
     time_ratio(name("BM_SharedLineTimestamp", 1), name("BM_SharedFloorTimestamp", 1)), 1.05,
     True),
    ("per-thread line / floor, 1 thread",
     time_ratio(name("BM_PerThreadLine", 1), name("BM_PerThreadFloor", 1)), 1.05, True),
    ("  with time stamps",
     time_ratio(name("BM_PerThreadLineTimestamp", 1), name("BM_PerThreadFloorTimestamp", 1)),
     1.05, True),
    ("shared line capped at 1 MB / locked floor",
     time_ratio(name("BM_SharedLineCapped", 1), name("BM_SharedFloor", 1)), 1.05, True),
    ("per-thread line capped at 1 MB / floor",
     time_ratio(name("BM_PerThreadLineCapped", 1), name("BM_PerThreadFloor", 1)), 1.05, True),
] + [
    ("per-thread line / floor, %d threads" % t,
     time_ratio(name("BM_PerThreadLine", t), name("BM_PerThreadFloor", t)), 1.10, True)
    for t in (2, 4, 8)
] + [
    ("shared line / locked floor, %d threads" % t,
     time_ratio(name("BM_SharedLine", t), name("BM_SharedFloor", t)),
     None if t == 2 else 1.10, True)
    for t in (2, 4, 8)
] + [
    ("peer switched off / disabled call",
     time_ratio(name("BM_SpdlogDisabled"), name("BM_Disabled")), 2.0, False),
    ("per-thread 8 thr. lines/s / peer flush-each",
     rate_ratio(name("BM_PerThreadLine", 8), name("BM_SpdlogFlushEach", 8)), 5.0, False),
    ("  the floor's own, for scale",
     rate_ratio(name("BM_PerThreadFloor", 8), name("BM_SpdlogFlushEach", 8)), None, False),
]


def summary(values):
    """Median, lowest and highest of the rounds' values, or None."""
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def figure_cells(rounds, ratio, goal, at_most):
    values = []
    for times, rates in rounds:
        try:
            values.append(ratio(times, rates))
        except (KeyError, ZeroDivisionError):
            pass
    s = summary(values)
    if s is None:
        return "%7s %-13s %-7s %-6s" % ("-", "", "", "")
    verdict = ""
    goal_text = ""
    if goal is not None:
        goal_text = ("<= %.2f" if at_most else ">= %.2f") % goal
        verdict = "met" if (s[0] <= goal if at_most else s[0] >= goal) else "MISSED"
    return "%7.3f %-13s %-7s %-6s" % (s[0], "(%.2f-%.2f)" % (s[1], s[2]), goal_text, verdict)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", nargs="*", default=[], help="JSON files, one per round")
    parser.add_argument("--windows", nargs="*", default=[], help="JSON files, one per round")
    parser.add_argument("--callgrind")
    parser.add_argument("--calls", type=int, default=1000000,
                        help="switched-off calls counted under callgrind")
    args = parser.parse_args()

    variants = [(label, [run_times(path) for path in paths])
                for label, paths in (("native", args.native), ("windows (Wine)", args.windows))
                if paths]
    if not variants:
        sys.exit("no results")

    width = 45
    cell = 7 + 1 + 13 + 1 + 7 + 1 + 6
    print("Ratios within a round: the median of %s rounds (lowest-highest)."
          % " and ".join("%d %s" % (len(r), label) for label, r in variants))
    print()
    header = "%-*s" % (width, "figure")
    header += "".join(" | %-*s" % (cell, label) for label, _ in variants)
    print(header)
    print("-" * len(header))
    if args.callgrind:
        cost = self_instructions(args.callgrind)
        counted = (("disabled call: instructions, entry to return", "KivTrace", 16),
                   ("  empty exported call", "KivBenchFloor", None))
        for label, function, goal in counted:
            value = cost.get(function, 0) / args.calls
            verdict = "" if goal is None else ("met" if value <= goal else "MISSED")
            goal_text = "" if goal is None else "<= %d" % goal
            print("%-*s | %7.2f %-13s %-7s %-6s"
                  % (width, label, value, "(callgrind)", goal_text, verdict))
    for figure, ratio, goal, at_most in FIGURES:
        print("%-*s" % (width, figure) +
              "".join(" | " + figure_cells(rounds, ratio, goal, at_most) for _, rounds in variants))

    print()
    print("%-*s" % (width, "benchmark (median of the rounds)") +
          "".join(" | %-*s" % (cell, label + ": ns/line, lines/s") for label, _ in variants))
    names = []
    for _, rounds in variants:
        for times, _ in rounds:
            names += [n for n in times if n not in names]
    for n in names:
        row = "%-*s" % (width, n)
        for _, rounds in variants:
            time = summary([times[n] for times, _ in rounds if n in times])
            rate = summary([rates[n] for _, rates in rounds if n in rates])
            row += " | %-*s" % (cell, ("%10.2f" % time[0] if time else "-") +
                                ("%14.0f" % rate[0] if rate else ""))
        print(row)


if __name__ == "__main__":
    main()
