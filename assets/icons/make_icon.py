#!/usr/bin/env python3
"""Draws the Corvane Tessaly application icon: 256 x 256 RGBA PNG, standard library only.

An orange rounded tile with a soft top highlight, a white open ring (the C of Corvane) and a
pulse line crossing it: the agent watching over the machine.
Usage: make_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4  # samples per pixel side


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def ring(x, y):
    cx, cy = 128.0, 128.0
    d = math.hypot(x - cx, y - cy)
    if not 58.0 <= d <= 86.0:
        return False
    angle = math.degrees(math.atan2(y - cy, x - cx))
    return abs(angle) > 42.0  # open towards the right


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


PULSE = [(96, 128), (118, 128), (130, 100), (146, 160), (158, 128), (206, 128)]


def pulse(x, y):
    return any(segment_distance(x, y, *PULSE[i], *PULSE[i + 1]) <= 7.0
               for i in range(len(PULSE) - 1))


def tile_colour(y):
    t = y / SIZE
    top, bottom = (255, 138, 40), (230, 81, 0)
    return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(3))


def pixel(px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SS):
        for sx in range(SS):
            x = px + (sx + 0.5) / SS
            y = py + (sy + 0.5) / SS
            if not rounded_rect(x, y, 8, 8, 248, 248, 52):
                continue
            if ring(x, y) or pulse(x, y):
                colour = (255, 255, 255)
            else:
                colour = tile_colour(y)
            for i in range(3):
                acc[i] += colour[i]
            acc[3] += 1
    n = SS * SS
    if acc[3] == 0:
        return (0, 0, 0, 0)
    # straight (non-premultiplied) colour over the covered samples, alpha from coverage
    return tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(255 * acc[3] / n)),)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
