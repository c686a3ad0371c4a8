#!/usr/bin/env bash
# Builds the Debian package of the current commit twice with Debian's
# reprotest, the second build varied as a rebuilder's machine would vary it
# (months later by faketime, another locale, time zone, umask, build path,
# host name, directory order...: scripts/release-checks.sh lists them), and
# checks that both packages have the same bytes. The comparison is
# scripts/compare-builds.sh, which reprotest runs in diffoscope's place; on a
# difference it shows diffoscope's report and the script fails. The package
# lands in OUT-DIR (default build-repro/).
#
# What is built is the commit (HEAD), not uncommitted changes in the working
# tree. SOURCE_DATE_EPOCH is the time of that commit unless the caller sets it.
# Only what the package holds is built (lumo_package: the two programs, the
# compressed docs), and the package (no tests, no benchmarks).
# Usage: scripts/check-reproducible-deb.sh [OUT-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
source scripts/release-checks.sh
out=$(realpath -m "${1:-build-repro}")
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
reprotest_ready

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q --shared --no-checkout "$src" "$work/src"
git -C "$work/src" checkout -q --detach "$commit"

# Run by reprotest in each copy of the sources; -j2 whatever the CPUs, since
# reprotest gives the first build one CPU and the second more.
build='cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMO_WERROR=ON
  -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF >build.log 2>&1 &&
  cmake --build build -j 2 --target lumo_package >>build.log 2>&1 &&
  (cd build && cpack -G DEB) >>build.log 2>&1 || { tail -n 40 build.log; exit 1; }'

echo "commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
start=$(date +%s)
set +e
reprotest --verbosity 1 "${reprotest_variations[@]}" \
  --diffoscope "$src/scripts/compare-builds.sh" --store-dir "$work/store" \
  -s "$work/src" "$(tr '\n' ' ' <<<"$build")" 'build/lumo-update_*.deb' 2>&1 |
  grep -vE "$reprotest_chatter"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || {
  echo "check-reproducible-deb: the two builds differ, or one failed (above)"
  exit 1
}
echo "== two builds in $(($(date +%s) - start)) s, the same bytes"

mkdir -p "$out"
cp "$work"/store/control/source-root/build/lumo-update_*.deb "$out/"
echo "reproducible:"
(cd "$out" && sha256sum lumo-update_*.deb)
