#!/usr/bin/env python3
"""Reads an X window dump (xwd -root, 24 or 32 bits per pixel, ZPixmap) and prints
"WIDTH HEIGHT LIT", where LIT is the share of pixels (0..1) with a channel above 24: the first-start
test checks with it that the game drew on the whole screen.
Usage: screen_lit.py DUMP.xwd"""
import struct
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    data = open(sys.argv[1], 'rb').read()
    if len(data) < 100:
        sys.exit('screen_lit: not a window dump (too short)')
    header = struct.unpack('>25I', data[:100])
    header_size, version, pixmap_format = header[0], header[1], header[2]
    width, height, bits_per_pixel, bytes_per_line, colour_count = header[4], header[5], header[11], header[12], header[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        sys.exit('screen_lit: only 24- and 32-bit ZPixmap dumps are read')
    start = header_size + colour_count * 12
    pixel_bytes = bits_per_pixel // 8
    if width == 0 or height == 0 or bytes_per_line < width * pixel_bytes or len(data) < start + height * bytes_per_line:
        sys.exit('screen_lit: the dump is shorter than its header says')
    lit = 0
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * pixel_bytes]
        for x in range(0, len(row), pixel_bytes):
            if max(row[x:x + 3]) > 24:
                lit += 1
    print(width, height, f'{lit / (width * height):.4f}')


if __name__ == '__main__':
    main()
