#!/usr/bin/env python3
"""End-to-end tests of the real binary: lumo-update, the simulated adapter
preloaded, keyboard and window-manager close on Xvfb.

Usage: e2e_tests.py CASE --tool T --sim S --wm-close W --manifest M --out DIR
"""
import argparse
import pathlib
import sys

from e2e import Failure, Session, TITLE, check, manifest_words, record_fields

OLD_ADAPTER = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678"


def case_search(paths, out):
    s = Session(paths, OLD_ADAPTER, "search")
    try:
        check(s.title() == TITLE, f"title is {s.title()!r}")
        s.keys("Escape")  # this dialog has no Cancel: Escape must not close it
        s.press("Search")
        s.wait_completions(1)
        check(s.proc.poll() is None, "Escape closed the window")
        s.screenshot(out / "search.png")
        check(s.sends(5), "the adapter saw no configuration read")
        s.close()
        code, took = s.wait_exit()
        check(code == 255, f"exit status {code}, not 255")
        dump = s.dump()
        eeprom_reads = [x for x in dump["sends"] if x[2][2:4] == "02" and x[2][12:16] == "0200"]
        check(eeprom_reads, "the adapter saw no EEPROM read")
        check(dump["open_handles"] == "0", "the device was left open")
        check(dump["misuse"] == "0", f"hidapi misused: {dump.get('misuse_seen')}")
        print(f"search: window closed {took:.2f} s after the close request, status {code}")
    finally:
        s.finish()


def case_update(paths, out):
    words = manifest_words(paths.manifest)
    s = Session(paths, OLD_ADAPTER + ";boot=0x0201", "update")
    try:
        s.press("Search")
        s.wait_completions(1)
        s.press("Update FW")
        s.wait_completions(2, timeout=120)
        check(s.shows("Finished"), f"the update did not finish: status {s.status()!r}")
        check(s.status_is("The adapter now has firmware V2.4.0"), f"status {s.status()!r}")
        s.screenshot(out / "update.png")
        s.close()
        code, _ = s.wait_exit()
        check(code == 255, f"exit status {code}, not 255")
        dump = s.dump()
        rec = record_fields(dump["record"])
        check(rec["sign"] == 0xF423 and rec["sum"] == rec["crc"], f"record invalid: {rec}")
        check(rec["app_ver"] == 0x0204, f"app_ver {rec['app_ver']:#x}")
        check(rec["bundle_ver"] == 0x20400, f"bundle_ver {rec['bundle_ver']:#x}")
        check(rec["app_state"] == 4, f"app_state {rec['app_state']}")
        check(rec["app_chksum"] == words["fw_AesImage"], "app_chksum")
        check(rec["boot_chksum"] == words["boot_AesImage"], "boot_chksum")
        check(rec["flags"] & 3 == 0, "pre-reboot mark left set")
        check(int(dump["firmware_crc"], 16) == words["fw_AesImage"], "flash lacks the application")
        check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"], "bootloader not installed")
        check(dump["reboots"] == "1", "expected exactly one reboot")
        print("update: adapter holds application 2.4 and bundle 2.4.0, record valid")
    finally:
        s.finish()


def case_thread_fail(paths, out):
    """The first worker cannot start: the toolkit's error box says so, the
    adapter hears nothing, the next press searches, the window closes."""
    s = Session(paths, OLD_ADAPTER, "thread-fail", preload=[paths.thread_fail],
                environment={"LUMO_FAIL_DETACHED_THREADS": "1"})
    try:
        s.press("Search", started=lambda: s.windows_named("Error$"))  # its worker is refused
        box = s.windows_named("Error$")[0]
        s.screenshot_of(box, out / "thread-fail-error.png")
        check(s.completions() == 0, "a job completed without a worker")
        calls = [l[0] for l in s.live_trace()]
        check(calls == ["init"], f"the adapter heard from a worker that never ran: {calls}")
        s.keys("Return", window=box)  # OK
        s.wait_for(lambda: not s.windows_named("Error$"), "the error box to close")
        s.press("Search")  # again
        s.wait_completions(1)
        check(s.sends(5), "the second press did not search")
        s.close()
        code, took = s.wait_exit()
        check(code == 255, f"exit status {code}, not 255")
        check(s.dump()["open_handles"] == "0", "the device was left open")
        print(f"thread_fail: error box, then a search; closed {took:.2f} s after the request, "
              f"status {code}")
    finally:
        s.finish()


def case_stand_in(paths, out):
    """The stand-in for hidapi preloaded without LUMO_SIM, as if it had been
    shipped by mistake: it says so and shows no adapter, so Search ends
    unable to connect (the screenshot shows it), never with a phantom."""
    s = Session(paths, None, "stand-in")
    try:
        s.press("Search")
        s.wait_completions(1)
        said = [l for l in s.stderr_lines if l.startswith("lumo-sim:")]
        check(said == ["lumo-sim: the simulated adapter is not configured (LUMO_SIM is not set): "
                       "no adapter is listed"], f"the stand-in said {said}")
        s.screenshot(out / "stand-in-unconfigured.png")
        s.close()
        code, _ = s.wait_exit()
        check(code == 255, f"exit status {code}, not 255")
        check(not s.dump_path.exists(), "the stand-in played a scenario")
        print("stand_in: no scenario, no adapter; the stand-in said why")
    finally:
        s.finish()


def case_placeholder_gate(paths, out):
    """LUMO_SIM set, but the hidapi the tool talks to is not our simulated
    adapter: a stand-in without its mark, standing for the real hidapi and
    a real adapter. The placeholder build must say it cannot update it,
    offer nothing and write nothing; the marked stand-in, same scenario,
    is offered the update."""
    placeholder = "This build carries placeholder firmware and cannot update a real adapter"
    for sim, offered in ((paths.sim_unmarked, False), (paths.sim, True)):
        name = "real" if not offered else "simulated"
        s = Session(argparse.Namespace(**{**vars(paths), "sim": sim}),
                    OLD_ADAPTER + ";boot=0x0201", f"gate-{name}")
        try:
            s.press("Search")
            s.wait_completions(1)
            check(s.shows("Model    : Norel QX7 Adapter"), "the adapter was not found")
            check(s.status_is(placeholder) != offered, f"{name}: status {s.status()!r}")
            check(s.enabled("Update FW") == offered, f"{name}: Update FW enabled: {not offered}")
            if not offered:
                s.screenshot(out / "placeholder-gate.png")
                try:  # a press of the disabled button must not count
                    s.press("Update FW", timeout=2)
                    raise Failure("a press of the disabled Update FW counted")
                except Failure as refused:
                    check("never took the focus" in str(refused), str(refused))
            s.close()
            code, _ = s.wait_exit()
            check(code == 255, f"exit status {code}, not 255")
            dump = s.dump()
            writes = [x for x in dump["sends"] if x[2][2:4] in ("02", "04") and
                      (x[2][2:4] == "04" or x[2][14:16] != "00")]
            check(dump["reboots"] == "0", f"{name}: rebooted")
            check(not writes, f"{name}: {len(writes)} writing requests reached the adapter")
            check(s.completions() == 1, f"{name}: a job ran after the search")
        finally:
            s.finish()
    print("placeholder_gate: LUMO_SIM beside a hidapi without the simulated adapter's mark "
          "writes nothing; beside the simulated adapter the update is offered")


CASES = {"search": case_search, "update": case_update, "thread_fail": case_thread_fail,
         "stand_in": case_stand_in, "placeholder_gate": case_placeholder_gate}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--sim-unmarked", dest="sim_unmarked", required=True)
    parser.add_argument("--wm-close", dest="wm_close", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--thread-fail", dest="thread_fail", required=True)
    parser.add_argument("--ui-watch", dest="ui_watch", required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    paths = parser.parse_args()
    out = pathlib.Path(paths.out)
    out.mkdir(parents=True, exist_ok=True)
    try:
        CASES[paths.case](paths, out)
    except Failure as failure:
        print(f"FAILED {paths.case}: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
