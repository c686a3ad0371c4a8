#!/usr/bin/env python3
"""Brings an unsigned Windows program (PE file) into the form in which
osslsigncode gives it back when a signature is removed: its length a
multiple of 8 (zeros appended) and its PE checksum recomputed. Signing pads
the file to 8 bytes before the signature and `osslsigncode remove-signature`
keeps that padding and writes a new checksum, so only a file already in this
form is byte for byte itself again once its signature is removed. Every
program the Windows packages ship goes through this, signed or not, so that
the unsigned packages and the signed ones hold the same unsigned bytes.

Usage: pe-normalize.py FILE...   (each rewritten in place when it changes)
"""
import struct
import sys

PE_OFFSET_FIELD = 0x3C
CHECKSUM_IN_OPTIONAL_HEADER = 64
SECURITY_DIRECTORY = 4  # index among the data directories
DATA_DIRECTORIES = {0x10B: 96, 0x20B: 112}  # offset in the optional header, PE32 and PE32+
ALIGNMENT = 8


class NotAProgram(Exception):
    pass


def header_offsets(data):
    """(checksum offset, security directory offset) of a PE file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        raise NotAProgram("no MZ header")
    pe = struct.unpack_from("<I", data, PE_OFFSET_FIELD)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotAProgram("no PE header")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic not in DATA_DIRECTORIES:
        raise NotAProgram(f"unknown optional header magic 0x{magic:x}")
    security = optional + DATA_DIRECTORIES[magic] + 8 * SECURITY_DIRECTORY
    return optional + CHECKSUM_IN_OPTIONAL_HEADER, security


def pe_checksum(data, checksum_offset):
    """The PE checksum: the 16-bit words summed with their carries folded in,
    the checksum field counted as zero, plus the file's length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", padded[checksum_offset:checksum_offset + 4]):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def normalized(data):
    checksum_offset, security = header_offsets(data)
    if struct.unpack_from("<II", data, security) != (0, 0):
        raise NotAProgram("signed already (it has a certificate table)")
    out = bytearray(data)
    out += b"\0" * (-len(out) % ALIGNMENT)
    struct.pack_into("<I", out, checksum_offset, pe_checksum(out, checksum_offset))
    return bytes(out)


def main(paths):
    if not paths:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            out = normalized(data)
        except NotAProgram as e:
            print(f"pe-normalize: {path}: {e}", file=sys.stderr)
            return 1
        if out != data:
            with open(path, "r+b") as f:
                f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
