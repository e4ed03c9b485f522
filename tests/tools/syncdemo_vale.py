#!/usr/bin/env python3
"""The Vale played by two lockstep peers whose view cameras stand far apart.

A scout with a body walks east from (512, 512.5) and, in the second run, turns
back. Each peer's tiles follow the scout alone: at the first recentre (world x
820) the scout's body lies at physics x -204 on every peer; the crates 40 units
ahead of the start leave the physics box at the second recentre, where the one
of a non-persistent entity is destroyed and the persistent one parked, to be
unparked once the scout walks back; no terrain body is ever parked. Both peers
print the same checksums and streaming lines while their cameras differ, and
peer 0's recording replays without mismatch.

usage: syncdemo_vale.py SYNCDEMO LEVEL SCRATCH_DIR
"""
import os
import re
import shutil
import subprocess
import sys


def run(syncdemo, *args):
    done = subprocess.run([syncdemo, *args], capture_output=True, text=True, timeout=900)
    if done.returncode != 0:
        sys.exit(f"syncdemo {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def peer_lines(out, peer, exclude=("camera",)):
    prefix = f"peer {peer} "
    lines = [l[len(prefix):] for l in out.splitlines() if l.startswith(prefix)]
    return [l for l in lines if not l.startswith(exclude)]


def check_alike(out, what):
    cameras = set(re.findall(r"^peer \d+ camera (.*)$", out, re.M))
    if len(cameras) != 2:
        sys.exit(f"{what}: the peers' cameras do not stand apart: {cameras}\n{out}")
    first, second = peer_lines(out, 0), peer_lines(out, 1)
    if first != second:
        sys.exit(f"{what}: the peers differ:\n{out}")
    if "mismatches 0" not in first or not any(l.startswith("world 0 tick") for l in first):
        sys.exit(f"{what}: no clean checksums:\n{out}")
    return first


def main():
    syncdemo, level, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    common = ["--peers", "2", "--input", "--level", level]

    # Out and on: the determinism run, recorded, with the level named from its
    # Worlds folder as a player would name it.
    out = run(syncdemo, "--peers", "2", "--input", "--level", "Worlds/Vale/Vale.LevelData",
              "--ticks", "600", "--record", scratch)
    lines = check_alike(out, "600 ticks")
    if "terrain centre 4 1 live 9 recentres 4 offset 2048 0 512" not in lines:
        sys.exit(f"the Vale's tiles did not stream:\n{out}")
    recentres = [l for l in lines if " recentre " in l]
    if not recentres or not recentres[0].endswith("recentre 2 1 at 820.0 walker physics -204.0"):
        sys.exit(f"the first recentre is not at 820 with the scout at physics -204:\n{out}")
    for want in ("park CrateKept", "destroy CrateLoose"):
        if not any(l.endswith(want) for l in lines):
            sys.exit(f"no '{want}':\n{out}")
    if "terrain parked 0; CrateKept parked, CrateLoose destroyed" not in lines:
        sys.exit(f"the crates or the terrain bodies end wrong:\n{out}")
    played = run(syncdemo, "--playback", os.path.join(scratch, "Auto_0.input"), "--ticks", "600",
                 "--level", level)
    if "peer 0 mismatches 0" not in played:
        sys.exit(f"playback mismatches:\n{played}")
    recorded = [l for l in lines if l.startswith("world 0 tick")]
    replayed = [l for l in peer_lines(played, 0) if l.startswith("world 0 tick")]
    if replayed != recorded:
        sys.exit(f"playback printed other checksums:\n{played}")

    # Out and back: the kept crate returns to the world, the loose one stays gone.
    out = run(syncdemo, *common, "--ticks", "900", "--return-at", "400")
    lines = check_alike(out, "out and back")
    events = [l.split(" ", 2)[2] for l in lines
              if re.match(r"tick \d+ (park|unpark|destroy) ", l)]
    if events != ["park CrateKept", "destroy CrateLoose", "unpark CrateKept"] and \
            events != ["destroy CrateLoose", "park CrateKept", "unpark CrateKept"]:
        sys.exit(f"the crates' events are {events}:\n{out}")
    if "terrain parked 0; CrateKept in the world, CrateLoose destroyed" not in lines:
        sys.exit(f"the crates or the terrain bodies end wrong:\n{out}")
    if any(re.match(r"(tick \d+ )?(park|unpark) (Terrain_|\?)", l) for l in lines):
        sys.exit(f"a terrain or unknown body was parked:\n{out}")


if __name__ == "__main__":
    main()
