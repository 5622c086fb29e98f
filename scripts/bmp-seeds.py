#!/usr/bin/python3
"""Writes BMP fuzz seeds of the variants ImageMagick does not write: RLE4,
RLE8 with deltas and absolute runs, top-down rows, 16-bit pixels without bit
fields, masks after a 40-byte header, 10-bit and alpha bit fields, 52- and
56-byte headers, OS/2 2.x headers, short palettes and a V5 header with an
embedded profile.

    bmp-seeds.py FOLDER
"""
import os
import struct
import sys

W, H = 13, 9


def bmp(header_size=40, width=W, height=H, bits=24, compression=0, used=0,
        masks=(), palette=b"", pixels=b"", colour_space=0, profile=b"", magic=b"BM"):
    if header_size == 12:
        header = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        header = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits,
                             compression, len(pixels), 2835, 2835, used, 0)
        header = (header + b"\0" * 124)[:header_size]
        if header_size > 40:
            fields = b"".join(struct.pack("<I", m) for m in masks)
            header = header[:40] + fields + header[40 + len(fields):]
        if header_size == 124:
            header = header[:56] + struct.pack("<I", colour_space) + header[60:]
    after = b"".join(struct.pack("<I", m) for m in masks) if header_size == 40 else b""
    offset = 14 + len(header) + len(after) + len(palette)
    data = header + after + palette + pixels
    if profile:
        at = len(data)
        data = data[:112] + struct.pack("<II", at, len(profile)) + data[120:] + profile
    return magic + struct.pack("<IHHI", 14 + len(data), 0, 0, offset) + data


def palette(entries, size=4):
    return b"".join(bytes([(7 * i) & 255, (5 * i) & 255, (3 * i) & 255, 0][:size])
                    for i in range(entries))


def rows(value, bits, width=W, height=H):
    """Stored rows, padded to 4 bytes, of `value(x, y)` as `bits`-bit values."""
    out = b""
    for y in range(height):
        acc, nbits, row = 0, 0, b""
        for x in range(width):
            if bits < 8:
                acc = acc << bits | value(x, y)
                nbits += bits
                if nbits == 8:
                    row += bytes([acc])
                    acc, nbits = 0, 0
            else:
                row += value(x, y).to_bytes(bits // 8, "little")
        if nbits:
            row += bytes([acc << (8 - nbits)])
        out += row + b"\0" * (-len(row) % 4)
    return out


def index(x, y):
    return (x * 3 + y * 5) % 16


# RLE codes using every code: runs, absolute runs (one padded), a delta in a
# row, a delta over rows, ends of line and of bitmap.
RLE8 = bytes([3, 1, 0, 5, 2, 3, 4, 5, 6, 0, 5, 7, 0, 0,
              0, 2, 4, 1, 9, 8, 0, 0,
              0, 4, 1, 2, 3, 4, 13, 200, 0, 0,
              0, 2, 0, 3, 13, 9, 0, 0, 0, 1])
RLE4 = bytes([3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 5, 0x77, 0, 0,
              0, 2, 4, 1, 9, 0xAB, 0, 0,
              0, 4, 0x12, 0x34, 13, 0xC3, 0, 0,
              0, 2, 0, 3, 13, 0x9F, 0, 0, 0, 1])

seeds = {
    "rle8-deltas.bmp": bmp(bits=8, compression=1, palette=palette(256), pixels=RLE8),
    "rle8-top-down.bmp": bmp(height=-H, bits=8, compression=1, palette=palette(256),
                             pixels=RLE8),
    "rle4.bmp": bmp(bits=4, compression=2, palette=palette(16), pixels=RLE4),
    "rle4-short-palette.bmp": bmp(bits=4, compression=2, used=5, palette=palette(5),
                                  pixels=RLE4),
    "16-bit-555.bmp": bmp(bits=16, pixels=rows(lambda x, y: x * 2500 + y * 311, 16)),
    "16-bit-565-top-down.bmp": bmp(height=-H, bits=16, compression=3,
                                   masks=(0xF800, 0x07E0, 0x001F),
                                   pixels=rows(lambda x, y: x * 4999 + y * 97, 16)),
    "32-bit-10-bit-fields.bmp": bmp(bits=32, compression=3,
                                    masks=(0x3FF00000, 0x000FFC00, 0x000003FF),
                                    pixels=rows(lambda x, y: x * 81234567 + y * 9876, 32)),
    "32-bit-alpha-bit-fields.bmp": bmp(bits=32, compression=6,
                                       masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                                       pixels=rows(lambda x, y: x * 19088743 + y, 32)),
    "32-bit-52-byte-header.bmp": bmp(header_size=52, bits=32, compression=3,
                                     masks=(0xFF, 0xFF00, 0xFF0000),
                                     pixels=rows(lambda x, y: x * 1234567 + y * 89, 32)),
    "16-bit-56-byte-header.bmp": bmp(header_size=56, bits=16, compression=3,
                                     masks=(0x0F00, 0x00F0, 0x000F, 0xF000),
                                     pixels=rows(lambda x, y: x * 777 + y * 33, 16)),
    "os2-64-byte-header.bmp": bmp(header_size=64, bits=8, palette=palette(16),
                                  pixels=rows(index, 8)),
    "os2-16-byte-header.bmp": bmp(header_size=16, bits=4, palette=palette(16),
                                  pixels=rows(index, 4)),
    "1-bit-one-entry.bmp": bmp(bits=1, used=1, palette=palette(1),
                               pixels=rows(lambda x, y: (x + y) & 1, 1)),
    "4-bit-top-down.bmp": bmp(height=-H, bits=4, palette=palette(16), pixels=rows(index, 4)),
    "8-bit-os2.bmp": bmp(header_size=12, bits=8, palette=palette(20, 3),
                         pixels=rows(index, 8)),
    "24-bit-top-down-ba.bmp": bmp(height=-H, magic=b"BA",
                                  pixels=rows(lambda x, y: x * 70000 + y * 300, 24)),
    "v5-profile.bmp": bmp(header_size=124, bits=24, colour_space=0x4D424544,
                          pixels=rows(lambda x, y: x * 65793 + y, 24),
                          profile=bytes(range(64))),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
