#!/usr/bin/env bash
# Checks that the Windows packages are reproducible: builds them twice and
# compares the installer and the zip byte for byte.
#
#   1. the usual build, scripts/build-windows.sh --packages, in build-win
#      (LUMO_WIN_BUILD_DIR); it is up to date already after a full build;
#   2. a second one, later, in a temporary folder elsewhere, with another
#      umask: from a clone of the commit when the working tree has no changes
#      (so that the sources' path differs too), else from this tree.
#
# Both use the same dependency prefix (a cache, built once). On a difference,
# diffoscope shows it and the script fails. LUMO_KEEP_REPRO=1 keeps the second
# build's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

first=${LUMO_WIN_BUILD_DIR:-build-win}
second=$(mktemp -d "${TMPDIR:-/tmp}/lumo-win-repro.XXXXXX")
[ "${LUMO_KEEP_REPRO:-0}" = 1 ] || trap 'rm -rf "$second"' EXIT

echo "== first build, in $first"
start=$(date +%s)
LUMO_WIN_BUILD_DIR=$first scripts/build-windows.sh --packages
echo "== first build: $(($(date +%s) - start)) s"

if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  git clone -q --shared --no-checkout . "$second/src"
  git -C "$second/src" checkout -q "$(git rev-parse HEAD)"
  tree=$second/src
else
  echo "== the working tree has changes: the second build uses it too (only the build folder differs)"
  tree=$PWD
fi
# At least a second later, so that a time that leaks shows.
sleep 1
echo "== second build, from $tree in $second/build"
start=$(date +%s)
(umask 0002 && LUMO_WIN_BUILD_DIR=$second/build "$tree/scripts/build-windows.sh" --packages)
echo "== second build: $(($(date +%s) - start)) s"

differ=0
while read -r _ name; do
  a=$first/$name
  b=$second/build/$name
  if cmp -s "$a" "$b"; then
    echo "same: $name $(sha256sum <"$a" | cut -d' ' -f1)"
  else
    differ=1
    echo "DIFFERENT: $name"
    sha256sum "$a" "$b"
    diffoscope --text "$second/diffoscope-${name%.*}.txt" "$a" "$b" >/dev/null 2>&1 || true
    head -n 200 "$second/diffoscope-${name%.*}.txt" 2>/dev/null || echo "(diffoscope gave no report)"
    cp "$second/diffoscope-${name%.*}.txt" "$first/" 2>/dev/null || true
  fi
done <"$first/SHA256SUMS"
cmp -s "$first/SHA256SUMS" "$second/build/SHA256SUMS" || differ=1

if [ "$differ" -ne 0 ]; then
  echo "check-reproducible-windows: the two builds differ (diffoscope reports in $first)" >&2
  exit 1
fi
echo "== reproducible: both builds gave the same installer and zip"
