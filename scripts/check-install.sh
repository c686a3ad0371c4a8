#!/usr/bin/env bash
# Installs a build into a staging folder, checks what landed there, validates
# the desktop entry and the AppStream metadata, and builds the Debian package.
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
echo "installed files:"
(cd "$stage" && find . -type f | sort)

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumo-update_*.deb | head -n 1)
echo "package $(basename "$deb"):"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
