#!/usr/bin/env python3
"""check_layout.py FOLDER - the reader's sources (FOLDER, tools/kivtrace)
keep the shape HACKING.md gives them: every file in the folder of its stage,
each stage including only those before it in the order record, regex,
input, report, output, match, cli (system.h only from input, output and
cli), no include cycle between two files, no _WIN32 outside the system's
own files (the tests' sources included: what a build lacks is chosen in
CMake), one definition of Mode.  Exits 0 when all hold, else names each
file at fault."""

import os
import re
import sys

ROOT = sys.argv[1]
STAGES = ["record", "regex", "input", "report", "output", "match", "cli"]
# Files outside the stages: the program, the system's two halves, the build.
TOP = re.compile(r"^(main\.cpp|system\.h|system_[a-z]+\.cpp|CMakeLists\.txt)$")
SYSTEM_USERS = {"input", "output", "cli"}
GENERATED = {"page_assets.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FAILURES = []


def fail(what):
    FAILURES.append(what)
    print("FAILED: " + what, file=sys.stderr)


def sources():
    """Every file of the reader but its tests, as paths from ROOT."""
    for folder, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(folder, ROOT)
        if rel == "tests" or rel.startswith("tests" + os.sep):
            dirs[:] = []
            continue
        for name in files:
            yield os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")


def test_sources():
    """The tests' own sources (not their fixtures), as paths from ROOT."""
    folder = os.path.join(ROOT, "tests")
    for name in sorted(os.listdir(folder)):
        if name.endswith((".cpp", ".h")):
            yield "tests/" + name


def holds_win32(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
        return "_WIN32" in source.read()


def stage_of(path):
    first = path.split("/")[0]
    return first if first in STAGES else None


def unit_of(path):
    """A header and its source are one unit: cli/mode.h and cli/mode.cpp."""
    return os.path.splitext(path)[0]


def check_include(path, included):
    stage = stage_of(path)
    if included in GENERATED:
        return
    if included == "system.h":
        if stage is not None and stage not in SYSTEM_USERS:
            fail("%s includes system.h, which only input, output and cli may" % path)
        return
    target = stage_of(included)
    if target is None:
        fail('%s includes "%s", which names no stage folder' % (path, included))
    elif stage is not None and STAGES.index(target) > STAGES.index(stage):
        fail("%s includes %s: %s comes after %s" % (path, included, target, stage))


def find_cycle(edges):
    """A cycle of units as a list, or None."""
    state = {}
    trail = []

    def visit(unit):
        state[unit] = "open"
        trail.append(unit)
        for nxt in sorted(edges.get(unit, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        trail.pop()
        state[unit] = "done"
        return None

    for unit in sorted(edges):
        if unit not in state:
            found = visit(unit)
            if found:
                return found
    return None


def main():
    edges = {}
    modes = []
    for path in sorted(sources()):
        if stage_of(path) is None and not TOP.match(path):
            fail("%s stands outside the stage folders (%s)" % (path, ", ".join(STAGES)))
        if not path.endswith((".cpp", ".h")):
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        if "_WIN32" in text and not re.match(r"^system(_[a-z]+\.cpp|\.h)$", path):
            fail("%s holds a _WIN32 block: what differs goes behind system.h" % path)
        if re.search(r"^enum Mode\b", text, re.M):
            modes.append(path)
        for included in INCLUDE.findall(text):
            check_include(path, included)
            if included not in GENERATED and unit_of(included) != unit_of(path):
                edges.setdefault(unit_of(path), set()).add(unit_of(included))
    for path in test_sources():
        if holds_win32(path):
            fail("%s holds a _WIN32 block: a test one build lacks is left out in CMake" % path)
    if len(modes) != 1:
        fail("enum Mode is defined in %s, not once" % (", ".join(modes) or "no file"))
    cycle = find_cycle(edges)
    if cycle:
        fail("the files include each other: " + " -> ".join(cycle))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
