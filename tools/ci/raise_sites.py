#!/usr/bin/env python3
"""Checks that the engine raises script events only through the raising layer
(src/script/event_raise.h): no file of src/ calls the script engine's named calls
(CallScriptFunction, CallScriptFunctionRet, CallScriptFunctionValues) itself, but the layer and the
script engine's own files that call them for the engine's own work; and that no two raise sites
(`constexpr RaiseSite kName{"text"};`) share a text, so each site is named once.

Exit 0 when all holds, 1 otherwise, each finding named with its place.

    raise_sites.py SRC_FOLDER
    raise_sites.py --list SRC_FOLDER    every raise site's text, one a line: text<TAB>file:line
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from write_opens import run_check, strip_comments  # noqa: E402

# The files that may call the named calls themselves, with why.
ALLOWED = {
    # The layer: every event of the engine goes out here, after the check of its named records.
    "script/event_raise.cpp": "the raising layer",
    # The named calls' own declarations and definitions.
    "script/script_calls.h": "declares the named calls",
    "script/script_calls.cpp": "defines the named calls",
    # A running script's expression adds a text through its own object's method: the script
    # engine's work for the script that runs, not an event the engine raises.
    "script/natives/se_math.cpp": "the script engine evaluating a script's own expression",
}

NAMED_CALL = re.compile(r"(?<![\w.>:])(?:::)?(CallScriptFunction(?:Ret|Values)?)\s*\(")
# After stripping, a site's text is blanked but keeps its place: the quotes mark where it lies.
SITE = re.compile(r"\bRaiseSite\s+(\w+)\s*(?:\{|=\s*\{)\s*(\"[^\"\n]*\"|[^}]*)\}")


def line_of(code, at):
    return code.count("\n", 0, at) + 1


def column_of(code, at):
    return at - (code.rfind("\n", 0, at) + 1)


def calls(text):
    """(line, name) for every named call in one file's text."""
    code = strip_comments(text)
    return [(line_of(code, m.start()), m.group(1)) for m in NAMED_CALL.finditer(code)]


def sites(text):
    """(line, name, site text or None) for every RaiseSite declaration in one file's text; None
    when the site's text is not one plain literal. Stripping keeps every line and, before a line's
    comment, every column, so the text is read from the same place in the original."""
    code = strip_comments(text)
    lines = text.split("\n")
    found = []
    for m in SITE.finditer(code):
        literal = m.group(2).strip()
        line = line_of(code, m.start(1))
        if not (literal.startswith('"') and literal.endswith('"') and literal.count('"') == 2):
            found.append((line, m.group(1), None))
            continue
        start = m.start(2) + m.group(2).index('"')
        row, col = line_of(code, start) - 1, column_of(code, start)
        original = lines[row][col:col + len(literal)]
        found.append((line, m.group(1), original[1:-1]))
    return found


def source_files(src):
    for folder, _, files in os.walk(src):
        for file in sorted(files):
            if file.endswith((".cpp", ".h", ".cc", ".hpp")):
                path = os.path.join(folder, file)
                yield os.path.relpath(path, src).replace(os.sep, "/"), path


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def census(src):
    """(text, place) for every raise site of src, in file and line order."""
    listed = []
    for relative, path in sorted(source_files(src)):
        for line, _, text in sites(read(path)):
            listed.append((text, f"src/{relative}:{line}"))
    return listed


def check(src):
    """Every finding, in file and line order."""
    problems = []
    first = {}
    for relative, path in sorted(source_files(src)):
        text = read(path)
        if relative not in ALLOWED:
            for line, name in calls(text):
                problems.append((relative, line, f"{name} outside the raising layer; raise through EventRaise "
                                 "(script/event_raise.h) at a RaiseSite of its own"))
        for line, name, site in sites(text):
            if site is None:
                problems.append((relative, line, f"the raise site {name} has no plain text of its own"))
            elif site in first:
                problems.append((relative, line, f"the raise site {name} has the text \"{site}\" of {first[site]}"))
            else:
                first[site] = f"src/{relative}:{line}"
    return [f"src/{relative}:{line}: {what}" for relative, line, what in sorted(problems)]


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        for text, place in census(argv[2]):
            print(f"{text}\t{place}")
        return 0
    return run_check(argv, check, __doc__.strip().splitlines()[-2].strip())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
