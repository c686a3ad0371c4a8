"""Drives the real lumo-update binary on a private Xvfb display, with the
simulated adapter preloaded, the way a user would: keys and a window
manager's close request. What the adapter saw comes back from the
simulator's live trace and its state dump."""
import json
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TITLE = "Norel QX7 Adapter Firmware Update Tools V2.4.0"
# The status of a window closed by its user.
CLOSED = 0
# How much slower this build runs than the plain one (a sanitizer build),
# from tests/CMakeLists.txt: bounds in real time stretch by it.
SLOWDOWN = float(os.environ.get("LUMO_TEST_SLOWDOWN", "1"))


def bound(seconds):
    """A bound in real time, stretched by the build's slowdown."""
    return seconds * SLOWDOWN


class Failure(AssertionError):
    pass


def kernel_face(paths):
    """Whether the run is on the kernel's face of the simulated adapter:
    the tool as users get it, on Debian's hidapi, the adapters as hidraw
    nodes that lumo-umockdev presents (`paths.face`, `paths.umockdev`)."""
    return getattr(paths, "face", "stand-in") == "kernel"


def program(paths, *args):
    """The tool as started: under lumo-umockdev on the kernel face."""
    return ([paths.umockdev] if kernel_face(paths) else []) + [paths.tool] + list(args)


def add_face_arguments(parser):
    parser.add_argument("--face", choices=("stand-in", "kernel"), default="stand-in",
                        help="the simulated adapter's face: the preloaded stand-in for hidapi, "
                             "or the kernel's hidraw nodes through lumo-umockdev")
    parser.add_argument("--umockdev", help="lumo-umockdev, for --face kernel")


def check_face_arguments(parser, paths):
    if kernel_face(paths) and not paths.umockdev:
        parser.error("--face kernel needs --umockdev")


def check(condition, message):
    if not condition:
        raise Failure(message)


def _core_limit():
    soft, _ = resource.getrlimit(resource.RLIMIT_CORE)
    return "unlimited" if soft == resource.RLIM_INFINITY else str(soft)


def keep_or_remove(folder, failed):
    """A case's folder goes when the case passes and stays, named, when it
    fails: what the adapter saw and the display's log are in it."""
    if failed:
        print(f"kept for the failed case: {folder}", flush=True)
    else:
        shutil.rmtree(folder, ignore_errors=True)


class Session:
    screen = "1024x768x24"  # of the private display

    def __init__(self, paths, scenario, name, preload=(), environment=None, folder=None,
                 title=TITLE, searching="Searching Device...."):
        """One run of the tool. With `folder`, its files go there and the
        caller keeps or removes it; otherwise into a folder of its own that
        finish() removes unless the case is failing."""
        self.paths = paths
        self.expected_title = title  # in the language the run shows
        self.searching = as_shown(searching)  # a running search's status: finds the status line
        self.own_folder = folder is None
        self.dir = pathlib.Path(folder or tempfile.mkdtemp(prefix=f"lumo-e2e-{name}-"))
        self.dir.mkdir(parents=True, exist_ok=True)
        self.dump_path = self.dir / "dump.txt"
        self.trace_path = self.dir / "trace.txt"
        self.ui_path = self.dir / "ui.txt"
        env = dict(os.environ)
        env.pop("XAUTHORITY", None)  # our server needs none; never use another's
        # A sanitizer runtime, when the tool has one, must load before
        # anything; the stand-in is preloaded on its face only.
        stand_in = None if kernel_face(paths) else paths.sim
        first = [p for p in (getattr(paths, "preload_first", None), stand_in) if p]
        watch = [paths.ui_watch] if getattr(paths, "ui_watch", None) else []
        env["LD_PRELOAD"] = ":".join(first + watch + list(preload))
        env["LUMO_UI_WATCH"] = str(self.ui_path)
        # The run's history goes into its own folder, never the user's.
        env["XDG_STATE_HOME"] = str(self.dir / "state")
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
        self._start_session_bus(env)
        self.started = time.monotonic()
        # In its own folder: a core it dumps (ulimit -c) is the case's, kept
        # with it, and named by crash_report().
        self.proc = subprocess.Popen(program(self.paths), env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, cwd=self.dir)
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

    def _start_session_bus(self, env):
        """The session bus a desktop gives its programs, on which the
        toolkit asks for the accessibility bus (at-spi2-core starts it, and
        its registry, on that request); none with NO_AT_BRIDGE=1, as a user
        turns it off. The bus and what it starts run with the tool's own
        environment, the preloaded simulated adapter included, as the bus a
        toolkit starts for itself would; in a process group of their own,
        ended with the session."""
        self.bus = None
        if env.get("NO_AT_BRIDGE") == "1":
            return
        daemon = shutil.which("dbus-daemon")
        check(daemon, "no dbus-daemon for the session bus (scripts/setup.sh installs it)")
        # In a sanitizer's build the preloaded libraries need its runtime,
        # which the bus's programs, not built with it, do not take well (the
        # accessibility bus never answered under ASan): there the bus starts
        # without them; the plain build plays the inheritance.
        bus_env = dict(env)
        if getattr(self.paths, "preload_first", None):
            bus_env.pop("LD_PRELOAD", None)
        read_end, write_end = os.pipe()
        self.bus = subprocess.Popen(
            [daemon, "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
            env=bus_env, pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(self.dir / "bus.log", "w"), start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            address = f.readline().strip()
        check(address, "the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _stop_session_bus(self):
        if self.bus is not None:
            try:
                os.killpg(self.bus.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus.wait()

    def _x(self, *args, **kwargs):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("XAUTHORITY", None)
        return subprocess.run(list(args), env=env, capture_output=True, text=True,
                              timeout=30, **kwargs)

    def _windows_titled(self, pattern, only_visible):
        """The tool's windows whose title matches `pattern` (a regular
        expression). Titles are read from _NET_WM_NAME (UTF-8): a title
        that does not fit the old WM_NAME property, a Japanese one, is
        found too, which xdotool's own --name search misses."""
        found = self._x("xdotool", "search", *(["--onlyvisible"] if only_visible else []),
                        "--pid", str(self.tool_pid()))
        return [w for w in found.stdout.split()
                if re.search(pattern, self._x("xdotool", "getwindowname", w).stdout.rstrip("\n"))]

    def tool_pid(self):
        """The tool's process: on the kernel face, lumo-umockdev's child."""
        if not kernel_face(self.paths):
            return self.proc.pid
        try:
            children = pathlib.Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children")
            return int(children.read_text().split()[0])
        except (OSError, IndexError, ValueError):
            return self.proc.pid  # not started yet, or ended: no window of its own

    def _find_window(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ids = self._windows_titled("^" + re.escape(self.expected_title) + "$",
                                       only_visible=False)
            if ids:
                return ids[0]
            if self.proc.poll() is not None:
                self._reader.join(timeout=5)
                raise Failure(f"the tool ended early: {self.proc.returncode}; "
                              f"it said: {self.said()}")
            time.sleep(0.1)
        raise Failure(f"no window titled {self.expected_title!r}")

    def windows_named(self, name):
        """The tool's other visible windows whose title matches `name`."""
        return [w for w in self._windows_titled(name, only_visible=True) if w != self.window]

    def title(self):
        return self._x("xdotool", "getwindowname", self.window).stdout.rstrip("\n")

    def keys(self, *keys, window=None):
        self._x("xdotool", "windowfocus", "--sync", window or self.window)
        for key in keys:
            self._x("xdotool", "key", "--clearmodifiers", key)

    # ---- what the window shows (the preloaded watcher's lines) ---------------
    def ui(self):
        """Labels' texts by address, buttons' addresses by label, who is
        sensitive, the focus, whether the window is active."""
        state = {"labels": {}, "buttons": {}, "sensitive": {}, "visible": {}, "focus": None,
                 "active": False, "status": None, "boxes": []}
        if not self.ui_path.exists():
            return state
        for line in self.ui_path.read_text(errors="replace").splitlines():
            kind, _, rest = line.partition(" ")
            widget, _, escaped = rest.partition(" ")
            text = re.sub(r"\\(.)", lambda m: "\n" if m[1] == "n" else m[1], escaped)
            if kind == "label":
                state["labels"][widget] = text
                if text == self.searching and state["status"] is None:
                    state["status"] = widget
            elif kind == "button":
                state["buttons"][text] = widget
            elif kind == "box":
                state["boxes"].append(text)
            elif kind == "sensitive":
                state["sensitive"][widget] = text == "1"
            elif kind == "visible":
                state["visible"][widget] = text == "1"
            elif kind == "focus":
                state["focus"] = widget
            elif kind == "active":
                state["active"] = text == "1"
        return state

    def status(self):
        """The status line's text (known once a search has shown it)."""
        ui = self.ui()
        return ui["labels"].get(ui["status"]) if ui["status"] else None

    def shows(self, text):
        """Whether some label of the window shows exactly this text now,
        perhaps wrapped into lines."""
        return any(same_text(shown, text) for shown in self.ui()["labels"].values())

    def status_is(self, text):
        """Whether the status line shows this text, perhaps wrapped."""
        return same_text(self.status(), text)

    def enabled(self, button):
        ui = self.ui()
        widget = ui["buttons"].get(button)
        check(widget is not None, f"no button {button!r} seen")
        return ui["sensitive"].get(widget, True)

    def visible(self, button):
        """Whether a button the window made is shown now."""
        ui = self.ui()
        widget = ui["buttons"].get(button)
        check(widget is not None, f"no button {button!r} seen")
        return ui["visible"].get(widget, False)

    def shows_visibly(self, text):
        """Whether a label that is shown now shows this text."""
        ui = self.ui()
        return any(same_text(shown, text) and ui["visible"].get(widget, False)
                   for widget, shown in ui["labels"].items())

    def _ready_for(self, button):
        ui = self.ui()
        widget = ui["buttons"].get(button)
        return (widget is not None and ui["active"] and ui["focus"] == widget
                and ui["sensitive"].get(widget, True))

    def press(self, button, timeout=30.0, started=None):
        """Presses a button with the keyboard as a user does (Tab to it,
        Return), and makes sure the press arrived: the window must be
        active with the focus on the enabled button first, and the job must
        start (the adapter hears from it, or it completes) after it; a press
        that was lost under load is made again. `started` tells, for a
        press that starts no job, that it arrived."""
        check(self.ui_path.exists(), "the window watcher is not loaded")
        deadline = time.monotonic() + timeout
        for attempt in range(5):
            self._x("xdotool", "windowfocus", "--sync", self.window)
            tabs = 0
            while not self._ready_for(button):
                check(time.monotonic() < deadline,
                      f"{button!r} never took the focus: {self.ui()['focus']}, "
                      f"active {self.ui()['active']}, enabled {self.enabled(button)}")
                check(self.proc.poll() is None, f"the tool ended; it said: {self.said()}")
                ui = self.ui()
                if ui["active"] and ui["focus"] is not None and tabs < 8 and \
                        ui["sensitive"].get(ui["buttons"].get(button), True):
                    focus = ui["focus"]
                    self._x("xdotool", "key", "--clearmodifiers", "Tab")
                    tabs += 1
                    self._wait_briefly(lambda: self.ui()["focus"] != focus, 1.0)
                else:
                    time.sleep(0.02)
            exchanges, completions = len(self.live_trace()), self.completions()
            job_started = started or (lambda: len(self.live_trace()) > exchanges or
                                      self.completions() > completions)
            self._x("xdotool", "key", "--clearmodifiers", "Return")
            if self._wait_briefly(job_started, 5.0):
                return attempt
        raise Failure(f"the {button!r} press never started a job")

    def _wait_briefly(self, condition, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(0.02)
        return condition()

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
        if code < 0 and -code != signal.SIGKILL:  # a kill is a cut the case made
            print(self.crash_report(code), file=sys.stderr, flush=True)
        return code, time.monotonic() - self.close_requested

    def crash_report(self, code):
        """What is known of a run that a signal ended: every thread's
        backtrace when it left a core (the stress runs set ulimit -c)."""
        head = f"the tool ended by signal {-code} in {self.dir}"
        cores = sorted(self.dir.glob("core*"))
        if not cores:
            return f"{head}; no core (ulimit -c is {_core_limit()})"
        if not shutil.which("gdb"):
            return f"{head}; core {cores[0]}, no gdb to read it"
        trace = subprocess.run(["gdb", "-batch", "-nx", "-ex", "thread apply all bt", self.paths.tool,
                                str(cores[0])], capture_output=True, text=True, timeout=300)
        return f"{head}; core {cores[0]}:\n{trace.stdout}{trace.stderr}"

    # ---- what the adapter saw -------------------------------------------------
    def live_trace(self):
        if not self.trace_path.exists():
            return []
        return [l.split() for l in self.trace_path.read_text().splitlines() if l]

    def enumerations_after_reboot(self):
        """Enumerations since the reboot request: the reconnection looking."""
        trace = self.live_trace()
        for i, line in enumerate(trace):
            if line[0] == "send" and "cmd=4" in line:
                return sum(1 for l in trace[i:] if l[0] == "enumerate")
        return 0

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
        """Ends the tool and the display; removes the session's own folder
        unless an exception (a failing check) is on its way out."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stop_session_bus()
        self.xvfb.terminate()
        self.xvfb.wait()
        if self.own_folder:
            keep_or_remove(self.dir, failed=sys.exc_info()[0] is not None)


PHRASE_BREAK = "\u200b"  # where a catalog lets a line of Japanese break


def as_shown(text):
    """A catalog's text as the window shows it: without the phrase breaks,
    which only say where its lines may break."""
    return text.replace(PHRASE_BREAK, "")


def same_text(shown, text):
    """A label's text is the text, perhaps wrapped: a line break where a
    blank was, or between two characters of a text written without blanks."""
    return shown is not None and as_shown(text) in (shown, shown.replace("\n", " "),
                                                    shown.replace("\n", ""))


def read_history(path):
    """The history file as a reader takes it: each line whose check is
    right, oldest first, and the lines skipped (a torn last line, a check
    that does not match) with why."""
    entries, skipped = [], []
    if not pathlib.Path(path).exists():
        return entries, skipped
    data = pathlib.Path(path).read_bytes()
    lines = data.split(b"\n")
    for number, line in enumerate(lines, start=1):
        if number == len(lines):
            if line:
                skipped.append((number, "torn"))
            break
        if len(line) < 18 or not line.endswith(b'"}') or line[-18:-10] != b',"crc":"':
            skipped.append((number, "no-check"))
        elif zlib.crc32(line[:-18]) != int(line[-10:-2], 16):
            skipped.append((number, "check-mismatch"))
        else:
            entries.append(json.loads(line))
    return entries, skipped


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


def make_record(app_ver, bundle, serial, flags=0, app_state=0, reserved2=b"", crc_offset=0,
                app_blocks=0, app_chksum=0, boot_chksum=0):
    """A 64-byte record as 128 hex digits, its checksum right (or off by
    crc_offset); `serial` is the field's raw bytes."""
    r = bytearray(64)
    r[0:2] = (0xF423).to_bytes(2, "little")
    r[4], r[5] = 59, 2
    r[6:8] = app_ver.to_bytes(2, "little")
    r[8:12] = bundle.to_bytes(4, "little")
    r[12:12 + len(serial)] = serial
    r[28:32] = app_chksum.to_bytes(4, "little")
    r[32], r[33], r[34] = flags, app_state, app_blocks
    r[36:40] = boot_chksum.to_bytes(4, "little")
    r[40:40 + len(reserved2)] = reserved2
    r[2:4] = ((sum(r[5:64]) + crc_offset) & 0xFFFF).to_bytes(2, "little")
    return r.hex()


def manifest_words(manifest_path):
    words = {}
    for line in pathlib.Path(manifest_path).read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            parts = line.split()
            words[parts[0]] = int(parts[3], 16)
    return words
