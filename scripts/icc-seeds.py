#!/usr/bin/python3
"""Writes ICC profile fuzz seeds of the structures real profiles on this
machine lack: v4 profiles whose D2B0 multiProcessElements tag holds matrices,
curve sets of segmented curves (formula and sampled segments) and float
lookup tables, positions shared between entries; a lutAtoB tag with all
five elements; a lut16 tag. Each is within the budget and a usable profile.

    icc-seeds.py FOLDER
"""
import os
import struct
import sys


def profile(device_class, space, tags):
    header = bytearray(128)
    header[8:12] = struct.pack(">I", 0x04300000)
    header[12:24] = device_class + space + b"XYZ "
    header[36:40] = b"acsp"
    header[68:80] = struct.pack(">III", 0xF6D6, 0x10000, 0xD32D)
    directory = struct.pack(">I", len(tags))
    offset = 128 + 4 + 12 * len(tags)
    body = b""
    for signature, data in tags:
        directory += signature + struct.pack(">II", offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    data = bytes(header) + directory + body
    return struct.pack(">I", len(data)) + data[4:]


def matrix(inputs, outputs, scale=1.0):
    weights = [scale if i % (inputs + 1) == 0 else 0.05 for i in range(inputs * outputs)]
    return (b"matf" + struct.pack(">IHH", 0, inputs, outputs) +
            struct.pack(">%df" % (inputs * outputs + outputs), *weights, *[0.01] * outputs))


def segmented_curve():
    # Below 0 a line, 0 to 1 sampled, above 1 a power.
    return (b"curf" + struct.pack(">IHH", 0, 3, 0) + struct.pack(">ff", 0.0, 1.0) +
            b"parf" + struct.pack(">IHH", 0, 0, 0) + struct.pack(">4f", 1.0, 1.0, 0.0, 0.0) +
            b"samf" + struct.pack(">II", 0, 8) + struct.pack(">8f", *[(i / 8) ** 2.2 for i in range(1, 9)]) +
            b"parf" + struct.pack(">IHH", 0, 1, 0) + struct.pack(">5f", 2.2, 1.0, 0.0, 0.0, 0.0))


def curve_set(channels):
    curve = segmented_curve()
    table = b"".join(struct.pack(">II", 12 + 8 * channels, len(curve)) for _ in range(channels))
    return b"cvst" + struct.pack(">IHH", 0, channels, channels) + table + curve


def clut(inputs, outputs, points=3):
    nodes = points ** inputs
    values = [((i * 37) % 101) / 100 for i in range(nodes * outputs)]
    grid = bytes([points] * inputs + [0] * (16 - inputs))
    return (b"clut" + struct.pack(">IHH", 0, inputs, outputs) + grid +
            struct.pack(">%df" % len(values), *values))


def mpet(inputs, outputs, elements, positions=None):
    positions = positions or list(range(len(elements)))
    at, offsets = 16 + 8 * len(positions), []
    for e in elements:
        offsets.append((at, len(e)))
        at += len(e)
    table = b"".join(struct.pack(">II", *offsets[p]) for p in positions)
    return b"mpet" + struct.pack(">IHHI", 0, inputs, outputs, len(positions)) + table + b"".join(elements)


def para(gamma):
    return b"para" + struct.pack(">HHi", 0, 0, 0) + struct.pack(">i", int(gamma * 65536))


def curv(entries):
    return b"curv" + struct.pack(">II", 0, entries) + b"".join(
        struct.pack(">H", int(65535 * (i / (entries - 1)) ** 1.8)) for i in range(entries))


def curves(items):
    out = b""
    for c in items:
        out += c + b"\0" * (-len(c) % 4)
    return out


def lut_a_to_b(inputs, outputs):
    a = curves([para(1.8)] * inputs)
    table = bytes([5] * inputs + [0] * (16 - inputs)) + bytes([2, 0, 0, 0])
    table += b"".join(struct.pack(">H", (i * 997) % 65536) for i in range(5 ** inputs * outputs))
    table += b"\0" * (-len(table) % 4)
    m = curves([curv(16)] * outputs)
    mat = struct.pack(">12i", *[65536 if i in (0, 4, 8) else 0 for i in range(12)])
    b = curves([para(1.0)] * outputs)
    offsets, at, parts = [], 32, []
    for part in (b, mat, m, table, a):
        offsets.append(at)
        parts.append(part)
        at += len(part)
    return (b"mAB " + struct.pack(">IBBH", 0, inputs, outputs, 0) + struct.pack(">5I", *offsets) +
            b"".join(parts))


def lut16(inputs, outputs, points=5):
    data = b"mft2" + struct.pack(">IBBBB", 0, inputs, outputs, points, 0)
    data += struct.pack(">9i", *[65536 if i in (0, 4, 8) else 0 for i in range(9)])
    data += struct.pack(">HH", 16, 16)
    data += b"".join(struct.pack(">H", i * 4369) for _ in range(inputs) for i in range(16))
    data += b"".join(struct.pack(">H", (i * 1231) % 65536) for i in range(points ** inputs * outputs))
    data += b"".join(struct.pack(">H", i * 4369) for _ in range(outputs) for i in range(16))
    return data


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "d2b0-matrix-chain.icc": profile(b"mntr", b"RGB ", [
            (b"D2B0", mpet(3, 3, [matrix(3, 3, 0.9)], [0] * 8))]),
        "d2b0-cmyk-matrix-chain.icc": profile(b"prtr", b"CMYK", [
            (b"D2B0", mpet(4, 3, [matrix(4, 3, -0.2), matrix(3, 3, 0.9)], [0] + [1] * 7))]),
        "d2b0-curves-table-matrix.icc": profile(b"mntr", b"RGB ", [
            (b"D2B0", mpet(3, 3, [curve_set(3), clut(3, 3), matrix(3, 3), b"bACS" + b"\0" * 8])),
            (b"wtpt", b"XYZ " + struct.pack(">I3i", 0, 0xF6D6, 0x10000, 0xD32D))]),
        "d2b0-cmyk-table.icc": profile(b"prtr", b"CMYK", [
            (b"D2B0", mpet(4, 3, [curve_set(4), clut(4, 3), curve_set(3)]))]),
        "d2b0-gray.icc": profile(b"mntr", b"GRAY", [
            (b"D2B0", mpet(1, 3, [curve_set(1), matrix(1, 3)]))]),
        "a2b0-lutatob.icc": profile(b"scnr", b"RGB ", [(b"A2B0", lut_a_to_b(3, 3))]),
        "a2b0-cmyk-lutatob.icc": profile(b"prtr", b"CMYK", [(b"A2B0", lut_a_to_b(4, 3))]),
        "a2b0-lut16.icc": profile(b"mntr", b"RGB ", [(b"A2B0", lut16(3, 3))]),
        "trc-matrix.icc": profile(b"mntr", b"RGB ", [
            (b"rXYZ", b"XYZ " + struct.pack(">I3i", 0, 28000, 14000, 900)),
            (b"gXYZ", b"XYZ " + struct.pack(">I3i", 0, 25000, 47000, 6000)),
            (b"bXYZ", b"XYZ " + struct.pack(">I3i", 0, 10000, 4000, 47000)),
            (b"rTRC", curv(64)), (b"gTRC", para(2.2)), (b"bTRC", b"curv" + struct.pack(">IIH", 0, 1, 0x01CD))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
