#!/usr/bin/env bash
# Sets everything up on Debian 12, builds, and starts lumo-update. The
# options are checked before anything is set up or built: a mistyped one
# stops here rather than starting the tool against the adapter over USB.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/run.sh [--simulated ['SCENARIO']]
Sets up Debian 12's packages, builds, and starts lumo-update.

  scripts/run.sh                        the real adapter over USB
  scripts/run.sh --simulated            the simulated adapter (an adapter
                                        with an old bootloader and application)
  scripts/run.sh --simulated 'SCENARIO' the simulated adapter as described
                                        (see "Scenario syntax" in docs/development.md)
  scripts/run.sh --help, -h             this text
USAGE
}

bad_usage() {
  echo "run.sh: $*" >&2
  usage >&2
  exit 2
}

simulated=0
scenario='boot=0x0201;record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678'
case "${1-}" in
  --help | -h)
    [ $# -eq 1 ] || bad_usage "$1 takes no further argument"
    usage
    exit 0
    ;;
  --simulated)
    [ $# -le 2 ] || bad_usage "--simulated takes one scenario at most"
    simulated=1
    if [ $# -eq 2 ]; then
      [ -n "$2" ] || bad_usage "--simulated: the scenario is empty"
      scenario=$2
    fi
    ;;
  "")
    [ $# -eq 0 ] || bad_usage "an empty argument"
    ;;
  *) bad_usage "unknown option: $1" ;;
esac

cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lumo-update lumo_sim_preload

if [ "$simulated" -eq 1 ]; then
  preload=$PWD/build/sim/liblumo-sim.so
  # Without it the tool would run against the real hidapi, and so any
  # adapter plugged in, with a scenario in LUMO_SIM.
  if [ ! -f "$preload" ]; then
    echo "run.sh: the simulated adapter ($preload) was not built" >&2
    exit 1
  fi
  export LD_PRELOAD=$preload
  export LUMO_SIM="$scenario"
else
  # A scenario left in the environment names no simulated adapter here:
  # the real one is the one asked for.
  unset LUMO_SIM
fi
# The tool's own status: a window that could not open (no display) is a
# failure.
exec build/app/lumo-update
