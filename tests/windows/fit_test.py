#!/usr/bin/env python3
"""The fit judge (fit.py) on made-up probe outputs: a window where all fits
passes, and each way of not fitting is caught for its own reason."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fit  # noqa: E402

WINDOW = ("window 96 650 273 Norel QX7 Adapter Firmware Update Tools V2.4.0\n"
          "place 955 663 1605 936 0 0 2560 1600")
FITS = [
    "control Static 15 15 120 13 110 13 message Model    : QX7 Adapter",
    "control Static 15 58 300 100 290 26 message Ein langer Text,\\nder umbricht",
    "control Static 15 163 0 13 0 0 message ",
    "control msctls_progress32 15 190 300 17 0 0 message ",
    "control Button 520 15 75 23 38 13 message Suchen",
]

# (name, index of the control replaced (None: added), its line, the problem's
# words; None: it fits)
CASES = [
    ("all fits", None, None, None),
    ("static text wider than its label", 0,
     "control Static 15 15 120 13 131 13 message Modell   : QX7 Adapter Extra", "needs 131x13"),
    ("wrapped text taller than its label", 1,
     "control Static 15 58 300 100 290 104 message viele Zeilen", "needs 290x104"),
    ("button text into the frame", 4,
     "control Button 520 15 75 23 70 13 message Aktualisieren", "3 px on each side"),
    ("button text taller than the button", 4,
     "control Button 520 15 75 23 38 25 message Suchen", "needs 38x25"),
    ("control beyond the right edge", 4,
     "control Button 600 15 75 23 38 13 message Suchen", "beyond the window"),
    ("control above the top", 0,
     "control Static 15 -2 120 13 110 13 message Modell", "beyond the window"),
    ("label grown over a button", None,
     "control Static 400 20 150 13 140 13 message Seriennummer: 1234", "overlaps"),
    ("window wider than the screen", "place", "place -100 663 2660 936 0 0 2560 1600",
     "beyond the screen"),
    ("window below the screen", "place", "place 955 1500 1605 1773 0 0 2560 1600",
     "beyond the screen"),
    ("phrase break shown", 1,
     "control Static 15 58 300 100 290 26 message アダプターの\u200bファームウェアは",
     "phrase break"),
    ("font not readable", 4,
     "control Button 520 15 75 23 38 13 none Suchen", "font could not"),
]


def run_case(name, index, line, expected):
    controls = list(FITS)
    window = WINDOW
    if index == "place":
        window = WINDOW.split("\n")[0] + "\n" + line
    elif index is not None:
        controls[index] = line
    elif line is not None:
        controls.append(line)
    found = fit.problems(fit.parse("\n".join([window] + controls)))
    if expected is None:
        ok = not found
    else:
        ok = len(found) >= 1 and all(expected in p for p in found)
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {found or 'fits'}")
    return ok


def run_parse_errors():
    ok = True
    no_place = WINDOW.split("\n")[0]
    for bad in ["", "control Static 1 2 3 4 5 6 message x", WINDOW + "\nsomething else", no_place,
                no_place + "\nplace 1 2 3"]:
        try:
            fit.parse(bad)
            print(f"FAIL parse accepted {bad!r}")
            ok = False
        except ValueError as e:
            print(f"ok   parse refused {bad!r}: {e}")
    window = fit.parse(WINDOW + "\n" + FITS[1])
    if window.controls[0].text != "Ein langer Text,\nder umbricht" or window.dpi != 96:
        print(f"FAIL parse: {window}")
        ok = False
    return ok


# (text, as the window shows it, whether that is the text wrapped)
WRAPS = [
    ("du firmware V2.4.0", "du firmware V2.4.0", True),
    ("du firmware V2.4.0", "du firmware\nV2.4.0", True),
    ("du firmware V2.4.0", "du\nfirmware\nV2.4.0", True),
    ("du firmware\u00a0V2.4.0", "du\nfirmware\u00a0V2.4.0", True),
    ("du firmware\u00a0V2.4.0", "du firmware\u00a0\nV2.4.0", False),
    ("du firmware\u00a0V2.4.0", "du firmware\nV2.4.0", False),
    ("Version\u202f: V2.4.0", "Version\n\u202f: V2.4.0", False),
    ("du firmware V2.4.0", "du firm\nware V2.4.0", False),
    ("du firmware V2.4.0", "du firmware V2.4.1", False),
    ("du firmware V2.4.0", "du firmware", False),
    ("转接环现在的固件版本为 V2.4.0", "转接环现在的\n固件版本为 V2.4.0", True),
    ("アダプターの\u200bファームウェアは", "アダプターの\nファームウェアは", True),
    ("アダプターの\u200bファームウェアは", "アダプターのファームウェアは", True),
    ("이제 어댑터의 펌웨어", "이제 어댑\n터의 펌웨어", False),
    ("이제 어댑터의 펌웨어", "이제 어댑터의\n펌웨어", True),
]


def run_wraps():
    ok = True
    for text, shown, expected in WRAPS:
        if fit.wraps_from(shown, text) != expected:
            print(f"FAIL {shown!r} taken as {text!r} wrapped: {not expected}")
            ok = False
    print(f"{'ok  ' if ok else 'FAIL'} wrapped texts: {len(WRAPS)} cases")
    return ok


def main():
    results = [run_case(*case) for case in CASES] + [run_parse_errors(), run_wraps()]
    # At 192 DPI the button's frame is 6 pixels a side.
    wide = fit.parse("window 192 1300 553 t\nplace 0 0 1300 600 0 0 2560 1600\n"
                     "control Button 1000 30 150 46 140 26 message Suchen")
    results.append(any("6 px" in p for p in fit.problems(wide)))
    print(f"{'ok  ' if results[-1] else 'FAIL'} frame scales with the DPI")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
