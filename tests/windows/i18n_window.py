#!/usr/bin/env python3
"""The installed tool in its user's language, under Wine.

The NSIS installer installs silently into a fresh Wine prefix; the catalogs
it installed must be those the build made (and the toolkit's of the same
languages). Then, with the simulated adapter in place of hidapi.dll, the
installed lumo-update.exe searches and updates an old adapter:

- in every shipped language, at 96 and at 192 DPI: the window shows that
  language's texts, as its catalog (read here with Python's gettext) has
  them, after the search and after the update (the status wrapped to its
  column, in lines broken where the language may break); and every text fits
  its control, measured from outside by window_probe.exe (judged by fit.py);
  screenshots at 96 DPI of the languages in SHOTS;
- in German the status and "Finished" are not English;
- in a language without a catalog (Icelandic): English;
- a German catalog with an overlong text for "Search": the fit check sees
  the button cut (the check can fail);
- the uninstaller removes the catalogs with the rest.

Wine takes the user's display language from LANG, as GetUserDefaultUILanguage
and GetUserPreferredUILanguages report it.

Usage: i18n_window.py --installer EXE --zip ZIP --hidapi DLL --probe EXE --sim DLL
                      --wm-close W --linguas FILE --catalogs DIR --wx-catalogs DIR
                      --out DIR [--shots DIR]
"""
import argparse
import copy
import gettext
import pathlib
import shutil
import struct
import sys

from e2e_installer import WineSession, in_fresh_wine, install, uninstall  # puts ../e2e on the path
from dpi_window import set_dpi
from e2e import CLOSED, check
import fit

SCENARIO = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678;boot=0x0201"
SERIAL = "LB2412345678"
MODEL = "Norel QX7 Adapter"
DPIS = [96, 192]
SCREEN = "2560x1600x24"
DOMAIN = "lumo-update"
# A language Wine knows, with a UTF-8 locale on the build machine (without
# one Wine's window gets no title that xdotool finds), and no catalog of ours
# or the toolkit's.
UNKNOWN = "is_IS.UTF-8"
# Wine needs language and region; a language of its own country otherwise.
REGION = {"ja": "JP", "uk": "UA", "el": "GR", "cs": "CZ", "da": "DK", "sv": "SE", "sl": "SI",
          "zh": "CN", "ko": "KR", "en": "US", "ca": "ES", "nb": "NO", "pt": "PT"}
# Wider than the screen at 96 DPI (2560 pixels): the window grows to its
# texts, so only a text no screen holds is cut.
OVERLONG = "Nach angeschlossenen Adaptern suchen " * 20
# Screenshots to look at: German, French (its status is the longest and
# wraps), Japanese (lines broken at the catalog's phrase breaks).
SHOTS = ("de", "fr", "ja")


def unix_locale(lang):
    if "_" in lang:
        return f"{lang}.UTF-8"
    return f"{lang}_{REGION.get(lang, lang.upper())}.UTF-8"


class Texts:
    """The source texts as a language shows them, from its catalog."""

    def __init__(self, lang, mo=None):
        self.lang = lang
        self.catalog = {}
        if mo is not None:
            with open(mo, "rb") as f:
                self.catalog = gettext.GNUTranslations(f)._catalog

    def __call__(self, msgid, *args):
        if self.catalog:
            check(msgid in self.catalog, f"the {self.lang} catalog lacks {msgid!r}")
            text = self.catalog[msgid]
        else:
            text = msgid
        return text % args if args else text

    def title(self):
        return self("%s Firmware Update Tools %s", MODEL, "V2.4.0")


class LanguageSession(WineSession):
    """A WineSession whose tool runs in one language, found by its title."""

    def __init__(self, paths, wine, exe, locale, title):
        wine = copy.copy(wine)
        wine.env = dict(wine.env, LANG=locale, LC_ALL=locale, LC_MESSAGES=locale)
        wine.env.pop("LANGUAGE", None)
        super().__init__(paths, SCENARIO, wine, exe, title)


def probe(paths, session):
    """The probe in the tool's locale: Wine's message font and the fonts it
    falls back to for a script depend on it."""
    done = session.wine.run(paths.probe, timeout=120)
    check(done.returncode == 0, f"window_probe failed: {done.stderr[-300:]}")
    return fit.parse(done.stdout)


def check_shows(window, expected, when):
    """Each expected text is shown, perhaps wrapped: the status wraps to the
    width of its column, which depends on what the window showed before."""
    missing = [t for t in expected if not fit.shows(window, t)]
    check(not missing, f"{when}: the window lacks {missing}; it shows {fit.texts(window)}")


def run_language(paths, wine, folder, texts, locale, dpi, shots=None):
    """Search and update in one language; the texts it must show and what
    does not fit, after each."""
    set_dpi(wine, dpi)
    s = LanguageSession(paths, wine, str(folder / "lumo-update.exe"), locale, texts.title())
    found = []
    try:
        s.keys("space")  # "Search" has the focus
        s.wait_completions(1, timeout=120)
        after_search = probe(paths, s)
        check_shows(after_search, [texts.title(), texts("Search"), texts("Update FW"),
                                   texts("Model    : %s", MODEL), texts("Version  : %s", "V2.3.0"),
                                   texts("Serail ID: %s", SERIAL)], f"{locale} search")
        found += [f"{locale} {dpi} DPI after the search: {p}" for p in fit.problems(after_search)]
        if shots:
            s.screenshot(shots / f"window-wine-{texts.lang}-search.png")
        s.keys("Tab", "space")  # "Update FW", enabled by the search
        s.wait_completions(2, timeout=300)
        after_update = probe(paths, s)
        check_shows(after_update, [texts("Finished"), texts("The adapter now has firmware %s", "V2.4.0"),
                                   texts("Version  : %s", "V2.4.0"), texts("Serial ID: %s", SERIAL)],
                    f"{locale} update")
        found += [f"{locale} {dpi} DPI after the update: {p}" for p in fit.problems(after_update)]
        if shots:
            s.screenshot(shots / f"window-wine-{texts.lang}-update.png")
        s.close()
        code, _ = s.wait_exit(timeout=60)
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
        for problem in found:
            print(f"  not fitting: {problem}")
        print(f"{locale} at {dpi} DPI: texts of the catalog shown, window "
              f"{after_update.width}x{after_update.height}, "
              f"{len(after_update.controls)} controls, {len(found)} not fitting")
        return found
    finally:
        s.finish()


def run_overlong(paths, wine, folder, texts, locale):
    """The fit check, fed a catalog whose "Search" cannot fit, must fail."""
    mo = folder / "locale" / texts.lang / "LC_MESSAGES" / f"{DOMAIN}.mo"
    original = mo.read_bytes()
    catalog = dict(texts.catalog, Search=OVERLONG)
    write_mo(mo, catalog)
    set_dpi(wine, 96)
    try:
        s = LanguageSession(paths, wine, str(folder / "lumo-update.exe"), locale, texts.title())
        try:
            window = probe(paths, s)
            check(OVERLONG in fit.texts(window), f"the overlong text is not shown: "
                                                 f"{fit.texts(window)}")
            found = fit.problems(window)
            check(any(("Button" in p and OVERLONG in p) or "beyond the screen" in p for p in found),
                  f"a button text wider than the screen passed the fit check: {found}")
            s.close()
            s.wait_exit(timeout=60)
            print(f"overlong catalog: the fit check sees it: {found[0][:200]}")
        finally:
            s.finish()
    finally:
        mo.write_bytes(original)


def write_mo(path, catalog):
    """A GNU .mo file of the catalog (msgid -> msgstr, plural forms joined by NUL)."""
    items = sorted((k.encode(), v.encode()) for k, v in catalog.items() if isinstance(k, str))
    header = 7 * 4
    ids_at = header
    strs_at = ids_at + 8 * len(items)
    data_at = strs_at + 8 * len(items)
    ids, strs, data = b"", b"", b""
    for key, value in items:
        ids += struct.pack("<II", len(key), data_at + len(data))
        data += key + b"\0"
    for key, value in items:
        strs += struct.pack("<II", len(value), data_at + len(data))
        data += value + b"\0"
    path.write_bytes(struct.pack("<7I", 0x950412DE, 0, len(items), ids_at, strs_at, 0, 0) + ids +
                     strs + data)


def check_catalogs(paths, folder, languages):
    """The installed catalogs are the build's, and the toolkit's of the
    same languages (or of the language of a region's) come with them."""
    installed = folder / "locale"
    for lang in languages:
        ours = installed / lang / "LC_MESSAGES" / f"{DOMAIN}.mo"
        built = pathlib.Path(paths.catalogs) / lang / "LC_MESSAGES" / f"{DOMAIN}.mo"
        check(ours.is_file(), f"not installed: {ours.relative_to(folder)}")
        check(ours.read_bytes() == built.read_bytes(), f"{ours} is not the built {built}")
        for candidate in dict.fromkeys([lang, lang.split("_")[0]]):
            wx = sorted((pathlib.Path(paths.wx_catalogs) / candidate / "LC_MESSAGES").glob("wxstd*.mo"))
            if wx:
                shipped = installed / candidate / "LC_MESSAGES" / wx[0].name
                check(shipped.is_file() and shipped.read_bytes() == wx[0].read_bytes(),
                      f"the toolkit's {wx[0]} is not installed as {shipped}")
                break
    extra = sorted({p.name for p in installed.iterdir()} - set(languages) -
                   {l.split("_")[0] for l in languages})
    check(not extra, f"catalogs of languages not shipped: {extra}")
    print(f"catalogs installed: {sorted(str(p.relative_to(installed)) for p in installed.rglob('*.mo'))}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("installer", "zip", "hidapi", "probe", "sim", "wm-close", "linguas", "catalogs",
                 "wx-catalogs", "out"):
        parser.add_argument(f"--{name}", dest=name.replace("-", "_"), required=True)
    parser.add_argument("--shots", help="where the screenshots at 96 DPI go (default: --out)")
    paths = parser.parse_args()
    out = pathlib.Path(paths.out)
    shots = pathlib.Path(paths.shots or paths.out)
    shots.mkdir(parents=True, exist_ok=True)
    languages = [w for line in pathlib.Path(paths.linguas).read_text().splitlines()
                 if not line.startswith("#") for w in line.split()]
    check(languages, f"no language in {paths.linguas}")

    def body(wine, _root):
        folder = install(wine, paths)
        check_catalogs(paths, folder, languages)
        # The simulated adapter in the place of the installed hidapi.dll, which
        # Windows loads from the executable's folder first.
        shutil.copyfile(paths.sim, folder / "hidapi.dll")
        mo = lambda lang: folder / "locale" / lang / "LC_MESSAGES" / f"{DOMAIN}.mo"
        not_fitting = []
        for dpi in DPIS:
            for lang in languages:
                texts = Texts(lang, mo(lang))
                shots_here = shots if (lang in SHOTS and dpi == 96) else None
                not_fitting += run_language(paths, wine, folder, texts, unix_locale(lang), dpi,
                                            shots_here)
        if "de" in languages:
            german = Texts("de", mo("de"))
            for msgid in ("Finished", "The adapter now has firmware %s"):
                check(german(msgid) != msgid, f"German shows {msgid!r} in English")
            run_overlong(paths, wine, folder, german, unix_locale("de"))
        check(UNKNOWN.split("_")[0] not in languages, f"{UNKNOWN} has a catalog")
        not_fitting += run_language(paths, wine, folder, Texts("is"), UNKNOWN, 96)
        check(not not_fitting, "texts cut:\n  " + "\n  ".join(not_fitting))
        uninstall(wine, folder)

    out.mkdir(parents=True, exist_ok=True)
    return in_fresh_wine("i18n", body, SCREEN)


if __name__ == "__main__":
    sys.exit(main())
