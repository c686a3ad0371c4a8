#!/usr/bin/env python3
"""Start-up of the real program to its window painted, in English (LANG=C)
and with a catalog (LANGUAGE=de, ja): runs each alternately on one private
Xvfb display and prints the median, quartiles and the difference to
English. With --cli, the command line too, to its first line of output:
`--version` in English and German (start-up alone), and `list` against the
simulated adapter (start-up and one search), with no display; then how many
times faster than the window in English the command line starts. Figures,
not a test.

Usage: startup_benchmark.py --tool build/app/lumo-update
         --probe build/bench/liblumo_startup_probe.so [--runs 40]
         [--cli build/cli/lumo-update-cli --sim build/sim/liblumo-sim.so]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

LANGUAGES = [("English (LANG=C)", {"LANG": "C"}),
             ("German (LANGUAGE=de)", {"LANGUAGE": "de", "LANG": "C"}),
             ("Japanese (LANGUAGE=ja)", {"LANGUAGE": "ja", "LANG": "C"})]
# The command line's runs: name, arguments, environment (None: the simulated
# adapter preloaded).
CLI_RUNS = [("cli --version, English", ["--version"], {"LANG": "C"}),
            ("cli --version, German", ["--version"], {"LANGUAGE": "de", "LANG": "C"}),
            ("cli list, simulated adapter", ["list"], None)]
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                             "1280x1024x24", "-nolisten", "tcp"], pass_fds=[write_end],
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        return xvfb, ":" + f.readline().strip()


def one_run(tool, probe, display, language_env, stamp):
    env = {k: v for k, v in os.environ.items()
           if k not in LANGUAGE_VARIABLES + ("XAUTHORITY",)}
    env.update(language_env, DISPLAY=display, LD_PRELOAD=probe, LUMO_STARTUP_PROBE=stamp)
    if os.path.exists(stamp):
        os.remove(stamp)
    started = time.monotonic_ns()
    subprocess.run([tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=True)
    with open(stamp) as f:
        return (int(f.read()) - started) / 1e6


def one_cli_run(cli, sim, state_home, args, language_env):
    """Milliseconds from the start to the command line's first line of
    output, read as it arrives; no display."""
    env = {k: v for k, v in os.environ.items()
           if k not in LANGUAGE_VARIABLES + ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    env["XDG_STATE_HOME"] = state_home  # the runs' history is not the user's
    if language_env is None:
        env.update(LANG="C", LD_PRELOAD=sim, LUMO_SIM="record=default")
    else:
        env.update(language_env)
    started = time.monotonic_ns()
    with subprocess.Popen([cli] + args, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL) as proc:
        line = proc.stdout.readline()
        first = time.monotonic_ns()
        proc.stdout.read()
        status = proc.wait(timeout=60)
    if not line or status != 0:
        raise SystemExit(f"lumo-update-cli {' '.join(args)}: status {status}, first line {line!r}")
    return (first - started) / 1e6


def print_table(title, runs, times, reference):
    print(title)
    print(f"{'run':<30} {'median':>8} {'q1':>8} {'q3':>8} {'vs first':>9}")
    for name in runs:
        q1, median, q3 = statistics.quantiles(times[name], n=4)
        print(f"{name:<30} {median:8.1f} {q1:8.1f} {q3:8.1f} "
              f"{(median / reference - 1) * 100:+8.1f}%")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--cli", help="lumo-update-cli, to time it too")
    parser.add_argument("--sim", help="liblumo-sim.so, for the command line's list")
    args = parser.parse_args()
    if args.cli and not args.sim:
        parser.error("--cli needs --sim")
    cli_runs = CLI_RUNS if args.cli else []
    xvfb, display = start_display()
    times = {name: [] for name, _ in LANGUAGES}
    times.update({name: [] for name, _, _ in cli_runs})
    try:
        with tempfile.TemporaryDirectory() as folder:
            stamp = os.path.join(folder, "painted")
            state_home = os.path.join(folder, "state")

            def window(env):
                return one_run(args.tool, args.probe, display, env, stamp)

            def command_line(cli_args, env):
                return one_cli_run(args.cli, args.sim, state_home, cli_args, env)

            for _, env in LANGUAGES:  # warm the page cache once
                window(env)
            for _, cli_args, env in cli_runs:
                command_line(cli_args, env)
            for _ in range(args.runs):  # alternate, so that load drifts hit all alike
                for name, env in LANGUAGES:
                    times[name].append(window(env))
                for name, cli_args, env in cli_runs:
                    times[name].append(command_line(cli_args, env))
    finally:
        xvfb.terminate()
        xvfb.wait()
    english = statistics.median(times[LANGUAGES[0][0]])
    print_table(f"start-up to the window painted, {args.runs} runs each, ms",
                [name for name, _ in LANGUAGES], times, english)
    if not cli_runs:
        return
    cli_english = statistics.median(times[CLI_RUNS[0][0]])
    print()
    print_table(f"the command line's start-up to its first line of output, {args.runs} runs "
                "each, ms", [name for name, _, _ in cli_runs], times, cli_english)
    print()
    print(f"window {english:.1f} ms, command line {cli_english:.1f} ms (medians, English): "
          f"the command line starts {english / cli_english:.1f} times faster "
          f"(at least 5 expected)")


if __name__ == "__main__":
    main()
