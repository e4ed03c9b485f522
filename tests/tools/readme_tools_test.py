#!/usr/bin/env python3
"""The README's tool table names exactly the programs the build makes."""

import sys
import unittest

from tool_list import built_tools, readme_tools


class ReadmeToolTable(unittest.TestCase):
    def test_table_matches_the_build(self):
        built, listed = built_tools(), readme_tools()
        self.assertTrue(built, "no programs found in the CMake files")
        self.assertEqual(sorted(built - listed), [], "built but missing from the README's table")
        self.assertEqual(sorted(listed - built), [], "in the README's table but not built")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
