#!/usr/bin/env python3
"""Checks that include_floors.py names an include that points up a floor, and only such."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from include_floors import upward_includes  # noqa: E402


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
            with self.subTest(label), tempfile.TemporaryDirectory() as src:
                path = os.path.join(src, rel)
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(sorted(upward_includes(src)), expected)


if __name__ == "__main__":
    unittest.main()
