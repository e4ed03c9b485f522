#!/usr/bin/env python3
"""Sword fighters in lockstep: three pad-steered peers with four fighters a team
print the same hash at every thirtieth tick and the same melee hit and death
counts (both above 0) under two delivery orders; the first run's text is the golden; a recording of
peer 0 played back with the same fighters has no mismatch.

usage: syncdemo_brawl.py SYNCDEMO GOLDEN SCRATCH_DIR
"""
import os
import re
import shutil
import subprocess
import sys

HASH = re.compile(r"^peer (\d) world 0 tick (\d+) hash ([0-9a-f]{8})$", re.M)
HITS = re.compile(r"^peer (\d) brawl hits (\d+) deaths (\d+)$", re.M)
ARGS = ["--peers", "3", "--input", "--brawl", "4", "--ticks", "900"]


def run(syncdemo, *args):
    done = subprocess.run([syncdemo, *args], capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        sys.exit(f"syncdemo {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def check(out, what):
    ticks = {}
    for peer, tick, value in HASH.findall(out):
        ticks.setdefault(tick, set()).add(value)
    if len(ticks) < 19 or any(len(v) != 1 for v in ticks.values()):
        sys.exit(f"{what}: the peers' hashes differ or are missing: {ticks}")
    hits = {(h, d) for _, h, d in HITS.findall(out)}
    if (len(hits) != 1 or min(int(v) for v in next(iter(hits))) <= 0 or
            out.count("mismatches 0\n") != 3):
        sys.exit(f"{what}: hits {hits}\n{out}")
    return {t: v.pop() for t, v in ticks.items()}, hits.pop()


def main():
    syncdemo, golden, scratch = sys.argv[1:4]
    first = run(syncdemo, *ARGS, "--shuffle", "1")
    second = run(syncdemo, *ARGS, "--shuffle", "2")
    if check(first, "--shuffle 1") != check(second, "--shuffle 2"):
        sys.exit("the two delivery orders tell different stories")
    if first != open(golden).read():
        sys.exit(f"differs from {golden}:\n{first}")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    live = run(syncdemo, *ARGS, "--record", scratch)
    played = run(syncdemo, "--playback", os.path.join(scratch, "Auto_0.input"), "--brawl", "4",
                 "--ticks", "600")
    recorded = [(t, h) for p, t, h in HASH.findall(live) if p == "0"]
    replayed = [(t, h) for p, t, h in HASH.findall(played)]
    if "peer 0 mismatches 0" not in played or recorded[:len(replayed)] != replayed:
        sys.exit(f"playback differs:\n{played}")


if __name__ == "__main__":
    main()
