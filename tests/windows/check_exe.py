#!/usr/bin/env python3
"""Checks what makes lumo-update.exe and lumo-update-cli.exe proper Windows
programs, from the binary itself: the subsystem (GUI for the window, console
for the command line), the DLLs it loads (hidapi.dll and the system's, no
compiler runtime; for the command line none of the system's GUI libraries),
and its resources (the logo as the first icon, the version information, the
manifest).

In a Release build, the executable and the hidapi.dll it ships with are also
checked for the protections of a release: ASLR with 64-bit entropy and DEP in the
PE header (with the relocations ASLR needs), the stack protector in their
own functions, and no link time in the header (a repeated build gives the
same bytes).

Usage: check_exe.py EXE --dll HIDAPI_DLL --objdump OBJDUMP --nm NM
                    --windres WINDRES --version V --product P --build-type T
                    [--subsystem gui|console]
"""
import argparse
import re
import struct
import subprocess
import sys

# What a mingw build would need beside the executable unless linked statically.
RUNTIME_DLLS = ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "libssp-0.dll")

# IMAGE_OPTIONAL_HEADER.DllCharacteristics bits a release build must have.
DLL_CHARACTERISTICS = {
    "HIGH_ENTROPY_VA (64-bit ASLR)": 0x0020,
    "DYNAMIC_BASE (ASLR)": 0x0040,
    "NX_COMPAT (DEP)": 0x0100,
}
IMAGE_FILE_RELOCS_STRIPPED = 0x0001  # COFF Characteristics: cannot be moved
PE32_PLUS = 0x20B

# The functions that are our own code, by their demangled names, in each
# binary: the stack protector must guard some of them, not only a library's.
OWN_FUNCTIONS = {
    "gui": r"^(lb::|MainDialog|MainApp|MyThread)",
    "console": r"^(lb::|lumo::cli::)",
    "dll": r"^hid_",
}

# What objdump says of each subsystem, and what its manifest must ask for:
# the window its controls' look and its sharpness on scaled screens; both
# the user's rights only.
SUBSYSTEMS = {
    "gui": r"^Subsystem\s+00000002\s+\(Windows GUI\)",
    "console": r"^Subsystem\s+00000003\s+\(Windows CUI\)",
}
MANIFEST_NEEDS = {
    "gui": ('name=""Microsoft.Windows.Common-Controls"" version=""6.0.0.0""',
            'level=""asInvoker""', ">true/pm</dpiAware>", ">PerMonitorV2</dpiAwareness>"),
    "console": ('level=""asInvoker""',),
}
# The system's GUI libraries: a console program that imports one would not
# be the program for a command prompt that it claims to be.
GUI_DLLS = ("comctl32.dll", "comdlg32.dll", "uxtheme.dll", "gdiplus.dll", "oleacc.dll",
            "winspool.drv")



def run(*args):
    """The command's output; empty when it fails (windres on a file without
    resources)."""
    done = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    return done.stdout if done.returncode == 0 else ""


def pe_header(path):
    """(COFF characteristics, link time, optional header magic,
    DllCharacteristics) of a PE file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if head[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is not a PE file")
    link_time, = struct.unpack_from("<I", head, pe + 8)
    characteristics, = struct.unpack_from("<H", head, pe + 22)
    magic, = struct.unpack_from("<H", head, pe + 24)
    # DllCharacteristics sits at the same offset in PE32 and PE32+.
    dll_characteristics, = struct.unpack_from("<H", head, pe + 24 + 70)
    return characteristics, link_time, magic, dll_characteristics


def guarded_functions(args, path):
    """The demangled names of the functions that call __stack_chk_fail, which
    -fstack-protector puts at the end of each function it guards. Empty when
    the binary has no such function (libssp not linked)."""
    symbols = run(args.nm, path)
    if not re.search(r"^[0-9a-f]+ [TI] (__imp_)?__stack_chk_fail$", symbols, re.M):
        return set()
    guarded = set()
    function = None
    call = re.compile(r"\scall\s+.*<(__imp_)?__stack_chk_fail>")
    # Streamed: the executable's disassembly is large.
    with subprocess.Popen([args.objdump, "-d", "-C", "--no-show-raw-insn", path],
                          stdout=subprocess.PIPE, text=True) as dump:
        for line in dump.stdout:
            header = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
            if header:
                function = header.group(1)
            elif function and call.search(line):
                guarded.add(function)
    return guarded


def protections(args, path, kind):
    """What a release build's binary lacks of its protections."""
    found = []
    name = path.rsplit("/", 1)[-1]
    characteristics, link_time, magic, flags = pe_header(path)
    if magic != PE32_PLUS:
        found.append(f"{name} is not a 64-bit (PE32+) image")
    for flag, bit in DLL_CHARACTERISTICS.items():
        if not flags & bit:
            found.append(f"{name} lacks {flag}: DllCharacteristics {flags:#06x}")
    if characteristics & IMAGE_FILE_RELOCS_STRIPPED:
        found.append(f"{name} has no relocations: Windows cannot move it (ASLR)")
    if link_time != 0:
        found.append(f"{name} carries its link time {link_time} (no two builds alike)")
    guarded = guarded_functions(args, path)
    if not guarded:
        found.append(f"{name} has no function guarded by the stack protector")
    elif not any(re.match(OWN_FUNCTIONS[kind], f) for f in guarded):
        found.append(f"{name}: the stack protector guards only library code: "
                     f"{sorted(guarded)[:5]}")
    return found


def problems(args):
    found = []
    kind = args.subsystem
    if args.build_type == "Release":
        found += protections(args, args.exe, kind) + protections(args, args.dll, "dll")
    headers = run(args.objdump, "-p", args.exe)
    if not re.search(SUBSYSTEMS[kind], headers, re.M):
        subsystem = re.search(r"^Subsystem\s+(.*)$", headers, re.M)
        found.append(f"not built for the Windows {kind} subsystem: "
                     f"{subsystem.group(1) if subsystem else 'none'}")
    dlls = [d.lower() for d in re.findall(r"DLL Name: (\S+)", headers)]
    if "hidapi.dll" not in dlls:
        found.append(f"does not load hidapi.dll by that name: {dlls}")
    found += [f"needs the runtime DLL {d}" for d in RUNTIME_DLLS if d in dlls]
    if kind == "console":
        found += [f"a console program that loads the GUI library {d}" for d in GUI_DLLS
                  if d in dlls]

    resources = run(args.windres, "--input-format=coff", "-i", args.exe, "-O", "rc")
    # Explorer and the Start menu show the first icon group.
    groups = re.findall(r'Type: group icon\s+Name: "?([^".]+)', resources)
    if not groups or groups[0] != "LUMO_UPDATE":
        found.append(f"the logo is not the first icon group: {groups[:3]}")
    v = args.version.split(".")
    if not re.search(rf"FILEVERSION {v[0]}, {v[1]}, {v[2]}, 0", resources):
        found.append(f"file version is not {args.version}")
    name = args.exe.replace("\\", "/").rsplit("/", 1)[-1]
    for key, value in (("FileVersion", args.version), ("ProductVersion", args.version),
                       ("ProductName", args.product), ("OriginalFilename", name),
                       ("InternalName", name.removesuffix(".exe"))):
        if f'VALUE "{key}", "{value}"' not in resources:
            found.append(f"{key} is not {value!r}")
    for key in ("CompanyName", "FileDescription"):
        if not re.search(rf'VALUE "{key}", "[^"]+"', resources):
            found.append(f"no {key}")
    manifest = resources[resources.find("RT_MANIFEST"):]
    for needed in MANIFEST_NEEDS[kind]:
        if needed not in manifest:
            found.append(f"manifest lacks {needed}")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--dll", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--windres", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--build-type", required=True,
                        help="the protections are checked in a Release build")
    parser.add_argument("--subsystem", choices=sorted(SUBSYSTEMS), default="gui",
                        help="gui: the window; console: the command line")
    found = problems(parser.parse_args())
    for p in found:
        print(f"FAILED: {p}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
