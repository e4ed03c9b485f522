#!/usr/bin/env python3
"""Hostile scripts against the whole program: each looping or hoarding script
fails its own call with one line naming it and the limit, the program goes on
and -quitafterframes still ends it with exit 0; SIGTERM ends it, a script stuck
in a loop included, through take-down with exit 0.

Usage: talvek_script_limits.py TALVEK DATA_DIR SCRATCH_DIR [SANITIZER]
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import time

TALVEK, DATA, SCRATCH = sys.argv[1:4]
# ThreadSanitizer holds a signal back until the thread calls into the C library,
# which a script loop never does: there the loops keep the default budget.
THREAD_SANITIZER = len(sys.argv) > 4 and sys.argv[4] == "thread"
ENV = dict(os.environ, SDL_VIDEODRIVER="offscreen", LIBGL_ALWAYS_SOFTWARE="1")
LOOP = "while true do end"
# No budget at all: only the termination request ends a loop.
ENDLESS = [] if THREAD_SANITIZER else ["-cfg", "scriptInstructionBudget = 0"]
failures = []


def data_copy(name, boot="", bindings=""):
    """A copy of the data folder with text appended to boot.lua and input.lua."""
    root = os.path.join(SCRATCH, name)
    shutil.rmtree(root, ignore_errors=True)
    # Other program tests write saves and temporaries into the data folder as it
    # is copied: a file gone by the time it is read is not needed here.
    try:
        shutil.copytree(DATA, root, ignore=shutil.ignore_patterns("Saves", "*.tmp"))
    except shutil.Error as error:
        print(f"note: {len(error.args[0])} files changed while the data folder was copied")
    for script, extra in (("boot.lua", boot), ("input.lua", bindings)):
        if extra:
            with open(os.path.join(root, "Data", "Config", script), "a") as f:
                f.write("\n" + extra + "\n")
    return root


def script_file(name, text):
    path = os.path.join(SCRATCH, name + ".lua")
    with open(path, "w") as f:
        f.write(text + "\n")
    return path


def run(name, root, args, terminate_after=None):
    """Runs the program; answers (exit code, output, seconds after the signal)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    process = subprocess.Popen([TALVEK] + args, cwd=root, env=ENV, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
    after_signal = None
    if terminate_after is not None:
        try:
            process.wait(timeout=terminate_after)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGTERM)
            sent = time.monotonic()
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
            after_signal = time.monotonic() - sent
    output = process.communicate(timeout=300)[0]
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return process.returncode, output, after_signal, max(peak, before)


def check(name, ok, why, output):
    if not ok:
        failures.append(name)
        tail = "\n".join(output.splitlines()[-25:])
        print(f"FAIL {name}: {why}\n{tail}\n")
    else:
        print(f"ok   {name}")


def expect_run(name, root, args, lines, frames=3):
    rc, output, _, _ = run(name, root, ["-quitafterframes", str(frames)] + args)
    check(name, rc == 0, f"exit {rc}", output)
    check(name, f"Closed after {frames} frames" in output, "did not go on to its end", output)
    for line in lines:
        check(name, line in output, f'"{line}" missing', output)
    check(name, "FATAL" not in output and "Unhandled error" not in output, "ended fatally", output)
    return output


plain = data_copy("plain")

# Loops: one line naming the script and the budget; the program goes on.
looping = [
    ("boot", data_copy("boot_loop", boot=LOOP), [], "boot script: instruction budget"),
    ("input", data_copy("input_loop", bindings=LOOP), [],
     "Data/Config/input.lua: instruction budget"),
    ("OnFrame", plain, ["-script", script_file("onframe", f"function OnFrame() {LOOP} end")],
     "OnFrame: instruction budget"),
    ("TestSystem_Tick", plain,
     ["-script", script_file("tick", f"function TestSystem_Tick() {LOOP} end")],
     "TestSystem_Tick: instruction budget"),
]
for name, root, args, line in looping:
    # The world steps from the fourth frame on.
    output = expect_run(f"{name} loop", root, args, [line], frames=30)
    if name != "TestSystem_Tick":
        check(f"{name} loop", output.count("instruction budget") == 1, "not one line", output)

# Scripts that used to end the process.
expect_run("raising globals", plain, ["-script", script_file(
    "meta", "setmetatable(_G, {__index = function(t, k) error('no ' .. k) end, "
            "__newindex = function(t, k) error('no ' .. k) end})")], [])
expect_run("long print", plain, ["-script", script_file("print", 'print(string.rep("x", 7e7))')],
           [])

# A -cfg statement holding double quotes reaches the configuration whole.
for statement in ('levelOverride = "Trelen"', "levelOverride = 'Trelen'"):
    output = expect_run(f"-cfg {statement}", plain, ["-cfg", statement],
                        ['level 0 "Trelen" at "Worlds/Trelen/Trelen.LevelData"'])
    check(f"-cfg {statement}", "command line" not in output, "the statement failed", output)

# Memory: the cap ends the call, and the program's size stays near its own.
_, _, _, base_peak = run("baseline", plain, ["-quitafterframes", "3"])
rc, output, _, peak = run("2 GB string", plain, [
    "-quitafterframes", "3", "-script", script_file("rep", 'local s = string.rep("ab", 2^30)')])
check("2 GB string", rc == 0 and "-script: memory cap of 256 MB reached" in output,
      f"exit {rc} or no cap line", output)
check("2 GB string", peak - base_peak < (256 + 200) * 1024,
      f"peak {peak} KB against {base_peak} KB without the script", output)
expect_run("stopped collector", plain, ["-script", script_file(
    "gcstop", 'collectgarbage("stop") function OnFrame() '
              'for i = 1, 200000 do local t = {i, i} end end')],
           ["OnFrame: memory cap of 256 MB reached"], frames=60)

# SIGTERM five seconds in, a script looping without a budget: it ends as soon as
# the program does without one (within 2 s; a sanitizer's take-down may take
# longer, so the bound is also this build's own take-down and a second).
_, output, plain_after, _ = run("SIGTERM plain", plain, ["-quitafterframes", "100000"], 5)
bound = max(2.0, (plain_after or 0) + 1.0)
stuck = [
    ("boot script", data_copy("boot_stuck", boot=LOOP), ENDLESS),
    ("OnFrame", plain, ENDLESS + ["-script", script_file("onframe", f"function OnFrame() {LOOP} end")]),
    ("TestSystem_Tick", plain,
     ENDLESS + ["-script", script_file("tick", f"function TestSystem_Tick() {LOOP} end")]),
    ("Data/Config/input.lua", data_copy("input_stuck", bindings=LOOP), ENDLESS),
]
for name, root, args in stuck:
    rc, output, after, _ = run(f"SIGTERM {name}", root, ["-quitafterframes", "100000"] + args, 5)
    check(f"SIGTERM {name}", rc == 0, f"exit {rc}", output)
    check(f"SIGTERM {name}", after is not None and after < bound,
          f"{after} s after the signal, {plain_after} s without the script", output)
    if not THREAD_SANITIZER:
        check(f"SIGTERM {name}", f"{name}: terminated" in output, "no line saying why", output)
    check(f"SIGTERM {name}", "engine threads running at exit: 0" in output, "no take-down",
          output)

# SIGTERM while the program starts: it says why it ends, and is not killed.
rc, output, after, _ = run("SIGTERM at start", plain, ["-quitafterframes", "100000"], 0.3)
check("SIGTERM at start", rc >= 0 and after is not None and after < bound,
      f"exit {rc}, {after} s after the signal", output)
check("SIGTERM at start", "termination requested" in output or "terminated" in output,
      "no line saying why", output)

sys.exit(1 if failures else 0)
