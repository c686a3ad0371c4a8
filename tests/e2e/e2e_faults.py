#!/usr/bin/env python3
"""Faults survived, nothing lost: the real binary with the simulated adapter
preloaded, one fault per case. Each case ends with the window closed as a
window manager closes it; the process must end within BOUND_S seconds of the
close with status 255, and the adapter must hold what the update sequence's
failure table says: no record written that should not be, no partial record.

Usage: e2e_faults.py --tool T --sim S --wm-close W --manifest M --out DIR
"""
import argparse
import pathlib
import sys
import time

from e2e import Failure, Session, check, manifest_words, record_fields

# The 10 s bound on an output-report write and the pauses of the sequence
# (at most 2 s) leave a worker no more than about 12 s to notice a stop.
BOUND_S = 12.0

OLD = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678"
BOTH = OLD + ";boot=0x0201"


def search_and_update(s):
    s.keys("Return")
    s.wait_completions(1)
    s.keys("Tab", "Return")


def reboot_requested(s):
    return bool(s.sends(4))


def enumerations_after_reboot(s):
    trace = s.live_trace()
    for i, line in enumerate(trace):
        if line[0] == "send" and "cmd=4" in line:
            return sum(1 for l in trace[i:] if l[0] == "enumerate")
    return 0


def record_writes(dump):
    # memory transfer (02) to the EEPROM (target 02) in write mode (01)
    return sum(1 for x in dump["sends"] if x[2][2:4] == "02" and x[2][12:16] == "0201")


def case_unplugged_while_streaming(s, words):
    search_and_update(s)
    s.wait_completions(2)  # the job ends on the failed report
    s.close()
    return lambda dump, rec: (
        check(record_writes(dump) == 0, "a record was written after a cut-off image"),
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(dump["reboots"] == "0", "rebooted"),
        "record as found; image cut off")


def case_no_return_closed_in_reconnection(s, words):
    search_and_update(s)
    s.wait_for(lambda: enumerations_after_reboot(s) >= 3, "the reconnection", timeout=60)
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "expected only the pre-reboot record write"),
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"],
              "the adapter lacks the bootloader-update image"),
        "record marked for the bootloader; adapter gone")


def case_closed_in_reboot_wait(s, words):
    search_and_update(s)
    s.wait_for(lambda: reboot_requested(s), "the reboot request", timeout=60)
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "expected only the pre-reboot record write"),
        check(dump["reboots"] == "1", "expected one reboot"),
        "record marked; post-reboot write refused")


def case_pre_reboot_write_fails(s, words):
    search_and_update(s)
    s.wait_completions(2)
    s.close()
    return lambda dump, rec: (
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(rec["flags"] & 3 == 0, "a partial mark reached the record"),
        check(dump["reboots"] == "0", "rebooted after a failed record write"),
        check(int(dump["firmware_crc"], 16) == words["blfw_AesImage"],
              "the bootloader-update image is not in flash"),
        "record as found; no reboot")


def case_application_write_fails(s, words):
    search_and_update(s)
    s.wait_completions(2)
    s.close()
    return lambda dump, rec: (
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(int(dump["firmware_crc"], 16) == words["fw_AesImage"],
              "the new application is not in flash"),
        "new application in flash; record as before")


CASES = [
    ("adapter unplugged while the application image streams",
     OLD + ";unplug=fw_data:300", case_unplugged_while_streaming),
    ("adapter gone after the reboot; closed during the reconnection",
     BOTH + ";no_return", case_no_return_closed_in_reconnection),
    ("closed during the 2 s reboot wait",
     BOTH, case_closed_in_reboot_wait),
    ("pre-reboot record write fails",
     BOTH + ";fault=eeprom_data:fail", case_pre_reboot_write_fails),
    ("application record write fails",
     OLD + ";fault=eeprom_data:fail", case_application_write_fails),
]


def run_case(paths, words, name, scenario, body):
    s = Session(paths, scenario, "fault")
    try:
        verify = body(s, words)
        code, took = s.wait_exit(timeout=BOUND_S + 5)
        check(code == 255, f"exit status {code}, not 255")
        check(took <= BOUND_S, f"ended {took:.1f} s after the close, bound {BOUND_S} s")
        dump = s.dump()
        rec = record_fields(dump["record"])
        check(rec["sign"] == 0xF423 and rec["sum"] == rec["crc"], f"record not valid: {rec}")
        check(dump["open_handles"] == "0", "a device handle was left open")
        *_, holds = verify(dump, rec)
        return code, took, holds
    finally:
        s.finish()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--sim", "--wm-close", "--manifest", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    paths = parser.parse_args()
    pathlib.Path(paths.out).mkdir(parents=True, exist_ok=True)
    words = manifest_words(paths.manifest)
    rows, failed = [], 0
    for name, scenario, body in CASES:
        try:
            code, took, holds = run_case(paths, words, name, scenario, body)
            rows.append((name, "pass", f"{code}", f"{took:.2f}", holds))
        except Failure as failure:
            failed += 1
            rows.append((name, "FAIL", "-", "-", str(failure)))
    width = max(len(r[0]) for r in rows)
    print(f"\n{'case':<{width}}  result  status  close->exit s  adapter holds")
    for name, result, code, took, holds in rows:
        print(f"{name:<{width}}  {result:<6}  {code:<6}  {took:<13}  {holds}")
    print(f"\n{len(rows) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
