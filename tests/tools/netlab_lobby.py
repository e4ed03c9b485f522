#!/usr/bin/env python3
"""Lobbies across network namespaces: one host advertises on the LAN and two
others find it from 10.77.0.1; with the lobby service on host 0's address, a
game advertised there is found from the other host. Skipped (77) where netlab
may not build its network.

usage: netlab_lobby.py NETLAB NETDEMO LOBBYD
"""
import os
import re
import subprocess
import sys

SKIP = 77


def lab(netlab, lobbyd, options, commands):
    cmd = [netlab, "--timeout", "60", *options, "--"]
    for i, command in enumerate(commands):
        if i:
            cmd.append(":::")
        cmd += command
    env = dict(os.environ, NETLAB_LOBBYD=lobbyd)
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
    if done.returncode == SKIP:
        print(done.stderr.strip())
        sys.exit(SKIP)
    return done


def lines_of(done, host):
    prefix = f"host {host}: "
    return [line[len(prefix):] for line in done.stdout.splitlines() if line.startswith(prefix)]


def main():
    netlab, netdemo, lobbyd = sys.argv[1:4]
    failed = []
    done = lab(netlab, lobbyd, ["--hosts", "3"],
               [[netdemo, "lan", "advertise", "--name", "Ann", "--players", "4", "--teams", "2",
                 "--broadcast", "all", "--seconds", "8"],
                [netdemo, "lan", "find", "--broadcast", "all"]])
    want = ['found "Ann" host type 1 players 4 teams 2 from 10.77.0.1', "search done, 1 found"]
    for host in (1, 2):
        if lines_of(done, host) != want:
            failed.append(f"lan host {host}: {lines_of(done, host)}\n{done.stderr}")

    done = lab(netlab, lobbyd, ["--hosts", "2", "--lobbyd"],
               [[netdemo, "online", "advertise", "--lobbyd", "{lobbyd}", "--name", "Ann",
                 "--players", "4", "--seconds", "6"],
                [netdemo, "online", "find", "--lobbyd", "{lobbyd}"]])
    said = lines_of(done, 0)
    m = re.fullmatch(r"lobby (\d+) owner (\d+)", said[0]) if said else None
    if not m:
        failed.append(f"online advertiser: {said}\n{done.stderr}")
    else:
        want = [f'found "Ann" host type 4 members 1/4 lobby {m.group(1)} owner {m.group(2)}',
                "search done, 1 found"]
        if lines_of(done, 1) != want:
            failed.append(f"online finder: {lines_of(done, 1)}\n{done.stderr}")
    if failed:
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
