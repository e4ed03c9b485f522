#!/usr/bin/env python3
"""Lockstep under shuffled delivery: three peers steered by their pads print the
same checksum at every thirtieth tick whatever order each round's messages
arrive in; a peer that leaves is removed by the others after one agreed row.

usage: syncdemo_lockstep.py SYNCDEMO
"""
import re
import subprocess
import sys

LINE = re.compile(r"^peer (\d) world 0 tick (\d+) hash ([0-9a-f]{8})$", re.M)


def run(syncdemo, *args):
    done = subprocess.run([syncdemo, *args], capture_output=True, text=True, timeout=600)
    if done.returncode != 0 or done.stderr:
        sys.exit(f"syncdemo {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def main():
    syncdemo = sys.argv[1]
    hashes = {}
    for seed in ("1", "2"):
        out = run(syncdemo, "--peers", "3", "--input", "--shuffle", seed, "--ticks", "600")
        lines = LINE.findall(out)
        peers_per_tick = {}
        for peer, tick, value in lines:
            hashes.setdefault(int(tick), set()).add(value)
            peers_per_tick.setdefault(int(tick), set()).add(peer)
        ticks = sorted(peers_per_tick)
        if ticks != list(range(30, 600, 30)):
            sys.exit(f"shuffle {seed}: checksum ticks {ticks}")
        for tick, peers in peers_per_tick.items():
            if peers != {"0", "1", "2"}:
                sys.exit(f"shuffle {seed}: tick {tick} printed by {sorted(peers)}")
        if "mismatches 0" not in out or re.search(r"mismatches [1-9]", out):
            sys.exit(f"shuffle {seed}: a peer saw a mismatch:\n{out}")
    for tick, values in sorted(hashes.items()):
        if len(values) != 1:
            sys.exit(f"tick {tick}: hashes {sorted(values)} differ between peers or runs")

    out = run(syncdemo, "--peers", "3", "--input", "--leave", "2@300", "--ticks", "500")
    removed = re.findall(r"^peer (\d) removed player 2 after row (\d+)$", out, re.M)
    if sorted(p for p, _ in removed) != ["0", "1"] or len({r for _, r in removed}) != 1:
        sys.exit(f"removal lines {removed}:\n{out}")
    after = [int(t) for p, t, _ in LINE.findall(out) if p == "0"]
    if not after or max(after) < 450:
        sys.exit(f"the two left did not go on: {after}")
    print(f"{len(hashes)} ticks agree over two shuffles; player 2 removed after row {removed[0][1]}")


main()
