#!/usr/bin/env python3
"""Every example of the README's tool table runs as written from the repository's
root and exits 0, with tools/bin/NAME standing for the built program; every tool has
its tools/bin link into the release build; and `talvek --help` exits 0 naming every
option the README lists.
Run as: readme_examples_test.py BUILD_DIR NAME=PATH..., the program (talvek) among them."""

import os
import re
import subprocess
import sys
import unittest

from tool_list import ROOT, GAME

README = os.path.join(ROOT, "README.md")
BIN = os.path.join(ROOT, "tools", "bin")
BUILD_DIR = ""
PATHS = {}


def table_rows():
    """[(tool, example)] of the README's tool table: rows "| `name` | what | `example` |"."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^\|\s*`([A-Za-z0-9_.-]+)`\s*\|[^|\n]*\|\s*`([^`\n]+)`\s*\|\s*$", text, re.M)


def readme_options():
    """The options of the README's option block: lines starting with "-NAME" or "+NAME"."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    block = text.split("## The program's options", 1)[-1].split("\n## ", 1)[0]
    names = []
    for line in block.splitlines():
        m = re.match(r"^    ([-+][A-Za-z_]+)(?:\s+[A-Z:]+)?(?:, ([-+][A-Za-z_]+))?", line)
        if m:
            names += [n for n in m.groups() if n]
    return names


def resolve(example):
    """The example with each tools/bin/NAME (also ../tools/bin/NAME) as the built path;
    the names it used, and those not built."""
    used, missing = [], []

    def swap(m):
        name = m.group(2)
        used.append(name)
        if name not in PATHS:
            missing.append(name)
            return m.group(0)
        return PATHS[name]

    return re.sub(r"((?:\.\./)*)tools/bin/([A-Za-z0-9_.-]+)", swap, example), used, missing


class ReadmeExamples(unittest.TestCase):
    def test_the_table_has_examples(self):
        self.assertTrue(table_rows(), "README.md has no tool table with examples")

    def test_every_example_runs(self):
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1")
        for tool, example in table_rows():
            with self.subTest(example):
                command, used, missing = resolve(example)
                self.assertIn(tool, used, f"the {tool} example does not run tools/bin/{tool}")
                self.assertEqual(missing, [], f"the example names tools not built: {example}")
                run = subprocess.run(["bash", "-c", command], cwd=ROOT, capture_output=True,
                                     text=True, timeout=300, env=env, stdin=subprocess.DEVNULL)
                self.assertEqual(run.returncode, 0, f"README example failed: {example}\n"
                                 f"{run.stderr[-2000:]}")

    def test_every_tool_has_its_link(self):
        for tool in [t for t, _ in table_rows()] + [GAME]:
            with self.subTest(tool):
                self.assertIn(tool, PATHS, f"{tool} is not built")
                link = os.path.join(BIN, tool)
                self.assertTrue(os.path.islink(link), f"tools/bin/{tool} is not a link")
                want = os.path.join("..", "..", "build-release",
                                    os.path.relpath(PATHS[tool], BUILD_DIR))
                self.assertEqual(os.readlink(link), want, f"tools/bin/{tool} points elsewhere")

    def test_help_exits_zero_with_the_options(self):
        self.assertIn(GAME, PATHS, "the program is not built")
        run = subprocess.run([PATHS[GAME], "--help"], capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 0, run.stderr)
        options = readme_options()
        self.assertIn("-virtualpad", options, "the README's option list lost its block")
        for option in options:
            self.assertIn(option, run.stdout, f"talvek --help does not name {option}")


if __name__ == "__main__":
    BUILD_DIR = sys.argv[1]
    for pair in sys.argv[2:]:
        name, _, path = pair.partition("=")
        PATHS[name] = path
    unittest.main(argv=sys.argv[:1])
