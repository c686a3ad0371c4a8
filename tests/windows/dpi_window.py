#!/usr/bin/env python3
"""The window under Wine at 96, 144 and 192 DPI (100, 150 and 200 % scaling):
lumo-update.exe runs in a fresh Wine prefix with the simulated adapter in
place of hidapi.dll, searches once, and is measured and photographed at each
scaling. At 150 and 200 % the window must be 1.5 and 2 times as large as at
100 %, with the same layout: its margins and its gauge scale alike, and no
control reaches the window's edge (a clipped one would).

What is measured, from outside: the window's size (xdotool), and in its
screenshot the box around everything that is not background (the margins
to the edges) and the longest horizontal line of one colour, which is the
gauge's frame (at least 300 pixels at 100 %).

Usage: dpi_window.py --exe EXE --sim DLL --wm-close W --out DIR [--shots DIR]
"""
import argparse
import collections
import pathlib
import shutil
import subprocess
import sys

from e2e_installer import WineSession, in_fresh_wine  # puts ../e2e on the path
from e2e import CLOSED, Failure, check

SCENARIO = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678;boot=0x0201"
DPIS = [96, 144, 192]
TOLERANCE = 0.08  # of a ratio; fonts do not scale exactly with the DPI
GAUGE_MIN = 300  # the gauge's minimum width at 96 DPI
GRIP = 20  # the size grip's corner at 96 DPI, left out of the content box
# 2x a window of about 650 x 280 fits; a fit never exceeds the screen.
SCREEN = "2560x1600x24"
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def read_ppm(path):
    """(width, height, rows of (r, g, b)) of a screenshot, through ImageMagick."""
    data = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True,
                          check=True, timeout=60).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # P6 width height maxval, whitespace-separated
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    check(fields[0] == b"P6", f"not a PPM: {fields[0]!r}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def measure(path, scale):
    """Margins (left, top, right, bottom) of the content and the longest
    horizontal run of one non-background colour, in the screenshot."""
    width, height, rows = read_ppm(path)
    background = collections.Counter(p for row in rows for p in row).most_common(1)[0][0]
    grip = round(GRIP * scale)
    xs, ys, longest = [], [], 0
    for y, row in enumerate(rows):
        run, last = 0, None
        for x, p in enumerate(row):
            if p == background:
                run, last = 0, None
                continue
            run = run + 1 if p == last else 1
            last = p
            longest = max(longest, run)
            if not (x >= width - grip and y >= height - grip):
                xs.append(x)
                ys.append(y)
    check(xs, f"{path}: nothing drawn but background")
    margins = (min(xs), min(ys), width - 1 - max(xs), height - 1 - max(ys))
    return {"size": (width, height), "margins": margins, "gauge": longest}


def geometry(session):
    out = session._x("xdotool", "getwindowgeometry", session.window).stdout
    for line in out.splitlines():
        if "Geometry:" in line:
            w, h = line.split()[-1].split("x")
            return int(w), int(h)
    raise Failure(f"no geometry in {out!r}")


def set_dpi(wine, dpi):
    # Wine reads the scaling at a process start from the user's LogPixels.
    wine.wait_idle()
    done = wine.run("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                    str(dpi), "/f", timeout=120)
    check(done.returncode == 0, f"reg add LogPixels={dpi} failed: {done.stderr[-300:]}")
    wine.wait_idle()


def run_at(paths, wine, folder, dpi, shots):
    set_dpi(wine, dpi)
    s = WineSession(paths, SCENARIO, wine, str(folder / "lumo-update.exe"))
    try:
        s.keys("space")  # "Search" has the focus: the labels get their texts
        s.wait_completions(1, timeout=120)
        size = geometry(s)
        shot = s.screenshot(shots / f"window-wine-{dpi}dpi.png")
        found = measure(shot, dpi / 96)
        check(found["size"] == size, f"screenshot {found['size']} is not the window {size}")
        s.close()
        code, _ = s.wait_exit(timeout=60)
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
        print(f"{dpi} DPI: window {size[0]}x{size[1]}, margins (left, top, right, bottom) "
              f"{found['margins']}, gauge frame {found['gauge']} px; {shot}")
        return found
    finally:
        s.finish()


def near(value, expected):
    return abs(value - expected) <= TOLERANCE * expected


def check_scaled(at):
    base = at[96]
    check(base["gauge"] >= GAUGE_MIN, f"96 DPI: gauge frame {base['gauge']} < {GAUGE_MIN}")
    for dpi, found in at.items():
        check(all(m > 0 for m in found["margins"]),
              f"{dpi} DPI: content reaches the window's edge: margins {found['margins']}")
        scale = dpi / 96
        for i, what in enumerate(("width", "height")):
            check(near(found["size"][i], scale * base["size"][i]),
                  f"{dpi} DPI: window {what} {found['size'][i]}, not about {scale} x "
                  f"{base['size'][i]}")
        check(near(found["gauge"], scale * base["gauge"]),
              f"{dpi} DPI: gauge frame {found['gauge']}, not about {scale} x {base['gauge']}")
        # Margins are a few pixels: a pixel or two of a font's bearing counts.
        for name, m, m0 in zip(("left", "top", "right", "bottom"), found["margins"],
                               base["margins"]):
            check(abs(m - scale * m0) <= max(2, TOLERANCE * scale * m0),
                  f"{dpi} DPI: {name} margin {m}, not about {scale} x {m0}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--wm-close", dest="wm_close", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--shots", help="where the screenshots go (default: --out)")
    paths = parser.parse_args()
    shots = pathlib.Path(paths.shots or paths.out)
    shots.mkdir(parents=True, exist_ok=True)

    def body(wine, root):
        done = wine.run("wineboot", "-i", timeout=300)
        check(done.returncode == 0, f"wineboot failed: {done.stderr[-500:]}")
        # The tool with the simulated adapter beside it as hidapi.dll.
        folder = root / "app"
        folder.mkdir()
        shutil.copyfile(paths.exe, folder / "lumo-update.exe")
        shutil.copyfile(paths.sim, folder / "hidapi.dll")
        at = {dpi: run_at(paths, wine, folder, dpi, shots) for dpi in DPIS}
        check_scaled(at)
        print("the window scales with the DPI: size, margins and gauge within "
              f"{TOLERANCE:.0%}, no control at its edge")

    return in_fresh_wine("dpi", body, SCREEN)


if __name__ == "__main__":
    sys.exit(main())
