#!/usr/bin/env bash
# The dependency prefix's key follows every input of its recipe: a copy of
# scripts/build-windows.sh and of the toolchain file is edited one way at a
# time and its key (--print-key) compared with the unedited copy's.
#
# apt-get and dpkg-query are stood in for, so that the test needs neither a
# deb-src entry nor the network, and can pretend a package was upgraded.
#
# Usage: deps_key_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "${1:?usage: deps_key_test.sh SOURCE_DIR}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/bin"
cat >"$tmp/bin/apt-get" <<'EOF'
#!/bin/sh
# `apt-get source --print-uris -qq PACKAGE`, as apt prints it.
[ "$1" = source ] || exit 100
for p; do :; done
echo "'http://deb.example/pool/$p.dsc' ${p}_${FAKE_SOURCE_VERSION:-1.0-1}.dsc 1000 SHA256:00"
EOF
cat >"$tmp/bin/dpkg-query" <<'EOF'
#!/bin/sh
# The real versions, but FAKE_UPGRADE's package in a newer one.
/usr/bin/dpkg-query "$@" | sed "s/^\(installed ${FAKE_UPGRADE:-} \).*/\199:0/"
EOF
chmod +x "$tmp/bin/apt-get" "$tmp/bin/dpkg-query"

# tree NAME: a fresh copy of the two files the key reads.
tree() {
  rm -rf "${tmp:?}/$1"
  mkdir -p "$tmp/$1/scripts" "$tmp/$1/cmake"
  cp "$src/scripts/build-windows.sh" "$tmp/$1/scripts/"
  cp "$src/cmake/mingw-w64-x86_64.cmake" "$tmp/$1/cmake/"
  echo "$tmp/$1"
}
key() { # tree [env...] -> the key, or "failed"
  local dir=$1 out
  shift
  out=$(env PATH="$tmp/bin:$PATH" "$@" "$dir/scripts/build-windows.sh" --print-key 2>/dev/null) ||
    out="failed"
  tail -n 1 <<<"$out"
}
edit() { # tree, file, sed expression; fails when the expression changes nothing
  local file=$1/$2
  cp "$file" "$file.orig"
  sed -i "$3" "$file"
  ! cmp -s "$file" "$file.orig" || {
    echo "FAILED: '$3' edits nothing in $2; the test is out of date"
    exit 1
  }
  rm "$file.orig"
}

base=$(key "$(tree base)")
[[ $base =~ ^key\ [0-9a-f]{16}$ ]] || {
  echo "FAILED: no key from an unedited copy: $base"
  exit 1
}
[ "$(key "$(tree again)")" = "$base" ] || {
  echo "FAILED: the same recipe gives two keys"
  exit 1
}

failures=0
# what is edited | file | sed expression (or env) | must the key change?
cases=(
  "a patch of a source|scripts/build-windows.sh|s/wxINSTALL_PREFIX: none, see/wxINSTALL_PREFIX: removed, see/|new"
  "a make target|scripts/build-windows.sh|s/-j \"\$jobs\" libz.a/-j \"\$jobs\" libz.a example.exe/|new"
  "CPPFLAGS of wxWidgets|scripts/build-windows.sh|s/\$(c_flags)\" \\\\/\$(c_flags) -DX\" \\\\/|new"
  "a configure option|scripts/build-windows.sh|s/--disable-sound/--enable-sound/|new"
  "the list of build packages|scripts/build-windows.sh|s/ make dpkg-dev/ make dpkg-dev xz-utils/|new"
  "a comment in the recipe|scripts/build-windows.sh|s/# mingw names a DLL/# MinGW names a DLL/|same"
  "a blank line in the recipe|scripts/build-windows.sh|s/^hidapi_options=/\\nhidapi_options=/|same"
  "the tool's build, after the recipe|scripts/build-windows.sh|s/cpack -G/TZ=UTC cpack -G/|same"
  "the toolchain file|cmake/mingw-w64-x86_64.cmake|s/-fstack-protector-strong/-fstack-protector-all/|new"
  "a comment in the toolchain file|cmake/mingw-w64-x86_64.cmake|s/^# Cross-builds/# Builds/|same"
  "the recipe's end marker|scripts/build-windows.sh|/^# ==== end of the dependency recipe/d|failed"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what file expr want <<<"$c"
  dir=$(tree edited)
  edit "$dir" "$file" "$expr"
  got=$(key "$dir")
  case "$want" in
  new) [ "$got" != "$base" ] && [ "$got" != failed ] ;;
  same) [ "$got" = "$base" ] ;;
  failed) [ "$got" = failed ] ;;
  esac || {
    echo "FAILED: $what: expected $want key, got '$got' (base '$base')"
    failures=$((failures + 1))
  }
done

# Inputs from outside the two files: a package upgrade, a new source version.
for env in FAKE_UPGRADE=mingw-w64-x86-64-dev FAKE_UPGRADE=gcc-mingw-w64-x86-64-posix-runtime \
  FAKE_UPGRADE=ninja-build FAKE_SOURCE_VERSION=1.0-2; do
  got=$(key "$tmp/base" "$env")
  if [ "$got" = "$base" ] || [ "$got" = failed ]; then
    echo "FAILED: $env: expected a new key, got '$got'"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] && echo "the key follows all ${#cases[@]} edits and 4 upgrades"
exit "$failures"
