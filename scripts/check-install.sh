#!/usr/bin/env bash
# Installs a build into a staging folder, checks what landed there, validates
# the desktop entry, the AppStream metadata, the manual pages and the bash
# completion, builds the Debian package and has lintian check it: any error
# or warning fails. Both packaged programs, the window and the command line,
# must carry Debian's hardening (hardening-check), every unit of them the
# protection flags as the compiler took them; the command line must load no
# library of a display or a graphical toolkit; and nothing of the simulated
# adapter may be installed or packaged. The checks themselves
# are in scripts/release-checks.sh, where tests/release/ feeds them faults.
# Usage: scripts/check-install.sh BUILD-DIR (a release build: not Debug, no
# sanitizer, built with GCC)
set -euo pipefail
build=${1:?build directory}
# The checks: deb_checks, same_build_id, compiled_units, unit_protection_faults...
source "$(dirname "$0")/release-checks.sh"
stage=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$stage" "$unpacked"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
expected=(
  usr/bin/lumo-update
  usr/bin/lumo-update-cli
  usr/lib/udev/rules.d/70-lumo-bridge.rules
  usr/share/applications/org.lumo.update.desktop
  usr/share/metainfo/org.lumo.update.metainfo.xml
  usr/share/icons/hicolor/128x128/apps/lumo-update.png
  usr/share/man/man1/lumo-update.1.gz
  usr/share/man/man1/lumo-update-cli.1.gz
  usr/share/bash-completion/completions/lumo-update-cli
  usr/share/doc/lumo-update/copyright
  usr/share/doc/lumo-update/changelog.gz
)
for f in "${expected[@]}"; do
  [ -e "$stage/$f" ] || { echo "missing after install: $f"; exit 1; }
done
for program in lumo-update lumo-update-cli; do
  [ -x "$stage/usr/bin/$program" ] || { echo "$program is not executable"; exit 1; }
done
grep -q 'ATTRS{idVendor}=="1fc9", ATTRS{idProduct}=="0081", TAG+="uaccess"' \
  "$stage/usr/lib/udev/rules.d/70-lumo-bridge.rules"
identify -format '%w x %h\n' "$stage/usr/share/icons/hicolor/128x128/apps/lumo-update.png" \
  | grep -qx '128 x 128' || { echo "the icon is not 128 x 128"; exit 1; }
desktop-file-validate "$stage/usr/share/applications/org.lumo.update.desktop"
appstreamcli validate --no-net --explain "$stage/usr/share/metainfo/org.lumo.update.metainfo.xml"
# The manual pages: man and groff must have nothing to say about them.
for page in lumo-update.1 lumo-update-cli.1; do
  man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l "$stage/usr/share/man/man1/$page.gz" 2>&1 >/dev/null)
  [ -z "$man_warnings" ] || { echo "$page: $man_warnings"; exit 1; }
  lexgrog "$stage/usr/share/man/man1/$page.gz" >/dev/null \
    || { echo "$page: lexgrog cannot read its NAME section"; exit 1; }
done
# The installed completion offers the installed program's commands and options.
bash "$(dirname "$0")/../tests/bash_completion_test.sh" \
  "$stage/usr/share/bash-completion/completions/lumo-update-cli" "$stage/usr/bin/lumo-update-cli" |
  tail -n 2
echo "installed files:"
(cd "$stage" && find . -type f | sort)
(cd "$stage" && find . | no_simulator_files "the install") || exit 1

# The folders in the package take their modes from the umask.
(cd "$build" && umask 022 && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumo-update_*.deb | head -n 1)
# Its listing, its two programs and their hardening, the command line's
# libraries, lintian.
deb_checks "$deb" "$unpacked" || exit 1

# Each packaged program is the build's, whose copy still has the debug
# information that names every source file: none of its code compiled from
# sim/, every unit compiled with the protections, none named by an absolute
# folder.
for built in app/lumo-update cli/lumo-update-cli; do
  program="$unpacked/usr/bin/$(basename "$built")"
  unstripped="$build/$built"
  same_build_id "$program" "$unstripped" || exit 1
  units=$(compiled_units "$unstripped")
  [ -n "$units" ] || { echo "$unstripped has no debug information to check"; exit 1; }
  cut -f1 <<<"$units" | no_simulator_files "the code of $(basename "$built")" || exit 1
  # hardening-check finds stack-clash probes only in a function whose frame
  # outgrows a page or varies in size, and the programs have none
  # ("unknown"): every unit of ours must have been compiled for it, and for
  # the rest too.
  unit_protection_faults <<<"$units" || exit 1
  echo "every unit of $(basename "$built") compiled with a strong stack protector, stack-clash and full control-flow protection"
  units_named_relatively <<<"$units" || exit 1
done
