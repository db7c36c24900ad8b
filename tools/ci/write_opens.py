#!/usr/bin/env python3
"""Checks that every file the game writes is opened by the one write open of the os layer
(OsOpenWriteFd in src/platform/os_files.cpp), which never follows a symbolic link at the file's
name, never writes into a file that has another name as well, and never waits on a pipe or writes
into a device. Any other way of opening a file for
writing in src/ (the C library's or the C++ library's own opens, a raw open with a write flag, a
library that opens a path itself to write it) is named with its place.

Exit 0 when there is none, 1 otherwise.

    write_opens.py SRC_FOLDER
"""
import os
import re
import sys

# The one file allowed to open files for writing itself.
HOME = "platform/os_files.cpp"

# Calls that open a named file and may write it, whatever their mode.
WRITING_CALLS = [
    (re.compile(r"\b(?:std::)?f?reopen\s*\(|\bfopen(?:64)?\s*\("), "a stdio open"),
    (re.compile(r"\b(?:std::)?(?:w?o|w?)fstream\b"), "a C++ file stream"),
    (re.compile(r"\bcreat\s*\("), "creat"),
    (re.compile(r"\bmkstemps?\s*\(|\bmkostemps?\s*\(|\btmpfile\s*\("), "a temporary file"),
    (re.compile(r"\bgzopen(?:64)?\s*\("), "a gzip open of a path"),
    (re.compile(r"\bavio_open2?\s*\("), "a media library open of a path"),
    (re.compile(r"\bSDL_RWFromFile\s*\("), "an SDL open of a path"),
    (re.compile(r"\bstbi_write_(?:png|bmp|tga|jpg|hdr)\s*\("), "an image writer that opens a path"),
    (re.compile(r"\bgdk_pixbuf_savev?\s*\("), "an image writer that opens a path"),
    (re.compile(r"\bxmlSave(?:Format)?File(?:Enc)?\s*\("), "an XML writer that opens a path"),
    (re.compile(r"\bg_file_set_contents\s*\("), "a toolkit write of a path"),
    (re.compile(r"\bcopy_file\s*\("), "a file copy"),
]
# A raw open is a write open when one of these flags is in the same call.
RAW_OPEN = re.compile(r"(?<![\w.>:])(?:::)?open(?:at)?\s*\(")
WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")


def strip_comments(text):
    """The text with comments and the insides of quotes blanked (line breaks kept, so line numbers
    stay): a call named in a message or a comment is no call."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + "".join("\n" if ch == "\n" else " " for ch in text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_text(text, start):
    """The text of the call whose name starts at `start`, up to its closing parenthesis."""
    depth = 0
    for j in range(text.index("(", start), len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                return text[start:j + 1]
    return text[start:]


def findings(name, text):
    """(line, what) for every write open in one file's text."""
    code = strip_comments(text)
    found = []
    line_of = lambda at: code.count("\n", 0, at) + 1
    for pattern, what in WRITING_CALLS:
        for m in pattern.finditer(code):
            found.append((line_of(m.start()), what))
    for m in RAW_OPEN.finditer(code):
        if WRITE_FLAGS.search(call_text(code, m.start())):
            found.append((line_of(m.start()), "an open with a write flag"))
    return sorted(found)


def check(src):
    problems = []
    for folder, _, files in os.walk(src):
        for file in files:
            if not file.endswith((".cpp", ".h", ".cc", ".hpp")):
                continue
            path = os.path.join(folder, file)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            if relative == HOME:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, what in findings(relative, text):
                problems.append(f"src/{relative}:{line}: {what}; files are opened by the os layer "
                                "(OsOpenWriteFd, OsOpenWriteFile; OsOpenReadFd to read)")
    return sorted(problems)


def run_check(argv, check_folder, usage):
    """The command line of a check over the sources: one folder, each problem a line of its own,
    status 1 when there is any, 2 with the usage line for anything else."""
    if len(argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    problems = check_folder(argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main(argv):
    return run_check(argv, check, __doc__.strip().splitlines()[-1].strip())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
