#!/usr/bin/env python3
"""Checks that write_opens.py names every way of opening a file for writing outside the one write
open, and nothing else."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from write_opens import findings  # noqa: E402


class WriteOpens(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the one open", 'int fd = OsOpenWriteFd(path, "wb");\nFILE* f = OsOpenWriteFile(p, "ab");\n', []),
            ("a read-only raw open", "int fd = open(path, O_RDONLY | O_NONBLOCK);\n", []),
            ("members called open", "h.open(id, 0);\nif (!Backend()->open()) return;\n", []),
            ("in a comment or a text", '// fopen(path, "wb")\n/* ofstream o; */\nputs("fopen(x)");\n', []),
            ("a stdio open", 'x();\nFILE* f = std::fopen(path, "ab");\n', [(2, "a stdio open")]),
            ("a C++ output stream", "std::ofstream out(path);\n", [(1, "a C++ file stream")]),
            ("a raw open that creates", "int fd = ::open(name,\n    O_WRONLY | O_CREAT, 0644);\n",
             [(1, "an open with a write flag")]),
            ("a raw open for update", "int fd = openat(dir, name, O_RDWR);\n", [(1, "an open with a write flag")]),
            ("a muxer opening its path", "avio_open(&pb, path, AVIO_FLAG_WRITE);\n",
             [(1, "a media library open of a path")]),
            ("an image writer opening its path", 'gdk_pixbuf_save(shot, path, "png", &e, nullptr);\n'
             "stbi_write_png(p, w, h, 4, d, 0);\n",
             [(1, "an image writer that opens a path"), (2, "an image writer that opens a path")]),
            ("a gzip open of a path", 'gzFile g = gzopen(path, "wb");\n', [(1, "a gzip open of a path")]),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertEqual(findings("x.cpp", text), expected)


if __name__ == "__main__":
    unittest.main()
