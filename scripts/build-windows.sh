#!/usr/bin/env bash
# Builds the Windows release of lumo-update on Debian 12, from scratch:
#   1. installs the cross compiler, NSIS and Wine, and adds the deb-src entry
#      that `apt-get source` needs;
#   2. builds the dependencies from Debian's own source packages for
#      x86_64-w64-mingw32 into a prefix outside the build tree (reused while
#      its key - the recipe's text, the toolchain file and the versions of
#      the build tools and the sources - matches);
#   3. builds the tool and packs build-win/lumo-update-2.4.0-win64.exe (NSIS
#      installer) and build-win/lumo-update-2.4.0-win64.zip (portable),
#      unsigned, and prints their SHA-256 (a release's SHA256SUMS is made by
#      scripts/release.sh); with a code-signing certificate, packs them again
#      signed into build-win/signed/ and checks them against the unsigned
#      ones (scripts/check-signed-windows.sh).
#
#   scripts/build-windows.sh            all three
#   scripts/build-windows.sh --packages  all three, but of the tool only what
#                                        the packages hold (no tests)
#   scripts/build-windows.sh --deps     steps 1 and 2; prints the prefix last
#   scripts/build-windows.sh --print-key  what the prefix's key is made of, and
#                                         the key; installs and builds nothing
#
# LUMO_WIN_DEPS_ROOT chooses where prefixes live (default
# ~/.cache/lumo-win-deps); LUMO_WIN_BUILD_DIR the tool's build folder
# (default build-win); LUMO_JOBS the parallel jobs (default: nproc, at most
# 2). The packages are reproducible: the same commit gives the same bytes
# (scripts/check-reproducible-windows.sh checks it). Their file times are
# SOURCE_DATE_EPOCH, by default the last commit's time.
#
# Signing (Authenticode, SHA-256, by osslsigncode: lumo-update.exe,
# lumo-update-cli.exe, hidapi.dll, the uninstaller and the installer;
# scripts/sign-windows.sh):
# LUMO_SIGN_PKCS12 names the certificate and key (PKCS#12),
# LUMO_SIGN_PASSWORD_FILE the file holding its password (kept out of the
# repository; never printed, never on a command line), LUMO_SIGN_TIMESTAMP_URL
# RFC 3161 timestamp servers (space-separated, optional), LUMO_SIGN_CA_FILE
# the authorities the signatures are verified against (default: the
# system's). A certificate that has expired or is not made for code signing
# stops the script before anything is built. Without LUMO_SIGN_PKCS12 the
# packages are unsigned, and the script says so.
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."

jobs=${LUMO_JOBS:-$(($(nproc) < 2 ? $(nproc) : 2))}
deps_root=${LUMO_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/lumo-win-deps}

step() { echo "== $*"; }
die() {
  echo "build-windows: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_get() {
  # Other builds on the machine may hold the dpkg lock for a while.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

# A deb-src stanza mirroring the Debian archive's deb stanza (same URIs,
# suites and components), so that `apt-get source` works. The security
# archive's stanza is left out: its source pool is not reachable from every
# machine, and a key that names a version no one can fetch helps nobody.
add_deb_src() {
  local lists=/etc/apt/sources.list.d
  grep -rqsE '^(Types:.*deb-src|deb-src )' "$lists" /etc/apt/sources.list && return 1
  local stanzas
  stanzas=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ && /URIs:[^\n]*\/debian\/?([ \t]|\n|$)/ {
      sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' "$lists"/*.sources 2>/dev/null || true)
  [ -n "$stanzas" ] || die "no Debian 'Types: deb' entry in $lists to mirror as deb-src"
  printf '%s' "$stanzas" | as_root tee "$lists/lumo-deb-src.sources" >/dev/null
}

setup() {
  step "setup: cross compiler, NSIS, Wine and source entries"
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev nsis wine wine64 dpkg-dev xz-utils make cmake ninja-build
    imagemagick pkg-config python3 strip-nondeterminism osslsigncode 7zip unzip openssl
  )
  local missing=() p updated=0
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if add_deb_src || ! apt-get source --print-uris -qq hidapi 2>/dev/null | grep -q '\.dsc'; then
    apt_get update -qq || die "apt-get update failed"
    updated=1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    [ "$updated" -eq 1 ] || apt_get update -qq || die "apt-get update failed"
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
      die "could not install: ${missing[*]}"
  fi
}

# ---- the dependency prefix ---------------------------------------------------
#
# Everything from here to the end marker is the recipe: its text (comments and
# blank lines aside) is part of the prefix's key, so any change of it - an
# option, a flag, a patch, a make target - builds a new prefix.
# ==== begin of the dependency recipe ====

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
source_packages=(zlib libpng1.6 hidapi googletest wxwidgets3.2)
# The build's own tools: a new version of any of them may build different
# libraries, so their versions are part of the key too.
build_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix-runtime gcc-mingw-w64-base binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-common cmake cmake-data ninja-build make dpkg-dev
)

# Only what the tool uses: base and core, with the PNG handler over Debian's
# libpng and zlib, linked statically (the logo is PNG data in the program).
# Precompiled headers halve the build on two cores.
wx_options=(
  --host=$host --disable-shared --with-msw --enable-unicode --enable-pch
  --with-libpng=sys --without-libjpeg --with-zlib=sys --without-expat
  --disable-xrc
  --without-libtiff --without-liblzma --without-opengl --without-libcurl
  --disable-webview --disable-mediactrl --disable-stc --disable-richtext
  --disable-aui --disable-propgrid --disable-ribbon --disable-html
  --disable-htmlhelp --disable-webrequest --disable-sockets --disable-ipc
  --disable-protocols --disable-url --disable-fs_inet --disable-debugreport
  --disable-svg --disable-compat28 --disable-tests --disable-debug_info
  --disable-grid --disable-dataviewctrl --disable-treelist --disable-headerctrl
  --disable-calendar --disable-datepick --disable-timepick --disable-richtooltip
  --disable-animatectrl --disable-wizarddlg --disable-aboutdlg --disable-splash
  --disable-tipdlg --disable-printarch --disable-postscript --disable-docview
  --disable-mdi --disable-mdidoc --disable-joystick --disable-sound
  --disable-taskbaricon --disable-notifmsg --disable-addremovectrl
  --disable-bannerwindow --disable-commandlinkbutton --disable-prefseditor
  --disable-rearrangectrl --disable-editablebox --disable-fswatcher
  --disable-secretstore --disable-dialupman --disable-fontpicker --disable-fontdlg
  --disable-colourpicker --disable-coldlg --disable-filepicker --disable-dirpicker
  --disable-hyperlink --disable-bmpcombobox --disable-odcombobox --disable-collpane
  --disable-infobar --disable-treebook --disable-toolbook --disable-listbook
  --disable-choicebook --disable-sash --disable-logwin --disable-richmsgdlg
  --disable-finddlg --disable-numberdlg
)
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain")
zlib_options=(--static)
png_options=(-DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF)
# hidapi is the one DLL: the tool loads it by name, so that a test can put the
# simulated adapter in its place.
hidapi_options=(-DBUILD_SHARED_LIBS=ON -DHIDAPI_BUILD_HIDTEST=OFF)
# mingw names a DLL libNAME.dll; Windows builds of hidapi are hidapi.dll. The
# prefix can only be changed after project() has loaded the platform's.
hidapi_project_hook='set(CMAKE_SHARED_LIBRARY_PREFIX "")'
gtest_options=(-DBUILD_GMOCK=ON -DBUILD_SHARED_LIBS=OFF)

# The two builds that do not go through the toolchain file get its release
# flags here: the stack protector, and the temporary folder kept out of
# __FILE__ (wxWidgets' assertions carry it into the executable).
c_flags() { echo "-fstack-protector-strong -ffile-prefix-map=$work=."; }

source_version() { # package -> the version `apt-get source` fetches
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    sed -n "s/.* $1_\(.*\)\.dsc .*/\1/p" | head -n 1
}

without_comments() { grep -vE '^[[:space:]]*(#|$)' "$@"; }

recipe_text() { # this recipe, as it is in the script, without comments
  local text
  text=$(sed -n '/^# ==== begin of the dependency recipe ====$/,/^# ==== end of the dependency recipe ====$/p' \
    "$script")
  [ "$(grep -c '^# ==== .* of the dependency recipe ====$' <<<"$text")" -eq 2 ] ||
    die "the dependency recipe's begin and end markers are missing from $script"
  without_comments <<<"$text"
}

deps_key() { # the text whose hash names the prefix
  local p v recipe versions
  recipe=$(recipe_text) || exit 1
  echo "recipe $(sha256sum <<<"$recipe" | cut -d' ' -f1)"
  echo "toolchain $(without_comments "$toolchain" | sha256sum | cut -d' ' -f1)"
  versions=$(dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' \
    "${build_packages[@]}" 2>/dev/null) || true
  for p in "${build_packages[@]}"; do
    v=$(awk -v p="$p" '$1 == "installed" && $2 == p { print $3 }' <<<"$versions")
    [ -n "$v" ] || die "package '$p' is not installed"
    echo "package $p $v"
  done
  for p in "${source_packages[@]}"; do
    v=$(source_version "$p")
    [ -n "$v" ] || die "source package '$p' is not known to apt (deb-src entry missing?)"
    echo "source $p $v"
  done
}

key_of() { printf '%s\n' "$1" | sha256sum | cut -c1-16; }

fetch() { # package -> source directory under $work
  local p=$1 dir
  (cd "$work/src" && apt-get source -qq "$p" >"$logs/fetch-$p.log" 2>&1) ||
    die "could not fetch source package '$p' (see $logs/fetch-$p.log)"
  # dpkg-source unpacks into NAME-UPSTREAMVERSION.
  dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$p-*" | head -n 1)
  [ -n "$dir" ] || die "source package '$p' fetched but not unpacked"
  # The installer ships each library's licence, as Debian states it.
  mkdir -p "$stage$prefix/share/licenses/$p"
  cp "$dir/debian/copyright" "$stage$prefix/share/licenses/$p/copyright"
  echo "$dir"
}

# A build's own clock can leak into a library (a version string that
# carries its build date): as Debian does, each package is built at the time
# of its changelog's latest entry, so that a prefix rebuilt months later is
# the same.
source_date() { # source dir -> seconds since 1970
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp ||
    die "no date in $1/debian/changelog"
}

run_logged() { # name, command... : runs with its output in the log
  local name=$1
  shift
  "$@" >>"$logs/$name.log" 2>&1 || {
    tail -n 40 "$logs/$name.log" >&2
    die "building '$name' failed (log: $logs/$name.log)"
  }
}

cmake_dep() { # name, source dir, options...
  local name=$1 src=$2
  shift 2
  run_logged "$name" cmake -S "$src" -B "$work/build/$name" "${cmake_common[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DLUMO_WIN_DEPS="$stage$prefix" "$@"
  run_logged "$name" cmake --build "$work/build/$name" -j "$jobs"
  DESTDIR=$stage run_logged "$name" cmake --install "$work/build/$name"
}

build_zlib() {
  local src
  src=$(fetch zlib)
  SOURCE_DATE_EPOCH=$(source_date "$src")
  (cd "$src" && CHOST=$host CC=$cc AR=$host-ar RANLIB=$host-ranlib CFLAGS="-O3 $(c_flags)" \
    run_logged zlib ./configure --prefix="$prefix" "${zlib_options[@]}")
  run_logged zlib make -C "$src" -j "$jobs" libz.a
  run_logged zlib make -C "$src" install DESTDIR="$stage"
}

build_wx() {
  local src
  src=$(fetch wxwidgets3.2)
  SOURCE_DATE_EPOCH=$(source_date "$src")
  mkdir -p "$work/build/wx"
  (cd "$work/build/wx" && run_logged wxwidgets3.2 "$src/configure" --prefix="$prefix" \
    "${wx_options[@]}" CC=$cc CXX=$cxx CPPFLAGS="-I$stage$prefix/include $(c_flags)" \
    LDFLAGS="-L$stage$prefix/lib -fstack-protector-strong")
  # configure writes the prefix into setup.h as wxINSTALL_PREFIX, which
  # wxGetInstallPrefix() returns: the build machine's folder, meaningless on
  # Windows, would enter every executable, and a prefix elsewhere (another
  # LUMO_WIN_DEPS_ROOT) would move every address after it.
  local setup
  setup=$(find "$work/build/wx/lib/wx/include" -path '*/wx/setup.h')
  [ "$(grep -c '^#define wxINSTALL_PREFIX ' "$setup")" -eq 1 ] ||
    die "wxWidgets' setup.h ($setup) has no single wxINSTALL_PREFIX to remove"
  sed -i 's|^#define wxINSTALL_PREFIX .*|/* wxINSTALL_PREFIX: none, see scripts/build-windows.sh */|' "$setup"
  run_logged wxwidgets3.2 make -C "$work/build/wx" -j "$jobs"
  run_logged wxwidgets3.2 make -C "$work/build/wx" install DESTDIR="$stage"
}

build_cmake_package() { # package, folder of its CMakeLists.txt, options...
  local p=$1 sub=$2 src
  shift 2
  src=$(fetch "$p")
  SOURCE_DATE_EPOCH=$(source_date "$src")
  cmake_dep "$p" "$src/$sub" "$@"
}

build_deps() {
  mkdir -p "$work/src" "$work/build" "$stage$prefix"
  # Set per package from its changelog; the configure scripts' messages and
  # sorting, and any date they format, follow neither the builder's locale nor
  # time zone.
  export SOURCE_DATE_EPOCH LC_ALL=C.UTF-8 TZ=UTC
  step "dependencies: zlib"
  build_zlib
  step "dependencies: libpng1.6"
  build_cmake_package libpng1.6 . "${png_options[@]}"
  step "dependencies: hidapi"
  printf '%s\n' "$hidapi_project_hook" >"$work/hidapi-project-hook.cmake"
  build_cmake_package hidapi . "${hidapi_options[@]}" \
    -DCMAKE_PROJECT_INCLUDE="$work/hidapi-project-hook.cmake"
  step "dependencies: googletest"
  build_cmake_package googletest . "${gtest_options[@]}"
  step "dependencies: wxwidgets3.2"
  build_wx
}

# Sets $prefix to a complete dependency prefix, building it when none with
# this key exists.
ensure_deps() {
  local key_text key
  key_text=$(deps_key)
  key=$(key_of "$key_text")
  prefix=$deps_root/$key
  if [ -f "$prefix/lumo-deps.key" ]; then
    step "dependencies: reusing $prefix"
    return
  fi
  step "dependencies: building $prefix (no prefix with this key yet)"
  mkdir -p "$deps_root"
  work=$(mktemp -d "$deps_root/.work-$key.XXXXXX")
  stage=$work/stage
  logs=$deps_root/logs/$key
  rm -rf "$logs" && mkdir -p "$logs"
  trap 'rm -rf "$work"' EXIT
  build_deps
  printf '%s\n' "$key_text" >"$stage$prefix/lumo-deps.key"
  # Complete or absent: the prefix appears in one rename. A half-built or
  # stale prefix under this name (no key file) is set aside first.
  if [ -e "$prefix" ]; then
    rm -rf "$prefix.old" && mv "$prefix" "$prefix.old" && rm -rf "$prefix.old"
  fi
  mv -T "$stage$prefix" "$prefix"
  rm -rf "$work"
  trap - EXIT
}

# ==== end of the dependency recipe ====

# ---- the tool ----------------------------------------------------------------

build_tool() { # [--packages: only what the packages hold]
  local dir=${LUMO_WIN_BUILD_DIR:-build-win} fresh=() targets=() stamp name
  step "lumo-update for Windows in $dir: the tool, the stand-in hidapi.dll, the tests, the packages"
  if [ "${1:-}" = "--packages" ]; then
    step "(only the executables and the packages)"
    targets=(--target lumo_package)
  fi
  # The packages carry the last commit's time, not the build's, and the zip's
  # DOS times are written as UTC.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
      die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
    export SOURCE_DATE_EPOCH
  fi
  export TZ=UTC
  # Packing this build again (signed, or with a release's signatures
  # attached: scripts/check-signed-windows.sh) gives the same bytes only at
  # the same time.
  mkdir -p "$dir"
  echo "$SOURCE_DATE_EPOCH" >"$dir/lumo-source-date-epoch"
  # A build folder keeps the flags and paths of the toolchain file and prefix
  # it was first configured with; a new one of either configures it afresh.
  stamp="$prefix $(sha256sum <cmake/mingw-w64-x86_64.cmake | cut -c1-16)"
  if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir/lumo-configured-with" 2>/dev/null)" != "$stamp" ]; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLUMO_WIN_DEPS="$prefix" \
    -DwxWidgets_CONFIG_EXECUTABLE="$prefix/bin/wx-config" \
    -DLUMO_WERROR=ON -DLUMO_BUILD_BENCHMARKS=OFF >/dev/null
  echo "$stamp" >"$dir/lumo-configured-with"
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
  # The unsigned packages always: the reproducible ones, which the
  # reproducibility check compares and the signed ones are checked against.
  rm -rf "$dir/signed" "$dir/signing"
  (cd "$dir" && env -u LUMO_SIGN_PKCS12 -u LUMO_SIGN_PASSWORD_FILE -u LUMO_SIGN_FROM \
    cpack -G "NSIS;ZIP" >/dev/null) || die "cpack failed"
  name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
  if [ -z "${LUMO_SIGN_PKCS12:-}" ]; then
    step "packages, UNSIGNED (no LUMO_SIGN_PKCS12): for tests, not for publication"
    ls -l "$dir/$name.exe" "$dir/$name.zip"
    (cd "$dir" && sha256sum "$name.exe" "$name.zip")
    return 0
  fi
  step "packages, unsigned (the reproducible ones, which the signed ones are checked against)"
  (cd "$dir" && sha256sum "$name.exe" "$name.zip")
  step "packages, signed with $LUMO_SIGN_PKCS12, in $dir/signed"
  (cd "$dir" && LUMO_SIGN_WORK="$PWD/signing" cpack -G "NSIS;ZIP" -B "$PWD/signed" >signing.log 2>&1) || {
    grep -E 'sign-windows|osslsigncode|rror' "$dir/signing.log" | tail -n 30 >&2
    die "signed packing failed (log: $dir/signing.log)"
  }
  cat "$dir/signing/record.txt"
  bash scripts/check-signed-windows.sh "$dir/signed" "$dir"
  ls -l "$dir/signed/$name.exe" "$dir/signed/$name.zip"
  (cd "$dir/signed" && sha256sum "$name.exe" "$name.zip")
}

# With a certificate named, it must do for code signing before anything is
# built; its paths must hold wherever cpack and makensis run.
check_signing() {
  [ -n "${LUMO_SIGN_PKCS12:-}" ] || return 0
  local faults path
  # shellcheck source=release-checks.sh
  source scripts/release-checks.sh
  faults=$(secrets_outside_faults . "$LUMO_SIGN_PKCS12" "${LUMO_SIGN_PASSWORD_FILE:-}") ||
    die "refused: $faults"
  faults=$(code_signing_certificate_faults "$LUMO_SIGN_PKCS12" "${LUMO_SIGN_PASSWORD_FILE:-}" \
    "${LUMO_SIGN_CA_FILE:-}") ||
    die "refused: $faults"
  echo "$faults"
  for path in LUMO_SIGN_PKCS12 LUMO_SIGN_PASSWORD_FILE LUMO_SIGN_CA_FILE; do
    [ -z "${!path:-}" ] || export "$path=$(realpath "${!path}")"
  done
}

main() {
  if [ "${1:-}" = "--print-key" ]; then
    local key_text
    key_text=$(deps_key)
    printf '%s\nkey %s\n' "$key_text" "$(key_of "$key_text")"
    return 0
  fi
  setup
  check_signing
  # In a subshell: the recipe exports its own SOURCE_DATE_EPOCH (each
  # library's changelog date), locale and time zone, which the tool's build
  # must not inherit from a run that built the prefix. A plain subshell on
  # its own: in $(...) or before || or && it would not stop at the first
  # failure (errexit).
  prefix_file=$(mktemp)
  trap 'rm -f "$prefix_file"' EXIT
  (
    ensure_deps
    echo "$prefix" >"$prefix_file"
  )
  prefix=$(cat "$prefix_file")
  rm -f "$prefix_file"
  trap - EXIT
  if [ "${1:-}" = "--deps" ]; then
    echo "$prefix"
    return 0
  fi
  build_tool "$@"
}

# One line, read before anything runs: an edit of this file during a build
# cannot change what the running build does.
main "$@"; exit $?
