#!/usr/bin/env python3
"""Effects in lockstep: three pad-steered peers, each with four looping effect
spawners on an effect manager of its own, print the same hash at every tick and
create as many effect instances, whatever the delivery order and whatever the
particles do. The effects reach the hash (a child is chosen by the world's
generator): peer 0's recording replays with the spawners and differs without.

usage: syncdemo_fx.py SYNCDEMO SCRATCH_DIR
"""
import os
import re
import shutil
import subprocess
import sys

HASH = re.compile(r"^peer (\d+) world 0 tick (\d+) hash ([0-9a-f]{8})$", re.M)
CREATED = re.compile(r"^peer (\d+) fx created (\d+)$", re.M)
BASE = ["--peers", "3", "--input", "--fx", "4", "--ticks", "900"]


def run(syncdemo, *args, quiet=True):
    done = subprocess.run([syncdemo, *args], capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"syncdemo {' '.join(args)} exited {done.returncode}: {done.stderr}")
    if quiet and done.stderr:
        sys.exit(f"syncdemo {' '.join(args)} logged: {done.stderr}")
    return done.stdout


def ticks(out):
    by_tick = {}
    for peer, tick, value in HASH.findall(out):
        by_tick.setdefault(int(tick), {})[int(peer)] = value
    return by_tick


def main():
    syncdemo, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    first = run(syncdemo, *BASE, "--shuffle", "1", "--record", scratch)
    hashes = ticks(first)
    if len(hashes) != 29:
        sys.exit(f"expected 29 hashed ticks:\n{first}")
    for tick, peers in hashes.items():
        if len(peers) != 3 or len(set(peers.values())) != 1:
            sys.exit(f"the peers differ at tick {tick}: {peers}")
    created = CREATED.findall(first)
    if len(created) != 3 or len({c for _, c in created}) != 1 or created[0][1] == "0":
        sys.exit(f"fx created lines: {created}")
    if first.count("mismatches 0\n") != 3:
        sys.exit(f"mismatches:\n{first}")
    for extra in (["--shuffle", "2"], ["--shuffle", "1", "--particle-workers", "4"],
                  ["--shuffle", "2", "--particle-workers", "0", "--particle-seed", "2"]):
        out = run(syncdemo, *BASE, *extra)
        if ticks(out) != hashes or CREATED.findall(out) != created:
            sys.exit(f"{' '.join(extra)} differs:\n{out}")

    path = os.path.join(scratch, "Auto_0.input")
    played = run(syncdemo, "--playback", path, "--fx", "4", "--ticks", "900")
    recorded = [(t, p[0]) for t, p in sorted(hashes.items())]
    replayed = [(int(t), v) for _, t, v in HASH.findall(played)]
    if replayed != recorded or "peer 0 mismatches 0" not in played:
        sys.exit(f"playback differs:\n{played}")
    if f"peer 0 fx created {created[0][1]}" not in played:
        sys.exit(f"playback created another count:\n{played}")
    bare = run(syncdemo, "--playback", path, "--ticks", "900", quiet=False)
    if "peer 0 mismatches 0" in bare:
        sys.exit(f"the effects reach no hash:\n{bare}")
    print(f"{len(hashes)} ticks alike on 3 peers, {created[0][1]} effects each")


if __name__ == "__main__":
    main()
