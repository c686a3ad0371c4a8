#!/usr/bin/env bash
# Extracts the translatable texts of a source tree into a gettext template:
# the texts of the window, of the command line and of the jobs' words (_(),
# wxTRANSLATE, wxPLURAL, wxGetTranslation), and the name, summary and
# descriptions of the desktop entry and the AppStream file. Locations name the file only, so that the
# template does not change when a line moves.
# Usage: scripts/make-pot.sh SOURCE-ROOT OUTPUT.pot
set -euo pipefail
root=$(cd "${1:?source root}" && pwd)
out=$(realpath -m "${2:?output .pot}")
cd "$root"
version=$(sed -n 's/^project(lumo-update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mapfile -t code < <(find app worker texts cli -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) |
  LC_ALL=C sort)
xgettext --from-code=UTF-8 --add-location=file --add-comments=TRANSLATORS: \
  --keyword=_ --keyword=wxTRANSLATE --keyword=wxPLURAL:1,2 --keyword=wxGetTranslation \
  --keyword=wxGETTEXT_IN_CONTEXT:1c,2 \
  --package-name=lumo-update --package-version="$version" \
  --copyright-holder="Lumo Bridge" --msgid-bugs-address="support@lumo.invalid" \
  -o "$out" "${code[@]}" \
  packaging/org.lumo.update.desktop.in packaging/org.lumo.update.metainfo.xml.in
# The template's own header: what xgettext leaves as placeholders and
# i18nspector rightly calls unfinished.
sed -i -e 's/^# SOME DESCRIPTIVE TITLE\./# Texts of lumo-update, the Lumo Bridge firmware updater./' \
  -e "s/^# This file is distributed under the same license as the PACKAGE package\./# This file is distributed under the same license as the lumo-update package./" \
  "$out"
