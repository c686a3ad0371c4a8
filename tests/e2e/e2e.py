"""Drives the real lumo-update binary on a private Xvfb display, with the
simulated adapter preloaded, the way a user would: keys and a window
manager's close request. What the adapter saw comes back from the
simulator's live trace and its state dump."""
import os
import pathlib
import re
import subprocess
import tempfile
import threading
import time

TITLE = "Norel QX7 Adapter Firmware Update Tools V2.4.0"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Session:
    screen = "1024x768x24"  # of the private display

    def __init__(self, paths, scenario, name, preload=(), environment=None):
        self.paths = paths
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=f"lumo-e2e-{name}-"))
        self.dump_path = self.dir / "dump.txt"
        self.trace_path = self.dir / "trace.txt"
        env = dict(os.environ)
        env.pop("XAUTHORITY", None)  # our server needs none; never use another's
        # A sanitizer runtime, when the tool has one, must load before anything.
        first = [p for p in (getattr(paths, "preload_first", None), paths.sim) if p]
        env["LD_PRELOAD"] = ":".join(first + list(preload))
        env.update(environment or {})
        # No scenario: the stand-in is preloaded without LUMO_SIM at all.
        env.pop("LUMO_SIM", None)
        if scenario is not None:
            env["LUMO_SIM"] = f"{scenario};dump={self.dump_path};trace={self.trace_path}"
        self._start(env)
        try:
            self.window = self._find_window()
        except Failure:
            self.finish()
            raise

    def _start(self, env):
        self.stderr_lines = []
        self._start_display()
        env["DISPLAY"] = self.display
        self.started = time.monotonic()
        self.proc = subprocess.Popen([self.paths.tool], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    # ---- display and window -------------------------------------------------
    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            # -noreset: an X server that resets whenever its last client
            # leaves refuses the next one for a moment.
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", self.screen,
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(self.dir / "xvfb.log", "w"))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.display = f":{number}"
        # Only start the tool once the server answers.
        deadline = time.monotonic() + 30
        while self._x("xdpyinfo").returncode != 0:
            check(time.monotonic() < deadline, f"display {self.display} never answered")
            time.sleep(0.05)

    def _x(self, *args, **kwargs):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("XAUTHORITY", None)
        return subprocess.run(list(args), env=env, capture_output=True, text=True,
                              timeout=30, **kwargs)

    def _find_window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = self._x("xdotool", "search", "--name", "^" + re.escape(TITLE) + "$")
            ids = found.stdout.split()
            if ids:
                return ids[0]
            if self.proc.poll() is not None:
                self._reader.join(timeout=5)
                raise Failure(f"the tool ended early: {self.proc.returncode}; "
                              f"it said: {self.said()}")
            time.sleep(0.1)
        raise Failure(f"no window titled {TITLE!r}")

    def windows_named(self, name):
        found = self._x("xdotool", "search", "--onlyvisible", "--name", name)
        return [w for w in found.stdout.split() if w != self.window]

    def title(self):
        return self._x("xdotool", "getwindowname", self.window).stdout.rstrip("\n")

    def keys(self, *keys, window=None):
        self._x("xdotool", "windowfocus", "--sync", window or self.window)
        for key in keys:
            self._x("xdotool", "key", "--clearmodifiers", key)

    def screenshot(self, path):
        return self.screenshot_of(self.window, path)

    def screenshot_of(self, window, path):
        time.sleep(0.5)  # GTK repaints when idle, after the job's last change
        self._x("import", "-window", window, str(path))
        return path

    def close(self):
        """Asks the window to close, as a window manager does."""
        self.close_requested = time.monotonic()
        self._x(self.paths.wm_close, self.window)

    # ---- the tool's own output ------------------------------------------------
    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def said(self):
        said = " | ".join(self.stderr_lines[-8:]) or "nothing"
        return f"{said} (display {self.display}, Xvfb log {self.dir / 'xvfb.log'})"

    def completions(self):
        return sum(1 for l in self.stderr_lines if l == "MYFRAME: MyThread exited!")

    def wait_for(self, condition, what, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not condition():
            check(self.proc.poll() is None,
                  f"the tool ended while waiting for {what}; it said: {self.said()}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            time.sleep(0.02)

    def wait_completions(self, n, timeout=60.0):
        self.wait_for(lambda: self.completions() >= n, f"job {n} to complete", timeout)

    def wait_exit(self, timeout=30.0):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure(f"the tool did not end within {timeout} s")
        return code, time.monotonic() - self.close_requested

    # ---- what the adapter saw -------------------------------------------------
    def live_trace(self):
        if not self.trace_path.exists():
            return []
        return [l.split() for l in self.trace_path.read_text().splitlines() if l]

    def sends(self, command):
        return [l for l in self.live_trace() if l[0] == "send" and f"cmd={command}" in l]

    def dump(self):
        check(self.dump_path.exists(), "the simulated adapter wrote no dump (hid_exit not reached)")
        values, sends = {}, []
        for line in self.dump_path.read_text().splitlines():
            key, _, value = line.partition("=")
            if key == "send":
                sends.append(value.split())
            else:
                values[key] = value
        values["sends"] = sends
        return values

    def finish(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.xvfb.terminate()
        self.xvfb.wait()


def record_fields(hex_record):
    b = bytes.fromhex(hex_record)
    le16 = lambda o: b[o] | b[o + 1] << 8
    le32 = lambda o: le16(o) | le16(o + 2) << 16
    length = b[4]
    return {
        "sign": le16(0), "crc": le16(2), "len": length, "ver": b[5],
        "app_ver": le16(6), "bundle_ver": le32(8), "app_chksum": le32(28),
        "flags": b[32], "app_state": b[33], "app_blocks": b[34], "boot_chksum": le32(36),
        "sum": sum(b[5:5 + min(length, 59)]) & 0xFFFF,
    }


def manifest_words(manifest_path):
    words = {}
    for line in pathlib.Path(manifest_path).read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            parts = line.split()
            words[parts[0]] = int(parts[3], 16)
    return words
