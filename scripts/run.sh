#!/usr/bin/env bash
# Sets everything up on Debian 12, builds, and starts lumo-update.
#
#   scripts/run.sh                        the real adapter over USB
#   scripts/run.sh --simulated            the simulated adapter (an adapter
#                                         with an old bootloader and application)
#   scripts/run.sh --simulated 'SCENARIO' the simulated adapter as described
#                                         (see "Scenario syntax" in docs/development.md)
set -euo pipefail
cd "$(dirname "$0")/.."

demo_scenario='boot=0x0201;record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678'

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lumo-update lumo_sim_preload

if [ "${1:-}" = "--simulated" ]; then
  export LD_PRELOAD="$PWD/build/sim/liblumo-sim.so"
  export LUMO_SIM="${2:-$demo_scenario}"
fi
status=0
build/app/lumo-update || status=$?
# The tool ends with status -1 (255) on every normal close.
[ "$status" -eq 255 ] && exit 0
exit "$status"
