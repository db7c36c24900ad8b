#!/usr/bin/env python3
"""Compares a screenshot of the engine (BMP) with a golden picture (PNG as bmp_to_png.py writes
it), or makes the golden from the screenshot after an intended change:

    tools/images/shot_compare.py shot.bmp golden.png            exit 0 when within tolerance
    tools/images/shot_compare.py --tolerance 8 shot.bmp golden.png   a stricter channel tolerance
    tools/images/shot_compare.py --region X,Y,W,H shot.bmp golden.png   only that rectangle
    tools/images/shot_compare.py --update shot.bmp golden.png   writes golden.png from shot.bmp

Tolerance: drivers round blending and filtering differently, so a channel may differ by up to
CHANNEL_TOLERANCE; at most BAD_SHARE of the pixels may differ by more (edges that land on the
other side of a pixel centre). With a region, the share counts the region's pixels only: a
small part of the picture that must be there (a line of text) is checked as strictly as a
whole picture is."""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bmp_to_png import png_bytes, read_bmp  # noqa: E402

CHANNEL_TOLERANCE = 12
BAD_SHARE = 0.005


def read_png(data):
    """Reads the 8-bit RGB pictures without interlace that bmp_to_png.py writes (any filter)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, b"", None
    while at + 8 <= len(data):
        length, tag = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise ValueError("a chunk runs past the end of the file")
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        elif tag == b"IEND":
            break
        at += 12 + length
    if not header or header[2:] != (8, 2, 0, 0, 0):
        raise ValueError("only 8-bit RGB pictures without interlace are read")
    width, height = header[0], header[1]
    raw = zlib.decompress(idat)
    stride = width * 3
    if len(raw) != (stride + 1) * height:
        raise ValueError("the picture data has the wrong size")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 0:
            # The filter our own writer uses: the row as it stands, no byte loop.
            rows.append(bytes(line))
            prev = line
            continue
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError("unknown row filter %d" % kind)
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def compare(shot, golden, tolerance=CHANNEL_TOLERANCE, region=None):
    """Returns a message for a mismatch, None when within tolerance. `region` is (x, y, width,
    height) inside the picture, or None for all of it."""
    if shot[:2] != golden[:2]:
        return "size %dx%d, golden %dx%d" % (shot[0], shot[1], golden[0], golden[1])
    left, top, width, height = region if region else (0, 0, shot[0], shot[1])
    if width < 1 or height < 1 or left < 0 or top < 0 or left + width > shot[0] or top + height > shot[1]:
        return "region %d,%d,%d,%d lies not inside the %dx%d picture" % (left, top, width, height, shot[0], shot[1])
    bad = 0
    worst = 0
    start, end = left * 3, (left + width) * 3
    for a, b in zip(shot[2][top:top + height], golden[2][top:top + height]):
        a, b = a[start:end], b[start:end]
        # Most rows of a picture drawn again are the same bytes: only the others are walked.
        if a == b:
            continue
        channels = [abs(p - q) for p, q in zip(a, b)]
        for d in map(max, channels[0::3], channels[1::3], channels[2::3]):
            if d > worst:
                worst = d
            if d > tolerance:
                bad += 1
    share = bad / float(width * height)
    if share > BAD_SHARE:
        return "%d pixels (%.2f%%) differ by more than %d (largest %d)" % (bad, share * 100, tolerance, worst)
    return None


def main(args):
    update = args[:1] == ["--update"]
    if update:
        args = args[1:]
    tolerance = CHANNEL_TOLERANCE
    if args[:1] == ["--tolerance"] and len(args) >= 2 and args[1].isdigit():
        tolerance = int(args[1])
        args = args[2:]
    region = None
    if args[:1] == ["--region"] and len(args) >= 2:
        parts = args[1].split(",")
        if len(parts) != 4 or not all(p.isdigit() for p in parts):
            print(__doc__, file=sys.stderr)
            return 2
        region = tuple(int(p) for p in parts)
        args = args[2:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    shot_path, golden_path = args
    try:
        with open(shot_path, "rb") as f:
            shot = read_bmp(f.read())
        if update:
            with open(golden_path, "wb") as f:
                f.write(png_bytes(*shot))
            print("wrote %s" % golden_path)
            return 0
        with open(golden_path, "rb") as f:
            golden = read_png(f.read())
    except (OSError, ValueError, zlib.error) as error:
        print("%s" % error, file=sys.stderr)
        return 1
    problem = compare(shot, golden, tolerance, region)
    if problem:
        print("%s does not match %s: %s" % (shot_path, golden_path, problem), file=sys.stderr)
        return 1
    print("%s matches %s" % (shot_path, golden_path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
