#!/usr/bin/env python3
"""Checks a run's captured audio (KORVANE_AUDIO_CAPTURE: 44100 Hz stereo 16-bit little-endian)
for the tones the story played: each one's pitch, and the level of each side against the tone's
amplitude lowered by the expected attenuation in hundredths of a decibel.

    audio_check.py CAPTURE --tone NAME HERTZ AMPLITUDE LEFT_MB RIGHT_MB TOLERANCE [--tone ...]
                   [--hertz-tolerance 2]

Tones may overlap in time: each is measured at its own frequency. A tone sounds in the longest
run of 20 ms windows in which its frequency is at least half as strong as expected on its louder
side; the run's first and last window are left out, so the start and the end of the play do not
count. Over the rest, a Hann-windowed spectrum gives the pitch (the peak near HERTZ) and each
side's amplitude at that pitch; each amplitude must lie within TOLERANCE (a fraction) of
AMPLITUDE x 10^(MB / 2000). Prints what it measured; exits 1 when a figure is out of its
tolerance or a tone is missing, 2 on unreadable input.
"""
import argparse
import math
import struct
import sys

CAPTURE_RATE = 44100
WINDOW = CAPTURE_RATE // 50  # 20 ms: one frame of the demo's fixed step
MIN_WINDOWS = 4
SEARCH_HZ = 20


def read_capture(path):
    with open(path, "rb") as f:
        data = f.read()
    frames = len(data) // 4
    values = struct.unpack(f"<{frames * 2}h", data[:frames * 4])
    return list(values[0::2]), list(values[1::2])


def power(values, hertz):
    """Goertzel: the squared magnitude of the DFT of `values` at `hertz`."""
    coeff = 2.0 * math.cos(2.0 * math.pi * hertz / CAPTURE_RATE)
    s1 = s2 = 0.0
    for v in values:
        s1, s2 = v + coeff * s1 - s2, s1
    return max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0)


def sounding_run(values, hertz, threshold):
    """The longest run of windows in which the tone's amplitude reaches `threshold`: (first, end)."""
    best, start = (0, 0), None
    count = len(values) // WINDOW
    for k in range(count + 1):
        loud = k < count and 2.0 * math.sqrt(power(values[k * WINDOW:(k + 1) * WINDOW], hertz)) / WINDOW >= threshold
        if loud and start is None:
            start = k
        elif not loud and start is not None:
            if k - start > best[1] - best[0]:
                best = (start, k)
            start = None
    return best


def measure(left, right, main, first, end, hertz):
    """Pitch and both sides' amplitudes over windows first+1 .. end-1."""
    lo, hi = (first + 1) * WINDOW, (end - 1) * WINDOW
    n = hi - lo
    hann = [0.5 - 0.5 * math.cos(2.0 * math.pi * i / (n - 1)) for i in range(n)]
    gain = sum(hann)
    sides = [[v * w for v, w in zip(side[lo:hi], hann)] for side in (left, right)]
    probe = sides[main]
    candidates = [hertz + step for step in range(-SEARCH_HZ, SEARCH_HZ + 1)]
    powers = [power(probe, f) for f in candidates]
    k = max(range(len(powers)), key=powers.__getitem__)
    found = candidates[k]
    if 0 < k < len(powers) - 1 and min(powers[k - 1:k + 2]) > 0:
        a, b, c = (math.log(p) for p in powers[k - 1:k + 2])
        if a - 2 * b + c < 0:
            found += 0.5 * (a - c) / (a - 2 * b + c)
    return found, [2.0 * math.sqrt(power(side, found)) / gain for side in sides]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("capture")
    parser.add_argument("--tone", nargs=6, action="append", required=True,
                        metavar=("NAME", "HERTZ", "AMPLITUDE", "LEFT_MB", "RIGHT_MB", "TOLERANCE"))
    parser.add_argument("--hertz-tolerance", type=float, default=2.0)
    args = parser.parse_args()
    try:
        tones = [(name, float(hz), float(amp), float(lmb), float(rmb), float(tol))
                 for name, hz, amp, lmb, rmb, tol in args.tone]
        left, right = read_capture(args.capture)
    except (OSError, ValueError, struct.error) as error:
        print(f"audio_check: {error}", file=sys.stderr)
        return 2
    print(f"audio_check: {len(left)} frames captured ({len(left) / CAPTURE_RATE:.2f} s)")
    failed = False
    for name, hertz, amplitude, left_mb, right_mb, tolerance in tones:
        wanted = [amplitude * 10 ** (left_mb / 2000), amplitude * 10 ** (right_mb / 2000)]
        main_side = 0 if wanted[0] >= wanted[1] else 1
        first, end = sounding_run((left, right)[main_side], hertz, wanted[main_side] / 2)
        if end - first < MIN_WINDOWS:
            print(f"audio_check: {name}: no {hertz:g} Hz tone sounds for {MIN_WINDOWS * 20} ms or more")
            failed = True
            continue
        found, got = measure(left, right, main_side, first, end, hertz)
        print(f"audio_check: {name}: from {first * 20} ms for {(end - first) * 20} ms, {found:.2f} Hz; "
              f"left {got[0]:.1f} (expected {wanted[0]:.1f}), right {got[1]:.1f} (expected {wanted[1]:.1f})")
        if abs(found - hertz) > args.hertz_tolerance:
            print(f"audio_check: {name}: the tone is at {found:.2f} Hz, not {hertz:g} +- {args.hertz_tolerance:g}")
            failed = True
        for side, g, w in (("left", got[0], wanted[0]), ("right", got[1], wanted[1])):
            if abs(g / w - 1) > tolerance:
                print(f"audio_check: {name}: the {side} side is at {g / w * 100:.2f} % of the expected level "
                      f"(tolerance {tolerance * 100:.1f} %)")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
