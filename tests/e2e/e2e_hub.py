#!/usr/bin/env python3
"""Drives the real lumo-update-cli against a simulated hub of adapters, as a
table of cases: `list` with each adapter's port, `update --port`, the
adapter lock against a second program (and a killed holder that is no
obstacle), `update --all` over adapters that need different updates, faults
in one adapter leaving the others finished, look-alike adapters, the one
question for the whole hub, Ctrl-C during the streams and the restarts with
every next run completing, and `update --each` with adapters arriving while
others update. No display is needed.

Usage: e2e_hub.py --cli CLI --sim SIM --manifest M --out DIR
                  [--preload-first LIB] [--jobs N] [--only NAME]
"""
import argparse
import json
import os
import pathlib
import pty
import signal
import subprocess
import sys
import time

import e2e_cli
from e2e import Failure, check, read_history, record_fields
from e2e_cli import PATHS, Run, adapter_key, check_true_update, run

SERIALS = [f"LB000000000{i}" for i in range(1, 10)]
OLD = "record=default;app_ver=0x0203;bundle=0x20300"


def adapter(i, *keys):
    """The description of one more adapter: its own USB serial string and
    record serial, then `keys`."""
    return ";".join(["adapter", f"usb_serial=LB000{i + 1}", f"serial={SERIALS[i]}"] + list(keys))


# Four adapters needing different updates: the full one, the application
# alone, nothing, and a downgrade that is refused without --allow-older.
HUB4 = ";".join([f"boot=0x0201;{OLD};serial={SERIALS[0]}",
                 adapter(1, "boot=0x0202"),
                 adapter(2, "boot=0x0202", "app_ver=0x0204", "bundle=0x20400"),
                 adapter(3, "boot=0x0202", "app_ver=0x0204", "bundle=0x20500")])


def state(folder, name="hub.state"):
    return f"state={pathlib.Path(folder) / name}"


def results(r):
    """The JSON of `update --all --json`, its adapters by port."""
    try:
        doc = json.loads(r.stdout())
    except ValueError:
        raise Failure(f"not JSON: {r.stdout()!r} {r.stderr()!r}")
    check(isinstance(doc.get("adapters"), list), f"shape: {doc}")
    return {a["port"]: a for a in doc["adapters"]}, doc


def check_untouched(dump, i):
    check(int(dump.get(adapter_key(i, "reboots"), "0")) == 0, f"adapter {i} was restarted")
    f = record_fields(dump[adapter_key(i, "record")])
    check(f["bundle_ver"] != 0x20400 or f["app_ver"] == 0x0204, f"adapter {i} changed: {f}")


class AskedRun(Run):
    """A run whose output is read as it comes, a question without its line
    end included."""

    @staticmethod
    def _read(stream, chunks):
        for chunk in iter(lambda: os.read(stream.fileno(), 4096), b""):
            chunks.append(chunk)


CASES = []


def case(fn):
    CASES.append(fn)
    return fn


@case
def list_shows_ports(folder):
    scenario = f"{OLD};serial={SERIALS[0]};port=3-1.4;" + adapter(1) + ";" + adapter(2, "port=")
    r = run(folder, scenario, "list", "--json")
    check(r.code == 0, f"list: {r.code} {r.stderr()}")
    ports = [a["port"] for a in json.loads(r.stdout())["adapters"]]
    check(ports == ["3-1.4", "1-2", None], f"ports {ports}")
    r = run(folder, scenario, "list")
    for shown in ("Port: 3-1.4", "Port: 1-2", "Port: not known"):
        check(shown in r.stdout(), f"list lacks {shown!r}: {r.stdout()}")
    return "0, 0"


@case
def port_chooses_one(folder):
    scenario = f"{OLD};serial={SERIALS[0]};" + adapter(1) + ";" + adapter(2) + ";" + state(folder)
    r = run(folder, scenario, "update", "--port", "1-2", "--yes")
    check(r.code == 0, f"--port 1-2: {r.code} {r.stderr()}")
    dump = r.dump()
    check_true_update(dump, 1, SERIALS[1], full=False)
    for other in (0, 2):
        check(record_fields(dump[adapter_key(other, "record")])["app_ver"] == 0x0203,
              f"adapter {other} was written")
    missing = run(folder, scenario, "update", "--port", "7-7", "--yes")
    check(missing.code == 3 and "No adapter is plugged into port 7-7" in missing.stderr(),
          f"--port 7-7: {missing.code} {missing.stderr()}")
    check(int(missing.dump().get("count_write", "0")) == 0, "written without an adapter there")
    return f"{r.code}, {missing.code}"


@case
def all_over_four_adapters(folder):
    scenario = f"{HUB4};{state(folder)}"
    r = run(folder, scenario, "update", "--all", "--yes", "--json")
    check(r.code == 4, f"--all: {r.code}, not 4 (one refused, none failed): {r.stderr()}")
    by_port, doc = results(r)
    expected = {"1-1": "updated", "1-2": "updated", "1-3": "current", "1-4": "refused"}
    check({p: a["result"] for p, a in by_port.items()} == expected, f"results {by_port}")
    check(by_port["1-4"]["reason"] == "older-firmware", f"refusal {by_port['1-4']}")
    check((doc["updated"], doc["current"], doc["refused"], doc["failed"]) == (2, 1, 1, 0),
          f"tally {doc}")
    dump = r.dump()
    check_true_update(dump, 0, SERIALS[0], full=True)
    check_true_update(dump, 1, SERIALS[1], full=False)
    for i in (2, 3):
        check_untouched(dump, i)
    again = run(folder, scenario, "update", "--all", "--yes", "--allow-older")
    check(again.code == 0, f"--all --allow-older: {again.code} {again.stderr()}")
    for line in ("1-4  LB0000000004  V2.5.0 -> V2.4.0  updated",
                 "Updated: 1, already current: 3, failed: 0, refused: 0"):
        check(line in again.stdout(), f"lacks {line!r}: {again.stdout()}")
    dump = again.dump()
    for i in (0, 1, 3):
        check_true_update(dump, i, SERIALS[i], full=i != 1)
    f = record_fields(dump[adapter_key(2, "record")])  # current all along: its factory record
    check(f["crc"] == f["sum"] and (f["app_ver"], f["bundle_ver"]) == (0x0204, 0x20400),
          f"the current adapter: {f}")
    history, _ = read_history(pathlib.Path(folder) / "state" / "lumo-update" / "history.jsonl")
    updates = [h for h in history if h.get("kind") == "update"]
    ports = sorted(h.get("port", "") for h in updates)
    check(ports == ["1-1", "1-2", "1-4", "1-4"], f"history's update lines by port: {ports}")
    return f"{r.code}, {again.code}"


@case
def one_fault_leaves_the_others(folder):
    # One fails its checksum, one is unplugged in the middle of its stream,
    # one never comes back from its restart (looked for some 17 minutes, so
    # Ctrl-C ends its wait once the others are done); two more finish
    # beside them, as fast as alone.
    scenario = ";".join([f"boot=0x0202;{OLD};serial={SERIALS[0]}",
                         adapter(1, "unplug_own=fw_data:200"),
                         adapter(2, "boot=0x0201", "no_return"),
                         adapter(3, "boot=0x0201"), adapter(4, "bad_checksum"), state(folder)])
    r = Run(folder, scenario, ["update", "--all", "--yes"])
    for port, serial in (("1-1", SERIALS[0]), ("1-4", SERIALS[3])):
        r.wait_output(f"{port}  {serial}  100 %", timeout=120)
    check("1-3  " + SERIALS[2] in r.stdout() and "Waiting for the adapter to restart" in r.stdout(),
          f"the one that never comes back is not waited for: {r.stdout()}")
    code = r.stop("while one never comes back", signal.SIGINT)
    check(code == 130, f"Ctrl-C: {code}")
    for line in (f"1-1  {SERIALS[0]}  V2.3.0 -> V2.4.0  updated",
                 f"1-2  {SERIALS[1]}  V2.3.0 -> -  failed: Writing the application image",
                 f"1-3  {SERIALS[2]}  V2.3.0 -> -  interrupted",
                 f"1-4  {SERIALS[3]}  V2.3.0 -> V2.4.0  updated",
                 f"1-5  {SERIALS[4]}  V2.3.0 -> -  failed: Writing the application image",
                 "Updated: 2, already current: 0, failed: 2, refused: 0"):
        check(line in r.stdout(), f"lacks {line!r}: {r.stdout()}")
    dump = r.dump()
    check_true_update(dump, 0, SERIALS[0], full=False)
    check_true_update(dump, 3, SERIALS[3], full=True)
    return f"{code}"


@case
def look_alike_adapters(folder):
    # Two share one USB serial string (a batch), two carry one record serial.
    scenario = ";".join([f"boot=0x0201;{OLD};serial={SERIALS[0]};usb_serial=LB0001",
                         "adapter;usb_serial=LB0001;serial=" + SERIALS[1],
                         "adapter;usb_serial=LB0003;serial=LBTWIN",
                         "adapter;usb_serial=LB0004;serial=LBTWIN;boot=0x0202",
                         state(folder)])
    listed = json.loads(run(folder, scenario, "list", "--json").stdout())["adapters"]
    check([a["port"] for a in listed] == ["1-1", "1-2", "1-3", "1-4"], f"{listed}")
    shared = run(folder, scenario, "update", "--serial", "LBTWIN", "--yes")
    check(shared.code == 4, f"--serial shared by two: {shared.code}")
    r = run(folder, scenario, "update", "--all", "--yes", timeout=300)
    check(r.code == 0, f"--all: {r.code} {r.stdout()} {r.stderr()}")
    dump = r.dump()
    for i, serial in enumerate([SERIALS[0], SERIALS[1], "LBTWIN", "LBTWIN"]):
        check_true_update(dump, i, serial, full=False)
    return f"{shared.code}, {r.code}"


@case
def lock_against_a_second_program(folder):
    # A slow update holds its adapter; a list and an update --all in a
    # second program leave it alone and name the holder; the simulated
    # adapter, shared through the state file, sees no second opening.
    scenario = f"{OLD};serial={SERIALS[0]};latency_us=3000;{state(folder)}"
    holder = Run(folder, scenario, ["update", "--yes"])
    holder.wait_trace(lambda t: sum(1 for l in t if l[0] == "write") > 20, "the stream")
    said = f"In use by lumo-update-cli (process {holder.proc.pid}): left alone"
    listing = run(folder, scenario, "list", "--json")
    check(listing.dump()["misuse"] == "0",
          f"the second program talked to it: {listing.dump().get('misuse_seen')}")
    status = json.loads(listing.stdout())["adapters"][0]["status"]
    check(status == said, f"list's status: {status!r}")
    hub = run(folder, scenario, "update", "--all", "--yes", "--json")
    by_port, _ = results(hub)
    check(hub.code == 4 and by_port["1-1"]["reason"] == "adapter-in-use", f"{hub.stdout()}")
    check(holder.wait() == 0, f"the holder: {holder.code} {holder.stderr()}")
    check_true_update(holder.dump(), 0, SERIALS[0], full=False)
    after = run(folder, scenario, "list", "--json")
    check(json.loads(after.stdout())["adapters"][0]["update"] == "nothing", "not current")
    return f"{listing.code}, {hub.code}, {holder.code}"


@case
def a_killed_holder_is_no_obstacle(folder):
    scenario = f"{OLD};serial={SERIALS[0]};{state(folder)}"
    killed = run(folder, f"{scenario};kill=fw_data:100", "update", "--yes")
    check(killed.code == -signal.SIGKILL, f"not killed: {killed.code}")
    r = run(folder, scenario, "update", "--yes")
    check(r.code == 0, f"after the kill: {r.code} {r.stderr()}")
    check_true_update(r.dump(), 0, SERIALS[0], full=False)
    return f"{killed.code}, {r.code}"


@case
def one_question_for_the_hub(folder):
    scenario = ";".join([f"{OLD};serial={SERIALS[0]}", adapter(1), adapter(2, "boot=0x0201"),
                         state(folder)])
    refused = run(folder, scenario, "update", "--all")
    check(refused.code == 4 and "without a terminal nothing is asked" in refused.stderr(),
          f"no terminal: {refused.code} {refused.stderr()}")
    check(int(refused.dump().get("count_write", "0")) == 0, "written without a yes")
    # A terminal to answer on; the output is no terminal, so the question
    # comes on the error output.
    main, side = pty.openpty()
    r = AskedRun(folder, scenario, ["update", "--all"], stdin=side)
    os.close(side)
    deadline = time.monotonic() + 30
    while "[y/N]" not in r.stderr():
        check(r.proc.poll() is None and time.monotonic() < deadline, f"not asked: {r.stderr()}")
        time.sleep(0.01)
    time.sleep(0.2)
    text = r.stderr()
    check(text.count("[y/N]") == 1, f"asked {text.count('[y/N]')} times: {text!r}")
    check(int(r.dump().get("count_write", "0")) == 0 if r.dump_path.exists() else True,
          "written before the answer")
    for line in (f"1-1  {SERIALS[0]}: the application image",
                 f"1-3  {SERIALS[2]}: the bootloader-update and application images"):
        check(line in text, f"the question lacks {line!r}: {text!r}")
    os.write(main, b"y\n")
    check(r.wait(timeout=120) == 0, f"after yes: {r.code} {r.stderr()}")
    os.close(main)
    dump = r.dump()
    for i in range(3):
        check_true_update(dump, i, SERIALS[i], full=i == 2)
    return f"{refused.code}, {r.code}"


@case
def each_takes_arrivals_while_others_update(folder):
    # The second adapter is plugged in while the first restarts; the bench
    # takes it at once, beside the first's update, and both end true.
    scenario = ";".join([f"boot=0x0201;{OLD};serial={SERIALS[0]}",
                         adapter(1, "boot=0x0202", "appears_at_reboot"), state(folder)])
    r = Run(folder, scenario, ["update", "--each", "--yes"])
    deadline = time.monotonic() + 120
    while r.stdout().count("Unplug the adapter") < 2:
        check(r.proc.poll() is None and time.monotonic() < deadline, f"bench: {r.stdout()}")
        time.sleep(0.05)
    code = r.stop("each with a hub", signal.SIGINT)
    check(code == 0 and "Updated: 2, already current: 0, failed: 0, refused: 0" in r.stdout(),
          f"{code}: {r.stdout()}")
    trace = r.trace()
    second_open = next(i for i, l in enumerate(trace) if l[0] == "open" and "adapter=1" in l)
    first_last = max(i for i, l in enumerate(trace) if l[0] == "write" and "adapter=0" in l)
    check(second_open < first_last, "the newcomer waited for the first adapter's update")
    dump = r.dump()
    check_true_update(dump, 0, SERIALS[0], full=True)
    check_true_update(dump, 1, SERIALS[1], full=False)
    return f"{code}"


def interrupted_then_completed(folder, what, started):
    scenario = ";".join([f"boot=0x0201;{OLD};serial={SERIALS[0]};latency_us=500",
                         adapter(1, "boot=0x0201"), adapter(2), state(folder)])
    r = Run(folder, scenario, ["update", "--all", "--yes"])
    r.wait_trace(started, what)
    code = r.stop(what, signal.SIGINT)
    check(code == 130, f"Ctrl-C {what}: {code}, not 130")
    check(r.dump()["misuse"] == "0", "hidapi misused")
    again = run(folder, scenario, "update", "--all", "--yes", timeout=300)
    check(again.code == 0, f"the next run: {again.code} {again.stdout()} {again.stderr()}")
    dump = again.dump()
    for i in range(3):
        check_true_update(dump, i, SERIALS[i], full=i < 2)
    return f"{code}, {again.code}"


@case
def ctrl_c_during_the_streams(folder):
    return interrupted_then_completed(
        folder, "during the streams", lambda t: sum(1 for l in t if l[0] == "write") > 100)


@case
def ctrl_c_during_the_restarts(folder):
    return interrupted_then_completed(
        folder, "during the restarts",
        lambda t: sum(1 for l in t if l[0] == "send" and "cmd=4" in l) >= 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--preload-first")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only")
    a = parser.parse_args()
    PATHS.cli, PATHS.sim, PATHS.manifest = a.cli, a.sim, a.manifest
    PATHS.preload_first = a.preload_first
    pathlib.Path(a.out).mkdir(parents=True, exist_ok=True)
    cases = [c for c in CASES if a.only is None or c.__name__ == a.only]

    failed = e2e_cli.run_cases(cases, "lumo-hub", a.jobs)
    print("stop signal -> exit:")
    for name, sig, took in sorted(e2e_cli.STOP_TIMES):
        print(f"  {name:38} {sig:8} {took:.2f} s")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
