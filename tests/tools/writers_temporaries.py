#!/usr/bin/env python3
"""The tools that write files leave no temporaries: a write that fails on a full
disk removes its own, a later run replaces a stale one, and mkpack never leaves a
new data file beside an old header.

Usage: writers_temporaries.py MKPACK MKCLUMPS LEVELTOOL SCRATCH_DIR
"""

import os
import resource
import shutil
import signal
import subprocess
import sys


def full_disk(limit):
    """A child whose files cannot grow past `limit` bytes, as on a full disk."""

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


def read(path):
    with open(path, "rb") as f:
        return f.read()


def leftovers(folder):
    return sorted(n for n in os.listdir(folder)
                  if n.endswith((".part", ".tmp", ".partial")))


def main():
    mkpack, mkclumps, leveltool, scratch = sys.argv[1:5]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    # mkpack: a good pack first.
    small = os.path.join(scratch, "small")
    os.makedirs(small)
    with open(os.path.join(small, "a.bin"), "wb") as f:
        f.write(b"alpha")
    out = os.path.join(scratch, "Game.~p")
    header = os.path.join(scratch, "Game.~h")
    check(subprocess.run([mkpack, out, small], capture_output=True).returncode == 0,
          "mkpack: the first pack is not written")
    old = (read(out), read(header))
    # Many tiny entries: the data file fits the disk, the header does not. Nothing
    # may be published: the old pair stays whole, and no temporary is left.
    many = os.path.join(scratch, "many")
    os.makedirs(many)
    for i in range(3000):
        with open(os.path.join(many, f"entry_with_a_long_name_{i:05}.bin"), "wb") as f:
            f.write(b"x")
    run = subprocess.run([mkpack, out, many, "--unaligned"], capture_output=True,
                         preexec_fn=full_disk(16384))
    check(run.returncode == 1, f"mkpack on a full disk: exit {run.returncode}")
    check((read(out), read(header)) == old, "mkpack on a full disk: the old pack changed")
    check(leftovers(scratch) == [], f"mkpack on a full disk left {leftovers(scratch)}")
    # A stale temporary from a killed run is replaced.
    for stale in (out + ".part", header + ".part"):
        with open(stale, "wb") as f:
            f.write(b"stale" * 1000)
    check(subprocess.run([mkpack, out, small], capture_output=True).returncode == 0,
          "mkpack over stale temporaries failed")
    check(leftovers(scratch) == [], f"mkpack left {leftovers(scratch)}")

    # mkclumps: the same two cases.
    text = os.path.join(scratch, "clumps.txt")
    with open(text, "w", encoding="ascii") as f:
        f.write("clump Big\n")
        for i in range(3000):
            f.write(f"member_with_a_long_name_{i:05}:DemoAnim\n")
    clumps = os.path.join(scratch, "Main.Clumps")
    run = subprocess.run([mkclumps, clumps, text], capture_output=True,
                         preexec_fn=full_disk(4096))
    check(run.returncode == 1, f"mkclumps on a full disk: exit {run.returncode}")
    check(leftovers(scratch) == [], f"mkclumps on a full disk left {leftovers(scratch)}")
    with open(clumps + ".part", "wb") as f:
        f.write(b"stale")
    check(subprocess.run([mkclumps, clumps, text], capture_output=True).returncode == 0,
          "mkclumps over a stale temporary failed")
    check(leftovers(scratch) == [], f"mkclumps left {leftovers(scratch)}")

    # leveltool: a temporary of a run that no longer exists goes with the next run.
    gone = subprocess.Popen(["true"])
    gone.wait()
    objdata = os.path.join(scratch, "Level.ObjData")
    with open(f"{objdata}.{gone.pid}.tmp", "wb") as f:
        f.write(b"stale")
    listing = os.path.join(scratch, "level.listing")
    with open(listing, "w", encoding="ascii") as f:
        f.write("sound bell 1 2 3\n")
    check(subprocess.run([leveltool, "objdata", listing, objdata],
                         capture_output=True).returncode == 0, "leveltool objdata failed")
    check(leftovers(scratch) == [], f"leveltool left {leftovers(scratch)}")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
