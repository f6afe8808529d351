"""Writes the seed corpus of the LAN reader's fuzz target (corpus/): small
files for the paths of the reader, each a few dozen bytes.

  /usr/bin/python3 tests/native/fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def header(bands, rows, columns, signature=b"HEAD74", pack=0):
    h = bytearray(128)
    h[0:len(signature)] = signature
    h[6:8] = struct.pack("<h", pack)
    h[8:12] = struct.pack("<i", bands)
    h[16:20] = struct.pack("<i", columns)
    h[20:24] = struct.pack("<i", rows)
    return bytes(h)


SEEDS = {
    "three-bands-2x2": header(3, 2, 2) + bytes(range(1, 13)),
    "one-band-row-of-3": header(1, 1, 3) + bytes([0, 128, 255]),
    "trailing-bytes": header(2, 2, 3) + bytes(range(12)) + b"after the samples",
    "nine-bands": header(9, 2, 2) + bytes(range(36)),
    "zero-bands": header(0, 5, 5),
    "zero-rows": header(4, 0, 3) + b"x",
    "header-cut-short": header(3, 2, 2)[:77],
    "empty": b"",
    "samples-cut-short": header(3, 2, 2) + bytes(range(11)),
    "negative-columns": header(1, 1, -1) + bytes(4),
    "two-to-the-31": header(2, 32768, 32768) + bytes(8),
    "wraps-to-zero": header(65536, 65536, 1) + bytes(8),
    "sixteen-bit": header(2, 2, 3, pack=2) + bytes(range(24)),
    "four-bit-odd-width": header(2, 2, 3, pack=1) + bytes(range(8)),
    "unknown-pack": header(1, 1, 3, pack=7) + bytes(3),
    "float-counts": b"HEADER" + header(1, 2, 2)[6:16] + struct.pack("<ff", 2.0, 2.0) + bytes(104) + bytes(4),
    "float-count-2-to-the-31": b"HEADER" + header(1, 2, 2)[6:16] + struct.pack("<ff", 2.0**31, 2.0) + bytes(104) + bytes(4),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
