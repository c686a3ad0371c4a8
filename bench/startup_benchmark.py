#!/usr/bin/env python3
"""Start-up of the real program to its window painted, in English (LANG=C)
and with a catalog (LANGUAGE=de, ja): runs each alternately on one private
Xvfb display and prints the median, quartiles and the difference to
English. Figures, not a test.

Usage: startup_benchmark.py --tool build/app/lumo-update
         --probe build/bench/liblumo_startup_probe.so [--runs 40]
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
           if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "XAUTHORITY")}
    env.update(language_env, DISPLAY=display, LD_PRELOAD=probe, LUMO_STARTUP_PROBE=stamp)
    if os.path.exists(stamp):
        os.remove(stamp)
    started = time.monotonic_ns()
    subprocess.run([tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=True)
    with open(stamp) as f:
        return (int(f.read()) - started) / 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--runs", type=int, default=40)
    args = parser.parse_args()
    xvfb, display = start_display()
    try:
        with tempfile.TemporaryDirectory() as folder:
            stamp = os.path.join(folder, "painted")
            for _, env in LANGUAGES:  # warm the page cache once
                one_run(args.tool, args.probe, display, env, stamp)
            times = {name: [] for name, _ in LANGUAGES}
            for _ in range(args.runs):  # alternate, so that load drifts hit all alike
                for name, env in LANGUAGES:
                    times[name].append(one_run(args.tool, args.probe, display, env, stamp))
    finally:
        xvfb.terminate()
        xvfb.wait()
    english = statistics.median(times[LANGUAGES[0][0]])
    print(f"start-up to the window painted, {args.runs} runs each, ms")
    print(f"{'language':<24} {'median':>8} {'q1':>8} {'q3':>8} {'vs English':>11}")
    for name, _ in LANGUAGES:
        q1, median, q3 = statistics.quantiles(times[name], n=4)
        print(f"{name:<24} {median:8.1f} {q1:8.1f} {q3:8.1f} "
              f"{(median / english - 1) * 100:+10.1f}%")


if __name__ == "__main__":
    main()
