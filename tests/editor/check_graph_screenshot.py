#!/usr/bin/env python3
"""Checks a screenshot of the editor opened on the eight-node graph (graph-8-nodes.json).

Usage: check_graph_screenshot.py PNG WIDTH HEIGHT
Passes when the screenshot passes check_screenshot.py and shows what the graph panel draws: the
title bars of the colour, keyer, Merge and Input/Output families in their own colours, the wires
in the link grey, and the mini-map's dark box in the panel's lower right corner.
"""
import json
import os
import subprocess
import sys
import tempfile

png, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py")] + sys.argv[1:4], check=True)
with tempfile.TemporaryDirectory() as folder:
    pixels_path = os.path.join(folder, "pixels")
    out = subprocess.run([sys.executable, os.path.join(here, "png_check.py"), png, pixels_path],
                         check=True, capture_output=True, text=True).stdout
    pixels = open(pixels_path, "rb").read()

counts = {}
for i in range(0, len(pixels), 4):
    rgb = pixels[i:i + 3]
    counts[rgb] = counts.get(rgb, 0) + 1

expected = {
    "colour node title (Color Correction)": (86, 68, 110),
    "keyer title (Keyer)": (52, 90, 68),
    "blur family title (Blur, Glow)": (56, 76, 100),
    "Merge title": (46, 88, 94),
    "Input and Output titles": (70, 70, 70),
    "wire grey": (140, 140, 140),
}
problems = []
for what, rgb in expected.items():
    # A title bar is a solid run of many pixels; a wire at least a few dozen.
    if counts.get(bytes(rgb), 0) < 40:
        problems.append("no %s in %s" % (what, rgb))

# The mini-map sits in the graph panel's lower right corner (the panel takes the left 55 % of the
# window above the footer): its dark box with the lighter view rectangle over it, where the canvas
# shows only the grid (27, 27, 27) when there is none.
right = int(0.55 * width)
box = [(x, y) for x in range(right - 100, right - 20, 2) for y in range(height - 130, height - 60, 2)]
grid = sum(1 for x, y in box if pixels[(y * width + x) * 4:(y * width + x) * 4 + 3] == bytes((27, 27, 27)))
if grid > len(box) // 4:
    problems.append("no mini-map in the graph panel's corner (%d of %d pixels show the bare grid)" % (grid, len(box)))

if problems:
    print("; ".join(problems))
    sys.exit(1)
print("graph screenshot: the node families, wires and mini-map show")
