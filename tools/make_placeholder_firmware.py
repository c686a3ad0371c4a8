#!/usr/bin/env python3
"""Writes the placeholder firmware images and their manifest.

Real images are product data that arrive with a firmware release. Until then
the tool carries placeholders: deterministic pseudo-random bytes that look
like ciphertext. Each checksum word is what the adapter reports for the
image's sectors (CRC-32, as the simulated adapter computes it); no boot image
is shipped, so its word is that of a notional boot stream.
"""
import hashlib
import pathlib
import zlib

SECTOR = 4096
HERE = pathlib.Path(__file__).resolve().parent.parent / "firmware"


def stream(label: str, size: int) -> bytes:
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"lumo placeholder {label} {counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def sector_word(image: bytes) -> int:
    padded = image + b"\xff" * (-len(image) % SECTOR)
    return zlib.crc32(padded) & 0xFFFFFFFF


def main() -> None:
    images = [("fw_AesImage", 36864), ("blfw_AesImage", 12288)]
    lines = [
        "# The firmware image set: one line an image.",
        "# name            file                 size   checksum word",
    ]
    for name, size in images:
        data = stream(name, size)
        (HERE / f"{name}.bin").write_bytes(data)
        lines.append(f"{name:<17} {name + '.bin':<20} {size:<6} 0x{sector_word(data):08X}")
    boot = stream("boot_AesImage", 8192)
    lines.append(f"{'boot_AesImage':<17} {'-':<20} {'-':<6} 0x{sector_word(boot):08X}")
    (HERE / "manifest.txt").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
