#!/usr/bin/env python3
"""navtool's tile verbs on the bake cases: what a bake prints and writes (twice
the same bytes, the committed NavTest world), the exits, cells, lookups and
links of the baked tiles, region rebuilds, clear-point searches, and the
refusal of bad bake sources and bad path data.

Usage: navtool_tiles_test.py NAVTOOL NAV_SOURCES WORLDS SCRATCH Bake|Tiles|Trelen|Rebuild
"""
import filecmp
import os
import shutil
import subprocess
import sys
import unittest

NAVTOOL = SOURCES = WORLDS = SCRATCH = None


def run(*args):
    return subprocess.run([NAVTOOL] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=300)


def baked(name, source):
    """Bakes once a run into SCRATCH/name."""
    out = os.path.join(SCRATCH, name)
    if not os.path.isdir(out):
        r = run("bake", os.path.join(SOURCES, source), "-o", out)
        assert r.returncode == 0, r.stderr
    return out


def border():
    return baked("Border", "Cases/Border.navsrc")


def box():
    return baked("Box", "Cases/Box.navsrc")


def navtest():
    return baked("NavTest", "NavTest/NavTest.navsrc")


def trelen():
    return baked("Trelen", "Trelen/Trelen.navsrc")


class Base(unittest.TestCase):
    def answers(self, table):
        for args, expected in table:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected)

    def lines(self, *args):
        r = run(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.splitlines()


class Bake(Base):
    def test_bake_prints_a_line_a_tile(self):
        out = os.path.join(SCRATCH, "border-print")
        r = run("bake", os.path.join(SOURCES, "Cases/Border.navsrc"), "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "tile 0 0 slot 528 patches 2 meshes 0 exits 2\nbaked 1 tiles\n")
        lines = self.lines("bake", os.path.join(SOURCES, "NavTest/NavTest.navsrc"), "-o",
                           os.path.join(SCRATCH, "navtest-print"))
        self.assertEqual(len(lines), 10)
        self.assertEqual(lines[-1], "baked 9 tiles")
        self.assertTrue(lines[4].startswith("tile 1 1 slot 561 patches 4 meshes 1 "), lines[4])

    def test_a_second_bake_is_byte_identical_and_matches_the_committed_world(self):
        first, second = navtest(), os.path.join(SCRATCH, "NavTest-again")
        r = run("bake", os.path.join(SOURCES, "NavTest/NavTest.navsrc"), "-o", second)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = sorted(os.listdir(first))
        self.assertEqual(len([n for n in names if n.endswith(".PathTile")]), 9)
        self.assertEqual(names, sorted(os.listdir(second)))
        match, mismatch, errors = filecmp.cmpfiles(first, second, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        committed = os.path.join(WORLDS, "NavTest")
        match, mismatch, errors = filecmp.cmpfiles(first, committed, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []), "data/Worlds/NavTest is stale")

    def test_bad_sources_are_refused_naming_the_line(self):
        cases = [
            ("unknown", "tiles 0 0 0 0\nwobble 3\n", "bad.navsrc:2: unknown keyword \"wobble\""),
            ("box", "tiles 0 0 0 0\nbox 0 0 0 1 nan 1\n", "bad.navsrc:2: box takes"),
            ("range", "tiles 0 16 0 0\n", "bad.navsrc:1: tiles must lie in -16 to 15"),
            ("size", "tilesize 48\n", "bad.navsrc:1: tilesize must be a multiple of 32"),
            ("heightfield", "tiles 0 0 0 0\nheightfield %s 1\n" %
             os.path.join(os.path.abspath(SOURCES), "NavTest", "NavTest.png"),
             "bad.navsrc:2: "),
            ("heightfield size", "tiles 0 0 0 0\nheightfield %s 1\n" %
             os.path.join(os.path.abspath(SOURCES), "NavTest", "NavTest.png"),
             "193 x 193 samples, not (tiles x tile size) + 1 = 65 x 65"),
        ]
        for name, text, words in cases:
            with self.subTest(name):
                folder = os.path.join(SCRATCH, "bad-" + name)
                os.makedirs(folder, exist_ok=True)
                source = os.path.join(folder, "bad.navsrc")
                with open(source, "w") as f:
                    f.write(text)
                r = run("bake", source, "-o", os.path.join(folder, "out"))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(words, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "out")))


class Tiles(Base):
    def test_border_has_one_exit_pair_in_row_six(self):
        self.answers([(["dump", border()],
                       "tile slot 528 cells 64 x 32 patches 2 meshes 0 slots 2\n"
                       "patch 0 block 0 0 exits 1\n"
                       "exit 0 patch 0 node 223 side 2 other 1 segment 32 0 3 32 0 10\n"
                       "matrix 0 32768\n"
                       "patch 1 block 1 0 exits 1\n"
                       "exit 1 patch 1 node 192 side 6 other 0 segment 32 0 3 32 0 10\n"
                       "matrix 1 32768\n")])

    def test_box_cells(self):
        b = box()
        self.answers([
            (["cell", b, "10.5,10.5"], "class 30 slope 0 protected 0\n"),
            (["cell", b, "11.5,10.5"], "class 0 slope 0 protected 0\n"),
            (["cell", b, "12.5,10.5"], "class 1 slope 0 protected 0\n"),
            (["cell", b, "11.5,11.5"], "class 0 slope 0 protected 0\n"),
            (["cell", b, "13.5,13.5"], "class 2 slope 0 protected 0\n"),
        ])
        cls = int(self.lines("cell", b, "20.5,20.5")[0].split()[1])
        self.assertLess(cls, 30, "the box's underside is 5.1 above the ground")

    def test_navtest_lookups(self):
        n = navtest()
        self.assertEqual(self.lines("find", n, "0,0,0")[0].split()[:6],
                         ["tile", "528", "patch", "0", "kind", "terrain"])
        self.assertEqual(self.lines("find", n, "-0.5,0,0"), ["no patch"])
        # 3 and 5 units below the bridge deck (height 4).
        self.assertEqual(self.lines("find", n, "96,1,82")[0].split()[:2], ["tile", "561"])
        self.assertIn("kind mesh", self.lines("find", n, "96,1,82")[0])
        self.assertIn("kind terrain", self.lines("find", n, "96,-1,82")[0])
        # Junction cells at the ramp's foot are protected.
        self.assertEqual(self.lines("cell", n, "78.5,82.5"), ["class 29 slope 0 protected 1"])

    def test_unlinking_and_relinking_a_tile(self):
        lines = self.lines("link", navtest(), "--unlink", "1,1")
        self.assertEqual(len(lines), 3)
        total = lines[0].split()[-1]
        self.assertGreater(int(total), 0)
        self.assertEqual(lines[0], "toward 561 linked %s of %s" % (total, total))
        self.assertEqual(lines[1], "unlinked toward 561 linked 0 of %s" % total)
        self.assertEqual(lines[2], "relinked toward 561 linked %s of %s" % (total, total))

    def test_a_patch_of_three_exits_has_six_costs(self):
        matrices = [l.split() for l in self.lines("dump", navtest()) if l.startswith("matrix ")]
        three = [m[2:] for m in matrices if len(m) == 8]
        self.assertTrue(three, "some patch has three exits")
        for values in three:
            self.assertEqual([values[0], values[2], values[5]], ["32768"] * 3)

    def test_clear_point_searches(self):
        n = navtest()
        lines = self.lines("clear", n, "near", "96,0,40", "--step", "90", "--angle", "180",
                           "--height", "0", "--rings", "1", "4", "--trace")
        rings = [l for l in lines if l.startswith("ring ")]
        self.assertEqual(len(rings), 3)
        for l in rings:
            self.assertTrue(l.endswith(" angles 0 90 -90 180 -180"), l)
        self.assertEqual(self.lines("clear", n, "along", "20,0,20", "--to", "30,0,20", "--step",
                                    "50")[0], "tested 1")

    def test_bad_path_data_is_refused_with_its_field(self):
        source = os.path.join(border(), "Tile_0_0.PathTile")
        data = bytearray(open(source, "rb").read())
        self.assertEqual(self.lines("check", source)[0].split()[:2], ["ok", "slot"])
        cases = [("tag", 0, b"xHdr", "header tag"), ("index", 8, b"\x00\x04\x00\x00", "tile index"),
                 ("short", None, None, "past the bytes left")]
        for name, at, value, words in cases:
            with self.subTest(name):
                bad = bytearray(data)
                if at is None:
                    bad = bad[:len(bad) // 2]
                else:
                    bad[at:at + len(value)] = value
                path = os.path.join(SCRATCH, "bad-%s.PathTile" % name)
                with open(path, "wb") as f:
                    f.write(bad)
                r = run("check", path)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(words, r.stderr)
                self.assertIn(path, r.stderr)


class Trelen(Base):
    """The demo level's two tiles of flat ground with its crates and pillars."""

    def test_a_second_bake_is_byte_identical_and_matches_the_committed_tiles(self):
        first, second = trelen(), os.path.join(SCRATCH, "Trelen-again")
        r = run("bake", os.path.join(SOURCES, "Trelen/Trelen.navsrc"), "-o", second)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = sorted(os.listdir(first))
        self.assertEqual(names, ["Nav.grid", "Tile_0_0.PathTile", "Tile_1_0.PathTile"],
                         "flat ground bakes no heightfield")
        self.assertEqual(names, sorted(os.listdir(second)))
        match, mismatch, errors = filecmp.cmpfiles(first, second, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []))
        committed = os.path.join(WORLDS, "Trelen")
        match, mismatch, errors = filecmp.cmpfiles(first, committed, names, shallow=False)
        self.assertEqual((mismatch, errors), ([], []), "data/Worlds/Trelen is stale")

    def test_each_tile_data_names_its_path_tile(self):
        for column in (0, 1):
            with self.subTest(column=column):
                path = os.path.join(WORLDS, "Trelen", "Tiles", "Tile_%d_0.TileData" % column)
                with open(path) as f:
                    self.assertIn("PathTileData = @Worlds/Trelen/Tile_%d_0.PathTile;" % column,
                                  f.read())

    def test_open_ground_is_terrain_and_crates_and_pillars_block(self):
        t = trelen()
        # The level's grid is centred on the world origin: tile 0 is x < 0.5.
        for point, slot in (("-128,0,0", "528"), ("100,0,0", "529")):
            with self.subTest(point=point):
                self.assertEqual(self.lines("find", t, point)[0].split()[:6],
                                 ["tile", slot, "patch", "27", "kind", "terrain"])
        self.answers([
            (["cell", t, "-128,0"], "class 29 slope 0 protected 0\n"),
            # A crate turned by 0 and one by 74 degrees, a pillar, the drawn prop crate.
            (["cell", t, "146,110"], "class 30 slope 0 protected 0\n"),
            (["cell", t, "150,110"], "class 30 slope 0 protected 0\n"),
            (["cell", t, "148,104"], "class 30 slope 0 protected 0\n"),
            (["cell", t, "150,124"], "class 30 slope 0 protected 0\n"),
            # Beside the first crate the clearance is the smallest.
            (["cell", t, "147,110"], "class 0 slope 0 protected 0\n"),
            # The row of crates at z = 130 stands beyond the grid.
            (["cell", t, "148,130"], "no cell\n"),
        ])


class Rebuild(Base):
    def test_rebuilds_count_the_patches_of_the_update(self):
        self.assertEqual(self.lines("rebuild", box(), "--box", "10,10,11,11")[0],
                         "rebuilt 1 reset 0 spread 1")
        lines = self.lines("rebuild", navtest(), "--box", "80,80,81,81")
        self.assertEqual(lines[0], "rebuilt 1 reset 8 spread 9")
        before, after = lines[1].split()[2], lines[1].split()[4]
        self.assertEqual(before, after, "a rebuild of unchanged ground cuts the same exits")

    def test_rebuild_draws_the_cells(self):
        a, b = os.path.join(SCRATCH, "before.png"), os.path.join(SCRATCH, "after.png")
        self.lines("rebuild", box(), "--box", "10,10,11,11", "--png", a, b)
        self.assertTrue(filecmp.cmp(a, b, shallow=False))
        self.assertEqual(open(a, "rb").read(8), b"\x89PNG\r\n\x1a\n")


def main():
    global NAVTOOL, SOURCES, WORLDS, SCRATCH
    NAVTOOL, SOURCES, WORLDS, SCRATCH, group = sys.argv[1:6]
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase({"Bake": Bake, "Tiles": Tiles,
                                                              "Trelen": Trelen,
                                                              "Rebuild": Rebuild}[group])
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
