#!/usr/bin/env python3
"""meshtool refuses bad sources with an error naming the file and the place, and
writes nothing: .meshgen lines, glTF that tinygltf refuses, primitives that are not
triangles, accessors past their views, joints past 255, bad instance listings.

Usage: meshtool_test.py MESHTOOL
"""
import base64
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

MESHTOOL = None


def gltf(mode=4, joints=(0, 1, 2), view_length=None, accessor_count=3):
    positions = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
    joint_bytes = struct.pack('<12H', *[joints[i // 4] if i % 4 == 0 else 0 for i in range(12)])
    weights = struct.pack('<12f', *[1.0 if i % 4 == 0 else 0.0 for i in range(12)])
    blob = positions + joint_bytes + weights
    views = [
        {"buffer": 0, "byteOffset": 0, "byteLength": view_length or len(positions)},
        {"buffer": 0, "byteOffset": len(positions), "byteLength": len(joint_bytes)},
        {"buffer": 0, "byteOffset": len(positions) + len(joint_bytes), "byteLength": len(weights)},
    ]
    return json.dumps({
        "asset": {"version": "2.0"},
        "meshes": [{"name": "Thing", "primitives": [{"attributes": {"POSITION": 0, "JOINTS_0": 1, "WEIGHTS_0": 2},
                                                     "mode": mode}]}],
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": accessor_count, "type": "VEC3"},
            {"bufferView": 1, "componentType": 5123, "count": 3, "type": "VEC4"},
            {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC4"}],
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}],
    })


def plain_gltf(mode=4, count=3, position_type=5126, material=None, uri=None):
    """Positions only (count vertices on a fan around the first), in an embedded or
    external buffer; the buffer's bytes come back for an external one."""
    points = [(0, 0, 0)] + [(math.cos(i * 0.5), 0, math.sin(i * 0.5)) for i in range(count - 1)]
    if position_type == 5126:
        blob = b"".join(struct.pack('<3f', *p) for p in points)
    else:
        blob = b"".join(struct.pack('<3H', *(int(abs(c) * 100) for c in p)) for p in points) + b"\0\0"
    primitive = {"attributes": {"POSITION": 0}, "mode": mode}
    if material is not None:
        primitive["material"] = material
    buffer = {"byteLength": len(blob),
              "uri": uri or "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}
    text = json.dumps({
        "asset": {"version": "2.0"},
        "meshes": [{"name": "Thing", "primitives": [primitive]}],
        "accessors": [{"bufferView": 0, "componentType": position_type, "count": count, "type": "VEC3"}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(blob)}],
        "buffers": [buffer],
    })
    return text, blob


class Refusals(unittest.TestCase):
    def munge(self, name, text, command="munge"):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, name)
            with open(path, "w") as f:
                f.write(text)
            r = subprocess.run([MESHTOOL, command, path, "-o", "Test/Thing", "--root", root],
                               capture_output=True, text=True, timeout=120)
            munged = os.path.join(root, "Win", "Munged")
            written = [f for _, _, fs in os.walk(munged) for f in fs] if os.path.isdir(munged) else []
            return r, path, written

    def test_bad_sources_name_the_place_and_write_nothing(self):
        cases = [
            ("a.meshgen", "box size=1\nwedge size=2\n", ":2: unknown shape \"wedge\""),
            ("b.meshgen", "sphere radius=-1\n", ":1: bad value for radius"),
            ("c.meshgen", "tube radius=0.5 inner=0.5\n", ":1: inner radius 0.5 not below radius 0.5"),
            ("d.meshgen", "# nothing\n", ": no shape"),
            ("k.meshgen", "cylinder radius=0.4 height=3 segments=7777777777777777777\n",
             ":1: bad value for segments"),
            ("v.meshgen", "box joint=1\nbox\n", ":2: no joint on a mesh whose line 1 names one"),
            ("w.meshgen", "box\nbox joint=2\n", ":2: a joint on a mesh whose line 1 names none"),
            ("x.meshgen", "box joint=256\n", ":1: bad value for joint"),
            ("y.meshgen", "box joint=1.5\n", ":1: bad value for joint"),
            ("z.meshgen", "box joint=1,2\n", ":1: bad value for joint"),
            ("e.gltf", "{ not json", ""),
            ("f.gltf", gltf(mode=1), "mesh \"Thing\" primitive 0: mode 1 is not triangles"),
            ("g.gltf", gltf(view_length=24), "accessor 0 runs past its view"),
            ("h.gltf", gltf(joints=(0, 300, 2)), "joint 300 past 255"),
            ("l.gltf", plain_gltf(position_type=5123)[0],
             "POSITION accessor 0 is component type 5123, type 3, not float VEC3"),
            ("m.gltf", plain_gltf(material=2)[0], "material 2 past the 0 materials"),
            ("n.gltf", plain_gltf(uri="../outside.bin")[0], 'URI "../outside.bin" climbs out'),
            ("o.gltf", plain_gltf(uri="in/../../outside.bin")[0], 'URI "in/../../outside.bin" climbs out'),
            ("p.gltf", plain_gltf(uri="/etc/hostname")[0], 'URI "/etc/hostname" is absolute'),
            ("q.gltf", plain_gltf(mode=5, count=2)[0], "the strip or fan makes no triangle"),
            ("r.MeshSet", "MeshSet { LODs = []; }", '"LODs" lists 0 levels (1 to 5)'),
            ("u.MeshSet", "MeshSet { LODs = [@A, @B, @C, @D, @E, @F]; }",
             '"LODs" lists 6 levels (1 to 5)'),
            ("s.MeshSet", "Material { Shader = \"Simple\"; }", 'holds a "Material", not a MeshSet'),
            ("t.MeshSet", "MeshSet { LODs = [@Test/Nope]; }", 'level 0 names mesh "Test/Nope"'),
            ("i.ipvdlist", "entry 1 2\nvertex zz 0\n", ":2: bad vertex"),
            ("j.ipvdlist", "entry 1 2\n", ": no vertex"),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                r, path, written = self.munge(name, text, "ipvd" if name.endswith("ipvdlist") else "munge")
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(path, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(written, [])

    def test_a_skinned_gltf_munges(self):
        r, _, written = self.munge("k.gltf", gltf())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(written, ["thing.Mesh~c"])

    def test_meshgen_shapes_follow_the_joint_they_name(self):
        # Each shape is its own sub-mesh whose palette holds only its joint.
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "rigid.meshgen")
            with open(path, "w") as f:
                f.write("box size=0.2 offset=0,1,0 joint=3\nbox size=0.4 joint=11\n")
            r = subprocess.run([MESHTOOL, "munge", path, "-o", "Test/Rigid", "--root", root],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            d = subprocess.run([MESHTOOL, "dump", "--type", "Mesh", "Test/Rigid", "--root", root],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(d.returncode, 0, d.stderr)
            self.assertEqual(d.stdout.count("type kVERTTYPE_Skin_Compact"), 2, d.stdout)
            self.assertIn("palette 1 [3] max 3", d.stdout)
            self.assertIn("palette 1 [11] max 11", d.stdout)


class Gltf(unittest.TestCase):
    def test_an_external_buffer_is_read_beside_the_file_from_any_folder(self):
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as elsewhere:
            os.makedirs(os.path.join(root, "Src", "bin"))
            text, blob = plain_gltf(count=6, uri="bin/thing.bin")
            path = os.path.join(root, "Src", "thing.gltf")
            with open(path, "w") as f:
                f.write(text)
            with open(os.path.join(root, "Src", "bin", "thing.bin"), "wb") as f:
                f.write(blob)
            # A buffer of the same name in the working folder is never read instead.
            os.makedirs(os.path.join(elsewhere, "bin"))
            with open(os.path.join(elsewhere, "bin", "thing.bin"), "wb") as f:
                f.write(b"\0" * 4)
            r = subprocess.run([MESHTOOL, "munge", path, "-o", "Test/Thing", "--root", root],
                               capture_output=True, text=True, timeout=120, cwd=elsewhere)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The file beside the glTF is the only one: without it the munge fails.
            os.remove(os.path.join(root, "Src", "bin", "thing.bin"))
            r = subprocess.run([MESHTOOL, "munge", path, "-o", "Test/Thing", "--root", root],
                               capture_output=True, text=True, timeout=120, cwd=elsewhere)
            self.assertNotEqual(r.returncode, 0, r.stdout)
            self.assertIn("bin/thing.bin", r.stderr)

    def test_strips_and_fans_become_triangles(self):
        # Five vertices: a strip and a fan each make three triangles, nine indices.
        for mode in (4, 5, 6):
            with self.subTest(mode=mode), tempfile.TemporaryDirectory() as root:
                count = 9 if mode == 4 else 5
                path = os.path.join(root, "thing.gltf")
                with open(path, "w") as f:
                    f.write(plain_gltf(mode=mode, count=count)[0])
                r = subprocess.run([MESHTOOL, "munge", path, "-o", "Test/Thing", "--root", root],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = subprocess.run([MESHTOOL, "dump", "--type", "Mesh", "Test/Thing", "--root", root],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("indices 9 primitive", r.stdout)


if __name__ == "__main__":
    MESHTOOL = sys.argv.pop(1)
    unittest.main()
