#!/usr/bin/env python3
"""Checks that the engine raises script events only through the raising layer
(src/script/event_raise.h): no file of src/ calls the script engine's named calls
(CallScriptFunction, CallScriptFunctionRet, CallScriptFunctionValues) itself, but the layer and the
script engine's own files that call them for the engine's own work; that no two raise sites
(`constexpr RaiseSite kName{"text", "rereads"};`) share a text, so each site is named once; and that
each site says what its raiser reads again after the raise (its second text, which may be written
as several literals in a row).

Exit 0 when all holds, 1 otherwise, each finding named with its place.

    raise_sites.py SRC_FOLDER
    raise_sites.py --list SRC_FOLDER    every raise site, one a line: text<TAB>rereads<TAB>file:line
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
}

NAMED_CALL = re.compile(r"(?<![\w.>:])(?:::)?(CallScriptFunction(?:Ret|Values)?)\s*\(")
# After stripping, a site's texts are blanked but keep their places: the quotes mark where they lie.
SITE = re.compile(r"\bRaiseSite\s+(\w+)\s*(?:\{|=\s*\{)([^}]*)\}")
LITERAL = re.compile(r'"[^"\n]*"')


def line_of(code, at):
    return code.count("\n", 0, at) + 1


def column_of(code, at):
    return at - (code.rfind("\n", 0, at) + 1)


def calls(text):
    """(line, name) for every named call in one file's text."""
    code = strip_comments(text)
    return [(line_of(code, m.start()), m.group(1)) for m in NAMED_CALL.finditer(code)]


def sites(text):
    """(line, name, site text or None, rereads or None) for every RaiseSite declaration in one
    file's text. The site text is None when it is not one plain literal; the rereads are None when
    the second text is missing or not made of literals only. Stripping keeps every line and, before
    a line's comment, every column, so the texts are read from the same place in the original."""
    code = strip_comments(text)
    lines = text.split("\n")

    def original(at, length):
        row, col = line_of(code, at) - 1, column_of(code, at)
        return lines[row][col + 1:col + length - 1]

    def literals(part, offset):
        """The literals of one initializer, read from the original, or None when it holds anything
        else."""
        found = list(LITERAL.finditer(part))
        if not found or LITERAL.sub("", part).strip():
            return None
        return [original(offset + m.start(), len(m.group(0))) for m in found]

    found = []
    for m in SITE.finditer(code):
        body, start = m.group(2), m.start(2)
        line = line_of(code, m.start(1))
        comma = body.find(",")
        first, rest = (body, "") if comma < 0 else (body[:comma], body[comma + 1:])
        texts = literals(first, start)
        site = texts[0] if texts is not None and len(texts) == 1 else None
        rereads = None
        if comma >= 0:
            parts = literals(rest, start + comma + 1)
            if parts is not None and "".join(parts).strip():
                rereads = "".join(parts)
        found.append((line, m.group(1), site, rereads))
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
    """(text, rereads, place) for every raise site of src, in file and line order."""
    listed = []
    for relative, path in sorted(source_files(src)):
        for line, _, text, rereads in sites(read(path)):
            listed.append((text, rereads, f"src/{relative}:{line}"))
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
        for line, name, site, rereads in sites(text):
            if site is None:
                problems.append((relative, line, f"the raise site {name} has no plain text of its own"))
            elif site in first:
                problems.append((relative, line, f"the raise site {name} has the text \"{site}\" of {first[site]}"))
            else:
                first[site] = f"src/{relative}:{line}"
            if rereads is None:
                problems.append((relative, line, f"the raise site {name} does not say what its raiser reads "
                                 "again after the raise (its second text)"))
    return [f"src/{relative}:{line}: {what}" for relative, line, what in sorted(problems)]


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        for text, rereads, place in census(argv[2]):
            print(f"{text}\t{rereads or ''}\t{place}")
        return 0
    return run_check(argv, check, __doc__.strip().splitlines()[-2].strip())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
