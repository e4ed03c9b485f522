#!/usr/bin/env python3
"""texmunge, texdump and pngcmp together: the same source munges to the same bytes,
the Mips levels draw as their flat colours, the demo textures draw within tolerance
of their sources, and bad sources are refused with nothing written.
Run as: texture_tools_test.py TEXMUNGE TEXDUMP PNGCMP [TestName...]"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SOURCES = os.path.join(ROOT, "data", "Unmunged")
PARAMS = os.path.join(SOURCES, "Demo", "Textures", "Textures.params")
TOOLS = {}


def run(tool, args):
    return subprocess.run([TOOLS[tool]] + args, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def write_png(path, width, height, rgba):
    """A flat RGBA image, written without any image library."""
    row = b"\x00" + bytes(rgba) * width
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                                    0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="texture_tools_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def munge(self, source, name, root, params=True):
        args = [source, "-o", name, "--root", root] + (["--params", PARAMS] if params else [])
        return run("texmunge", args)

    def munged_files(self, root):
        found = []
        for folder, _, files in os.walk(root):
            found += [os.path.join(folder, f) for f in files]
        return sorted(found)


class TexmungeDeterministic(Fixture):
    def test_the_same_source_gives_the_same_bytes(self):
        for source, name in [("Demo/Textures/Checker.png", "Demo/Textures/Checker"),
                             ("Demo/Textures/Stones.png", "Demo/Textures/Stones"),
                             ("Demo/Textures/Bumps_n.texgen", "Demo/Textures/Bumps_n"),
                             ("Renderer/Textures/Common/Noise.texgen", "T/Noise")]:
            with self.subTest(source=source):
                outputs = []
                for k in range(2):
                    root = os.path.join(self.tmp, str(k))
                    os.makedirs(root, exist_ok=True)
                    r = self.munge(os.path.join(SOURCES, source), name, root)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    files = self.munged_files(root)
                    self.assertEqual(len(files), 1)
                    with open(files[0], "rb") as f:
                        outputs.append(f.read())
                self.assertEqual(outputs[0], outputs[1])
                shutil.rmtree(self.tmp)
                os.mkdir(self.tmp)


class TextureToolsDrawAndRefuse(Fixture):
    def draw(self, name, level=0):
        out = os.path.join(self.tmp, "%s_%d.png" % (os.path.basename(name), level))
        r = run("texdump", [name, "--root", os.path.join(ROOT, "data"), "--png", out,
                            "--level", str(level)])
        self.assertEqual(r.returncode, 0, r.stderr)
        return out

    def test_mips_levels_are_their_flat_colours(self):
        colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 0, 255)]
        for level, colour in enumerate(colours):
            with self.subTest(level=level):
                drawn = self.draw("Renderer/Textures/Common/Mips", level)
                flat = os.path.join(self.tmp, "flat.png")
                write_png(flat, 64 >> level, 64 >> level, colour)
                r = run("pngcmp", [drawn, flat])
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_demo_textures_draw_within_tolerance_of_their_sources(self):
        drawn = self.draw("Demo/Textures/Checker")
        r = run("pngcmp", [drawn, os.path.join(SOURCES, "Demo/Textures/Checker.png"), "--fuzz", "2"])
        self.assertEqual(r.returncode, 0, r.stdout)
        drawn = self.draw("Demo/Textures/Stones")
        r = run("pngcmp", [drawn, os.path.join(SOURCES, "Demo/Textures/Stones.png"), "--fuzz", "8",
                           "--max-bad", "1"])
        self.assertEqual(r.returncode, 0, r.stdout)
        # A texture drawn against another image is told apart.
        r = run("pngcmp", [drawn, os.path.join(SOURCES, "Demo/Textures/Checker.png"), "--fuzz", "8"])
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertRegex(r.stdout, r"^pixels 4096 differing \d+ \(\d+\.\d\d%\) worst \d+ mean A ")

    def test_pngcmp_averages_a_larger_image_and_refuses_other_sizes(self):
        big, small, odd = (os.path.join(self.tmp, n) for n in ("big.png", "small.png", "odd.png"))
        write_png(big, 8, 8, (10, 20, 30, 255))
        write_png(small, 4, 4, (10, 20, 31, 255))
        write_png(odd, 3, 3, (10, 20, 30, 255))
        self.assertEqual(run("pngcmp", [big, small, "--fuzz", "1"]).returncode, 0)
        self.assertEqual(run("pngcmp", [big, small]).returncode, 1)
        self.assertEqual(run("pngcmp", [big, small, "--crop", "1,1,2,2", "--max-bad", "100"])
                         .returncode, 0)
        # Files it cannot compare fail the work (exit 1); a crop outside B is bad usage.
        with open(os.path.join(self.tmp, "broken.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
        cases = [([big, odd], 1, "not a multiple"),
                 ([os.path.join(self.tmp, "broken.png"), small], 1, "broken.png"),
                 ([os.path.join(self.tmp, "missing.png"), small], 1, "missing.png: no such file"),
                 ([big, small, "--crop", "3,3,2,2"], 2, "the crop lies outside 4x4")]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = run("pngcmp", args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)

    def test_bad_sources_are_refused_with_nothing_written(self):
        cases = [
            ("broken.png", b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + b"\x00" * 20, None,
             "libpng: "),
            ("words.texgen", b"# a comment\nchecker 8 8 x 000000 ffffff\n", None,
             "line 2, word 4 'x': not a number in range"),
            ("kind.texgen", b"spiral 8 8\n", None, "line 1, word 1 'spiral': unknown kind"),
            ("odd_n.texgen", b"solid 6 6 808080\n", PARAMS,
             "DXT size 6 x 6 is not a multiple of 4"),
        ]
        bad_params = os.path.join(self.tmp, "bad.params")
        with open(bad_params, "w") as f:
            f.write("TextureRsMgr::MungeParams{TweakParams=TextureRsMgr::Tweak{};}")
        cases.append(("fine.texgen", b"solid 4 4 808080\n", bad_params,
                      "Expected token '['"))
        for file_name, content, params, message in cases:
            with self.subTest(source=file_name):
                source = os.path.join(self.tmp, file_name)
                with open(source, "wb") as f:
                    f.write(content)
                root = os.path.join(self.tmp, "root")
                os.makedirs(root, exist_ok=True)
                args = [source, "-o", "Bad/" + file_name.split(".")[0], "--root", root]
                if params:
                    args += ["--params", params]
                r = run("texmunge", args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(message, r.stderr)
                named = params if message.startswith("Expected") else source
                self.assertIn(named, r.stderr)
                self.assertEqual(self.munged_files(root), [])


if __name__ == "__main__":
    TOOLS["texmunge"], TOOLS["texdump"], TOOLS["pngcmp"] = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
