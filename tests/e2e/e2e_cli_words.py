#!/usr/bin/env python3
"""The command line's own words, through the real lumo-update-cli against
the simulated adapter: statuses that say what to type, refusals and their
reasons on standard error, a failed step named as done, the language's
colon, the progress line and --help inside an 80-column terminal in every
language, the [y/N] question in the language's letters and on the terminal
it is answered from, an adapter's serial bytes never reaching the terminal
raw, and machine output kept byte for byte.

Usage: e2e_cli_words.py --cli CLI --sim SIM --manifest M --out DIR
                        [--preload-first LIB] [--jobs N] [--only NAME]
"""
import concurrent.futures
import fcntl
import os
import pathlib
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time
import unicodedata

import e2e_cli as cli
from e2e import check

SERIAL = cli.SERIAL
NB = "\u00a0"
LANGUAGES = ["de", "fr", "es", "it", "ja", "ko", "zh_CN", "zh_TW"]
COLUMNS = 80
# The window's words, which a terminal cannot act on.
WINDOW_WORDS = ["Click", "Update installs", "?"]

cli.CASES.clear()
case = cli.case


def cells(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


ESCAPE = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def screen_lines(shown):
    """What a terminal shows of `shown`, line by line, as far as width goes:
    escape sequences out, each redraw after a carriage return a line."""
    return [l for l in re.split(r"[\r\n]", ESCAPE.sub("", shown)) if l]


def controlling_terminal():
    """In the child: the terminal on its input becomes its controlling one
    (/dev/tty), as a login's terminal is."""
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def on_a_terminal(folder, scenario, args, answer=None, env=None, stdout=None, stderr=None,
                  columns=COLUMNS):
    """Runs the program with a pseudo-terminal of `columns` as its input
    (and, unless said otherwise, its output and errors); answers the
    question with `answer`. Returns (status, what the terminal showed)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, columns, 0, 0))
    files = cli.Files(folder)
    proc = subprocess.Popen([cli.PATHS.cli] + list(args), env=files.environment(scenario, env),
                            stdin=slave, stdout=stdout or slave, stderr=stderr or slave,
                            close_fds=True, preexec_fn=controlling_terminal)
    os.close(slave)
    shown, answered = b"", answer is None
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
        if not answered and b"] " in shown and b"[" in shown:
            time.sleep(0.1)
            os.write(master, answer)
            answered = True
        if proc.poll() is not None and not ready:
            break
    if proc.poll() is None:
        proc.kill()
    code = proc.wait(timeout=30)
    os.close(master)
    check(answered, f"never asked: {shown!r}")
    return code, shown.decode(errors="replace"), files


def english(folder, scenario, *args):
    return cli.run(folder, scenario, *args)


def in_language(folder, language, scenario, *args):
    return cli.run(folder, scenario, *args, env={"LANGUAGE": language})


@case
def statuses_say_what_to_type(folder):
    rows = [
        ("newer firmware", cli.NEWER, "'lumo-update-cli update --allow-older' installs V2.4.0"),
        ("unfinished", f"record=default;rec_flags=3;serial={SERIAL}",
         "run 'lumo-update-cli update' to complete it"),
        ("part to write again", f"record=default;app_ver=0x0203;serial={SERIAL}",
         "run 'lumo-update-cli update'"),
        ("current", cli.CURRENT, "The firmware is current: there is nothing to update"),
    ]
    for what, scenario, said in rows:
        for command in (["list"], ["update"]):
            r = english(folder, scenario, *command)
            out = r.stdout()
            check(said in out, f"{what}, {command}: {said!r} not in {out!r}")
            for word in ("Click", "Update installs"):
                check(word not in out, f"{what}, {command}: the window's {word!r}: {out!r}")
    # A refused downgrade says the facts, not questions nobody can answer.
    r = english(folder, f"boot=0x0203;record=default;bundle=0x20500;serial={SERIAL}", "update",
                "--yes")
    check(r.code == 4, f"downgrade: {r.code}")
    for said in ("The adapter has newer firmware (V2.5.0) than this tool carries (V2.4.0)\n",
                 "The adapter has a newer bootloader (V2.3) than the one this tool installs "
                 "(V2.2)\n", "--allow-older installs the older firmware"):
        check(said in r.stderr(), f"downgrade lacks {said!r}: {r.stderr()!r}")
    check("?" not in r.stderr(), f"a question with no way to answer it: {r.stderr()!r}")
    # The JSON keeps the window's English, which scripts read.
    _, adapters = cli.listed(folder, cli.NEWER)
    check(adapters[0]["status"] == "Adapter has newer firmware V2.5.0; Update installs V2.4.0",
          f"JSON status changed: {adapters}")
    return "4 rows x list, update; 4"


@case
def every_refusal_says_why_on_standard_error(folder):
    rows = [("the old tools", "boot=0x0001", cli.OLD_TOOLS),
            ("placeholder firmware, no simulated adapter selected", "", cli.PLACEHOLDER)]
    for what, scenario, said in rows:
        r = english(folder, scenario, "update", "--yes")
        check(r.code == 4, f"{what}: {r.code}")
        check(said in r.stderr(), f"{what}: standard error {r.stderr()!r}")
    return "4, 4"


@case
def a_failed_step_in_its_failed_words(folder):
    scenario = f"{cli.APP_ONLY};bad_checksum"
    rows = {
        "ja": ("アプリケーションイメージの書き込み：", "書き込んでいます："),
        "zh_CN": ("写入应用程序镜像：", "正在写入"),
        "fr": (f"Écriture de l'image de l'application{NB}: ", "application: "),
        "de": ("Schreiben des Anwendungs-Images: ", "wird geschrieben: "),
    }
    for language, (said, not_said) in rows.items():
        r = in_language(folder, language, scenario, "update", "--yes")
        check(r.code == 1, f"{language}: {r.code}")
        check(said in r.stderr(), f"{language}: {said!r} not in {r.stderr()!r}")
        check(not_said not in r.stderr(), f"{language}: {not_said!r} in {r.stderr()!r}")
    return "1 x 4"


PO = pathlib.Path(__file__).resolve().parents[2] / "po"


def translated(language, msgid):
    """The catalog's words for a one-line `msgid` without context."""
    if language == "en":
        return msgid
    text = (PO / f"{language}.po").read_text()
    m = re.search(r'\nmsgid "' + re.escape(msgid) + r'"\nmsgstr ((?:".*"\n)+)', text)
    check(m, f"{language}: {msgid!r} not in the catalog")
    return "".join(eval(l) for l in m.group(1).splitlines())


def bar_draws(shown):
    """Each redraw of the bar (from a carriage return of its own to the
    next), its lines and their words put together again."""
    draws = []
    for d in re.split(r"\r(?!\n)", shown):
        lines = [l for l in ESCAPE.sub("", d.replace("\r\n", "\n")).strip("\n").split("\n")
                 if l and "%  " in d]
        if lines:
            words = lines[0].split("%  ", 1)[-1].strip()
            for l in lines[1:]:
                if not l.startswith(" "):
                    break
                words += ("" if re.match(r"[\u3000-\u9fff\uff00-\uffef]", l.strip()) else " ") + \
                    l.strip()
            draws.append((lines, words))
    return draws


def check_fits(lines, what, columns=COLUMNS):
    for line in lines:
        check(cells(line) < columns, f"{what}: {cells(line)} cells: {line!r}")


@case
def the_progress_line_at_80_columns(folder):
    # Each language's wait for the restart, the count whole beside the bar.
    second = {"en": "1 second", "de": "1 Sekunde", "fr": "1 seconde", "es": "1 segundo",
              "it": "1 secondo", "ja": "1秒", "ko": "1초", "zh_CN": "1 秒", "zh_TW": "1 秒"}

    def one(language):
        env = {"LANGUAGE": language} if language != "en" else None
        code, shown, _ = on_a_terminal(folder, cli.FULL, ["update", "--yes"], env=env)
        check(code == 0, f"{language}: {code}: {shown[-300:]!r}")
        lines = screen_lines(shown)
        check_fits(lines, language)
        waits = [l for l in lines if "%" in l and second[language] in l.replace(NB, " ")]
        check(waits, f"{language}: the count {second[language]!r} cut: {lines}")
        # Every step's words whole, on as many lines as they take.
        said = [words for _, words in bar_draws(shown)]
        for step in ("Writing the bootloader-update image", "Writing the adapter's record",
                     "Restarting the adapter", "Writing the application image"):
            words = translated(language, step)
            check(words in said, f"{language}: {words!r} not drawn whole: {said}")

    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        list(pool.map(one, ["en"] + LANGUAGES))
    return f"0 x {1 + len(LANGUAGES)}"


@case
def the_progress_line_wraps_in_a_narrow_terminal(folder):
    # The words wrap beside the percentage, never cut (the restart's advice
    # after a minute likewise: tests/cli_output_test.cpp).
    code, shown, _ = on_a_terminal(folder, cli.FULL, ["update", "--yes"], columns=40)
    check(code == 0, f"{code}")
    waits = [(lines, words) for lines, words in bar_draws(shown) if "Waiting" in words]
    check(waits, f"no wait drawn: {bar_draws(shown)}")
    for lines, words in waits:
        check_fits(lines, "40 columns", 40)
        check(re.fullmatch(r"Waiting for the adapter to restart: \d+ seconds?", words),
              f"the wait cut at 40 columns: {lines}")
    return "0"


@case
def help_wraps_at_word_boundaries(folder):
    env_of = lambda language: {"LANGUAGE": language}
    for language in ["en"] + LANGUAGES:
        code, shown, _ = on_a_terminal(folder, None, ["--help"],
                                       env=env_of(language) if language != "en" else None)
        check(code == 0, f"{language}: {code}")
        lines = shown.replace("\r", "").split("\n")
        check_fits(lines, f"--help in {language}")
        for line in lines:
            check(not line.lstrip().startswith(("。", "、", "，", "）", "」")),
                  f"--help in {language}: a line starts with a closing mark: {line!r}")
    # The words the 80-column terminal cut before.
    _, shown, _ = on_a_terminal(folder, None, ["--help"], env=env_of("de"))
    for word in ("würde.", "Seriennummer", "gedrückt"):
        check(word in shown, f"--help in German: {word!r} broken: {shown!r}")
    return f"0 x {1 + len(LANGUAGES)}"


@case
def yes_in_the_language(folder):
    rows = [("de", b"j\n", "[j/N]", 0), ("de", b"ja\n", "[j/N]", 0), ("fr", b"oui\n", "[o/N]", 0),
            ("fr", b"o\n", "[o/N]", 0), ("es", "sí\n".encode(), "[s/N]", 0),
            ("ja", "はい\n".encode(), "[y/N]", 0), ("de", b"y\n", "[j/N]", 0),
            ("de", b"n\n", "[j/N]", 4), ("fr", b"non\n", "[o/N]", 4), ("en", b"j\n", "[y/N]", 4)]
    codes = []
    for language, answer, prompt, status in rows:
        env = {"LANGUAGE": language} if language != "en" else None
        code, shown, files = on_a_terminal(folder, cli.APP_ONLY, ["update"], answer=answer,
                                           env=env)
        check(prompt in shown, f"{language}: the question {shown!r}")
        check(code == status, f"{language} {answer!r}: {code}: {shown[-300:]!r}")
        if status == 0:
            cli.check_true_update(files.dump(), full=False)
        else:
            cli.check_nothing_written(files.dump())
        codes.append(str(code))
    return ", ".join(codes)


@case
def the_question_where_the_answer_is_read(folder):
    # `update 2>log | cat`: the answer comes from the terminal, and so must
    # the question.
    log = open(pathlib.Path(folder) / "errors.txt", "wb")
    code, shown, files = on_a_terminal(folder, cli.APP_ONLY, ["update"], answer=b"y\n",
                                       stdout=subprocess.DEVNULL, stderr=log)
    log.close()
    check("Update the adapter now? [y/N]" in shown, f"not on the terminal: {shown!r}")
    check(code == 0, f"{code}")
    check("[y/N]" not in (pathlib.Path(folder) / "errors.txt").read_text(), "in the log")
    return "0"


def history_of_three_runs(folder):
    """A history of a search, an update and a failed update, as the program
    wrote them; the environment that reads it."""
    state = pathlib.Path(folder) / "state"
    env = {"XDG_STATE_HOME": str(state)}
    for scenario in (cli.FULL, f"{cli.APP_ONLY};bad_checksum"):
        cli.run(folder, scenario, "update", "--yes", env=env)
    return env


@case
def history_in_columns_in_every_language(folder):
    env = history_of_three_runs(folder)
    units = {"en": " s", "de": NB + "s", "fr": NB + "s", "es": NB + "s", "it": NB + "s",
             "ja": "秒", "ko": "초", "zh_CN": " 秒", "zh_TW": " 秒"}
    points = {"de": ",", "fr": ",", "es": ",", "it": ","}
    for language in ["en"] + LANGUAGES:
        r = cli.run(folder, cli.FULL, "history", env=dict(env, LANGUAGE=language))
        lines = r.stdout().splitlines()
        check(r.code == 0 and len(lines) == 4, f"{language}: {r.code} {lines}")
        # The serial and the versions begin in the same cell on every line.
        starts = {cells(l[:l.index(SERIAL)]) for l in lines}
        check(len(starts) == 1, f"{language}: the serial column moves: {lines}")
        arrows = {cells(l[:l.index(" -> ")]) for l in lines}
        check(len(arrows) == 1, f"{language}: the versions move: {lines}")
        point = points.get(language, ".")
        for line in lines:
            check(re.search(r"\d" + re.escape(point) + r"\d" + re.escape(units[language]) + "$",
                            line), f"{language}: seconds {line!r}")
        if language in ("ja", "zh_CN", "zh_TW"):
            check(": " not in lines[3], f"{language}: an ASCII colon joined: {lines[3]!r}")
        if language == "fr":
            check(f"{NB}: " in lines[3] and "échec: " not in lines[3], f"fr: {lines[3]!r}")
    return f"0 x {1 + len(LANGUAGES)}"


@case
def an_unreadable_history_is_named_without_a_line(folder):
    state = pathlib.Path(folder) / "state"
    (state / "lumo-update" / "history.jsonl").mkdir(parents=True)
    for language, said in (("en", "Not read: history.jsonl: the file cannot be read"),
                           ("fr", f"Non lue{NB}: history.jsonl{NB}: ")):
        r = cli.run(folder, None, "history", env={"XDG_STATE_HOME": str(state),
                                                  "LANGUAGE": language})
        check(said in r.stderr(), f"{language}: {r.stderr()!r}")
        check("0" not in r.stderr(), f"{language}: a line 0: {r.stderr()!r}")
    return "0, 0"


@case
def serial_bytes_never_reach_the_terminal_raw(folder):
    scenario = "record=default;app_ver=0x0203;serial=\x1b[2J\x1b[31mX"
    shown_as = "\\x1b[2J\\x1b[31mX"
    for args in (["list"], ["update", "--yes"]):
        r = english(folder, scenario, *args)
        out = r.stdout() + r.stderr()
        check("\x1b" not in out, f"{args}: a raw escape: {out!r}")
        check(shown_as in out, f"{args}: not shown as the history shows it: {out!r}")
    r = cli.Run(folder, scenario + ";plug_in_ms=100;unplug_when_closed",
                ["update", "--each", "--yes"])
    r.wait_output("Unplug the adapter")
    r.wait_output("Waiting for an adapter; Ctrl-C ends\n" * 1)
    r.stop("bench_serial_escaped", cli.signal.SIGINT)
    check("\x1b" not in r.stdout(), f"the bench line: {r.stdout()!r}")
    check(f"{shown_as}  V2.4.0 -> V2.4.0  updated" in r.stdout(), f"bench: {r.stdout()!r}")
    return "0, 0, 130"


@case
def serials_asked_for_are_named(folder):
    r = english(folder, cli.CURRENT, "update", "--yes", "--serial", b"\xff\xfeAB".decode(
        "utf-8", "surrogateescape"))
    check(r.code == 3, f"not UTF-8: {r.code}")
    check("No adapter carries the serial \\xff\\xfeAB" in r.stderr(), f"{r.stderr()!r}")
    check("Warning" not in r.stderr(), f"a toolkit log line: {r.stderr()!r}")
    # An empty $SERIAL in a script: the next option is no serial.
    r = english(folder, cli.CURRENT, "update", "--serial", "--yes")
    check(r.code == 2 and "--serial needs a value" in r.stderr(), f"{r.code} {r.stderr()!r}")
    check(not r.dump_path.exists(), "the adapter was touched")
    return "3, 2"


@case
def an_adapter_without_a_record_shows_none(folder):
    r = english(folder, "boot=0x0000", "list")
    check("Serial: (none)" in r.stdout(), f"list: {r.stdout()!r}")
    check("000000000000" not in r.stdout(), f"the default serial: {r.stdout()!r}")
    r = english(folder, "boot=0x0000", "update", "--yes")
    check(r.code == 0 and "Adapter (none): firmware V0.1.0" in r.stdout(), f"{r.stdout()!r}")
    return "0, 0"


@case
def machine_output_keeps_its_bytes(folder):
    # A USB serial with a zero-width space (the catalog's phrase break) and
    # a character beyond the basic plane, which Windows gives as a pair.
    usb = "LB\u200b01\U0001F600"
    r, adapters = cli.listed(folder, f"{cli.CURRENT};usb_serial={usb}")
    check(r.code == 0, f"{r.code}")
    check(adapters[0]["usb_serial"] == usb, f"usb_serial {adapters[0]['usb_serial']!r}")
    return "0"


if __name__ == "__main__":
    sys.exit(cli.main())
