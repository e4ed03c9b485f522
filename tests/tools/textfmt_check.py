#!/usr/bin/env python3
"""textfmt as a user runs it: a missing separator is a counted error (exit 1, the
value after it reported, not passed off as success); the output for any input,
nested past the copy's limit too, reads back to itself.

Usage: textfmt_check.py TEXTFMT
"""

import subprocess
import sys


def run(tool, text):
    r = subprocess.run([tool], input=text.encode(), capture_output=True)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def main():
    tool = sys.argv[1]
    failures = []
    # (what, input, exit status)
    cases = [
        ("well formed", "Foo{A=1;B=2;}", 0),
        ("missing separator", "Foo{A=1 B=2;}", 1),
        ("missing separator in a list", "[1 2,3]", 1),
        ("nested past the limit", "[" * 300 + "1" + "]" * 300, 1),
        ("objects nested past the limit", "{a=" * 250 + "1" + ";}" * 250, 1),
    ]
    for what, text, status in cases:
        code, out, err = run(tool, text)
        if code != status:
            failures.append(f"{what}: exit {code}, expected {status}\n{err[-500:]}")
        if status and " 0 errors" in "\n" + err:
            failures.append(f"{what}: reports 0 errors")
        # The canonical form is a fixed point: read again, it comes back unchanged
        # and without errors.
        code2, out2, err2 = run(tool, out)
        if out2 != out:
            failures.append(f"{what}: output does not read back to itself\n{out[:300]}\n--\n{out2[:300]}")
        if code2 != 0:
            failures.append(f"{what}: output reads back with errors\n{err2[-500:]}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
