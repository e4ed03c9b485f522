#!/usr/bin/env python3
"""savetool end to end: a text written as a save file reads back with its header;
damaged and missing files fail with exit 1, the save status printed; no temporary
file is left behind. Run as: savetool_check.py SAVETOOL SCRATCH."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

TOOL, SCRATCH = sys.argv[1], sys.argv[2]


def run(*args):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True, timeout=60)


class Savetool(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)

    def path(self, name):
        return os.path.join(SCRATCH, name)

    def test_a_written_text_reads_back_with_its_header(self):
        with open(self.path("t.txt"), "w") as f:
            f.write('SaveGameData{PlayerPosition=<1,2,3>;}')
        out = run("write", self.path("auto.sav.sav"), "KQSG", "11", self.path("t.txt"))
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(self.path("auto.sav.sav"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:4], b"GSQK")
        self.assertEqual(struct.unpack("<II", data[4:12]), (11, 38))
        self.assertEqual(data[-1:], b"\0")
        self.assertEqual(sorted(os.listdir(SCRATCH)), ["auto.sav.sav", "t.txt"])
        out = run("read", self.path("auto.sav.sav"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, "magic KQSG version 11 length 38 status 0\n"
                                     "SaveGameData{PlayerPosition=<1,2,3>;}\n")

    def test_damaged_and_missing_files_fail_with_exit_1(self):
        cases = [("short", b"GSQK\x0b\0\0\0", 6),
                 ("long", b"GSQK\x0b\0\0\0\x09\0\0\0ab\0", 6),
                 ("nozero", b"GSQK\x0b\0\0\0\x02\0\0\0ab", 6)]
        for name, data, status in cases:
            with open(self.path(name), "wb") as f:
                f.write(data)
            out = run("read", self.path(name))
            self.assertEqual(out.returncode, 1, name)
            self.assertIn("status %d" % status, out.stdout, name)
            self.assertIn(name, out.stderr, name)
        out = run("read", self.path("missing"))
        self.assertEqual(out.returncode, 1)
        self.assertIn("missing: no such file", out.stderr)
        # A write that cannot be made fails too: a folder stands where the file would.
        with open(self.path("t.txt"), "w") as f:
            f.write("x")
        os.mkdir(self.path("folder"))
        out = run("write", self.path("folder"), "KQSG", "11", self.path("t.txt"))
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn("not written", out.stderr)

    def test_a_text_beyond_the_save_limit_is_status_5(self):
        # 200 MB of text without a zero byte.
        with open(self.path("big.txt"), "wb") as f:
            chunk = b"x" * (1 << 20)
            for _ in range(200):
                f.write(chunk)
        out = run("write", self.path("big.sav"), "KQSG", "11", self.path("big.txt"))
        self.assertEqual(out.returncode, 5, out.stderr)
        self.assertIn("beyond the save limit", out.stderr)
        self.assertNotIn("FATAL", out.stderr)
        self.assertFalse(os.path.exists(self.path("big.sav")))

    def test_bad_magic_and_version_are_usage_errors(self):
        with open(self.path("t.txt"), "w") as f:
            f.write("x")
        for magic, version in (("KQS", "11"), ("KQSG", "x"), ("KQSG", "")):
            out = run("write", self.path("o"), magic, version, self.path("t.txt"))
            self.assertEqual(out.returncode, 2, (magic, version))
            self.assertFalse(os.path.exists(self.path("o")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
