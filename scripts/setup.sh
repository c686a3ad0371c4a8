#!/usr/bin/env bash
# Installs everything this project needs to build, run and test on Debian 12.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libwxgtk3.2-dev libhidapi-dev zlib1g-dev
  umockdev libumockdev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xdotool x11-utils imagemagick xauth libx11-dev
  at-spi2-core dbus-daemon
  desktop-file-utils appstream
  dpkg-dev lintian man-db groff-base devscripts diffoscope-minimal
  strip-nondeterminism reprotest faketime disorderfs locales-all unzip
  osslsigncode openssl gnupg
  python3
  gettext i18nspector python3-polib wx3.2-i18n fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
