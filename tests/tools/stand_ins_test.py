#!/usr/bin/env python3
"""docs/stand-ins.md lists every stand-in header (the stubs/ folder of any source
folder) with the line "Replaced by: ..." that each header carries, so the list
cannot go stale.
Run with --write to regenerate the list from the headers."""

import os
import re
import sys
import unittest

from generated_block import read_block, write_block

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SRC = os.path.join(ROOT, "src")
DOC = os.path.join(ROOT, "docs", "stand-ins.md")
BEGIN = "<!-- stand-ins: generated from the headers by tests/tools/stand_ins_test.py --write -->"
END = "<!-- end of stand-ins -->"


def replacements():
    """{header path under the root: what replaces it}; None for a header without the line."""
    found = {}
    for folder in sorted(os.listdir(SRC)):
        stubs = os.path.join(SRC, folder, "stubs")
        if not os.path.isdir(stubs):
            continue
        for name in sorted(os.listdir(stubs)):
            if not name.endswith(".h"):
                continue
            with open(os.path.join(stubs, name), encoding="utf-8") as f:
                head = f.read(2000)
            m = re.search(r"^// Replaced by: (.+)$", head, re.M)
            found["src/%s/stubs/%s" % (folder, name)] = m.group(1).strip() if m else None
    return found


def table(found):
    rows = ["| header | replaced by |", "|---|---|"]
    rows += ["| `%s` | %s |" % (path, what) for path, what in sorted(found.items())]
    return "\n".join(rows)


class StandIns(unittest.TestCase):
    def test_every_stand_in_says_what_replaces_it(self):
        missing = [name for name, what in replacements().items() if not what]
        self.assertEqual(missing, [], "headers without a \"// Replaced by: ...\" line")

    def test_the_document_lists_the_headers(self):
        block = read_block(DOC, BEGIN, END)
        self.assertIsNotNone(block, "docs/stand-ins.md lost its generated block")
        self.assertEqual(block, table(replacements()),
                         "docs/stand-ins.md is stale: run tests/tools/stand_ins_test.py --write")


def write():
    write_block(DOC, BEGIN, END, table(replacements()))


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        write()
    else:
        unittest.main(argv=sys.argv[:1])
