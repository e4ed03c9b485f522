#!/usr/bin/env python3
"""What mkmunged writes, each type in turn, loads back in the tool that reads that
type as the program does: the munged header's type and schema hashes are the
build's, and the object is the one its source describes.

Usage: mkmunged_roundtrip_test.py DATA MKMUNGED=PATH RSLOAD=PATH ANIMTOOL=PATH
       TEXDUMP=PATH MESHTOOL=PATH
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DATA = None
TOOLS = {}
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "munged")

# (requests, files copied from DATA (or the fixture, "fixture:") into the root (a pair:
#  from one path to another), reader command (ROOT stands for the root), text the
#  reader must print)
CASES = [
    (["DemoRecord:levels/Main"], ["fixture:Unmunged/levels/Main.drec"],
     ["RSLOAD", "--read-root", "ROOT", "--munged", "DemoRecord:levels/Main"],
     'Title="Main Levels"'),
    (["Rig:Characters/Walker/Walker"],
     ["Unmunged/Characters/Walker/Walker.rigtext"],
     ["ANIMTOOL", "dump", "ROOT", "Rig:Characters/Walker/Walker"], "joint"),
    (["Rig:Characters/Walker/Walker", "AnimResource:Characters/Walker/Walk"],
     ["Unmunged/Characters/Walker/Walker.rigtext", "Unmunged/Characters/Walker/Walk.cliptext"],
     ["ANIMTOOL", "dump", "ROOT", "AnimResource:Characters/Walker/Walk"], "block"),
    (["Texture:Demo/Textures/Checker"], ["Unmunged/Demo/Textures/Checker.png"],
     ["TEXDUMP", "Demo/Textures/Checker", "--root", "ROOT"], "level 0"),
    (["Mesh:Demo/Props/Crate"],
     ["Unmunged/Demo/Props/Crate.meshgen", "Demo/Props/Crate.Material"],
     ["MESHTOOL", "dump", "--type", "Mesh", "Demo/Props/Crate", "--root", "ROOT"],
     "demo/props/crate.material"),
    (["Mesh:Demo/Props/Crate", "MeshSet:Demo/Props/Crate"],
     ["Unmunged/Demo/Props/Crate.meshgen", "Unmunged/Demo/Props/Crate.MeshSet",
      "Demo/Props/Crate.Material"],
     ["MESHTOOL", "dump", "--type", "MeshSet", "Demo/Props/Crate", "--root", "ROOT"],
     "level 0 mesh demo/props/crate flags 0x10"),
    # The level keeps its graph as text; munged, it is the stored form under "NavGr".
    (["NavigationSystemGraph:Worlds/Trelen/Trelen"],
     [("Worlds/Trelen/Trelen.NavGraph", "Unmunged/Worlds/Trelen/Trelen.NavGraph")],
     ["RSLOAD", "--read-root", "ROOT", "--munged", "NavigationSystemGraph:Worlds/Trelen/Trelen"],
     "lines 3 points 8 junctions 3 stride 3 read by IO"),
]

# Files the build munges with meshtool, which the program loads: mkmunged writes
# the same bytes, header and all.
SAME_AS_BUILD = ["Win/Munged/demo/props/crate.Mesh~c", "Win/Munged/demo/props/crate.MeshSet~c"]


class RoundTrip(unittest.TestCase):
    def test_every_type_loads_back(self):
        for requests, files, reader, expected in CASES:
            with self.subTest(requests=requests), tempfile.TemporaryDirectory() as root:
                for f in files:
                    f, to = f if isinstance(f, tuple) else (f, f.split(":", 1)[-1])
                    source = (os.path.join(FIXTURE, f[len("fixture:"):]) if f.startswith("fixture:")
                              else os.path.join(DATA, f))
                    target = os.path.join(root, to)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copy(source, target)
                r = subprocess.run([TOOLS["MKMUNGED"], root] + requests, capture_output=True,
                                   text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                command = [TOOLS.get(a, a) for a in reader]
                command = [root if a == "ROOT" else a for a in command]
                r = subprocess.run(command, capture_output=True, text=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn(expected, r.stdout, r.stderr)
                for f in SAME_AS_BUILD:
                    mine = os.path.join(root, f)
                    if os.path.exists(mine):
                        with open(mine, "rb") as a, open(os.path.join(DATA, f), "rb") as b:
                            self.assertEqual(a.read(), b.read(), f)


class Refusals(unittest.TestCase):
    def test_a_mesh_set_whose_level_has_no_source_writes_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "Unmunged", "Demo", "Props"))
            with open(os.path.join(root, "Unmunged", "Demo", "Props", "Crate.MeshSet"), "w") as f:
                f.write("MeshSet { LODs = [@Demo/Props/Crate]; }")
            munged = os.path.join(root, "Win", "Munged", "demo", "props")
            os.makedirs(munged)
            shutil.copy(os.path.join(DATA, "Win", "Munged", "demo", "props", "crate.Mesh~c"), munged)
            r = subprocess.run([TOOLS["MKMUNGED"], root, "MeshSet:Demo/Props/Crate"],
                               capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn('mesh "demo/props/crate": no demo/props/crate.meshgen', r.stderr)
            self.assertFalse(os.path.exists(os.path.join(munged, "crate.MeshSet~c")))


if __name__ == "__main__":
    DATA = sys.argv.pop(1)
    while len(sys.argv) > 1 and "=" in sys.argv[1]:
        key, value = sys.argv.pop(1).split("=", 1)
        TOOLS[key] = value
    unittest.main()
