#!/usr/bin/env python3
"""Checks the screenshots of the scopes panel (OnDisplayScopes in ScopesPanelTest.cpp).

Usage: check_scopes_screenshot.py PNG WIDTH HEIGHT
PNG is the vectorscope's screenshot; beside it the test leaves scopes-screenshot.json with the
file of each scope and where the panel put its plot area. Both screenshots must pass
check_screenshot.py, and for a clip of pure red:
- the plot area is not blank: a good share of it differs from the panel background (35, 35, 35);
- the vectorscope's trace lies on the R target: the reddest bright spot in the plot is within a few
  points of Cb = -0.2126 / 1.8556, Cr = 0.7874 / 1.5748 on the scope's scale (0.62 to the rim);
- the waveform's trace (light green, softened by the texture's filtering) lies at red's luma 0.2126
  on the scale -0.05 .. 1.1.
"""
import json
import os
import subprocess
import sys
import tempfile

png, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.dirname(os.path.abspath(png))
drawn = json.load(open(os.path.join(folder, "scopes-screenshot.json")))

PANEL = (35, 35, 35)
problems = []


def read(path):
    subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py"), path, str(width), str(height)],
                   check=True)
    with tempfile.TemporaryDirectory() as scratch:
        pixels_path = os.path.join(scratch, "pixels")
        subprocess.run([sys.executable, os.path.join(here, "png_check.py"), path, pixels_path],
                       check=True, capture_output=True, text=True)
        return open(pixels_path, "rb").read()


def at(pixels, x, y):
    i = (y * width + x) * 4
    return tuple(pixels[i:i + 3])


def not_blank(name, pixels, box):
    x0, y0, x1, y1 = box
    if x1 - x0 < 60 or y1 - y0 < 60:
        problems.append("%s: the plot area is only %dx%d" % (name, x1 - x0, y1 - y0))
        return False
    samples = [at(pixels, x, y) for x in range(x0 + 1, x1 - 1, 3) for y in range(y0 + 1, y1 - 1, 3)]
    differing = sum(1 for p in samples if max(abs(a - b) for a, b in zip(p, PANEL)) > 4)
    if differing < len(samples) // 10:
        problems.append("%s: the plot area is blank (%d of %d samples differ from the panel)" %
                        (name, differing, len(samples)))
        return False
    return True


# Vectorscope: the centre and radius as the panel lays them out.
entry = drawn["vectorscope"]
pixels = read(os.path.join(folder, entry["file"]))
x0, y0, x1, y1 = (round(v) for v in entry["plot"])
if not_blank("vectorscope", pixels, (x0, y0, x1, y1)):
    w, h = entry["plot"][2] - entry["plot"][0], entry["plot"][3] - entry["plot"][1]
    cx, cy = round(entry["plot"][0] + w / 2), round(entry["plot"][1] + h / 2)
    radius = int(min(w, h)) // 2
    k = radius / 0.62
    target = (cx + (-0.2126 / 1.8556) * k, cy - (0.7874 / 1.5748) * k)
    best, spot = -1, None
    for y in range(max(y0, cy - radius), min(y1, cy + radius)):
        for x in range(max(x0, cx - radius), min(x1, cx + radius)):
            r, g, b = at(pixels, x, y)
            score = r - max(g, b)
            if score > best:
                best, spot = score, (x, y)
    if best < 100:
        problems.append("vectorscope: no red trace (best red lead %d)" % best)
    elif abs(spot[0] - target[0]) > 4 or abs(spot[1] - target[1]) > 4:
        problems.append("vectorscope: the red trace is at %s, the R target at (%.1f, %.1f)" %
                        (spot, target[0], target[1]))

# Waveform: the brightest row of the pane is red's luma.
entry = drawn["waveform"]
pixels = read(os.path.join(folder, entry["file"]))
x0, y0, x1, y1 = (round(v) for v in entry["plot"])
if not_blank("waveform", pixels, (x0, y0, x1, y1)):
    rows = {}
    for y in range(y0, y1):
        rows[y] = sum(1 for x in range(x0 + 60, x1 - 4, 2) if at(pixels, x, y)[1] > 150)
    trace = max(rows, key=rows.get)
    line_height = entry["lineHeight"]
    top, bottom = y0 + line_height / 2, y1 - line_height / 2
    expected = bottom - (bottom - top) * (0.2126 + 0.05) / 1.15
    if rows[trace] == 0:
        problems.append("waveform: no trace")
    elif abs(trace - expected) > 6:
        problems.append("waveform: the trace is at y %d, red's luma at y %.1f" % (trace, expected))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("scopes screenshots: the vectorscope's red trace sits on the R target, the waveform's at red's luma")
