#!/usr/bin/env python3
"""Reads a PNG made of stored deflate blocks, checking it on the way.

Usage: png_check.py PNG PIXELS_OUT
Writes the decoded RGBA rows (top first, filter bytes removed) to PIXELS_OUT and prints one JSON
line: width, height, chunk types, whether every chunk CRC matched, the stored blocks' lengths and
final flags, and whether zlib itself accepted the stream (header and Adler-32 included).
"""
import json
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
report = {"signature": data[:8] == b"\x89PNG\r\n\x1a\n", "chunks": [], "crc_ok": True}
at = 8
idat = b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
    report["crc_ok"] &= zlib.crc32(kind + body) == crc
    report["chunks"].append(kind.decode("latin-1"))
    if kind == b"IHDR":
        w, h, depth, colour, compression, filt, interlace = struct.unpack(">IIBBBBB", body)
        report.update(width=w, height=h, depth=depth, colour=colour,
                      compression=compression, filter=filt, interlace=interlace)
    elif kind == b"IDAT":
        idat += body
    at += 12 + length
report["trailing"] = at != len(data)

# Walk the stored blocks by hand: their layout is part of what the writer promises.
report["zlib_header"] = list(idat[:2])
blocks, finals, pos = [], [], 2
while pos < len(idat) - 4:
    head = idat[pos]
    n, nn = struct.unpack("<HH", idat[pos + 1:pos + 5])
    blocks.append(n)
    finals.append(head)
    report.setdefault("complement_ok", True)
    report["complement_ok"] &= (n ^ 0xFFFF) == nn
    pos += 5 + n
report["blocks"], report["finals"] = blocks, finals
try:
    raw = zlib.decompress(idat)
    report["zlib_ok"] = True
except zlib.error as e:
    raw = b""
    report["zlib_ok"] = False
    report["zlib_error"] = str(e)

row = report.get("width", 0) * 4 + 1
pixels = bytearray()
report["filters_zero"] = True
for y in range(report.get("height", 0)):
    line = raw[y * row:(y + 1) * row]
    if line[:1] != b"\x00":
        report["filters_zero"] = False
    pixels += line[1:]
open(sys.argv[2], "wb").write(bytes(pixels))
print(json.dumps(report))
