#!/usr/bin/env python3
"""Checks that raise_sites.py names every call of the script engine's named calls outside the
raising layer, every raise site that shares its text or has none, and every site that does not say
what its raiser reads again after the raise; lists the sites with their places; and names nothing
else."""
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
            ("one site", 'constexpr RaiseSite kA{"missile launch: MissileLaunched", "the shooter"};\n',
             [(1, "kA", "missile launch: MissileLaunched", "the shooter")]),
            ("the texts read where they lie, a comment after them",
             'int x; constexpr RaiseSite kB{"a /* b */ c", "d, e"};  // kB{"not this"}\n',
             [(1, "kB", "a /* b */ c", "d, e")]),
            ("over lines, with an equals sign, the second text in pieces",
             'x();\nconstexpr RaiseSite kC = {\n    "two lines",\n    "the ship; "\n    "its slot"};\n',
             [(2, "kC", "two lines", "the ship; its slot")]),
            ("in a comment, or the type and its uses", '// constexpr RaiseSite kD{"no"};\nstruct RaiseSite {\n'
             "  const char* text;\n};\nvoid F(const RaiseSite& site);\n", []),
            ("a text that is not one literal", 'constexpr RaiseSite kE{kTexts[2], "x"};\n'
             'constexpr RaiseSite kF{"a" "b", "x"};\n', [(1, "kE", None, "x"), (2, "kF", None, "x")]),
            ("no second text, an empty one, or one not made of literals",
             'constexpr RaiseSite kG{"g"};\nconstexpr RaiseSite kH{"h", ""};\nconstexpr RaiseSite kI{"i", kWhat};\n',
             [(1, "kG", "g", None), (2, "kH", "h", None), (3, "kI", "i", None)]),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(raise_sites.sites(text), expected)


class WholeTree(unittest.TestCase):
    FILES = {
        "script/event_raise.cpp": "bool Go() { return CallScriptFunction(0, 0, 0, n, 1, 0); }\n",
        "script/script_calls.h": "bool CallScriptFunction(int32_t module, int32_t count, ...);\n",
        "script/script_calls.cpp": "void Own() { CallScriptFunctionValues(m, 0, 1, n, 1, 1, &v); }\n",
        "script/other.cpp": "void Own() { CallScriptFunction(0, 0, 0, n, 1, 0); }\n",
        "universe/launch.cpp": 'constexpr RaiseSite kLaunch{"launch: Launched", "the shooter"};\n'
                               'constexpr RaiseSite kAlert{"launch: Alert", "nothing"};\n',
        "frontend/hud.cpp": 'x();\nconstexpr RaiseSite kAgain{"launch: Alert", "the cockpit"};\n'
                            "void Raise() { CallScriptFunctionRet(0, 0, 0, n, 1, 0); }\n",
        "app/loop.cpp": 'constexpr RaiseSite kSilent{"loop: Run"};\n',
    }

    def test_findings_name_file_and_line(self):
        with tree(self.FILES) as src:
            status, lines = run(["raise_sites.py", src])
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 4)
        self.assertEqual(lines[0], "src/app/loop.cpp:1: the raise site kSilent does not say what its raiser reads "
                                   "again after the raise (its second text)")
        self.assertTrue(lines[1].startswith("src/frontend/hud.cpp:3: CallScriptFunctionRet outside"), lines[1])
        self.assertTrue(lines[2].startswith("src/script/other.cpp:1: CallScriptFunction outside"), lines[2])
        self.assertEqual(lines[3], 'src/universe/launch.cpp:2: the raise site kAlert has the text "launch: Alert" '
                                   "of src/frontend/hud.cpp:2")

    def test_a_clean_tree_passes(self):
        files = {k: v for k, v in self.FILES.items() if k not in ("script/other.cpp", "frontend/hud.cpp", "app/loop.cpp")}
        with tree(files) as src:
            self.assertEqual(run(["raise_sites.py", src]), (0, []))

    def test_list_prints_every_site_with_its_place(self):
        with tree(self.FILES) as src:
            status, lines = run(["raise_sites.py", "--list", src])
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["loop: Run\t\tsrc/app/loop.cpp:1", "launch: Alert\tthe cockpit\tsrc/frontend/hud.cpp:2",
                                 "launch: Launched\tthe shooter\tsrc/universe/launch.cpp:1",
                                 "launch: Alert\tnothing\tsrc/universe/launch.cpp:2"])


if __name__ == "__main__":
    unittest.main()
