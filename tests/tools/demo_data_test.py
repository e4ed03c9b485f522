#!/usr/bin/env python3
"""The build's default target makes every demo data file the tests read (the munged
meshes, textures, clips, object data...): a build that makes only what its tests use
must still munge them, or its program and picture tests fail on a fresh clone.

Usage: demo_data_test.py NINJA BUILD_DIR LIST_FILE
"""
import re
import subprocess
import sys
import unittest

NINJA = BUILD = LIST = None


class DemoData(unittest.TestCase):
    def test_the_default_target_makes_every_demo_file(self):
        with open(LIST) as f:
            wanted = [line.strip() for line in f if line.strip()]
        self.assertTrue(wanted, "no demo data files listed")
        # The graph of what "all" makes: every file it reaches is a node's label.
        r = subprocess.run([NINJA, "-C", BUILD, "-t", "graph", "all"], capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        made = set(re.findall(r'\[label="([^"]*)"', r.stdout))
        missing = [w for w in wanted if w not in made]
        self.assertEqual(missing, [], "%d of %d demo files are not made by the default target"
                         % (len(missing), len(wanted)))


if __name__ == "__main__":
    NINJA, BUILD, LIST = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
