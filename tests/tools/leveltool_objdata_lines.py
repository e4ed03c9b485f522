#!/usr/bin/env python3
"""leveltool objdata's mesh, foliage and light lines: a listing of each kind is
written with its counts; each bad line is named by its number and nothing is
written.

Usage: leveltool_objdata_lines.py LEVELTOOL SCRATCH_DIR
"""

import os
import subprocess
import sys

GOOD = """# the demo's static meshes
mesh 0 Demo/Props/Ground 160 0 130 0 4 0xFFFFFFFF 0
mesh 4 Demo/Props/Crate 130 0.5 100 17 1 0xFF8080FF 1
mesh 10 Demo/Props/Pillar 170 0 100
mesh 10 Demo/Props/Pillar 177 0 100 23
mesh 10 Demo/Props/Pillar 184 0 100 46 1.5
foliage 8 Demo/Props/Orb 150 0 90 0 0.5 0x80FF00FF 1
light point 146 3 126 1 0.8 0.5 2 2 12
light projected Demo/Props/Lamp 140 6 120 1 1 1 3 0 -1 0 4 30
"""

BAD = [
    ("mesh 14 Demo/Props/Crate 0 0 0", "group past 13"),
    ("mesh -1 Demo/Props/Crate 0 0 0", "negative group"),
    ("mesh 4 Demo/Props/Crate 0 0", "missing z"),
    ("mesh 4 Demo/Props/Crate 0 0 nan", "not finite"),
    ("mesh 4 Demo/Props/Crate 0 0 0 0 0", "zero scale"),
    ("mesh 4 Demo/Props/Crate 0 0 0 nan", "yaw not finite"),
    ("foliage 4 Demo/Props/Orb 0 0 0 0 inf", "scale not finite"),
    ("mesh 4 Demo/Props/Crate 0 0 0 0 1 0x1FFFFFFFF", "tint past 32 bits"),
    ("mesh 4 Demo/Props/Crate 0 0 0 0 1 0 1 9", "a field too many"),
    ("foliage 4 Demo/Props/Orb 0 0 0 0 1 0 x", "flags not a number"),
    ("light point 0 0 0 1 1 1 2 1", "outer radius missing"),
    ("light point 0 0 0 1 1 1 2 1 0", "outer radius 0"),
    ("light projected T 0 0 0 1 1 1 2 0 0 0 4 30", "no direction"),
    ("light spot 0 0 0 1 1 1 2 1 4", "unknown light"),
]


def run(tool, listing, out):
    return subprocess.run([tool, "objdata", listing, out], capture_output=True, text=True)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    failures = []
    listing = os.path.join(scratch, "lines_good.txt")
    out = os.path.join(scratch, "lines_good.ObjDt")
    with open(listing, "w", encoding="ascii") as f:
        f.write(GOOD)
    r = run(tool, listing, out)
    want = "0 placed, 0 occluders, 0 sounds, 5 meshes, 1 foliage, 2 lights"
    if r.returncode != 0 or want not in r.stdout:
        failures.append(f"good listing: status {r.returncode}, output {r.stdout!r} {r.stderr!r}")
    with open(out, "rb") as f:
        names = f.read().lower()
    for name in (b"demo/props/crate", b"demo/props/pillar", b"demo/props/orb", b"demo/props/lamp"):
        if name not in names:
            failures.append(f"{name!r} not stored by name")
    for number, (line, why) in enumerate(BAD):
        listing = os.path.join(scratch, f"lines_bad{number}.txt")
        out = os.path.join(scratch, f"lines_bad{number}.ObjDt")
        if os.path.exists(out):
            os.remove(out)
        with open(listing, "w", encoding="ascii") as f:
            f.write("mesh 4 Demo/Props/Crate 1 0 1\n" + line + "\n")
        r = run(tool, listing, out)
        if r.returncode != 1 or f"{listing}:2: error" not in r.stderr:
            failures.append(f"{why}: status {r.returncode}, {r.stderr!r}")
        if os.path.exists(out):
            failures.append(f"{why}: a file was written")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
