#!/usr/bin/env python3
"""The simulated adapter, built as a stand-in for hidapi (liblumo-sim.so,
the Windows tests' hidapi.dll), plays only when LUMO_SIM asks it to: without
it, hid_init fails, nothing is listed or opened, and one line says why (on
the error output, or on Windows on the debugger output). A probe program
linked against the stand-in shows what a tool would get.

A program that loads the stand-in but never calls hidapi (a helper the
tool's toolkit starts with its environment) leaves the scenario's files and
the error output alone: --preload names the preloadable build for that.

Usage: stand_in.py --probe EXE [--preload liblumo-sim.so] [--wine --dll hidapi.dll]
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MESSAGE = "lumo-sim: the simulated adapter is not configured (LUMO_SIM is not set)"
# OutputDebugStringA as Wine logs it on its debugstr channel.
DEBUG_LINE = re.compile(r':(?:seh|debugstr):OutputDebugString[AW] "(.*?)(\\r)?(\\n)?"$')

# LUMO_SIM (None: not set), what the probe must print, whether the line is said.
CASES = [
    (None, "init=-1 listed=0 opened=0", True),
    # Set but empty is a scenario like any other: every default.
    ("", "init=0 listed=2 opened=1", False),
    ("adapters=2;others=0", "init=0 listed=2 opened=1", False),
]

# A scenario the stand-in cannot play refuses the start: exit status 2 before
# the program's own code runs (the probe prints nothing), and one line says
# why. A fresh adapter in its place would let a test pass on the wrong one.
# {work} is the test's folder; the state file there holds garbage.
REFUSED = [
    ("adapters=2;no_such_key=1", "unknown scenario key 'no_such_key'"),
    ("boot=0x10000", "bad value for boot"),
    ("state={work}/garbage.state", "garbage.state"),
]
REFUSED_STATUS = 2


def run_probe(command, env, wine):
    env = dict(env)
    if wine:
        env["WINEDEBUG"] = "-all,+debugstr"
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    lines = done.stderr.splitlines()
    if wine:
        said = [m.group(1) for m in map(DEBUG_LINE.search, lines) if m]
    else:
        said = lines
    return done.returncode, done.stdout.strip(), said


# What the tool's run left in its trace and state files; a helper that
# loads the stand-in must not empty or rewrite them.
LEFT_BY_THE_TOOL = "left by the tool\n"


def sanitizer_runtime(preload):
    """The sanitizer runtime a stand-in built with one needs loaded before it
    in a program built without (/bin/true): as the runtime itself asks."""
    listed = subprocess.run(["ldd", str(preload)], capture_output=True, text=True).stdout
    return [line.split("=>")[1].split()[0] for line in listed.splitlines()
            if "=>" in line and re.search(r"lib[at]san\.so", line)]


def helper_leaves_files_alone(preload, work):
    """Runs a program that never calls hidapi with the stand-in preloaded,
    with LUMO_SIM set and unset; returns the failures."""
    trace, state = work / "helper.trace", work / "helper.state"
    failures = []
    for value in (f"trace={trace};state={state}", None):
        trace.write_text(LEFT_BY_THE_TOOL)
        state.unlink(missing_ok=True)
        env = dict(os.environ, LD_PRELOAD=" ".join(sanitizer_runtime(preload) + [str(preload)]))
        env.pop("LUMO_SIM", None)
        if value is not None:
            env["LUMO_SIM"] = value
        done = subprocess.run([shutil.which("true")], env=env, capture_output=True, text=True,
                              timeout=30)
        name = "unset" if value is None else repr(value)
        kept = trace.read_text()
        print(f"helper, LUMO_SIM {name}: exit {done.returncode}, trace {kept!r}, "
              f"state {'written' if state.exists() else 'absent'}, said {done.stderr!r}")
        if done.returncode != 0 or kept != LEFT_BY_THE_TOOL or state.exists() or done.stderr:
            failures.append(f"a helper that never calls hidapi, LUMO_SIM {name}: exit "
                            f"{done.returncode}, trace now {kept!r}, state "
                            f"{'written' if state.exists() else 'absent'}, said {done.stderr!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--dll", help="the stand-in hidapi.dll (with --wine)")
    parser.add_argument("--preload", help="the preloadable stand-in (not with --wine)")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="lumo-stand-in-"))
    try:
        probe = pathlib.Path(args.probe)
        if args.wine:
            # Windows finds a DLL beside the executable first, as the tool's.
            shutil.copy(probe, work / probe.name)
            shutil.copy(args.dll, work / "hidapi.dll")
            command = ["wine", str(work / probe.name)]
        else:
            command = [str(probe)]
        failures = []
        for value, expected, says in CASES:
            env = dict(os.environ)
            env.pop("LUMO_SIM", None)
            if value is not None:
                env["LUMO_SIM"] = value
            code, out, said = run_probe(command, env, args.wine)
            name = "unset" if value is None else repr(value)
            told = [l for l in said if MESSAGE in l]
            print(f"LUMO_SIM {name}: exit {code}, {out!r}, said {said}")
            if code != 0 or out != expected:
                failures.append(f"LUMO_SIM {name}: {out!r} (exit {code}), not {expected!r}")
            if says and len(told) != 1:
                failures.append(f"LUMO_SIM {name}: the line was said {len(told)} times: {said}")
            if not says and told:
                failures.append(f"LUMO_SIM {name}: said it is not configured: {said}")
        (work / "garbage.state").write_text("not a state file\n")
        for value, why in REFUSED:
            env = dict(os.environ)
            env["LUMO_SIM"] = value.format(work=work if not args.wine else "Z:" + str(work))
            code, out, said = run_probe(command, env, args.wine)
            told = [l for l in said if l.startswith("lumo-sim: ") and why in l]
            print(f"LUMO_SIM {value!r}: exit {code}, {out!r}, said {said}")
            if code != REFUSED_STATUS or out:
                failures.append(f"LUMO_SIM {value!r}: started ({out!r}, exit {code}), "
                                f"not refused with status {REFUSED_STATUS}")
            if len(told) != 1:
                failures.append(f"LUMO_SIM {value!r}: no single line saying {why!r}: {said}")
        if args.preload:
            failures += helper_leaves_files_alone(pathlib.Path(args.preload), work)
        for f in failures:
            print(f"FAILED: {f}")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
