#!/usr/bin/env python3
"""Checks that no record or module state keeps a raw pointer to a record that can be freed.

A record a script or another owner can free (an instance, a scene, a space object, a task ...) is
named from elsewhere through RecordRef<T>, which answers null once the record is gone. A raw
pointer to such a record is allowed only where the target's own free unlinks it (list and tree
links, an owner that frees the record with itself, a pointer that never outlives a call); each
such field is listed, with the reason, in record_links.txt beside this script.

The check reads the struct and class bodies of src/**/*.h and src/**/*.cpp, the namespace-scope
variables of the .cpp files and the static locals of their functions, and names every field or
variable that is a raw pointer, an array of pointers or a container of pointers to a freeable
kind: `path::Struct::field`, or `path::variable` (`path::Function::variable` for a static local).
It exits 1 naming each finding that the list does not allow and each list line that names
nothing any more, 0 otherwise. `--list SRC_DIR` prints every finding instead, one a line;
`--checked SRC_DIR` prints, in the same naming, every field and variable that holds checked
references (a RecordRef, an array, table or container of them), one a line: the holders whose
records a free must leave answering null.

    record_links.py SRC_DIR [LIST_FILE]
"""
import os
import re
import sys

# The kinds of record that something other than the holder can free, by the name of their struct.
# A struct that derives from one of them is such a kind too (found from the sources).
KINDS = {
    "InstanceRecord": "freed by B3D_InstFree, its tree's free, scene and cut frees and the load",
    "CameraRecord": "an instance with view settings; freed by B3D_CamFree and with its scene",
    "CameraNode": "a camera's lens-flare node; freed when its camera or source instance goes",
    "CameraEntry": "a camera's per-instance entry; freed when the camera or the instance goes",
    "SceneRecord": "freed by B3D_SceneFree, the engine reset and its owner's destroy",
    "CutRecord": "freed by B3D_CutFree and the engine reset",
    "PathRecord": "a row of its cut's path table; goes with the cut",
    "TakeRecord": "freed when its job ends, by the take natives and with its instance",
    "BodyRecord": "freed by the body cache's sweep and B3D_BodyFree",
    "SpaceObject": "freed by the scripts' object frees, removal after the frame and the load",
    "ObjTakeRecord": "freed when its take ends, by the object's free and by the universe reset",
    "CockpitRecord": "freed by INS_FreeCockpit and the cockpit reset",
    "TooltipRecord": "a cockpit's tooltip; freed by the tooltip natives and with its cockpit",
    "EffectGroup": "freed when its effects end, with its object and by the effects reset",
    "EffectGroupEntry": "a row of its group's entry table; goes with the group",
    "EffectInstance": "freed when its effect ends and with its group",
    "ParticleEmitterNode": "freed with its object's effects and by the effects reset",
    "EmitterRecord": "freed by the particle natives, with its scene and by the engine reset",
    "ParticleRecord": "freed when it dies, with its scene and by the engine reset",
    "ScriptTask": "freed when it ends, by the task natives and the script reset",
    "SoundSample": "freed by SFX_FreeSample and the sound reset",
    "LoadedSample": "freed by SFX_FreeSample and the sound reset",
    "MovieRecord": "freed by the movie natives, when a music ends and by the movie reset",
    "MediaStream": "freed with its movie record",
    "GuiMaster": "freed by the cockpit shutdown and reset",
}

ALLOW_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "record_links.txt")

IDENT = re.compile(r"[A-Za-z_]\w*")
QUALIFIERS = {"static", "inline", "constexpr", "constinit", "mutable", "thread_local", "volatile",
              "const", "struct", "class", "union", "typename", "register", "unsigned", "signed"}
SKIP_HEADS = {"using", "typedef", "friend", "template", "static_assert", "enum", "return",
              "operator", "namespace", "extern", "goto", "break", "continue", "case", "default",
              "delete", "throw", "co_return", "if", "else", "for", "while", "do", "switch"}


def strip_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked,
    keeping every newline so positions still map to lines."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        line_start = False
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end) or " ")
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, i, opener="{", closer="}"):
    """The index just past the bracket that closes the one at text[i]."""
    depth = 0
    n = len(text)
    while i < n:
        if text[i] == opener:
            depth += 1
        elif text[i] == closer:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return n


def split_top(text, seps):
    """Splits at the characters of `seps` that stand outside (), [], <> and {}."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c in seps and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def has_top(text, chars):
    return len(split_top(text, chars)) > 1


def clean_statement(stmt):
    stmt = re.sub(r"\[\[.*?\]\]", " ", stmt, flags=re.S)
    stmt = re.sub(r"\b(alignas|__attribute__|__declspec|decltype)\s*\(", " __paren(", stmt)
    while True:
        m = re.search(r"__paren\(", stmt)
        if not m:
            break
        end = matching(stmt, m.end() - 1, "(", ")")
        stmt = stmt[:m.start()] + " " + stmt[end:]
    stmt = re.sub(r"^\s*((public|private|protected)\s*:(?!:)\s*)+", " ", stmt)
    return " ".join(stmt.split())


def template_kinds(text, kinds):
    """The kinds named as `Kind*` somewhere inside the template arguments `text`, leaving out
    function signatures (std::function<void(Kind*)> keeps no record)."""
    while "(" in text:
        start = text.index("(")
        text = text[:start] + " " + text[matching(text, start, "(", ")"):]
    return {m.group(1) for m in re.finditer(r"\b(\w+)\s*(?:const\s*)?\*", text) if m.group(1) in kinds}


def declarators(stmt):
    """For a statement that declares fields or variables: (base type's last name, its template
    arguments, [(stars, name)] for each declarator); None for any other statement."""
    stmt = clean_statement(stmt)
    if not stmt:
        return None
    head = IDENT.match(stmt)
    if not head or head.group(0) in SKIP_HEADS:
        return None
    # Drop initialisers: `= ...` and brace initialisers (already reduced to {}).
    parts = split_top(stmt, ",")
    first = parts[0]
    # The base type: qualifiers, a qualified name with template arguments, qualifiers.
    m = re.match(r"\s*((?:(?:%s)\s+)*)" % "|".join(sorted(QUALIFIERS)), first)
    pos = m.end()
    tm = re.match(r"(::)?\w+(\s*::\s*\w+)*", first[pos:])
    if not tm:
        return None
    base = tm.group(0)
    pos += tm.end()
    args = ""
    if first[pos:].lstrip().startswith("<"):
        lt = first.index("<", pos)
        end = matching(first, lt, "<", ">")
        args = first[lt:end]
        pos = end
        tail = re.match(r"(\s*::\s*\w+)*", first[pos:])  # std::vector<T>::iterator
        pos += tail.end()
    base_name = base.split("::")[-1].strip()
    if base_name in QUALIFIERS or base_name in SKIP_HEADS:
        return None
    names = []
    for decl in [first[pos:]] + parts[1:]:
        decl = split_top(decl, "=")[0]
        while "{" in decl:  # a brace initialiser, `{}` or `{nullptr}`
            stripped = re.sub(r"\{[^{}]*\}", " ", decl)
            if stripped == decl:
                break
            decl = stripped
        if has_top(decl, "(") or "(" in decl:
            return None  # a function, a function pointer or a constructor call: not a record pointer
        dm = re.match(r"\s*((?:[*&]|\bconst\b|\bvolatile\b|\s)*)(\w+)\s*((?:\[[^\]]*\]\s*)*)(:\s*\w+)?\s*$",
                      decl)
        if not dm:
            continue
        name = dm.group(2)
        if name in QUALIFIERS:
            continue
        names.append((dm.group(1).count("*"), name))
    return base_name, args, names


def declared_pointers(stmt, kinds):
    """For a statement that declares fields or variables, yields (name, kind) for each declarator
    that is a pointer, array of pointers or container of pointers to a kind."""
    parsed = declarators(stmt)
    if not parsed:
        return
    base_name, args, names = parsed
    inner = template_kinds(args, kinds)
    for stars, name in names:
        if stars and base_name in kinds:
            yield name, base_name
        elif inner:
            yield name, sorted(inner)[0]


def declared_checked(stmt):
    """For a statement that declares fields or variables, yields the name of each declarator that
    holds checked references: a RecordRef, an array of them, a pointer to a table of them or a
    container of them."""
    parsed = declarators(stmt)
    if not parsed:
        return
    base_name, args, names = parsed
    if base_name == "RecordRef" or re.search(r"\bRecordRef\s*<", args):
        for _stars, name in names:
            yield name


class Scanner:
    """Walks one file's blanked text and collects its struct bodies and module state."""

    def __init__(self, rel, text, is_cpp):
        self.rel = rel
        self.text = text
        self.is_cpp = is_cpp
        self.structs = []  # (qualified name, [statement], bases)
        self.module = []   # (name, statement)

    def scan(self):
        self.scope(0, len(self.text), "namespace", [])

    def scope(self, start, end, kind, names):
        """Reads the statements of a namespace or struct body text[start:end]."""
        text = self.text
        stmt_start = start
        i = start
        statements = []
        while i < end:
            c = text[i]
            if c == ";":
                statements.append(text[stmt_start:i])
                i += 1
                stmt_start = i
            elif c == "{":
                stmt = clean_statement(text[stmt_start:i])
                close = matching(text, i)
                type_m = re.match(r"(template\s*<.*>\s*)?(struct|class|union)\b\s*(\w+)?(?:\s+final)?\s*(:(.*))?$",
                                  stmt, re.S)
                if re.match(r"(template\s*<.*>\s*)?enum\b", stmt, re.S):
                    i = close  # its declarators follow and end at ';'
                    stmt_start = close
                    continue
                if type_m and "(" not in stmt:
                    name = type_m.group(3) or "(anonymous)"
                    bases = [b.split()[-1].split("::")[-1].split("<")[0]
                             for b in split_top(type_m.group(5) or "", ",") if b.strip()]
                    qualified = names + [name]
                    body = self.scope(i + 1, close - 1, "struct", qualified)
                    self.structs.append(("::".join(qualified), body, bases))
                    i = close
                    # Declarators after the body (`} rows[4];`) have the nested type: none is a kind.
                    semi = text.find(";", close)
                    stmt_start = i = (semi + 1 if semi >= 0 else end)
                    continue
                ns = re.match(r"(inline\s+)?namespace\b\s*([\w:]*)\s*$", stmt)
                if ns or re.match(r"extern\s*\"\"$", stmt):
                    self.scope(i + 1, close - 1, kind, names)
                    i = stmt_start = close
                    continue
                if stmt and (has_top(stmt, "=") or "(" not in stmt) and \
                        re.search(r"[\w\]>]\s*$|=\s*$", stmt):
                    i = close  # a brace initialiser: the statement goes on
                    continue
                # A function body, or a block: only its static locals are module state.
                if kind == "namespace" or stmt:
                    fname = re.search(r"([\w:~]+)\s*\(", stmt)
                    self.function_body(i + 1, close - 1, fname.group(1) if fname else "(block)", names)
                i = stmt_start = close
            elif c == "}":
                i += 1
                stmt_start = i
            else:
                i += 1
        if kind == "namespace" and self.is_cpp:
            for stmt in statements:
                if re.match(r"\s*extern\b", stmt):
                    continue
                self.module.append(("", stmt))
        return statements

    def function_body(self, start, end, fname, names):
        body = self.text[start:end]
        for m in re.finditer(r"(?:^|(?<=[;{}]))\s*((?:thread_local\s+)?static\b[^;{}]*)", body):
            stmt = m.group(1)
            # Keep a brace initialiser's declarator: `static T* table[] = {` ends at its brace.
            if "static_assert" in stmt:
                continue
            self.module.append((fname.split("::")[-1], stmt))

    def findings(self, kinds):
        return self.named(lambda stmt: (name for name, _kind in declared_pointers(stmt, kinds)))

    def checked(self):
        return self.named(declared_checked)

    def named(self, declared):
        """`path::Struct::field` or `path::[Function::]variable` for each name `declared` finds."""
        for qualified, body, _bases in self.structs:
            for stmt in body:
                for field in declared(stmt):
                    yield f"{self.rel}::{qualified}::{field}"
        for fname, stmt in self.module:
            for var in declared(stmt):
                yield f"{self.rel}::{fname}::{var}" if fname else f"{self.rel}::{var}"


def scan_tree(src_dir):
    scanners = []
    for root, dirs, files in os.walk(src_dir):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src_dir).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = strip_code(f.read())
            scanner = Scanner(rel, text, name.endswith(".cpp"))
            scanner.scan()
            scanners.append(scanner)
    return scanners


def all_kinds(scanners):
    """KINDS with every struct that derives from one of them, directly or not."""
    kinds = dict(KINDS)
    changed = True
    while changed:
        changed = False
        for scanner in scanners:
            for qualified, _body, bases in scanner.structs:
                name = qualified.split("::")[-1]
                if name not in kinds and any(b in kinds for b in bases):
                    kinds[name] = "derives from " + next(b for b in bases if b in kinds)
                    changed = True
    return kinds


def find_links(src_dir):
    """Every field and variable of src_dir that holds raw pointers to a freeable kind, sorted."""
    scanners = scan_tree(src_dir)
    kinds = all_kinds(scanners)
    found = set()
    for scanner in scanners:
        found.update(scanner.findings(kinds))
    return sorted(found)


def find_checked(src_dir):
    """Every field and variable of src_dir that holds checked references (RecordRef), sorted."""
    found = set()
    for scanner in scan_tree(src_dir):
        found.update(scanner.checked())
    return sorted(found)


def read_list(path):
    """The allowed names of the list file, with each one's line number and reason."""
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            entry = line.split("#", 1)
            name = entry[0].strip()
            if not name:
                continue
            reason = entry[1].strip() if len(entry) > 1 else ""
            allowed[name] = (number, reason)
    return allowed


def check(src_dir, list_path):
    """The lines to print for what fails, and a summary."""
    found = find_links(src_dir)
    allowed = read_list(list_path)
    problems = []
    for name in found:
        if name not in allowed:
            problems.append(f"{name}: a raw pointer to a record that can be freed; make it a "
                            f"RecordRef or list it with the reason in {os.path.basename(list_path)}")
    found_set = set(found)
    for name, (number, reason) in sorted(allowed.items(), key=lambda item: item[1][0]):
        if name not in found_set:
            problems.append(f"{os.path.basename(list_path)}:{number}: {name} names no raw "
                            "pointer any more; remove the line")
        elif not reason:
            problems.append(f"{os.path.basename(list_path)}:{number}: {name} has no reason")
    listed = [name for name in found if name in allowed]
    unchecked = sum(1 for name in listed if allowed[name][1].startswith("NOT YET CHECKED"))
    summary = (f"{len(found)} raw pointers to freeable records: {len(listed) - unchecked} listed links, "
               f"{unchecked} listed as not yet checked, {len(found) - len(listed)} not listed; "
               f"{len(problems)} problems")
    return problems, summary


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    if argv[1] in ("--list", "--checked"):
        if len(argv) != 3:
            print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
            return 2
        print("\n".join((find_links if argv[1] == "--list" else find_checked)(argv[2])))
        return 0
    problems, summary = check(argv[1], argv[2] if len(argv) == 3 else ALLOW_FILE)
    for line in problems:
        print(line)
    print(summary)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
