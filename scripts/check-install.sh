#!/usr/bin/env bash
# Installs a build into a staging folder, checks what landed there, validates
# the desktop entry, the AppStream metadata and the manual page, builds the
# Debian package and has lintian check it: any error or warning fails. The
# packaged program must carry Debian's hardening (hardening-check), every
# unit of it the protection flags as the compiler took them, and nothing of
# the simulated adapter may be installed or packaged. The checks themselves
# are in scripts/release-checks.sh, where tests/release/ feeds them faults.
# Usage: scripts/check-install.sh BUILD-DIR (a release build: not Debug, no
# sanitizer, built with GCC)
set -euo pipefail
build=${1:?build directory}
# no_simulator_files, compiled_units, unit_protection_faults, lintian_clean
source "$(dirname "$0")/release-checks.sh"
stage=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$stage" "$unpacked"' EXIT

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
(cd "$stage" && find . | no_simulator_files "the install")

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
dpkg-deb --contents "$deb" | awk '{ print $6 }' | no_simulator_files "the package"

echo "hardening of the packaged program:"
dpkg-deb -x "$deb" "$unpacked"
program="$unpacked/usr/bin/lumo-update"
# The only program in the package, linked against no simulator library, and
# none of its code compiled from sim/ (the build's copy still has the debug
# information that names every source file; same build ID, same program).
elfs=$(cd "$unpacked" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q "ELF"' _ {} \; -print)
[ "$elfs" = "./usr/bin/lumo-update" ] || { echo "programs in the package: $elfs"; exit 1; }
readelf -d "$program" | awk '/NEEDED/ { print $NF }' | no_simulator_files "the program's libraries"
build_id() { readelf -n "$1" | awk '/Build ID/ { print $3 }'; }
unstripped="$build/app/lumo-update"
[ -n "$(build_id "$program")" ] && [ "$(build_id "$program")" = "$(build_id "$unstripped")" ] \
  || { echo "the packaged program is not $unstripped stripped"; exit 1; }
units=$(compiled_units "$unstripped")
[ -n "$units" ] || { echo "$unstripped has no debug information to check"; exit 1; }
cut -f1 <<<"$units" | no_simulator_files "the program's code"
# hardening-check finds stack-clash probes only in a function whose frame
# outgrows a page or varies in size, and the program has none ("unknown"):
# every unit of ours must have been compiled for it, and for the rest too.
unit_protection_faults <<<"$units"
echo "every unit of the program compiled with a strong stack protector, stack-clash and full control-flow protection"
# No folder of the build in the program: units are named from "." on.
absolute=$(cut -f1 <<<"$units" | grep -v '^\./' || true)
[ -z "$absolute" ] || { echo "units named by the build's folders: $absolute"; exit 1; }
# Control-flow protection marks a program only when every object linked into
# it is marked; Debian 12's C library start files (Scrt1.o, crti.o, crtn.o)
# are not, so no program linked on it can show the mark. Excuse exactly that
# case, and require the mark where the start files have it.
cet=()
cet_marked() { [[ "$(readelf -n "$1" 2>/dev/null)" == *"x86 feature: IBT, SHSTK"* ]]; }
if ! cet_marked "$program"; then
  start_files_marked=yes
  for f in Scrt1.o crti.o crtn.o; do
    cet_marked "$(gcc -print-file-name="$f")" || start_files_marked=no
  done
  if [ "$start_files_marked" = yes ]; then
    echo "the program lacks the control-flow protection mark (IBT, SHSTK)"; exit 1
  fi
  echo "control-flow protection: compiled in, but the C library's start files carry no mark"
  cet=(--nocfprotection)
fi
hardening-check "${cet[@]}" "$program"

echo "lintian:"
lintian_clean "$deb"
echo "lintian: no error, no warning"
