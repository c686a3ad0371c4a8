#!/usr/bin/env python3
"""End to end under Wine: the NSIS installer installs silently into a fresh
Wine prefix, the installed lumo-update.exe runs with the simulated adapter
in place of hidapi.dll, keys press Search and Update FW, a window manager's
close request ends it; the installed lumo-update-cli.exe, which has no
Start-menu entry, then runs and lists the adapter the window updated; and
the silent uninstaller removes everything.

With --signed-ca, the packages are signed ones (Authenticode): the installer
and every installed program, the uninstaller among them, must carry a
signature that verifies against that authority, and the shipped hidapi.dll,
its signature removed, must be the real one; the signed programs must still
run, and the signed uninstaller still remove everything.

Usage: e2e_installer.py --installer EXE --zip ZIP --hidapi DLL --sim DLL --wm-close W
                        --manifest M --out DIR [--signed-ca CA]
"""
import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from e2e import (CLOSED, Failure, Session, TITLE, check, keep_or_remove,  # noqa: E402
                 manifest_words, record_fields)

OLD_ADAPTER = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678;boot=0x0201"
INSTALL_DIR = r"C:\Program Files\Lumo Update"
PRODUCT_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumo Update"
INSTALLED = ["lumo-update.exe", "lumo-update-cli.exe", "hidapi.dll", "Uninstall.exe", "license.txt"]
# Command bytes of the sends a full update makes, after the search's: image
# write, checksum, record write and its read-back, reboot, configuration read
# after the reconnection, the record read that confirms it is the same
# adapter, the configuration read that shows the new bootloader, record write
# and read-back, image write, checksum, record write and read-back.
UPDATE_COMMANDS = [2, 6, 2, 2, 4, 5, 2, 5, 2, 2, 2, 6, 2, 2]
# The tool's debug lines reach the debugger output (OutputDebugString),
# which Wine 8 logs on its seh channel (debugstr for the narrow call); the
# toolkit ends each line with "\r\n".
DEBUG_CHANNELS = "-all,warn+seh,+debugstr"
SCRIPTS = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts"
DEBUG_LINE = re.compile(r':(?:seh|debugstr):OutputDebugString[AW] "(.*?)(\\r)?(\\n)?"$')


def windows_path(linux_path):
    return "Z:" + str(linux_path).replace("/", "\\")


class Wine:
    """A fresh Wine prefix on a private Xvfb display."""

    def __init__(self, root, screen=Session.screen):
        self.prefix = root / "wineprefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        self.env.pop("XAUTHORITY", None)
        self.display_session = DisplayOnly(root, screen)
        self.env["DISPLAY"] = self.display_session.display

    def run(self, *args, timeout=300, **kwargs):
        return subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout, **kwargs)

    def wait_idle(self, timeout=120):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout)

    def unix(self, windows_path):
        rel = windows_path.replace("\\", "/")
        check(rel[:2].upper() == "C:", f"not on C: {windows_path}")
        return self.prefix / "drive_c" / rel[3:]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        self.display_session.stop()


def in_fresh_wine(name, body, screen=Session.screen):
    """Runs body(wine, root) in a fresh Wine prefix under a temporary root,
    which is removed afterwards. 0 when it passed; 1, with the failure
    printed, when it did not."""
    root = pathlib.Path(tempfile.mkdtemp(prefix=f"lumo-wine-{name}-"))
    wine = None
    try:
        wine = Wine(root, screen)
        body(wine, root)
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if wine is not None:
            wine.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


class DisplayOnly(Session):
    """Only the private display of Session, which Wine keeps for all its runs."""

    def __init__(self, root, screen):
        self.dir = root
        self.screen = screen
        self._start_display()

    def stop(self):
        self.xvfb.terminate()
        self.xvfb.wait()


class WineSession(Session):
    """Session's window, keys, trace and dump, with the tool run by Wine."""

    def __init__(self, paths, scenario, wine, exe, title=TITLE):
        self.wine, self.exe, self.scenario = wine, exe, scenario
        super().__init__(paths, scenario, "wine", title=title)

    def _start(self, env):
        self.stderr_lines = []
        self.display = self.wine.env["DISPLAY"]
        env = dict(self.wine.env)
        # The simulator opens its files through Windows paths.
        env["LUMO_SIM"] = self.scenario_for_windows()
        env["WINEDEBUG"] = DEBUG_CHANNELS
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["wine", self.exe], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def scenario_for_windows(self):
        return (f"{self.scenario};dump={windows_path(self.dump_path)};"
                f"trace={windows_path(self.trace_path)}")

    def debug_lines(self):
        return [m.group(1) for m in map(DEBUG_LINE.search, self.stderr_lines) if m]

    def completions(self):
        return sum(1 for l in self.debug_lines() if l == "MYFRAME: MyThread exited!")

    def screenshot(self, path):
        time.sleep(1.0)  # let Wine repaint after the job's last change
        self._x("import", "-window", self.window, str(path))
        return path

    def finish(self):
        """Ends the tool; Wine's display belongs to the prefix. The session's
        folder goes unless a failing check is on its way out."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        keep_or_remove(self.dir, failed=sys.exc_info()[0] is not None)


def check_zip_matches(zip_path, folder):
    """The portable zip holds what the installer installs, but the uninstaller."""
    with zipfile.ZipFile(zip_path) as z:
        zipped = {pathlib.PurePosixPath(n).relative_to(pathlib.PurePosixPath(n).parts[0]).as_posix()
                  for n in z.namelist() if not n.endswith("/")}
    installed = {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}
    installed.discard("Uninstall.exe")
    check(zipped == installed, f"zip and installation differ: zip only {sorted(zipped - installed)}, "
                               f"installed only {sorted(installed - zipped)}")


def as_packed(path):
    """A program as the packing ships it unsigned: padded and checksummed as
    a removed signature leaves it (scripts/pe-normalize.py)."""
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / "program"
        shutil.copyfile(path, copy)
        subprocess.run([sys.executable, str(SCRIPTS / "pe-normalize.py"), str(copy)], check=True)
        return copy.read_bytes()


def without_signature(data):
    """A signed program's bytes with its signature removed (osslsigncode)."""
    with tempfile.TemporaryDirectory() as tmp:
        signed, removed = pathlib.Path(tmp) / "signed", pathlib.Path(tmp) / "removed"
        signed.write_bytes(data)
        done = subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed), "-out", str(removed)],
                              capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, f"no signature to remove: {done.stdout[-300:]}")
        return removed.read_bytes()


def signed_by(paths):
    """The authority the packages are signed by; None for unsigned ones (and
    for the other tests that install with these functions)."""
    return getattr(paths, "signed_ca", None)


def check_signed(paths, folder):
    """The installer and every installed program (the uninstaller among them)
    carry an Authenticode signature that verifies against the authority."""
    programs = [pathlib.Path(paths.installer)] + sorted(
        p for p in folder.rglob("*") if p.suffix.lower() in (".exe", ".dll"))
    check(len(programs) > 1, "no program installed")
    for program in programs:
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", paths.signed_ca, "-TSA-CAfile",
                               paths.signed_ca, "-in", str(program)],
                              capture_output=True, text=True, timeout=120)
        check(done.returncode == 0, f"{program.name}: no signature that verifies against "
                                    f"{paths.signed_ca}: {done.stdout[-400:]}")
    print(f"signed, verified against the throwaway authority: {[p.name for p in programs]}")


def check_real_hidapi(paths, folder):
    """What ships as hidapi.dll, in the installation and in the zip, is the
    real hidapi it was built with, byte for byte as the packing ships it
    (signed: once its signature is removed), never the stand-in that plays
    an adapter."""
    real = as_packed(paths.hidapi)
    check(real != pathlib.Path(paths.sim).read_bytes(),
          f"{paths.hidapi} is the simulated adapter itself")
    digest = lambda data: hashlib.sha256(data).hexdigest()[:16]
    with zipfile.ZipFile(paths.zip) as z:
        zipped = [n for n in z.namelist() if pathlib.PurePosixPath(n).name == "hidapi.dll"]
        check(len(zipped) == 1, f"the zip holds {len(zipped)} hidapi.dll")
        shipped = {"installed": (folder / "hidapi.dll").read_bytes(),
                   "zipped": z.read(zipped[0])}
    for where, data in shipped.items():
        if signed_by(paths):
            data = without_signature(data)
        check(data == real, f"the {where} hidapi.dll ({len(data)} bytes, sha256 {digest(data)}) "
                            f"is not {paths.hidapi} ({len(real)} bytes, {digest(real)})")
    removed = " (its signature removed)" if signed_by(paths) else ""
    print(f"hidapi.dll installed and zipped: the real one{removed}, {len(real)} bytes, "
          f"sha256 {digest(real)}")


def install(wine, paths):
    installer = paths.installer
    done = wine.run("wineboot", "-i", timeout=300)
    if done.returncode != 0:
        # A new prefix's first boot has been seen to fail once on a loaded
        # machine and pass when run again; a second failure is the prefix's.
        print(f"wineboot failed once, trying again: {done.stderr[-300:]}")
        wine.wait_idle()
        done = wine.run("wineboot", "-i", timeout=300)
    check(done.returncode == 0, f"wineboot failed: {done.stderr[-500:]}")
    # No /D: the test checks where the installer puts the tool by itself.
    # (NSIS takes /D only unquoted, and Wine quotes an argument with spaces.)
    done = wine.run(installer, "/S", timeout=300)
    check(done.returncode == 0, f"silent install ended with {done.returncode}")
    wine.wait_idle()
    folder = wine.unix(INSTALL_DIR)
    for name in INSTALLED:
        check((folder / name).is_file(), f"not installed: {name}")
    check(list((folder / "licenses").glob("*/copyright")), "no licences installed")
    entry = wine.run("reg", "query", PRODUCT_KEY, timeout=60).stdout
    for value in ("DisplayVersion", "Publisher", "UninstallString", "DisplayName"):
        check(re.search(rf"^\s*{value}\s+REG_\w+\s+\S", entry, re.M),
              f"Add/Remove Programs entry lacks {value}:\n{entry}")
    check(re.search(r"DisplayVersion\s+REG_SZ\s+2\.4\.0\s*$", entry, re.M),
          f"Add/Remove Programs shows another version:\n{entry}")
    check(re.search(r"Publisher\s+REG_SZ\s+Lumo\s*$", entry, re.M),
          f"Add/Remove Programs shows another publisher:\n{entry}")
    check_zip_matches(paths.zip, folder)
    if signed_by(paths):
        check_signed(paths, folder)
    check_real_hidapi(paths, folder)
    links = start_menu_links(wine)
    check(links, "no Start-menu shortcut")
    # The command line is run from a command prompt: no shortcut leads to it.
    for link in links:
        target = link.read_bytes()
        check(b"lumo-update-cli" not in target and "lumo-update-cli".encode("utf-16-le") not in target,
              f"the Start-menu shortcut {link.name} leads to the command line")
    print(f"installed: {sorted(p.name for p in folder.iterdir())}; shortcut {links[0].name}")
    return folder


def start_menu_links(wine):
    return sorted((wine.prefix / "drive_c").glob("**/Start Menu/Programs/Lumo Update/*.lnk"))


def update_sends(dump):
    """Command bytes of the sends that reached the adapter after the search's
    EEPROM read (the first one). The probe of the old handle after the reboot
    reaches nothing on an adapter that restarted (it fails), so it is no
    exchange."""
    reached = [x for x in dump["sends"] if x[1] != "-1"]
    commands = [int(x[2][2:4], 16) for x in reached]
    eeprom_read = min(i for i, x in enumerate(reached)
                      if x[2][2:4] == "02" and x[2][12:16] == "0200")
    return commands[eeprom_read + 1:], reached[eeprom_read + 1:]


def check_full_update(s, words):
    trace_calls = [l[0] for l in s.live_trace()]
    check("get" in trace_calls, "the simulated adapter saw no fetch: is it in place of hidapi.dll?")
    dump = s.dump()
    commands, sends = update_sends(dump)
    check(commands == UPDATE_COMMANDS, f"update exchanges {commands}, not {UPDATE_COMMANDS}")
    # The checksums cover the bootloader-update image's 3 sectors, then the
    # application's 9.
    le32 = lambda hexs, o: int.from_bytes(bytes.fromhex(hexs)[o:o + 4], "little")
    check(le32(sends[1][2], 10) == 3 and le32(sends[11][2], 10) == 9,
          "checksums not over 3 and 9 sectors")
    writes = sum(1 for c in trace_calls if c == "write")
    check(writes == 192 + 576 + 3, f"{writes} output reports, not the images' 768 and 3 records")
    rec = record_fields(dump["record"])
    check(rec["app_ver"] == 0x0204 and rec["bundle_ver"] == 0x20400, f"record {rec}")
    check(rec["app_chksum"] == words["fw_AesImage"], "app_chksum")
    check(int(dump["bootloader_crc"], 16) == words["blfw_AesImage"], "bootloader not installed")
    check(dump["reboots"] == "1", "expected exactly one reboot")


def run_tool(paths, wine, folder, out, words, state):
    # Windows looks for a DLL in the executable's folder first: the simulated
    # adapter takes the place of hidapi.dll there, the shipped exe stays.
    # The adapter keeps what the update wrote in `state`, for the next program.
    shutil.copyfile(paths.sim, folder / "hidapi.dll")
    s = WineSession(paths, f"{OLD_ADAPTER};state={windows_path(state)}", wine,
                    str(folder / "lumo-update.exe"))
    try:
        check(s.title() == TITLE, f"title is {s.title()!r}")
        s.keys("space")  # "Search" has the focus
        s.wait_completions(1, timeout=60)
        s.keys("Tab", "space")  # "Update FW", enabled by the search
        s.wait_completions(2, timeout=180)
        shot = s.screenshot(out / "update-wine.png")
        check(s.proc.poll() is None, "the tool ended before the close request")
        s.close()
        code, took = s.wait_exit(timeout=60)
        check(code == CLOSED, f"exit status {code}, not {CLOSED}")
        check_full_update(s, words)
        check(s.dump()["open_handles"] == "0", "the device was left open")
        check(s.dump()["misuse"] == "0", f"hidapi misused: {s.dump().get('misuse_seen')}")
        debug = s.debug_lines()
        check(debug.count("MYFRAME: MyThread exited!") == 2, f"debug output: {debug}")
        print(f"update: every exchange seen, window closed {took:.2f} s after the close "
              f"request, status {code}; screenshot {shot}")
    finally:
        s.finish()


def run_cli(wine, folder, state):
    """The installed command line, with the simulated adapter still in place
    of hidapi.dll and no display: it runs, and lists the adapter as the
    window's update left it."""
    cli = str(folder / "lumo-update-cli.exe")
    env = {k: v for k, v in wine.env.items() if k != "DISPLAY"}
    version = subprocess.run(["wine", cli, "--version"], env=env, capture_output=True,
                             text=True, timeout=120)
    check(version.returncode == 0 and version.stdout.strip() == "lumo-update-cli 2.4.0",
          f"the installed command line's --version: status {version.returncode}, "
          f"{version.stdout!r} {version.stderr[-300:]!r}")
    env["LUMO_SIM"] = f"{OLD_ADAPTER};state={windows_path(state)}"
    listing = subprocess.run(["wine", cli, "list", "--json"], env=env, capture_output=True,
                             text=True, timeout=120)
    check(listing.returncode == 0, f"the installed command line's list: status "
                                   f"{listing.returncode}: {listing.stderr[-300:]}")
    adapters = json.loads(listing.stdout)["adapters"]
    check(len(adapters) == 1 and adapters[0]["serial"] == "LB2412345678"
          and adapters[0]["bundle"] == "2.4.0" and adapters[0]["bootloader"] == "0x0202"
          and adapters[0]["update"] == "nothing",
          f"the installed command line lists {adapters}")
    print(f"command line: {version.stdout.strip()}, lists {adapters[0]['serial']} with "
          f"bundle {adapters[0]['bundle']}, update {adapters[0]['update']}; status 0")


def uninstall(wine, folder):
    # The uninstaller copies itself to a temporary folder and returns at once;
    # wait for the copy too.
    done = wine.run(INSTALL_DIR + r"\Uninstall.exe", "/S", timeout=300)
    check(done.returncode == 0, f"silent uninstall ended with {done.returncode}")
    wine.wait_idle()
    left = sorted(str(p) for p in folder.rglob("*")) if folder.exists() else []
    check(not folder.exists(), f"left behind after uninstall: {left or folder}")
    check(not start_menu_links(wine), "Start-menu shortcut left behind")
    entry = wine.run("reg", "query", PRODUCT_KEY, timeout=60)
    check(entry.returncode != 0, "Add/Remove Programs entry left behind")
    print("uninstalled: no files, no shortcut, no entry left")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--hidapi", required=True, help="the real hidapi.dll it ships")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--wm-close", dest="wm_close", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--signed-ca", dest="signed_ca",
                        help="the packages are signed: the authority their signatures verify against")
    paths = parser.parse_args()
    out = pathlib.Path(paths.out)
    out.mkdir(parents=True, exist_ok=True)
    if not pathlib.Path(paths.installer).is_file():
        print(f"FAILED: no installer at {paths.installer}")
        return 1

    def body(wine, root):
        folder = install(wine, paths)
        state = root / "adapter.state"
        run_tool(paths, wine, folder, out, manifest_words(paths.manifest), state)
        run_cli(wine, folder, state)
        uninstall(wine, folder)

    return in_fresh_wine("e2e", body)


if __name__ == "__main__":
    sys.exit(main())
