#!/usr/bin/env bash
# Installs a build into a staging folder, checks what landed there, validates
# the desktop entry, the AppStream metadata and the manual page, builds the
# Debian package and has lintian check it: any error or warning fails.
# Usage: scripts/check-install.sh BUILD-DIR
set -euo pipefail
build=${1:?build directory}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
expected=(
  usr/bin/lumo-update
  usr/lib/udev/rules.d/70-lumo-bridge.rules
  usr/share/applications/org.lumo.update.desktop
  usr/share/metainfo/org.lumo.update.metainfo.xml
  usr/share/icons/hicolor/128x128/apps/lumo-update.png
  usr/share/man/man1/lumo-update.1.gz
  usr/share/doc/lumo-update/copyright
  usr/share/doc/lumo-update/changelog.gz
)
for f in "${expected[@]}"; do
  [ -e "$stage/$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -x "$stage/usr/bin/lumo-update" ] || { echo "lumo-update is not executable"; exit 1; }
grep -q 'ATTRS{idVendor}=="1fc9", ATTRS{idProduct}=="0081", TAG+="uaccess"' \
  "$stage/usr/lib/udev/rules.d/70-lumo-bridge.rules"
identify -format '%w x %h\n' "$stage/usr/share/icons/hicolor/128x128/apps/lumo-update.png" \
  | grep -qx '128 x 128' || { echo "the icon is not 128 x 128"; exit 1; }
desktop-file-validate "$stage/usr/share/applications/org.lumo.update.desktop"
appstreamcli validate --no-net --explain "$stage/usr/share/metainfo/org.lumo.update.metainfo.xml"
# The manual page: man and groff must have nothing to say about it.
man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l "$stage/usr/share/man/man1/lumo-update.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || { echo "lumo-update.1: $man_warnings"; exit 1; }
lexgrog "$stage/usr/share/man/man1/lumo-update.1.gz" >/dev/null \
  || { echo "lumo-update.1: lexgrog cannot read its NAME section"; exit 1; }
echo "installed files:"
(cd "$stage" && find . -type f | sort)

# The folders in the package take their modes from the umask.
(cd "$build" && umask 022 && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumo-update_*.deb | head -n 1)
echo "package $(basename "$deb"):"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
# Owned by root; the program 0755, every other file 0644, folders 0755.
dpkg-deb --contents "$deb" | awk '
  $2 != "root/root" { print "not owned by root: " $6; bad = 1 }
  $1 ~ /^d/ && $1 != "drwxr-xr-x" { print "folder mode " $1 ": " $6; bad = 1 }
  $1 ~ /^-/ && $6 == "./usr/bin/lumo-update" && $1 != "-rwxr-xr-x" { print "mode " $1 ": " $6; bad = 1 }
  $1 ~ /^-/ && $6 != "./usr/bin/lumo-update" && $1 != "-rw-r--r--" { print "mode " $1 ": " $6; bad = 1 }
  $1 !~ /^[-d]/ { print "neither file nor folder: " $6; bad = 1 }
  END { exit bad }'
echo "lintian:"
lintian --fail-on error,warning --display-level '>=info' "$deb" \
  || { echo "lintian reports an error or a warning on $(basename "$deb")"; exit 1; }
echo "lintian: no error, no warning"
