#!/usr/bin/env python3
"""The adapter's session recorded by the real lumo-update-cli (--record)
against the simulated adapter (preloaded), and replayed by it (LUMO_SIM
replay=FILE), as a table of cases: the recording holds every exchange the
simulated adapter saw, in order, with its result; it holds no byte of a
firmware image (each stream's length and checksum stand for it) and nothing
of the user or the computer; a killed run's recording is whole up to the
kill; a file that cannot be created stops the run before the adapter is
touched. A list, a full and an application-only update and each failure row
that ends within seconds (a checksum that does not match, a record that does
not read back, an unplug during each image's stream, two adapters at the
restarted one's port) replay to the same
exchanges, output and exit status; a replay asked something else, or asked
past the end of a killed run's recording, ends the program with status 86
and the exchange named. (The rows that wait 16 minutes for the adapter, the
one that never comes back and the unplug during the restart wait, replay in
virtual time: replay_tests.)

Usage: e2e_record.py --cli CLI --sim SIM --manifest M --out DIR
                     [--preload-first LIB] [--jobs N] [--only NAME]
"""
import argparse
import getpass
import os
import pathlib
import socket
import sys
import time

import e2e_cli
from e2e import Failure, check, manifest_words
from e2e_cli import APP_ONLY, CURRENT, FULL, PATHS, run

FORMAT_HEADER = "lumo-update-recording 1 program=lumo-update-cli version=2.4.0 platform=linux"


# ---- the recording, read ---------------------------------------------------------

class Line:
    def __init__(self, text):
        words = text.split(" ")
        self.text = text
        self.number, self.t, self.dt, self.call = int(words[0]), words[1], words[2], words[3]
        self.flags = [w for w in words[4:] if "=" not in w]
        self.fields = dict(w.split("=", 1) for w in words[4:] if "=" in w)


def read_recording(path):
    """The header and the lines; every line must end in a newline and
    number the exchanges one after another."""
    text = pathlib.Path(path).read_text()
    check(text.endswith("\n"), f"the last line is cut off: {text[-80:]!r}")
    lines = text.splitlines()
    check(lines and lines[0] == FORMAT_HEADER, f"header {lines[:1]}")
    body = [Line(l) for l in lines[1:]]
    expected = 1
    for line in body:
        if line.call == "entry":
            check(line.number == expected - 1, f"entry out of place: {line.text}")
            continue
        check(line.number == expected, f"exchange {expected} missing before {line.text}")
        expected += 1
    return body


def exchanges(body):
    """What the simulated adapter's trace says of each call: name, result."""
    out = []
    for line in body:
        f = line.fields
        if line.call in ("entry", "end", "port"):
            continue  # no hidapi call: the simulated adapter's trace has none
        if line.call == "enumerate":
            out.append(("enumerate", int(f["entries"])))
        elif line.call == "open":
            out.append(("open", -1 if f["handle"] == "none" else 0))
        elif line.call == "close":
            out.append(("close", 0))
        else:
            out.append((line.call, int(f["result"])))
    return out


def traced(run_files):
    return [(t[0], int(t[1])) for t in run_files.trace()]


def images(manifest):
    """name -> (bytes, checksum word) of each image the tool streams."""
    words = manifest_words(manifest)
    folder = pathlib.Path(manifest).parent
    out = {}
    for line in pathlib.Path(manifest).read_text().splitlines():
        parts = line.split()
        if parts and not line.startswith("#") and parts[1] != "-":
            out[parts[0]] = ((folder / parts[1]).read_bytes(), words[parts[0]])
    return out


def streams(body):
    """(bytes, checksum) of each firmware stream, as its last report says."""
    out, last = [], None
    for line in body:
        if "stream_bytes" in line.fields:
            last = (int(line.fields["stream_bytes"]), int(line.fields["stream_crc"], 16))
        elif last is not None:
            out.append(last)
            last = None
    return out + ([last] if last else [])


def check_holds_no_firmware(path, manifest):
    """No 16 bytes of any image, at any offset of the image a report could
    start at, in the recording's hex or in it as text."""
    text = pathlib.Path(path).read_text()
    for name, (image, _) in images(manifest).items():
        for offset in range(0, len(image) - 16, 16):
            chunk = image[offset:offset + 16]
            if chunk == chunk[:1] * 16:
                continue  # a run of one byte (padding) is no image's content
            check(chunk.hex() not in text, f"{name} bytes at {offset} are in the recording")


def check_holds_no_user_facts(path, folder):
    """Neither the user's name, home or the computer's name, nor any path
    of this run's files, as text or in any report's bytes."""
    text = pathlib.Path(path).read_text()
    decoded = b"".join(bytes.fromhex(l.fields["data"]) for l in read_recording(path)
                       if l.fields.get("data"))
    facts = {getpass.getuser(), socket.gethostname(), os.path.expanduser("~"),
             str(folder), os.getcwd()}
    for fact in (f for f in facts if len(f) >= 3):
        check(fact not in text and fact.encode() not in decoded, f"{fact!r} is in the recording")
    return len(facts)


def recorded_run(folder, scenario, *args, name="session.txt", env=None):
    path = pathlib.Path(folder) / name
    r = run(folder, scenario, *args, "--record", str(path), env=env)
    return r, path


# ---- the cases --------------------------------------------------------------------

CASES = []


def case(fn):
    CASES.append(fn)
    return fn


def check_as_traced(r, path, ended=True):
    body = read_recording(path)
    check((body[-1].call == "end") == ended, f"last line {body[-1].text}")
    got, want = exchanges(body), traced(r)
    check(got == want, f"recorded {len(got)} exchanges, the adapter saw {len(want)}; first "
          f"difference at {next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)}")
    return body


@case
def list_recorded(folder):
    r, path = recorded_run(folder, CURRENT, "list")
    check(r.code == 0, f"status {r.code}: {r.stderr()}")
    body = check_as_traced(r, path)
    calls = [l.call for l in body]
    check(calls[:3] == ["init", "enumerate", "entry"] and calls[-2:] == ["exit", "end"],
          f"calls {calls[:4]} ... {calls[-3:]}")
    entry = next(l for l in body if l.call == "entry").fields
    check(entry["path"] == "sim:adapter:0:0" and entry["serial"] == "LB0001" and
          entry["vid"] == "1fc9" and entry["pid"] == "0081", f"entry {entry}")
    return f"{len(body)} lines"


@case
def full_update_recorded(folder):
    r, path = recorded_run(folder, FULL, "update", "--yes")
    check(r.code == 0, f"status {r.code}: {r.stderr()}")
    check_holds_no_firmware(path, PATHS.manifest)
    body = check_as_traced(r, path)
    imgs = images(PATHS.manifest)
    want = [(len(imgs[n][0]), imgs[n][1]) for n in ("blfw_AesImage", "fw_AesImage")]
    check(streams(body) == want, f"streams {streams(body)}, images {want}")
    facts = check_holds_no_user_facts(path, folder)
    opens = [l.fields["handle"] for l in body if l.call == "open"]
    check(len(set(opens)) == len(opens) and "none" not in opens, f"handles {opens}")
    return f"{len(body)} lines, {path.stat().st_size} bytes, {facts} facts absent"


@case
def application_update_recorded(folder):
    r, path = recorded_run(folder, APP_ONLY, "update", "--yes")
    check(r.code == 0, f"status {r.code}: {r.stderr()}")
    body = check_as_traced(r, path)
    image, word = images(PATHS.manifest)["fw_AesImage"]
    check(streams(body) == [(len(image), word)], f"streams {streams(body)}")
    check_holds_no_firmware(path, PATHS.manifest)
    check_holds_no_user_facts(path, folder)
    return f"{len(body)} lines"


@case
def killed_run_whole_up_to_the_kill(folder):
    """SIGKILL at the 100th image report (the simulated power cut): every
    line the recording holds is whole, and it holds every exchange before
    the one the process died in."""
    r, path = recorded_run(folder, f"{FULL};kill=fw_data:100", "update", "--yes")
    check(r.code == -9, f"status {r.code}: {r.stderr()}")
    body = read_recording(path)
    check(body[-1].call == "write" and "end" not in [l.call for l in body],
          f"last line {body[-1].text}")
    got, want = exchanges(body), traced(r)
    check(got == want[:-1], f"recorded {len(got)}, the adapter saw {len(want)} "
          "(the last one never returned)")
    check(int(body[-1].fields["stream_bytes"]) == 99 * 64, f"last report {body[-1].text}")
    return f"{len(body)} lines, the last exchange {body[-1].number}"


@case
def file_that_cannot_be_created(folder):
    for target in (pathlib.Path(folder) / "no-such-folder" / "r.txt", pathlib.Path(folder)):
        r = run(folder, FULL, "update", "--yes", "--record", str(target))
        check(r.code == 2, f"{target}: status {r.code}")
        check(f"The recording could not be written to {target}" in r.stderr(),
              f"{target}: said {r.stderr()!r}")
        check(r.trace() == [], f"{target}: the adapter was touched: {r.trace()[:3]}")
    return "2, 2"


# ---- replay -------------------------------------------------------------------------

REPLAY_MISMATCH = 86  # sim::kReplayMismatchStatus
WAITING = "Waiting for the adapter to restart"


def asked_and_answered(body):
    """Each exchange without its times: what was asked and answered."""
    return [" ".join([str(l.number), l.call] + l.flags + [f"{k}={v}" for k, v in l.fields.items()])
            for l in body if l.call != "end"]


def said(text):
    """Output without the restart wait's count of seconds, which follows
    the clock rather than the adapter."""
    return [l for l in text.splitlines() if WAITING not in l]


def replay_row(scenario, args, status):
    def row(folder):
        first, path = recorded_run(folder, scenario, *args)
        check(first.code == status, f"recorded run: status {first.code}: {first.stderr()}")
        again, path2 = recorded_run(folder, f"replay={path}", *args, name="again.txt")
        check(again.code == first.code, f"replayed: status {again.code}, recorded "
              f"{first.code}: {again.stderr()[-600:]}")
        check(said(again.stdout()) == said(first.stdout()),
              f"replayed said {said(again.stdout())[-3:]}, recorded {said(first.stdout())[-3:]}")
        recorded_lines = read_recording(path)
        check(asked_and_answered(read_recording(path2)) == asked_and_answered(recorded_lines),
              "the replay's own recording differs from the recording it replayed")
        check(traced(again) == exchanges(recorded_lines),
              "the simulated adapter saw other exchanges in the replay")
        return f"status {again.code}, {len(recorded_lines)} lines replayed"
    return row


REPLAY_ROWS = [
    ("replayed_list", CURRENT, ["list"], 0),
    ("replayed_full_update", FULL, ["update", "--yes"], 0),
    ("replayed_application_update", APP_ONLY, ["update", "--yes"], 0),
    ("replayed_checksum_that_does_not_match", f"{APP_ONLY};bad_checksum", ["update", "--yes"], 1),
    ("replayed_record_that_does_not_read_back", f"{FULL};fault=eeprom_write:drop",
     ["update", "--yes"], 1),
    ("replayed_unplug_in_the_bootloader_image", f"{FULL};unplug=fw_data:100",
     ["update", "--yes"], 1),
    ("replayed_unplug_in_the_application_image", f"{FULL};unplug=fw_data:400",
     ["update", "--yes"], 1),
    # Two adapters at the port after the restart: the ports looked up replay too.
    ("replayed_two_adapters_at_its_port",
     f"{FULL};adapter;usb_serial=LB0002;port=1-1;appears_at_reboot", ["update", "--yes"], 1),
]
for name, scenario, args, status in REPLAY_ROWS:
    fn = replay_row(scenario, args, status)
    fn.__name__ = name
    case(fn)


@case
def replay_asked_something_else(folder):
    """Replayed without --yes, the tool refuses and closes where the update
    was recorded to begin: the program ends at once, the exchange named."""
    first, path = recorded_run(folder, FULL, "update", "--yes")
    check(first.code == 0, f"recorded run: status {first.code}")
    again = run(folder, f"replay={path}", "update")
    check(again.code == REPLAY_MISMATCH, f"status {again.code}: {again.stderr()}")
    body = read_recording(path)
    # The first memory transfer to the flash (target byte 6: 01).
    first_send = next(l for l in body if l.call == "send" and
                      l.fields["data"].startswith("0002") and l.fields["data"][12:14] == "01")
    want = (f"lumo-sim: replay of {path.name}: exchange {first_send.number} (line "
            f"{body.index(first_send) + 2}): the tool asked \"close handle=1\", the recording "
            f"holds \"{first_send.text}\" (another call)")
    check(want in again.stderr(), f"said {again.stderr()!r}, not {want!r}")
    return f"status {again.code} at exchange {first_send.number}"


@case
def replay_of_a_killed_run(folder):
    """The recording of a run killed in the stream ends there; its replay
    is asked for the next report and ends, naming where the recording ends,
    and saying no image byte."""
    first, path = recorded_run(folder, f"{FULL};kill=fw_data:100", "update", "--yes")
    check(first.code == -9, f"recorded run: status {first.code}")
    last = read_recording(path)[-1].number
    again = run(folder, f"replay={path}", "update", "--yes")
    check(again.code == REPLAY_MISMATCH, f"status {again.code}: {again.stderr()}")
    want = (f"exchange {last + 1}: the tool asked \"write handle=1 length=65 report_crc=")
    check(want in again.stderr() and
          f"the recording ends after exchange {last}" in again.stderr(), f"said {again.stderr()!r}")
    check("data=" not in again.stderr(), "image bytes said")
    return f"status {again.code} after exchange {last}"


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

    failed = e2e_cli.run_cases(cases, "lumo-record", a.jobs, passed_says="")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
