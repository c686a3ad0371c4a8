#!/usr/bin/env bash
# Brings the translations up to date with the sources: extracts the texts
# into po/lumo-update.pot (rewritten only when a text or a location
# changed, so that its date means something) and merges the template into
# every catalog po/LINGUAS names. New texts arrive untranslated, changed
# ones fuzzy: translate them, then scripts/check-po.py must pass.
# Usage: scripts/update-po.sh
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
scripts/make-pot.sh . "$fresh"
same_but_date() { diff -q <(grep -v '^"POT-Creation-Date:' "$1") <(grep -v '^"POT-Creation-Date:' "$2") >/dev/null; }
if [ -e po/lumo-update.pot ] && same_but_date "$fresh" po/lumo-update.pot; then
  echo "po/lumo-update.pot: unchanged"
else
  cp "$fresh" po/lumo-update.pot
  echo "po/lumo-update.pot: updated"
fi
for lang in $(grep -v '^#' po/LINGUAS); do
  if [ -e "po/$lang.po" ]; then
    msgmerge --quiet --update --backup=none --previous "po/$lang.po" po/lumo-update.pot
  else
    msginit --no-translator --locale="$lang.UTF-8" -i po/lumo-update.pot -o "po/$lang.po"
  fi
  echo "po/$lang.po: $(msgfmt --statistics -o /dev/null "po/$lang.po" 2>&1)"
done
