#!/usr/bin/python3
"""Checks the translations of a source tree: the template po/lumo-update.pot
holds exactly the texts of the sources, and every catalog named in
po/LINGUAS has each of them translated, none fuzzy, none left over, and
passes `msgfmt --check` and i18nspector. Prints each fault with its reason
and fails when there is one.

Usage: scripts/check-po.py [SOURCE-ROOT]   (default: this repository)
Fix with scripts/update-po.sh, then translate what it marks."""
import pathlib
import subprocess
import sys
import tempfile

import polib  # Debian package python3-polib

HERE = pathlib.Path(__file__).resolve().parent

# i18nspector warnings accepted, each for one reason only:
# - The contact addresses of the project are @lumo.invalid until it has a
#   public one (the package's Maintainer field says the same); i18nspector
#   rightly calls an .invalid address invalid. A translator's own address
#   must be a real one, so only the project's placeholder is excused.
ACCEPTED = {
    "invalid-report-msgid-bugs-to": "@lumo.invalid",
    "invalid-last-translator": "@lumo.invalid",
    "invalid-language-team": "@lumo.invalid",
}


def key(entry):
    return (entry.msgctxt or "", entry.msgid, entry.msgid_plural or "")


def show(k):
    ctxt, msgid, plural = k
    return repr(msgid) + (f" (plural {plural!r})" if plural else "") + \
        (f" (context {ctxt!r})" if ctxt else "")


def live(catalog):
    return [e for e in catalog if not e.obsolete and e.msgid]


def check_template(root, faults):
    pot_path = root / "po" / "lumo-update.pot"
    with tempfile.TemporaryDirectory() as tmp:
        fresh_path = pathlib.Path(tmp) / "fresh.pot"
        subprocess.run([HERE / "make-pot.sh", root, fresh_path], check=True)
        fresh = {key(e) for e in live(polib.pofile(str(fresh_path)))}
    if not pot_path.exists():
        faults.append(f"{pot_path}: missing (run scripts/update-po.sh)")
        return None
    pot = polib.pofile(str(pot_path))
    committed = {key(e) for e in live(pot)}
    for k in sorted(fresh - committed):
        faults.append(f"po/lumo-update.pot: lacks {show(k)}, which the sources show "
                      "(run scripts/update-po.sh)")
    for k in sorted(committed - fresh):
        faults.append(f"po/lumo-update.pot: holds {show(k)}, which no source shows any more "
                      "(run scripts/update-po.sh)")
    return committed


def check_catalog(path, template, faults):
    name = f"po/{path.name}"
    fmt = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)],
                         capture_output=True, text=True)
    if fmt.returncode != 0:
        faults.append(f"{name}: msgfmt --check: {fmt.stderr.strip()}")
    catalog = polib.pofile(str(path))
    entries = {key(e): e for e in live(catalog)}
    for k in sorted(template - entries.keys()):
        faults.append(f"{name}: lacks {show(k)} (run scripts/update-po.sh and translate it)")
    for k in sorted(entries.keys() - template):
        faults.append(f"{name}: holds {show(k)}, which po/lumo-update.pot does not "
                      "(run scripts/update-po.sh)")
    for k, e in sorted(entries.items()):
        # First, for plural entries too: msgfmt leaves a fuzzy entry out,
        # and its text then shows in English.
        if "fuzzy" in e.flags:
            faults.append(f"{name}: fuzzy {show(k)}: check the translation, then remove "
                          "the fuzzy mark")
        elif e.msgid_plural:
            if not e.msgstr_plural or any(not s for s in e.msgstr_plural.values()):
                faults.append(f"{name}: untranslated plural form of {show(k)}")
        elif not e.msgstr:
            faults.append(f"{name}: untranslated {show(k)}")


def start_i18nspector(paths):
    """i18nspector over every file at once, beside the other checks: its
    start-up costs more than its checks, some seconds on a busy machine."""
    return subprocess.Popen(["i18nspector", *map(str, paths)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def i18nspector_faults(run, paths):
    out, err = run.communicate()
    if run.returncode != 0:
        return [f"i18nspector failed: {err.strip()}"]
    names = {str(path): f"po/{path.name}" for path in paths}
    faults = []
    for line in out.splitlines():
        severity, _, rest = line.partition(": ")
        if severity not in ("E", "W"):
            continue  # information, pedantic and experimental notes
        path, _, finding = rest.partition(": ")
        tag, _, value = finding.partition(" ")
        if severity == "W" and tag in ACCEPTED and ACCEPTED[tag] in value:
            continue
        faults.append(f"{names.get(path, path)}: i18nspector {severity}: {finding}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent).resolve()
    faults = []
    linguas = [w for line in (root / "po" / "LINGUAS").read_text().splitlines()
               if not line.lstrip().startswith("#") for w in line.split()]
    catalogs = []
    for lang in linguas:
        path = root / "po" / f"{lang}.po"
        if path.exists():
            catalogs.append(path)
        else:
            faults.append(f"po/{path.name}: missing, but po/LINGUAS names it")
    pot = root / "po" / "lumo-update.pot"
    spector = start_i18nspector(([pot] if pot.exists() else []) + catalogs)
    template = check_template(root, faults)
    if template is not None:
        for path in catalogs:
            check_catalog(path, template, faults)
    faults += i18nspector_faults(spector, [pot] + catalogs)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-po: {len(faults)} fault(s)")
        return 1
    print(f"check-po: the template and {len(linguas)} catalog(s) are complete and clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
