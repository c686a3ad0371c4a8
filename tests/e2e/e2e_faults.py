#!/usr/bin/env python3
"""Faults survived, nothing lost: the real binary with the simulated adapter
preloaded, one fault per case. Each case ends with the window closed as a
window manager closes it; the process must end within BOUND_S seconds of the
close with status 0, and the adapter must hold what the update sequence's
failure table says: no record written that should not be, no partial record.

The table runs through either face of the simulated adapter (--face, as
e2e.py says); its cases run --jobs at a time, each on a display of its own.

Usage: e2e_faults.py --tool T --sim S --wm-close W --manifest M --out DIR
                     [--face stand-in|kernel --umockdev U] [--jobs N] [--only RE]
"""
import argparse
import concurrent.futures
import re
import pathlib
import sys
import time
import zlib

from e2e import (CLOSED, Failure, Session, add_face_arguments, bound, check,
                 check_face_arguments, make_record, manifest_words, record_fields)

# The 10 s bound on an output-report write and the pauses of the sequence
# (at most 2 s) leave a worker no more than about 12 s to notice a stop; a
# sanitizer build takes longer to get there.
BOUND_S = bound(12.0)

OLD = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678"
BOTH = OLD + ";boot=0x0201"
# A second adapter, plugged in while the first one reboots: one with a USB
# serial string of its own, and one of the same batch (the same string).
OTHER = ";adapter;usb_serial=LB0002;serial=OTHER;appears_at_reboot"
ALIKE = ";adapter;serial=OTHER;appears_at_reboot"
# The further adapter plugged into the first one's port (a swap).
ITS_PORT = ";port=1-1"
NOT_RESTARTED = "The adapter answered again without having restarted"
OTHER_BOOTLOADER = "The adapter came back without the bootloader the update installs"
EEPROM_SIZE, RECORD_AT, FLASH_SIZE = 4096, 0x0F80, 64 * 4096
SERIAL = b"LB2412345678"
NOT_FINISHED = "Last update did not finish, Click 'Update' to complete it"
UPDATED = "The adapter now has firmware V2.4.0"
FAILED_ADVICE = "Keep the adapter plugged in, press Search and update again"
# The old adapter's record with its checksum one off; and one whose serial
# bytes are no serial (control bytes, no NUL), checksum wrong as well.
DAMAGED = "record=" + make_record(0x0203, 0x20300, SERIAL, crc_offset=1)
NEWER = "record=" + make_record(0x0205, 0x20500, SERIAL, app_state=4) + ";boot=0x0203"
BUNDLE_QUESTION = ("The adapter has newer firmware (V2.5.0) than this tool carries (V2.4.0). "
                   "Install the older firmware?")
GARBLED = "record=" + make_record(0x0203, 0x20300, bytes([0x01, 0xFE, 0x7F, 0x80] * 4),
                                  crc_offset=1)


def search_and_update(s):
    s.press("Search")
    s.wait_completions(1)
    s.press("Update FW")


def reboot_requested(s):
    return bool(s.sends(4))


def record_writes(dump):
    # memory transfer (02) to the EEPROM (target 02) in write mode (01)
    return sum(1 for x in dump["sends"] if x[2][2:4] == "02" and x[2][12:16] == "0201")


def case_unplugged_while_streaming(s, words, _out):
    search_and_update(s)
    s.wait_completions(2)  # the job ends on the failed report
    s.close()
    return lambda dump, rec: (
        check(record_writes(dump) == 0, "a record was written after a cut-off image"),
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(dump["reboots"] == "0", "rebooted"),
        "record as found; image cut off")


def case_closed_inside_an_exchange(s, words, _out):
    # Every exchange takes 200 ms inside hidapi, so the close comes while the
    # worker is inside one: the device may be closed only once it is out.
    search_and_update(s)
    s.wait_for(lambda: any(line[0] == "write" for line in s.live_trace()),
               "the first image report", timeout=60)
    s.close()
    return lambda dump, rec: (
        check(record_writes(dump) == 0, "a record was written after the close"),
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        "record as found; the device closed after the worker's last call")


def case_no_return_closed_in_reconnection(s, words, _out):
    search_and_update(s)
    s.wait_for(lambda: s.enumerations_after_reboot() >= 3, "the reconnection", timeout=60)
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "expected only the pre-reboot record write"),
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"],
              "the adapter lacks the bootloader-update image"),
        "record marked for the bootloader; adapter gone")


def case_closed_in_reboot_wait(s, words, _out):
    search_and_update(s)
    s.wait_for(lambda: reboot_requested(s), "the reboot request", timeout=60)
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "expected only the pre-reboot record write"),
        check(dump["reboots"] == "1", "expected one reboot"),
        "record marked; post-reboot write refused")


def case_pre_reboot_write_fails(s, words, _out):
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


def case_application_write_fails(s, words, _out):
    search_and_update(s)
    s.wait_completions(2)
    s.close()
    return lambda dump, rec: (
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(int(dump["firmware_crc"], 16) == words["fw_AesImage"],
              "the new application is not in flash"),
        "new application in flash; record as before")


def untouched(dump, prefix):
    """The adapter's EEPROM holds its record and nothing else, its flash is
    erased, it never rebooted, and nothing that writes reached it."""
    record = bytes.fromhex(dump[prefix + "record"])
    eeprom = b"\xff" * RECORD_AT + record + b"\xff" * (EEPROM_SIZE - RECORD_AT - len(record))
    index = prefix[len("adapter"):-1] if prefix else "0"
    writes = [x for x in dump["sends"] if x[3] == index and x[2][2:4] == "02" and
              x[2][14:16] != "00"]
    return (check(int(dump[prefix + "eeprom_crc"], 16) == zlib.crc32(eeprom),
                  f"{prefix or 'adapter0_'}: EEPROM changed beyond its record"),
            check(int(dump[prefix + "flash_crc"], 16) == zlib.crc32(b"\xff" * FLASH_SIZE),
                  f"{prefix or 'adapter0_'}: flash written"),
            check(dump[prefix + "reboots"] == "0", f"{prefix or 'adapter0_'}: rebooted"),
            check(not writes, f"{prefix or 'adapter0_'}: received {len(writes)} writes"))


def ended_unfinished(s, out, name):
    """The update ended on its own, and the window does not claim success."""
    search_and_update(s)
    s.wait_completions(2)
    s.screenshot(out / f"{name}.png")
    s.close()


def case_reboot_ignored(s, words, out):
    ended_unfinished(s, out, "reboot-ignored")
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "a record was written after the ignored reboot"),
        check(dump["reboots"] == "0", "the adapter restarted"),
        check(int(dump["firmware_crc"], 16) == words["blfw_AesImage"],
              "something other than the bootloader-update image reached the flash"),
        "record marked; no post-reboot write, no application image")


def case_other_adapter_appears(s, words, out):
    ended_unfinished(s, out, "other-adapter")
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "a second record write happened"),
        check(dump["reboots"] == "1", "expected one reboot"),
        *untouched(dump, "adapter1_"),
        "record marked; the other adapter untouched")


def case_other_adapter_at_another_port(s, words, out):
    """An adapter plugged into another port while this one restarts is
    neither opened for writing nor taken for it: the update completes."""
    check_completed = update_completes(s, words, out, "other-adapter-elsewhere")
    return lambda dump, rec: (
        *check_completed(dump, rec)[:-1],
        *untouched(dump, "adapter1_"),
        "update completed; the other adapter untouched")


def update_completes(s, words, out, name):
    """The update runs to its end: both images, three records, one reboot;
    the window says so on every line."""
    search_and_update(s)
    s.wait_completions(2)
    check(s.shows("Finished"), f"the update did not finish: status {s.status()!r}")
    check(s.status_is(UPDATED), f"status {s.status()!r} beside Finished")
    s.screenshot(out / f"{name}.png")
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 0, "the record kept its pre-reboot mark"),
        check(rec["app_ver"] == 0x0204 and rec["app_state"] == 4, "no application record"),
        check(record_writes(dump) == 3, "expected the three record writes"),
        check(dump["reboots"] == "1", "expected one reboot"),
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"],
              "the bootloader-update image was not installed"),
        check(int(dump["firmware_crc"], 16) == words["fw_AesImage"],
              "the new application is not in flash"),
        check(images_streamed(dump) == [3, 9], f"images streamed: {images_streamed(dump)}"),
        "updated: three records, application in flash")


def images_streamed(dump):
    """Sectors of each firmware write: 3 the bootloader-update image, 9 the
    application."""
    return [int.from_bytes(bytes.fromhex(x[2][28:36]), "little") for x in dump["sends"]
            if x[2][2:4] == "02" and x[2][12:16] == "0103"]


def record_reads(dump):
    return sum(1 for x in dump["sends"] if x[2][2:4] == "02" and x[2][12:16] == "0200")


def update_fails(s, out, name, search_status=None, status=FAILED_ADVICE):
    """The update ends on its own and the window says it failed, and what
    to do next (or, for a restart not confirmed, what was seen); "Update
    FW" stays disabled."""
    s.press("Search")
    s.wait_completions(1)
    if search_status is not None:
        check(s.status_is(search_status), f"the search showed {s.status()!r}")
        s.screenshot(out / f"{name}-search.png")
    s.press("Update FW")
    s.wait_completions(2, timeout=60)
    check(s.shows("Update Failed"), f"the window does not say the update failed: "
          f"status {s.status()!r}")
    check(s.status_is(status), f"status {s.status()!r}")
    check(not s.enabled("Update FW"), "Update FW enabled after the failure")
    s.screenshot(out / f"{name}.png")
    s.close()


def case_silent_after_ignored_reboot(s, words, out, name, search_status=None,
                                     status=NOT_RESTARTED):
    update_fails(s, out, name, search_status, status)
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 3, "the record lost its pre-reboot mark"),
        check(record_writes(dump) == 1, "a record was written after the ignored reboot"),
        check(record_reads(dump) >= 2, "the record write was not read back"),
        check(dump["reboots"] == "0", "the adapter restarted"),
        check(images_streamed(dump) == [3], f"images: {images_streamed(dump)} sectors"),
        "Update Failed; record marked, written once and read back; no application image")


def case_lost_write_request(s, words, out):
    update_fails(s, out, "lost-write-request")
    return lambda dump, rec: (
        check(rec["app_ver"] == 0x0203 and rec["bundle_ver"] == 0x20300, "record changed"),
        check(dump["record"] == make_record(0x0203, 0x20300, SERIAL), "record changed"),
        "Update Failed; record as found")


def damaged_record_search(s):
    """Search on a damaged record: the message box says so and is closed."""
    s.press("Search")
    s.wait_for(lambda: s.windows_named("^Firmware Update$"), "the damaged-record box")
    s.keys("Return", window=s.windows_named("^Firmware Update$")[0])
    s.wait_completions(1)


def case_damaged_record(s, words, out, serial, name, full=False):
    """A damaged record is written whole and true: the application, both
    checksum words, the serial kept. The bootloader is reinstalled (the
    full update, with its restart) only where its version asks for it."""
    damaged_record_search(s)
    check(s.shows("Serail ID: " + serial.decode()),
          f"the serial label does not show {serial.decode()}")
    s.screenshot(out / f"{name}-search.png")
    s.press("Update FW")
    s.wait_completions(2, timeout=60)
    check(s.shows("Finished"), f"the update did not finish: status {s.status()!r}")
    s.close()
    whole = make_record(0x0204, 0x20400, serial, app_state=4, app_blocks=9,
                        app_chksum=words["fw_AesImage"], boot_chksum=words["boot_AesImage"])
    return lambda dump, rec: (
        check(bytes.fromhex(dump["record"])[12:28].rstrip(b"\0") == serial,
              f"serial written: {bytes.fromhex(dump['record'])[12:28]!r}"),
        check(rec["app_ver"] == 0x0204 and rec["app_state"] == 4, "no application record"),
        check(dump["record"] == whole, f"record not whole and true: {dump['record']}"),
        check(record_writes(dump) == (3 if full else 1), f"{record_writes(dump)} record writes"),
        check(dump["reboots"] == ("1" if full else "0"), f"{dump['reboots']} reboots"),
        check(images_streamed(dump) == ([3, 9] if full else [9]),
              f"images: {images_streamed(dump)} sectors"),
        f"Finished; serial {serial.decode()} written; record whole; "
        + ("full update" if full else "application only, no restart"))


def missed_reads_after_reboot(s):
    """Fetches the adapter received but failed, after the reboot request
    (the old handle's failures reach no adapter)."""
    trace = s.live_trace()
    for i, line in enumerate(trace):
        if line[0] == "send" and "cmd=4" in line:
            return sum(1 for l in trace[i:] if l[:2] == ["get", "-1"] and "adapter=0" in l)
    return 0


def case_identity_read_missed_once(s, words, out):
    search_and_update(s)
    s.wait_completions(2)
    check(s.shows("Finished"), f"the update did not finish: status {s.status()!r}")
    check(missed_reads_after_reboot(s) == 1, "the identity read was not missed")
    s.close()
    return lambda dump, rec: (
        check(rec["flags"] & 3 == 0 and rec["app_state"] == 4, "the record is not final"),
        check(record_writes(dump) == 3, "expected the three record writes"),
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"],
              "the bootloader-update image was not installed"),
        "Finished after a second identity read")


def case_two_adapters_searched(s, words, out):
    s.press("Search")
    s.wait_completions(1)
    s.screenshot(out / "two-adapters.png")
    s.close()
    return lambda dump, rec: (
        check(s.completions() == 1, "a second job ran"),
        *untouched(dump, ""), *untouched(dump, "adapter1_"),
        "both adapters untouched; no update offered")


def case_question_dismissed(s, words, out, how):
    """The downgrade question closed without an answer, by Escape or by the
    window manager's close: it must count as No. The update is not started
    and the adapter is not written; Update FW stays enabled."""
    s.press("Search")
    s.wait_completions(1)
    check(s.enabled("Update FW"), f"no update offered: {s.status()!r}")
    s.press("Update FW", started=lambda: s.windows_named("^Firmware Update$"))
    box = s.windows_named("^Firmware Update$")[0]
    s.wait_for(lambda: s.ui()["boxes"], "the question's text")
    check(s.ui()["boxes"] == [BUNDLE_QUESTION], f"the box asked {s.ui()['boxes']}")
    if how == "Escape":
        s.keys("Escape", window=box)
    else:
        s._x(s.paths.wm_close, box)
    s.wait_for(lambda: box not in s.windows_named("^Firmware Update$"), "the question to close")
    time.sleep(1.0)  # a worker started by the close would be heard from by now
    check(s.completions() == 1, "a job ran after the question was closed")
    check(s.ui()["boxes"] == [BUNDLE_QUESTION], f"asked further: {s.ui()['boxes']}")
    check(s.enabled("Update FW"), "Update FW disabled after the question was closed")
    check(s.status_is("Adapter has newer firmware V2.5.0; Update installs V2.4.0"),
          f"status {s.status()!r}")
    s.close()
    return lambda dump, rec: (
        *untouched(dump, ""),
        check(rec["bundle_ver"] == 0x20500, "record changed"),
        f"question closed by {how}: nothing written, no job")


CASES = [
    ("adapter unplugged while the application image streams",
     OLD + ";unplug=fw_data:300", case_unplugged_while_streaming),
    ("closed while the worker is inside a slow exchange",
     OLD + ";latency_us=200000", case_closed_inside_an_exchange),
    ("adapter gone after the reboot; closed during the reconnection",
     BOTH + ";no_return", case_no_return_closed_in_reconnection),
    ("closed during the 2 s reboot wait",
     BOTH, case_closed_in_reboot_wait),
    ("pre-reboot record write fails",
     BOTH + ";fault=eeprom_data:fail", case_pre_reboot_write_fails),
    ("application record write fails",
     OLD + ";fault=eeprom_data:fail", case_application_write_fails),
    ("reboot ignored: the firmware does not accept the guard",
     BOTH + ";guard=0x12345678", case_reboot_ignored),
    ("another adapter takes its port during a slow reboot",
     BOTH + ";reboot_ms=5000" + OTHER + ITS_PORT, case_other_adapter_appears),
    ("one of its batch (same USB serial) takes its port during a slow reboot",
     BOTH + ";reboot_ms=5000" + ALIKE + ITS_PORT, case_other_adapter_appears),
    ("one of its batch appears at another port during a slow reboot",
     BOTH + ";reboot_ms=5000" + ALIKE, case_other_adapter_at_another_port),
    ("the adapter answers 3 s more before it restarts",
     BOTH + ";linger_ms=3000", lambda s, w, o: update_completes(s, w, o, "lingering-restart")),
    ("its bootloader reports another USB serial string",
     BOTH + ";usb_serial_after_reboot=LB-BOOT",
     lambda s, w, o: update_completes(s, w, o, "bootloader-usb-serial")),
    ("its bootloader reports no USB serial string",
     BOTH + ";usb_serial_after_reboot=",
     lambda s, w, o: update_completes(s, w, o, "bootloader-no-usb-serial")),
    # The bootloader-update image lands where the application was: the
    # application must follow it, or the adapter is left without one.
    ("only the bootloader is old",
     "record=default;bundle=0x20300;serial=LB2412345678;boot=0x0201",
     lambda s, w, o: update_completes(s, w, o, "bootloader-old-only")),
    ("search with two adapters plugged in",
     OLD + ";adapters=2", case_two_adapters_searched),
    ("silent 3 s after an ignored reboot (bootloader 0x0201)",
     BOTH + ";guard=0x12345678;silent_ms=3000",
     lambda s, w, o: case_silent_after_ignored_reboot(s, w, o, "silent-ignored-reboot",
                                                      status=OTHER_BOOTLOADER)),
    ("silent after an ignored reboot, bootloader 0x0202, marked record",
     OLD + ";rec_flags=3;guard=0x12345678;silent_ms=3000",
     lambda s, w, o: case_silent_after_ignored_reboot(s, w, o, "silent-marked-0x0202",
                                                      NOT_FINISHED)),
    ("EEPROM write request lost (application only)",
     OLD + ";fault=eeprom_write:drop", case_lost_write_request),
    # The search's record read and the pre-reboot read-back pass.
    ("identity read after the reboot missed once",
     BOTH + ";fault=eeprom_read:fail:2", case_identity_read_missed_once),
    # Escape, or the question's window closed: GTK reports neither Yes nor No.
    ("newer firmware: the question closed with Escape",
     NEWER, lambda s, w, o: case_question_dismissed(s, w, o, "Escape")),
    ("newer firmware: the question's window closed",
     NEWER, lambda s, w, o: case_question_dismissed(s, w, o, "the window's close button")),
    ("damaged record (checksum one off), serial intact",
     DAMAGED, lambda s, w, o: case_damaged_record(s, w, o, SERIAL, "damaged-serial-kept")),
    ("damaged record, serial bytes garbage",
     GARBLED, lambda s, w, o: case_damaged_record(s, w, o, b"000000000000",
                                                  "damaged-serial-default")),
    ("damaged record on an old bootloader: the full update",
     DAMAGED + ";boot=0x0201",
     lambda s, w, o: case_damaged_record(s, w, o, SERIAL, "damaged-old-bootloader", full=True)),
]


def run_case(paths, words, name, scenario, body):
    s = Session(paths, scenario, "fault")
    try:
        verify = body(s, words, pathlib.Path(paths.out))
        code, took = s.wait_exit(timeout=BOUND_S + 5)
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
        check(took <= BOUND_S, f"ended {took:.1f} s after the close, bound {BOUND_S} s")
        dump = s.dump()
        rec = record_fields(dump["record"])
        check(rec["sign"] == 0xF423 and rec["sum"] == rec["crc"], f"record not valid: {rec}")
        check(dump["open_handles"] == "0", "a device handle was left open")
        check(dump["misuse"] == "0", f"hidapi misused: {dump.get('misuse_seen')}")
        *_, holds = verify(dump, rec)
        return code, took, holds
    finally:
        s.finish()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tool", "--sim", "--ui-watch", "--wm-close", "--manifest", "--out"):
        parser.add_argument(option, required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    parser.add_argument("--only", help="run the cases whose name matches this expression")
    parser.add_argument("--jobs", type=int, default=1)
    add_face_arguments(parser)
    paths = parser.parse_args()
    check_face_arguments(parser, paths)
    pathlib.Path(paths.out).mkdir(parents=True, exist_ok=True)
    words = manifest_words(paths.manifest)

    def one(case):
        name, scenario, body = case
        try:
            code, took, holds = run_case(paths, words, name, scenario, body)
            return name, "pass", f"{code}", f"{took:.2f}", holds
        except Failure as failure:
            return name, "FAIL", "-", "-", str(failure)

    chosen = [c for c in CASES if not paths.only or re.search(paths.only, c[0])]
    with concurrent.futures.ThreadPoolExecutor(max_workers=paths.jobs) as pool:
        rows = list(pool.map(one, chosen))
    failed = sum(1 for r in rows if r[1] == "FAIL")
    print(f"face: {paths.face}")
    width = max(len(r[0]) for r in rows)
    print(f"\n{'case':<{width}}  result  status  close->exit s  adapter holds")
    for name, result, code, took, holds in rows:
        print(f"{name:<{width}}  {result:<6}  {code:<6}  {took:<13}  {holds}")
    print(f"\n{len(rows) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
