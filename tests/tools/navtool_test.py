#!/usr/bin/env python3
"""navtool's answers on the demo cases, line for line, and its refusals of bad
sources (nothing written) and bad cells text (the line named).

Usage: navtool_test.py NAVTOOL CASES_FOLDER SCRATCH_FOLDER Mesh|Terrain|Costs
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "navtool"))
import make_nav_cases  # noqa: E402

NAVTOOL = CASES = SCRATCH = None


def run(*args):
    return subprocess.run([NAVTOOL] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=120)


def case(name):
    return os.path.join(CASES, name)


def scratch(name):
    return os.path.join(SCRATCH, name)


class Base(unittest.TestCase):
    def answers(self, table):
        for args, expected in table:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected)

    def refuses(self, args, words):
        r = run(*args)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn(words, r.stderr)
        return r


class Mesh(Base):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(SCRATCH)
        for name, extra in [("Square", []), ("Bridge", ["--open-y", "0"]), ("Ramp", [])]:
            r = run("mesh", case(name + ".gltf"), "-o", scratch(name + ".nvm"), *extra)
            assert r.returncode == 0, r.stderr

    def test_queries_on_the_cases(self):
        square, bridge = scratch("Square.nvm"), scratch("Bridge.nvm")
        self.answers([
            (["find", square, "7,-3.9,3"], "node 0\n"),
            (["find", square, "7,-4.1,3"], "no node\n"),
            (["find", square, "7,999,3"], "node 0\n"),
            (["walk", square, "2,0,8", "8,0,2"], "walk clear cost 0\n"),
            # The end lies 1 from the wall z = 10.
            (["walk", square, "2,0,8", "3,0,9", "--radius", "1.5"], "walk stopped at 3 0 9\n"),
            # The first side crossed is a wall.
            (["walk", square, "8,0,2", "12,0,2"], "walk stopped at 8 0 2\n"),
            # Out over the open end at x -8.
            (["walk", bridge, "-6,1,2", "-12,0,2"], "walk clear cost 0\n"),
        ])

    def test_info_counts_the_block(self):
        # 12 V + 60 T + 4 W + 2 L rounded to 4; both triangles list all four walls.
        block = 12 * 4 + 60 * 2 + 4 * 4 + 2 * 8
        self.answers([(["info", scratch("Square.nvm")],
                       "version 1000 name Square vertices 4 triangles 2 walls 4 lists 8\n"
                       "bounds 0 -4 0 10 1000 10\n"
                       "grid 3 x 3 cell 4\n"
                       "block %d bytes\n" % block)])

    def test_conversion_round_trips_byte_for_byte(self):
        for name in ("Square", "Bridge", "Ramp"):
            with self.subTest(mesh=name):
                original, big, little = (scratch(name + ".nvm"), scratch(name + ".big.nvm"),
                                         scratch(name + ".little.nvm"))
                self.assertEqual(run("convert", original, "-o", big, "--big").returncode, 0)
                self.assertEqual(run("convert", big, "-o", little, "--little").returncode, 0)
                with open(original, "rb") as a, open(big, "rb") as b, open(little, "rb") as c:
                    first, swapped, back = a.read(), b.read(), c.read()
                self.assertEqual(back, first)
                self.assertNotEqual(swapped, first)
                self.assertEqual(run("info", big).stdout, run("info", original).stdout)

    def test_name_and_origin_are_kept(self):
        out = scratch("Named.nvm")
        r = run("mesh", case("Square.gltf"), "-o", out, "--name", "Yard", "--origin", "100,5,-50")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(run("info", out).stdout.startswith("version 1000 name Yard "))
        # Geometry is relative to the origin.
        self.assertEqual(run("find", out, "107,5,-47").stdout, "node 0\n")
        self.assertEqual(run("find", out, "7,0,3").stdout, "no node\n")

    def test_bad_sources_name_the_triangle_and_write_nothing(self):
        flat = [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]
        cases = [
            ("degenerate", flat + [(2, 0, 0)], [(0, 1, 4)], "triangle 0 is degenerate"),
            ("vertical", [(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)], "triangle 0 is vertical"),
            ("nonmanifold", flat + [(0.5, 0.5, -1)], [(0, 1, 2), (0, 2, 3), (0, 2, 4)],
             "triangle 2: side 0 is shared by three triangles"),
            # Vertex 4 is welded to vertex 2.
            ("welded", flat + [(1.0005, 0, 1)], [(0, 1, 2), (0, 2, 3), (2, 4, 3)],
             "triangle 2 is degenerate"),
        ]
        for name, positions, triangles, words in cases:
            with self.subTest(case=name):
                source, out = scratch(name + ".gltf"), scratch(name + ".nvm")
                with open(source, "w") as f:
                    json.dump(make_nav_cases.gltf(name, positions, triangles), f)
                self.refuses(["mesh", source, "-o", out], words)
                self.assertFalse(os.path.exists(out))
        # A glTF without triangles at all.
        source = scratch("empty.gltf")
        with open(source, "w") as f:
            json.dump({"asset": {"version": "2.0"}}, f)
        self.refuses(["mesh", source, "-o", scratch("empty.nvm")], "empty.gltf")
        self.assertFalse(os.path.exists(scratch("empty.nvm")))

    def test_a_damaged_record_is_refused(self):
        with open(scratch("Square.nvm"), "rb") as f:
            data = bytearray(f.read())
        cases = [("version", lambda d: d.__setitem__(0, 0xE9), "version is not 1000"),
                 ("cut", lambda d: d.__delitem__(slice(len(d) - 30, len(d))), "past the bytes left")]
        for name, damage, words in cases:
            with self.subTest(damage=name):
                broken = bytearray(data)
                damage(broken)
                path = scratch("broken-%s.nvm" % name)
                with open(path, "wb") as f:
                    f.write(broken)
                self.refuses(["info", path], words)


class Terrain(Base):
    def test_queries_on_the_cases(self):
        open_cells, steps = case("Open.cells"), case("Steps.cells")
        self.answers([
            (["terrain", open_cells, "hash"], "hash 1584349184\n"),
            (["terrain", open_cells, "edges", "0"], "edges 1 2\n"),
            (["terrain", open_cells, "edges", "1023"], "edges 0 3\n"),
            (["terrain", open_cells, "edges", "33"], "edges 0 1 2 3\n"),
            (["terrain", steps, "clear", "2.5,0.5", "2.1"], "clear false\n"),
            (["terrain", steps, "clear", "3.5,0.5", "2.1"], "clear true\n"),
            (["terrain", open_cells, "wallvec", "500"], "wallvec none\n"),
            (["terrain", open_cells, "walk", "0.5,5.5", "20.5,5.5"], "walk clear cost 327680\n"),
            # Along the diagonal z steps first at every corner.
            (["terrain", open_cells, "walk", "0.5,0.5", "3.5,3.5", "--trace"],
             "cells 0 32 33 65 66 98 99\nwalk clear cost 98304\n"),
            # Class 30 at column 30 of row 0 stops the walk in the cell before it.
            (["terrain", steps, "walk", "20.5,0.5", "31.5,0.5"], "walk stopped at 30.5 0 0.5\n"),
        ])

    def test_debug_picture_is_written(self):
        os.makedirs(SCRATCH, exist_ok=True)
        out = scratch("steps.png")
        r = run("terrain", case("Steps.cells"), "png", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_bad_cells_text_names_the_line(self):
        good = "t" * 32 + "\n"
        cases = [
            ("short", good * 31, "line 32: expected 32 lines of cells"),
            ("narrow", good * 4 + "t" * 31 + "\n" + good * 27, "line 5: expected 32 cells, found 31"),
            ("letter", good * 2 + "t" * 10 + "u" + "t" * 21 + "\n" + good * 29,
             "line 3: column 11: 'u' is not a cell class"),
            ("command", good * 32 + "slope 1 2 3\nslope 1 2 4\n", "line 34: expected \"slope"),
            ("protect", good * 32 + "protect 40 0\n", "line 33: expected"),
        ]
        os.makedirs(SCRATCH, exist_ok=True)
        for name, text, words in cases:
            with self.subTest(case=name):
                path = scratch(name + ".cells")
                with open(path, "w") as f:
                    f.write(text)
                self.refuses(["terrain", path, "hash"], words)


class Search(Base):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        r = run("mesh", case("Square.gltf"), "-o", scratch("Square.nvm"))
        assert r.returncode == 0, r.stderr

    def test_terrain_searches(self):
        open_cells, steps, maze = case("Open.cells"), case("Steps.cells"), case("Maze.cells")
        self.answers([
            # The line term keeps the search on row 5.
            (["search", open_cells, "0,5", "20,5"], "path 21 nodes cost 327680 expansions 21\n"),
            (["search", open_cells, "0,5", "20,5", "--budget", "3"],
             "path 21 nodes cost 327680 expansions 21\nsteps 7\n"),
            (["search", open_cells, "0,5", "3,5", "--nodes"],
             "path 4 nodes cost 49152 expansions 4\nnodes 160 161 162 163\n"),
            # A goal of class 30 fails before any expansion.
            (["search", steps, "0,1", "30,0"], "no path expansions 0\n"),
            # One cell: its own cost (class 3).
            (["search", steps, "3,0", "3,0"], "path 1 nodes cost 51200 expansions 1\n"),
            # The class-1 stretch of the maze closes it to a radius of 2.
            (["search", maze, "0,0", "0,31", "--radius", "2"], "no path expansions 264\n"),
        ])
        there, back = run("cost", steps, "1,0", "29,0"), run("cost", steps, "29,0", "1,0")
        self.assertEqual(there.returncode, 0, there.stderr)
        self.assertTrue(there.stdout.startswith("cost "))
        self.assertEqual(there.stdout, back.stdout)
        self.assertEqual(run("cost", steps, "1,0", "31,0").stdout, "no cost\n")

    def test_mesh_searches(self):
        square = scratch("Square.nvm")
        self.answers([
            (["search", square, "2,0,8", "3,0,9"], "path 1 nodes cost 108316 expansions 1\n"),
            (["search", square, "2,0,8", "8,0,2", "--nodes"],
             "path 2 nodes cost 324760 expansions 2\nnodes 1 0\n"),
            (["search", square, "2,0,8", "20,0,2"], "no path expansions 0\n"),
        ])

    def test_rooms(self):
        rooms = case("Rooms.nvm")
        # The stored demo mesh is what the builder makes of its source.
        r = run("mesh", case("Rooms.gltf"), "-o", scratch("Rooms.nvm"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(rooms, "rb") as a, open(scratch("Rooms.nvm"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        one = run("search", rooms, "2.5,0,2.9", "2.6,0,2.95")
        self.assertTrue(one.stdout.startswith("path 1 nodes "), one.stdout)

        def nodes(radius):
            r = run("search", rooms, "2.5,0,2.9", "10.5,0,2.9", "--radius", radius, "--nodes")
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.split("\n")
            self.assertTrue(lines[0].startswith("path "), r.stdout)
            return set(int(n) for n in lines[1].split()[1:])
        narrow_door, room_two = set(range(24, 28)), set(range(16, 24))
        # Room 1 to room 3: through the narrow door, or round through room 2.
        small, wide = nodes("0.5"), nodes("1")
        self.assertTrue(small & narrow_door and not small & room_two, small)
        self.assertTrue(wide & room_two and not wide & narrow_door, wide)

    def test_bad_endpoints_are_refused(self):
        for args in (["search", case("Open.cells"), "32,0", "1,1"],
                     ["search", case("Open.cells"), "1.5,0", "1,1"],
                     ["search", scratch("Square.nvm"), "nan,0,1", "1,0,1"],
                     ["cost", case("Open.cells"), "0,0"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)


class Route(Base):
    def test_routes_over_the_demo_level(self):
        trelen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                              "Worlds", "Trelen", "Trelen.NavGraph")
        self.answers([
            # trunc 67.08 + trunc 180.28
            (["route", trelen, "0", "2"], "route 0 1 2 cost 247\n"),
            # Polyline 0's waypoint 1 and polyline 1's first share junction 1.
            (["route", trelen, "1", "65536"], "route 1 65536 cost 0\n"),
            (["route", trelen, "0", "0"], "route 0 cost 0\n"),
            (["route", trelen, "0", "999999"], "no route\n"),
        ])
        self.refuses(["route", case("Open.cells"), "0", "1"], "not a waypoint graph")

    def test_stored_form_in_both_byte_orders(self):
        trelen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                              "Worlds", "Trelen", "Trelen.NavGraph")
        os.makedirs(SCRATCH, exist_ok=True)
        little, big, back = scratch("t.little"), scratch("t.big"), scratch("t.back")
        dump = "lines 3 points 8 junctions 3 stride 3\n"
        self.answers([(["graph", trelen, "--dump"], dump)])
        for args in (["graph", trelen, "-o", little], ["graph", trelen, "-o", big, "--big"],
                     ["graph", big, "-o", back]):
            r = run(*args)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.answers([(["graph", big, "--dump"], dump), (["graph", back, "--dump"], dump),
                      (["route", big, "0", "2"], "route 0 1 2 cost 247\n")])
        with open(little, "rb") as a, open(back, "rb") as b, open(big, "rb") as c:
            first, second, swapped = a.read(), b.read(), c.read()
        self.assertEqual(first, second)
        self.assertNotEqual(first, swapped)
        broken = scratch("t.cut")
        with open(broken, "wb") as f:
            f.write(first[:-3])
        self.refuses(["graph", broken, "--dump"], "not a waypoint graph")


class Costs(Base):
    def test_class_tables(self):
        def line(entries):
            return "classes " + " ".join(str(e) for e in entries) + "\n"
        zeros = [0] * 24
        self.answers([
            (["costs", "0", "8"], line([131072, 100352, 73728, 51200, 32768, 18432, 8192, 2048] + zeros)),
            (["costs", "1", "8"], line([-1, 131072, 96296, 66872, 42792, 24072, 10696, 2672] + zeros)),
            (["costs", "2.1", "8"], line([-1, -1, -1, 131072, 83880, 47184, 20968, 5240] + zeros)),
            (["costs", "0", "20"], line([131072, 118288, 106168, 94696, 83880, 73728, 64224, 55376,
                                         47184, 39648, 32768, 26536, 20968, 16056, 11792, 8192, 5240,
                                         2944, 1304, 320] + [0] * 12)),
            (["costs", "8", "8"], line([-1] * 8 + zeros)),
        ])
        # Radii and falloffs outside the 32 classes are clamped first.
        self.assertEqual(run("costs", "-5", "99").stdout, run("costs", "0", "31").stdout)

    def test_clearance_penalty(self):
        self.answers([
            (["penalty", "4", "0", "8"], "penalty 98304\n"),
            (["penalty", "9", "0", "8"], "penalty 0\n"),
            (["penalty", "0", "0", "8"], "penalty 131072\n"),
            # No falloff left above the radius: no extra cost.
            (["penalty", "1", "8", "8"], "penalty 0\n"),
        ])


def main():
    global NAVTOOL, CASES, SCRATCH
    NAVTOOL, CASES, SCRATCH, group = sys.argv[1:5]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase({"Mesh": Mesh, "Terrain": Terrain,
                                                              "Costs": Costs, "Search": Search,
                                                              "Route": Route}[group])
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
