#!/usr/bin/env python3
"""Rewrites a zip so that its bytes depend only on the files' names and
contents: entries in name order, each with the given time (seconds since
1970, UTC) and fixed permissions (folders 755, files 644), no extra fields,
deflated at level 9.

Usage: normalize_zip.py ZIP EPOCH
"""
import os
import sys
import time
import zipfile

# The zip format's DOS times start in 1980.
DOS_EPOCH = 315532800


def normalize(path, epoch):
    when = time.gmtime(max(epoch, DOS_EPOCH))[:6]
    with zipfile.ZipFile(path) as old:
        entries = [(info, old.read(info)) for info in old.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    temporary = path + ".normalizing"
    with zipfile.ZipFile(temporary, "w") as new:
        for info, data in entries:
            entry = zipfile.ZipInfo(info.filename, when)
            entry.create_system = 3  # Unix: the permissions below are read
            if info.is_dir():
                entry.external_attr = (0o40755 << 16) | 0x10  # and MS-DOS's folder bit
                new.writestr(entry, b"")
            else:
                entry.external_attr = 0o100644 << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                new.writestr(entry, data, compresslevel=9)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    normalize(sys.argv[1], int(sys.argv[2]))


if __name__ == "__main__":
    main()
