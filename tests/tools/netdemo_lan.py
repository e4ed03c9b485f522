#!/usr/bin/env python3
"""The LAN lobby between copies of netdemo on loopback: one advertiser found
once from 127.0.0.1, three found by one search, five copies holding the five
ports and a sixth refused, and (where a network namespace can be made) a search
whose every broadcast failed.

usage: netdemo_lan.py NETDEMO
"""
import subprocess
import sys
import time


def start(netdemo, *args):
    p = subprocess.Popen([netdemo, "lan", *args], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if args[0] == "advertise":
        p.stdout.readline()  # "advertising ..." once its port is held
    return p


def find(netdemo, *args):
    return subprocess.run([netdemo, "lan", "find", *args], capture_output=True, text=True,
                          timeout=30)


def main():
    netdemo = sys.argv[1]
    failed = []

    ads = [start(netdemo, "advertise", "--name", "Ann", "--players", "4", "--teams", "2",
                 "--seconds", "12")]
    done = find(netdemo)
    want = 'found "Ann" host type 1 players 4 teams 2 from 127.0.0.1\nsearch done, 1 found\n'
    if done.returncode != 0 or done.stdout != want:
        failed.append(f"one advertiser: got {done.stdout!r} ({done.returncode})")

    ads += [start(netdemo, "advertise", "--name", f"A{i}", "--seconds", "8") for i in (2, 3)]
    done = find(netdemo)
    if done.returncode != 0 or not done.stdout.endswith("search done, 3 found\n"):
        failed.append(f"three advertisers: got {done.stdout!r}")

    ads += [start(netdemo, "advertise", "--name", f"B{i}", "--seconds", "2") for i in (4, 5)]
    sixth = subprocess.run([netdemo, "lan", "advertise", "--name", "C", "--seconds", "1"],
                           capture_output=True, text=True, timeout=30)
    if sixth.returncode != 1 or "no free port 2100-2104" not in sixth.stderr:
        failed.append(f"sixth copy: {sixth.returncode} {sixth.stderr!r}")
    for p in ads:
        p.kill()
        p.wait(timeout=30)

    # Without any route a broadcast cannot leave: the search says so.
    lonely = subprocess.run(["unshare", "-n", netdemo, "lan", "find", "--broadcast",
                             "255.255.255.255"], capture_output=True, text=True, timeout=30)
    if lonely.returncode not in (0, 1) or "unshare" in lonely.stderr:
        pass  # no namespaces here: nothing to check
    elif lonely.returncode != 1 or "reached no broadcast address" not in lonely.stderr:
        failed.append(f"no route: {lonely.returncode} {lonely.stderr!r}")
    if failed:
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
