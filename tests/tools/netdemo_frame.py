#!/usr/bin/env python3
"""The socket service's bytes: a pump message in slot 0 and multiplexed with its
key in front, a hello with its 8-byte id, a ping of sequence 255, and ids no
class has refused.

usage: netdemo_frame.py NETDEMO
"""
import subprocess
import sys

CASES = [
    (["frame", "19"], "channel 2: 13 ff\n"),
    (["frame", "19", "--multiplex", "--key", "0x1122334455667788"],
     "channel 10: 88 77 66 55 44 33 22 11 13 ff\n"),
    (["frame", "hello", "--guid", "0x0102030405060708"],
     "channel 2: a5 a5 01 00 08 07 06 05 04 03 02 01\n"),
    (["frame", "ping", "--seq", "255"], "channel 3: a5 a5 03 ff\n"),
    (["frame", "17"], "channel 0: 11 ff\n"),
    (["frame", "20", "--key", "5"], "channel 3: 14 ff\n"),
]


def main():
    netdemo = sys.argv[1]
    failed = []
    for args, want in CASES:
        done = subprocess.run([netdemo, *args], capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or done.stdout != want:
            failed.append(f"{' '.join(args)}: got {done.stdout!r} ({done.returncode}), want {want!r}")
    for args in (["frame", "200"], ["frame", "300"], ["frame", "ping", "--seq", "256"]):
        done = subprocess.run([netdemo, *args], capture_output=True, text=True, timeout=60)
        if done.returncode == 0 or done.stdout:
            failed.append(f"{' '.join(args)}: accepted")
    if failed:
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
