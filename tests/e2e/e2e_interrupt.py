#!/usr/bin/env python3
"""An update cut at each of its steps, and the next run bringing the adapter
back: the real binary, the simulated adapter preloaded with its state in a
file that outlives the program, as the adapter's own memory outlives a
power cycle.

For each point of a full update and each way of cutting it (the program
killed; the adapter unplugged; for a record write, the power cut while the
adapter writes it, leaving it torn), three runs on one adapter:
  1. Search, Update, cut at the point (killed: the process dies on the spot;
     unplugged: the window says the update failed and is closed);
  2. Search must offer the update, and the update must end in "Finished"
     with a true record: mark clear, application current, both checksum
     words, the original serial, and the bytes the tool does not own kept;
     the bootloader installed and the application in flash;
  3. Search offers nothing.
Prints, for each point, what run 2's Search showed and what its update
wrote.

Runs through either face of the simulated adapter (--face, as e2e.py says).

Usage: e2e_interrupt.py --tool T --sim S --ui-watch U --wm-close W
                        --manifest M --out DIR [--jobs N] [--only TEXT] [--way W] [--repeat N]
                        [--face stand-in|kernel --umockdev U]
"""
import argparse
import concurrent.futures
import pathlib
import sys
import tempfile
import time

from e2e import (CLOSED, Failure, Session, add_face_arguments, check, check_face_arguments,
                 keep_or_remove, make_record, manifest_words, same_text, record_fields)

SERIAL = "LB2412345678"
NOT_FINISHED = "Last update did not finish, Click 'Update' to complete it"
NEWEST = "Firmware is newest, not allow to update again"
# After the damaged-record box: the defaults are the tool's own versions.
DAMAGED_OFFER = "Firmware is newest, Click 'Update' to update again"
TORN_BYTES = 20  # a torn record: its first 20 bytes new, the rest as before
UPDATED = "The adapter now has firmware V2.4.0"
FAILED_ADVICE = "Keep the adapter plugged in, press Search and update again"
OFFER = "  "  # the status line of an ordinary offer: blank
NOT_OWNED_AT, NOT_OWNED = 40, 0x5A  # a byte of reserved2, which the tool must carry
FLAG_NOT_OWNED = 0x80  # a flags bit beside the mark


START = "boot=0x0201;record=" + make_record(0x0203, 0x20300, SERIAL.encode(), flags=FLAG_NOT_OWNED,
                                            app_state=4, reserved2=bytes([NOT_OWNED]))

# Where the update is cut: the N-th exchange of a kind. Run 1's Search reads
# the configuration and the record once; the update then streams the
# bootloader-update image (192 reports), checks it (checksum 1), writes the
# marked record, asks for the reboot, finds the adapter again (its third
# configuration read confirms the restart), writes the post-reboot record,
# streams the application (576 reports), checks it (checksum 2), writes
# the application record.
# What run 2's update writes: the full update, or the application and its
# record alone.
FULL = "3 records, bootloader-update+application, 1 reboot(s)"
APPLICATION = "1 records, application, 0 reboot(s)"
POINTS = [
    ("inside the bootloader-update stream", "fw_data:100", OFFER, FULL),
    ("after its checksum", "checksum:1", OFFER, FULL),
    ("after the pre-reboot write", "eeprom_data:1", NOT_FINISHED, FULL),
    ("right after the reboot request", "reboot:1", NOT_FINISHED, FULL),
    ("after the reconnection", "config:3", NOT_FINISHED, FULL),
    ("inside the application stream", "fw_data:400", NOT_FINISHED, APPLICATION),
    ("before the application write", "checksum:2", NOT_FINISHED, APPLICATION),
    # Torn inside the crc-covered bytes, each record fails its check; the
    # serial lies in the torn head and is kept. Torn before the restart,
    # the bootloader is still the old one and the full update installs the
    # new one; torn after it, the bootloader is current and is not
    # reinstalled: the application and a whole, true record are written.
    ("inside the pre-reboot write", "eeprom_data:1", DAMAGED_OFFER, FULL),
    ("inside the post-reboot write", "eeprom_data:2", DAMAGED_OFFER, APPLICATION),
    ("inside the application write", "eeprom_data:3", DAMAGED_OFFER, APPLICATION),
]
WAYS = ("killed", "unplugged")
TORN = "torn"  # the way of the points inside a record write


def ways_of(status):
    return (TORN,) if status == DAMAGED_OFFER else WAYS


def sends(dump, command, target_mode=None):
    """The requests of a kind the adapter received: command byte and, for a
    memory transfer, target and mode."""
    out = []
    for _, result, data, _ in dump["sends"]:
        if result == "21" and data[2:4] == f"{command:02x}" and \
                (target_mode is None or data[12:16] == target_mode):
            out.append(data)
    return out


def what_the_update_wrote(dump):
    """Records written, images streamed (by their sectors), reboots."""
    records = len(sends(dump, 2, "0201"))
    sectors = [int.from_bytes(bytes.fromhex(d[28:36]), "little") for d in sends(dump, 2, "0103")]
    names = {3: "bootloader-update", 9: "application"}
    images = "+".join(names.get(n, f"{n} sectors") for n in sectors) or "none"
    return f"{records} records, {images}, {dump['reboots']} reboot(s)"


REBOOT_POINT = "right after the reboot request"


def run_1(paths, folder, scenario, way, out, name):
    s = Session(paths, scenario, "interrupt", folder=folder / "run1")
    try:
        s.press("Search")
        s.wait_completions(1)
        check(s.enabled("Update FW"), f"run 1: nothing offered: {s.status()!r}")
        s.press("Update FW")
        if way in ("killed", TORN):
            deadline = time.monotonic() + 120
            while s.proc.poll() is None:
                check(s.completions() < 2, "run 1: the update ended before the cut: "
                      f"{s.status()!r}, Finished shown: {s.shows('Finished')}")
                check(time.monotonic() < deadline, "run 1: the tool was never killed")
                time.sleep(0.05)
            check(s.proc.returncode == -9, f"run 1: the tool ended with {s.proc.returncode}, "
                  "not killed")
            return "killed"
        if name == REBOOT_POINT:
            # Unplugged while restarting, the adapter is waited for as one
            # that restarts slowly (its reconnection gives up only after
            # some 1,000 attempts: 1055 s measured); the user closes the
            # window meanwhile.
            s.wait_for(lambda: s.enumerations_after_reboot() >= 3, "the reconnection", 60)
            s.close()
            code, _ = s.wait_exit()
            check(code == CLOSED, f"run 1: exit status {code}, not {CLOSED}")
            return "closed while reconnecting"
        s.wait_completions(2, timeout=120)
        check(s.shows("Update Failed"), "run 1: the window does not say the update failed")
        check(s.status_is(FAILED_ADVICE), f"run 1: status {s.status()!r}")
        check(not s.enabled("Update FW"), "run 1: Update FW enabled after the failure")
        if name == "after the reconnection":
            s.screenshot(out / "interrupt-update-failed.png")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"run 1: exit status {code}, not {CLOSED}")
        return "failed, closed"
    finally:
        s.finish()


def run_2(paths, folder, scenario, expected_status, expected_writes, words, out, name):
    s = Session(paths, scenario, "interrupt", folder=folder / "run2")
    try:
        s.press("Search")
        damaged = expected_status == DAMAGED_OFFER
        if damaged:
            s.wait_for(lambda: s.windows_named("^Firmware Update$"), "the damaged-record box")
            s.keys("Return", window=s.windows_named("^Firmware Update$")[0])
        s.wait_completions(1)
        shown = s.status()
        if name == "after the reconnection":
            s.screenshot(out / "interrupt-not-finished-search.png")
        check(not same_text(shown, NEWEST), "run 2: the search refused the update")
        check(same_text(shown, expected_status),
              f"run 2: status {shown!r}, not {expected_status!r}")
        check(s.enabled("Update FW"), "run 2: Update FW not enabled")
        s.press("Update FW")
        s.wait_completions(2, timeout=120)
        check(s.shows("Finished"), f"run 2: the update did not finish: status {s.status()!r}")
        # Completing an unfinished update: the status must not keep saying
        # that it did not finish.
        check(s.status_is(UPDATED), f"run 2: status {s.status()!r} beside Finished")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"run 2: exit status {code}, not {CLOSED}")
        dump = s.dump()
        rec = record_fields(dump["record"])
        raw = bytes.fromhex(dump["record"])
        check(rec["sign"] == 0xF423 and rec["sum"] == rec["crc"], f"run 2: record invalid: {rec}")
        check(rec["flags"] & 3 == 0, "run 2: the mark is left set")
        # A damaged record is trusted for nothing but its serial: the bytes
        # the tool does not own go back to the defaults' zero.
        not_owned = (0, 0) if damaged else (FLAG_NOT_OWNED, NOT_OWNED)
        check(rec["flags"] & FLAG_NOT_OWNED == not_owned[0],
              f"run 2: flags bit 7 {rec['flags']:#x}")
        check(raw[NOT_OWNED_AT] == not_owned[1], f"run 2: reserved byte {raw[NOT_OWNED_AT]:#x}")
        check(rec["app_state"] == 4 and rec["app_ver"] == 0x0204,
              f"run 2: app_state {rec['app_state']}, app_ver {rec['app_ver']:#x}")
        check(rec["bundle_ver"] == 0x20400, f"run 2: bundle {rec['bundle_ver']:#x}")
        check(rec["app_chksum"] == words["fw_AesImage"], "run 2: app_chksum")
        check(rec["boot_chksum"] == words["boot_AesImage"], "run 2: boot_chksum")
        check(raw[12:28].rstrip(b"\0") == SERIAL.encode(), f"run 2: serial {raw[12:28]!r}")
        check(dump["boot_version"] == "0x00000202", f"run 2: boot {dump['boot_version']}")
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"],
              "run 2: the bootloader-update image is not installed")
        check(int(dump["firmware_crc"], 16) == words["fw_AesImage"],
              "run 2: the application is not in flash")
        check(dump["misuse"] == "0", f"run 2: hidapi misused: {dump.get('misuse_seen')}")
        wrote = what_the_update_wrote(dump)
        check(wrote == expected_writes, f"run 2 wrote {wrote}, not {expected_writes}")
        return repr(shown), wrote
    finally:
        s.finish()


def run_3(paths, folder, scenario):
    s = Session(paths, scenario, "interrupt", folder=folder / "run3")
    try:
        s.press("Search")
        s.wait_completions(1)
        check(s.status_is(NEWEST), f"run 3: status {s.status()!r}")
        check(not s.enabled("Update FW"), "run 3: Update FW enabled")
        try:  # the harness must not take a press of a disabled button for one
            s.press("Update FW", timeout=2)
            raise Failure("run 3: a press of the disabled Update FW counted")
        except Failure as refused:
            check("never took the focus" in str(refused), f"run 3: {refused}")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"run 3: exit status {code}, not {CLOSED}")
    finally:
        s.finish()


def run_case(paths, words, name, cut, expected_status, expected_writes, way):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumo-e2e-interrupt-"))
    out = pathlib.Path(paths.out)
    state = f"state={folder / 'adapter.state'}"
    key = "unplug" if way == "unplugged" else "kill"
    if way == TORN:
        cut += f";tear_bytes={TORN_BYTES}"
    started = time.monotonic()
    failed = True
    try:
        ended = run_1(paths, folder, f"{START};{state};{key}={cut}", way, out, name)
        shown, wrote = run_2(paths, folder, f"{START};{state}", expected_status, expected_writes,
                             words, out, name if way == "killed" else "")
        run_3(paths, folder, f"{START};{state}")
        failed = False
        return name, way, "pass", ended, shown, wrote, time.monotonic() - started
    except Failure as failure:
        # Said at once too: a long stress run's table comes only at its end.
        print(f"FAIL: {name} / {way}: {failure}", flush=True)
        return name, way, "FAIL", "-", "-", str(failure), time.monotonic() - started
    finally:
        keep_or_remove(folder, failed)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--sim", "--ui-watch", "--wm-close", "--manifest", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    # The runs wait on the adapter's pauses, not on the processor: several
    # cases at once cost little more than one.
    parser.add_argument("--jobs", type=int, default=7)
    parser.add_argument("--only", help="run the points whose name holds this text")
    # A stress run: each chosen case again and again (with ulimit -c set, a
    # crash's backtrace goes into the output).
    parser.add_argument("--repeat", type=int, default=1, help="run each case this many times")
    parser.add_argument("--way", choices=WAYS + (TORN,), help="run only the cases cut this way")
    add_face_arguments(parser)
    paths = parser.parse_args()
    check_face_arguments(parser, paths)
    print(f"face: {paths.face}", flush=True)
    pathlib.Path(paths.out).mkdir(parents=True, exist_ok=True)
    words = manifest_words(paths.manifest)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=paths.jobs) as pool:
        futures = [pool.submit(run_case, paths, words, name, cut, status, writes, way)
                   for _ in range(paths.repeat)
                   for name, cut, status, writes in POINTS for way in ways_of(status)
                   if (not paths.only or paths.only in name) and (not paths.way or paths.way == way)]
        rows = [f.result() for f in futures]
    width = max(len(r[0]) for r in rows)
    print(f"\n{'cut':<{width}}  {'way':<9}  result  {'run 1':<25}  "
          f"{'run 2 Search status':<60} run 2 update wrote")
    for name, way, result, ended, shown, wrote, took in rows:
        print(f"{name:<{width}}  {way:<9}  {result:<6}  {ended:<25}  {shown:<60} {wrote}"
              f"  ({took:.1f} s)")
    failed = sum(1 for r in rows if r[2] != "pass")
    print(f"\n{len(rows) - failed} passed, {failed} failed, {time.monotonic() - started:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
