"""checking.py - what the reader's checks in Python share: a check that
fails is said on standard error and counted, the status they end with, and
a path as the program under test sees it."""

import sys

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)


def host_path(path, emulator):
    """Under Wine (an emulator given), the path on drive Z:."""
    return "Z:" + path.replace("/", "\\") if emulator else path


def exit_status():
    """0 when every check held; the count of those that failed said."""
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0
