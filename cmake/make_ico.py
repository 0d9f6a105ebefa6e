#!/usr/bin/env python3
"""Wraps a PNG image (up to 256 x 256) into a Windows .ico holding it as its one image.

Usage: make_ico.py INPUT.png OUTPUT.ico
Windows Vista and later read PNG-compressed icon images; Windows scales it for smaller sizes.
"""
import struct
import sys


def main(source, target):
    png = open(source, "rb").read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit(f"{source}: not a PNG image")
    width, height = struct.unpack(">II", png[16:24])
    if not (0 < width <= 256 and 0 < height <= 256):
        sys.exit(f"{source}: {width}x{height} is larger than an icon can be")
    header = struct.pack("<HHH", 0, 1, 1)  # reserved, type 1 = icon, one image
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(target, "wb") as out:
        out.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
