#!/usr/bin/env python3
"""Checks a screenshot of the editor window.

Usage: check_screenshot.py PNG WIDTH HEIGHT
Passes when the file is a readable RGBA PNG of that size and some pixels differ from the window's
clear colour (29, 29, 29): the window drew something.
"""
import os
import subprocess
import sys
import tempfile
import json

png, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as folder:
    pixels_path = os.path.join(folder, "pixels")
    out = subprocess.run([sys.executable, os.path.join(here, "png_check.py"), png, pixels_path],
                         check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    pixels = open(pixels_path, "rb").read()
problems = []
if not (report["signature"] and report["crc_ok"] and report["zlib_ok"]):
    problems.append("not a valid PNG: %s" % out)
if (report.get("width"), report.get("height")) != (width, height):
    problems.append("size %sx%s, expected %dx%d" % (report.get("width"), report.get("height"), width, height))
clear = bytes([29, 29, 29, 255])
drawn = sum(1 for i in range(0, len(pixels), 4) if pixels[i:i + 4] != clear)
if drawn == 0:
    problems.append("every pixel has the clear colour: nothing was drawn")
distinct = len({pixels[i:i + 4] for i in range(0, len(pixels), 4 * 7)})
if distinct < 8:
    problems.append("only %d distinct colours: the drawing is missing" % distinct)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("screenshot %dx%d, %d pixels drawn, %d colours sampled" % (width, height, drawn, distinct))
