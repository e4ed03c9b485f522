"""The command-line programs the build makes: every add_executable of tools/ and of
src/ except the game itself, read from the CMake files."""

import os
import re

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GAME = "talvek"


def built_tools(root=ROOT):
    names = set()
    for top in ("tools", "src"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            if "CMakeLists.txt" not in files:
                continue
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            names.update(re.findall(r"add_executable\(\s*([A-Za-z0-9_.-]+)", text))
    names.discard(GAME)
    return names


def readme_tools(root=ROOT):
    """The first column of the README's tool table: rows "| `name` | ... |"."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        return set(re.findall(r"^\|\s*`([A-Za-z0-9_.-]+)`\s*\|", f.read(), re.M))
