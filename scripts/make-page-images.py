#!/usr/bin/env python3
"""Draws the page's small images (status icons and the window buttons) and
writes them as PNG files into page/images, each at 1x and 2x. Run by hand when a drawing
changes; the PNG files are committed. Status icons differ in shape as well as
colour (a check, a cross, a bar, a dot), so that they read without colour."""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "page", "images")


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(size, paint):
    """paint(x, y) -> (r, g, b, a) in unit coordinates; 4x4 supersampling."""
    rows = []
    n = 4
    for row in range(size):
        line = bytearray([0])
        for col in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = paint((col + (sx + 0.5) / n) / size, (row + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] > 0:
                line += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                               round(alpha * 255)])
            else:
                line += bytes([0, 0, 0, 0])
        rows.append(bytes(line))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def badge(colour, mark):
    def paint(x, y):
        d = math.hypot(x - 0.5, y - 0.5)
        if d > 0.47:
            return (0, 0, 0, 0)
        if mark(x, y):
            return (255, 255, 255, 1)
        return colour + (1,)
    return paint


def check(x, y):
    return min(segment_distance(x, y, 0.27, 0.52, 0.43, 0.68), segment_distance(x, y, 0.43, 0.68, 0.73, 0.34)) < 0.075


def cross(x, y):
    return min(segment_distance(x, y, 0.32, 0.32, 0.68, 0.68), segment_distance(x, y, 0.68, 0.32, 0.32, 0.68)) < 0.075


def bar(x, y):
    return abs(y - 0.5) < 0.08 and abs(x - 0.5) < 0.24


def dot(x, y):
    return math.hypot(x - 0.5, y - 0.5) < 0.12


def window_button(mark):
    def paint(x, y):
        return (255, 255, 255, 1) if mark(x, y) else (0, 0, 0, 0)
    return paint


IMAGES = {
    "true.png": (16, badge((46, 139, 87), check)),       # passed: green, check mark
    "false.png": (16, badge((200, 55, 45), cross)),      # failed: red, cross
    "warn.png": (16, badge((214, 137, 16), bar)),        # upgrade or disabled: amber, bar
    "unknown.png": (16, badge((150, 160, 170), dot)),    # not checked yet: grey, dot
    "close.png": (12, window_button(lambda x, y: min(segment_distance(x, y, 0.2, 0.2, 0.8, 0.8),
                                                     segment_distance(x, y, 0.8, 0.2, 0.2, 0.8)) < 0.09)),
    "hide.png": (12, window_button(lambda x, y: abs(y - 0.72) < 0.08 and abs(x - 0.5) < 0.32)),
}

os.makedirs(OUT, exist_ok=True)
for name, (size, paint) in IMAGES.items():
    # Each image at its size and at twice it, for screens at 125 % and more
    # (the page's styles choose).
    for scale, suffix in ((1, ""), (2, "-2x")):
        target = name.replace(".png", suffix + ".png")
        with open(os.path.join(OUT, target), "wb") as f:
            f.write(png(size * scale, draw(size * scale, paint)))
        print("wrote", target)
