#!/usr/bin/env python3
"""Checks that the demo's audio check finds overlapping tones at their own pitch and level, and
that it fails a capture whose tone is missing, off its pitch, too loud or on the wrong side."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio_check.py")
RATE = 44100


def capture(tones, seconds=1.0):
    """Stereo 16-bit frames: each tone (hertz, left amplitude, right amplitude, start s, end s)."""
    frames = int(seconds * RATE)
    out = bytearray()
    for i in range(frames):
        t = i / RATE
        sides = [0.0, 0.0]
        for hertz, left, right, start, end in tones:
            if start <= t < end:
                v = math.sin(2 * math.pi * hertz * t)
                sides[0] += left * v
                sides[1] += right * v
        out += struct.pack("<hh", *(int(round(s)) for s in sides))
    return bytes(out)


def gain(millibels):
    return 10 ** (millibels / 2000)


class AudioCheckTest(unittest.TestCase):
    def run_check(self, data, *tones):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "audio.raw")
            with open(path, "wb") as f:
                f.write(data)
            args = [sys.executable, CHECK, path]
            for tone in tones:
                args += ["--tone"] + [str(v) for v in tone]
            return subprocess.run(args, capture_output=True, text=True)

    def test_cases(self):
        # Two overlapping tones, one centred and one on the left; then one alone.
        heard = [(550, 8000 * gain(-1042), 8000 * gain(-1058), 0.1, 0.4),
                 (770, 8000 * gain(-1042), 8000 * gain(-4490), 0.2, 0.5),
                 (990, 6000, 6000, 0.6, 0.9)]
        expected = [("own", 550, 8000, -1042, -1058, 0.02), ("left", 770, 8000, -1042, -4490, 0.02),
                    ("music", 990, 6000, 0, 0, 0.02)]
        cases = [
            ("as played", heard, expected, 0),
            ("a tone missing", heard[:2], expected, 1),
            ("a tone off its pitch", heard[:2] + [(1000, 6000, 6000, 0.6, 0.9)], expected, 1),
            ("a tone 5 % too loud", heard[:2] + [(990, 6300, 6300, 0.6, 0.9)], expected, 1),
            ("the sides swapped", [heard[0], (770, 8000 * gain(-4490), 8000 * gain(-1042), 0.2, 0.5), heard[2]],
             expected, 1),
        ]
        for name, tones, wanted, code in cases:
            with self.subTest(name):
                result = self.run_check(capture(tones), *wanted)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)

    def test_unreadable_tone_values_are_refused(self):
        result = self.run_check(capture([]), ("x", "loud", 1, 0, 0, 0.02))
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
