#!/usr/bin/env python3
"""End-to-end tests of the real binary: lumo-update, the simulated adapter
preloaded, keyboard and window-manager close on Xvfb.

Usage: e2e_tests.py CASE --tool T --sim S --wm-close W --manifest M --out DIR
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from e2e import (CLOSED, Failure, Session, TITLE, add_face_arguments, check,
                 check_face_arguments, keep_or_remove, manifest_words, read_history,
                 record_fields)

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
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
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
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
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
                environment={"LUMO_FAIL_WORKER_THREADS": "1"})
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
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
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
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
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
            check(code == CLOSED, f"exit status {code}, not {CLOSED}")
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


# The status of a window that could not start: scripts must not take it for
# a clean run.
CANNOT_START = 1


def case_exit_status(paths, out):
    """A window closed by its user ends with status 0; one that cannot open
    (no display) ends with a status that says it failed, at once."""
    s = Session(paths, OLD_ADAPTER, "exit-status")
    try:
        s.close()
        code, took = s.wait_exit()
        check(code == CLOSED, f"closed: exit status {code}, not {CLOSED}")
        print(f"exit_status: closed {took:.2f} s after the request, status {code}")
    finally:
        s.finish()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    first = [p for p in (paths.preload_first, paths.sim) if p]
    env["LD_PRELOAD"] = ":".join(first)
    env["LUMO_SIM"] = OLD_ADAPTER
    try:
        run = subprocess.run([paths.tool], env=env, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("without a display the tool did not end within 30 s")
    said = " | ".join(run.stderr.splitlines()[-3:])
    check(run.returncode == CANNOT_START,
          f"no display: exit status {run.returncode}, not {CANNOT_START}; it said: {said}")
    check("DISPLAY" in run.stderr, f"no display: it did not say why: {said}")
    print(f"exit_status: without a display, status {run.returncode}; it said: {said}")


def runs(entries):
    return [(e["kind"], e["outcome"]) for e in entries]


def history_run_killed(paths, folder, adapter, env, history):
    """Killed while it streams the bootloader image: the history keeps the
    search, true, and no line of the update that never ended."""
    s = Session(paths, adapter + ";kill=fw_data:100", "history", environment=env,
                folder=folder / "run1")
    try:
        s.press("Search")
        s.wait_completions(1)
        s.press("Update FW")
        deadline = time.monotonic() + 120
        while s.proc.poll() is None:
            check(time.monotonic() < deadline, "run 1: the tool was never killed")
            time.sleep(0.05)
        check(s.proc.returncode == -9, f"run 1: ended with {s.proc.returncode}, not killed")
    finally:
        s.finish()
    entries, skipped = read_history(history)
    check(not skipped, f"run 1: lines skipped: {skipped}")
    check(runs(entries) == [("search", "found")], f"run 1: the history holds {runs(entries)}")


def history_run_completes(paths, folder, adapter, env, history):
    """The next run completes the update; its two lines follow, and the
    fragment a kill in the middle of an append would leave stays a line of
    its own that a reader skips."""
    with open(history, "ab") as f:
        f.write(b'{"v":1,"time":"2026-12-16T23:59:01Z","tool":"2.4.0","prog')
    s = Session(paths, adapter, "history", environment=env, folder=folder / "run2")
    try:
        s.press("Search")
        s.wait_completions(1)
        s.press("Update FW")
        s.wait_completions(2, timeout=120)
        check(s.shows("Finished"), f"run 2: the update did not finish: {s.status()!r}")
        check(not s.visible("Copy Report"), "run 2: Copy Report shown after a finished update")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"run 2: exit status {code}, not {CLOSED}")
    finally:
        s.finish()
    entries, skipped = read_history(history)
    check(skipped == [(2, "no-check")], f"run 2: lines skipped: {skipped}")
    check(runs(entries) == [("search", "found"), ("search", "found"), ("update", "finished")],
          f"run 2: the history holds {runs(entries)}")
    # Cut in the bootloader image's stream, before any record: the same
    # adapter, the same decision.
    check(entries[1]["adapter"] == entries[0]["adapter"] and
          entries[1]["update"] == entries[0]["update"] == "full",
          f"run 2: the searches differ: {entries[0]} / {entries[1]}")
    update = entries[2]
    check(update["program"] == "lumo-update", f"program {update['program']!r}")
    check(update["adapter"]["serial"] == "LB2412345678", f"serial {update['adapter']['serial']!r}")
    check(update["adapter"]["after"]["bundle"] == "2.4.0", f"after {update['adapter']['after']}")
    check(update["images"] == ["blfw_AesImage", "fw_AesImage"], f"images {update['images']}")


NOT_KEPT = "The history of searches and updates could not be saved."


def history_run_not_kept(paths, folder, out):
    """A file where the history's folder should be: the update goes on to
    its own end, the window says once that the history was not kept and,
    the update having failed, offers its report."""
    blocked = folder / "blocked"
    blocked.mkdir()
    (blocked / "lumo-update").write_text("a file where the folder should be")
    s = Session(paths, OLD_ADAPTER + ";fault=eeprom_data:fail", "history",
                environment={"XDG_STATE_HOME": str(blocked)}, folder=folder / "run3")
    try:
        check(not s.visible("Copy Report"), "run 3: Copy Report shown before any update")
        s.press("Search")
        s.wait_completions(1)
        check(s.shows_visibly(NOT_KEPT), "run 3: the window does not say the history was not kept")
        s.press("Update FW")
        s.wait_completions(2, timeout=120)
        check(s.shows("Update Failed"), f"run 3: status {s.status()!r}")
        check(s.visible("Copy Report"), "run 3: no Copy Report after the failed update")
        notes = [l for l in s.ui()["labels"].values() if l and NOT_KEPT.split()[0] in l]
        check(len(notes) == 1, f"run 3: the note shows {len(notes)} times")
        s.screenshot(out / "history-not-kept.png")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"run 3: exit status {code}, not {CLOSED}")
    finally:
        s.finish()
    check((blocked / "lumo-update").read_text() == "a file where the folder should be",
          "run 3: the file in the folder's place was changed")


def case_history(paths, out):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumo-e2e-history-"))
    failed = True
    try:
        state = folder / "state"
        history = state / "lumo-update" / "history.jsonl"
        adapter = f"{OLD_ADAPTER};boot=0x0201;state={folder / 'adapter.state'}"
        env = {"XDG_STATE_HOME": str(state)}
        history_run_killed(paths, folder, adapter, env, history)
        history_run_completes(paths, folder, adapter, env, history)
        history_run_not_kept(paths, folder, out)
        failed = False
        print("history: a kill leaves only true lines, the next run adds its own after the torn "
              "one; an unwritable history is said once and the failed update offers its report")
    finally:
        keep_or_remove(folder, failed)


def recorded_exchanges(path):
    """Each exchange of a recording (docs/development.md) as the simulated
    adapter's trace names it: call and result; the header checked."""
    lines = pathlib.Path(path).read_text().splitlines()
    check(lines and lines[0].startswith("lumo-update-recording 1 program=lumo-update version="),
          f"header {lines[:1]}")
    out = []
    for line in lines[1:]:
        words = line.split()
        fields = dict(w.split("=", 1) for w in words[4:] if "=" in w)
        call = words[3]
        if call in ("entry", "end", "port"):
            continue
        result = {"enumerate": fields.get("entries"), "close": "0",
                  "open": "-1" if fields.get("handle") == "none" else "0"}.get(call)
        out.append((call, int(result if result is not None else fields["result"])))
    check(lines[-1].split()[3] == "end", f"the recording was not ended: {lines[-1]}")
    return out


def failed_update_in_the_window(paths, scenario, name, folder, recording):
    s = Session(paths, scenario, name, folder=folder,
                environment={"LUMO_RECORD": str(recording)} if recording else None)
    try:
        s.press("Search")
        s.wait_completions(1)
        s.press("Update FW")
        s.wait_completions(2, timeout=120)
        check(s.shows("Update Failed"), f"{name}: status {s.status()!r}")
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"{name}: exit status {code}, not {CLOSED}")
        return [(l[0], int(l[1])) for l in s.live_trace()]
    finally:
        s.finish()


def case_record(paths, out):
    """The window started with LUMO_RECORD records the session, every
    exchange the simulated adapter saw, until it closes; that recording,
    replayed (LUMO_SIM replay=FILE) in the window, gives the same exchanges
    and the same failure."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="lumo-e2e-record-"))
    failed = True
    try:
        recording = folder / "window-session.txt"
        scenario = OLD_ADAPTER + ";boot=0x0201;fault=eeprom_data:fail"
        seen = failed_update_in_the_window(paths, scenario, "recorded", folder / "recorded",
                                           recording)
        recorded = recorded_exchanges(recording)
        check(recorded == seen, f"recorded {len(recorded)} exchanges, the adapter saw {len(seen)}")
        again = failed_update_in_the_window(paths, f"replay={recording}", "replayed",
                                            folder / "replayed", None)
        check(again == seen, f"the replay asked {len(again)} exchanges, {len(seen)} recorded")
        failed = False
        print(f"record: {len(recorded)} exchanges recorded by the window and replayed in it, "
              "the same failure")
    finally:
        keep_or_remove(folder, failed)


CASES = {"search": case_search, "update": case_update, "thread_fail": case_thread_fail,
         "stand_in": case_stand_in, "exit_status": case_exit_status, "history": case_history,
         "placeholder_gate": case_placeholder_gate, "window_record": case_record}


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
    add_face_arguments(parser)
    paths = parser.parse_args()
    check_face_arguments(parser, paths)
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
