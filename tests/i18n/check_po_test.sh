#!/usr/bin/env bash
# scripts/check-po.py on this repository, and on copies of it with one fault
# each, which it must report for its own reason.
# Usage: check_po_test.sh SOURCE-ROOT
set -uo pipefail
root=$(cd "${1:?source root}" && pwd)
check="$root/scripts/check-po.py"
work=$(mktemp -d)
failed=0

# A whole copy of the tree (what .gitignore leaves out aside: builds, the
# repository): a part left out would be a fault of its own in every copy.
copy() {
  local to="$work/$1"
  mkdir -p "$to"
  tar -C "$root" --exclude='./build*' --exclude=./out --exclude=./.git -cf - . | tar -C "$to" -xf -
  echo "$to"
}

# expect NAME TREE STATUS TEXT [FAULTS]: the check on TREE ends with STATUS,
# says TEXT and, for a copy with faults, counts FAULTS of them: its own.
expect() {
  local name=$1 tree=$2 status=$3 text=$4 faults=${5:-} out rc counted=
  out=$("$check" "$tree" 2>&1)
  rc=$?
  [ -z "$faults" ] || counted=$(grep -qFx -- "check-po: $faults fault(s)" <<<"$out" || echo no)
  if [ "$rc" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out" || [ -n "$counted" ]; then
    echo "FAIL $name: status $rc (wanted $status${faults:+, $faults fault(s)}), wanted it to say: $text"
    echo "$out" | sed 's/^/    /'
    failed=1
  else
    echo "ok   $name"
  fi
}

expect "the repository is clean" "$root" 0 "complete and clean"
# The copies' faults are their own only if a copy without one is clean.
expect "a copy with no fault is clean" "$(copy unfaulted)" 0 "complete and clean"

t=$(copy new-text)
printf '%s\n' 'static const wxString kExtra = _("A text the template lacks");' >>"$t/app/MainDialogBaseClass.cpp"
expect "a text in the code and not in the template" "$t" 1 \
  "po/lumo-update.pot: lacks 'A text the template lacks', which the sources show" 1

t=$(copy gone-text)
sed -i 's/_("Do USB Test")/"Do USB Test"/' "$t/app/MainDialogBaseClass.cpp"
expect "a text in the template and no longer in the code" "$t" 1 \
  "po/lumo-update.pot: holds 'Do USB Test', which no source shows any more" 1

t=$(copy missing-and-fuzzy)
/usr/bin/python3 - "$t/po/de.po" <<'PY'
import sys, polib
po = polib.pofile(sys.argv[1])
po.remove(po.find("Search"))
po.find("Update FW").flags.append("fuzzy")
po.save()
PY
expect "a catalog lacks a text" "$t" 1 "po/de.po: lacks 'Search'" 2
expect "a catalog has a fuzzy entry" "$t" 1 "po/de.po: fuzzy 'Update FW'" 2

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
  "po/fr.po: fuzzy 'Waiting for the adapter to restart: %u second' (plural 'Waiting for the adapter to restart: %u seconds')" 1

t=$(copy untranslated)
/usr/bin/python3 - "$t/po/ja.po" <<'PY'
import sys, polib
po = polib.pofile(sys.argv[1])
po.find("No Device found").msgstr = ""
po.save()
PY
expect "a catalog has an untranslated entry" "$t" 1 "po/ja.po: untranslated 'No Device found'" 1

t=$(copy bad-format)
sed -i 's/^msgstr "Suchen"$/msgstr "Suchen %s"/' "$t/po/de.po"
sed -i '/^msgid "Search"$/i #, c-format' "$t/po/de.po"
expect "msgfmt --check finds a broken format" "$t" 1 "po/de.po: msgfmt --check:" 2

t=$(copy spector)
sed -i 's/^"Language: de\\n"$/"Language: xx-invalid\\n"/' "$t/po/de.po"
expect "an i18nspector finding" "$t" 1 "po/de.po: i18nspector" 1

t=$(copy translator-address)
sed -i 's/^"Last-Translator: .*"$/"Last-Translator: Someone <someone@example.invalid>\\n"/' "$t/po/de.po"
expect "a translator's invalid address is not excused" "$t" 1 \
  "po/de.po: i18nspector W: invalid-last-translator" 1

t=$(copy not-in-linguas)
echo "sv" >>"$t/po/LINGUAS"
expect "LINGUAS names a language without a catalog" "$t" 1 "po/sv.po: missing" 1

if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "kept: $work"; fi
exit "$failed"
