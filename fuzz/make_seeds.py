#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: inputs that play a well-behaved
adapter through discovery, configuration read, EEPROM read and an image
transfer, so that fuzzing starts deep in the protocol.

libFuzzer's FuzzedDataProvider takes integers from the end of the input and
byte runs from its front; each seed is laid out for that order.
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus"


def pick(value, low, high):
    """The byte that ConsumeIntegralInRange(low, high) turns into value."""
    return (value - low) % (high - low + 1)


def record(ver=2, length=59, app_ver=0x0203, bundle=0x20300):
    r = bytearray(64)
    struct.pack_into("<HxxBBHI", r, 0, 0xF423, length, ver, app_ver, bundle)
    r[12:24] = b"LB2400000001"
    struct.pack_into("<H", r, 2, sum(r[5:5 + min(length, 59)]) & 0xFFFF)
    return bytes(r)


def config(boot=0x0202, cfg_version=1, sectors=64, size=4096, hw=1):
    c = bytearray(20)
    struct.pack_into("<HB", c, 0, boot, cfg_version)
    if cfg_version == 0:
        struct.pack_into("<HH", c, 12, sectors, size)
    else:
        struct.pack_into("<HHB", c, 10, sectors, size, hw)
    return bytes(c)


def seed(cfg, rec, image_reports=4 * 64):
    front = b"\0" + cfg + b"\0" + rec + b"\0" + b"\x78\x56\x34\x12" + bytes(16)
    ints = [pick(1, 0, 2), 1,                       # one adapter listed; it opens
            pick(21, -1, 21), pick(21, -1, 21),     # config request and reply
            pick(21, -1, 21), pick(65, -1, 65),     # EEPROM request and data
            pick(21, -1, 21)]                       # firmware write request
    ints += [pick(65, -1, 65)] * image_reports      # the image's reports
    ints += [pick(21, -1, 21), pick(5, -1, 21)]     # checksum request and reply
    return front + bytes(reversed(ints))


def main():
    OUT.mkdir(exist_ok=True)
    seeds = {
        "current-layout": seed(config(), record()),
        "earlier-layout": seed(config(cfg_version=0), record()),
        "version-1-record": seed(config(), record(ver=1, length=40)),
        "damaged-record": seed(config(), b"\xff" * 64),
        "bootloader-1": seed(config(boot=1), record()),
        "small-flash": seed(config(sectors=2), record()),
        "empty": b"",
    }
    for name, data in seeds.items():
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
