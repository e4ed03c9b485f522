#!/usr/bin/env python3
"""docs/layout.md draws the source folders' floors from their CMake declarations
(engine_library(NAME DEPS ...) in src/*/CMakeLists.txt), so the page cannot go
stale; and world code names nothing of the layers above it nor of the input
devices. Run with --write to regenerate the page's table."""

import importlib.machinery
import importlib.util
import os
import re
import sys
import unittest

from generated_block import read_block, write_block

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SRC = os.path.join(ROOT, "src")
DOC = os.path.join(ROOT, "docs", "layout.md")
BEGIN = "<!-- layout: generated from the CMake declarations by tests/tools/layout_test.py --write -->"
END = "<!-- end of layout -->"

# What each folder holds, one line; a new folder gets its line here.
HOLDS = {
    "platform": "the operating system's side (SDL2, POSIX), platform/gpu, the graphics device, and platform/audio, the audio kit",
    "platform/flash": "the Flash kit: our movie runtime (movies, views, scripts, glyphs) behind the kit's interfaces",
    "core": "application frame, memory, logging, containers, strings, names, threads, tasks, math",
    "reflect": "class registry, attributes, messages, data streams, prototypes, curves, modifiers",
    "input": "keyboard, mouse and gamepads, the input script, the virtual pads' states",
    "resources": "files, IO threads, resource types and managers, packs, munged files, the cache",
    "nav": "navigation graphs and their searches (waypoints, A*)",
    "audio": "the sound manager over the audio kit, the bank metadata resources; later dialogue and video",
    "physics": "Bullet worlds, filters, bodies, ghost regions, queries",
    "net": "network messages, in-process sessions, the socket service, the sync trace, session descriptions and the LAN and online lobbies",
    "platform/online": "peer-to-peer packets on channels over ENet or an in-memory switch, the user's identity, the lobby service's core and its client",
    "ui": "the system dialog queue and line-code texts, and the Flash interface: the manager and its movies, the kit's renderer, snapshots, textures, files and images",
    "world": "entities, components, prototypes, levels, triggers, the simulation manager and its "
             "worlds, lockstep sync; world/stubs holds the stand-ins",
    "script": "the script states, the catalogue of script libraries, host services",
    "cutscene": "the cutscene manager, its trigger and the tutorial cards",
    "rules": "game rules, missions, profiles, options, saves, checkpoints, unlocks, the HUD",
    "anim": "skeletons, clips, blend trees, skinning, animation events, look-at and foot IK",
    "camera": "cameras, the camera manager and controllers, shakes and rumble",
    "gfx": "graphics manager, textures, meshes, compiled effects, render contexts",
    "scene": "the scene graph, render snapshots, the render thread and its passes",
    "combat": "weapons, projectiles, explosions, damage and reactions: so far the damage core, explosions, the weapon component and melee sweeps",
    "player": "the player character: its locomotion, stances and movement",
    "player/combo": "the melee combo graph, its records and the action that plays a move",
    "player/control": "the player's controller and its states, above the fighting code",
    "gameplay": "buffs, bosses, ambient actors (empty yet)",
    "gameplay/inventory": "what a character carries: pickups, weapon slots, items by joint",
    "terrain": "terrain tiles streamed with heightfield and static collision, the entity partition",
    "effects": "effect resources and their timelines, the effect manager, the effect component, shake, sound, child-effect and particle events",
    "particles": "particle systems, their manager, vertex builders and snapshots",
    "clothsim": "chains, hair, rings and cloth: the solvers, the simulation components, their data",
    "game": "the game program: start-up, the frame, the front end, the saves' script side",
}


def layering():
    path = os.path.join(ROOT, "tools", "check-layering")
    loader = importlib.machinery.SourceFileLoader("check_layering", path)
    found = importlib.util.spec_from_loader("check_layering", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def declarations():
    """[(floor, folder, [in-tree DEPS folders])], lowest floor first; the floor of a
    folder is one above the highest of its dependencies."""
    folder_target, deps, errors = layering().read_declarations(SRC)
    if errors:
        raise AssertionError("; ".join(errors))
    target_folder = {t: f for f, t in folder_target.items()}
    inner = {f: sorted(target_folder[d] for d in deps[t] if d in target_folder)
             for f, t in folder_target.items()}
    floors = {}

    def floor(folder, seen=()):
        if folder in seen:
            raise AssertionError(f"{folder}: its declared dependencies lead back to itself")
        if folder not in floors:
            floors[folder] = 1 + max((floor(d, seen + (folder,)) for d in inner[folder]),
                                     default=-1)
        return floors[folder]

    rows = [(floor(f), f, inner[f]) for f in inner]
    return sorted(rows)


def row(floor, folder, deps):
    holds = HOLDS.get(folder, "")
    return "| %d | `%s/` | %s | %s |" % (floor, folder, holds,
                                        ", ".join(deps) if deps else "(none)")


def table():
    lines = ["| floor | folder | what it holds | declared DEPS under src/ |", "|---|---|---|---|"]
    return "\n".join(lines + [row(*r) for r in declarations()])


def folder_of(line):
    m = re.match(r"^\|\s*\d+\s*\|\s*`([^`]+)/`", line)
    return m.group(1) if m else None


class Layout(unittest.TestCase):
    def test_every_folder_says_what_it_holds(self):
        missing = [f for _, f, _ in declarations() if f not in HOLDS]
        self.assertEqual(missing, [], "folders without a line in HOLDS (tests/tools/layout_test.py)")

    def test_the_page_draws_the_declarations(self):
        self.assertTrue(os.path.isfile(DOC), "docs/layout.md is missing")
        block = read_block(DOC, BEGIN, END)
        self.assertIsNotNone(block, "docs/layout.md lost its generated table")
        lines = block.splitlines()
        page = {folder_of(l): l for l in lines if folder_of(l)}
        want = {f: row(n, f, d) for n, f, d in declarations()}
        differ = sorted(f for f in set(page) | set(want) if page.get(f) != want.get(f))
        self.assertEqual(differ, [], "docs/layout.md differs from the CMake declarations for "
                         "these folders: run tests/tools/layout_test.py --write")
        self.assertEqual("\n".join(lines), table(), "docs/layout.md's table is out of order")

    def test_world_names_nothing_above_it_nor_the_input_devices(self):
        above = ("rules", "cutscene", "player", "combat", "gameplay", "script", "game", "scene")
        devices = re.compile(r"\b(InputManager|InputDeviceManager|Keyboard|Mouse|Gamepad)\b")
        found = []
        for folder, _, files in os.walk(os.path.join(SRC, "world")):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, ROOT)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = re.match(r'\s*#\s*include\s*"([A-Za-z0-9_]+)/([^"]*)"', line)
                        if m and (m.group(1) in above or
                                  (m.group(1) == "input" and m.group(2) != "PadState.h")):
                            found.append(f"{rel}:{number}: includes {m.group(1)}/{m.group(2)}")
                        elif not line.lstrip().startswith("//") and devices.search(line):
                            found.append(f"{rel}:{number}: names an input device")
        self.assertEqual(found, [])


def write():
    write_block(DOC, BEGIN, END, table(), "# Layout\n\n" + BEGIN + "\n" + END + "\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["--write"]:
        write()
    else:
        unittest.main(argv=sys.argv[:1])
