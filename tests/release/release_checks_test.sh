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
#   manifest    firmware manifests with placeholder, real, unknown and
#               missing kinds (manifest_release_faults), and scripts/release.sh
#               refusing placeholders before it builds anything
#   package     package listings, unpacked packages, programs and units
#               (package_listing_faults, only_programs, same_build_id,
#               units_named_relatively, cet_excuse, program_hardening)
#   terminal    programs that do and do not load libraries of a display or
#               a graphical toolkit (terminal_program_faults)
#   prefix      Windows dependency prefixes (prefix_split: what the full
#               reproducibility check compares)
#   run-options scripts/run.sh's options, in a copy whose setup and build
#               only leave a mark: help, typos, a good option
#   run-build   run.sh on a fresh build folder: --simulated builds the
#               simulated adapter it preloads, and stops when it is missing
#   run-environment  run.sh with a LUMO_SIM inherited: cleared for the real
#               adapter, replaced for the simulated one
#   run-status  run.sh ends with the tool's own status
#   watchdog    scripts/watchdog.sh on a command that stalls (one deaf to
#               TERM too), on ones that make steady progress past the
#               bound, and stopped itself while its command ignores TERM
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

# expect WHAT EXPECTED COMMAND...: EXPECTED is "pass", "pass:TEXT" (it
# passes saying TEXT), or text that the failing command's output must hold.
expect() {
  local what=$1 expected=$2 out status=0
  shift 2
  out=$("$@" 2>&1) || status=$?
  if [ "$expected" = pass ]; then
    [ "$status" -eq 0 ] || fail "$what: should pass, failed ($status): $out"
  elif [[ $expected == pass:* ]]; then
    if [ "$status" -ne 0 ]; then
      fail "$what: should pass, failed ($status): $out"
    elif [[ $out != *"${expected#pass:}"* ]]; then
      fail "$what: passed, but without \"${expected#pass:}\": $out"
    else
      echo "ok: $what: $(grep -F -- "${expected#pass:}" <<<"$out" | head -n 1)"
    fi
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
    "the explicit stack protector after the strong one|$all -fstack-protector-explicit|a strong stack protector: -fstack-protector-explicit is the last"
    "only the explicit stack protector|-fstack-protector-explicit -fstack-clash-protection -fcf-protection|-fstack-protector-explicit is the last of its flags"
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
  expect "a file in the second build only" "DIFFERENT: SHA256SUMS is in $tmp/more only" \
    "$compare" "$tmp/one" "$tmp/more"
  expect "a file in the first build only" "DIFFERENT: SHA256SUMS is in $tmp/more only" \
    "$compare" "$tmp/more" "$tmp/one"
  local status=0
  "$src/scripts/compare-builds.sh" "$tmp/more" "$tmp/one" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "a file in the first build only: status $status, needs 1 (the builds differ)"

  # Symbolic links: compared as the names they point to, never followed,
  # and listed like files.
  links() { # folder, link target
    mkdir -p "$1"
    cp "$tmp/package.deb" "$1/$deb"
    cp "$tmp/package.deb" "$1/copy.deb"
    ln -s "$2" "$1/latest.deb"
  }
  links "$tmp/links-a" "$deb"
  links "$tmp/links-b" "$deb"
  links "$tmp/links-c" copy.deb
  expect "two equal links" "pass:same: link to $deb latest.deb" "$compare" "$tmp/links-a" "$tmp/links-b"
  expect "links to other names of equal bytes" "DIFFERENT: latest.deb: links to $deb and to copy.deb" \
    "$compare" "$tmp/links-a" "$tmp/links-c"
  mkdir -p "$tmp/file-not-link"
  cp "$tmp/links-a/$deb" "$tmp/links-a/copy.deb" "$tmp/file-not-link/"
  cp "$tmp/package.deb" "$tmp/file-not-link/latest.deb"
  expect "a link in one build, a file of equal bytes in the other" \
    "DIFFERENT: latest.deb: a symbolic link in one build only" \
    "$compare" "$tmp/links-a" "$tmp/file-not-link"
  mkdir -p "$tmp/no-link"
  cp "$tmp/links-a/$deb" "$tmp/links-a/copy.deb" "$tmp/no-link/"
  expect "a link in the first build only" "DIFFERENT: latest.deb is in $tmp/links-a only" \
    "$compare" "$tmp/links-a" "$tmp/no-link"
  # A link to a name neither build has is equal when both name it.
  mkdir -p "$tmp/dangling-a" "$tmp/dangling-b"
  ln -s missing.deb "$tmp/dangling-a/latest.deb"
  ln -s missing.deb "$tmp/dangling-b/latest.deb"
  expect "two links to one missing name" "pass:same: link to missing.deb latest.deb" \
    "$compare" "$tmp/dangling-a" "$tmp/dangling-b"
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

# ---- manifest ----------------------------------------------------------------
manifest_fixture() { # kind of each of the three images ("" leaves the column out)
  local f
  f=$(mktemp "$tmp/manifest.XXXXXX")
  {
    printf '# name file size checksum kind\n\n'
    printf 'fw_AesImage       fw_AesImage.bin      36864  0x09C25E10 %s\n' "$1"
    printf 'blfw_AesImage     blfw_AesImage.bin    12288  0xE2BD12CA %s\n' "$2"
    printf 'boot_AesImage     -                    -      0x4B1126D2 %s\n' "$3"
  } >"$f"
  echo "$f"
}

manifest_check() { # kinds...
  manifest_release_faults "$(manifest_fixture "$@")"
}

test_manifest() {
  local row what kinds expected k1 k2 k3
  # what | the three kinds | pass, or what the message must say
  local rows=(
    "all real|real real real|pass"
    "all placeholders, as in the repository|placeholder placeholder placeholder|placeholder firmware, no release from it: fw_AesImage blfw_AesImage boot_AesImage"
    "one placeholder among real ones|real placeholder real|placeholder firmware, no release from it: blfw_AesImage ("
    "no kind column|real - real|4 columns, needs 5 (name file size checksum kind): blfw_AesImage"
    "an unknown kind|real real Real|image boot_AesImage has kind \"Real\", needs \"real\" or \"placeholder\""
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r what kinds expected <<<"$row"
    read -r k1 k2 k3 <<<"$kinds"
    [ "$k2" != - ] || k2=""
    expect "$what" "$expected" manifest_check "$k1" "$k2" "$k3"
  done
  expect "a sixth column" "6 columns, needs 5" manifest_check real "real extra" real
  local empty=$tmp/empty-manifest
  printf '# nothing\n' >"$empty"
  expect "a manifest that lists no image" "no image listed" manifest_release_faults "$empty"
  expect "no manifest" "no firmware manifest" manifest_release_faults "$tmp/no-such-manifest"

  # scripts/release.sh refuses before anything is built: in a copy whose
  # build scripts only leave a mark, outside git.
  local tree=$tmp/release-tree script
  mkdir -p "$tree/scripts" "$tree/firmware"
  cp "$src/scripts/release.sh" "$src/scripts/release-checks.sh" "$tree/scripts/"
  for script in check-reproducible-deb.sh check-reproducible-windows.sh; do
    printf '#!/bin/sh\ntouch "%s/built"\nexit 1\n' "$tree" >"$tree/scripts/$script"
  done
  cp "$(manifest_fixture placeholder real placeholder)" "$tree/firmware/manifest.txt"
  expect "release.sh with placeholders" \
    "placeholder firmware, no release from it: fw_AesImage boot_AesImage" bash "$tree/scripts/release.sh"
  [ ! -e "$tree/built" ] || fail "release.sh with placeholders started a build"
  cp "$(manifest_fixture real real real)" "$tree/firmware/manifest.txt"
  local out
  out=$(cd "$tree" && GIT_CEILING_DIRECTORIES=$tmp bash scripts/release.sh "$tree/dist" 2>&1)
  [[ $out != *"refused"* ]] || fail "release.sh with real images is refused: $out"
  echo "ok: release.sh with real images goes past the firmware check: $(tail -n 1 <<<"$out")"
}

# ---- package -----------------------------------------------------------------
# shellcheck disable=SC2154 # lumo_programs: scripts/release-checks.sh's
listing_check() { # lines of a listing
  printf '%s\n' "$@" | package_listing_faults "${lumo_programs[@]}"
}

compile() { # output, gcc arguments...: a small program or object
  local out=$1
  shift
  gcc "$@" -o "$out" 2>&1
}

test_package() {
  local d='drwxr-xr-x root/root 0 2026-01-01 00:00' f='-rw-r--r-- root/root 5 2026-01-01 00:00'
  local x='-rwxr-xr-x root/root 9 2026-01-01 00:00'
  local good=("$d ./" "$d ./usr/" "$d ./usr/bin/" "$x ./usr/bin/lumo-update" "$x ./usr/bin/lumo-update-cli"
    "$f ./usr/share/doc/lumo-update/copyright")
  expect "a listing as the package's" pass listing_check "${good[@]}"
  expect "a file 0664" "mode -rw-rw-r--, needs -rw-r--r--: ./usr/share/doc/lumo-update/changelog.gz" \
    listing_check "${good[@]}" "-rw-rw-r-- root/root 5 2026-01-01 00:00 ./usr/share/doc/lumo-update/changelog.gz"
  expect "the program not executable" "mode -rw-r--r--, needs -rwxr-xr-x: ./usr/bin/lumo-update" \
    listing_check "$d ./" "$f ./usr/bin/lumo-update"
  expect "the command line not executable" "mode -rw-r--r--, needs -rwxr-xr-x: ./usr/bin/lumo-update-cli" \
    listing_check "$d ./" "$x ./usr/bin/lumo-update" "$f ./usr/bin/lumo-update-cli"
  expect "a program of a name that only begins like one" "mode -rwxr-xr-x, needs -rw-r--r--: ./usr/bin/lumo-update-c" \
    listing_check "${good[@]}" "$x ./usr/bin/lumo-update-c"
  expect "another file executable" "mode -rwxr-xr-x, needs -rw-r--r--: ./usr/bin/helper" \
    listing_check "${good[@]}" "$x ./usr/bin/helper"
  expect "a folder 0775" "folder mode drwxrwxr-x: ./usr/share/" \
    listing_check "${good[@]}" "drwxrwxr-x root/root 0 2026-01-01 00:00 ./usr/share/"
  expect "a file owned by the builder" "not owned by root: builder/builder ./usr/bin/lumo-update" \
    listing_check "$d ./" "-rwxr-xr-x builder/builder 9 2026-01-01 00:00 ./usr/bin/lumo-update"
  expect "a symbolic link" "neither file nor folder: lrwxrwxrwx ./usr/bin/lumo" \
    listing_check "${good[@]}" "lrwxrwxrwx root/root 0 2026-01-01 00:00 ./usr/bin/lumo -> lumo-update"
  expect "an empty listing" "an empty listing" package_listing_faults "${lumo_programs[@]}" </dev/null
  fixture_package 0644 "$tmp/listed.deb" || fail "the fixture package does not build"
  expect "a real package's listing" pass \
    bash -c "dpkg-deb --contents '$tmp/listed.deb' | { source '$src/scripts/release-checks.sh'; package_listing_faults ./usr/bin/lumo-update ./usr/bin/lumo-update-cli; }"

  # The programs of an unpacked package.
  local dir=$tmp/programs
  mkdir -p "$dir"
  printf 'int main(void) { return 0; }\n' >"$dir/main.c"
  printf 'int main(void) { return 1; }\n' >"$dir/other.c"
  compile "$dir/main" "$dir/main.c" || fail "main does not build"
  compile "$dir/other" "$dir/other.c" || fail "other does not build"
  compile "$dir/no-id" -Wl,--build-id=none "$dir/main.c" || fail "no-id does not build"
  mkdir -p "$dir/tree/usr/bin" "$dir/tree/usr/lib" "$dir/script/usr/bin"
  cp "$dir/main" "$dir/tree/usr/bin/lumo-update"
  expect "the window alone" \
    "programs in the package: ./usr/bin/lumo-update, needs exactly ./usr/bin/lumo-update ./usr/bin/lumo-update-cli" \
    only_programs "$dir/tree" "${lumo_programs[@]}"
  cp "$dir/other" "$dir/tree/usr/bin/lumo-update-cli"
  expect "the two programs" pass only_programs "$dir/tree" "${lumo_programs[@]}"
  expect "the two programs, named the other way round" pass \
    only_programs "$dir/tree" ./usr/bin/lumo-update-cli ./usr/bin/lumo-update
  printf '#!/bin/sh\n' >"$dir/script/usr/bin/lumo-update"
  printf '#!/bin/sh\n' >"$dir/script/usr/bin/lumo-update-cli"
  expect "no program, two scripts" "programs in the package: none, needs exactly ./usr/bin/lumo-update ./usr/bin/lumo-update-cli" \
    only_programs "$dir/script" "${lumo_programs[@]}"
  cp "$dir/other" "$dir/tree/usr/lib/liblumo-extra.so"
  expect "a third program" \
    "programs in the package: ./usr/bin/lumo-update ./usr/bin/lumo-update-cli ./usr/lib/liblumo-extra.so, needs exactly" \
    only_programs "$dir/tree" "${lumo_programs[@]}"

  # The build ID: the packaged program is the build's, stripped.
  strip -o "$dir/main.stripped" "$dir/main"
  expect "the build's program, stripped" pass same_build_id "$dir/main.stripped" "$dir/main"
  expect "another program" "the packaged program is not $dir/main stripped: build ID" \
    same_build_id "$dir/other" "$dir/main"
  expect "a program without build ID" "$dir/no-id has no build ID" same_build_id "$dir/no-id" "$dir/no-id"
  expect "a build's program without build ID" "the build's none" same_build_id "$dir/main" "$dir/no-id"

  # Units named from "." on, or by the build's folders.
  compile "$dir/mapped.o" -g -c "$dir/main.c" -ffile-prefix-map="$dir"=. || fail "mapped.o does not build"
  compile "$dir/unmapped.o" -g -c "$dir/main.c" || fail "unmapped.o does not build"
  expect "a unit named from ." pass bash -c \
    "source '$src/scripts/release-checks.sh'; compiled_units '$dir/mapped.o' | units_named_relatively"
  expect "a unit named by its folder" "units named by the build's folders: $dir/main.c" bash -c \
    "source '$src/scripts/release-checks.sh'; compiled_units '$dir/unmapped.o' | units_named_relatively"

  # The control-flow mark and its one excuse (objects stand in for the
  # program and the C library's start files: readelf reads both alike).
  compile "$dir/marked.o" -c -fcf-protection "$dir/main.c" || fail "marked.o does not build"
  compile "$dir/unmarked.o" -c -fcf-protection=none "$dir/main.c" || fail "unmarked.o does not build"
  local m=$dir/marked.o u=$dir/unmarked.o
  expect "a marked program" pass cet_excuse "$m" "$m" "$m"
  local excused
  excused=$(cet_excuse "$m" "$u" 2>&1)
  [ -z "$excused" ] || fail "a marked program is excused, needs no excuse: $excused"
  expect "an unmarked program, a start file unmarked" \
    "pass:the C library's start files carry no mark (unmarked.o)" cet_excuse "$u" "$m" "$u" "$m"
  expect "an unmarked program, the start files marked" \
    "lacks the control-flow protection mark (IBT, SHSTK), though the C library's start files carry it" \
    cet_excuse "$u" "$m" "$m" "$m"
  expect "an unmarked program, a start file not found" \
    "the start file Scrt1.o cannot be read to excuse it" cet_excuse "$u" "$m" Scrt1.o
  expect "an unmarked program, no start file" "no start file is named to excuse it" cet_excuse "$u"

  # hardening-check on a hardened program (the start files' excuse where
  # they lack the mark) and on one without any protection.
  printf '#include <stdio.h>\n#include <string.h>\nint main(int c, char **v) { char b[16]; strcpy(b, v[c - 1]); puts(b); return 0; }\n' >"$dir/copy.c"
  compile "$dir/hardened" -O2 -D_FORTIFY_SOURCE=2 -fPIE -pie -fstack-protector-strong \
    -fstack-clash-protection -fcf-protection -Wl,-z,relro -Wl,-z,now "$dir/copy.c" ||
    fail "the hardened program does not build"
  compile "$dir/bare" -O0 -fno-stack-protector -fno-pie -no-pie -Wl,-z,norelro "$dir/copy.c" ||
    fail "the bare program does not build"
  expect "a hardened program" "pass:Stack protected: yes" program_hardening "$dir/hardened"
  expect "a program without protection" "Position Independent Executable: no" program_hardening "$dir/bare"
  expect "a program without protection" "Stack protected: no" program_hardening "$dir/bare"
}

# ---- terminal ----------------------------------------------------------------
test_terminal() {
  local dir=$tmp/terminal wx_base wx_gui
  mkdir -p "$dir"
  printf 'int main(void) { return 0; }\n' >"$dir/main.c"
  # Linked as they are named, each library a NEEDED entry of its own.
  compile "$dir/plain" "$dir/main.c" || fail "plain does not build"
  compile "$dir/x11" -Wl,--no-as-needed "$dir/main.c" -lX11 || fail "x11 does not build"
  # wxWidgets' base library as the command line links it, and the toolkit's
  # GUI libraries as the window does.
  wx_base=$(wx-config --libs base) || fail "wx-config names no wxWidgets base library"
  wx_gui=$(wx-config --libs core,base) || fail "wx-config names no wxWidgets GUI library"
  # shellcheck disable=SC2086 # the flags are words
  compile "$dir/wx-base" -Wl,--no-as-needed "$dir/main.c" $wx_base || fail "wx-base does not build"
  # shellcheck disable=SC2086
  compile "$dir/wx-gui" -Wl,--no-as-needed "$dir/main.c" $wx_gui || fail "wx-gui does not build"
  printf 'void unresolved(void) {}\n' >"$dir/gone.c"
  compile "$dir/libgone.so" -shared -fPIC "$dir/gone.c" || fail "libgone.so does not build"
  compile "$dir/missing" -Wl,--no-as-needed "$dir/main.c" -L"$dir" -lgone || fail "missing does not build"

  expect "a program of the C library alone" "pass:none of a display or a graphical toolkit; of wxWidgets: none" \
    terminal_program_faults "$dir/plain"
  expect "wxWidgets' base library" "pass:of wxWidgets: libwx_baseu-" terminal_program_faults "$dir/wx-base"
  expect "a program that loads X11" "loads libraries of a display or a graphical toolkit: libX11.so.6" \
    terminal_program_faults "$dir/x11"
  expect "a program that loads X11, and what X11 loads" "libxcb.so.1" terminal_program_faults "$dir/x11"
  expect "wxWidgets' GUI libraries" "libwx_gtk3u_core-3.2.so.0" terminal_program_faults "$dir/wx-gui"
  expect "wxWidgets' GUI libraries, and GTK through them" "libgtk-3.so.0" terminal_program_faults "$dir/wx-gui"
  expect "a library that is not found" "needs libraries that are not found: libgone.so" \
    terminal_program_faults "$dir/missing"
  expect "no program" "ldd cannot list its libraries" terminal_program_faults "$dir/none"
}

# ---- prefix ------------------------------------------------------------------
prefix_fixture() { # folder: a prefix with one file of each kind
  local p=$1
  mkdir -p "$p/bin" "$p/include" "$p/lib/pkgconfig" "$p/lib/wx/config" "$p/lib/wx/include/msw/wx/msw"
  echo key >"$p/lumo-deps.key"
  printf 'prefix=%s\n' "$p" >"$p/lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2"
  ln -s ../lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2 "$p/bin/wx-config"
  printf 'prefix=%s\nLibs: -lz\n' "$p" >"$p/lib/pkgconfig/zlib.pc"
  printf '# 1 "%s/.work-%s.abc123/src/genrcdefs.h"\n#define WX_CPU_AMD64\n' \
    "$(dirname "$p")" "$(basename "$p")" >"$p/lib/wx/include/msw/wx/msw/rcdefs.h"
  printf '#define ZLIB_VERSION "1.2.13"\n' >"$p/include/zlib.h"
  # A static library that names the prefix: compared, never left out.
  printf '!<arch>\n\0\0%s\0' "$p" >"$p/lib/libnamed.a"
}

split_check() { # prefix, destination
  prefix_split "$1" ".work-$(basename "$1")." "$2"
}

test_prefix() {
  local p=$tmp/deps/0123456789abcdef dest=$tmp/split
  prefix_fixture "$p"
  expect "a prefix as built" pass split_check "$p" "$dest"
  local listed
  listed=$(paste -sd ' ' "$dest/prefix-not-compared.txt")
  [ "$listed" = "lib/pkgconfig/zlib.pc lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2 lib/wx/include/msw/wx/msw/rcdefs.h" ] ||
    fail "the files not compared: $listed"
  local f
  for f in lumo-deps.key include/zlib.h lib/libnamed.a; do
    cmp -s "$p/$f" "$dest/prefix/$f" || fail "$f is not compared"
  done
  [ "$(readlink "$dest/prefix/bin/wx-config")" = ../lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2 ] ||
    fail "bin/wx-config is not compared as a link"
  [ ! -e "$dest/prefix/lib/pkgconfig/zlib.pc" ] || fail "zlib.pc, which names the prefix, is compared"

  printf '#define wxINSTALL_PREFIX "%s"\n' "$p" >"$p/include/setup.h"
  expect "a header that names the prefix" \
    "headers of the prefix that name its folder or the one it was built in (a program including them may carry it): include/setup.h" \
    split_check "$p" "$tmp/split-header"
  printf '#line 1 "%s/.work-%s.x/src/config.h"\n' "$(dirname "$p")" "$(basename "$p")" >"$p/include/setup.h"
  expect "a header that names the work folder" "it): include/setup.h" split_check "$p" "$tmp/split-work"

  expect "an empty prefix name" "the prefix's folder or its work folder's name is empty" \
    prefix_split "" ".work-x." "$tmp/split-empty"
  expect "an empty work folder name" "is empty: every file would name it" prefix_split "$p" "" "$tmp/split-empty"
  expect "a missing prefix" "$tmp/deps/none: no such prefix" split_check "$tmp/deps/none" "$tmp/split-none"
  local only_text=$tmp/deps/fedcba9876543210
  mkdir -p "$only_text/lib/pkgconfig"
  printf 'prefix=%s\n' "$only_text" >"$only_text/lib/pkgconfig/zlib.pc"
  expect "a prefix of text files that name it" "no file of the prefix left to compare" \
    split_check "$only_text" "$tmp/split-text"
}

# ---- run-options, run-build, run-environment, run-status ---------------------
# scripts/run.sh in a copy whose setup only leaves a mark, whose cmake marks
# what it is asked to do and makes what it is asked to build (and only that:
# the build folder starts empty, as in a fresh clone), whose tool marks what
# it was started with and ends with STUB_TOOL_STATUS. STUB_UNBUILT names a
# target the build leaves out. Prints the status, then the marks, stdout and
# stderr.
run_script() { # arguments...
  local tree
  tree=$(mktemp -d "$tmp/run.XXXXXX")
  mkdir -p "$tree/scripts" "$tree/bin"
  cp "$src/scripts/run.sh" "$tree/scripts/"
  printf '#!/bin/sh\necho started >>"%s/marks"\n' "$tree" >"$tree/scripts/setup.sh"
  cat >"$tree/bin/tool" <<TOOL
#!/bin/sh
if [ -f "\$LD_PRELOAD" ]; then preload=present; else preload=missing; fi
echo "tool LUMO_SIM=\${LUMO_SIM-(unset)} LD_PRELOAD=\$LD_PRELOAD preload=\$preload" >>"$tree/marks"
exit \${STUB_TOOL_STATUS:-0}
TOOL
  cat >"$tree/bin/cmake" <<CMAKE
#!/bin/bash
[ "\$1" = --build ] || { echo configure >>"$tree/marks"; exit 0; }
targets=()
while [ \$# -gt 0 ] && [ "\$1" != --target ]; do shift; done
shift
while [ \$# -gt 0 ] && [[ \$1 != -* ]]; do targets+=("\$1"); shift; done
echo "build:\$(IFS=,; echo "\${targets[*]}")" >>"$tree/marks"
for target in "\${targets[@]}"; do
  [ "\$target" != "\${STUB_UNBUILT:-}" ] || continue
  case \$target in
    lumo-update) mkdir -p build/app && cp "$tree/bin/tool" build/app/lumo-update ;;
    lumo_sim_preload) mkdir -p build/sim && cc -shared -o build/sim/liblumo-sim.so -x c /dev/null ;;
  esac
done
CMAKE
  chmod +x "$tree/bin/cmake" "$tree/bin/tool"
  local status=0
  PATH="$tree/bin:$PATH" bash "$tree/scripts/run.sh" "$@" >"$tree/out" 2>"$tree/err" || status=$?
  echo "status $status"
  echo "marks: $(paste -sd ' ' "$tree/marks" 2>/dev/null)"
  echo "stdout: $(paste -sd ' ' "$tree/out")"
  echo "stderr: $(paste -sd ' ' "$tree/err")"
}

# run_case WHAT STATUS MARKS-PATTERN STREAM-PATTERN ARGS...: the status must
# be STATUS ("non-zero": any but 0), the marks and streams must match
# (extended regular expressions).
run_case() {
  local what=$1 want=$2 marks=$3 streams=$4 got status
  shift 4
  got=$(run_script "$@")
  status=$(sed -n 's/^status //p' <<<"$got")
  if [ "$want" = non-zero ] && [ "$status" -eq 0 ]; then
    fail "$what: status 0, needs non-zero: $got"
  elif [ "$want" != non-zero ] && [ "$status" != "$want" ]; then
    fail "$what: status $status, needs $want: $got"
  elif ! grep -qEx "marks: $marks" <<<"$got"; then
    fail "$what: marks, needs \"$marks\": $got"
  elif ! grep -qE "$streams" <<<"$got"; then
    fail "$what: output, needs /$streams/: $got"
  else
    echo "ok: $what: status $status, $(grep '^marks' <<<"$got")"
  fi
}

# What a good option sets up and builds before the tool starts.
built="started configure build:lumo-update,lumo_sim_preload"

test_run_options() {
  local usage='Usage: scripts/run.sh \[--simulated'
  run_case "--help" 0 "" "^stdout: $usage" --help
  run_case "-h" 0 "" "^stdout: $usage" -h
  run_case "--help with more" non-zero "" "^stderr: run.sh: --help takes no further argument $usage" --help x
  run_case "a typo: --simulate" non-zero "" "^stderr: run.sh: unknown option: --simulate $usage" --simulate
  run_case "a typo, short: -s" non-zero "" "^stderr: run.sh: unknown option: -s" -s
  run_case "a scenario without --simulated" non-zero "" "^stderr: run.sh: unknown option: boot=0x0201" 'boot=0x0201'
  run_case "--simulated with two scenarios" non-zero "" "^stderr: run.sh: --simulated takes one scenario at most" \
    --simulated a b
  run_case "--simulated with an empty scenario" non-zero "" "^stderr: run.sh: --simulated: the scenario is empty" \
    --simulated ''
  run_case "an empty argument" non-zero "" "^stderr: run.sh: an empty argument" ''
  # The good options go on to set up, build and start the tool.
  run_case "no option" 0 "$built tool LUMO_SIM=\(unset\) LD_PRELOAD= preload=missing" "^stderr: $"
  run_case "--simulated" 0 "$built tool LUMO_SIM=boot=0x0201;.* LD_PRELOAD=.*/build/sim/liblumo-sim.so preload=present" \
    "^stdout: $" --simulated
  run_case "--simulated SCENARIO" 0 "$built tool LUMO_SIM=record=corrupt LD_PRELOAD=.* preload=present" "^stdout: $" \
    --simulated 'record=corrupt'
}

# On a fresh build folder the simulated adapter the tool preloads is built
# with it; a build that leaves it out stops run.sh before the tool starts,
# which would otherwise take the real adapter for the simulated one.
test_run_build() {
  run_case "--simulated on a fresh build folder" 0 \
    "started configure build:(.*,)?lumo_sim_preload(,.*)? tool LUMO_SIM=boot=0x0201;.* LD_PRELOAD=.*/build/sim/liblumo-sim.so preload=present" \
    "^stdout: $" --simulated
  run_case "--simulated SCENARIO on a fresh build folder" 0 \
    "started configure build:(.*,)?lumo_sim_preload(,.*)? tool LUMO_SIM=record=corrupt LD_PRELOAD=.* preload=present" \
    "^stdout: $" --simulated 'record=corrupt'
  run_case "no option on a fresh build folder" 0 \
    "started configure build:(.*,)?lumo-update(,.*)? tool LUMO_SIM=\(unset\) LD_PRELOAD= preload=missing" "^stderr: $"
  STUB_UNBUILT=lumo_sim_preload run_case "--simulated, the simulated adapter not built" non-zero \
    "started configure build:.*" "^stderr: run.sh: the simulated adapter \(.*/build/sim/liblumo-sim.so\) was not built" \
    --simulated
}

# A LUMO_SIM the caller's environment holds: real-adapter mode clears it
# (the tool must not take it for a simulated adapter), --simulated puts its
# own scenario in its place.
test_run_environment() {
  LUMO_SIM='record=default' run_case "no option, LUMO_SIM inherited" 0 \
    "$built tool LUMO_SIM=\(unset\) LD_PRELOAD= preload=missing" "^stderr: $"
  LUMO_SIM='' run_case "no option, an empty LUMO_SIM inherited" 0 \
    "$built tool LUMO_SIM=\(unset\) LD_PRELOAD= preload=missing" "^stderr: $"
  LUMO_SIM='record=default' run_case "--simulated, LUMO_SIM inherited" 0 \
    "$built tool LUMO_SIM=boot=0x0201;.* LD_PRELOAD=.*/build/sim/liblumo-sim.so preload=present" "^stdout: $" \
    --simulated
}

# The tool's exit status is run.sh's, whatever it is: 255 (a window that
# never opened, for one) is no success.
test_run_status() {
  local row tool_status
  for row in "0:" "1:--simulated" "255:" "255:--simulated" "2:"; do
    tool_status=${row%%:*}
    # shellcheck disable=SC2086 # no argument or one
    STUB_TOOL_STATUS=$tool_status run_case "the tool ends with $tool_status (${row#*:})" "$tool_status" \
      "$built tool .*" ".*" ${row#*:}
  done
}

# ---- watchdog ----------------------------------------------------------------
still_running() { # what, file of process ids: fails (and ends them) if any lives
  local left=() p
  # A process killed a moment ago may not be gone yet (or be a zombie, its
  # parent gone too, until init reaps it): a few seconds to go.
  for _ in $(seq 50); do
    left=()
    for p in $(cat "$2" 2>/dev/null); do
      case "$(ps -o stat= -p "$p" 2>/dev/null)" in
        "" | Z*) ;;
        *) left+=("$p") ;;
      esac
    done
    [ ${#left[@]} -gt 0 ] || break
    sleep 0.1
  done
  if [ ${#left[@]} -gt 0 ]; then
    fail "$1: process(es) ${left[*]} still run"
    kill -KILL "${left[@]}" 2>/dev/null
  fi
  [ -s "$2" ] || fail "$1: the command never started"
}

test_watchdog() {
  local watchdog=$src/scripts/watchdog.sh dir=$tmp/watchdog
  mkdir -p "$dir/logs"
  # Stalls after its first line; its sleeping child must die with it.
  local stall="echo building; sleep 60 & echo \$! >'$dir/child'; wait; touch '$dir/finished'"
  expect "a command that stalls" "watchdog: no progress for" "$watchdog" 3 --watch "$dir/logs" -- bash -c "$stall"
  local status=0
  "$watchdog" 3 -- bash -c "$stall" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || fail "a command that stalls: status $status, needs 124"
  [ ! -e "$dir/finished" ] || fail "the stalled command went on"
  if [ -s "$dir/child" ] && kill -0 "$(cat "$dir/child")" 2>/dev/null; then
    fail "the stalled command's child $(cat "$dir/child") still runs"
  fi

  # Stalled, and deaf to TERM, as a hung command may be: it and its child
  # (deaf too) are killed after the grace period, not waited for.
  local deaf="trap '' TERM; echo \$\$ >'$dir/deaf'; echo building; sleep 60 & echo \$! >>'$dir/deaf'; wait"
  local started=$SECONDS
  status=0
  timeout -s KILL 40 "$watchdog" 3 -- bash -c "$deaf" >"$dir/deaf.out" 2>&1 || status=$?
  if [ "$status" -ne 124 ] || ! grep -q "watchdog: no progress for" "$dir/deaf.out"; then
    fail "a stalled command that ignores TERM: status $status after $((SECONDS - started)) s" \
      "(137: waited for until killed from outside), needs 124: $(cat "$dir/deaf.out")"
  else
    echo "ok: a stalled command that ignores TERM: killed, status 124 after $((SECONDS - started)) s"
  fi
  still_running "a stalled command that ignores TERM" "$dir/deaf"
  # The watchdog stopped itself (Ctrl-C, a TERM from the test run) while
  # such a command runs: the command goes too, and the watchdog ends.
  rm -f "$dir/deaf"
  "$watchdog" 60 -- bash -c "$deaf" >"$dir/deaf.out" 2>&1 &
  local watchdog_pid=$!
  for _ in $(seq 100); do
    [ "$(wc -l 2>/dev/null <"$dir/deaf")" = 2 ] && break
    sleep 0.1
  done
  started=$SECONDS
  kill -TERM "$watchdog_pid"
  for _ in $(seq 30); do
    kill -0 "$watchdog_pid" 2>/dev/null || break
    sleep 1
  done
  if kill -0 "$watchdog_pid" 2>/dev/null; then
    fail "the watchdog, stopped while its command ignores TERM, still waits after $((SECONDS - started)) s"
    kill -KILL "$watchdog_pid"
  fi
  status=0
  wait "$watchdog_pid" || status=$?
  [ "$status" -eq 130 ] || fail "the watchdog stopped by TERM: status $status, needs 130"
  still_running "the watchdog stopped by TERM, its command ignoring TERM" "$dir/deaf"
  [ "$status" -ne 130 ] || echo "ok: the watchdog stopped by TERM: its command ended, status 130 after $((SECONDS - started)) s"

  # Steady progress, for longer than the bound: only in a log file, then
  # only on its output; the command's own status comes through.
  local in_log="for i in 1 2 3 4 5 6 7 8; do echo \$i >>'$dir/logs/build.log'; sleep 1; done"
  expect "progress in a log, past the bound" pass "$watchdog" 3 --watch "$dir/logs" -- bash -c "$in_log"
  # shellcheck disable=SC2016 # expanded by the command
  expect "progress on its output, past the bound" "pass:8" "$watchdog" 3 -- \
    bash -c 'for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 1; done'
  status=0
  "$watchdog" 3 -- bash -c 'echo failing; exit 7' >/dev/null 2>&1 || status=$?
  [ "$status" -eq 7 ] || fail "a failing command: status $status, needs its own 7"
  # Progress in a folder it does not watch is none.
  expect "progress in a folder not watched" "no progress for" "$watchdog" 3 --watch "$dir/logs" -- \
    bash -c "echo start; for i in 1 2 3 4 5 6 7 8 9 10; do echo \$i >>'$dir/elsewhere.log'; sleep 1; done"
  expect "no bound" "usage: watchdog.sh QUIET-SECONDS" "$watchdog" -- true
  expect "no command" "usage: watchdog.sh QUIET-SECONDS" "$watchdog" 3 --
}

case "$case_name" in
  unit-flags) test_unit_flags ;;
  lintian) test_lintian ;;
  compare) test_compare ;;
  simulator) test_simulator ;;
  manifest) test_manifest ;;
  package) test_package ;;
  terminal) test_terminal ;;
  prefix) test_prefix ;;
  run-options) test_run_options ;;
  run-build) test_run_build ;;
  run-environment) test_run_environment ;;
  run-status) test_run_status ;;
  watchdog) test_watchdog ;;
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
