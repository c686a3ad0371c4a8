#!/usr/bin/env bash
# Makes a release's files from the current commit, each package checked by a
# second build that varies what a rebuilder's machine varies, the Windows
# programs signed with the releaser's code-signing certificate and the
# checksums with the releaser's OpenPGP key:
#   DIST/lumo-update_VERSION_amd64.deb      scripts/check-reproducible-deb.sh
#   DIST/lumo-update-VERSION-win64.exe      scripts/check-reproducible-windows.sh --full
#   DIST/lumo-update-VERSION-win64.zip        (the dependency prefix rebuilt too), signed
#                                             (scripts/sign-windows.sh) and checked against
#                                             the unsigned build (scripts/check-signed-windows.sh)
#   DIST/SHA256SUMS                         the three, made here and nowhere else, once the
#                                             published .deb has passed its checks
#   DIST/SHA256SUMS.asc                     its signature (gpg --detach-sign --armor)
#
# Signing is not optional for a release. Before anything is built it refuses
# to go on without:
#   LUMO_SIGN_PKCS12, LUMO_SIGN_PASSWORD_FILE   the code-signing certificate and
#       key (PKCS#12) and the file holding its password; an expired
#       certificate, or one not made for code signing, is refused with its
#       reason (LUMO_SIGN_TIMESTAMP_URL: RFC 3161 timestamp servers, strongly
#       advised: without a timestamp the signatures end with the certificate);
#   LUMO_GPG_KEY   the OpenPGP key that signs SHA256SUMS (its fingerprint is
#       the one the README names; GNUPGHOME chooses the keyring).
# --unsigned makes a test build instead, never to be published: nothing is
# signed, the Windows packages say "unsigned" in their names, and no
# SHA256SUMS.asc is written.
#
# The working tree must be clean: a release is a commit. DIST must not hold
# packages already (default dist/). The firmware must be the real images
# (firmware/manifest.txt says "real" for each): that is checked before
# anything is built, with the certificate and the key. The .deb that is
# published is the one checked by lintian and hardening-check, after the
# builds.
# Usage: scripts/release.sh [--unsigned] [DIST]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
windows_build=$(realpath -m "${LUMO_WIN_BUILD_DIR:-build-win}")
signed=1
if [ "${1:-}" = --unsigned ]; then
  signed=0
  shift
fi
dist=$(realpath -m "${1:-dist}")
source scripts/release-checks.sh

say() { echo "== $*"; }

# Everything that would refuse the release, said at once.
refusals=()
manifest=$(manifest_release_faults firmware/manifest.txt) || refusals+=("$manifest")
if [ "$signed" -eq 1 ]; then
  certificate=$(code_signing_certificate_faults "${LUMO_SIGN_PKCS12:-}" "${LUMO_SIGN_PASSWORD_FILE:-}" \
    "${LUMO_SIGN_CA_FILE:-}") ||
    refusals+=("no release without a code-signing certificate: $certificate")
  secrets=$(secrets_outside_faults "$root" "${LUMO_SIGN_PKCS12:-}" "${LUMO_SIGN_PASSWORD_FILE:-}") ||
    refusals+=("$secrets")
  key=$(openpgp_key_faults "${LUMO_GPG_KEY:-}") ||
    refusals+=("no release without the OpenPGP key for SHA256SUMS: $key")
fi
if [ ${#refusals[@]} -gt 0 ]; then
  printf '%s\n' "${refusals[@]}"
  [ "$signed" -eq 0 ] ||
    echo "(scripts/release.sh --unsigned makes an unsigned test build, never to be published; docs/releasing.md)"
  echo "release: refused, nothing built"
  exit 1
fi
if [ "$signed" -eq 1 ]; then
  echo "$certificate"
  echo "$key"
  fingerprint=$(sed -n 's/^OpenPGP key: \([0-9A-F]*\) .*/\1/p' <<<"$key")
  [ -n "${LUMO_SIGN_TIMESTAMP_URL:-}" ] ||
    echo "release: warning: no LUMO_SIGN_TIMESTAMP_URL: the Windows signatures will stop verifying when the certificate expires"
  export LUMO_SIGN_PKCS12 LUMO_SIGN_PASSWORD_FILE
else
  # A test build signs nothing, whatever the environment holds.
  unset LUMO_SIGN_PKCS12 LUMO_SIGN_PASSWORD_FILE LUMO_SIGN_FROM
  say "UNSIGNED TEST BUILD: not a release, never to be published"
fi

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  { echo "release: the working tree has changes; commit them first"; exit 1; }
if compgen -G "$dist/lumo-update*" >/dev/null || compgen -G "$dist/SHA256SUMS*" >/dev/null; then
  echo "release: $dist holds packages already"
  exit 1
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
say "release of $(git rev-parse HEAD) ($(git describe --tags --always)), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

bash scripts/check-reproducible-deb.sh "$dist"
# The Windows packages: signed when a certificate is at hand, named
# "-unsigned" otherwise.
bash scripts/check-reproducible-windows.sh --full "$dist"

cd "$dist"
if [ "$signed" -eq 1 ]; then
  windows=(lumo-update-*-win64.exe lumo-update-*-win64.zip)
else
  windows=(lumo-update-*-win64-unsigned.exe lumo-update-*-win64-unsigned.zip)
fi
packages=(lumo-update_*_amd64.deb "${windows[@]}")
[ ${#packages[@]} -eq 3 ] && [ -f "${packages[0]}" ] && [ -f "${packages[1]}" ] && [ -f "${packages[2]}" ] ||
  { echo "release: expected one .deb, one installer and one zip in $dist: ${packages[*]}"; exit 1; }
# The very package that is published, not an earlier build's.
unpacked=$(mktemp -d)
deb_checks "${packages[0]}" "$unpacked" || {
  rm -rf "$unpacked"
  echo "release: ${packages[0]} fails its checks (above); no SHA256SUMS written"
  exit 1
}
rm -rf "$unpacked"
if [ "$signed" -eq 1 ]; then
  # The very Windows packages that are published, against the unsigned ones
  # the reproducibility check built: as anyone can check them.
  bash "$root/scripts/check-signed-windows.sh" "$dist" "$windows_build" || {
    echo "release: the signed Windows packages fail their checks (above); no SHA256SUMS written"
    exit 1
  }
fi

sha256sum "${packages[@]}" >SHA256SUMS
if [ "$signed" -eq 1 ]; then
  gpg --batch --yes --local-user "$fingerprint" --detach-sign --armor --output SHA256SUMS.asc SHA256SUMS
  checksums_signature_faults SHA256SUMS SHA256SUMS.asc "$fingerprint" || {
    rm -f SHA256SUMS SHA256SUMS.asc
    echo "release: SHA256SUMS.asc does not verify (above); SHA256SUMS removed"
    exit 1
  }
  say "SHA256SUMS signed by $fingerprint; it verifies"
fi
say "$dist:"
ls -l
cat SHA256SUMS
[ "$signed" -eq 1 ] || say "UNSIGNED TEST BUILD: the Windows programs and SHA256SUMS are not signed; not for publication"
