#!/usr/bin/env python3
"""Lockstep under shuffled delivery: three peers steered by their pads print the
same checksum at every thirtieth tick whatever order each round's messages
arrive in. Peers that leave (one, the host, several, two at once) are each
removed by every peer still there after one agreed row, and the rest go on; a
divergence that starts between running peers is reported on every peer alike.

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

    # (peers, departures as (peer, tick)): each departed player is removed by every
    # peer still in the game at its tick, all at one row; the rest go on to the end.
    departures = [
        (3, [(2, 300)]),
        (3, [(0, 300)]),               # the host
        (4, [(1, 200), (3, 300)]),     # two, one after the other
        (4, [(0, 200), (1, 200)]),     # the host and the next, at once
    ]
    for peers, leaving in departures:
        args = ["--peers", str(peers), "--input", "--ticks", "500"]
        for peer, tick in leaving:
            args += ["--leave", f"{peer}@{tick}"]
        out = run(syncdemo, *args)
        removed = re.findall(r"^peer (\d) removed player (\d) after row (\d+)$", out, re.M)
        for peer, tick in leaving:
            present = [str(p) for p in range(peers)
                       if all(p != q or t > tick for q, t in leaving)]
            these = [(p, r) for p, player, r in removed if player == str(peer)]
            if sorted(p for p, _ in these) != present or len({r for _, r in these}) != 1:
                sys.exit(f"{' '.join(args)}: removal of player {peer} {these}:\n{out}")
        if re.search(r"mismatches [1-9]", out) or "WARN" in out:
            sys.exit(f"{' '.join(args)}: a mismatch or a warning:\n{out}")
        staying = [p for p in range(peers) if p not in {q for q, _ in leaving}]
        for p in staying:
            ticks = [int(t) for q, t, _ in LINE.findall(out) if q == str(p)]
            if not ticks or max(ticks) < 450:
                sys.exit(f"{' '.join(args)}: peer {p} did not go on: {ticks}")

    # A divergence between running peers: every peer reports it once and stops at
    # the same tick, the first checksum tick after it.
    out = run(syncdemo, "--peers", "3", "--perturb", "world", "--perturb-at", "45", "--ticks", "200")
    states = re.findall(r"^peer (\d): (\d+) ticks, gateway (\w+)$", out, re.M)
    dialogs = re.findall(r"^  dialog: .* value 1$", out, re.M)
    if (len(states) != 3 or {s for _, _, s in states} != {"stopped"} or
            len({t for _, t, _ in states}) != 1 or not 60 <= int(states[0][1]) < 90 or
            len(dialogs) != 3 or len(re.findall(r"^peer \d mismatches 1$", out, re.M)) != 3):
        sys.exit(f"the divergence at tick 45 is not reported alike:\n{out}")
    early = {v for p, t, v in LINE.findall(out) if t == "30"}
    if len(early) != 1:
        sys.exit(f"the peers differ before the divergence: {early}")
    print(f"{len(hashes)} ticks agree over two shuffles; {len(departures)} departure cases agree; "
          f"the divergence stops every peer at tick {states[0][1]}")


main()
