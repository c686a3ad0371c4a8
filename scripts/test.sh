#!/usr/bin/env bash
# Sets everything up on Debian 12, builds, and runs every test:
#   1. the plain build: unit, GUI and end-to-end tests;
#   2. the whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the window, worker and update tests under ThreadSanitizer;
#   4. the hostile-adapter fuzz target for a bounded time (clang, libFuzzer);
#   5. install into a staging folder, validate, and build the Debian package
#      (hardening checked), then build it twice more with reprotest, the
#      second build varied, and compare the bytes;
#   6. the Windows build (dependencies from Debian's sources, built once under
#      a watchdog that stops only a build making no progress, then cached), its
#      device tests, its window at three DPI settings and its installer end
#      to end, under Wine, unsigned and signed with a throwaway certificate
#      (every signature checked, faults fed to the check); then a second
#      build by reprotest, varied, against
#      the same dependency prefix, compared file by file (the quick mode: a
#      release runs --full, which rebuilds the prefix too; docs/releasing.md);
#   7. the job benchmark's and the start-up benchmark's figures (printed, not judged).
# GUI tests run on private Xvfb displays.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
fuzz_seconds=${LUMO_FUZZ_SECONDS:-120}

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DLUMO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() { # dir, extra ctest args...
  local dir=$1; shift
  # -noreset: an X server that resets whenever its last client leaves
  # refuses the next test for a moment.
  xvfb-run -a -s "-noreset -screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== plain build: every test"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every test"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=address \
  -DLUMO_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan

echo "== ThreadSanitizer: window, worker and update tests"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=thread \
  -DLUMO_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" run_ctest build-tsan -L gui

echo "== fuzzing the device library with a hostile adapter for ${fuzz_seconds} s"
configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DLUMO_SANITIZE=fuzzer -DLUMO_BUILD_FUZZERS=ON \
  -DLUMO_BUILD_APP=OFF -DLUMO_BUILD_TESTS=OFF
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
fuzz_status=0
build-fuzz/fuzz/device_fuzzer -max_total_time="$fuzz_seconds" -print_final_stats=1 \
  "$corpus" fuzz/corpus >"$corpus/fuzz.log" 2>&1 || fuzz_status=$?
grep -E '(DONE|stat::)' "$corpus/fuzz.log" || true
if [ "$fuzz_status" -ne 0 ]; then
  tail -n 60 "$corpus/fuzz.log"
  exit "$fuzz_status"
fi

echo "== install and package"
bash scripts/check-install.sh build

echo "== reproducible Debian package: two builds of the commit, the second varied, compared byte for byte"
bash scripts/check-reproducible-deb.sh build-repro

echo "== Windows: the dependency prefix, cross-built from Debian's sources (zlib, libpng, hidapi,"
echo "   googletest, wxWidgets): about 45 minutes on two cores the first time, then"
echo "   cached in ${LUMO_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/lumo-win-deps} and reused"
# A slow machine is no fault: the prefix's build is stopped only when its
# logs and output show no progress for 20 minutes (a hang).
deps_logs=${LUMO_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/lumo-win-deps}/logs
bash scripts/watchdog.sh "${LUMO_DEPS_QUIET_SECONDS:-1200}" --watch "$deps_logs" -- \
  bash scripts/build-windows.sh --deps

echo "== Windows: the tool's cross build, then under Wine the device tests and the installer end to end,"
echo "   unsigned and signed with a throwaway certificate"
# Bounds: the tool's build against the prefix, then each ctest TIMEOUT.
timeout 2700 bash scripts/build-windows.sh
ctest --test-dir build-win --output-on-failure -L windows

echo "== Windows: a second build, varied, gives the same installer, zip and files in them"
timeout 1200 bash scripts/check-reproducible-windows.sh

echo "== job benchmark (figures only)"
xvfb-run -a -s "-noreset -screen 0 1280x1024x24" build/bench/job_benchmark 1 2>/dev/null

echo "== start-up benchmark: English, German and Japanese; the command line against the window (figures only)"
python3 bench/startup_benchmark.py --tool build/app/lumo-update \
  --probe build/bench/liblumo_startup_probe.so --runs 20 \
  --cli build/cli/lumo-update-cli --sim build/sim/liblumo-sim.so
