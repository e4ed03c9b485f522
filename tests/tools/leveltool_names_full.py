#!/usr/bin/env python3
"""leveltool objdata on a listing with more distinct names than the name table
holds: a counted error naming the listing and the line, never the fatal end.

Usage: leveltool_names_full.py LEVELTOOL SCRATCH_DIR
"""

import os
import subprocess
import sys


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    listing = os.path.join(scratch, "names_full.listing")
    out = os.path.join(scratch, "names_full.ObjData")
    if os.path.exists(out):
        os.remove(out)
    with open(listing, "w", encoding="ascii") as f:
        f.write("placed first - 0 0 0\n")
        for i in range(70000):
            f.write(f"sound snd_{i} 0 0 0\n")
    run = subprocess.run([tool, "objdata", listing, out], capture_output=True, text=True)
    failures = []
    if run.returncode != 1:
        failures.append(f"exit status {run.returncode}, expected 1")
    if "FATAL" in run.stderr:
        failures.append("ended by the fatal path")
    lines = [l for l in run.stderr.splitlines() if "the name table is full" in l]
    if len(lines) != 1:
        failures.append(f"{len(lines)} name-table errors, expected 1")
    elif not lines[0].startswith(listing + ":"):
        failures.append("the error does not name the listing and line: " + lines[0])
    if os.path.exists(out):
        failures.append("an output file was written")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(run.stderr[-2000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
