#!/usr/bin/env python3
"""leveltool load of the demo level with one tile record empty or unreadable:
an error naming the tile's file, the copies counted without it and the tile
counted as not loaded, exit status 1.

Usage: leveltool_bad_tile.py LEVELTOOL DATA_DIR SCRATCH_DIR
"""

import os
import shutil
import subprocess
import sys

TILE = "Worlds/Trelen/Tiles/Tile_1_0.TileData"
CASES = [("empty", "", "the file is empty"),
         ("unreadable", "TileData{Center=<1,2,3>;Bogus=1;}", "errors in its text")]


def main():
    tool, data, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []
    for what, text, reason in CASES:
        root = os.path.join(scratch, what)
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(data, root)
        with open(os.path.join(root, TILE), "w", encoding="ascii") as f:
            f.write(text)
        run = subprocess.run([tool, "load", "Worlds/Trelen/Trelen.LevelData", "--read-root", root],
                             capture_output=True, text=True, errors="replace", timeout=300)
        if run.returncode != 1:
            failures.append(f"{what}: exit status {run.returncode}, expected 1")
        named = [l for l in run.stderr.splitlines() if TILE.lower() in l and reason in l]
        if not named:
            failures.append(f"{what}: no error naming {TILE} ({reason})")
        if "tiles x 0..1 z 0..0, 1 copies, 1 not loaded" not in run.stdout:
            failures.append(f"{what}: tile line missing the lost tile:\n{run.stdout}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
