#!/usr/bin/env python3
"""bench_table.py over results with failures: a benchmark that failed is named, a
results file cut short still gives its whole records, a benchmark without its pair
is named, and every other pair keeps its row.

Usage: bench_table_test.py BENCH_TABLE SCRATCH_DIR
"""

import json
import os
import subprocess
import sys


def run(name, rep, ns, error=None):
    r = {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": rep,
         "real_time": ns, "cpu_time": ns, "time_unit": "ns", "iterations": 1}
    if error:
        r["error_occurred"] = True
        r["error_message"] = error
    return r


def main():
    table, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    whole = {"context": {}, "benchmarks": [
        run("Alpha_Ours", 0, 100), run("Alpha_Peer", 0, 200),
        run("Broken_Ours", 0, 0, "not every entry loaded"), run("Broken_Peer", 0, 50),
        run("Lonely_Ours", 0, 10), run("Orphan_Peer", 0, 10), run("Plain", 0, 10),
        # How a row runs (fixed iterations, its own timer) does not part it from its pair.
        run("Timed_Ours/8", 0, 10), run("Timed_PeerWhole/8/iterations:1/manual_time", 0, 90),
    ]}
    cut = {"context": {}, "benchmarks": [
        run("Gamma_Ours", 0, 300), run("Gamma_Peer", 0, 100), run("Delta_Ours", 0, 10),
    ]}
    cut_text = json.dumps(cut, indent=2)
    cut_text = cut_text[: cut_text.index('"Delta_Ours"') + 20]  # the binary aborted here
    paths = [os.path.join(scratch, "whole.json"), os.path.join(scratch, "cut.json")]
    with open(paths[0], "w") as f:
        json.dump(whole, f)
    with open(paths[1], "w") as f:
        f.write(cut_text)
    r = subprocess.run([sys.executable, table] + paths, capture_output=True, text=True)
    failures = []
    if r.returncode != 1:
        failures.append(f"exit {r.returncode}, expected 1")
    lines = r.stdout.splitlines()
    for row in ("Alpha", "Gamma", "Timed/8 [Whole]"):
        if not any(l.startswith(row + " ") for l in lines):
            failures.append(f"no row for {row}")
    if not any("FAILED Broken_Ours" in l and "not every entry loaded" in l for l in lines):
        failures.append("the failed benchmark is not named")
    if not any("FAILED" in l and "cut.json" in l for l in lines):
        failures.append("the cut file is not named")
    for name, reason in (("Lonely", "without a peer"), ("Orphan", "without its _Ours"),
                         ("Plain", "neither")):
        if not any(l.startswith(f"UNPAIRED {name}") and reason in l for l in lines):
            failures.append(f"{name} is not named as unpaired")
    if any(l.startswith("UNPAIRED Timed") for l in lines):
        failures.append("a row's run settings part it from its pair")
    if any(l.startswith("UNPAIRED Broken") for l in lines):
        failures.append("a failed pair is also called unpaired")
    if any(l.startswith("Broken ") for l in lines):
        failures.append("a row for the failed pair")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(r.stdout, r.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
