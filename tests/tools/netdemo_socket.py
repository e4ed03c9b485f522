#!/usr/bin/env python3
"""Two copies of the game on loopback over ENet: the sender attaches, both see
each other at index 1, the listener receives every System packet in order and
every Unreliable one, pings come back within 5 ms; a sender killed at 2 s is
reported lost within 6 s with no detach, and one leaving with a goodbye of
reason 9 is reported detached with it. Both ends impaired (5 % loss, 50 ms held
on arrival): every System packet still arrives in order, some Unreliable ones do
not, and a ping's round trip takes the two delays.

usage: netdemo_socket.py NETDEMO
"""
import re
import signal
import subprocess
import sys
import time


def listen(netdemo, *extra):
    proc = subprocess.Popen([netdemo, "socket", "--port", "0", "--seconds", "30", *extra],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = proc.stdout.readline()
    found = re.match(r"local id 0x([0-9a-f]{16})$", first.strip())
    if not found:
        proc.kill()
        sys.exit(f"listener said {first!r}")
    port = (int(found.group(1), 16) >> 16) & 0xFFFF
    return proc, port, first


def finish(proc, first):
    out, err = proc.communicate(timeout=60)
    return first + out, err


def latencies(out):
    return [float(v) for v in re.findall(r"^link index 1 latency ([0-9.]+) ", out, re.M)]


def check(cond, what, *outs):
    if not cond:
        sys.exit(what + "\n" + "\n----\n".join(outs))


def main():
    netdemo = sys.argv[1]

    listener, port, first = listen(netdemo)
    sender = subprocess.run([netdemo, "socket", "--connect", f"127.0.0.1:{port}", "--send", "500",
                             "--seconds", "4"], capture_output=True, text=True, timeout=60)
    out, err = finish(listener, first)
    check(sender.returncode == 0 and listener.returncode == 0, "exit status", out, err,
          sender.stdout, sender.stderr)
    check("attached index 1 id 0x" in out and "attached index 1 id 0x" in sender.stdout,
          "both attach at index 1", out, sender.stdout)
    check("received index 1 system 500 in order, unreliable 500 of 500\n" in out,
          "everything arrives", out)
    check("detached index 1 reason 23\n" in out, "the close says goodbye 23", out)
    lat = latencies(out) + latencies(sender.stdout)
    check(lat and min(lat) < 5.0, f"latency {lat}", out, sender.stdout)

    listener, port, first = listen(netdemo)
    sender = subprocess.Popen([netdemo, "socket", "--connect", f"127.0.0.1:{port}", "--send",
                               "500", "--seconds", "20"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(2)
    sender.send_signal(signal.SIGKILL)
    sender.wait()
    killed = time.monotonic()
    out, err = finish(listener, first)
    took = time.monotonic() - killed
    check("lost index 1\n" in out and "detached" not in out, "a killed sender is lost", out, err)
    check(took < 6.5, f"lost after {took:.1f} s", out)

    listener, port, first = listen(netdemo)
    sender = subprocess.run([netdemo, "socket", "--connect", f"127.0.0.1:{port}", "--send", "50",
                             "--seconds", "2", "--goodbye", "9"], capture_output=True, text=True,
                            timeout=60)
    out, err = finish(listener, first)
    check("detached index 1 reason 9\n" in out and "lost" not in out, "goodbye 9", out, err)

    impair = ["--impair", "loss=0.05,delay=50"]
    listener, port, first = listen(netdemo, *impair)
    sender = subprocess.run([netdemo, "socket", "--connect", f"127.0.0.1:{port}", "--send", "500",
                             "--seconds", "6", *impair], capture_output=True, text=True,
                            timeout=60)
    out, err = finish(listener, first)
    got = re.search(r"^received index 1 system 500 in order, unreliable (\d+) of 500$", out, re.M)
    check(got and int(got.group(1)) < 500, "impaired: reliable whole, unreliable short", out, err)
    lat = [v for v in latencies(out) if v > 0]
    check(lat and 90 <= lat[-1] <= 160, f"impaired latency {lat}", out)


if __name__ == "__main__":
    main()
