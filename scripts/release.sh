#!/usr/bin/env bash
# Makes a release's files from the current commit, each package checked by a
# second build that varies what a rebuilder's machine varies:
#   DIST/lumo-update_VERSION_amd64.deb      scripts/check-reproducible-deb.sh
#   DIST/lumo-update-VERSION-win64.exe      scripts/check-reproducible-windows.sh --full
#   DIST/lumo-update-VERSION-win64.zip        (the dependency prefix rebuilt too)
#   DIST/SHA256SUMS                         the three, made here and nowhere else
# The working tree must be clean: a release is a commit. DIST must not hold
# packages already (default dist/). The firmware must be the real images
# (firmware/manifest.txt says "real" for each): that is checked before
# anything is built. The .deb that is published is the one checked by lintian
# and hardening-check, after the builds.
# Usage: scripts/release.sh [DIST]
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath -m "${1:-dist}")
source scripts/release-checks.sh

manifest_release_faults firmware/manifest.txt || {
  echo "release: refused, nothing built"
  exit 1
}

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  { echo "release: the working tree has changes; commit them first"; exit 1; }
if compgen -G "$dist/lumo-update*" >/dev/null || [ -e "$dist/SHA256SUMS" ]; then
  echo "release: $dist holds packages already"
  exit 1
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
echo "== release of $(git rev-parse HEAD) ($(git describe --tags --always)), SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

bash scripts/check-reproducible-deb.sh "$dist"
bash scripts/check-reproducible-windows.sh --full "$dist"

cd "$dist"
packages=(lumo-update_*_amd64.deb lumo-update-*-win64.exe lumo-update-*-win64.zip)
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
sha256sum "${packages[@]}" >SHA256SUMS
echo "== $dist:"
ls -l
cat SHA256SUMS
