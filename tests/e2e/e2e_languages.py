#!/usr/bin/env python3
"""The real binary in the user's language: the language comes from the
environment as for other programs, a language without a catalog shows
English, and a locale the system has not generated still translates,
with no warning box. What the window must show is read from the built
catalogs (not written here), and must differ from the English.

Usage: e2e_languages.py --catalogs DIR --tool T --sim S ... (as e2e_faults.py)
"""
import argparse
import gettext
import pathlib
import sys
import tempfile

from e2e import Failure, Session, check

OLD_ADAPTER = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678"
ENGLISH_TEXTS = ["No Device found", "Search", "Update FW", "Model :", "Serial:"]

# (environment, language whose catalog must be used, or None for English)
CASES = [
    ({"LANGUAGE": "de"}, "de"),
    ({"LANGUAGE": "ja"}, "ja"),
    ({"LANG": "de_DE.UTF-8"}, "de"),
    ({"LC_ALL": "ja_JP.UTF-8"}, "ja"),
    ({"LANGUAGE": "sv:de", "LANG": "sv_SE.UTF-8"}, "de"),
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
    env = {k: "" for k in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
    env.update({k: (empty if v == "<empty>" else v) for k, v in environment.items()})
    t = translator(paths.catalogs, language)
    expected = {text: t.gettext(text) for text in ENGLISH_TEXTS}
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
        check(code == 255, f"{name}: exit status {code}")
        print(f"{name}: {language or 'English'}")
    finally:
        s.finish()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--catalogs", "--tool", "--sim", "--wm-close", "--manifest", "--out",
                   "--ui-watch"):
        parser.add_argument(option, required=True)
    parser.add_argument("--preload-first", dest="preload_first")
    paths = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as empty:
        for environment, language in CASES:
            try:
                run_case(paths, environment, language, empty)
            except Failure as failure:
                print(f"FAILED {environment}: {failure}")
                failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
