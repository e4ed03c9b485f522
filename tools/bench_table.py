#!/usr/bin/env python3
"""Pairs each benchmark "X_Ours..." with its "X_Peer..." and prints one row a pair."""
import json
import sys


def main(paths):
    rows = {}
    order = []
    for path in paths:
        with open(path) as f:
            text = f.read()
        if not text.strip():  # a binary whose benchmarks the filter left out
            continue
        data = json.loads(text)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
                continue
            name = b["name"]
            for side in ("_Ours", "_Peer"):
                if side in name:
                    key = name.replace(side, "", 1)
                    if key not in rows:
                        rows[key] = {}
                        order.append(key)
                    rows[key][side] = b["real_time"], b["time_unit"]
    width = max([len(k) for k in order] + [9])
    print(f"{'benchmark':<{width}}  {'ours':>14}  {'peer':>14}  {'ratio':>7}")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for key in order:
        pair = rows[key]
        if "_Ours" not in pair or "_Peer" not in pair:
            continue
        ours = pair["_Ours"][0] * scale[pair["_Ours"][1]]
        peer = pair["_Peer"][0] * scale[pair["_Peer"][1]]
        ratio = ours / peer if peer else float("inf")
        print(f"{key:<{width}}  {ours:>11.1f} ns  {peer:>11.1f} ns  {ratio:>7.2f}")


if __name__ == "__main__":
    main(sys.argv[1:])
