#!/usr/bin/env bash
# Builds the Debian package of the current commit twice, from two clones in
# different folders, the second one later, under another umask and time zone,
# and checks that both packages have the same bytes. On a difference it shows
# diffoscope's report of the two and fails. The package and its SHA256SUMS
# land in OUT-DIR (default build-repro/).
#
# What is built is the commit (HEAD), not uncommitted changes in the working
# tree. SOURCE_DATE_EPOCH is the time of that commit unless the caller sets it.
# Only the program and the package are built (no tests, no benchmarks).
# Usage: scripts/check-reproducible-deb.sh [OUT-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$(realpath -m "${1:-build-repro}")
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_package() { # folder, umask, time zone
  local dir=$1
  git clone -q --shared --no-checkout "$src" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (
    cd "$dir"
    umask "$2"
    export TZ=$3
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_WERROR=ON \
      -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF >build.log 2>&1
    cmake --build build -j "$jobs" --target lumo-update lumo_debian_docs >>build.log 2>&1
    (cd build && cpack -G DEB) >>build.log 2>&1
  ) || { tail -n 40 "$dir/build.log"; echo "building the package in $dir failed"; exit 1; }
}

echo "commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
first="$work/a/lumo-update"
second="$work/second-build/elsewhere/lumo-update-copy"
build_package "$first" 022 UTC
build_package "$second" 077 Pacific/Auckland

one=$(ls "$first"/build/lumo-update_*.deb)
name=$(basename "$one")
two="$second/build/$name"
[ -f "$two" ] || { echo "the second build made no $name"; exit 1; }
sha_one=$(sha256sum "$one" | cut -d' ' -f1)
sha_two=$(sha256sum "$two" | cut -d' ' -f1)
echo "first build:  $sha_one"
echo "second build: $sha_two"
if [ "$sha_one" != "$sha_two" ]; then
  echo "$name differs between the two builds; diffoscope:"
  diffoscope --text "$work/diffoscope.txt" "$one" "$two" >/dev/null 2>&1 || true
  head -n 300 "$work/diffoscope.txt"
  exit 1
fi

mkdir -p "$out"
cp "$one" "$out/"
(cd "$out" && sha256sum "$name" >SHA256SUMS)
echo "reproducible: $out/$name"
cat "$out/SHA256SUMS"
