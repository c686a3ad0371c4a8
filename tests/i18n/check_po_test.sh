#!/usr/bin/env bash
# scripts/check-po.py on this repository, and on copies of it with one fault
# each, which it must report for its own reason.
# Usage: check_po_test.sh SOURCE-ROOT
set -uo pipefail
root=$(cd "${1:?source root}" && pwd)
check="$root/scripts/check-po.py"
work=$(mktemp -d)
failed=0

# A copy of what the check reads: sources, templates, catalogs.
copy() {
  local to="$work/$1"
  mkdir -p "$to"
  (cd "$root" && cp -r --parents CMakeLists.txt app worker po scripts \
    packaging/org.lumo.update.desktop.in packaging/org.lumo.update.metainfo.xml.in "$to")
  echo "$to"
}

# expect NAME TREE STATUS TEXT: the check on TREE ends with STATUS and says TEXT.
expect() {
  local name=$1 tree=$2 status=$3 text=$4 out rc
  out=$("$check" "$tree" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: status $rc (wanted $status), wanted it to say: $text"
    echo "$out" | sed 's/^/    /'
    failed=1
  else
    echo "ok   $name"
  fi
}

expect "the repository is clean" "$root" 0 "complete and clean"

t=$(copy new-text)
printf '%s\n' 'static const wxString kExtra = _("A text the template lacks");' >>"$t/app/MainDialogBaseClass.cpp"
expect "a text in the code and not in the template" "$t" 1 \
  "po/lumo-update.pot: lacks 'A text the template lacks', which the sources show"

t=$(copy gone-text)
sed -i 's/_("Do USB Test")/"Do USB Test"/' "$t/app/MainDialogBaseClass.cpp"
expect "a text in the template and no longer in the code" "$t" 1 \
  "po/lumo-update.pot: holds 'Do USB Test', which no source shows any more"

t=$(copy missing-and-fuzzy)
/usr/bin/python3 - "$t/po/de.po" <<'PY'
import sys, polib
po = polib.pofile(sys.argv[1])
po.remove(po.find("Search"))
po.find("Update FW").flags.append("fuzzy")
po.save()
PY
expect "a catalog lacks a text" "$t" 1 "po/de.po: lacks 'Search'"
expect "a catalog has a fuzzy entry" "$t" 1 "po/de.po: fuzzy 'Update FW'"

# As msgmerge leaves a plural entry whose English changed: msgfmt leaves
# a fuzzy entry out, and the count would show in English.
t=$(copy fuzzy-plural)
/usr/bin/python3 - "$t/po/fr.po" <<'PY'
import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
entry = '#, c-format\nmsgid "Waiting for the adapter to restart: %u second"\n'
assert entry in text
text = text.replace(entry, '#, fuzzy, c-format\n'
                    '#| msgid "Waiting for the adapter to reboot: %u second"\n'
                    '#| msgid_plural "Waiting for the adapter to reboot: %u seconds"\n'
                    'msgid "Waiting for the adapter to restart: %u second"\n')
open(path, "w", encoding="utf-8").write(text)
PY
expect "a catalog has a fuzzy entry with plural forms" "$t" 1 \
  "po/fr.po: fuzzy 'Waiting for the adapter to restart: %u second' (plural 'Waiting for the adapter to restart: %u seconds')"

t=$(copy untranslated)
/usr/bin/python3 - "$t/po/ja.po" <<'PY'
import sys, polib
po = polib.pofile(sys.argv[1])
po.find("No Device found").msgstr = ""
po.save()
PY
expect "a catalog has an untranslated entry" "$t" 1 "po/ja.po: untranslated 'No Device found'"

t=$(copy bad-format)
sed -i 's/^msgstr "Suchen"$/msgstr "Suchen %s"/' "$t/po/de.po"
sed -i '/^msgid "Search"$/i #, c-format' "$t/po/de.po"
expect "msgfmt --check finds a broken format" "$t" 1 "po/de.po: msgfmt --check:"

t=$(copy spector)
sed -i 's/^"Language: de\\n"$/"Language: xx-invalid\\n"/' "$t/po/de.po"
expect "an i18nspector finding" "$t" 1 "po/de.po: i18nspector"

t=$(copy translator-address)
sed -i 's/^"Last-Translator: .*"$/"Last-Translator: Someone <someone@example.invalid>\\n"/' "$t/po/de.po"
expect "a translator's invalid address is not excused" "$t" 1 \
  "po/de.po: i18nspector W: invalid-last-translator"

t=$(copy not-in-linguas)
echo "sv" >>"$t/po/LINGUAS"
expect "LINGUAS names a language without a catalog" "$t" 1 "po/sv.po: missing"

if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "kept: $work"; fi
exit "$failed"
