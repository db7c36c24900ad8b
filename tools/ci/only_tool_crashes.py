#!/usr/bin/env python3
"""Reads a ctest log (Testing/Temporary/LastTest.log) and answers whether every failed test failed
only because the leak checker itself crashed at the end of its run ("LeakSanitizer has encountered
a fatal error", never with a leak report), or was not run because such a test failed first.

Exit 0 when so (the failed tests may be run once more), 1 otherwise; each failed test is named on
standard output with what its failure was. A test that failed in any other way, a leak report or a
memory error included, is never counted as a tool crash.

    only_tool_crashes.py LastTest.log
"""
import re
import sys

TOOL_CRASH = "LeakSanitizer has encountered a fatal error"
REAL_FAULTS = ("ERROR: LeakSanitizer: detected memory leaks", "ERROR: AddressSanitizer",
               "runtime error:", "[  FAILED  ]")


def sections(text):
    """(name, body, outcome) for every test in the log."""
    pattern = re.compile(r"^\d+/\d+ Testing: (.+)$", re.M)
    starts = list(pattern.finditer(text))
    for i, m in enumerate(starts):
        end = starts[i + 1].start() if i + 1 < len(starts) else len(text)
        body = text[m.end():end]
        outcome = re.search(r"^Test (Passed|Failed|Not Run)\.?", body, re.M)
        yield m.group(1).strip(), body, outcome.group(1) if outcome else "unknown"


def classify(body, outcome):
    if outcome == "Passed":
        return None
    if "Failed test dependencies" in body:
        return "dependency"
    if TOOL_CRASH in body and not any(f in body for f in REAL_FAULTS):
        return "tool crash"
    return "failure"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as f:
        text = f.read()
    kinds = {}
    for name, body, outcome in sections(text):
        kind = classify(body, outcome)
        if kind:
            kinds[name] = kind
    for name, kind in sorted(kinds.items()):
        print(f"{name}: {kind}")
    if not kinds or "failure" in kinds.values() or "tool crash" not in kinds.values():
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
