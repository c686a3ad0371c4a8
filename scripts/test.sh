#!/usr/bin/env bash
# Sets everything up on Debian 12, builds, and runs every test: the plain
# build, the device tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the window and worker tests under ThreadSanitizer. GUI tests run on a
# private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() { # dir, extra ctest args...
  local dir=$1; shift
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== plain build: every test"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=address \
  -DLUMO_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan -L 'device|gui'

echo "== ThreadSanitizer"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=thread \
  -DLUMO_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" run_ctest build-tsan -L gui
