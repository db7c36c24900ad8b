#!/usr/bin/env python3
"""Checks that raise_sites.py names every call of the script engine's named calls outside the
raising layer and every raise site that shares its text or has none, lists the sites with their
places, and names nothing else."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import raise_sites  # noqa: E402


def tree(files):
    """A source folder holding `files` (path under src -> text); removed with the returned context."""
    folder = tempfile.TemporaryDirectory()
    for relative, text in files.items():
        path = os.path.join(folder.name, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return folder


def run(argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = raise_sites.main(argv)
    return status, out.getvalue().splitlines()


class Calls(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("through the layer", 'raise.Call(0, 0, 150, "Input", 1, {code});\n', []),
            ("each of the three calls", "x();\nCallScriptFunction(0, 0, 1, n, 1, 0);\n"
             "CallScriptFunctionRet (m, 0, 1, n, 1, 0);\nCallScriptFunctionValues(m, 0, 1, n, 1, 1, &v);\n",
             [(2, "CallScriptFunction"), (3, "CallScriptFunctionRet"), (4, "CallScriptFunctionValues")]),
            ("a call over two lines", "bool ok =\n    CallScriptFunction(\n  0, 0, 0, n, 1, 0);\n",
             [(2, "CallScriptFunction")]),
            ("named in a comment or a text", '// CallScriptFunction(0)\n/* CallScriptFunctionRet(1) */\n'
             'Log("CallScriptFunctionValues(x)");\n', []),
            ("members and longer names", "host.CallScriptFunction(1);\np->CallScriptFunctionRet(2);\n"
             "CallScriptFunctionLater(3);\n", []),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(raise_sites.calls(text), expected)


class Sites(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("one site", 'constexpr RaiseSite kA{"missile launch: MissileLaunched"};\n',
             [(1, "kA", "missile launch: MissileLaunched")]),
            ("the text read where it lies, a comment after it",
             'int x; constexpr RaiseSite kB{"a /* b */ c"};  // kB{"not this"}\n', [(1, "kB", "a /* b */ c")]),
            ("over two lines, with an equals sign", 'x();\nconstexpr RaiseSite kC = {\n    "two lines"};\n',
             [(2, "kC", "two lines")]),
            ("in a comment, or the type and its uses", '// constexpr RaiseSite kD{"no"};\nstruct RaiseSite {\n'
             "  const char* text;\n};\nvoid F(const RaiseSite& site);\n", []),
            ("a text that is not one literal", 'constexpr RaiseSite kE{kTexts[2]};\n'
             'constexpr RaiseSite kF{"a" "b"};\n', [(1, "kE", None), (2, "kF", None)]),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(raise_sites.sites(text), expected)


class WholeTree(unittest.TestCase):
    FILES = {
        "script/event_raise.cpp": "bool Go() { return CallScriptFunction(0, 0, 0, n, 1, 0); }\n",
        "script/script_calls.h": "bool CallScriptFunction(int32_t module, int32_t count, ...);\n",
        "script/natives/se_math.cpp": "void Add() { CallScriptFunctionValues(m, 0, 1, n, 1, 1, &v); }\n",
        "script/other.cpp": "void Own() { CallScriptFunction(0, 0, 0, n, 1, 0); }\n",
        "universe/launch.cpp": 'constexpr RaiseSite kLaunch{"launch: Launched"};\n'
                               'constexpr RaiseSite kAlert{"launch: Alert"};\n',
        "frontend/hud.cpp": 'x();\nconstexpr RaiseSite kAgain{"launch: Alert"};\n'
                            "void Raise() { CallScriptFunctionRet(0, 0, 0, n, 1, 0); }\n",
    }

    def test_findings_name_file_and_line(self):
        with tree(self.FILES) as src:
            status, lines = run(["raise_sites.py", src])
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0].startswith("src/frontend/hud.cpp:3: CallScriptFunctionRet outside"), lines[0])
        self.assertTrue(lines[1].startswith("src/script/other.cpp:1: CallScriptFunction outside"), lines[1])
        self.assertEqual(lines[2], 'src/universe/launch.cpp:2: the raise site kAlert has the text "launch: Alert" '
                                   "of src/frontend/hud.cpp:2")

    def test_a_clean_tree_passes(self):
        files = {k: v for k, v in self.FILES.items() if k not in ("script/other.cpp", "frontend/hud.cpp")}
        with tree(files) as src:
            self.assertEqual(run(["raise_sites.py", src]), (0, []))

    def test_list_prints_every_site_with_its_place(self):
        with tree(self.FILES) as src:
            status, lines = run(["raise_sites.py", "--list", src])
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["launch: Alert\tsrc/frontend/hud.cpp:2", "launch: Launched\tsrc/universe/launch.cpp:1",
                                 "launch: Alert\tsrc/universe/launch.cpp:2"])


if __name__ == "__main__":
    unittest.main()
