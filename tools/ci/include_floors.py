#!/usr/bin/env python3
"""Checks that includes and calls under src/ point down the floors.

The floors, lowest first, are the folders of src/ in the order below. A lower floor reaches a
higher one through the callbacks and function tables the higher floor registers, never through
its headers, and never through a function it declares but leaves a higher floor to define (such
a declaration links, but the call runs up just the same). Two checks, both over SRC_DIR:

- every file includes only headers of its own floor or of a lower one;
- every function declared at namespace scope on a floor (not static, not inline, not a class
  member) and defined in the tree is defined on that floor or a lower one.

Exit 0 when both hold, 1 otherwise, naming each include that points up and each function declared
below its definition (its declaring file and its defining files).

    include_floors.py SRC_DIR
"""
import os
import re
import sys

FLOORS = ["platform", "core", "script", "render", "scene", "universe", "simulation", "devices",
          "frontend", "app"]
# Includes that are known to point up and are allowed for now, as (file, header) pairs relative
# to SRC_DIR. Empty: keep it so.
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def source_files(src_dir):
    """Yields (floor, path, path relative to SRC_DIR) for every .h and .cpp of the floors."""
    for floor in FLOORS:
        for root, dirs, files in os.walk(os.path.join(src_dir, floor)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(root, name)
                    yield floor, path, os.path.relpath(path, src_dir)


def upward_includes(src_dir):
    """Yields (file, line number, header) for every include that names a higher floor."""
    rank = {name: i for i, name in enumerate(FLOORS)}
    for floor, path, rel in source_files(src_dir):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in rank:
                    continue
                header = line.split('"')[1]
                if rank[match.group(1)] > rank[floor] and (rel, header) not in ALLOWED:
                    yield rel, number, header


# --- The call direction -------------------------------------------------------------------------

RAW_STRING_PREFIXES = ("R", "u8R", "uR", "UR", "LR")


def strip_code(text):
    """The text with comments, preprocessor lines and the contents of string and character
    literals taken out; every newline stays, so line numbers still hold."""
    out = []
    i, n = 0, len(text)
    line_start = True  # nothing but blanks since the last newline
    while i < n:
        c = text[i]
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines; only the newlines are kept.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                if text.startswith("/*", i):
                    end = text.find("*/", i + 2)
                    end = n if end < 0 else end + 2
                    out.append("\n" * text.count("\n", i, end))
                    i = end
                    continue
                i += 1
            continue
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            out.append(" ")
            i = end
            continue
        if not c.isspace():
            line_start = False
        if c == '"':
            # The identifier right before the quote decides a raw string.
            j = i
            while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
                j -= 1
            if text[j:i] in RAW_STRING_PREFIXES:
                open_paren = text.find("(", i + 1)
                delimiter = text[i + 1:open_paren]
                end = text.find(")" + delimiter + '"', open_paren + 1)
                end = n if end < 0 else end + len(delimiter) + 2
            else:
                end = i + 1
                while end < n and text[end] != '"' and text[end] != "\n":
                    end += 2 if text[end] == "\\" else 1
                end = min(end + 1, n)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c == "'":
            # A digit separator (1'000) lies inside a number; any other quote opens a character.
            j = i
            while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "_"):
                j -= 1
            if j < i and text[j].isdigit():
                i += 1
                continue
            end = i + 1
            while end < n and text[end] != "'" and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            out.append("''")
            i = min(end + 1, n)
            continue
        out.append(c)
        i += 1
    return "".join(out)


KEYWORDS = {
    "if", "while", "for", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "noexcept",
    "static_assert", "typeid", "catch", "throw", "new", "delete", "void", "bool", "char", "short",
    "int", "long", "float", "double", "signed", "unsigned", "auto", "const", "volatile", "requires",
    "__attribute__", "__declspec", "asm", "__asm__", "defined",
}
NOT_A_FUNCTION = {"typedef", "using", "friend", "operator", "static_assert", "concept"}
# What may stand before a function's name: types, qualifiers, template arguments.
PREFIX = re.compile(r'^[\w\s:<>,*&"]*$')
NAME = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*)(~?[A-Za-z_]\w*)\s*$")


def remove_balanced(text, opener, start, close="(", closing=")"):
    """Removes every `opener` followed by a balanced `close` ... `closing` group."""
    while True:
        at = text.find(opener, start)
        if at < 0:
            return text
        paren = text.find(close, at + len(opener))
        if paren < 0 or text[at + len(opener):paren].strip():
            start = at + len(opener)
            continue
        depth, k = 0, paren
        while k < len(text):
            if text[k] == close:
                depth += 1
            elif text[k] == closing:
                depth -= 1
                if depth == 0:
                    break
            k += 1
        text = text[:at] + " " + text[k + 1:]


def function_head(statement):
    """(name, qualifier, words before the name) when the namespace-scope statement is the head
    of a function (its declaration without the ';', or its definition without the body), else
    None."""
    s = statement.strip()
    if not s or "}" in s or "{" in s:
        return None
    s = re.sub(r"\[\[.*?\]\]", " ", s, flags=re.S)
    s = remove_balanced(s, "__attribute__", 0)
    s = remove_balanced(s, "alignas", 0)
    s = remove_balanced(s, "template", 0, "<", ">")
    words = set(re.findall(r"[A-Za-z_]\w*", s))
    if words & NOT_A_FUNCTION:
        return None
    paren = s.find("(")
    if paren < 0:
        return None
    before = s[:paren]
    if "=" in before:
        return None
    match = NAME.search(before)
    if not match:
        return None
    name = match.group(2)
    qualifier = re.sub(r"\s+", "", match.group(1))
    prefix = before[:match.start()].strip()
    if not prefix or prefix.startswith(",") or name in KEYWORDS or not PREFIX.match(prefix):
        return None
    depth, k = 0, paren
    while k < len(s):
        if s[k] == "(":
            depth += 1
        elif s[k] == ")":
            depth -= 1
            if depth == 0:
                break
        k += 1
    if depth != 0:
        return None
    tail = remove_balanced(s[k + 1:], "noexcept", 0)
    tail = re.sub(r"\bthrow\s*\(\s*\)", " ", tail)
    if "(" in tail or "=" in tail or ":" in tail.replace("::", ""):
        return None
    return name, qualifier, prefix.split()


def scan_functions(text):
    """(declarations, definitions) at namespace scope of one file's text, each a list of
    (line, key, words before the name, inside an anonymous namespace). The key is the name with
    its namespaces and qualifiers."""
    code = strip_code(text)
    declarations, definitions = [], []
    namespaces = []  # the open namespace blocks: a name, "" for extern "C", None when anonymous
    buffer, buffer_line = [], 1
    line = 1
    block_depth, block_ends_later = 0, False
    for c in code:
        if c == "\n":
            line += 1
        if block_depth:
            # Inside a class, a function body, an initializer: only the braces count.
            if c == "{":
                block_depth += 1
            elif c == "}":
                block_depth -= 1
                if block_depth == 0 and block_ends_later:
                    # What follows a class or an initializer up to its ';' is no function.
                    buffer = ["}"]
            continue
        if c in "{};":
            statement = "".join(buffer)
            buffer = []
            where = buffer_line
            if c == "}":
                if namespaces:
                    namespaces.pop()
                continue
            if c == "{":
                opened = re.fullmatch(r"\s*(?:inline\s+)?namespace\s*([\w:]*)\s*", statement)
                if opened:
                    namespaces.append(opened.group(1) or None)
                    continue
                if re.fullmatch(r'\s*extern\s*""\s*', statement):
                    namespaces.append("")
                    continue
            head = function_head(statement)
            anonymous = None in namespaces
            if head:
                name, qualifier, words = head
                path = [n for n in namespaces if n] + ([qualifier.rstrip(":")] if qualifier else [])
                key = "::".join(path + [name])
                entry = (where, key, words, anonymous, bool(qualifier))
                (definitions if c == "{" else declarations).append(entry)
            if c == "{":
                block_depth = 1
                block_ends_later = head is None and (
                    "=" in statement or re.search(r"\b(struct|class|union|enum|typedef)\b", statement) is not None)
            continue
        if not buffer:
            if c.isspace():
                continue
            buffer_line = line
        buffer.append(c)
    return declarations, definitions


def upward_calls(src_dir):
    """Yields (declaring file, line, function, defining files) for every function declared at
    namespace scope on a floor and defined only on higher floors."""
    rank = {name: i for i, name in enumerate(FLOORS)}
    declared = []  # (floor rank, file, line, key)
    defined = {}  # key -> [(floor rank, file)]
    for floor, path, rel in source_files(src_dir):
        with open(path, encoding="utf-8", errors="replace") as f:
            declarations, definitions = scan_functions(f.read())
        for line, key, words, anonymous, qualified in declarations:
            if anonymous or qualified or {"static", "inline", "constexpr", "consteval", "virtual"} & set(words):
                continue
            declared.append((rank[floor], rel, line, key))
        for _line, key, words, anonymous, _qualified in definitions:
            if anonymous or "static" in words:
                continue
            defined.setdefault(key, []).append((rank[floor], rel))
    for floor_rank, rel, line, key in declared:
        places = defined.get(key)
        if places and all(r > floor_rank for r, _ in places):
            yield rel, line, key, tuple(sorted({where for _, where in places}))


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    found = sorted(upward_includes(argv[1]))
    for rel, number, header in found:
        print(f"{rel}:{number}: includes {header}, a higher floor's header")
    calls = sorted(upward_calls(argv[1]))
    for rel, number, name, places in calls:
        print(f"{rel}:{number}: declares {name}, which only a higher floor defines ({', '.join(places)}); "
              f"move the declaration to the defining floor, and reach it from below through a service "
              f"the application binds")
    return 1 if found or calls else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
