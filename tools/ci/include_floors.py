#!/usr/bin/env python3
"""Checks that every file under src/ includes only headers of its own floor or of a lower one.

The floors, lowest first, are the folders of src/ in the order below. A lower floor reaches a
higher one through the callbacks and function tables the higher floor registers, never through
its headers. Exit 0 when every include points down or sideways, 1 otherwise, naming each
include that points up.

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


def upward_includes(src_dir):
    """Yields (file, line number, header) for every include that names a higher floor."""
    rank = {name: i for i, name in enumerate(FLOORS)}
    for floor in FLOORS:
        for root, _dirs, files in os.walk(os.path.join(src_dir, floor)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, src_dir)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) not in rank:
                            continue
                        header = line.split('"')[1]
                        if rank[match.group(1)] > rank[floor] and (rel, header) not in ALLOWED:
                            yield rel, number, header


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    found = sorted(upward_includes(argv[1]))
    for rel, number, header in found:
        print(f"{rel}:{number}: includes {header}, a higher floor's header")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
