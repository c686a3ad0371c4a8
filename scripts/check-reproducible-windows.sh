#!/usr/bin/env bash
# Checks that the Windows packages are reproducible: builds them twice and
# compares every shipped file byte for byte.
#
#   1. the usual build, scripts/build-windows.sh --packages, in build-win
#      (LUMO_WIN_BUILD_DIR) against the cached dependency prefix; it is up to
#      date already after a full build;
#   2. a second one by Debian's reprotest, from a copy of the working tree's
#      tracked files, varied as a rebuilder's machine would vary it (months
#      later by faketime, another locale, time zone, umask, build path, host
#      name, directory order...: scripts/release-checks.sh lists them).
#
#   scripts/check-reproducible-windows.sh [OUT-DIR]
#       quick: the second build uses the same dependency prefix; a few
#       minutes. What scripts/test.sh runs.
#   scripts/check-reproducible-windows.sh --full [OUT-DIR]
#       the second build also builds its own dependency prefix from nothing,
#       in another folder (LUMO_WIN_DEPS_ROOT): a rebuilder's whole rebuild.
#       Not months later (no faketime, below), and the prefix's recipe fixes
#       its own locale and time zone (docs/releasing.md lists what varies). As long again as a cold prefix (about 13
#       minutes on an idle 2-core machine). What a release runs.
#
# Compared (scripts/compare-builds.sh, run by reprotest in diffoscope's
# place): the installer, the zip, every file in the zip (lumo-update.exe,
# hidapi.dll, the catalogs, the licences), and every file of the dependency prefix but
# the text files that name the prefix's folder or the one it was built in
# (wx-config, pkg-config and CMake files, wxWidgets' rcdefs.h; listed). On a difference the script shows diffoscope's report and
# fails. OUT-DIR, when given, receives the two packages of the first build:
# the signed ones when it signed them (LUMO_SIGN_PKCS12:
# scripts/build-windows.sh), else the unsigned ones with "-unsigned" added to
# their names. What is compared is always the unsigned packages: signatures
# and their timestamps differ from one signing to the next, and the signed
# packages are checked against the unsigned ones by
# scripts/check-signed-windows.sh.
# LUMO_KEEP_REPRO=1 keeps the work folder.
#
# Internal: --collect BUILD-DIR DEST [prefix] copies what is compared out of
# a build (the prefix's files too when asked: in the quick mode both builds
# use one prefix, which would be compared with itself).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/release-checks.sh

# ---- what is compared ----------------------------------------------------------

prefix_of() { # build folder -> the dependency prefix it was configured with
  sed -n 's/^LUMO_WIN_DEPS:[A-Z]*=//p' "$1/CMakeCache.txt"
}

collect() { # build folder, destination, ["prefix"]
  local build=$1 dest=$2 with=${3:-} name prefix
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  prefix=$(prefix_of "$build")
  [ -n "$name" ] && [ -f "$prefix/lumo-deps.key" ] || {
    echo "check-reproducible-windows: $build holds no packages or names no prefix" >&2
    return 1
  }
  mkdir -p "$dest/packages" "$dest/zip"
  cp "$build/$name.exe" "$build/$name.zip" "$dest/packages/"
  (cd "$dest/zip" && unzip -q "../packages/$name.zip")
  [ "$with" = prefix ] || return 0
  # The prefix, but the text files that name its folders (prefix_split).
  prefix_split "$prefix" ".work-$(basename "$prefix")." "$dest" >&2
}

# The second build, run by reprotest in its copy of the sources.
rebuild() { # dependencies' root, ["prefix"]
  echo "== second build on host $(hostname), $(date -u '+%F %T') UTC by its clock, TZ=${TZ:-}," \
    "LC_ALL=${LC_ALL:-}, umask $(umask), HOME=$HOME, in $PWD"
  # A rebuilder has no certificate: the second build packs unsigned only.
  unset LUMO_SIGN_PKCS12 LUMO_SIGN_PASSWORD_FILE LUMO_SIGN_FROM
  LUMO_WIN_DEPS_ROOT=$1 LUMO_WIN_BUILD_DIR=build-win scripts/build-windows.sh --packages \
    >build.log 2>&1 || {
    tail -n 60 build.log
    return 1
  }
  collect build-win shipped "${2:-}"
}

case "${1:-}" in
  --collect)
    collect "${2:?build folder}" "${3:?destination}" "${4:-}"
    exit
    ;;
  --rebuild)
    rebuild "${2:?dependencies root}" "${3:-}"
    exit
    ;;
  --rebuild-as-another-host)
    # reprotest's own host name variation runs the build in a user namespace
    # (unshare -r), where apt cannot fetch the sources: its download
    # methods drop to the _apt user, which is not mapped there. As root, a
    # host name namespace alone does it.
    shift
    exec unshare --uts bash -c 'hostname lumo-rebuilder && exec "$@"' - "$0" --rebuild "$@"
    ;;
esac

# ---- the two builds ------------------------------------------------------------

full=0
if [ "${1:-}" = "--full" ]; then
  full=1
  shift
fi
out=${1:+$(realpath -m "$1")}
first=${LUMO_WIN_BUILD_DIR:-build-win}
deps_root=${LUMO_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/lumo-win-deps}
reprotest_ready
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumo-win-repro.XXXXXX")
if [ "${LUMO_KEEP_REPRO:-0}" = 1 ]; then
  echo "== work folder (kept): $work"
else
  trap 'rm -rf "$work"' EXIT
fi

echo "== first build, in $first, dependencies in $deps_root"
start=$(date +%s)
LUMO_WIN_DEPS_ROOT=$deps_root LUMO_WIN_BUILD_DIR=$first scripts/build-windows.sh --packages
echo "== first build: $(($(date +%s) - start)) s"
with_prefix=""
[ "$full" -eq 0 ] || with_prefix=prefix
collect "$first" "$work/first/source-root/shipped" $with_prefix

# The second build's sources: the tracked files as they are in the working
# tree (changes included), without git, at the same SOURCE_DATE_EPOCH.
mkdir -p "$work/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/src"

second_root=$deps_root
variations=("${reprotest_variations[@]}")
build="scripts/check-reproducible-windows.sh --rebuild '$second_root'"
if [ "$full" -eq 1 ]; then
  # Another folder, empty: the prefix is built from nothing, in the varied
  # environment, and a folder of another length than the first's.
  second_root=$work/rebuilder/dependencies-built-again
  build="scripts/check-reproducible-windows.sh --rebuild '$second_root' prefix"
  # No faketime: under it dpkg-source cannot unpack the fetched sources
  # (libfaketime 0.9.10 hands utimensat the clock's offset as the time and a
  # garbage nanosecond: "cannot change timestamp ... Invalid argument"). The
  # quick mode runs the tool's build months ahead; the prefix takes its dates
  # from the source packages' changelogs.
  variations+=(--vary=-time)
  if [ "$(id -u)" -eq 0 ]; then
    variations+=(--vary=-domain_host)
    build="scripts/check-reproducible-windows.sh --rebuild-as-another-host '$second_root' prefix"
  else
    echo "== not root: the second build keeps this host's name (fetching sources rules out reprotest's way)"
    variations+=(--vary=-domain_host)
  fi
fi

echo "== second build by reprotest, dependencies in $second_root$([ "$full" -eq 1 ] && echo ' (from nothing)')"
start=$(date +%s)
set +e
reprotest --verbosity 1 "${variations[@]}" \
  --diffoscope "$PWD/scripts/compare-builds.sh" --control-build "$work/first" \
  --store-dir "$work/store" -s "$work/src" "$build" 'shipped' 2>&1 |
  grep -vE "$reprotest_chatter|^same: [0-9a-f]+ source-root/shipped/prefix/|  \./shipped/prefix/|  shipped/prefix/"
status=${PIPESTATUS[0]}
set -e
echo "== second build and comparison: $(($(date +%s) - start)) s"
if [ "$full" -eq 1 ]; then
  echo "== files of the prefix compared: $(find "$work/first/source-root/shipped/prefix" -type f | wc -l)" \
    "(each 'same' line left out above; a difference is shown)"
fi
if [ -s "$work/first/source-root/shipped/prefix-not-compared.txt" ]; then
  echo "== not compared, since they name the prefix's folder or the one it was built in:" \
    "$(paste -sd ' ' "$work/first/source-root/shipped/prefix-not-compared.txt")"
fi
if [ "$status" -ne 0 ]; then
  [ "${LUMO_KEEP_REPRO:-0}" = 1 ] || cp -r "$work/store" "$first/repro-store" 2>/dev/null || true
  echo "check-reproducible-windows: the two builds differ, or one failed (above; reprotest's files in $first/repro-store)" >&2
  exit 1
fi
if [ -n "$out" ]; then
  mkdir -p "$out"
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$first/CPackConfig.cmake")
  if [ -n "${LUMO_SIGN_PKCS12:-}" ]; then
    cp "$first/signed/$name.exe" "$first/signed/$name.zip" "$out/"
    echo "== into $out: the signed packages"
  else
    cp "$work/first/source-root/shipped/packages/$name.exe" "$out/$name-unsigned.exe"
    cp "$work/first/source-root/shipped/packages/$name.zip" "$out/$name-unsigned.zip"
    echo "== into $out: the UNSIGNED packages (no LUMO_SIGN_PKCS12), named so"
  fi
fi
echo "== reproducible$([ "$full" -eq 1 ] && echo ', the dependency prefix included'), the unsigned packages:"
(cd "$work/first/source-root/shipped/packages" && sha256sum ./*)
