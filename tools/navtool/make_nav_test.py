#!/usr/bin/env python3
"""Writes the NavTest bake source into a folder: NavTest.navsrc and its 193 x 193
16-bit grey heightfield NavTest.png (3 x 3 tiles of 64 cells). The ground is flat
at height 0 but for a ravine 8 deep running along z at x 90 to 102, which the
Cases bridge (a deck at height 4 over x 86..106, z 80..84, ramps down to x 78
and 114) spans. Thirty 2 x 3 x 2 crates stand on a seeded scatter that keeps
clear of the ravine, the bridge's feet and the corners.

Usage: make_nav_test.py OUT_FOLDER
"""
import os
import struct
import sys
import zlib

SIZE = 193
SCALE = 0.25
ZERO = 32768


def height(x, z):
    if 90 <= x <= 102:
        return -8.0
    return 0.0


def png16(width, height_, rows):
    raw = b"".join(b"\x00" + b"".join(struct.pack(">H", v) for v in row) for row in rows)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height_, 16, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def crates():
    state = 12345
    out = []
    while len(out) < 30:
        state = (state * 1103515245 + 12345) % (1 << 31)
        x = 4 + (state >> 8) % 182
        state = (state * 1103515245 + 12345) % (1 << 31)
        z = 4 + (state >> 8) % 182
        if 74 <= x <= 118 or (70 <= z <= 94 and 70 <= x <= 122):
            continue
        if any(abs(x - a) < 6 and abs(z - b) < 6 for a, b in out):
            continue
        out.append((x, z))
    return out


def main(out):
    os.makedirs(out, exist_ok=True)
    rows = [[ZERO + int(round(height(x, z) / SCALE)) for x in range(SIZE)] for z in range(SIZE)]
    with open(os.path.join(out, "NavTest.png"), "wb") as f:
        f.write(png16(SIZE, SIZE, rows))
    lines = [
        "# NavTest: 3 x 3 tiles of 64 cells over a ravine with the Cases bridge across it.",
        "# Written by tools/navtool/make_nav_test.py.",
        "origin 0 0",
        "tilesize 64",
        "tiles 0 2 0 2",
        "heightfield NavTest.png %g" % SCALE,
        "minimum -4",
        "mesh ../Cases/Bridge.gltf 86 0 80 0",
    ]
    for x, z in crates():
        lines.append("box %d 0 %d %d 3 %d" % (x, z, x + 2, z + 2))
    with open(os.path.join(out, "NavTest.navsrc"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
