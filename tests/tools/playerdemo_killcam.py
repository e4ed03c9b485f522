#!/usr/bin/env python3
"""playerdemo fight of one blow on a FrailDummy 2 ahead, seeds 1 to 40: every
kill camera starts on the tick of the killing blow with the world slowed to a
quarter, and ends 76 ticks later (0.625 s in ticks of 1/120) with the world at
full speed again; some seeds start one and some refuse; in a network game's
session no seed starts one.

Usage: playerdemo_killcam.py PLAYERDEMO DATA_DIR
"""

import os
import re
import subprocess
import sys

SEEDS = range(1, 41)
LINE = re.compile(r"tick (\d+) (.*)")


def fight(tool, data, seed, network):
    args = [tool, "fight", os.path.join(data, "Demo/Player/killcam.pad"), "--dummy", "FrailDummy",
            "--at", "0", "2", "--seed", str(seed), "--data", data]
    if network:
        args.append("--network")
    run = subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=300)
    if run.returncode != 0:
        return None, "exit %d: %s" % (run.returncode, run.stderr.strip()[-400:])
    lines = []
    for text in run.stdout.splitlines():
        m = LINE.match(text)
        if m:
            lines.append((int(m.group(1)), m.group(2)))
    return lines, None


def check(lines):
    """The kill camera's lines of one run: (started, problem)."""
    starts = [i for i, (_, what) in enumerate(lines) if what.startswith("killcam start")]
    if len(starts) > 1:
        return True, "more than one kill camera"
    if not starts:
        if any(what.startswith(("killcam", "timescale")) for _, what in lines):
            return False, "a kill camera or time scale line without a start"
        return False, None
    i = starts[0]
    tick = lines[i][0]
    before = [what for t, what in lines[:i] if t == tick]
    if "hit FrailDummy kDAMAGE_Normal" not in before:
        return True, "the start at tick %d follows no blow of that tick" % tick
    after = [(t, what) for t, what in lines[i + 1:] if what.startswith(("killcam", "timescale"))]
    expected = [(tick, "timescale 0.25"), (tick + 76, "killcam end"), (tick + 76, "timescale 1")]
    if after != expected:
        return True, "after the start at tick %d: %s, expected %s" % (tick, after, expected)
    return True, None


def main():
    tool, data = sys.argv[1], sys.argv[2]
    failures = []
    started = refused = 0
    for seed in SEEDS:
        for network in (False, True):
            lines, error = fight(tool, data, seed, network)
            what = "seed %d%s" % (seed, " --network" if network else "")
            if error:
                failures.append("%s: %s" % (what, error))
                continue
            if not any(w == "hit FrailDummy kDAMAGE_Normal" for _, w in lines):
                failures.append("%s: the blow did not land" % what)
                continue
            start, problem = check(lines)
            if problem:
                failures.append("%s: %s" % (what, problem))
            if network:
                if start:
                    failures.append("%s: a kill camera in a network game" % what)
            elif start:
                started += 1
            else:
                refused += 1
    if not started or not refused:
        failures.append("over seeds 1-40: %d kill cameras and %d refusals; expected some of each" %
                        (started, refused))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
