#!/usr/bin/env python3
"""Checks what makes lumo-update.exe a proper Windows program, from the
binary itself: the GUI subsystem, the DLLs it loads (hidapi.dll and the
system's, no compiler runtime), and its resources (the logo as the first
icon, the version information, the manifest).

Usage: check_exe.py EXE --objdump OBJDUMP --windres WINDRES --version V --product P
"""
import argparse
import re
import subprocess
import sys

# What a mingw build would need beside the executable unless linked statically.
RUNTIME_DLLS = ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll")


def run(*args):
    """The command's output; empty when it fails (windres on a file without
    resources)."""
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    return done.stdout if done.returncode == 0 else ""


def problems(args):
    found = []
    headers = run(args.objdump, "-p", args.exe)
    if not re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", headers, re.M):
        found.append("not built for the Windows GUI subsystem")
    dlls = [d.lower() for d in re.findall(r"DLL Name: (\S+)", headers)]
    if "hidapi.dll" not in dlls:
        found.append(f"does not load hidapi.dll by that name: {dlls}")
    found += [f"needs the runtime DLL {d}" for d in RUNTIME_DLLS if d in dlls]

    resources = run(args.windres, "--input-format=coff", "-i", args.exe, "-O", "rc")
    # Explorer and the Start menu show the first icon group.
    groups = re.findall(r'Type: group icon\s+Name: "?([^".]+)', resources)
    if not groups or groups[0] != "LUMO_UPDATE":
        found.append(f"the logo is not the first icon group: {groups[:3]}")
    v = args.version.split(".")
    if not re.search(rf"FILEVERSION {v[0]}, {v[1]}, {v[2]}, 0", resources):
        found.append(f"file version is not {args.version}")
    for key, value in (("FileVersion", args.version), ("ProductVersion", args.version),
                       ("ProductName", args.product), ("OriginalFilename", "lumo-update.exe")):
        if f'VALUE "{key}", "{value}"' not in resources:
            found.append(f"{key} is not {value!r}")
    for key in ("CompanyName", "FileDescription"):
        if not re.search(rf'VALUE "{key}", "[^"]+"', resources):
            found.append(f"no {key}")
    manifest = resources[resources.find("RT_MANIFEST"):]
    for needed in ('name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""',
                   'level=""asInvoker""', ">true/pm</dpiAware>",
                   ">PerMonitorV2</dpiAwareness>"):
        if needed not in manifest:
            found.append(f"manifest lacks {needed}")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", required=True)
    found = problems(parser.parse_args())
    for p in found:
        print(f"FAILED: {p}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
