#!/usr/bin/env python3
"""Pairs each benchmark "X_Ours..." with its "X_Peer..." and prints one row a pair.

Every repetition of a pair gives one ratio (ours / peer by time); the row shows the
median time of each side and the median ratio with its min-max over repetitions.
A benchmark named "X_Peer<Label>..." is an extra peer of X and gets its own row.
A benchmark that failed is named under the table, and so is a results file cut
short (its binary ended mid-run): every whole record still counts, and every
other row is printed. A benchmark without a side in its name, an "Ours" without a
peer and a peer without its "Ours" are named too: every speed goal has a peer.
Exit status 1 when anything failed or lacks its pair.
"""
import json
import re
import statistics
import sys

SIDE = re.compile(r"_(Ours|Peer[A-Za-z0-9]*)(?=[</]|$)")
RUN_SETTING = re.compile(r"/(iterations:[0-9]+|manual_time|real_time)(?=/|$)")
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def records(text):
    """The benchmark records of a results file; (records, whole). A file cut short
    gives the records written in full before the cut."""
    try:
        return json.loads(text).get("benchmarks", []), True
    except json.JSONDecodeError:
        pass
    at = text.find('"benchmarks"')
    at = text.find("[", at) if at >= 0 else -1
    found = []
    if at < 0:
        return found, False
    decoder = json.JSONDecoder()
    at += 1
    while True:
        while at < len(text) and text[at] in " \t\r\n,":
            at += 1
        if at >= len(text) or text[at] != "{":
            break
        try:
            record, at = decoder.raw_decode(text, at)
        except json.JSONDecodeError:
            break
        found.append(record)
    return found, False


def main(paths):
    runs = {}  # key -> side -> {repetition: ns}
    order = []
    failures = []  # one line each, printed under the table
    failed = set()  # keys with a failed side: their pair is not asked for
    sideless = []
    for path in paths:
        try:
            with open(path) as f:
                text = f.read()
        except OSError as e:
            failures.append(f"{path}: cannot be read ({e.strerror})")
            continue
        if not text.strip():  # a binary whose benchmarks the filter left out
            continue
        benchmarks, whole = records(text)
        if not whole:
            failures.append(f"{path}: cut short after {len(benchmarks)} records")
        for b in benchmarks:
            if b.get("error_occurred"):
                message = f"{b.get('name', '?')}: {b.get('error_message', 'failed')}"
                if message not in failures:
                    failures.append(message)
                m = SIDE.search(b.get("name", ""))
                if m:
                    failed.add(b["name"][: m.start()] + b["name"][m.end():])
                continue
            if b.get("run_type") == "aggregate" or "real_time" not in b:
                continue
            m = SIDE.search(b["name"])
            if not m:
                if b["name"] not in sideless:
                    sideless.append(b["name"])
                continue
            key = b["name"][: m.start()] + b["name"][m.end():]
            # How a row was run (fixed iterations, its own timer) is not part of its name.
            key = RUN_SETTING.sub("", key)
            side = m.group(1)
            if key not in runs:
                runs[key] = {}
                order.append(key)
            rep = b.get("repetition_index", 0)
            runs[key].setdefault(side, {})[rep] = b["real_time"] * SCALE[b["time_unit"]]
    unpaired = [f"{name}: neither _Ours nor _Peer in its name" for name in sideless]
    rows = []
    for key in sorted(order):  # random interleaving scatters the file's order
        sides = runs[key]
        ours = sides.get("Ours")
        if key in failed:
            pass
        elif not ours:
            unpaired.append(f"{key}: a peer without its _Ours")
        elif len(sides) == 1:
            unpaired.append(f"{key}: _Ours without a peer")
        if not ours:
            continue
        for side in sorted(s for s in sides if s != "Ours"):
            peer = sides[side]
            reps = sorted(set(ours) & set(peer))
            if not reps:
                continue
            ratios = [ours[r] / peer[r] if peer[r] else float("inf") for r in reps]
            label = key if side == "Peer" else f"{key} [{side[4:]}]"
            rows.append((label, statistics.median(ours[r] for r in reps),
                         statistics.median(peer[r] for r in reps),
                         statistics.median(ratios), min(ratios), max(ratios), len(reps)))
    width = max([len(r[0]) for r in rows] + [9])
    print(f"{'benchmark':<{width}}  {'ours':>14}  {'peer':>14}  {'ratio':>7}  {'min-max':>13}  reps")
    for label, o, p, med, lo, hi, n in rows:
        print(f"{label:<{width}}  {o:>11.1f} ns  {p:>11.1f} ns  {med:>7.2f}  "
              f"{lo:>5.2f}-{hi:<6.2f}  {n:>4}")
    for line in failures:
        print(f"FAILED {line}")
    for line in unpaired:
        print(f"UNPAIRED {line}")
    return 1 if failures or unpaired else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
