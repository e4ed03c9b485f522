#!/usr/bin/env python3
"""tools/check-layering on small fixture trees: each case writes a tree, runs the
script and expects its exit status and the folders named in its complaints."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "check-layering")

# A three-layer tree that is sound: low <- mid <- top, top reaching low through mid.
SOUND = {
    "low/CMakeLists.txt": "engine_library(low PUBLIC_LIBS Threads::Threads)\n",
    "low/Low.h": "#pragma once\n",
    "mid/CMakeLists.txt": "engine_library(mid DEPS low STARTUP MidStartup.cpp)\n",
    "mid/Mid.cpp": '#include "mid/Mid.h"\n#include "low/Low.h"\n#include <vector>\n',
    "mid/Mid.h": "#pragma once\n",
    "top/CMakeLists.txt": "engine_library(top\n  DEPS mid ZLIB::ZLIB\n  EXCLUDE Main.cpp)\n",
    "top/sub/Top.cpp": '#include "top/Top.h"\n#include "mid/Mid.h"\n#include "low/Low.h"\n',
}

CASES = [
    # (name, files changed from SOUND (None removes), expected status, expected text)
    ("sound tree passes", {}, 0, []),
    ("upward include fails", {"low/Low.cpp": '#include "top/Top.h"\n'}, 1,
     ["low/Low.cpp:1: includes top/"]),
    ("include beside an undeclared folder fails",
     {"mid/Other.h": '#pragma once\n\n#include "top/sub/Top.h"\n'}, 1,
     ["mid/Other.h:3: includes top/"]),
    ("a dependency dropped from DEPS fails",
     {"top/CMakeLists.txt": "engine_library(top DEPS ZLIB::ZLIB EXCLUDE Main.cpp)\n"}, 1,
     ["top/sub/Top.cpp:2: includes mid/", "top/sub/Top.cpp:3: includes low/"]),
    ("a new folder is checked from its own declaration",
     {"gfx/CMakeLists.txt": "engine_library(gfx DEPS low)\n",
      "gfx/Gfx.cpp": '#include "low/Low.h"\n#include "mid/Mid.h"\n'}, 1,
     ["gfx/Gfx.cpp:2: includes mid/"]),
    ("a commented-out dependency does not count",
     {"top/CMakeLists.txt": "engine_library(top # DEPS mid\n  DEPS ZLIB::ZLIB)\n"}, 1,
     ["top/sub/Top.cpp:2: includes mid/"]),
    ("a cycle of declarations fails",
     {"low/CMakeLists.txt": "engine_library(low DEPS top)\n"}, 1,
     ["lead back to itself"]),
    ("system and unknown-folder includes are ignored",
     {"low/Sys.cpp": '#include <top/Top.h>\n#include "thirdparty/x.h"\n'}, 0, []),
    ("a library inside a folder is checked from its own declaration",
     {"mid/sub/CMakeLists.txt": "engine_library(midsub DEPS mid low)\n",
      "mid/sub/Sub.cpp": '#include "mid/Mid.h"\n#include "top/Top.h"\n'}, 1,
     ["mid/sub/Sub.cpp:2: includes top/ but mid/sub does not depend on top"]),
    ("a library inside a folder may reach what it declares",
     {"top/sub/CMakeLists.txt": "engine_library(topsub DEPS top)\n"}, 0, []),
    ("its parent may not include it without the dependency",
     {"mid/sub/CMakeLists.txt": "engine_library(midsub DEPS mid)\n",
      "mid/sub/Sub.h": "#pragma once\n",
      "mid/Use.cpp": '#include "mid/sub/Sub.h"\n'}, 1,
     ["mid/Use.cpp:1: includes mid/sub/"]),
    ("a folder without a declaration fails",
     {"odd/CMakeLists.txt": "add_library(odd STATIC Odd.cpp)\n"}, 1,
     ["expected one engine_library() call"]),
]


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for name, changes, status, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                files = dict(SOUND)
                files.update(changes)
                for rel, text in files.items():
                    if text is None:
                        continue
                    path = os.path.join(tmp, "src", rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                run = subprocess.run([sys.executable, SCRIPT, os.path.join(tmp, "src")],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stderr)
                for text in expected:
                    self.assertIn(text, run.stderr)
                if status == 0:
                    self.assertEqual(run.stderr, "")

    def test_missing_root_is_an_error(self):
        run = subprocess.run([sys.executable, SCRIPT, "/nonexistent/src"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)


if __name__ == "__main__":
    unittest.main()
