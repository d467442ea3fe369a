#!/usr/bin/env python3
"""Writes the heavy-scene benchmark's stream file: `sectors` sectors of 2048
bytes, word k of sector n being n for k = 0 and otherwise
(n * 0x9E3779B1) ^ (k * 0x85EBCA77) ^ 0x5EED0000 (32-bit, little-endian), so
the guest can tell each sector and check it whole.

  make_stream.py OUT SECTORS
"""
import struct
import sys


def main():
    out, sectors = sys.argv[1], int(sys.argv[2])
    data = bytearray()
    for n in range(sectors):
        words = [n] + [((n * 0x9E3779B1) ^ (k * 0x85EBCA77) ^ 0x5EED0000) & 0xFFFFFFFF for k in range(1, 512)]
        data += struct.pack("<512I", *words)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
