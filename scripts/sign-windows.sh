#!/usr/bin/env bash
# Signs the Windows programs with Authenticode (osslsigncode, SHA-256) as
# they are packed, or leaves them unsigned; run by CPack and makensis, once
# for each program (windows/cpack_sign.cmake), the uninstaller
# (!uninstfinalize) and the installer (!finalize):
#
#   sign-windows.sh program|uninstaller|installer FILE DESCRIPTION
#
# Every file first gets the form a removed signature leaves
# (scripts/pe-normalize.py), so that an unsigned file and a signed one with
# its signature removed are the same bytes. Then, by the environment:
#
#   LUMO_SIGN_PKCS12, LUMO_SIGN_PASSWORD_FILE   sign with this certificate
#       and key (the password is read from its file by osslsigncode's
#       -readpass, never put on a command line), adding an RFC 3161
#       timestamp from each server of LUMO_SIGN_TIMESTAMP_URL (space-
#       separated; osslsigncode takes the first that answers) when set;
#   LUMO_SIGN_FROM   a folder holding a signed installer and zip (a published
#       release): attach their signatures instead (osslsigncode
#       extract-signature, attach-signature), to rebuild a release from its
#       commit byte for byte (scripts/check-signed-windows.sh);
#   neither          leave the file unsigned.
#
# Signing or attaching needs LUMO_SIGN_WORK, a folder of this packing: it
# keeps each file as it was before it was signed (unsigned/NAME) and each
# signed program (signed/), so that the installer and the zip carry the same
# signed bytes; record.txt there says what was signed. Each file is checked
# as soon as it is signed: its signature
# verifies (against LUMO_SIGN_CA_FILE when set, else the system's
# authorities) and, removed, gives back the unsigned file byte for byte.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=release-checks.sh
source "$here/release-checks.sh"

die() {
  echo "sign-windows: $*" >&2
  exit 1
}

[ $# -eq 3 ] || die "usage: sign-windows.sh program|uninstaller|installer FILE DESCRIPTION"
kind=$1 file=$2 description=$3
case "$kind" in
  program | installer) name=$(basename "$file") ;;
  # makensis hands over a temporary file; the installer writes it as this.
  uninstaller) name=Uninstall.exe ;;
  *) die "unknown kind '$kind': program, uninstaller or installer" ;;
esac
[ -f "$file" ] || die "$file: no such file"

python3 "$here/pe-normalize.py" "$file"

if [ -n "${LUMO_SIGN_FROM:-}" ]; then
  how=attach
elif [ -n "${LUMO_SIGN_PKCS12:-}" ]; then
  how=sign
else
  exit 0
fi
if [ "$how" = sign ]; then
  # osslsigncode signs with any certificate it is given; this one must do.
  faults=$(code_signing_certificate_faults "$LUMO_SIGN_PKCS12" "${LUMO_SIGN_PASSWORD_FILE:-}" \
    "${LUMO_SIGN_CA_FILE:-}") ||
    die "refused to sign $name: $faults"
fi
work=${LUMO_SIGN_WORK:?LUMO_SIGN_WORK must name the signing folder of this packing}
mkdir -p "$work/unsigned" "$work/signed"
unsigned=$work/unsigned/$name

# A program is packed twice (installer and zip): signed once, then the same
# signed bytes again.
if [ "$kind" = program ] && [ -f "$unsigned" ]; then
  cmp -s "$file" "$unsigned" || die "$name is packed twice with different bytes ($file, $unsigned)"
  [ -f "$work/signed/$name" ] || die "$name: its first signing in this packing failed"
  cp "$work/signed/$name" "$file"
  echo "sign-windows: $name: signed already in this packing, the same signed file" | tee -a "$work/record.txt"
  exit 0
fi
cp "$file" "$unsigned"

# The signed counterpart of this file in the folder LUMO_SIGN_FROM: the
# installer itself, the uninstaller inside it, a program in the zip.
published() {
  local from=$LUMO_SIGN_FROM installers zips found
  installers=("$from"/*-win64.exe)
  zips=("$from"/*-win64.zip)
  [ ${#installers[@]} -eq 1 ] && [ -f "${installers[0]}" ] && [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] ||
    die "$from must hold one signed installer (*-win64.exe) and one zip (*-win64.zip)"
  case "$kind" in
    installer) echo "${installers[0]}" ;;
    uninstaller)
      [ -d "$work/from-installer" ] || 7zz x -y -o"$work/from-installer" "${installers[0]}" >/dev/null ||
        die "7zz cannot unpack ${installers[0]}"
      [ -f "$work/from-installer/$name" ] || die "${installers[0]} holds no $name"
      echo "$work/from-installer/$name"
      ;;
    program)
      [ -d "$work/from-zip" ] || unzip -q -d "$work/from-zip" "${zips[0]}" || die "cannot unzip ${zips[0]}"
      found=$(find "$work/from-zip" -mindepth 2 -path "*/$name" -type f)
      [ "$(wc -l <<<"$found")" -eq 1 ] && [ -n "$found" ] || die "${zips[0]} holds no single $name"
      echo "$found"
      ;;
  esac
}

ca=()
[ -n "${LUMO_SIGN_CA_FILE:-}" ] && ca=(-CAfile "$LUMO_SIGN_CA_FILE" -TSA-CAfile "$LUMO_SIGN_CA_FILE")
if [ "$how" = sign ]; then
  timestamps=()
  for url in ${LUMO_SIGN_TIMESTAMP_URL:-}; do timestamps+=(-ts "$url"); done
  osslsigncode sign -pkcs12 "$LUMO_SIGN_PKCS12" -readpass "${LUMO_SIGN_PASSWORD_FILE:?LUMO_SIGN_PASSWORD_FILE must name the password file}" \
    -h sha256 -n "$description" "${timestamps[@]}" -in "$file" -out "$file.signed" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log" >&2
    rm -f "$file.signed"
    die "osslsigncode could not sign $name"
  }
else
  source_file=$(published)
  osslsigncode extract-signature -in "$source_file" -out "$work/$name.p7" >"$work/$name.log" 2>&1 ||
    die "$source_file: no signature to take ($(paste -sd ';' "$work/$name.log"))"
  osslsigncode attach-signature "${ca[@]}" -sigin "$work/$name.p7" -in "$file" -out "$file.signed" \
    >>"$work/$name.log" 2>&1 || {
    rm -f "$file.signed"
    die "the signature of $source_file cannot be attached to this build's $name: signed over other" \
      "bytes, or not verifiable against the authorities" \
      "($(grep -iE 'fail|mismatch|error' "$work/$name.log" | sort -u | paste -sd ';' -))"
  }
fi
mv "$file.signed" "$file"
authenticode_faults "$file" "${LUMO_SIGN_CA_FILE:-}" >&2 || die "$name: its new signature does not verify"
signature_removed_faults "$file" "$unsigned" >&2 || die "$name: signing changed more than the signature"
[ "$kind" != program ] || cp "$file" "$work/signed/$name"
# makensis shows a hook's output to no one: the packing's record keeps it.
echo "sign-windows: $name: ${how}ed ($(stat -c %s "$unsigned") bytes unsigned, $(stat -c %s "$file") signed)" |
  tee -a "$work/record.txt"
