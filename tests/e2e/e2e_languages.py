#!/usr/bin/env python3
"""The real binary in the user's language: the language comes from the
environment as for other programs, a language without a catalog shows
English, and a locale the system has not generated still translates,
with no warning box. What the window must show is read from the built
catalogs (not written here), and must differ from the English.

Then whole journeys in German and Japanese, and in a language without a
catalog (English): a search and an update that finishes, an update that
fails, and a search that finds the adapter's record damaged; each shows its
texts in the language, and a screenshot after the search and after the
update goes to the output folder.

Usage: e2e_languages.py --catalogs DIR --tool T --sim S ... (as e2e_faults.py)
         [--only de|ja|en] (those journeys only) [--journeys-only] (no other case)
"""
import argparse
import gettext
import pathlib
import re
import sys
import tempfile

from e2e import CLOSED, Failure, Session, as_shown, check, make_record

OLD_ADAPTER = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678"
# The last update stopped before its end (record marked), a lost EEPROM
# write request, a record whose checksum is one off.
UNFINISHED = OLD_ADAPTER + ";rec_flags=3"
LOST_WRITE = OLD_ADAPTER + ";fault=eeprom_write:drop"
DAMAGED = "record=" + make_record(0x0203, 0x20300, b"LB2412345678", crc_offset=1)
UNFINISHED_STATUS = "Last update did not finish, Click 'Update' to complete it"
FAILED_ADVICE = "Keep the adapter plugged in, press Search and update again"
DAMAGED_TEXT = "System Informations was corrupted, need to update again"
JOURNEY_TEXTS = ["Search", "Update FW", "Searching Device....", UNFINISHED_STATUS, "Finished",
                 "The adapter now has firmware %s", "Update Failed", FAILED_ADVICE,
                 DAMAGED_TEXT, "Firmware Update"]
# (environment, catalog that must be used, or None for English)
JOURNEYS = [({"LANGUAGE": "de"}, "de"), ({"LC_ALL": "ja_JP.UTF-8"}, "ja"),
            ({"LANGUAGE": "sv", "LANG": "sv_SE.UTF-8"}, None)]
ENGLISH_TEXTS = ["No Device found", "Search", "Update FW", "Model :", "Serial:"]

# (environment, language whose catalog must be used, or None for English)
CASES = [
    ({"LANGUAGE": "de"}, "de"),
    ({"LANGUAGE": "ja"}, "ja"),
    ({"LANG": "de_DE.UTF-8"}, "de"),
    ({"LC_ALL": "ja_JP.UTF-8"}, "ja"),
    ({"LANGUAGE": "sv:de", "LANG": "sv_SE.UTF-8"}, "de"),
    # LANGUAGE before the locale, as gettext has it; English in it counts.
    ({"LANGUAGE": "ja", "LANG": "de_DE.UTF-8"}, "ja"),
    ({"LANGUAGE": "en:de", "LANG": "de_DE.UTF-8"}, None),
    ({"LANGUAGE": "sv", "LANG": "sv_SE.UTF-8"}, None),
    ({"LANG": "xx_YY.UTF-8"}, None),
    ({"LANG": "C"}, None),
    # No locale generated at all (an empty locale folder): still German.
    ({"LANG": "de_AT.UTF-8", "LOCPATH": "<empty>"}, "de"),
]


def translator(catalogs, language):
    if language is None:
        return gettext.NullTranslations()
    return gettext.translation("lumo-update", localedir=catalogs, languages=[language])


def run_case(paths, environment, language, empty):
    env = clean_environment({k: (empty if v == "<empty>" else v)
                             for k, v in environment.items()})
    t = translator(paths.catalogs, language)
    expected = {text: as_shown(t.gettext(text)) for text in ENGLISH_TEXTS}
    if language is not None:
        same = [text for text, shown in expected.items() if shown == text and text != "Version:"]
        check(not same, f"the {language} catalog leaves these English: {same}")
    title = t.gettext("%s Firmware Update Tools %s") % ("Norel QX7 Adapter", "V2.4.0")
    name = "-".join(f"{k}={v}" for k, v in environment.items()).replace("/", "_")
    s = Session(paths, OLD_ADAPTER, "lang", environment=env, title=title,
                searching=t.gettext("Searching Device...."))
    try:
        labels = set(s.ui()["labels"].values())
        buttons = set(s.ui()["buttons"])
        for text in ("No Device found", "Model :", "Serial:"):
            check(expected[text] in labels, f"{name}: no label {expected[text]!r}: {labels}")
        for text in ("Search", "Update FW"):
            check(expected[text] in buttons, f"{name}: no button {expected[text]!r}: {buttons}")
        others = s.windows_named("")
        check(others == [],
              f"{name}: another window is shown at start: {others}")
        s.press(expected["Search"])
        s.wait_completions(1)
        s.close()
        code, _ = s.wait_exit()
        check(code == CLOSED, f"{name}: exit status {code}")
        print(f"{name}: {language or 'English'}")
    finally:
        s.finish()


def clean_environment(environment):
    env = {k: "" for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
    env.update(environment)
    return env


def journey_session(paths, scenario, environment, t):
    return Session(paths, scenario, "journey", environment=clean_environment(environment),
                   title=t("%s Firmware Update Tools %s") % ("Norel QX7 Adapter", "V2.4.0"),
                   searching=t("Searching Device...."))


def journey_finished(paths, environment, t, tag, out):
    """Search (the last update did not finish), update, finished."""
    s = journey_session(paths, UNFINISHED, environment, t)
    try:
        s.press(t("Search"))
        s.wait_completions(1)
        check(s.status_is(t(UNFINISHED_STATUS)), f"{tag}: search status {s.status()!r}")
        s.screenshot(out / f"window-{tag}-after-search.png")
        s.press(t("Update FW"))
        s.wait_completions(2, timeout=120)
        check(s.shows(t("Finished")), f"{tag}: no {t('Finished')!r}: {s.ui()['labels']}")
        ending = t("The adapter now has firmware %s") % "V2.4.0"
        check(s.status_is(ending), f"{tag}: status {s.status()!r}, not {ending!r}")
        s.screenshot(out / f"window-{tag}-after-update.png")
        s.close()
        s.wait_exit()
    finally:
        s.finish()


def journey_failed(paths, environment, t, tag, out):
    s = journey_session(paths, LOST_WRITE, environment, t)
    try:
        s.press(t("Search"))
        s.wait_completions(1)
        s.press(t("Update FW"))
        s.wait_completions(2, timeout=120)
        check(s.shows(t("Update Failed")), f"{tag}: no {t('Update Failed')!r}: "
              f"{s.ui()['labels']}")
        check(s.status_is(t(FAILED_ADVICE)), f"{tag}: status {s.status()!r}")
        s.screenshot(out / f"window-{tag}-update-failed.png")
        s.close()
        s.wait_exit()
    finally:
        s.finish()


def journey_damaged(paths, environment, t, tag, out):
    """The box on a damaged record: its title and its text."""
    s = journey_session(paths, DAMAGED, environment, t)
    try:
        caption = "^" + re.escape(t("Firmware Update")) + "$"
        s.press(t("Search"), started=lambda: s.windows_named(caption))
        s.wait_for(lambda: s.windows_named(caption), f"{tag}: the damaged-record box")
        box = s.windows_named(caption)[0]
        check(s.ui()["boxes"] == [t(DAMAGED_TEXT)],
              f"{tag}: the boxes said {s.ui()['boxes']}, not {t(DAMAGED_TEXT)!r}")
        s.screenshot_of(box, out / f"box-{tag}-damaged-record.png")
        s.keys("Return", window=box)
        s.wait_completions(1)
        s.close()
        s.wait_exit()
    finally:
        s.finish()


def run_journeys(paths, environment, language):
    t = translator(paths.catalogs, language).gettext
    if language is not None:
        same = [text for text in JOURNEY_TEXTS if t(text) == text]
        check(not same, f"the {language} catalog leaves these English: {same}")
    tag = language or "en"
    out = pathlib.Path(paths.out)
    out.mkdir(parents=True, exist_ok=True)
    for journey in (journey_finished, journey_failed, journey_damaged):
        journey(paths, environment, t, tag, out)
    print(f"journeys in {tag}: finished, failed, damaged record")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--catalogs", "--tool", "--sim", "--wm-close", "--manifest", "--out",
                   "--ui-watch"):
        parser.add_argument(option, required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    parser.add_argument("--only", help="the journeys of these catalogs only (en: none)")
    parser.add_argument("--journeys-only", action="store_true")
    paths = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as empty:
        for environment, language in [] if paths.journeys_only else CASES:
            try:
                run_case(paths, environment, language, empty)
            except Failure as failure:
                print(f"FAILED {environment}: {failure}")
                failed = 1
    for environment, language in JOURNEYS:
        if paths.only and not re.search(paths.only, language or "en"):
            continue
        try:
            run_journeys(paths, environment, language)
        except Failure as failure:
            print(f"FAILED journeys {environment}: {failure}")
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
