#!/usr/bin/env python3
"""Checks that include_floors.py names an include that points up a floor, and a function declared
on a floor but defined only on a higher one, and only such."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from include_floors import main, upward_calls, upward_includes  # noqa: E402


@contextlib.contextmanager
def source_tree(files):
    """A temporary src/ holding `files` (relative path -> text)."""
    with tempfile.TemporaryDirectory() as src:
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        yield src


class IncludeFloors(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("down a floor", "render/a.cpp", '#include "core/memory.h"\n', []),
            ("same floor", "scene/a.h", '#include "scene/b.h"\n', []),
            ("system and unknown folders", "core/a.cpp",
             '#include <SDL.h>\n#include "gtest/gtest.h"\n', []),
            ("up one floor", "render/a.cpp", '#include <cstdint>\n#include "scene/x.h"\n',
             [("render/a.cpp", 2, "scene/x.h")]),
            ("up from a sub-folder", "render/records/a.h", '  #  include "app/y.h"\n',
             [("render/records/a.h", 1, "app/y.h")]),
        ]
        for label, rel, text, expected in cases:
            with self.subTest(label), source_tree({rel: text}) as src:
                self.assertEqual(sorted(upward_includes(src)), expected)


# The definition every case below puts on the simulation floor, above the universe.
UP = {"simulation/up.cpp": "#include <cstdint>\n\nvoid RaiseAlert(int32_t level) {\n  (void)level;\n}\n"}


class CallFloors(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("declared below its only definition",
             {"universe/alerts.h": "#pragma once\n#include <cstdint>\n\nvoid RaiseAlert(int32_t level);\n", **UP},
             [("universe/alerts.h", 4, "RaiseAlert", ("simulation/up.cpp",))]),
            ("a declaration over several lines, with a default argument, named at its first line",
             {"core/alerts.h": "struct SpaceObject;\n[[nodiscard]] bool\nRaiseAlert(SpaceObject* o,\n"
                               "           int keep = 0);\n",
              "frontend/hud/alerts.cpp": "bool RaiseAlert(SpaceObject* o, int keep) { return o && keep; }\n"},
             [("core/alerts.h", 2, "RaiseAlert", ("frontend/hud/alerts.cpp",))]),
            ("a forward declaration in a lower source file",
             {"universe/launch.cpp": "void RaiseAlert(int level);\nvoid Launch() { RaiseAlert(1); }\n", **UP},
             [("universe/launch.cpp", 1, "RaiseAlert", ("simulation/up.cpp",))]),
            ("the same namespace on both floors",
             {"core/alerts.h": "namespace hud {\nvoid RaiseAlert();\n}  // namespace hud\n",
              "app/hud.cpp": "namespace hud {\nvoid RaiseAlert() {}\n}\n"},
             [("core/alerts.h", 2, "hud::RaiseAlert", ("app/hud.cpp",))]),
            ("a namespace-qualified definition",
             {"core/alerts.h": "namespace hud { void RaiseAlert(); }\n",
              "app/hud.cpp": "void hud::RaiseAlert() {}\n"},
             [("core/alerts.h", 1, "hud::RaiseAlert", ("app/hud.cpp",))]),
            ("every higher definition is named",
             {"core/alerts.h": "void RaiseAlert(int level);\nvoid RaiseAlert(double level);\n",
              "app/a.cpp": "void RaiseAlert(double level) {}\n", **UP},
             [("core/alerts.h", 1, "RaiseAlert", ("app/a.cpp", "simulation/up.cpp")),
              ("core/alerts.h", 2, "RaiseAlert", ("app/a.cpp", "simulation/up.cpp"))]),
            # Clean trees.
            ("declared and defined on one floor",
             {"simulation/alerts.h": "void RaiseAlert(int32_t level);\n", **UP}, []),
            ("defined below its declaration",
             {"app/alerts.h": "void RaiseAlert(int32_t level);\n", **UP}, []),
            ("a service the lower floor declares and the higher one fills",
             {"universe/alerts.h": "using AlertHook = void (*)(int level);\nvoid SetAlertHook(AlertHook hook);\n"
                                   "extern void (*gRaiseAlert)(int level);\n",
              "universe/alerts.cpp": "void SetAlertHook(AlertHook hook) { (void)hook; }\n", **UP}, []),
            ("an overload defined on the declaring floor as well",
             {"universe/alerts.h": "void RaiseAlert(int32_t level);\n",
              "universe/alerts.cpp": "void RaiseAlert(int32_t level) {}\n", **UP}, []),
            ("a class member of the same name",
             {"universe/hud.h": "struct Hud {\n  void RaiseAlert(int level);\n  friend void RaiseAlert(int);\n};\n",
              "universe/hud.cpp": "void Hud::RaiseAlert(int level) {}\n", **UP}, []),
            ("a member defined above its class",
             {"universe/hud.h": "struct Hud { void RaiseAlert(int level); };\n",
              "simulation/hud.cpp": "void Hud::RaiseAlert(int level) {}\n"}, []),
            ("static and inline declarations, a static or anonymous definition above",
             {"core/alerts.h": "static void RaiseAlert(int32_t level);\ninline int Twice(int v);\n"
                               "void Lonely();\n",
              "app/a.cpp": "inline int Twice(int v) { return 2 * v; }\nstatic void Lonely() {}\n"
                           "namespace {\nvoid RaiseAlert(int32_t) {}\n}\n"}, []),
            ("macros, comments, strings and characters",
             {"core/alerts.h": "#define DECLARE_ALERT void RaiseAlert(int level); \\\n  void Other();\n"
                               "// void RaiseAlert(int level);\n/* void RaiseAlert(int level); */\n"
                               "const char* const kText = \"void RaiseAlert(int level);\";\n"
                               "constexpr char kOpen = '{';\nconst char* const kRaw = R\"x(void RaiseAlert(int);)x\";\n"
                               "DECLARE_ALERT\nstatic_assert(sizeof(int) == 4, \"int\");\n"
                               "constexpr int kMillion = 1'000'000;\n",
              "app/a.cpp": "void Other() {}\n", **UP}, []),
            ("variables, classes, initialisers and calls at namespace scope",
             {"core/alerts.h": "struct Alert {\n  int level;\n} gAlert;\nint gTable[] = {RaiseAlert(1), 2};\n"
                               "int gLevel = RaiseAlert(3);\nauto gRaise = [](int v) { return RaiseAlert(v); };\n"
                               "typedef void (*RaiseAlertFn)(int);\nenum class Level { kLow };\n",
              **UP}, []),
        ]
        for label, files, expected in cases:
            with self.subTest(label), source_tree(files) as src:
                self.assertEqual(sorted(upward_calls(src)), expected)

    def test_a_declaration_after_a_class_and_a_namespace_is_still_seen(self):
        files = {
            "universe/alerts.h": "namespace detail {\nstruct Level {\n  int value;\n};\n}  // namespace detail\n"
                                 "class Hud {\n public:\n  void Step() {}\n};\n\nvoid RaiseAlert(int32_t level);\n",
            **UP,
        }
        with source_tree(files) as src:
            self.assertEqual(list(upward_calls(src)),
                             [("universe/alerts.h", 11, "RaiseAlert", ("simulation/up.cpp",))])

    def test_the_check_fails_on_an_upward_call_and_passes_without_it(self):
        declared = {"universe/alerts.h": "void RaiseAlert(int32_t level);\n", **UP}
        with source_tree(declared) as src, contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertEqual(main(["include_floors.py", src]), 1)
        self.assertIn("universe/alerts.h:1: declares RaiseAlert", out.getvalue())
        self.assertIn("simulation/up.cpp", out.getvalue())
        moved = {"simulation/alerts.h": "void RaiseAlert(int32_t level);\n", **UP}
        with source_tree(moved) as src, contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertEqual(main(["include_floors.py", src]), 0)
        self.assertEqual(out.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
