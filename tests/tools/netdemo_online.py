#!/usr/bin/env python3
"""The online lobby through the lobby service: lobbyd on a loopback port, one
copy advertising a public game, others searching: found with its members,
lobby and owner; an enum filter that does not match and a friends-only lobby
find nothing; the advertiser killed, its lobby is gone.

usage: netdemo_online.py NETDEMO LOBBYD
"""
import re
import subprocess
import sys
import time

PORT = 27141


def main():
    netdemo, lobbyd = sys.argv[1], sys.argv[2]
    service = f"127.0.0.1:{PORT}"
    failed = []
    server = subprocess.Popen([lobbyd, "--port", str(PORT)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        if line != f"lobbyd listening on {service}\n":
            sys.exit(f"lobbyd said {line!r}")

        def advertise(*args):
            p = subprocess.Popen([netdemo, "online", "advertise", "--lobbyd", service, *args],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            return p, p.stdout.readline()

        def find(*args):
            return subprocess.run([netdemo, "online", "find", "--lobbyd", service, *args],
                                  capture_output=True, text=True, timeout=30)

        ann, said = advertise("--name", "Ann", "--type", "public", "--players", "4",
                              "--enum", "0=0", "--seconds", "30")
        m = re.fullmatch(r"lobby (\d+) owner (\d+)\n", said)
        if not m:
            sys.exit(f"advertiser said {said!r}")
        lobby, owner = m.groups()
        # The description is written right after the lobby's creation.
        time.sleep(0.5)
        done = find()
        want = (f'found "Ann" host type 4 members 1/4 lobby {lobby} owner {owner}\n'
                "search done, 1 found\n")
        if done.returncode != 0 or done.stdout != want:
            failed.append(f"find: got {done.stdout!r} ({done.returncode}) want {want!r}")
        done = find("--enum", "0=1")
        if done.stdout != "search done, 0 found\n":
            failed.append(f"another enum value: got {done.stdout!r}")
        bob, said = advertise("--name", "Bob", "--type", "friends", "--players", "4",
                              "--seconds", "30")
        time.sleep(0.5)
        done = find()
        if done.stdout != want:
            failed.append(f"friends-only listed: got {done.stdout!r}")
        ann.kill()
        ann.wait()
        time.sleep(0.5)
        done = find()
        if done.stdout != "search done, 0 found\n":
            failed.append(f"after the kill: got {done.stdout!r}")
        bob.kill()
        bob.wait()
        # Without the service nobody is logged on.
        done = subprocess.run([netdemo, "online", "find", "--lobbyd", "127.0.0.1:1"],
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 1 or "no lobby service" not in done.stderr:
            failed.append(f"no service: {done.returncode} {done.stderr!r}")
    finally:
        server.terminate()
        server.wait(timeout=10)
    if server.returncode != 0:
        failed.append(f"lobbyd ended with {server.returncode}")
    if failed:
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
