#!/usr/bin/python3
"""Writes the program icon, src/desktop/resources/app-icon.png: 128 x 128 RGBA, the player's logo (a
wave of one and a half periods with a dot at each end) in the player's green on a dark rounded
square. Pure Python (zlib), so that it runs anywhere; the PNG is committed."""
import math
import struct
import sys
import zlib

SIZE = 128
SUPER = 4  # samples per pixel side


def logo_points(g, cx, cy):
    pts = []
    for i in range(48):
        x = 35 + 186 * i / 48
        y = 124 + 60 * math.sin(math.pi * (x - 35) / 62)
        pts.append((cx + g * (x - 128) / 256, cy + g * (y - 128) / 256))
    pts.append((cx + g * 0.36328125, cy - g * 0.015625))
    return pts


def seg_dist(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.hypot(qx, qy)


def main(path):
    g = 112.0
    c = SIZE / 2
    pts = logo_points(g, c, c)
    half_width = g * 46 / 256 / 2
    dot = g * 23 / 256
    radius, margin = 24.0, 4.0
    background = (16, 16, 16)
    green = (16, 185, 129)
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            inside = wave = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    px = x + (sx + 0.5) / SUPER
                    py = y + (sy + 0.5) / SUPER
                    # Rounded square.
                    qx = max(abs(px - c) - (c - margin - radius), 0.0)
                    qy = max(abs(py - c) - (c - margin - radius), 0.0)
                    if math.hypot(qx, qy) > radius:
                        continue
                    inside += 1
                    near = min(math.hypot(px - pts[0][0], py - pts[0][1]), math.hypot(px - pts[-1][0], py - pts[-1][1])) <= dot
                    if not near:
                        for a, b in zip(pts, pts[1:]):
                            if seg_dist(px, py, a, b) <= half_width:
                                near = True
                                break
                    wave += near
            n = SUPER * SUPER
            if inside == 0:
                row += bytes((0, 0, 0, 0))
                continue
            mix = wave / inside
            rgb = [round(background[k] * (1 - mix) + green[k] * mix) for k in range(3)]
            row += bytes(rgb + [round(255 * inside / n)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/desktop/resources/app-icon.png")
