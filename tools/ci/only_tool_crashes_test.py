#!/usr/bin/env python3
"""Checks that test.sh runs a failed test once more only when the leak checker itself crashed,
never for a leak report, a memory error or a failed assertion."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from only_tool_crashes import main  # noqa: E402

CRASH = ("Tracer caught signal 11: addr=0x1338 pc=0x55dad35167ea sp=0x7fb0671ffd40\n"
         "==5890==LeakSanitizer has encountered a fatal error.\n")


def section(number, name, output, outcome):
    return (f"----------------------------------------------------------\n"
            f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\nOutput:\n"
            f"----------------------------------------------------------\n{output}<end of output>\n"
            f"----------------------------------------------------------\nTest {outcome}.\n")


class OnlyToolCrashes(unittest.TestCase):
    def verdict(self, *sections):
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
            f.write("Start testing\n" + "".join(sections))
        try:
            with open(os.devnull, "w") as quiet:
                stdout, sys.stdout = sys.stdout, quiet
                try:
                    return main(["only_tool_crashes.py", f.name])
                finally:
                    sys.stdout = stdout
        finally:
            os.unlink(f.name)

    def test_cases(self):
        passed = section(1, "test_a", "[  PASSED  ] 3 tests.\n", "Passed")
        cases = [
            ("only a tool crash", [passed, section(2, "demo_run", "demo: ...\n" + CRASH, "Failed")], 0),
            ("a leak report beside the crash",
             [section(2, "t", "ERROR: LeakSanitizer: detected memory leaks\n" + CRASH, "Failed")], 1),
            ("a memory error beside the crash",
             [section(2, "t", "ERROR: AddressSanitizer: heap-use-after-free\n" + CRASH, "Failed")], 1),
            ("a failed assertion beside the crash", [section(2, "t", "[  FAILED  ] A.B\n" + CRASH, "Failed")], 1),
            ("a tool crash and another failure",
             [section(2, "t", CRASH, "Failed"), section(3, "u", "wrong answer\n", "Failed")], 1),
            ("nothing failed", [passed], 1),
            ("a failure without the crash", [section(2, "t", "wrong answer\n", "Failed")], 1),
        ]
        for what, sections, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.verdict(*sections), expected)


if __name__ == "__main__":
    unittest.main()
