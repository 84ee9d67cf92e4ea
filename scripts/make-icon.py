#!/usr/bin/env python3
"""Draws the assistant's icon (a teal shield with a white check mark) and
writes it as resources/icon/assistant.ico with the sizes Windows asks for at
every display scaling: 16, 20, 24, 32, 40, 48, 64 (bitmaps) and 256 (PNG).
Run by hand when the drawing changes; the .ico is committed."""
import math
import struct
import sys
import zlib


def shield_alpha(x, y):
    # Shield outline in unit coordinates: flat top with round corners, sides
    # running down into a point.
    if y < 0.08 or y > 0.95:
        return 0.0
    if y < 0.55:
        half = 0.40
    else:
        t = (y - 0.55) / 0.40
        half = 0.40 * math.sqrt(max(0.0, 1.0 - t * t))
    return 1.0 if abs(x - 0.5) <= half else 0.0


def check_alpha(x, y, width):
    def dist(px, py, ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - (ax + t * dx), py - (ay + t * dy))
    d = min(dist(x, y, 0.30, 0.48, 0.45, 0.64), dist(x, y, 0.45, 0.64, 0.72, 0.34))
    return 1.0 if d <= width else 0.0


def render(size):
    samples = 4
    rows = []
    for row in range(size):
        line = []
        for col in range(size):
            shield = check = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (col + (sx + 0.5) / samples) / size
                    y = (row + (sy + 0.5) / samples) / size
                    s = shield_alpha(x, y)
                    shield += s
                    check += s * check_alpha(x, y, 0.065)
            n = samples * samples
            shield, check = shield / n, check / n
            teal = (0x8C, 0x7A, 0x1F)  # B, G, R of #1F7A8C
            if shield == 0:
                line.append((0, 0, 0, 0))
                continue
            mix = check / shield
            b, g, r = (int(teal[i] * (1 - mix) + 255 * mix) for i in range(3))
            line.append((b, g, r, int(255 * shield)))
        rows.append(line)
    return rows


def bitmap(size):
    pixels = render(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    body = b''.join(bytes(p) for row in reversed(pixels) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b'\x00' * (mask_row * size)
    return header + body + mask


def png(size):
    # The 256-pixel image as PNG, as Windows Vista and later read it in an icon.
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b''.join(b'\x00' + b''.join(bytes((p[2], p[1], p[0], p[3])) for p in row) for row in render(size))
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) +
            chunk(b'IEND', b''))


def main(path):
    sizes = [16, 20, 24, 32, 40, 48, 64, 256]
    images = [png(s) if s >= 256 else bitmap(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, image in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'resources/icon/assistant.ico')
