#!/usr/bin/env bash
# The release checks fed good and faulty inputs, small fixtures made on the
# spot: each fault must fail its check with a message that names it, and
# each good input must pass (a check that always fails proves nothing).
#
#   unit-flags  compiled units with and without their protections
#               (scripts/release-checks.sh: unit_protection_faults)
#   lintian     a clean package and one with a lintian warning (lintian_clean)
#   compare     builds that are equal, differ by one byte, or are one build
#               (scripts/compare-builds.sh, the reproducibility comparison)
#   simulator   installed trees with and without a file of the simulated
#               adapter (no_simulator_files)
#
# Usage: release_checks_test.sh CASE SOURCE_DIR
set -uo pipefail
case_name=${1:?usage: release_checks_test.sh CASE SOURCE_DIR}
src=$(cd "${2:?usage: release_checks_test.sh CASE SOURCE_DIR}" && pwd)
source "$src/scripts/release-checks.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumo-release-checks.XXXXXX")
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# expect WHAT EXPECTED COMMAND...: EXPECTED is "pass", or text that the
# failing command's output must hold.
expect() {
  local what=$1 expected=$2 out status=0
  shift 2
  out=$("$@" 2>&1) || status=$?
  if [ "$expected" = pass ]; then
    [ "$status" -eq 0 ] || fail "$what: should pass, failed ($status): $out"
  elif [ "$status" -eq 0 ]; then
    fail "$what: should fail with \"$expected\", passed: $out"
  elif [[ $out != *"$expected"* ]]; then
    fail "$what: failed, but without \"$expected\": $out"
  else
    echo "ok: $what: $(grep -F -- "$expected" <<<"$out" | head -n 1)"
  fi
}

# ---- unit-flags -----------------------------------------------------------
flags_of_unit() { # flags...: the check on one unit compiled with them
  local dir
  dir=$(mktemp -d "$tmp/unit.XXXXXX")
  printf 'int unit(int x) { char b[64]; __builtin_memset(b, x, 64); return b[x & 63]; }\n' >"$dir/unit.c"
  (cd "$dir" && gcc -g -O2 -c unit.c -o unit.o "$@") || return 3
  units_check "$dir/unit.o"
}

units_check() { # ELF file
  compiled_units "$1" | unit_protection_faults
}

test_unit_flags() {
  local all="-fstack-protector-strong -fstack-clash-protection -fcf-protection" row what flags expected
  local all_flags
  read -r -a all_flags <<<"$all"
  # what | flags | pass, or what the message must say
  local rows=(
    "all three|$all|pass"
    "the strongest protector, control flow named in full|-fstack-protector-all -fstack-clash-protection -fcf-protection=full|pass"
    "switched off, then on again|-fno-stack-protector -fcf-protection=none $all|pass"
    "no stack protector|-fstack-clash-protection -fcf-protection|unit.c: compiled without a strong stack protector (needs"
    "stack protector switched off later|$all -fno-stack-protector|-fno-stack-protector is the last of its flags"
    "only the weak stack protector|$all -fstack-protector|a strong stack protector: -fstack-protector is the last"
    "no stack-clash protection|-fstack-protector-strong -fcf-protection|compiled without stack-clash protection (needs"
    "stack-clash switched off later|$all -fno-stack-clash-protection|stack-clash protection: -fno-stack-clash-protection"
    "control flow none|-fstack-protector-strong -fstack-clash-protection -fcf-protection=none|full control-flow protection: -fcf-protection=none"
    "control flow switched off later|$all -fcf-protection=none|-fcf-protection=none is the last"
    "control flow branches only|$all -fcf-protection=branch|-fcf-protection=branch is the last"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r what flags expected <<<"$row"
    # shellcheck disable=SC2086 # the flags are words
    expect "$what" "$expected" flags_of_unit $flags
  done

  # In a program of two units, the message names the one that lacks a flag.
  local dir=$tmp/program
  mkdir -p "$dir"
  printf 'int good(void) { return 1; }\n' >"$dir/good.c"
  printf 'int good(void);\nint main(void) { return good(); }\n' >"$dir/bad.c"
  (cd "$dir" && gcc -g -c good.c "${all_flags[@]}" &&
    gcc -g -c bad.c "${all_flags[@]}" -fno-stack-clash-protection &&
    gcc good.o bad.o -o program) || fail "the two-unit program does not build"
  expect "a program with one bad unit" "bad.c: compiled without stack-clash protection" \
    units_check "$dir/program"
  local named
  named=$(compiled_units "$dir/program" | unit_protection_faults 2>&1)
  [[ $named != *good.c* ]] || fail "the good unit is named: $named"

  # No debug information: nothing to check is a failure, not a pass.
  (cd "$dir" && gcc -c good.c -o nodebug.o "${all_flags[@]}") || fail "nodebug.o does not build"
  expect "a unit without debug information" "no compilation unit with its flags recorded" \
    units_check "$dir/nodebug.o"
}

# ---- lintian ---------------------------------------------------------------
# A package lintian has nothing above "info" to say about; $1 is the mode of
# its one data file.
fixture_package() { # mode, output
  local root
  root=$(mktemp -d "$tmp/package.XXXXXX")
  mkdir -p "$root/DEBIAN" "$root/usr/share/doc/lumo-fixture" "$root/usr/share/lumo-fixture"
  cat >"$root/DEBIAN/control" <<'EOF'
Package: lumo-fixture
Version: 1.0
Architecture: all
Maintainer: Lumo Bridge support <support@lumo.invalid>
Section: utils
Priority: optional
Description: fixture for the release checks
 A package that lintian finds nothing to warn about, so that a test can
 add exactly one fault to it.
EOF
  cp "$src/packaging/copyright" "$root/usr/share/doc/lumo-fixture/copyright"
  printf 'lumo-fixture (1.0) unstable; urgency=medium\n\n  * Fixture.\n\n -- %s  %s\n' \
    "Lumo Bridge support <support@lumo.invalid>" "Thu, 01 Jan 2026 00:00:00 +0000" |
    gzip -9n >"$root/usr/share/doc/lumo-fixture/changelog.gz"
  echo data >"$root/usr/share/lumo-fixture/data.txt"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod "$1" "$root/usr/share/lumo-fixture/data.txt"
  dpkg-deb --root-owner-group -b "$root" "$2" >/dev/null
}

test_lintian() {
  fixture_package 0644 "$tmp/clean.deb" || fail "the clean fixture does not build"
  fixture_package 0664 "$tmp/warning.deb" || fail "the warning fixture does not build"
  expect "a package without error or warning" pass lintian_clean "$tmp/clean.deb"
  expect "a package with a lintian warning" "W: lumo-fixture: non-standard-file-perm 0664 != 0644" \
    lintian_clean "$tmp/warning.deb"
}

# ---- compare ---------------------------------------------------------------
test_compare() {
  local compare=$src/scripts/compare-builds.sh deb=lumo-update_2.4.0_amd64.deb
  fixture_package 0644 "$tmp/package.deb" || fail "the fixture package does not build"
  mkdir -p "$tmp/one" "$tmp/two"
  cp "$tmp/package.deb" "$tmp/one/$deb"
  cp "$tmp/package.deb" "$tmp/two/$deb"
  expect "two equal packages" pass "$compare" "$tmp/one/$deb" "$tmp/two/$deb"
  expect "two equal folders, reprotest's options first" pass \
    "$compare" --exclude-directory-metadata=yes --no-progress "$tmp/one" "$tmp/two"

  # One byte apart, in the middle of the package.
  cp "$tmp/package.deb" "$tmp/three.deb"
  local at=$(($(stat -c %s "$tmp/three.deb") / 2)) byte
  byte=$(od -An -tu1 -j "$at" -N1 "$tmp/three.deb" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte, as an octal escape
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$tmp/three.deb" bs=1 seek="$at" conv=notrunc status=none
  [ "$(cmp -l "$tmp/package.deb" "$tmp/three.deb" | wc -l)" -eq 1 ] ||
    fail "the fixtures do not differ by exactly one byte"
  mkdir -p "$tmp/three"
  cp "$tmp/three.deb" "$tmp/three/$deb"
  expect "two packages one byte apart" "DIFFERENT: $deb" "$compare" "$tmp/one/$deb" "$tmp/three/$deb"
  expect "two folders with packages one byte apart" "DIFFERENT: $deb" "$compare" "$tmp/one" "$tmp/three"

  # A comparison that cannot fail is refused.
  expect "a package compared with itself" "compared with itself" "$compare" "$tmp/one/$deb" "$tmp/one/$deb"
  expect "a package and a path to it through .." "compared with itself" \
    "$compare" "$tmp/one/$deb" "$tmp/two/../one/$deb"
  ln -s "$tmp/one" "$tmp/link"
  expect "a folder and a link to it" "compared with itself" "$compare" "$tmp/one" "$tmp/link"
  mkdir -p "$tmp/hard"
  ln "$tmp/one/$deb" "$tmp/hard/$deb"
  expect "two folders holding one file" "$deb is one file in both builds" "$compare" "$tmp/one" "$tmp/hard"
  mkdir -p "$tmp/empty-a" "$tmp/empty-b"
  expect "two empty folders" "nothing to compare" "$compare" "$tmp/empty-a" "$tmp/empty-b"

  # A file that only one build made.
  cp -r "$tmp/one" "$tmp/more"
  echo extra >"$tmp/more/SHA256SUMS"
  expect "a file in one build only" "DIFFERENT: SHA256SUMS is in $tmp/more only" \
    "$compare" "$tmp/one" "$tmp/more"
}

# ---- simulator ---------------------------------------------------------------
installed_tree() { # extra file...: a tree as cmake --install leaves it, listed
  local root
  root=$(mktemp -d "$tmp/tree.XXXXXX")
  mkdir -p "$root/usr/bin" "$root/usr/share/applications"
  touch "$root/usr/bin/lumo-update" "$root/usr/share/applications/org.lumo.update.desktop"
  for f; do
    mkdir -p "$root/$(dirname "$f")" && touch "$root/$f"
  done
  (cd "$root" && find .)
}

simulator_check() { # listing
  printf '%s\n' "$1" | no_simulator_files "the install"
}

test_simulator() {
  local row what extra expected
  # what | extra file | pass, or what the message must say
  local rows=(
    "the tool's own files||pass"
    "the preloadable stand-in|usr/lib/x86_64-linux-gnu/liblumo_sim_preload.so|the install holds the simulated adapter: ./usr/lib/x86_64-linux-gnu/liblumo_sim_preload.so"
    "a scenario from sim/|usr/share/lumo-update/sim/scenario.txt|the install holds the simulated adapter: ./usr/share/lumo-update/sim/scenario.txt"
    "the stand-in's static library|usr/lib/liblumo-sim.a|./usr/lib/liblumo-sim.a"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r what extra expected <<<"$row"
    # shellcheck disable=SC2086 # no extra file: no argument
    expect "$what" "$expected" simulator_check "$(installed_tree $extra)"
  done
}

case "$case_name" in
  unit-flags) test_unit_flags ;;
  lintian) test_lintian ;;
  compare) test_compare ;;
  simulator) test_simulator ;;
  *)
    echo "unknown case: $case_name"
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failed; the fixtures are in $tmp"
  exit 1
fi
rm -rf "$tmp"
