#!/usr/bin/env python3
"""Writes a small, well-formed 64-bit Windows program (PE32+, one code
section that returns 0) for the signing checks' tests, which run where no
cross compiler is installed. TAIL bytes after the image stand in for the
data an installer carries there; an odd count leaves the file unaligned, as
programs from the linker or makensis often are.

Usage: tiny_pe.py OUT [TAIL]
"""
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
HEADERS_SIZE = 0x200
CODE_RVA = 0x1000
CODE = bytes([0x31, 0xC0, 0xC3])  # xor eax, eax; ret


def program(tail):
    dos = bytearray(0x40)
    dos[:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x0022)
    optional = bytearray(240)
    struct.pack_into("<HBBIIIII", optional, 0, 0x20B, 2, 40, FILE_ALIGNMENT, 0, 0, CODE_RVA, CODE_RVA)
    struct.pack_into("<QII", optional, 24, 0x140000000, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HHHHHH", optional, 40, 6, 0, 0, 0, 6, 0)
    struct.pack_into("<IIIIHH", optional, 52, 0, 2 * SECTION_ALIGNMENT, HEADERS_SIZE, 0, 3, 0x8160)
    struct.pack_into("<QQQQII", optional, 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    section = struct.pack("<8sIIIIIIHHI", b".text", len(CODE), CODE_RVA, FILE_ALIGNMENT,
                          HEADERS_SIZE, 0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    headers += b"\0" * (HEADERS_SIZE - len(headers))
    code = CODE + b"\0" * (FILE_ALIGNMENT - len(CODE))
    return headers + code + bytes((i * 7 + 1) % 256 for i in range(tail))


def main(args):
    if len(args) not in (1, 2):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(args[0], "wb") as f:
        f.write(program(int(args[1]) if len(args) == 2 else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
