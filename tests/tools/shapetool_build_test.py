"""shapetool build on bad sources: exit 1, a line naming file:line and the bad
value, and no output file. Run as: shapetool_build_test.py SHAPETOOL."""

import os
import subprocess
import sys
import tempfile
import unittest

SHAPETOOL = None

CASES = [
    ("unknown kind", "box a 1 1 1\ncone b 1 2\n", ":2:", "'cone'"),
    ("bad number", "box a 1 x 1\n", ":1:", "'x'"),
    ("size not above 0", "sphere a 0\n", ":1:", "'0'"),
    ("box margin past a half extent", "box a 0.5 2 2 margin 3\n", ":1:", "'3'"),
    ("cylinder margin past a half extent", "cylinder c 1 0.2 1 y margin 0.5\n", ":1:", "'0.5'"),
    # Far below the default margin, the stored size cancels to a negative one.
    ("box thinner than the margin can hold", "box crate 0.6 1.5 6.4e-35\n", ":1:", "'crate'"),
    ("cylinder thinner than the margin can hold", "cylinder c 1 1e-30 1 y\n", ":1:", "'c'"),
    ("bad axis", "capsule a 0.5 2 w\n", ":1:", "'w'"),
    ("child named before", "compound c a 0 0 0\n", ":1:", "'a'"),
    ("name twice", "box a 1 1 1\nbox a 1 1 1\n", ":2:", "'a'"),
    ("heightfield too small", "heightfield h 1 9 1 0 1\n", ":1:", "'1'"),
    ("heightfield past the sample cap", "heightfield h 4097 2049 1 0 1\n", ":1:", "'h'"),
    ("negative mass", "body b -1 0 0 0 0 0 0 0 0 none\n", ":1:", "'-1'"),
    ("mass past any body's", "body b 1e38 0 0 0 0 0 0 0 0 none\n", ":1:", "'1e38'"),
    ("restitution past 1", "body b 1 0 2 0 0 0 0 0 0 none\n", ":1:", "'2'"),
    ("inertia past any body's", "body b 1 0 0 0 0 1e30 0 0 0 none\n", ":1:", "'1e30'"),
    ("centre of mass far away", "body b 1 0 0 0 0 0 0 -1e30 0 none\n", ":1:", "'-1e30'"),
    ("a box of 1e30", "box a 1 1e30 1\n", ":1:", "'1e30'"),
    ("a capsule of 1e30", "capsule c 1e30 2 y\n", ":1:", "'1e30'"),
    ("mesh span past the float range", "mesh m 0 -3e38 0 3e38 1 2\n", ":1:", "too wide"),
    ("no shape for the bundle", "body b 1 0 0 0 0 0 0 0 0 none\n", "no shape", ""),
]


class BuildRefusesBadSources(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            for what, text, where, value in CASES:
                with self.subTest(what):
                    source = os.path.join(tmp, "bad.txt")
                    out = os.path.join(tmp, "out.BtCol~c")
                    with open(source, "w") as f:
                        f.write(text)
                    r = subprocess.run([SHAPETOOL, "build", source, out], capture_output=True,
                                       text=True, timeout=60)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(where, r.stderr)
                    self.assertIn(value, r.stderr)
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    SHAPETOOL = sys.argv.pop(1)
    unittest.main()
