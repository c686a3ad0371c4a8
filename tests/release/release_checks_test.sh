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
#   certificates  code-signing certificates from a throwaway authority: good,
#               expired, not valid yet, not for code signing, the wrong
#               password, no key (code_signing_certificate_faults), and
#               scripts/sign-windows.sh refusing them; the secrets inside
#               the working tree (secrets_outside_faults)
#   authenticode  a small program signed by scripts/sign-windows.sh: it
#               verifies against its authority (authenticode_faults), not
#               against another, not with a byte changed; with its signature
#               removed it is the unsigned program (signature_removed_faults),
#               and a changed unsigned program is not; the password only by
#               its file; an RFC 3161 timestamp from a server of our own
#   checksums   throwaway OpenPGP keys in a private GNUPGHOME
#               (openpgp_key_faults) and SHA256SUMS signed as release.sh
#               signs it: it verifies, a changed line or another key's
#               signature does not (checksums_signature_faults)
#   deb         deb_checks from a condition under set -e, as release.sh and
#               check-install.sh call it: a program without its hardening
#               fails and stops it; a hardened, lintian-clean package passes
#   release-flow scripts/release.sh in a git checkout whose builds are
#               stand-ins: refused without certificate or key, or with a bad
#               one, before anything is built; no SHA256SUMS when the .deb
#               fails its checks; SHA256SUMS and its verified signature
#               otherwise; an unsigned test build named so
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
  out=$(cd "$tree" && GIT_CEILING_DIRECTORIES=$tmp bash scripts/release.sh --unsigned "$tree/dist" 2>&1)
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

# ---- signing fixtures ------------------------------------------------------------
# shellcheck source=throwaway_pki.sh
source "$src/tests/release/throwaway_pki.sh"

pki=""
make_pki() { # the throwaway authority with a good code-signing certificate
  [ -z "$pki" ] || return 0
  pki=$tmp/pki
  authority "$pki" "Lumo throwaway authority" || fail "the throwaway authority cannot be made"
  issue "$pki" signer code_signing "-1 day" "+2 days" || fail "the code-signing certificate cannot be made"
}

# sign-windows.sh as the packing runs it, with the throwaway certificate.
sign_program() { # file, [PKCS#12]: its own signing folder beside it
  LUMO_SIGN_PKCS12=${2:-$pki/signer.p12} LUMO_SIGN_PASSWORD_FILE=$pki/password \
    LUMO_SIGN_CA_FILE=$pki/ca.pem LUMO_SIGN_WORK=$1.signing \
    bash "$src/scripts/sign-windows.sh" program "$1" "Lumo Update"
}

flip_byte() { # file, offset: one byte changed in place
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte, as an octal escape
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# ---- certificates --------------------------------------------------------------
test_certificates() {
  make_pki
  local d=$pki row what name extensions from until expected
  # what | name | extensions | valid from | until | pass, or the reason it is refused
  local rows=(
    "a code-signing certificate|signer|code_signing|-1 day|+2 days|pass:code-signing certificate: CN = Lumo throwaway signer, valid until"
    "an expired certificate|expired|code_signing|-30 days|-1 day|the certificate has expired: valid until"
    "a certificate not valid yet|future|code_signing|+1 day|+30 days|the certificate is not valid yet: valid from"
    "a web server's certificate|web|web_server|-1 day|+2 days|not made for code signing: no codeSigning extended key usage (it has: TLS Web Server Authentication)"
    "no extended key usage at all|bare|no_extended_usage|-1 day|+2 days|not made for code signing: no codeSigning extended key usage (it has: none)"
    "code signing, but a key usage without signatures|encipher|encipherment_only|-1 day|+2 days|key usage does not allow signatures (digitalSignature): Key Encipherment"
  )
  for row in "${rows[@]}"; do
    IFS='|' read -r what name extensions from until expected <<<"$row"
    [ -f "$d/$name.p12" ] || issue "$d" "$name" "$extensions" "$from" "$until" || fail "$what: cannot be made"
    expect "$what" "$expected" code_signing_certificate_faults "$d/$name.p12" "$d/password" "$d/ca.pem"
  done
  expect "an authority the signatures are not verified against" \
    "does not chain to the authorities in /etc/ssl/certs/ca-certificates.crt (LUMO_SIGN_CA_FILE): error 19" \
    code_signing_certificate_faults "$d/signer.p12" "$d/password"
  authority "$tmp/other-authority" "Lumo throwaway other authority"
  expect "another authority's file" "does not chain to the authorities in $tmp/other-authority/ca.pem" \
    code_signing_certificate_faults "$d/signer.p12" "$d/password" "$tmp/other-authority/ca.pem"

  printf 'not the password\n' >"$tmp/wrong-password"
  expect "the wrong password" "cannot be opened with the password in $tmp/wrong-password" \
    code_signing_certificate_faults "$d/signer.p12" "$tmp/wrong-password"
  expect "no certificate file" "no such readable file (LUMO_SIGN_PKCS12)" \
    code_signing_certificate_faults "$d/none.p12" "$d/password"
  expect "no certificate named" "the code-signing certificate '': no such readable file" \
    code_signing_certificate_faults "" "$d/password"
  expect "no password file" "no such readable file (LUMO_SIGN_PASSWORD_FILE)" \
    code_signing_certificate_faults "$d/signer.p12" "$d/none"
  openssl pkcs12 -export -nokeys -in "$d/signer.pem" -passout "file:$d/password" -out "$d/certificate-only.p12"
  expect "a certificate without its key" "holds no private key: nothing to sign with" \
    code_signing_certificate_faults "$d/certificate-only.p12" "$d/password"

  # The secrets outside the working tree.
  mkdir -p "$tmp/checkout/keys"
  cp "$d/signer.p12" "$d/password" "$tmp/checkout/keys/"
  expect "secrets outside the working tree" pass secrets_outside_faults "$tmp/checkout" "$d/signer.p12" "$d/password"
  expect "a password file inside the working tree" \
    "$tmp/checkout/keys/password lies inside the working tree $tmp/checkout: keep the signing certificate" \
    secrets_outside_faults "$tmp/checkout" "$d/signer.p12" "$tmp/checkout/keys/password"
  expect "a certificate inside it, named relatively" "keys/signer.p12 lies inside the working tree" \
    bash -c 'cd "$2" && source "$1" && secrets_outside_faults . keys/signer.p12' - "$src/scripts/release-checks.sh" "$tmp/checkout"

  # sign-windows.sh refuses them too, whoever runs it, and leaves the file unsigned.
  python3 "$src/tests/release/tiny_pe.py" "$tmp/refused.exe" 13
  expect "sign-windows.sh with an expired certificate" "refused to sign refused.exe: $d/expired.p12: the certificate has expired" \
    sign_program "$tmp/refused.exe" "$d/expired.p12"
  expect "sign-windows.sh with a web server's certificate" "refused to sign refused.exe: $d/web.p12: the certificate is not made for code signing" \
    sign_program "$tmp/refused.exe" "$d/web.p12"
  expect "the refused file, left unsigned" "No signature found" authenticode_faults "$tmp/refused.exe" "$d/ca.pem"
}

# ---- authenticode ----------------------------------------------------------------
test_authenticode() {
  make_pki
  local d=$pki p=$tmp/program.exe
  # 13 bytes after the image: unaligned, as an installer is.
  python3 "$src/tests/release/tiny_pe.py" "$p" 13 || fail "the program cannot be made"
  cp "$p" "$tmp/signed.exe"
  expect "signing a program" "pass:sign-windows: signed.exe: signed (1040 bytes unsigned" sign_program "$tmp/signed.exe"
  local kept=$tmp/signed.exe.signing/unsigned/signed.exe
  expect "the signed program, against its authority" pass authenticode_faults "$tmp/signed.exe" "$d/ca.pem"
  authority "$tmp/other-pki" "Another authority" || fail "the other authority cannot be made"
  expect "the signed program, against another authority" "its Authenticode signature does not verify" \
    authenticode_faults "$tmp/signed.exe" "$tmp/other-pki/ca.pem"
  expect "an unsigned program" "No signature found" authenticode_faults "$p" "$d/ca.pem"
  local row what offset
  # what | offset of the byte changed after signing
  for row in "in the headers|200" "in the code|512" "in the data after the image|1030"; do
    IFS='|' read -r what offset <<<"$row"
    cp "$tmp/signed.exe" "$tmp/changed.exe"
    flip_byte "$tmp/changed.exe" "$offset"
    expect "one byte changed after signing, $what" "its Authenticode signature does not verify" \
      authenticode_faults "$tmp/changed.exe" "$d/ca.pem"
  done
  osslsigncode sign -pkcs12 "$d/signer.p12" -readpass "$d/password" -h sha1 -in "$kept" \
    -out "$tmp/sha1.exe" >/dev/null 2>&1 || fail "no SHA-1 signature made"
  expect "a SHA-1 signature" "signed, but not with SHA-256" authenticode_faults "$tmp/sha1.exe" "$d/ca.pem"

  # The signature removed: the unsigned program the packing kept, byte for byte.
  expect "the signature removed" pass signature_removed_faults "$tmp/signed.exe" "$kept"
  cmp -s "$kept" "$p" && fail "the kept program is the raw one: padding and checksum were not applied"
  cp "$kept" "$tmp/other-unsigned.exe"
  flip_byte "$tmp/other-unsigned.exe" 600
  expect "the signature removed, against a changed unsigned program" \
    "$tmp/signed.exe with its signature removed is not $tmp/other-unsigned.exe: " \
    signature_removed_faults "$tmp/signed.exe" "$tmp/other-unsigned.exe"
  expect "an unsigned program has no signature to remove" "$kept: no signature to remove" \
    signature_removed_faults "$kept" "$kept"
  # Why every program is padded and checksummed before it is signed: signed
  # as it came, removing the signature does not give it back.
  osslsigncode sign -pkcs12 "$d/signer.p12" -readpass "$d/password" -h sha256 -in "$p" \
    -out "$tmp/raw-signed.exe" >/dev/null 2>&1 || fail "the raw program cannot be signed"
  expect "a program signed without its padding" "with its signature removed is not $p" \
    signature_removed_faults "$tmp/raw-signed.exe" "$p"

  # The second packing (installer, then zip) gets the same signed bytes.
  cp "$p" "$tmp/again.exe"
  mkdir -p "$tmp/zip"
  cp "$p" "$tmp/zip/again.exe"
  sign_program "$tmp/again.exe" >/dev/null || fail "again.exe is not signed"
  LUMO_SIGN_PKCS12=$d/signer.p12 LUMO_SIGN_PASSWORD_FILE=$d/password LUMO_SIGN_CA_FILE=$d/ca.pem \
    LUMO_SIGN_WORK=$tmp/again.exe.signing bash "$src/scripts/sign-windows.sh" program "$tmp/zip/again.exe" "Lumo Update" \
    >/dev/null || fail "the second again.exe is not signed"
  cmp -s "$tmp/again.exe" "$tmp/zip/again.exe" || fail "a program packed twice got two signatures"
  cp "$p" "$tmp/zip/again.exe"
  flip_byte "$tmp/zip/again.exe" 600
  expect "a program packed twice with other bytes" "again.exe is packed twice with different bytes" \
    env LUMO_SIGN_PKCS12="$d/signer.p12" LUMO_SIGN_PASSWORD_FILE="$d/password" LUMO_SIGN_CA_FILE="$d/ca.pem" \
    LUMO_SIGN_WORK="$tmp/again.exe.signing" bash "$src/scripts/sign-windows.sh" program "$tmp/zip/again.exe" X

  # No certificate: the program only gets its padding and checksum.
  cp "$p" "$tmp/unsigned.exe"
  bash "$src/scripts/sign-windows.sh" program "$tmp/unsigned.exe" "Lumo Update" || fail "the unsigned packing fails"
  cmp -s "$tmp/unsigned.exe" "$kept" || fail "an unsigned packing's program is not the signed one's unsigned bytes"

  # The password: read from its file, never on a command line nor printed.
  # osslsigncode stands in for itself here, writing down its arguments.
  mkdir -p "$tmp/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/arguments"\nexec %s "$@"\n' "$tmp" "$(command -v osslsigncode)" >"$tmp/bin/osslsigncode"
  chmod +x "$tmp/bin/osslsigncode"
  cp "$p" "$tmp/watched.exe"
  local out
  out=$(PATH="$tmp/bin:$PATH" sign_program "$tmp/watched.exe" 2>&1) || fail "signing under watch fails: $out"
  grep -q -- "-readpass $d/password" "$tmp/arguments" || fail "the password is not read from its file: $(cat "$tmp/arguments")"
  if grep -q "throwaway password" "$tmp/arguments" || [[ $out == *"throwaway password"* ]]; then
    fail "the password is on a command line or in the output"
  else
    echo "ok: the password only by its file: $(grep -o -- '-readpass [^ ]*' "$tmp/arguments" | head -n 1)"
  fi

  # An RFC 3161 timestamp from the server named, verified with the signature.
  timestamp_case
}

# A timestamp server of our own on this machine (openssl ts behind a small
# HTTP server) stands in for a public one.
timestamp_case() {
  local d=$pki port server status out
  issue "$d" tsa timestamping "-1 day" "+2 days" || fail "the timestamping certificate cannot be made"
  cat >"$d/tsa.cnf" <<CNF
[tsa]
default_tsa = throwaway
[throwaway]
serial = $d/tsa-serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_chain = no
CNF
  echo 01 >"$d/tsa-serial"
  cat >"$tmp/tsa.py" <<PY
import http.server, subprocess, sys
class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", "$d/tsa.cnf", "-queryfile", "/dev/stdin",
                                "-inkey", "$d/tsa.key", "-signer", "$d/tsa.pem", "-chain", "$d/ca.pem",
                                "-out", "/dev/stdout"], input=query, capture_output=True).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        open("$tmp/tsa.log", "a").write("stamped\n")
server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
  coproc server { exec python3 "$tmp/tsa.py"; }
  read -r -t 20 port <&"${server[0]}" || fail "the timestamp server does not start"
  cp "$tmp/program.exe" "$tmp/stamped.exe"
  out=$(LUMO_SIGN_TIMESTAMP_URL="http://127.0.0.1:9 http://127.0.0.1:$port" sign_program "$tmp/stamped.exe" 2>&1) ||
    fail "signing with a timestamp fails: $out"
  # shellcheck disable=SC2154 # server_PID is the coprocess's, set by bash
  kill "$server_PID" 2>/dev/null
  wait "$server_PID" 2>/dev/null
  expect "a timestamped signature" pass authenticode_faults "$tmp/stamped.exe" "$pki/ca.pem"
  status=$(osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$tmp/stamped.exe" 2>&1)
  if grep -q '^Timestamp Server Signature verification: ok' <<<"$status" && [ -s "$tmp/tsa.log" ]; then
    echo "ok: a timestamped signature: $(grep '^Timestamp Server Signature verification' <<<"$status")"
  else
    fail "no timestamp in the signature though a server was named: $status"
  fi
  cp "$tmp/program.exe" "$tmp/nostamp.exe"
  expect "signing with a timestamp, no server answering" "osslsigncode could not sign nostamp.exe" \
    env LUMO_SIGN_TIMESTAMP_URL=http://127.0.0.1:9 LUMO_SIGN_PKCS12="$pki/signer.p12" \
    LUMO_SIGN_PASSWORD_FILE="$pki/password" LUMO_SIGN_CA_FILE="$pki/ca.pem" LUMO_SIGN_WORK="$tmp/nostamp" \
    bash "$src/scripts/sign-windows.sh" program "$tmp/nostamp.exe" X
}

# ---- checksums -------------------------------------------------------------------
# A private keyring with throwaway OpenPGP keys, quick to make (ed25519, no
# passphrase).
gnupg_home() {
  [ -z "${GNUPGHOME:-}" ] || [ "$GNUPGHOME" != "$tmp/gnupg" ] || return 0
  export GNUPGHOME=$tmp/gnupg
  mkdir -m 700 "$GNUPGHOME"
}
stop_gpg_agent() { [ ! -d "$tmp/gnupg" ] || GNUPGHOME=$tmp/gnupg gpgconf --kill all 2>/dev/null || true; }

openpgp_key() { # name, e-mail, [faked creation time]: prints the fingerprint
  local faked=()
  [ -z "${3:-}" ] || faked=(--faked-system-time "$3")
  gpg --batch "${faked[@]}" --gen-key 2>/dev/null <<KEY
%no-protection
Key-Type: eddsa
Key-Curve: ed25519
Key-Usage: sign
Name-Real: $1
Name-Email: $2
Expire-Date: 2d
%commit
KEY
  gpg --batch --with-colons --list-keys -- "$2" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

sign_checksums() { # SHA256SUMS, key: SHA256SUMS.asc as release.sh makes it
  gpg --batch --yes --local-user "$2" --detach-sign --armor --output "$1.asc" "$1" 2>/dev/null
}

test_checksums() {
  gnupg_home
  local release other sums=$tmp/sums/SHA256SUMS
  release=$(openpgp_key "Lumo throwaway release key" release@lumo.invalid)
  other=$(openpgp_key "Somebody else" other@lumo.invalid)
  [ -n "$release" ] && [ -n "$other" ] || fail "no throwaway OpenPGP keys"
  expect "the release key" "pass:OpenPGP key: $release (Lumo throwaway release key <release@lumo.invalid>)" \
    openpgp_key_faults "$release"
  expect "no key named" "no OpenPGP key named to sign SHA256SUMS with (LUMO_GPG_KEY)" openpgp_key_faults ""
  expect "a key not in the keyring" "no secret OpenPGP key 'nobody@lumo.invalid'" openpgp_key_faults nobody@lumo.invalid
  expect "a name two keys answer to" "names 2 secret OpenPGP keys" openpgp_key_faults lumo.invalid
  local expired
  expired=$(openpgp_key "Lumo expired key" expired@lumo.invalid 20200101T000000)
  expect "an expired key" "the OpenPGP key $expired (Lumo expired key <expired@lumo.invalid>) has expired" \
    openpgp_key_faults "$expired"

  mkdir -p "$tmp/sums"
  printf '%s  %s\n' "$(printf deb | sha256sum | cut -c1-64)" lumo-update_2.4.0_amd64.deb \
    "$(printf exe | sha256sum | cut -c1-64)" lumo-update-2.4.0-win64.exe \
    "$(printf zip | sha256sum | cut -c1-64)" lumo-update-2.4.0-win64.zip >"$sums"
  sign_checksums "$sums" "$release" || fail "SHA256SUMS cannot be signed"
  expect "SHA256SUMS and its signature" pass checksums_signature_faults "$sums" "$sums.asc" "$release"
  local gpg_says
  gpg_says=$(gpg --verify "$sums.asc" "$sums" 2>&1) || fail "gpg --verify SHA256SUMS.asc SHA256SUMS fails: $gpg_says"
  cp "$sums" "$tmp/sums/changed"
  sed -i "2s/^[0-9a-f]*/$(printf 'another installer' | sha256sum | cut -c1-64)/" "$tmp/sums/changed"
  cmp -s "$sums" "$tmp/sums/changed" && fail "the changed SHA256SUMS is not changed"
  expect "a changed line in SHA256SUMS" "is no good signature of $tmp/sums/changed: BADSIG" \
    checksums_signature_faults "$tmp/sums/changed" "$sums.asc" "$release"
  expect "gpg --verify on a changed line" "BAD signature" gpg --verify "$sums.asc" "$tmp/sums/changed"
  cp "$sums" "$tmp/sums/by-other"
  sign_checksums "$tmp/sums/by-other" "$other" || fail "SHA256SUMS cannot be signed by the other key"
  expect "SHA256SUMS signed by another key" "is signed by $other, not by the release key $release" \
    checksums_signature_faults "$tmp/sums/by-other" "$tmp/sums/by-other.asc" "$release"
  : >"$tmp/sums/empty.asc"
  expect "an empty signature file" "is no good signature of $sums: NODATA" \
    checksums_signature_faults "$sums" "$tmp/sums/empty.asc" "$release"
}

# ---- deb -------------------------------------------------------------------------
# A Debian package like the tool's, lintian-clean, whose one program is
# built with its hardening or without the parts that only hardening-check
# finds.
tool_package() { # hardened|bare, output
  local root
  root=$(mktemp -d "$tmp/tool-package.XXXXXX")
  mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/doc/lumo-update" "$root/usr/share/man/man1"
  printf '#include <stdio.h>\n#include <string.h>\nint main(int c, char **v) { char b[16]; strcpy(b, v[c - 1]); puts(b); return 0; }\n' >"$root.c"
  if [ "$1" = hardened ]; then
    gcc -O2 -D_FORTIFY_SOURCE=2 -fPIE -pie -fstack-protector-strong -fstack-clash-protection \
      -fcf-protection -Wl,-z,relro -Wl,-z,now "$root.c" -o "$root/usr/bin/lumo-update" || return 1
  else
    # Only what lintian lets through is missing (stack protector, fortified
    # functions): hardening-check alone finds it.
    gcc -O2 -U_FORTIFY_SOURCE -fPIE -pie -fno-stack-protector -Wl,-z,relro -Wl,-z,now "$root.c" \
      -o "$root/usr/bin/lumo-update" || return 1
  fi
  strip --remove-section=.comment --remove-section=.note "$root/usr/bin/lumo-update"
  # The package's two programs: the window's and the command line's.
  cp "$root/usr/bin/lumo-update" "$root/usr/bin/lumo-update-cli"
  cat >"$root/DEBIAN/control" <<'CONTROL'
Package: lumo-update
Version: 2.4.0
Architecture: amd64
Maintainer: Lumo Bridge support <support@lumo.invalid>
Depends: libc6 (>= 2.34)
Section: utils
Priority: optional
Description: fixture for the release checks
 A package that lintian finds nothing to warn about, so that a test can
 add exactly one fault to it.
CONTROL
  cp "$src/packaging/copyright" "$root/usr/share/doc/lumo-update/copyright"
  printf 'lumo-update (2.4.0) unstable; urgency=medium\n\n  * Fixture.\n\n -- %s  %s\n' \
    "Lumo Bridge support <support@lumo.invalid>" "Thu, 01 Jan 2026 00:00:00 +0000" |
    gzip -9n >"$root/usr/share/doc/lumo-update/changelog.gz"
  printf '.TH LUMO-UPDATE 1\n.SH NAME\nlumo-update \\- fixture\n' | gzip -9n >"$root/usr/share/man/man1/lumo-update.1.gz"
  printf '.TH LUMO-UPDATE-CLI 1\n.SH NAME\nlumo-update-cli \\- fixture\n' |
    gzip -9n >"$root/usr/share/man/man1/lumo-update-cli.1.gz"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root/usr/bin/lumo-update" "$root/usr/bin/lumo-update-cli"
  dpkg-deb --root-owner-group -b "$root" "$2" >/dev/null
}

# deb_checks called as release.sh and check-install.sh call it: from a
# condition, in a shell that stops at the first failure (set -e), which a
# condition switches off inside the function.
deb_checks_in_condition() { # package
  local unpacked
  unpacked=$(mktemp -d "$tmp/unpacked.XXXXXX")
  bash -c 'set -euo pipefail; source "$1"; if deb_checks "$2" "$3"; then echo "deb_checks passed"; else echo "deb_checks failed"; exit 1; fi' \
    - "$src/scripts/release-checks.sh" "$1" "$unpacked"
}

test_deb() {
  tool_package hardened "$tmp/hardened.deb" || fail "the hardened package does not build"
  tool_package bare "$tmp/bare.deb" || fail "the bare package does not build"
  expect "a hardened, lintian-clean package" "pass:lintian: no error, no warning" deb_checks_in_condition "$tmp/hardened.deb"
  expect "a program without its hardening, deb_checks in a condition" "Stack protected: no" \
    deb_checks_in_condition "$tmp/bare.deb"
  # It stops at the hardening: a failure swallowed there would go on to lintian.
  local out
  out=$(deb_checks_in_condition "$tmp/bare.deb" 2>&1)
  [[ $out != *"lintian:"* ]] || fail "deb_checks went on past the failed hardening: $out"
}

# ---- release-flow ----------------------------------------------------------------
# scripts/release.sh in a git checkout of its own whose builds and Windows
# check are stand-ins that leave marks and put fixtures where the real ones
# put packages: the real refusals, the real .deb checks, the real signing of
# SHA256SUMS.
release_tree() { # tree, the .deb the stand-in deb build makes
  local tree=$1 script
  mkdir -p "$tree/scripts" "$tree/firmware"
  cp "$src/scripts/release.sh" "$src/scripts/release-checks.sh" "$tree/scripts/"
  cp "$(manifest_fixture real real real)" "$tree/firmware/manifest.txt"
  cat >"$tree/scripts/check-reproducible-deb.sh" <<STUB
#!/bin/sh
echo deb >>"$tree/marks"
mkdir -p "\$1" && cp "$2" "\$1/lumo-update_2.4.0_amd64.deb"
STUB
  cat >"$tree/scripts/check-reproducible-windows.sh" <<STUB
#!/bin/sh
echo "windows \$* LUMO_SIGN_PKCS12=\${LUMO_SIGN_PKCS12:-}" >>"$tree/marks"
name=lumo-update-2.4.0-win64
[ -n "\${LUMO_SIGN_PKCS12:-}" ] || name=\$name-unsigned
echo installer >"\$2/\$name.exe" && echo zip >"\$2/\$name.zip"
STUB
  cat >"$tree/scripts/check-signed-windows.sh" <<STUB
#!/bin/sh
echo "signed-check \$*" >>"$tree/marks"
STUB
  (cd "$tree" && git init -q && git add -A && git -c user.name=t -c user.email=t@lumo.invalid commit -qm release)
}

release_run() { # tree, arguments...: release.sh with the throwaway signing
  local tree=$1
  shift
  (cd "$tree" && GIT_CEILING_DIRECTORIES=$tmp LUMO_SIGN_PKCS12=${cert:-$pki/signer.p12} \
    LUMO_SIGN_PASSWORD_FILE=$pki/password LUMO_SIGN_CA_FILE=$pki/ca.pem LUMO_GPG_KEY=${key:-} \
    bash scripts/release.sh "$@" 2>&1)
}

test_release_flow() {
  make_pki
  gnupg_home
  local key cert tree out fpr
  key=$(openpgp_key "Lumo throwaway release key" release@lumo.invalid)
  tool_package hardened "$tmp/hardened.deb" || fail "the hardened package does not build"
  tool_package bare "$tmp/bare.deb" || fail "the bare package does not build"

  # Refused before anything is built: no certificate and no key; an expired
  # certificate; one not made for code signing; no key.
  tree=$tmp/refusals
  release_tree "$tree" "$tmp/hardened.deb"
  out=$(cd "$tree" && GIT_CEILING_DIRECTORIES=$tmp env -u LUMO_SIGN_PKCS12 -u LUMO_GPG_KEY bash scripts/release.sh "$tree/dist" 2>&1)
  for expected in "no release without a code-signing certificate: the code-signing certificate '': no such readable file" \
    "no release without the OpenPGP key for SHA256SUMS: no OpenPGP key named" "release: refused, nothing built"; do
    [[ $out == *"$expected"* ]] || fail "release.sh with neither certificate nor key: no \"$expected\": $out"
  done
  issue "$pki" expired code_signing "-30 days" "-1 day" || fail "no expired certificate"
  issue "$pki" web web_server "-1 day" "+2 days" || fail "no web server's certificate"
  cert=$pki/expired.p12 expect "release.sh with an expired certificate" \
    "no release without a code-signing certificate: $pki/expired.p12: the certificate has expired" release_run "$tree" "$tree/dist"
  cert=$pki/web.p12 expect "release.sh with a web server's certificate" \
    "$pki/web.p12: the certificate is not made for code signing" release_run "$tree" "$tree/dist"
  key="" expect "release.sh without the OpenPGP key" "no release without the OpenPGP key for SHA256SUMS" \
    release_run "$tree" "$tree/dist"
  cp "$pki/signer.p12" "$tree/firmware/signer.p12"
  cert=$tree/firmware/signer.p12 expect "release.sh with the certificate inside the working tree" \
    "firmware/signer.p12 lies inside the working tree" release_run "$tree" "$tree/dist"
  rm "$tree/firmware/signer.p12"
  # A release is a commit: a change in the working tree, staged or not, is
  # in no commit, and nobody could build the release again from its tag.
  echo "# changed" >>"$tree/firmware/manifest.txt"
  expect "release.sh with a change not staged" "release: the working tree has changes" \
    release_run "$tree" "$tree/dist"
  git -C "$tree" add firmware/manifest.txt
  expect "release.sh with a change staged but not committed" "release: the working tree has changes" \
    release_run "$tree" "$tree/dist"
  git -C "$tree" reset -q --hard
  [ ! -e "$tree/marks" ] || fail "a refused release built something: $(cat "$tree/marks")"
  [ ! -e "$tree/dist" ] || fail "a refused release wrote into dist: $(ls "$tree/dist")"

  # A .deb whose program lacks its hardening: no SHA256SUMS, no signature.
  tree=$tmp/unhardened
  release_tree "$tree" "$tmp/bare.deb"
  expect "release.sh, the published .deb without hardening" \
    "lumo-update_2.4.0_amd64.deb fails its checks (above); no SHA256SUMS written" release_run "$tree" "$tree/dist"
  [ ! -e "$tree/dist/SHA256SUMS" ] || fail "SHA256SUMS written though the .deb failed its checks"
  [ ! -e "$tree/dist/SHA256SUMS.asc" ] || fail "SHA256SUMS.asc written though the .deb failed its checks"
  grep -q '^windows --full' "$tree/marks" || fail "the Windows packages were not built: $(cat "$tree/marks")"

  # The release: checked packages, then SHA256SUMS, signed by the key.
  tree=$tmp/release
  release_tree "$tree" "$tmp/hardened.deb"
  out=$(release_run "$tree" "$tree/dist") || fail "the release fails: $out"
  fpr=$key
  if [ -f "$tree/dist/SHA256SUMS" ] && [ -f "$tree/dist/SHA256SUMS.asc" ]; then
    expect "the release's SHA256SUMS.asc" pass checksums_signature_faults "$tree/dist/SHA256SUMS" "$tree/dist/SHA256SUMS.asc" "$fpr"
    (cd "$tree/dist" && sha256sum --quiet -c SHA256SUMS) || fail "the release's SHA256SUMS does not match its packages"
    [ "$(awk '{ print $2 }' "$tree/dist/SHA256SUMS" | paste -sd ' ' -)" = \
      "lumo-update_2.4.0_amd64.deb lumo-update-2.4.0-win64.exe lumo-update-2.4.0-win64.zip" ] ||
      fail "the release's SHA256SUMS lists: $(cat "$tree/dist/SHA256SUMS")"
  else
    fail "the release wrote no SHA256SUMS and SHA256SUMS.asc: $out"
  fi
  grep -q "^signed-check $tree/dist " "$tree/marks" || fail "the signed Windows packages were not checked: $(cat "$tree/marks")"
  grep -q "^windows --full $tree/dist LUMO_SIGN_PKCS12=$pki/signer.p12" "$tree/marks" ||
    fail "the Windows build got no certificate: $(cat "$tree/marks")"
  [[ $out == *"SHA256SUMS signed by $fpr; it verifies"* ]] || fail "release.sh does not say who signed SHA256SUMS: $out"

  # A test build: unsigned, named so, no signature, whatever the environment.
  tree=$tmp/test-build
  release_tree "$tree" "$tmp/hardened.deb"
  out=$(release_run "$tree" --unsigned "$tree/dist") || fail "the unsigned test build fails: $out"
  [ -f "$tree/dist/lumo-update-2.4.0-win64-unsigned.exe" ] && [ -f "$tree/dist/lumo-update-2.4.0-win64-unsigned.zip" ] ||
    fail "the test build's Windows packages are not named unsigned: $(ls "$tree/dist")"
  [ ! -e "$tree/dist/SHA256SUMS.asc" ] || fail "the unsigned test build signed SHA256SUMS"
  grep -q "^windows --full $tree/dist LUMO_SIGN_PKCS12=$" "$tree/marks" ||
    fail "the test build handed the certificate on: $(cat "$tree/marks")"
  ! grep -q '^signed-check' "$tree/marks" || fail "the test build checked signatures it does not have"
  [ "$(grep -c 'UNSIGNED TEST BUILD' <<<"$out")" -eq 2 ] || fail "the test build does not say twice that it is unsigned: $out"
  echo "ok: the unsigned test build: $(grep -o 'lumo-update-2.4.0-win64-unsigned.exe' "$tree/dist/SHA256SUMS"), no SHA256SUMS.asc"
}

# ---- prefix ------------------------------------------------------------------
prefix_fixture() { # folder: a prefix with one file of each kind
  local p=$1
  mkdir -p "$p/bin" "$p/include" "$p/lib/pkgconfig" "$p/lib/wx/config" "$p/lib/wx/include/msw/wx/msw"
  echo key >"$p/lumo-deps.key"
  printf 'prefix=%s\n' "$p" >"$p/lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2"
  ln -s "$p/lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2" "$p/bin/wx-config" # as wx installs it
  ln -s ../lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2 "$p/bin/wx-config-relative"
  ln -s /usr/share/misc/outside "$p/bin/outside"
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
  local link target
  for link in "bin/wx-config|@PREFIX@/lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2" \
    "bin/wx-config-relative|../lib/wx/config/x86_64-w64-mingw32-msw-unicode-static-3.2" \
    "bin/outside|/usr/share/misc/outside"; do
    target=$(readlink "$dest/prefix/${link%%|*}") || target="(no link)"
    [ "$target" = "${link#*|}" ] || fail "${link%%|*} is compared as a link to $target, not ${link#*|}"
  done
  # The same prefix built in another folder splits the same (but for the
  # fixture's library that names its folder, as no real one does); one
  # whose link points elsewhere within it does not.
  local again=$tmp/deps-again/0123456789abcdef
  prefix_fixture "$again"
  expect "the prefix built in another folder" pass split_check "$again" "$tmp/split-again"
  expect "its split, the same" pass diff -r --no-dereference -x libnamed.a "$dest/prefix" "$tmp/split-again/prefix"
  ln -sfn "$again/lib/pkgconfig" "$again/bin/wx-config"
  expect "its wx-config pointing elsewhere" pass split_check "$again" "$tmp/split-elsewhere"
  expect "its split against the first" "wx-config" diff -r --no-dereference "$dest/prefix" "$tmp/split-elsewhere/prefix"
  ln -s "$(dirname "$p")/.work-$(basename "$p").x/lib" "$p/bin/work-link"
  expect "a link into the work folder" pass split_check "$p" "$tmp/split-work-link"
  grep -qx bin/work-link "$tmp/split-work-link/prefix-not-compared.txt" ||
    fail "a link naming the work folder is compared"
  rm "$p/bin/work-link"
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
  certificates) test_certificates ;;
  authenticode) test_authenticode ;;
  checksums) test_checksums ;;
  deb) test_deb ;;
  release-flow) test_release_flow ;;
  *)
    echo "unknown case: $case_name"
    exit 2
    ;;
esac

stop_gpg_agent
if [ "$failures" -ne 0 ]; then
  echo "$failures failed; the fixtures are in $tmp"
  exit 1
fi
rm -rf "$tmp"
