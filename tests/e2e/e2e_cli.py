#!/usr/bin/env python3
"""Drives the real lumo-update-cli against the simulated adapter (preloaded,
as for the window's end-to-end tests), as a table of cases: each command and
flag, each exit status, the JSON field by field, the refusals, the prompt on
a pseudo-terminal, Ctrl-C and SIGTERM during the stream and during the
restart wait (and the next run completing the update), and the bench mode
over adapters plugged in one after another. No display is needed.

Prints each case with its exit status and time, and the time each stop
signal took to end the program.

The same table runs through either face of the simulated adapter:
`--face stand-in` (the default) preloads our stand-in for hidapi;
`--face kernel` runs the program as users get it, on Debian's hidapi, with
the adapters presented as the kernel's hidraw nodes by lumo-umockdev.

Usage: e2e_cli.py --cli CLI --sim SIM --manifest M --out DIR
                  [--face stand-in|kernel --umockdev LUMO_UMOCKDEV]
                  [--preload-first LIB] [--jobs N] [--only NAME[,NAME...]]
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import pty
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

from e2e import Failure, check, keep_or_remove, manifest_words, read_history, record_fields

SERIAL = "LB2412345678"
# An old bootloader and application, a bundle older than the tool's: Search
# offers the full update (scripts/run.sh --simulated plays this adapter).
FULL = f"boot=0x0201;record=default;app_ver=0x0203;bundle=0x20300;serial={SERIAL}"
APP_ONLY = f"record=default;app_ver=0x0203;bundle=0x20300;serial={SERIAL}"
CURRENT = f"record=default;serial={SERIAL}"
NEWER = f"record=default;bundle=0x20500;serial={SERIAL}"
STOP_BOUND_S = 5.0  # a stop signal must end the program within this

CURRENT_STATUS = "Firmware is newest, not allow to update again"
CLI_CURRENT = "The firmware is current: there is nothing to update"
UPDATE_AGAIN = "Firmware is newest, Click 'Update' to update again"
UNFINISHED = "Last update did not finish, Click 'Update' to complete it"
OLD_TOOLS = "Please use V2.0.0 Firmware Update Tools"
PLACEHOLDER = "This build carries placeholder firmware and cannot update a real adapter"
UNABLE = "Unable To Connect to Device"
SEVERAL = "More Than One Device Found, Plug In Only One"


class Paths:
    cli = sim = manifest = out = preload_first = umockdev = None
    face = "stand-in"


PATHS = Paths()


def kernel_face():
    return PATHS.face == "kernel"


def program(*args):
    """The command line as started: under lumo-umockdev on the kernel face."""
    return ([PATHS.umockdev] if kernel_face() else []) + [PATHS.cli] + list(args)


def adapter_path(i, restarts=0):
    """The path adapter `i` is listed under, after its `restarts`: each one
    brings it back as another node. The kernel numbers the nodes in the
    order they appear: the adapters plugged in from the start, the other
    device (one, by default), then each adapter back from a restart (here:
    of a scenario of one adapter)."""
    if kernel_face():
        return f"/dev/hidraw{i + 1 + restarts if restarts else i}"
    return f"sim:adapter:{i}:0" + (f"@{restarts}" if restarts else "")


STOP_TIMES = []  # (case, signal, seconds to exit)
STOP_TIMES_LOCK = threading.Lock()


class Files:
    """Where one run of the program has the simulator write its dump and
    its trace, and the environment that says so."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        stamp = time.monotonic_ns()
        self.dump_path = self.folder / f"dump-{stamp}.txt"
        self.trace_path = self.folder / f"trace-{stamp}.txt"

    def environment(self, scenario, env=None):
        """English, the simulator preloaded; `scenario` None: no LUMO_SIM at
        all, "": an empty one (a scenario of defaults, but no simulated
        adapter selected for the placeholder gate)."""
        environment = dict(os.environ)
        environment.update({"LANG": "C", "LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": ""})
        stand_in = None if kernel_face() else PATHS.sim
        environment["LD_PRELOAD"] = ":".join(p for p in (PATHS.preload_first, stand_in) if p)
        environment.pop("LUMO_SIM", None)
        # The history goes into the case's folder, never the user's.
        environment["XDG_STATE_HOME"] = str(self.folder / "state")
        if scenario is not None:
            environment["LUMO_SIM"] = (f"{scenario};dump={self.dump_path};"
                                       f"trace={self.trace_path}" if scenario else "")
        environment.update(env or {})
        return environment

    def trace(self):
        if not self.trace_path.exists():
            return []
        return [l.split() for l in self.trace_path.read_text().splitlines() if l]

    def dump(self):
        check(self.dump_path.exists(), "no dump: hid_exit was not reached")
        values = {}
        for line in self.dump_path.read_text().splitlines():
            key, _, value = line.partition("=")
            if key != "send":
                values.setdefault(key, value)
        return values


class Run(Files):
    """One run of the program, its output read as it comes."""

    def __init__(self, folder, scenario, args, stdin=subprocess.DEVNULL, env=None):
        super().__init__(folder)
        self.args = args
        self.started = time.monotonic()
        self.proc = subprocess.Popen(program(*args), env=self.environment(scenario, env),
                                     stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out_chunks, self.err_chunks = [], []
        self.readers = [threading.Thread(target=self._read, args=(s, c), daemon=True)
                        for s, c in ((self.proc.stdout, self.out_chunks),
                                     (self.proc.stderr, self.err_chunks))]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(stream, chunks):
        for line in iter(stream.readline, b""):
            chunks.append(line)

    def stdout(self):
        return b"".join(self.out_chunks).decode()

    def stderr(self):
        return b"".join(self.err_chunks).decode()

    def wait(self, timeout=120):
        try:
            self.code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure(f"{self.args} did not end within {timeout} s; it said: "
                          f"{self.stdout()[-400:]} {self.stderr()[-400:]}")
        for r in self.readers:
            r.join(timeout=5)
        self.took = time.monotonic() - self.started
        return self.code

    def wait_trace(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition(self.trace()):
            check(self.proc.poll() is None, f"the program ended before {what}: "
                  f"{self.stdout()[-300:]} {self.stderr()[-300:]}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            time.sleep(0.01)

    def wait_output(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.stdout():
            check(self.proc.poll() is None, f"the program ended before saying {text!r}: "
                  f"{self.stdout()[-400:]} {self.stderr()[-400:]}")
            check(time.monotonic() < deadline, f"timed out waiting for {text!r}: "
                  f"{self.stdout()[-400:]}")
            time.sleep(0.01)

    def stop(self, case, sig, bound_s=STOP_BOUND_S):
        """Sends the signal; the program must end within the bound."""
        sent = time.monotonic()
        self.proc.send_signal(sig)
        code = self.wait(timeout=30)
        took = time.monotonic() - sent
        with STOP_TIMES_LOCK:
            STOP_TIMES.append((case, signal.Signals(sig).name, took))
        check(took < bound_s, f"{signal.Signals(sig).name} took {took:.2f} s to end it")
        return code


def run(folder, scenario, *args, timeout=120, env=None):
    r = Run(folder, scenario, list(args), env=env)
    r.wait(timeout)
    return r


# ---- what the adapter holds ---------------------------------------------------

def adapter_key(i, key):
    return key if i == 0 else f"adapter{i}_{key}"


def nothing_written(dump, adapter=0):
    return (int(dump.get("count_write", "0")) == 0 and
            int(dump[adapter_key(adapter, "reboots")]) == 0)


def check_nothing_written(dump, adapters=1):
    check(int(dump.get("count_write", "0")) == 0, f"output reports were sent: {dump}")
    for i in range(adapters):
        check(int(dump.get(adapter_key(i, "reboots"), "0")) == 0, f"adapter {i} was rebooted")
    check(dump["misuse"] == "0", f"hidapi misused: {dump}")


def check_true_update(dump, adapter=0, serial=SERIAL, full=True):
    """The record a finished update leaves: application current, both words,
    the mark clear, the serial kept; the bootloader installed for a full one."""
    words = manifest_words(PATHS.manifest)
    record = dump[adapter_key(adapter, "record")]
    f = record_fields(record)
    check(f["sign"] == 0xF423 and f["crc"] == f["sum"], f"record not valid: {f}")
    check(f["app_ver"] == 0x0204 and f["bundle_ver"] == 0x20400, f"versions: {f}")
    check(f["flags"] & 3 == 0 and f["app_state"] == 4, f"not finished: {f}")
    check(f["app_chksum"] == words["fw_AesImage"], "application word")
    check(bytes.fromhex(record)[12:12 + len(serial)] == serial.encode(), "serial lost")
    if full:
        check(f["boot_chksum"] == words["boot_AesImage"], "boot word")
        check(int(dump[adapter_key(adapter, "boot_version")], 16) == 0x0202,
              "the new bootloader is not running")
    check(dump["misuse"] == "0", f"hidapi misused: {dump}")


# ---- the cases ------------------------------------------------------------------

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def help_and_version(folder):
    r = run(folder, None, "--help")
    check(r.code == 0, f"--help: {r.code}")
    # The help's words, wherever its lines wrap.
    words = " ".join(r.stdout().split())
    for text in ("list [--json]",
                 "update [--serial SERIAL] [--allow-older] [--yes]",
                 "update --port PORT [--allow-older] [--yes]",
                 "update --each", "update --all [--allow-older] [--yes] [--json]",
                 "130 interrupted"):
        check(text in words, f"--help lacks {text!r}")
    r = run(folder, None, "--version")
    check(r.code == 0 and r.stdout().strip() == "lumo-update-cli 2.4.0", f"--version: {r.stdout()}")
    return "0, 0"


@case
def usage_errors(folder):
    rows = [([], "No command given"), (["bogus"], "Unknown command: bogus"),
            (["list", "--yes"], "This command takes no --yes"),
            (["update", "--json"], "update --json goes with --all"),
            (["list", "--all"], "This command takes no --all"),
            (["update", "--all", "--serial", "X"],
             "update takes one of --serial, --port, --all and --each, not --serial"),
            (["update", "--port", "1-1", "--each"],
             "update takes one of --serial, --port, --all and --each, not --each"),
            (["update", "--serial"], "--serial needs a value"),
            (["update", "--yes", "--yes"], "--yes is given twice"),
            (["update", "--each", "--serial", "X"], "update --each takes no --serial"),
            (["update", "now"], "Unexpected argument: now")]
    for args, said in rows:
        r = run(folder, FULL, *args)
        check(r.code == 2, f"{args}: status {r.code}")
        check(said in r.stderr(), f"{args}: said {r.stderr()!r}")
        check(not r.dump_path.exists(), f"{args}: the adapter was touched")
    return f"2 x {len(rows)}"


def listed(folder, scenario, *extra, env=None):
    r = run(folder, scenario, "list", "--json", *extra, env=env)
    try:
        doc = json.loads(r.stdout())
    except ValueError:
        raise Failure(f"not JSON: {r.stdout()!r} {r.stderr()!r}")
    check(isinstance(doc, dict) and isinstance(doc.get("adapters"), list), f"shape: {doc}")
    return r, doc["adapters"]


LIST_ROWS = [
    # scenario, fields expected
    ("old bootloader and application", FULL,
     dict(serial=SERIAL, bootloader="0x0201", application="2.3", bundle="2.3.0", record="sound",
          update="full", status="")),
    ("only the application old", APP_ONLY,
     dict(serial=SERIAL, bootloader="0x0202", application="2.3", bundle="2.3.0", record="sound",
          update="application", status="")),
    ("current", CURRENT,
     dict(serial=SERIAL, bootloader="0x0202", application="2.4", bundle="2.4.0", record="sound",
          update="nothing", status=CURRENT_STATUS)),
    ("current bundle, old application", f"record=default;app_ver=0x0203;serial={SERIAL}",
     dict(application="2.3", bundle="2.4.0", update="application", status=UPDATE_AGAIN)),
    ("newer firmware", NEWER,
     dict(bundle="2.5.0", update="full",
          status="Adapter has newer firmware V2.5.0; Update installs V2.4.0")),
    ("unfinished", f"record=default;rec_flags=3;serial={SERIAL}",
     dict(record="unfinished", update="full", status=UNFINISHED)),
    # A damaged record is written anew; the bootloader is reinstalled only
    # where its version asks for it.
    ("damaged record", f"record=default;serial={SERIAL};rec_crc=0x1234",
     dict(serial=SERIAL, application=None, bundle=None, record="damaged", update="application",
          status=UPDATE_AGAIN)),
    ("damaged record, old bootloader", f"boot=0x0201;record=default;serial={SERIAL};rec_crc=0x1234",
     dict(serial=SERIAL, bootloader="0x0201", record="damaged", update="full",
          status=UPDATE_AGAIN)),
    # The defaults stand for the record: the tool's own bundle, so the
    # window offers the update "again".
    ("no record kept", "boot=0x0000",
     dict(serial=None, bootloader="0x0000", application=None, bundle=None, record="none",
          update="full", status=UPDATE_AGAIN)),
    ("old tools needed", "boot=0x0001",
     dict(bootloader="0x0001", record="none", update="nothing", status=OLD_TOOLS)),
]


@case
def list_json_field_by_field(folder):
    for what, scenario, expected in LIST_ROWS:
        r, adapters = listed(folder, scenario)
        check(r.code == 0, f"{what}: status {r.code}: {r.stderr()}")
        check(len(adapters) == 1, f"{what}: {adapters}")
        a = adapters[0]
        check(a["path"] == adapter_path(0) and a["usb_serial"] == "LB0001", f"{what}: {a}")
        check(a["model"] == "Norel QX7 Adapter", f"{what}: model {a['model']}")
        for key, value in expected.items():
            check(a[key] == value, f"{what}: {key} is {a[key]!r}, not {value!r}")
        check(nothing_written(r.dump()), f"{what}: list wrote to the adapter")
    return f"0 x {len(LIST_ROWS)}"


@case
def list_every_adapter_and_the_failures(folder):
    r, adapters = listed(folder, f"{APP_ONLY};adapter;usb_serial=LB0002;serial=OTHER;"
                                 "boot=0x0201")
    check(r.code == 0, f"two adapters: {r.code}")
    check([(a["path"], a["serial"], a["update"]) for a in adapters] ==
          [(adapter_path(0), SERIAL, "application"), (adapter_path(1), "OTHER", "full")],
          f"two adapters: {adapters}")
    # One adapter per adapter, not per interface.
    r, adapters = listed(folder, f"{CURRENT};interfaces=2")
    check(r.code == 0 and len(adapters) == 1, f"two interfaces: {adapters}")
    r, adapters = listed(folder, "adapters=0")
    check(r.code == 3 and adapters == [], f"no adapter: {r.code} {adapters}")
    # Listed but not opened: shown, with the window's words, and status 3.
    r, adapters = listed(folder, f"{CURRENT};fault=open:fail")
    check(r.code == 3, f"unopenable: {r.code}")
    check(len(adapters) == 1 and adapters[0]["bootloader"] is None and
          adapters[0]["record"] is None and adapters[0]["status"] == UNABLE, f"{adapters}")
    # The person's listing, in English here.
    r = run(folder, FULL, "list")
    check(r.code == 0, f"list: {r.code}")
    for text in (f"Adapter 1: {adapter_path(0)}", f"Serial: {SERIAL}", "Bootloader: V2.1 (0x0201)",
                 "Bundle: V2.3.0", "Record: sound",
                 "Update: the bootloader-update and application images"):
        check(text in r.stdout(), f"list lacks {text!r}: {r.stdout()}")
    r = run(folder, "adapters=0", "list")
    check(r.code == 3 and UNABLE in r.stderr(), f"list, no adapter: {r.code} {r.stderr()}")
    return "0, 0, 3, 3, 0, 3"


@case
def list_in_another_language(folder):
    env = {"LANGUAGE": "de"}
    r, adapters = listed(folder, CURRENT, env=env)
    check(adapters[0]["status"] == CURRENT_STATUS, "JSON must stay English")
    r = run(folder, CURRENT, "list", env=env)
    check(r.code == 0, f"status {r.code}")
    check("Seriennummer: " in r.stdout() and "Modell: " in r.stdout(),
          f"not German: {r.stdout()}")
    check(CURRENT_STATUS not in r.stdout(), f"the status is still English: {r.stdout()}")
    return "0, 0"


WAIT_TEXT = "Waiting for the adapter to restart"


def check_steps_after_the_wait(out):
    """Once the adapter is back, each progress line names the step under
    way, not the wait that is over."""
    steps = [l.split("%", 1)[1].strip() for l in out.splitlines() if " %  " in l]
    waits = [i for i, s in enumerate(steps) if s.startswith(WAIT_TEXT)]
    check(waits, f"no line of the restart's wait: {out}")
    after = steps[waits[-1] + 1:]
    check(after and not any(s.startswith(WAIT_TEXT) for s in after) and
          "Writing the application image" in after,
          f"from the restart's wait on, the progress said {steps[waits[0]:]}")


@case
def update_full_then_nothing_to_do(folder):
    state = pathlib.Path(folder) / "adapter.state"
    scenario = f"{FULL};state={state}"
    r = run(folder, scenario, "update", "--yes")
    check(r.code == 0, f"update: {r.code}: {r.stdout()} {r.stderr()}")
    out = r.stdout()
    for text in ("Finished", "The adapter now has firmware V2.4.0", f"Adapter {SERIAL}",
                 "Writing the bootloader-update image", "Restarting the adapter",
                 "Waiting for the adapter to restart: 1 second", "100 %"):
        check(text in out, f"update said no {text!r}: {out}")
    check("\r" not in out and "[###" not in out, "a bar on a pipe")
    check_steps_after_the_wait(out)
    check_true_update(r.dump())
    again = run(folder, scenario, "update", "--yes")
    check(again.code == 0 and CLI_CURRENT in again.stdout(), f"again: {again.code}")
    check_nothing_written(again.dump())
    return f"0 ({r.took:.1f} s), 0"


@case
def update_refusals(folder):
    rows = [
        ("no --yes without a terminal", FULL, [], 4, "without a terminal nothing is asked"),
        ("two adapters", f"{APP_ONLY};adapters=2", ["--yes"], 4, SEVERAL),
        ("older firmware without --allow-older", NEWER, ["--yes"], 4,
         "The adapter has newer firmware (V2.5.0) than this tool carries (V2.4.0)"),
        ("a newer bootloader without --allow-older",
         f"boot=0x0203;record=default;rec_flags=3;serial={SERIAL}", ["--yes"], 4,
         "The adapter has a newer bootloader (V2.3) than the one this tool installs (V2.2)"),
        ("the old tools needed", "boot=0x0001", ["--yes"], 4, ""),
        ("placeholder firmware, no simulated adapter selected", "", ["--yes"], 4, ""),
        ("no adapter", "adapters=0", ["--yes"], 3, UNABLE),
        ("the adapter cannot be opened", f"{FULL};fault=open:fail:0:all", ["--yes"], 3, UNABLE),
    ]
    shown = []
    for what, scenario, extra, status, said in rows:
        r = run(folder, scenario, "update", *extra)
        check(r.code == status, f"{what}: status {r.code}, not {status}: {r.stderr()}")
        check(said in r.stderr(), f"{what}: said {r.stderr()!r}")
        if scenario != "":
            check_nothing_written(r.dump(), adapters=2 if "adapters=2" in scenario else 1)
        shown.append(str(r.code))
    # The two the status line says: the placeholder's, the old tools'.
    r = run(folder, "", "update", "--yes")
    check(PLACEHOLDER in r.stdout(), f"placeholder: {r.stdout()}")
    r = run(folder, "boot=0x0001", "update", "--yes")
    check(OLD_TOOLS in r.stdout(), f"old tools: {r.stdout()}")
    return ", ".join(shown)


@case
def downgrade_refused_then_allowed(folder):
    state = pathlib.Path(folder) / "adapter.state"
    scenario = f"{NEWER};state={state}"
    r = run(folder, scenario, "update", "--yes")
    check(r.code == 4, f"refused: {r.code}")
    check("--allow-older" in r.stderr(), r.stderr())
    check_nothing_written(r.dump())
    r = run(folder, scenario, "update", "--yes", "--allow-older")
    check(r.code == 0, f"allowed: {r.code}: {r.stderr()}")
    check_true_update(r.dump())
    # A newer bootloader allowed: the restart installs the tool's, and the
    # history's `after` says the one read back, not the one before.
    state = pathlib.Path(folder) / "newer-boot.state"
    scenario = f"boot=0x0203;record=default;rec_flags=3;serial={SERIAL};state={state}"
    r = run(folder, scenario, "update", "--yes", "--allow-older")
    check(r.code == 0, f"an older bootloader allowed: {r.code}: {r.stderr()}")
    check_true_update(r.dump())
    line = last_update_line(folder)
    check((line["adapter"]["before"]["bootloader"], line["adapter"]["after"]["bootloader"]) ==
          ("0x0203", "0x0202"), f"the history's bootloaders: {line['adapter']}")
    return "4, 0, 0"


@case
def serial_chooses_one(folder):
    other = "adapter;usb_serial=LB0002;serial=OTHER"
    r = run(folder, f"{APP_ONLY};{other}", "update", "--yes", "--serial", "OTHER")
    check(r.code == 0, f"chosen: {r.code}: {r.stderr()}")
    d = r.dump()
    check_true_update(d, adapter=1, serial="OTHER", full=False)
    check(record_fields(d["record"])["app_ver"] == 0x0203, "the other adapter was written")
    # The serial is the record's, not the USB one.
    r = run(folder, f"{APP_ONLY};{other}", "update", "--yes", "--serial", "LB0002")
    check(r.code == 3 and "No adapter carries the serial LB0002" in r.stderr(), f"{r.code}")
    check_nothing_written(r.dump(), adapters=2)
    line = last_update_line(folder)
    check((line["reason"], line["adapter"]["serial"]) == ("serial-not-found", "LB0002"),
          f"the history keeps no serial asked for: {line}")
    # The sim's `adapter` key without usb_serial: one batch's USB serial.
    shared = f"{APP_ONLY};adapter;serial={SERIAL}"
    r = run(folder, shared, "update", "--yes", "--serial", SERIAL)
    check(r.code == 4 and "More than one adapter carries the serial" in r.stderr(), f"{r.code}")
    check_nothing_written(r.dump(), adapters=2)
    line = last_update_line(folder)
    check((line["reason"], line["adapter"]["serial"]) == ("serial-shared", SERIAL),
          f"the history keeps no serial asked for: {line}")
    # A full update restarts the adapter: found again at its port beside
    # the other; where the port is not known, only alone on the bus.
    r = run(folder, f"{FULL};{other}", "update", "--yes", "--serial", SERIAL)
    check(r.code == 0, f"a restart beside another: {r.code}: {r.stderr()}")
    check_true_update(r.dump(), adapter=0, serial=SERIAL, full=True)
    if kernel_face():
        return "0, 3, 4, 0"  # the kernel's nodes always have their ports
    r = run(folder, f"{FULL};port=;{other};port=", "update", "--yes", "--serial", SERIAL)
    check(r.code == 4 and "unplug the others" in r.stderr(), f"{r.code}: {r.stderr()}")
    check_nothing_written(r.dump(), adapters=2)
    line = last_update_line(folder)
    check(line["reason"] == "restart-needs-one-adapter", f"the history's reason: {line}")
    shown = run(folder, None, "history").stdout().splitlines()[-1]
    check("The update restarts the adapter, and others were plugged in beside it" in shown,
          f"history says: {shown}")
    return "0, 3, 4, 0, 4"


@case
def update_failed(folder):
    r = run(folder, f"{APP_ONLY};bad_checksum", "update", "--yes")
    check(r.code == 1, f"status {r.code}")
    for text in ("Update Failed", "Writing the application image: "
                 "The adapter did not confirm the image it received",
                 "Keep the adapter plugged in and run the update again"):
        check(text in r.stderr(), f"lacks {text!r}: {r.stderr()}")
    # Back, but still on the old bootloader: the restart is not confirmed.
    r = run(folder, f"{FULL};updated_boot=0x0201", "update", "--yes")
    check(r.code == 1 and "without the bootloader the update installs" in r.stderr(),
          f"not back: {r.code}: {r.stderr()}")
    return "1, 1"


# Each way the restart can fail to be confirmed, by what was seen. An adapter
# that never comes back is looked for some 17 minutes: it is shown in
# virtual time by the device tests, not here.
RESTART_CAUSES = [
    ("the request ignored: the old connection keeps answering", f"{FULL};guard=0x12345678",
     "The adapter ignored the restart request: it kept answering on its old connection",
     "still-answering"),
    ("two adapters at its port", f"{FULL};adapter;usb_serial=LB0002;port=1-1;appears_at_reboot",
     "More than one adapter could be the one restarted", "several-adapters"),
    ("another adapter in its place", f"{FULL};reboot_ms=5000;adapter;usb_serial=LB0002;"
     "serial=LB2499999999;port=1-1;appears_at_reboot",
     "The adapter found after the restart carries another serial", "serial-differs"),
    # The search's record read and the pre-reboot read-back pass.
    ("the confirming reads run out of time", f"{FULL};fault=eeprom_read:fail:2:all",
     "The adapter found after the restart did not answer in time", "reads-timed-out"),
    ("back on its old bootloader", f"{FULL};updated_boot=0x0201",
     "The adapter came back without the bootloader the update installs", "other-bootloader"),
    ("silent for a while, never restarted", f"{APP_ONLY};rec_flags=3;guard=0x12345678;"
     "silent_ms=3000", "The adapter answered again without having restarted", "not-restarted"),
]


@case
def restart_causes(folder):
    """Every cause of a restart not confirmed reaches the command line's
    failure line as itself, never as another; nothing is written after the
    restart (the record keeps its mark)."""
    def one(row):
        what, scenario, text, detail = row
        own = pathlib.Path(folder) / what.replace(" ", "-").replace(":", "")
        r = run(own, scenario, "update", "--yes", timeout=60)
        check(r.code == 1, f"{what}: status {r.code}: {r.stderr()}")
        check(f"Restarting the adapter: {text}" in r.stderr(), f"{what}: {r.stderr()}")
        for _, _, other, _ in RESTART_CAUSES:
            check(other == text or other not in r.stderr(), f"{what}: says {other!r}")
        check(record_fields(r.dump()["record"])["flags"] & 3 == 3, f"{what}: mark cleared")
        # The history line carries what was seen, and says it as the
        # failure line did.
        entries, _ = kept(own)
        check(entries[-1]["reason"] == "adapter-did-not-return" and
              entries[-1].get("detail") == detail, f"{what}: line {entries[-1]}")
        shown = run(own, scenario, "history")
        check(f"failed: Restarting the adapter: {text}" in shown.stdout(),
              f"{what}: history says {shown.stdout()}")
        return r.code
    # The kernel face has one device to a port, as a real bus does: the
    # rows that put two adapters into one port are the stand-in's.
    rows = [r for r in RESTART_CAUSES if not (kernel_face() and "port=" in r[1])]
    for row in rows:
        (pathlib.Path(folder) / row[0].replace(" ", "-").replace(":", "")).mkdir()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
        codes = list(pool.map(one, rows))
    return ", ".join(map(str, codes))


def on_a_terminal(folder, scenario, answer, args=("update",), output_to_a_file=False):
    """Runs the program with a pseudo-terminal as its input and output (or,
    `output_to_a_file`, its standard output into a file); answers the prompt
    with `answer`. Returns (status, everything the terminal showed)."""
    master, slave = pty.openpty()
    r = Files(folder)
    # Input and output on the terminal: the program looks at both.
    output = open(r.folder / "output.txt", "wb") if output_to_a_file else slave
    proc = subprocess.Popen(program(*args), env=r.environment(scenario), stdin=slave,
                            stdout=output, stderr=slave, close_fds=True)
    os.close(slave)
    shown, answered = b"", False
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        if not answered and b"[y/N]" in shown:
            os.write(master, answer)
            answered = True
        if proc.poll() is not None and not ready:
            break
        if not answered and time.monotonic() > deadline - 90:
            break  # never asked within 30 s: it is not coming
    if not answered:
        proc.kill()
    code = proc.wait(timeout=30)
    os.close(master)
    check(answered, f"never asked: {shown!r}")
    return code, shown.decode(errors="replace"), r


@case
def the_prompt_on_a_terminal(folder):
    rows = [(b"y\n", 0), (b"\n", 4), (b"n\n", 4), (b"yes\n", 0)]
    shown_codes = []
    for answer, status in rows:
        code, shown, r = on_a_terminal(folder, APP_ONLY, answer)
        check(code == status, f"answer {answer!r}: {code}: {shown}")
        if status == 0:
            check("\r[" in shown and "] 100 %" in shown, f"no progress bar: {shown!r}")
            check_true_update(r.dump(), full=False)
        else:
            check("Nothing was written" in shown, shown)
            check_nothing_written(r.dump())
        shown_codes.append(str(code))
    # Output into a file: the question goes where the user sees it.
    code, shown, r = on_a_terminal(folder, APP_ONLY, b"y\n", output_to_a_file=True)
    check(code == 0 and "Update the adapter now? [y/N]" in shown, f"{code}: {shown!r}")
    written = (r.folder / "output.txt").read_text()
    check("[y/N]" not in written and "Finished" in written, f"the file: {written!r}")
    check("\r" not in written, "a bar in a file")
    shown_codes.append(str(code))
    return ", ".join(shown_codes)


def last_update_line(folder):
    entries, _ = read_history(pathlib.Path(folder) / "state/lumo-update/history.jsonl")
    updates = [e for e in entries if e["kind"] == "update"]
    check(updates, "no update line in the history")
    return updates[-1]


def stopped_and_completed(folder, name, sig, scenario, at, what, next_scenario=FULL,
                          step=None, bound_s=STOP_BOUND_S, pause_s=0):
    """Stops an update with `sig` once the trace shows `at`, then runs the
    update again on the same adapter (its memory in the state file; the
    next run's scenario says only how it behaves): it must end in a true
    update. The stop's history line says `interrupted` (at `step`, when
    given)."""
    state = pathlib.Path(folder) / f"{name}.state"
    r = Run(folder, f"{scenario};state={state}", ["update", "--yes"])
    r.wait_trace(at, what)
    time.sleep(pause_s)
    code = r.stop(name, sig, bound_s)
    check(code == 130, f"{name}: status {code}: {r.stderr()}")
    check("Interrupted" in r.stderr(), f"{name}: said {r.stderr()}")
    line = last_update_line(folder)
    check(line["outcome"] == "interrupted", f"{name}: the history says {line['outcome']}")
    check(step is None or line["step"] == step,
          f"{name}: the history's step is {line['step']!r}, not {step!r}")
    if step == "restart":
        shown = [l.strip() for l in r.stdout().splitlines() if " %  " in l]
        check(shown and not any(l.startswith("50 %") for l in shown),
              f"{name}: the restart was counted done: {shown[-3:]}")
    check(r.dump()["misuse"] == "0", f"{name}: hidapi misused")
    again = run(folder, f"{next_scenario};state={state}", "update", "--yes")
    check(again.code == 0, f"{name}, the next run: {again.code}: {again.stderr()}")
    check_true_update(again.dump())
    return 130


def firmware_reports(n):
    return lambda trace: sum(1 for l in trace if l[0] == "write") >= n


def reboot_asked(trace):
    return any(l[0] == "send" and "cmd=4" in l for l in trace)


@case
def stop_signals(folder):
    rows = [
        ("sigint_in_the_stream", signal.SIGINT, FULL, firmware_reports(100),
         "the bootloader-update stream"),
        ("sigterm_in_the_application_stream", signal.SIGTERM, FULL, firmware_reports(400),
         "the application stream"),
        # A slow restart: the wait counts for 20 s unless stopped.
        ("sigint_in_the_restart_wait", signal.SIGINT, f"{FULL};reboot_ms=20000", reboot_asked,
         "the reboot request"),
        ("sigterm_in_the_restart_wait", signal.SIGTERM, f"{FULL};reboot_ms=20000", reboot_asked,
         "the reboot request"),
        # The adapter never comes back: the confirming reads would go on.
        ("sigint_while_it_is_looked_for", signal.SIGINT, f"{FULL};no_return",
         lambda t: reboot_asked(t) and sum(1 for l in t if l[0] == "enumerate") >= 5,
         "the search for the restarted adapter"),
        # A dropped SSH session: a stop like SIGTERM, not an end at once.
        ("sighup_in_the_stream", signal.SIGHUP, FULL, firmware_reports(100),
         "the bootloader-update stream"),
        ("sighup_in_the_restart_wait", signal.SIGHUP, f"{FULL};reboot_ms=20000", reboot_asked,
         "the reboot request"),
    ]
    # Two rows at a time, each in a folder (and history) of its own.
    def one(row):
        name, sig, scenario, at, what = row
        row_folder = pathlib.Path(folder) / name
        row_folder.mkdir()
        # A stop in the restart's wait is the restart's: never confirmed,
        # never counted done.
        step = "restart" if "restart_wait" in name else None
        stopped_and_completed(row_folder, name, sig, scenario, at, what, step=step)
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        list(pool.map(one, rows))
    return f"130 x {len(rows)}, then 0 x {len(rows)}"


# The longest one output-report write may take (the simulator's stalled
# write, the tool's bound on one write): a stop waits for it.
WRITE_BOUND_S = 10.0


@case
def stop_in_a_stuck_write(folder):
    """A stop while a write to the adapter hangs ends once that write does:
    within the write bound and a little, not within the usual 5 s. The
    trace names a write once it has ended: the 20th hangs after the 19th is
    named (the signal then comes 1 s into its hang)."""
    stopped_and_completed(folder, "sigint_in_a_stuck_write", signal.SIGINT,
                          f"{FULL};fault=fw_data:stall:20", firmware_reports(19),
                          "the stuck write", bound_s=WRITE_BOUND_S + 1.5, pause_s=1.0)
    return "130, then 0"


def reader_goes_away(folder, scenario, args, lines, after=None):
    """Runs the program with its output into a pipe the test closes after
    reading `lines` lines (and, given `after`, once the trace shows it), as
    `| head -n N` does; the program's status."""
    r = Files(folder)
    proc = subprocess.Popen(program(*args), env=r.environment(scenario),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    for _ in range(lines):
        proc.stdout.readline()
    while after is not None and not after(r.trace()) and proc.poll() is None:
        time.sleep(0.01)
    proc.stdout.close()
    try:
        code = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure(f"{args}: still running 60 s after its reader went away")
    err = proc.stderr.read().decode()
    proc.stderr.close()
    check(code >= 0, f"{args}: killed by signal {-code} once its reader went away: {err}")
    return code, r, err


@case
def stdout_closed_by_the_reader(folder):
    """`update --yes | head -n 2`: the reader goes away after the second
    line, in the bootloader-update stream. The update goes on to its end:
    status 0, a `finished` history line, a true full update, and a next run
    that finds nothing to do. The bench then takes no next adapter."""
    state = pathlib.Path(folder) / "closed.state"
    code, r, err = reader_goes_away(folder, f"{FULL};state={state}", ["update", "--yes"], 2)
    check(code == 0, f"status {code}: {err}")
    check_true_update(r.dump())
    line = last_update_line(folder)
    check(line["outcome"] == "finished", f"the history says {line['outcome']}")
    again = run(folder, f"{CURRENT};state={state}", "update", "--yes")
    check(again.code == 0 and CLI_CURRENT in again.stdout(),
          f"the next run: {again.code}: {again.stdout()}")
    check_nothing_written(again.dump())

    # The bench: its reader goes during the first adapter's stream. That
    # update ends whole; then the bench waits for no other adapter.
    bench = pathlib.Path(folder) / "bench"
    bench.mkdir()
    code, r, err = reader_goes_away(bench, f"{FULL};unplug_when_closed", ["update", "--each",
                                                                          "--yes"],
                                    1, after=firmware_reports(50))
    check(code == 0, f"the bench: status {code}: {err}")
    check_true_update(r.dump())
    check(last_update_line(bench)["outcome"] == "finished", "the bench's history line")
    return "0, 0, 0"


@case
def stop_at_the_prompt(folder):
    master, slave = pty.openpty()
    r = Files(folder)
    proc = subprocess.Popen(program("update"), env=r.environment(APP_ONLY), stdin=slave,
                            stdout=slave, stderr=slave)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 60
    while b"[y/N]" not in shown and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            shown += os.read(master, 4096)
    check(b"[y/N]" in shown, f"never asked: {shown!r}")
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    code = proc.wait(timeout=30)
    took = time.monotonic() - sent
    os.close(master)
    with STOP_TIMES_LOCK:
        STOP_TIMES.append(("sigint_at_the_prompt", "SIGINT", took))
    check(code == 130 and took < STOP_BOUND_S, f"at the prompt: {code} after {took:.2f} s")
    return "130"


BENCH = ("boot=0x0201;record=default;app_ver=0x0203;bundle=0x20300;serial=LB0000000001;"
         "plug_in_ms=300;unplug_when_closed;"
         # the second fails: the adapter reports a wrong checksum
         "adapter;usb_serial=LB0002;serial=LB0000000002;bad_checksum;"
         # the third is current already
         "adapter;usb_serial=LB0003;serial=LB0000000003;boot=0x0202;app_ver=0x0204;"
         "bundle=0x20400")


@case
def bench_mode(folder):
    r = Run(folder, BENCH, ["update", "--each", "--yes"])
    # Three adapters, each plugged in once the one before is pulled; then
    # the fourth wait, which only Ctrl-C ends.
    deadline = time.monotonic() + 120
    while r.stdout().count("Waiting for an adapter") < 4:
        check(r.proc.poll() is None, f"ended early: {r.stdout()} {r.stderr()}")
        check(time.monotonic() < deadline, f"the bench stalled: {r.stdout()}")
        time.sleep(0.05)
    code = r.stop("bench_mode_idle", signal.SIGINT)
    out = r.stdout()
    lines = [l for l in out.splitlines() if l.startswith("LB00000000")]
    check(lines == [
        "LB0000000001  V2.3.0 -> V2.4.0  updated",
        "LB0000000002  V2.3.0 -> -  failed: Writing the bootloader-update image: "
        "The adapter did not confirm the image it received",
        "LB0000000003  V2.4.0 -> V2.4.0  already current"], f"lines: {lines}")
    check(out.count("Unplug the adapter") == 3, out)
    check("Updated: 1, already current: 1, failed: 1, refused: 0" in out, out)
    check(code == 1, f"status {code}: a failure ends the bench with 1")
    d = r.dump()
    check_true_update(d, adapter=0, serial="LB0000000001")
    check(record_fields(d["adapter1_record"])["app_ver"] == 0x0203, "the failed one's record")
    check(record_fields(d["adapter2_record"])["app_ver"] == 0x0204, "the current one")
    check(int(d["adapter2_reboots"]) == 0, "the current one was restarted")

    # Two at once, each at its own port: both updated at the same time.
    r = Run(folder, f"{APP_ONLY};adapters=2", ["update", "--each", "--yes"])
    while r.stdout().count("Unplug the adapter") < 2:
        check(r.proc.poll() is None and time.monotonic() < deadline, f"two: {r.stdout()}")
        time.sleep(0.05)
    code = r.stop("bench_mode_two_at_once", signal.SIGINT)
    check(code == 0 and "Updated: 2, already current: 0, failed: 0, refused: 0" in r.stdout(),
          f"two at once: {code}: {r.stdout()}")
    for i in range(2):
        check_true_update(r.dump(), adapter=i, serial=SERIAL, full=False)

    # Ctrl-C during an update of the bench.
    r = Run(folder, FULL, ["update", "--each", "--yes"])
    r.wait_trace(firmware_reports(50), "the stream")
    code = r.stop("bench_mode_streaming", signal.SIGINT)
    check(code == 130 and "interrupted" in r.stdout(), f"streaming: {code}: {r.stdout()}")

    # A script without --yes is refused before anything.
    r = run(folder, FULL, "update", "--each")
    check(r.code == 4, f"no --yes: {r.code}")
    check(not any(l[0] in ("enumerate", "open") for l in r.trace()), "the bus was looked at")
    return "1, 0, 130, 4"


# How long the bench's adapter stays plugged in after the tool lets go of it,
# until a person pulls it.
STAYS_MS = 1500


@case
def bench_waits_for_the_pull(folder):
    """An adapter is only pulled a while after "Unplug the adapter": the
    bench waits until it is gone and never takes it for the next one."""
    r = Run(folder, f"{APP_ONLY};unplug_when_closed_ms={STAYS_MS}", ["update", "--each", "--yes"])
    r.wait_output("Unplug the adapter")
    told = time.monotonic()
    deadline = told + 60
    while (time.monotonic() - told < STAYS_MS / 1000 + 0.5 or
           r.stdout().count("Waiting for an adapter") < 2):
        check(r.proc.poll() is None, f"ended early: {r.stdout()} {r.stderr()}")
        check(time.monotonic() < deadline, f"the bench never waited for the next: {r.stdout()}")
        time.sleep(0.05)
    code = r.stop("bench_waits_for_the_pull", signal.SIGINT)
    out = r.stdout()
    lines = [l for l in out.splitlines() if l.startswith(SERIAL)]
    check(lines == [f"{SERIAL}  V2.3.0 -> V2.4.0  updated"],
          f"an adapter left plugged in {STAYS_MS} ms after the tool let go was taken "
          f"{len(lines)} times: {lines[:4]}")
    check(out.count("Unplug the adapter") == 1, out)
    check("Updated: 1, already current: 0, failed: 0, refused: 0" in out, out)
    check(code == 0, f"status {code}")
    entries, _ = read_history(pathlib.Path(folder) / "state/lumo-update/history.jsonl")
    updates = [e for e in entries if e["kind"] == "update"]
    check(len(updates) == 1, f"{len(updates)} update lines in the history")
    return "0"


def history_line(prefix):
    """A history line as the tool writes one: the object, then its check."""
    return f'{prefix},"crc":"{zlib.crc32(prefix.encode()):08x}"}}'


HISTORY_FINISHED = (
    '{"v":1,"time":"2026-12-16T23:59:01Z","tool":"2.4.0","program":"lumo-update-cli",'
    '"platform":"linux","kind":"update","adapter":{"path":"sim:adapter:0:0","serial":'
    f'"{SERIAL}","before":{{"bootloader":"0x0201","application":"2.3","bundle":"2.3.0"}},'
    '"after":{"bootloader":"0x0202","application":"2.4","bundle":"2.4.0"}},"update":"full",'
    '"status":"blank","images":["blfw_AesImage","fw_AesImage"],"outcome":"finished","step":"",'
    '"reason":"","seconds":4.512')
HISTORY_FAILED = (
    '{"v":1,"time":"2026-12-17T00:01:02Z","tool":"2.4.0","program":"lumo-update",'
    '"platform":"linux","kind":"update","adapter":{"path":"/dev/hidraw3","serial":'
    f'"{SERIAL}","before":{{"bootloader":"0x0201","application":"2.3","bundle":"2.3.0"}},'
    '"after":null},"update":"full","status":"unfinished","images":["blfw_AesImage"],'
    '"outcome":"failed","step":"restart","reason":"adapter-did-not-return","seconds":41.250')


@case
def history(folder):
    state = pathlib.Path(folder) / "state"
    env = {"XDG_STATE_HOME": str(state)}
    r = run(folder, FULL, "history", env=env)
    check(r.code == 0 and "No run is kept yet in "
          f"{state}/lumo-update/history.jsonl" in r.stdout(), f"empty: {r.code} {r.stdout()}")
    (state / "lumo-update").mkdir(parents=True)
    damaged = bytearray(history_line(HISTORY_FINISHED).encode())
    damaged[40] ^= 1  # one flipped bit: the check must see it
    (state / "lumo-update" / "history.jsonl").write_bytes(
        (history_line(HISTORY_FINISHED) + "\n" + history_line(HISTORY_FAILED) + "\n").encode() +
        bytes(damaged) + b"\n" + history_line(HISTORY_FINISHED).encode()[:-25])
    r = run(folder, FULL, "history", env=env)
    check(r.code == 0, f"status {r.code}")
    check(r.stdout().splitlines() == [
        f"2026-12-16T23:59:01Z  lumo-update-cli  update  {SERIAL}  2.3.0 -> 2.4.0  finished  4.5 s",
        f"2026-12-17T00:01:02Z  lumo-update      update  {SERIAL}  2.3.0 -> -      failed: "
        "Restarting the adapter: The adapter was not found again after its restart  41.3 s"],
        f"lines: {r.stdout()}")
    check(r.stderr().splitlines() == [
        "Not read: history.jsonl line 3: its check does not match",
        "Not read: history.jsonl line 4: cut off while it was written"], r.stderr())
    check(not r.dump_path.exists(), "history looked at the adapter")
    r = run(folder, FULL, "history", "--json", env=env)
    doc = json.loads(r.stdout())
    check(r.code == 0 and [e["outcome"] for e in doc["entries"]] == ["finished", "failed"],
          f"JSON: {doc}")
    check(doc["entries"][1]["reason"] == "adapter-did-not-return", f"JSON: {doc}")
    check([(s["line"], s["why"]) for s in doc["skipped"]] ==
          [(3, "check-mismatch"), (4, "torn")], f"skipped: {doc['skipped']}")
    r = run(folder, FULL, "history", env=dict(env, LANGUAGE="de"))
    check("fehlgeschlagen" in r.stdout(), f"not German: {r.stdout()}")
    return "0, 0, 0, 0"


NOT_KEPT = "The history of searches and updates could not be saved."


def kept(folder):
    """The runs the case's history holds, as (kind, outcome, step, reason);
    no line of it may be skipped."""
    entries, skipped = read_history(pathlib.Path(folder) / "state/lumo-update/history.jsonl")
    check(not skipped, f"lines skipped: {skipped}")
    return entries, [(e["kind"], e["outcome"], e["step"], e["reason"]) for e in entries]


@case
def history_of_each_run(folder):
    """`update` writes its search and its update, each ended its own way;
    `list` and the serial's look-up write none; a Ctrl-C in the stream
    leaves the update's interrupted line."""
    statuses = []
    expected = []

    def ran(scenario, args, status, lines, stdin=subprocess.DEVNULL):
        r = Run(folder, scenario, args, stdin=stdin)
        code = r.wait()
        check(code == status, f"{args}: status {code}, not {status}: {r.stderr()}")
        check(NOT_KEPT not in r.stderr(), f"{args}: said the history was not kept")
        statuses.append(str(code))
        expected.extend(lines)
        entries, runs = kept(folder)
        check(runs == expected, f"{args}: the history holds {runs}, not {expected}")
        return entries

    found = ("search", "found", "", "")
    entries = ran(FULL, ["update", "--yes"], 0, [found, ("update", "finished", "", "")])
    search, update = entries[-2:]
    for e in (search, update):
        check(e["program"] == "lumo-update-cli", f"program {e['program']}")
        check(e["adapter"]["serial"] == SERIAL, f"serial {e['adapter']['serial']}")
        check(e["adapter"]["before"] == {"bootloader": "0x0201", "application": "2.3",
                                         "bundle": "2.3.0"}, f"before {e['adapter']['before']}")
        check(e["update"] == "full", f"decision {e['update']}")
    check(search["adapter"]["after"] is None and search["images"] == [], f"search {search}")
    check(update["adapter"]["after"] == {"bootloader": "0x0202", "application": "2.4",
                                         "bundle": "2.4.0"}, f"after {update['adapter']}")
    check(update["images"] == ["blfw_AesImage", "fw_AesImage"], f"images {update['images']}")
    # The search found it at its node; the update ended at the one it came
    # back as after the restart.
    check(search["adapter"]["path"] == adapter_path(0), f"search's path {search['adapter']}")
    check(update["adapter"]["path"] == adapter_path(0, restarts=1),
          f"update's path {update['adapter']}")
    ran(FULL, ["list"], 0, [])
    ran(FULL, ["update"], 4, [found, ("update", "refused", "", "not-confirmed")])
    ran(NEWER, ["update", "--yes"], 4, [found, ("update", "refused", "", "older-firmware")])
    ran(f"{FULL};fault=eeprom_data:fail", ["update", "--yes"], 1,
        [found, ("update", "failed", "pre-reboot-record", "record-not-written")])
    ran(FULL, ["update", "--serial", "NOPE", "--yes"], 3,
        [("update", "refused", "", "serial-not-found")])
    ran(CURRENT, ["update", "--yes"], 0, [found])

    r = Run(folder, FULL, ["update", "--yes"])
    r.wait_trace(firmware_reports(50), "the stream")
    code = r.stop("history_of_each_run", signal.SIGINT)
    check(code == 130, f"Ctrl-C: status {code}")
    statuses.append(str(code))
    expected.extend([found, ("update", "interrupted", "bootloader-image", "")])
    entries, runs = kept(folder)
    check(runs == expected, f"Ctrl-C: the history holds {runs}, not {expected}")

    # `history` shows each of them, one line each, and --json the same runs.
    r = run(folder, FULL, "history")
    check(r.code == 0 and len(r.stdout().splitlines()) == len(expected),
          f"history: {r.code}: {r.stdout()}")
    r = run(folder, FULL, "history", "--json")
    check([e["outcome"] for e in json.loads(r.stdout())["entries"]] ==
          [e["outcome"] for e in entries], f"history --json: {r.stdout()}")
    return ", ".join(statuses)


@case
def history_not_kept(folder):
    """A file where the history's folder should be: the update still ends
    in success, and the program says once that the history was not kept."""
    blocked = pathlib.Path(folder) / "blocked"
    blocked.mkdir()
    (blocked / "lumo-update").write_text("a file where the folder should be")
    env = {"XDG_STATE_HOME": str(blocked)}
    r = run(folder, FULL, "update", "--yes", env=env)
    check(r.code == 0, f"status {r.code}: {r.stderr()}")
    check_true_update(r.dump())
    check(r.stderr().count(NOT_KEPT) == 1, f"said {r.stderr().count(NOT_KEPT)} times: "
          f"{r.stderr()}")
    r = run(folder, FULL, "update", "--yes", env=dict(env, LANGUAGE="de"))
    check(r.code == 0 and "Der Verlauf der Suchen und Updates konnte nicht gespeichert werden."
          in r.stderr(), f"German: {r.code}: {r.stderr()}")
    return "0, 0"


def run_cases(cases, prefix, jobs, passed_says="exit statuses "):
    """Runs each case in a folder of its own, `jobs` at a time; a case that
    raises fails alone, named, and keeps its folder. Prints a line per case
    and returns how many failed."""
    def one(fn):
        folder = tempfile.mkdtemp(prefix=f"{prefix}-{fn.__name__}-")
        started = time.monotonic()
        try:
            said = fn(folder)
        except Exception as failure:  # a broken case fails alone, named
            keep_or_remove(folder, failed=True)
            return fn.__name__, False, f"{type(failure).__name__}: {failure}", \
                time.monotonic() - started
        keep_or_remove(folder, failed=False)
        return fn.__name__, True, said, time.monotonic() - started

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, ok, said, took in pool.map(one, cases):
            print(f"{'PASS' if ok else 'FAIL'} {name} ({took:.1f} s): "
                  f"{passed_says if ok else ''}{said}", flush=True)
            failed += not ok
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--preload-first")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only")
    parser.add_argument("--face", choices=("stand-in", "kernel"), default="stand-in")
    parser.add_argument("--umockdev")
    a = parser.parse_args()
    PATHS.cli, PATHS.sim, PATHS.manifest = a.cli, a.sim, a.manifest
    PATHS.preload_first = a.preload_first
    PATHS.face, PATHS.umockdev = a.face, a.umockdev
    if kernel_face() and not a.umockdev:
        parser.error("--face kernel needs --umockdev")
    pathlib.Path(a.out).mkdir(parents=True, exist_ok=True)
    only = a.only.split(",") if a.only else None
    cases = [c for c in CASES if only is None or c.__name__ in only]
    print(f"face: {PATHS.face}", flush=True)

    failed = run_cases(cases, "lumo-cli", a.jobs)
    print("stop signal -> exit:")
    for name, sig, took in sorted(STOP_TIMES):
        print(f"  {name:38} {sig:8} {took:.2f} s")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
