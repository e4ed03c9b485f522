#!/usr/bin/env python3
"""Two copies of the game in two network namespaces joined by a switch that
delays 100 ms each way and drops 5 % of the datagrams: every System packet
arrives in order, some Unreliable ones do not, pings take the round trip and see
the loss; a sender killed at 2 s is lost within 6 s, with no detach; a sender
leaving with goodbye 23 is detached with it. Skipped (77) where netlab may not
build its network.

usage: netlab_netdemo.py NETLAB NETDEMO
"""
import re
import subprocess
import sys
import time

SKIP = 77


def lab(netlab, netdemo, options, sender):
    cmd = [netlab, "--hosts", "2", "--timeout", "60", *options, "--",
           netdemo, "socket", "--port", "2210", "--seconds", "40", ":::",
           netdemo, "socket", "--connect", "{addr:0}:2210", "--port", "2210", *sender]
    started = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if done.returncode == SKIP:
        print(done.stderr.strip())
        sys.exit(SKIP)
    host0 = [line[len("host 0: "):] for line in done.stdout.splitlines()
             if line.startswith("host 0: ")]
    return "\n".join(host0) + "\n", done, time.monotonic() - started


def check(cond, what, done):
    if not cond:
        sys.exit(f"{what}\n{done.stdout}\n{done.stderr}")


def main():
    netlab, netdemo = sys.argv[1], sys.argv[2]
    out, done, _ = lab(netlab, netdemo, ["--loss", "0.05", "--delay", "100"],
                       ["--send", "500", "--seconds", "10"])
    got = re.search(r"^received index 1 system 500 in order, unreliable (\d+) of 500$", out, re.M)
    check(got and int(got.group(1)) < 500, "reliable whole, unreliable short", done)
    links = re.findall(r"^link index 1 latency ([0-9.]+) jitter [0-9.]+ loss ([0-9.]+)$", out, re.M)
    lat = [float(l) for l, _ in links if float(l) > 0]
    check(lat and 180 <= lat[-1] <= 300, f"round trip {lat}", done)
    check(any(float(x) > 0 for _, x in links), "some pings lost", done)

    out, done, _ = lab(netlab, netdemo, ["--kill", "1@2"], ["--send", "500", "--seconds", "30"])
    check("lost index 1\n" in out and "detached" not in out, "a killed sender is lost", done)
    # Killed 3 s in (host 1 starts a second after host 0); lost within 6 s of it.
    lines = done.stdout
    check(lines.count("host 0: link index 1") <= 3 + 6, "lost late", done)

    out, done, _ = lab(netlab, netdemo, [], ["--send", "50", "--seconds", "3", "--goodbye", "23"])
    check("detached index 1 reason 23\n" in out and "lost" not in out, "goodbye 23", done)


if __name__ == "__main__":
    main()
