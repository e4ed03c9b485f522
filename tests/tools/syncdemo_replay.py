#!/usr/bin/env python3
"""Recording and bit-identical playback: peer 0 of a three-peer game records its
rows; one local peer replays them and prints the same checksum at every tick the
recording reached. A copy with one pad byte changed differs and names its first
differing tick; a cut header is refused with exit status 3.

usage: syncdemo_replay.py SYNCDEMO SCRATCH_DIR
"""
import os
import re
import shutil
import subprocess
import sys

LINE = re.compile(r"^peer 0 world 0 tick (\d+) hash ([0-9a-f]{8})$", re.M)


def run(syncdemo, *args, status=0):
    done = subprocess.run([syncdemo, *args], capture_output=True, text=True, timeout=600)
    if done.returncode != status:
        sys.exit(f"syncdemo {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout, done.stderr


def main():
    syncdemo, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    live, err = run(syncdemo, "--peers", "3", "--input", "--shuffle", "1", "--ticks", "400",
                    "--record", scratch)
    if err:
        sys.exit(f"recording logged: {err}")
    path = os.path.join(scratch, "Auto_0.input")
    data = open(path, "rb").read()
    if data[:8] != b"CPSM\x06\x00\x00\x00" or data[8:20] != bytes(12):
        sys.exit(f"header {data[:20].hex()}")
    recorded = LINE.findall(live)
    played, err = run(syncdemo, "--playback", path, "--ticks", "500")
    if err or LINE.findall(played) != recorded or "peer 0 mismatches 0" not in played:
        sys.exit(f"playback differs:\n{played}{err}\nrecorded {recorded}")

    # One pad byte changed: the first heartbeat entry of column 1 past the middle.
    bad = bytearray(data)
    at = len(bad) // 2
    while not (bad[at] == 1 and bad[at + 1] == 1 and bad[at + 18] == 1 and bad[at + 19] == 1):
        at += 1
    bad[at + 18 + 2 + 5] ^= 1  # button A of the next entry
    changed = os.path.join(scratch, "changed.input")
    open(changed, "wb").write(bad)
    out, _ = run(syncdemo, "--playback", changed, "--ticks", "500")
    count = re.search(r"peer 0 mismatches (\d+)", out)
    first = re.search(r"peer 0 first differing tick (\d+)", out)
    if not count or int(count.group(1)) == 0 or not first:
        sys.exit(f"a changed pad went unnoticed:\n{out}")

    cut = os.path.join(scratch, "cut.input")
    open(cut, "wb").write(data[:12])
    _, err = run(syncdemo, "--playback", cut, status=3)
    if "cut.input\" at byte 0: the header is cut short" not in err:
        sys.exit(f"the cut header was not named: {err}")
    print(f"{len(recorded)} ticks replayed; a changed pad first differs at tick {first.group(1)}")


main()
