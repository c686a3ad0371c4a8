#!/usr/bin/env bash
# The Windows packages signed as a release signs them, with a throwaway
# certificate authority and code-signing certificate made here with openssl
# (tests/release/throwaway_pki.sh):
#   - packed signed from the build folder, as scripts/build-windows.sh packs
#     them with LUMO_SIGN_PKCS12 (cpack; scripts/sign-windows.sh);
#   - scripts/check-signed-windows.sh passes on them: the installer and every
#     program in it and in the zip (the uninstaller too) verify against the
#     throwaway authority; each program with its signature removed is the
#     unsigned packages' program; packed again with their signatures
#     attached, the installer and the zip are the same bytes;
#   - and it fails, naming the fault, on: the installer with one byte changed
#     after signing; a zip whose lumo-update.exe has one byte changed after
#     signing; a zip of unsigned programs; unsigned packages whose hidapi.dll
#     differs by one byte from the one that was signed; a signed zip whose
#     German catalog differs by one byte; a signed zip with a file of its
#     own and one missing.
# OUT keeps the signed packages and the authority (OUT/pki/ca.pem) for
# e2e_installer_signed_wine.
# Usage: signed_packages_test.sh SOURCE-DIR BUILD-DIR OUT
set -uo pipefail
src=$(cd "${1:?usage: signed_packages_test.sh SOURCE-DIR BUILD-DIR OUT}" && pwd)
build=$(cd "${2:?build folder}" && pwd)
out=${3:?output folder}
# shellcheck source=../release/throwaway_pki.sh
source "$src/tests/release/throwaway_pki.sh"
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumo-signed-packages.XXXXXX")
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -f "$build/$name.exe" ] && [ -f "$build/$name.zip" ] || {
  echo "FAILED: no unsigned packages $name.exe and .zip in $build (scripts/build-windows.sh makes them)"
  exit 1
}
export LUMO_SIGN_CA_FILE=$out/pki/ca.pem
# Signed at the time the unsigned packages were packed, as
# scripts/build-windows.sh does (it wrote it down).
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ -f "$build/lumo-source-date-epoch" ]; then
  SOURCE_DATE_EPOCH=$(cat "$build/lumo-source-date-epoch")
  export SOURCE_DATE_EPOCH
fi
start=$(date +%s)
authority "$out/pki" "Lumo throwaway authority" && issue "$out/pki" signer code_signing "-1 day" "+2 days" ||
  { echo "FAILED: the throwaway authority and certificate cannot be made"; exit 1; }

# Packed signed, as the build script packs them.
(cd "$build" && LUMO_SIGN_PKCS12=$out/pki/signer.p12 LUMO_SIGN_PASSWORD_FILE=$out/pki/password \
  LUMO_SIGN_WORK=$tmp/signing TZ=UTC cpack -G "NSIS;ZIP" -B "$tmp/signed") >"$tmp/pack.log" 2>&1 || {
  tail -n 30 "$tmp/pack.log"
  echo "FAILED: the signed packing fails"
  exit 1
}
cat "$tmp/signing/record.txt"
cp "$tmp/signed/$name.exe" "$tmp/signed/$name.zip" "$out/"
echo "== signed packing: $(($(date +%s) - start)) s"

# check CASE SIGNED-DIR BUILD-DIR EXPECTED: EXPECTED "pass", or a text the
# failing check's output must hold.
check() {
  local what=$1 expected=$4 result status=0 began
  began=$(date +%s)
  result=$(bash "$src/scripts/check-signed-windows.sh" "$2" "$3" 2>&1) || status=$?
  if [ "$expected" = pass ]; then
    if [ "$status" -eq 0 ]; then
      echo "ok: $what ($(($(date +%s) - began)) s):"
      sed 's/^/    /' <<<"$result"
    else
      fail "$what: should pass, failed ($status): $result"
    fi
  elif [ "$status" -eq 0 ]; then
    fail "$what: should fail with \"$expected\", passed: $result"
  elif [[ $result != *"$expected"* ]]; then
    fail "$what: failed, but without \"$expected\": $result"
  else
    echo "ok: $what ($(($(date +%s) - began)) s): $(grep -F -- "$expected" <<<"$result" | head -n 1)"
  fi
}

check "the signed packages" "$out" "$build" pass

flip_byte() { # file, offset
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte, as an octal escape
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# One byte of the installer changed after signing (in its compressed data).
mkdir -p "$tmp/changed-installer"
cp "$out/$name.exe" "$out/$name.zip" "$tmp/changed-installer/"
flip_byte "$tmp/changed-installer/$name.exe" $(($(stat -c %s "$out/$name.exe") / 2))
check "the installer with one byte changed after signing" "$tmp/changed-installer" "$build" \
  "FAILED: $tmp/changed-installer/$name.exe: its Authenticode signature does not verify"

# One byte of the zip's lumo-update.exe changed after signing; then a zip of
# the unsigned programs.
rezip() { # unpacked folder, zip
  python3 -c 'import pathlib, sys, zipfile
root = pathlib.Path(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for f in sorted(p for p in root.rglob("*") if p.is_file()):
        z.write(f, f.relative_to(root).as_posix())' "$1" "$2"
}
mkdir -p "$tmp/changed-program" "$tmp/unzipped"
cp "$out/$name.exe" "$tmp/changed-program/"
unzip -q -d "$tmp/unzipped" "$out/$name.zip"
exe=$(find "$tmp/unzipped" -name lumo-update.exe)
flip_byte "$exe" 4096
rezip "$tmp/unzipped" "$tmp/changed-program/$name.zip"
check "a zip whose lumo-update.exe has one byte changed after signing" "$tmp/changed-program" "$build" \
  "/lumo-update.exe: its Authenticode signature does not verify: Calculated message digest"
mkdir -p "$tmp/unsigned-zip"
cp "$out/$name.exe" "$tmp/unsigned-zip/"
cp "$build/$name.zip" "$tmp/unsigned-zip/$name.zip"
check "a zip of unsigned programs" "$tmp/unsigned-zip" "$build" "lumo-update.exe: its Authenticode signature does not verify: Failed;No signature found"

# The unsigned packages with a hidapi.dll one byte off the one that was
# signed: its signature removed is not that file.
mkdir -p "$tmp/other-build" "$tmp/other-unzipped"
grep '^set(CPACK_PACKAGE_FILE_NAME ' "$build/CPackConfig.cmake" >"$tmp/other-build/CPackConfig.cmake"
cp "$build/$name.exe" "$tmp/other-build/"
unzip -q -d "$tmp/other-unzipped" "$build/$name.zip"
dll=$(find "$tmp/other-unzipped" -name hidapi.dll)
flip_byte "$dll" 4096
rezip "$tmp/other-unzipped" "$tmp/other-build/$name.zip"
check "unsigned packages whose hidapi.dll is another" "$out" "$tmp/other-build" \
  "/hidapi.dll with its signature removed is not "

# Every file is compared, not only the programs: a catalog of the signed zip
# one byte off the unsigned one's, then a signed zip with a file of its own
# and one missing.
mkdir -p "$tmp/changed-catalog" "$tmp/catalog-unzipped"
cp "$out/$name.exe" "$tmp/changed-catalog/"
unzip -q -d "$tmp/catalog-unzipped" "$out/$name.zip"
catalog=$(cd "$tmp/catalog-unzipped" && find . -path '*/locale/de/LC_MESSAGES/lumo-update.mo' | sed 's|^\./||')
flip_byte "$tmp/catalog-unzipped/$catalog" 100
rezip "$tmp/catalog-unzipped" "$tmp/changed-catalog/$name.zip"
check "a signed zip whose German catalog has one byte changed" "$tmp/changed-catalog" "$build" \
  "FAILED: zip: $catalog differs from the unsigned package's"
mkdir -p "$tmp/other-files" "$tmp/other-files-unzipped"
cp "$out/$name.exe" "$tmp/other-files/"
unzip -q -d "$tmp/other-files-unzipped" "$out/$name.zip"
rm "$tmp/other-files-unzipped/$name/license.txt"
echo "not in the build" >"$tmp/other-files-unzipped/$name/extra.txt"
rezip "$tmp/other-files-unzipped" "$tmp/other-files/$name.zip"
check "a signed zip with a file of its own and one missing" "$tmp/other-files" "$build" \
  "the signed and the unsigned zip hold other files: signed only: $name/extra.txt unsigned only: $name/license.txt"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed; the fixtures are in $tmp"
  exit 1
fi
rm -rf "$tmp"
