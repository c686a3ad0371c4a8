#!/usr/bin/env bash
# Runs a long build and stops it when it stops making progress, not when it
# is merely slow: progress is new output of the command or any change to the
# files under the folders watched (its logs). After QUIET-SECONDS without
# either, the command and every process it started are stopped (TERM, then
# KILL for what is left after a grace period: a hung command may well
# ignore TERM) and the watchdog fails (status 124), saying so. Stopped
# itself (INT, TERM), it stops the command the same way (status 130).
# Otherwise the command's own status is the watchdog's. The command's output
# is passed through.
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

# A command that does not end on TERM is killed this long after it.
grace=5

tree() { # processes -> they, all their descendants, and the members of any
  # process group one of them leads (a child in a group of its own that
  # lost its parent is still part of the command)
  local p child
  for p in "$@"; do
    echo "$p"
    for child in $(pgrep -P "$p"); do tree "$child"; done
    if [ "$(ps -o pgid= -p "$p" 2>/dev/null | tr -d ' ')" = "$p" ]; then
      pgrep -g "$p" | grep -vx "$p"
    fi
  done | sort -u
}
signal_all() { # signal, processes: to them and every process they started
  local sig=$1 pids
  shift
  # Frozen first, so that none starts another while the tree is read.
  pids=$(tree "$@")
  # shellcheck disable=SC2086 # a list of process ids
  kill -STOP $pids 2>/dev/null
  # shellcheck disable=SC2086
  pids=$(tree $pids)
  # shellcheck disable=SC2086
  kill -"$sig" $pids 2>/dev/null
  # shellcheck disable=SC2086
  kill -CONT $pids 2>/dev/null
}
end_command() { # TERM to the command's processes; KILL to those still
  # there after the grace period, a command that ignores TERM included
  local seen alive _
  seen=$(tree "$pid")
  # shellcheck disable=SC2086
  signal_all TERM $seen
  for _ in $(seq "$grace"); do
    alive=$(for p in $seen; do kill -0 "$p" 2>/dev/null && echo "$p"; done)
    [ -n "$alive" ] || return 0
    sleep 1
  done
  # The ones seen before, whose parents may be gone, and all they started.
  # shellcheck disable=SC2086
  signal_all KILL $seen
}
pause_pid=
trap 'end_command; kill "$pause_pid" 2>/dev/null; wait "$tail_pid"; rm -f "$out"; exit 130' INT TERM

state() { # what changes when the command makes progress
  stat -c '%s' "$out"
  [ ${#watched[@]} -eq 0 ] ||
    find "${watched[@]}" -printf '%p %s %T@\n' 2>/dev/null | LC_ALL=C sort | sha256sum
}

last=$(state)
last_change=$SECONDS
stalled=0
while kill -0 "$pid" 2>/dev/null; do
  # In the background: a TERM or Ctrl-C is acted on at once, not after the pause.
  sleep "$poll" &
  pause_pid=$!
  wait "$pause_pid"
  now=$(state)
  if [ "$now" != "$last" ]; then
    last=$now
    last_change=$SECONDS
  elif ((SECONDS - last_change >= quiet)); then
    stalled=$((SECONDS - last_change))
    end_command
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
