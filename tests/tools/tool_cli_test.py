#!/usr/bin/env python3
"""Every built command-line tool at its edges: --help, unknown options, missing
arguments, and paths that name no file, a folder, a FIFO or an unreadable file.
Run as: tool_cli_test.py NAME=PATH..., one pair for each program the build makes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tool_list import ROOT, built_tools

DATA = os.path.join(ROOT, "data")
PATHS = {}

# Tools that need at least one argument; the others do their work without any
# (textfmt reads standard input, gfxprobe probes the card, simdemo runs one frame,
# lobbyd serves).
NO_REQUIRED_ARGS = {"textfmt", "gfxprobe", "simdemo"}
NO_REQUIRED_ARGS.add("lobbyd")  # serves on its default port until interrupted

# Tools whose first word is a verb.
VERB_TOOLS = ["animdemo", "animtool", "clothdemo", "gfxdemo", "leveltool", "physdemo", "rsnames", "scenedemo", "shapetool", "worldtool", "savetool", "navdemo", "navtool", "particledemo", "playerdemo", "combatdemo", "effectdemo"]
VERB_TOOLS.append("uidemo")

# Where a tool takes an input file: {F} is the path under test, {T} a scratch folder.
FILE_ARGS = [
    ("animtool", ["check", "{F}"]),
    ("fxodump", ["{F}"]),
    ("fxo-build", ["{F}", "-o", "{T}/out.fxo"]),
    ("leveltool", ["objdata", "{F}", "{T}/out.ObjDt"]),
    ("luahost", ["--run", "{F}", DATA]),
    ("inputprobe", ["{F}"]),
    ("mkclumps", ["{T}/out.Clumps", "{F}"]),
    ("navtool", ["info", "{F}"]),
    ("navtool", ["terrain", "{F}", "hash"]),
    ("scenedemo", ["sg", "{F}"]),
    ("scenedemo", ["vistypes", "{F}"]),
    ("shapetool", ["build", "{F}", "{T}/out.BtCol~c"]),
    ("textfmt", ["{F}"]),
    ("texmunge", ["{F}", "-o", "out/T", "--root", "{T}"]),
    ("texdump", ["--file", "{F}"]),
    ("particledemo", ["check", "{F}"]),
    ("combatdemo", ["hits", "{F}"]),
    ("combatdemo", ["table", "{F}"]),
]
# Where a tool takes a folder.
FOLDER_ARGS = [
    ("animdemo", ["joints", "{F}", "Characters/Walker/Walker"]),
    ("luahost", ["{F}"]),
    ("clothdemo", ["cage", "--ticks", "1", "--data", "{F}"]),
    ("cfgdump", ["{F}"]),
    ("protospawn", ["{F}"]),
    ("navdemo", ["actions", "{F}"]),
    ("mkpack", ["{T}/Out.~p", "{F}"]),
    ("mkmunged", ["{F}", "Blob:x"]),
    ("rsload", ["--read-root", "{F}", "Blob:x"]),
    ("leveltool", ["load", "Worlds/Trelen/Trelen.LevelData", "--read-root", "{F}"]),
    ("scenedemo", ["lod", "--root", "{F}"]),
    ("particledemo", ["--data", "{F}", "info", "Particles/Spark"]),
    ("playerdemo", ["stance", "Characters/Hero/Empty", "--data", "{F}"]),
    ("combatdemo", ["table", "Gameplay/Combat/Grunt", "--data", "{F}"]),
    ("effectdemo", ["play", "Effects/Test/Shake", "--data", "{F}"]),
]


def run(name, args, timeout=120, cwd=None):
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1")
    return subprocess.run([PATHS[name]] + args, capture_output=True, text=True,
                          timeout=timeout, env=env, cwd=cwd, stdin=subprocess.DEVNULL)


class EveryTool(unittest.TestCase):
    def test_the_list_of_tools_is_complete(self):
        self.assertEqual(sorted(PATHS), sorted(built_tools()))

    def test_help_prints_usage_on_stdout(self):
        for name in sorted(PATHS):
            with self.subTest(tool=name):
                r = run(name, ["--help"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith("Usage: " + name), r.stdout)
                self.assertIn("Example:", r.stdout)

    def test_unknown_option_prints_usage_on_stderr(self):
        for name in sorted(PATHS):
            with self.subTest(tool=name):
                r = run(name, ["--no-such-option"])
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("Usage: " + name, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_unknown_verb_prints_usage_on_stderr(self):
        for name in VERB_TOOLS:
            with self.subTest(tool=name):
                r = run(name, ["no-such-verb"])
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("Usage: " + name, r.stderr)

    def test_missing_arguments_print_usage(self):
        for name in sorted(set(PATHS) - NO_REQUIRED_ARGS):
            with self.subTest(tool=name):
                r = run(name, [])
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("Usage: " + name, r.stderr)


class BadPaths(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tool_cli_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def kinds(self, want_folder):
        """(kind, path, words expected in the refusal) for each bad kind, made afresh
        in an emptied scratch folder so no case sees another's output."""
        shutil.rmtree(self.tmp)
        os.mkdir(self.tmp)
        folder = os.path.join(self.tmp, "a folder")
        os.mkdir(folder)
        fifo = os.path.join(self.tmp, "a fifo")
        os.mkfifo(fifo)
        plain = os.path.join(self.tmp, "plain.txt")
        with open(plain, "w") as f:
            f.write("text\n")
        missing = os.path.join(self.tmp, "missing")
        if want_folder:
            return [("missing", missing, "no such folder"), ("file", plain, "not a folder")]
        cases = [("missing", missing, "no such file"), ("folder", folder, "is a folder"),
                 ("fifo", fifo, "is a FIFO")]
        if os.geteuid() != 0:  # root reads any file
            locked = os.path.join(self.tmp, "locked.txt")
            with open(locked, "w") as f:
                f.write("text\n")
            os.chmod(locked, 0)
            cases.append(("unreadable", locked, "cannot be read"))
        return cases

    def check(self, table, want_folder):
        for name, template in table:
            for index in range(len(self.kinds(want_folder))):
                kind, path, reason = self.kinds(want_folder)[index]
                with self.subTest(tool=name, kind=kind):
                    args = [a.replace("{F}", path).replace("{T}", self.tmp) for a in template]
                    r = run(name, args, timeout=60)
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    lines = r.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertIn(path, lines[0])
                    self.assertIn(reason, lines[0])
                    # Nothing is written from an input that was never read.
                    written = [e for e in os.listdir(self.tmp) if e.startswith(("out", "Out"))]
                    self.assertEqual(written, [])

    def test_input_files_are_refused_by_kind(self):
        self.check(FILE_ARGS, want_folder=False)

    def test_input_folders_are_refused_by_kind(self):
        self.check(FOLDER_ARGS, want_folder=True)

    def test_simdemo_frames_naming_a_folder_or_fifo_are_refused(self):
        # --frames takes a list unless it names a path, so only existing paths count.
        for kind, path, reason in self.kinds(want_folder=False):
            if kind == "missing":
                continue
            with self.subTest(kind=kind):
                r = run("simdemo", ["--frames", path], timeout=60)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(reason, r.stderr)

    def test_munged_names_that_are_not_files_are_refused_unopened(self):
        # The tools find these by resource name under a root: a FIFO there must be
        # refused by kind, not opened (which would wait for a writer for ever).
        munged = os.path.join(self.tmp, "Win", "Munged")
        os.makedirs(munged)
        cases = [("animtool", ["dump", self.tmp, "Anim:Probe"], "probe.Anim~c"),
                 ("animtool", ["sample", self.tmp, "Anim:Probe", "--time", "0"], "probe.Anim~c"),
                 ("animtool", ["roundtrip", self.tmp, "Rig:Probe"], "probe.Rig~c"),
                 ("meshtool", ["dump", "Probe", "--root", self.tmp], "probe.MeshSet~c")]
        for name, args, file in cases:
            for kind, reason in [("fifo", "is a FIFO"), ("folder", "is a folder")]:
                with self.subTest(tool=name, args=args[0], kind=kind):
                    path = os.path.join(munged, file)
                    if kind == "fifo":
                        os.mkfifo(path)
                    else:
                        os.mkdir(path)
                    try:
                        r = run(name, args, timeout=20)
                    finally:
                        (os.remove if kind == "fifo" else os.rmdir)(path)
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertIn(file + ": " + reason, r.stderr)

    def test_an_effect_stage_that_is_a_folder_is_refused(self):
        source = os.path.join(self.tmp, "Fx.fxs")
        with open(source, "w") as f:
            f.write("pass P\n  vertex Stage.vert\n  pixel Stage.frag\nend\n")
        os.mkdir(os.path.join(self.tmp, "Stage.vert"))
        r = run("fxo-build", [source, "-o", os.path.join(self.tmp, "Fx.fxo")])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Stage.vert: is a folder", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "Fx.fxo")))


class ToolWork(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tool_work_")
        self.files = os.path.join(self.tmp, "files")
        os.makedirs(self.files)
        with open(os.path.join(self.files, "hello.txt"), "w") as f:
            f.write("hello\n")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_mkpack_refuses_names_it_cannot_pair_with_a_header(self):
        for out in ["Main", "Main.~h", "Main.pack", ".~p"]:
            with self.subTest(out=out):
                r = run("mkpack", [out, self.files], cwd=self.tmp)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn('".~p"', r.stderr)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["files"])

    def test_rsload_names_the_pack_it_refuses(self):
        packs = os.path.join(self.tmp, "root", "Win", "Packs")
        os.makedirs(packs)
        r = run("mkpack", [os.path.join(packs, "Bad.~p"), self.files])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(packs, "Bad.~h"), "r+b") as f:
            f.write(b"XXXX")
        r = run("rsload", ["--packs", os.path.join(self.tmp, "root"), "Blob:hello.txt"])
        self.assertNotEqual(r.returncode, 0)
        self.assertRegex(r.stderr, r"Bad\.~[hp].*not a pack header")

    def test_a_failure_of_the_work_exits_1_with_the_reason_on_stderr(self):
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        cases = [
            ("protospawn", [DATA, "NoSuchPrototype"], "no entity"),
            ("luahost", [empty], "errors logged"),
            ("rsload", ["--read-root", empty, "Blob:x"],
             "Blob:x: not loaded: no file of that name under the read roots"),
        ]
        for name, args, reason in cases:
            with self.subTest(tool=name):
                r = run(name, args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(name + ": ", r.stderr)
                self.assertIn(reason, r.stderr)

    def test_leveltool_fails_a_level_whose_object_data_or_tile_is_not_read(self):
        data = os.path.join(self.tmp, "data")
        shutil.copytree(DATA, data)
        level = os.path.join(data, "Worlds", "Trelen")
        objdata = os.path.join(level, "GlobalObjects.ObjDt")
        tile = os.path.join(level, "Tiles", "Tile_1_0.TileData")
        self.assertTrue(os.path.exists(objdata), "the demo level's object data is built first")

        def truncate(path):
            with open(path, "r+b") as f:
                f.truncate(max(0, os.path.getsize(path) // 2))

        def folder(path):
            os.remove(path)
            os.mkdir(path)

        cases = [(objdata, truncate, "Trelen.LevelData: "),
                 (objdata, folder, 'global objects "globalobjects.objdt" not loaded'),
                 (tile, folder, 'tile (1, 0) "tile_1_0.tiledata" not loaded')]
        for path, damage, line in cases:
            with self.subTest(file=os.path.basename(path), damage=damage.__name__):
                kept = path + ".kept"
                shutil.copyfile(path, kept)
                damage(path)
                try:
                    r = run("leveltool", ["load", "Worlds/Trelen/Trelen.LevelData",
                                          "--read-root", data])
                finally:
                    (os.rmdir if os.path.isdir(path) else os.remove)(path)
                    os.rename(kept, path)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(line, r.stderr)


if __name__ == "__main__":
    for pair in sys.argv[1:]:
        name, _, path = pair.partition("=")
        PATHS[name] = path
    unittest.main(argv=sys.argv[:1])
