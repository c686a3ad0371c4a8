#!/usr/bin/env bash
# Runs a long build and stops it when it stops making progress, not when it
# is merely slow: progress is new output of the command or any change to the
# files under the folders watched (its logs). After QUIET-SECONDS without
# either, the command and every process it started are killed and the
# watchdog fails (status 124), saying so. Otherwise the command's own status
# is the watchdog's. The command's output is passed through.
# Usage: scripts/watchdog.sh QUIET-SECONDS [--watch FOLDER]... -- COMMAND...
set -uo pipefail

usage() {
  echo "usage: watchdog.sh QUIET-SECONDS [--watch FOLDER]... -- COMMAND..." >&2
  exit 2
}
quiet=${1:-}
[[ $quiet =~ ^[1-9][0-9]*$ ]] || usage
shift
watched=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  [ "$1" = --watch ] && [ $# -ge 2 ] || usage
  watched+=("$2")
  shift 2
done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || usage
shift

# Looks often enough to stop within a tenth of the bound (at least a second,
# at most half a minute apart).
poll=$((quiet / 10))
((poll < 1)) && poll=1
((poll > 30)) && poll=30

out=$(mktemp "${TMPDIR:-/tmp}/lumo-watchdog.XXXXXX")
# In the watchdog's own process group, not one of its own: sudo may still ask
# for a password on the terminal.
"$@" >"$out" 2>&1 &
pid=$!
tail -n +1 -f --pid="$pid" "$out" &
tail_pid=$!

tree() { # process -> it and all its descendants
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
stop() { # signal: to the command and every process it started
  local pids
  # Frozen first, so that none starts another while the tree is read.
  pids=$(tree "$pid")
  # shellcheck disable=SC2086 # a list of process ids
  kill -STOP $pids 2>/dev/null
  pids=$(tree "$pid" | sort -u - <(echo "$pids"))
  # shellcheck disable=SC2086
  kill -"$1" $pids 2>/dev/null
  # shellcheck disable=SC2086
  kill -CONT $pids 2>/dev/null
}
trap 'stop TERM; wait "$tail_pid"; rm -f "$out"; exit 130' INT TERM

state() { # what changes when the command makes progress
  stat -c '%s' "$out"
  [ ${#watched[@]} -eq 0 ] ||
    find "${watched[@]}" -printf '%p %s %T@\n' 2>/dev/null | LC_ALL=C sort | sha256sum
}

last=$(state)
last_change=$SECONDS
stalled=0
while kill -0 "$pid" 2>/dev/null; do
  sleep "$poll"
  now=$(state)
  if [ "$now" != "$last" ]; then
    last=$now
    last_change=$SECONDS
  elif ((SECONDS - last_change >= quiet)); then
    stalled=$((SECONDS - last_change))
    pids=$(tree "$pid")
    stop TERM
    for _ in 1 2 3 4 5; do
      alive=$(for p in $pids; do kill -0 "$p" 2>/dev/null && echo "$p"; done)
      [ -n "$alive" ] || break
      sleep 1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null
    break
  fi
done
wait "$pid"
status=$?
wait "$tail_pid"
rm -f "$out"
if [ "$stalled" -gt 0 ]; then
  echo "watchdog: no progress for $stalled s (no output, no change in" \
    "${watched[*]:-no folder}; bound $quiet s): stopped $*" >&2
  exit 124
fi
exit "$status"
