#!/usr/bin/env python3
"""lumo-update-cli.exe under Wine, with the simulated adapter built as
hidapi.dll beside it (Windows loads a DLL from the executable's folder
first) and no display at all: a table of runs, each with its exit status and
what it must print, against one adapter that keeps its state from run to run
(the simulator's state file): the list as text and as JSON field by field,
an update refused without --yes (no console to ask on), the full update,
the adapter current afterwards, the history as text and as JSON and the
history file where Windows keeps it, two adapters refused, no adapter, a
usage error.

Prints each run with its status and time.

Usage: cli_wine.py --cli EXE --sim DLL --manifest M --wineprefix DIR --out DIR
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from e2e import Failure, check, keep_or_remove, manifest_words, record_fields  # noqa: E402

SERIAL = "LB2412345678"
# An old bootloader and application: the search offers the full update.
OLD = f"boot=0x0201;record=default;app_ver=0x0203;bundle=0x20300;serial={SERIAL};reboot_ms=300"
RUN_BOUND_S = 120  # one run under Wine on a loaded machine, the update's restart included

# The program runs under cmd, which prints the status Windows reports for
# it (its ExitProcess code) on a line of its own after it. Wine's host
# process can still fail after the program has ended on the Windows side:
# now and then, on some machines, glibc stops it at its exit with this
# line and status 127 (docs/windows-build.md). That status is the host's,
# not the program's; the test takes the program's from Windows, and
# allows the host's only with exactly that line, and says so.
STATUS_MARK = "lumo-exit-status="
HOST_EXIT_CRASH = re.compile(
    r"^Inconsistency detected by ld\.so: dl-fini\.c: \d+: _dl_fini: Assertion .* failed!$")
HOST_EXIT_CRASH_STATUS = 127
HOST_EXIT_CRASHES = []  # the runs it happened to


def windows_path(linux_path):
    return "Z:" + str(linux_path).replace("/", "\\")


class Bench:
    """A folder with the program and the stand-in hidapi.dll, one Wine
    prefix, and the simulated adapter's state file that outlasts each run."""

    def __init__(self, args, root):
        self.root = root
        self.folder = root / "program"
        self.folder.mkdir()
        shutil.copyfile(args.cli, self.folder / "lumo-update-cli.exe")
        shutil.copyfile(args.sim, self.folder / "hidapi.dll")
        self.state = root / "adapter.state"
        self.dump_path = root / "dump.txt"
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANGUAGE",
                                 "LC_ALL", "LC_MESSAGES", "LANG")}
        # No display: the command line must need none.
        self.env.update(WINEPREFIX=str(args.wineprefix), WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")
        self.history = self.history_file()

    def wine(self, *args, scenario=None, timeout=RUN_BOUND_S):
        env = dict(self.env)
        if scenario is not None:
            env["LUMO_SIM"] = scenario
        started = time.monotonic()
        done = subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return done, time.monotonic() - started

    def history_file(self):
        """Where Windows keeps the user's history: %LOCALAPPDATA%\\Lumo
        Update\\history.jsonl, as a path of the prefix; emptied for the run."""
        done, _ = self.wine("cmd", "/c", "echo", "%LOCALAPPDATA%", timeout=300)
        local = done.stdout.decode(errors="replace").strip()
        check(done.returncode == 0 and local.upper().startswith("C:\\"),
              f"no %LOCALAPPDATA% in the Wine prefix: {local!r}")
        done, _ = self.wine("winepath", "-u", local)
        folder = pathlib.Path(done.stdout.decode().strip()) / "Lumo Update"
        shutil.rmtree(folder, ignore_errors=True)
        return folder / "history.jsonl"

    def scenario(self, extra=""):
        """The one adapter, which keeps its state from run to run; with
        `extra` (other adapters on the bus) one of the moment, whose state
        the next run does not see."""
        text = f"{OLD};dump={windows_path(self.dump_path)}"
        return f"{text};{extra}" if extra else f"{text};state={windows_path(self.state)}"

    def run(self, name, args, status, scenario=None):
        """Runs the program; checks its status; returns (stdout, stderr)."""
        if self.dump_path.exists():
            self.dump_path.unlink()
        for a in args:  # cmd would read more into other words
            check(re.fullmatch(r"[-\w=.]+", a), f"{name}: {a!r} cannot go through cmd as it is")
        program = windows_path(self.folder / "lumo-update-cli.exe")
        done, took = self.wine("cmd", "/d", "/v:on", "/c",
                               f"{program} {' '.join(args)} & echo {STATUS_MARK}!errorlevel!",
                               scenario=self.scenario() if scenario is None else scenario)
        out = done.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        err = done.stderr.decode("utf-8", errors="replace").replace("\r\n", "\n")
        out, _, said = out.rpartition(STATUS_MARK)
        check(re.fullmatch(r"-?\d+\n", said),
              f"{name}: cmd did not say the program's status (host status {done.returncode})"
              f"\nstdout:\n{out}{said}\nstderr:\n{err}")
        code = int(said)
        print(f"{name}: lumo-update-cli {' '.join(args)}: status {code} in {took:.1f} s",
              flush=True)
        check(code == status, f"{name}: status {code}, needs {status}\nstdout:\n{out}\nstderr:\n{err}")
        if done.returncode != code:
            last = err.rstrip("\n").rpartition("\n")[2]
            check(done.returncode == HOST_EXIT_CRASH_STATUS and HOST_EXIT_CRASH.match(last),
                  f"{name}: Wine's host process ended with {done.returncode}, the program with "
                  f"{code}\nstderr:\n{err}")
            HOST_EXIT_CRASHES.append(name)
            print(f"{name}: Wine's host failed at its exit after the program had ended with "
                  f"{code}: {last}", flush=True)
            err = err.rstrip("\n").rpartition("\n")[0] + "\n"
        return out, err

    def dump(self):
        check(self.dump_path.exists(), "the simulated adapter wrote no dump: is it hidapi.dll?")
        values = {}
        for line in self.dump_path.read_text().splitlines():
            key, _, value = line.partition("=")
            if key != "send":
                values[key] = value
        return values


def listed(bench, name):
    out, _ = bench.run(name, ["list", "--json"], 0)
    try:
        adapters = json.loads(out)["adapters"]
    except (ValueError, KeyError) as e:
        raise Failure(f"{name}: list --json printed no object with adapters ({e}):\n{out}")
    check(len(adapters) == 1, f"{name}: {len(adapters)} adapters listed:\n{out}")
    return adapters[0]


def check_fields(name, adapter, expected):
    for key, value in expected.items():
        check(adapter.get(key) == value,
              f"{name}: {key} is {adapter.get(key)!r}, needs {value!r}: {adapter}")
    check(adapter.get("path"), f"{name}: no path: {adapter}")


def body(args, bench):
    words = manifest_words(args.manifest)
    out, _ = bench.run("version", ["--version"], 0)
    check(out.strip() == "lumo-update-cli 2.4.0", f"--version printed {out!r}")
    _, err = bench.run("usage error", ["frobnicate"], 2)
    check("frobnicate" in err, f"the usage error does not name the word: {err!r}")
    _, err = bench.run("no adapter", ["list"], 3, scenario=bench.scenario("adapters=0"))
    check("Unable To Connect to Device" in err, f"no adapter: {err!r}")

    check_fields("before", listed(bench, "before"), {
        "model": "Norel QX7 Adapter", "serial": SERIAL, "bootloader": "0x0201",
        "application": "2.3", "bundle": "2.3.0", "record": "sound", "update": "full"})
    out, _ = bench.run("list as text", ["list"], 0)
    for text in (SERIAL, "Norel QX7 Adapter"):
        check(text in out, f"list does not show {text}:\n{out}")

    # No console to ask on, and no --yes: refused, nothing written.
    _, err = bench.run("update without --yes", ["update"], 4)
    check("--yes" in err, f"the refusal does not name --yes: {err!r}")
    record = record_fields(bench.dump()["record"])
    check(record["app_ver"] == 0x0203 and record["bundle_ver"] == 0x20300,
          f"the refused update wrote the record: {record}")

    _, err = bench.run("two adapters", ["update", "--yes"], 4,
                       scenario=bench.scenario("adapters=2"))
    check("More Than One Device Found, Plug In Only One" in err, f"two adapters: {err!r}")

    # A hub of two: both updated at once, each followed through its restart
    # at its own port.
    out, _ = bench.run("update --all", ["update", "--all", "--yes"], 0,
                       scenario=bench.scenario("adapters=2"))
    check("Updated: 2, already current: 0, failed: 0, refused: 0" in out,
          f"the hub's tally:\n{out}")
    dump = bench.dump()
    for key in ("record", "adapter1_record"):
        record = record_fields(dump[key])
        check(record["app_ver"] == 0x0204 and record["bundle_ver"] == 0x20400
              and record["app_chksum"] == words["fw_AesImage"], f"{key} after --all: {record}")
    check(dump["reboots"] == "1" and dump["adapter1_reboots"] == "1",
          f"restarts: {dump['reboots']}, {dump['adapter1_reboots']}")

    out, _ = bench.run("update", ["update", "--yes"], 0)
    for text in ("Finished", "The adapter now has firmware V2.4.0"):
        check(text in out, f"the update does not say {text!r}:\n{out}")
    dump = bench.dump()
    record = record_fields(dump["record"])
    check(record["app_ver"] == 0x0204 and record["bundle_ver"] == 0x20400,
          f"the record after the update: {record}")
    check(record["app_chksum"] == words["fw_AesImage"], "the application image is not in place")
    check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"], "the bootloader is not installed")
    check(dump["reboots"] == "1", f"{dump['reboots']} reboots, needs 1")
    check(dump["open_handles"] == "0", "the adapter was left open")

    check_fields("after", listed(bench, "after"), {
        "serial": SERIAL, "bootloader": "0x0202", "application": "2.4", "bundle": "2.4.0",
        "record": "sound", "update": "nothing"})
    bench.run("update again", ["update", "--yes"], 0)

    out, _ = bench.run("history", ["history"], 0)
    check(SERIAL in out, f"the history does not name the adapter:\n{out}")
    out, _ = bench.run("history as JSON", ["history", "--json"], 0)
    try:
        json.loads(out)
    except ValueError as e:
        raise Failure(f"history --json printed no JSON ({e}):\n{out}")
    check(bench.history.is_file(), f"no history at {bench.history}")
    lines = [json.loads(l) for l in bench.history.read_text().splitlines()]
    updates = [l for l in lines if l.get("kind") == "update"]
    check(updates and updates[-1].get("outcome") == "finished"
          and updates[-1].get("program") == "lumo-update-cli"
          and updates[-1].get("platform") == "windows", f"the history's updates: {updates}")
    print(f"history: {len(lines)} lines in {bench.history}, the update finished")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--wineprefix", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    root = pathlib.Path(tempfile.mkdtemp(prefix="lumo-cli-wine-", dir=out))
    failed = True
    try:
        body(args, Bench(args, root))
        failed = False
    except Failure as failure:
        print(f"FAILED: {failure}")
    except subprocess.TimeoutExpired as e:
        print(f"FAILED: {' '.join(map(str, e.cmd))} did not end within {e.timeout} s")
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(args.wineprefix)),
                       timeout=60)
        keep_or_remove(root, failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
