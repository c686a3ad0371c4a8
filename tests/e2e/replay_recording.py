#!/usr/bin/env python3
"""Replays one checked-in recording (tests/recordings/) through the real
lumo-update-cli and the simulated adapter (LUMO_SIM replay=FILE): the
program must ask the recorded exchanges, all of them, and end as the
recorded run ended: its exit status, and its history line's outcome, step
and reason (--history), or a field of its JSON (--json KEY=VALUE, of the
first adapter listed). A request the recording does not hold ends the
program with status 86, which fails the test with the exchange named.

Usage: replay_recording.py --cli CLI --sim SIM --recording FILE --status N
         [--history OUTCOME:STEP:REASON] [--json KEY=VALUE] [--preload-first LIB]
         -- ARGUMENTS...
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--recording", required=True)
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--history")
    parser.add_argument("--json", action="append", default=[])
    parser.add_argument("--preload-first")
    parser.add_argument("arguments", nargs="+")
    a = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="lumo-replay-") as state:
        env = dict(os.environ, LANG="C", LANGUAGE="", LC_ALL="", XDG_STATE_HOME=state,
                   LUMO_SIM=f"replay={a.recording}",
                   LD_PRELOAD=":".join(p for p in (a.preload_first, a.sim) if p))
        done = subprocess.run([a.cli] + a.arguments, env=env, capture_output=True, text=True,
                              timeout=120)
        print(f"{a.recording}: {' '.join(a.arguments)}: status {done.returncode}")
        failures = []
        if done.returncode != a.status:
            failures.append(f"status {done.returncode}, the recorded run's {a.status}: "
                            f"{done.stderr.strip()[-800:]}")
        if a.history:
            lines = (pathlib.Path(state) / "lumo-update" / "history.jsonl").read_text().splitlines()
            last = json.loads(lines[-1])
            got = ":".join(str(last.get(k) or "") for k in ("outcome", "step", "reason"))
            if got != a.history:
                failures.append(f"history {got}, the recorded run's {a.history}")
        for pair in a.json:
            key, _, value = pair.partition("=")
            adapters = json.loads(done.stdout or "{}").get("adapters") or [{}]
            if str(adapters[0].get(key)) != value:
                failures.append(f"{key} is {adapters[0].get(key)!r}, the recorded run's {value!r}")
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print("replayed as recorded")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
