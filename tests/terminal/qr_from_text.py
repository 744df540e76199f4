#!/usr/bin/env python3
"""Turns a QR code that `corvane recharge` printed into a PNG image for zbarimg.

   qr_from_text.py OUTPUT PNG

Reads both forms the command prints: Unicode half blocks (two module rows per line, between the
ANSI colour codes) and the plain form of TERM=dumb ("##" dark, two spaces light). Exits 1 when
the output holds no code.
"""
import re
import struct
import sys
import zlib

ANSI = re.compile(r"\x1b\[[0-9;]*m")
HALF = {" ": (0, 0), "\u2580": (1, 0), "\u2584": (0, 1), "\u2588": (1, 1)}


def modules(text):
    lines = text.split("\n")
    half = [ANSI.sub("", line) for line in lines if "\x1b[30;47m" in line]
    if half:
        rows = []
        for line in half:
            pairs = [HALF[c] for c in line]
            rows.append([top for top, _ in pairs])
            rows.append([bottom for _, bottom in pairs])
        return rows
    plain = [line for line in lines if line and set(line) <= {"#", " "} and len(line) % 2 == 0]
    width = max((len(line) for line in plain), default=0)
    return [[1 if line.ljust(width)[i : i + 2] == "##" else 0 for i in range(0, width, 2)]
            for line in plain]


def png(rows, path, scale=8):
    height, width = len(rows) * scale, len(rows[0]) * scale
    raw = b"".join(
        b"\x00" + bytes(0 if dark else 255 for dark in row for _ in range(scale))
        for row in rows for _ in range(scale))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        rows = modules(f.read())
    if not rows or not any(any(row) for row in rows):
        print("qr_from_text: no QR code in the output", file=sys.stderr)
        return 1
    png(rows, sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
