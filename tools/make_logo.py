#!/usr/bin/env python3
"""Draws the tool's logo: a lens-mount ring with three bayonet tabs.

Writes app/logo.png, a 128 x 128 RGB PNG (8 bits per channel, no alpha),
with nothing but the standard library.
"""
import math
import pathlib
import struct
import zlib

SIZE = 128
SUPERSAMPLE = 4
BACKGROUND = (246, 247, 249)
METAL = (52, 58, 68)
ACCENT = (232, 120, 32)
GLASS = (36, 92, 150)


def colour_at(x: float, y: float):
    dx, dy = x - SIZE / 2, y - SIZE / 2
    r = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dy, dx)) % 120
    if r <= 30:
        return GLASS
    if 30 < r <= 34:
        return ACCENT
    if 40 <= r <= 54:
        return METAL
    # Three bayonet tabs outside the ring.
    if 54 < r <= 61 and 20 <= angle <= 60:
        return METAL
    return BACKGROUND


def pixel(px: int, py: int):
    acc = [0, 0, 0]
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            c = colour_at(px + (sx + 0.5) / SUPERSAMPLE, py + (sy + 0.5) / SUPERSAMPLE)
            for i in range(3):
                acc[i] += c[i]
    n = SUPERSAMPLE * SUPERSAMPLE
    return bytes(round(v / n) for v in acc)


def chunk(kind: bytes, data: bytes) -> bytes:
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main() -> None:
    rows = b"".join(b"\x00" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    out = pathlib.Path(__file__).resolve().parent.parent / "app" / "logo.png"
    out.write_bytes(png)


if __name__ == "__main__":
    main()
