#!/usr/bin/env bash
# Checks signed Windows packages (a release's downloads, or a signed build's)
# against the unsigned packages of a build of the same commit, so that anyone
# can see that the signatures are all that differs between them:
#
#   scripts/check-signed-windows.sh SIGNED-DIR BUILD-DIR
#
# SIGNED-DIR holds the signed installer and zip (lumo-update-VERSION-win64.exe
# and .zip); BUILD-DIR is the folder in which scripts/build-windows.sh made the
# unsigned packages of that commit (build-win). Checked:
#   1. the installer, and every program in it and in the zip (the uninstaller
#      among them; NSIS' own plug-ins, which the installer unpacks for itself
#      while it runs, are not signed) carry an Authenticode signature,
#      SHA-256, that verifies: against LUMO_SIGN_CA_FILE when it is set, else
#      against the system's authorities;
#   2. each of those programs, with its signature removed, is byte for byte
#      the same program of the unsigned packages; every other file is the
#      same bytes there; no file is in one package only;
#   3. the unsigned build packed again with the signatures of SIGNED-DIR
#      attached instead of made (cpack; scripts/sign-windows.sh with
#      LUMO_SIGN_FROM) gives the signed installer and zip byte for byte: the
#      installer, too, is the reproducible one with signatures added, and
#      nothing else.
# Needs 7zz (Debian package 7zip) to unpack the installers, unzip and
# osslsigncode. LUMO_KEEP_SIGNED_CHECK=1 keeps the work folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=release-checks.sh
source "$here/release-checks.sh"

[ $# -eq 2 ] || {
  echo "usage: check-signed-windows.sh SIGNED-DIR BUILD-DIR" >&2
  exit 2
}
signed=$(realpath "$1")
build=$(realpath "$2")
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" 2>/dev/null || true)
[ -n "$name" ] || {
  echo "check-signed-windows: $build is no Windows build folder (no CPackConfig.cmake)" >&2
  exit 2
}
for f in "$signed/$name.exe" "$signed/$name.zip" "$build/$name.exe" "$build/$name.zip"; do
  [ -f "$f" ] || {
    echo "check-signed-windows: $f is missing" >&2
    exit 2
  }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/lumo-signed-check.XXXXXX")
if [ "${LUMO_KEEP_SIGNED_CHECK:-0}" = 1 ]; then
  echo "== work folder (kept): $work"
else
  trap 'rm -rf "$work"' EXIT
fi

failures=0
fault() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

unpack() { # package, folder
  case "$1" in
    *.exe) 7zz x -y -o"$2" "$1" >/dev/null ;;
    *.zip) unzip -q -d "$2" "$1" ;;
  esac || {
    echo "check-signed-windows: cannot unpack $1" >&2
    exit 1
  }
}

# What the installer unpacks for itself into $PLUGINSDIR while it runs is
# NSIS' (its plug-ins), not ours.
is_ours_to_sign() { [[ $1 == *.exe || $1 == *.dll ]] && [[ $1 != \$PLUGINSDIR/* ]]; }

compare_package() { # what, signed folder, unsigned folder
  local what=$1 s=$2 u=$3 files f out programs=0
  files=$(cd "$s" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  out=$(diff <(echo "$files") <(cd "$u" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)) ||
    fault "the signed and the unsigned $what hold other files: $(grep '^[<>]' <<<"$out" | sed 's/^</signed only:/; s/^>/unsigned only:/' | paste -sd ' ' -)"
  while IFS= read -r f; do
    [ -f "$u/$f" ] || continue
    if is_ours_to_sign "$f"; then
      programs=$((programs + 1))
      out=$(authenticode_faults "$s/$f" "${LUMO_SIGN_CA_FILE:-}") || { fault "$what: $out"; continue; }
      out=$(signature_removed_faults "$s/$f" "$u/$f") || { fault "$what: $out"; continue; }
      echo "signed, verified, and without its signature the unsigned one: $what $f"
    elif ! cmp -s "$s/$f" "$u/$f"; then
      fault "$what: $f differs from the unsigned package's"
    fi
  done <<<"$files"
  [ "$programs" -gt 0 ] || fault "$what: no program in it"
}

echo "== signed: $signed/$name.exe, $name.zip; unsigned: $build/$name.exe, $name.zip"
if out=$(authenticode_faults "$signed/$name.exe" "${LUMO_SIGN_CA_FILE:-}"); then
  echo "signed and verified: the installer $name.exe"
else
  fault "$out"
fi
for package in exe zip; do
  unpack "$signed/$name.$package" "$work/signed-$package"
  unpack "$build/$name.$package" "$work/unsigned-$package"
done
compare_package installer "$work/signed-exe" "$work/unsigned-exe"
compare_package zip "$work/signed-zip" "$work/unsigned-zip"

echo "== the unsigned build packed again with the signed packages' signatures attached"
if (cd "$build" && env -u LUMO_SIGN_PKCS12 -u LUMO_SIGN_PASSWORD_FILE LUMO_SIGN_FROM="$signed" \
  LUMO_SIGN_WORK="$work/attach" TZ=UTC cpack -G "NSIS;ZIP" -B "$work/packed") >"$work/cpack.log" 2>&1; then
  for package in exe zip; do
    if cmp -s "$work/packed/$name.$package" "$signed/$name.$package"; then
      echo "the same bytes: $name.$package"
    else
      fault "$name.$package packed again with its signatures is not the signed one:" \
        "$(cmp "$work/packed/$name.$package" "$signed/$name.$package" 2>&1 | head -n 1)"
    fi
  done
else
  tail -n 30 "$work/cpack.log"
  fault "the unsigned build could not be packed with the signed packages' signatures (above)"
fi

if [ "$failures" -ne 0 ]; then
  echo "check-signed-windows: $failures fault(s) (above)"
  exit 1
fi
echo "== the signed packages are the unsigned build's with signatures added, and nothing else"
