#!/usr/bin/env python3
"""Every hidapi call of the programs passes through device/lb_hid.cpp, where
the recording sees it: no other source of app/, cli/, worker/ or device/
calls an hid_* function. First fed a planted tree that breaks the rule, which
it must report; then the real tree.

Usage: hidapi_seam_test.py SOURCE_DIR
"""
import pathlib
import re
import sys
import tempfile

FOLDERS = ("app", "cli", "worker", "device")
SEAM = pathlib.Path("device") / "lb_hid.cpp"
CALL = re.compile(r"(?<![\w.>:])hid_\w+\s*\(")


def code_of(line):
    return line.split("//", 1)[0]


def calls_outside_the_seam(root):
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".c") or path.relative_to(root) == SEAM:
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                if CALL.search(code_of(line)):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as planted:
        p = pathlib.Path(planted)
        for folder in FOLDERS:
            (p / folder).mkdir()
        (p / "worker" / "job.cpp").write_text(
            "// hid_close(dev) in a comment is fine\nvoid f() { lb_hid_close(d); hid_close(d); }\n")
        (p / SEAM).write_text("void g() { hid_close(d); }\n")
        planted_found = calls_outside_the_seam(p)
        if planted_found != ["worker/job.cpp:2: void f() { lb_hid_close(d); hid_close(d); }"]:
            print(f"the check missed or misread the planted call: {planted_found}")
            return 1
    found = calls_outside_the_seam(root)
    for line in found:
        print(f"hidapi called outside {SEAM}, unrecorded: {line}")
    print(f"{len(found)} calls outside the seam")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
