#!/usr/bin/env python3
"""Checks the screenshots of OnDisplayOverlays (OverlayScreenshotTest.cpp).

Usage: check_overlays_screenshot.py CURVES_PNG WIDTH HEIGHT
Beside CURVES_PNG lie cornerpin-screenshot.png and a .json for each, with where the test drew the
curve graph and where the Corner Pin's corners land. Passes when both pass check_screenshot.py and:
- the curve graph shows its dark background (27, 27, 27) where neither curve nor bar passes, the
  histogram's bar of the grey clip at level 128 in the RGB block's light grey at alpha 46, and the
  shown S curve's inner points as dark squares outlined in (240, 240, 240);
- each Corner Pin corner shows its handle's orange (255, 196, 64 at alpha 230) at the place the
  test computed from the corner offsets, and the quad's outline runs between them.
"""
import json
import os
import subprocess
import sys
import tempfile

curves_png, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.dirname(os.path.abspath(curves_png))
corner_png = os.path.join(folder, "cornerpin-screenshot.png")
problems = []


def load(png):
    subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py"), png, str(width), str(height)],
                   check=True)
    with tempfile.TemporaryDirectory() as temp:
        path = os.path.join(temp, "pixels")
        subprocess.run([sys.executable, os.path.join(here, "png_check.py"), png, path], check=True,
                       capture_output=True, text=True)
        pixels = open(path, "rb").read()
    return lambda x, y: tuple(pixels[(int(round(y)) * width + int(round(x))) * 4:][:3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def over(colour, alpha, under):
    return tuple(round(c * alpha / 255 + u * (255 - alpha) / 255) for c, u in zip(colour, under))


# The curves editor.
at = load(curves_png)
drawn = json.load(open(os.path.splitext(curves_png)[0] + ".json"))
x0, y0, x1, y1 = drawn["graph"]
size = x1 - x0
BACKGROUND = (27, 27, 27)
# Top left of the graph, above the curve and away from grid lines: the bare background.
if not near(at(x0 + 0.12 * size, y0 + 0.08 * size), BACKGROUND, 3):
    problems.append("curves: no graph background at the top left: %s" % (at(x0 + 0.12 * size, y0 + 0.08 * size),))
# The grey clip's bar at level 128, near the bottom and clear of the curve.
# The bar lies under the middle grid line (alpha 22 white): either colour may show.
bar = at(x0 + size * 128.5 / 256, y1 - 0.04 * size)
bar_alone = over((214, 214, 214), 46, BACKGROUND)
if not (near(bar, bar_alone, 4) or near(bar, over((255, 255, 255), 22, bar_alone), 4)):
    problems.append("curves: no histogram bar at level 128: %s" % (bar,))
# Next to the bar (level 100) the background shows: one bar only.
if not near(at(x0 + size * 100.5 / 256, y1 - 0.04 * size), BACKGROUND, 3):
    problems.append("curves: something drawn beside the histogram's one bar")
# The S curve's inner points: dark squares outlined in the RGB curve's light grey.
for px, py in drawn["curve"][1:3]:
    sx, sy = x0 + px * size, y1 - py * size
    if not near(at(sx, sy), BACKGROUND, 3):
        problems.append("curves: no point's dark fill at (%s, %s): %s" % (px, py, at(sx, sy)))
    if not any(min(at(sx + dx, sy + dy)) > 200 for dx in range(-5, 6) for dy in (-4, -3, 3, 4)):
        problems.append("curves: no point's outline at (%s, %s)" % (px, py))

# The Corner Pin overlay.
at = load(corner_png)
drawn = json.load(open(os.path.splitext(corner_png)[0] + ".json"))
HANDLE = (255, 196, 64)
corners = drawn["corners"]
for i, (cx, cy) in enumerate(corners):
    colour = at(cx, cy)
    if not (colour[0] > 200 and 150 <= colour[1] <= 215 and colour[2] < 120):
        problems.append("corner pin: corner %d at (%.1f, %.1f) shows %s, not the handle colour" % (i, cx, cy, colour))
for i in range(4):
    (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 4]
    mx, my = (ax + bx) / 2, (ay + by) / 2
    if not any(at(mx + dx, my + dy)[0] > 180 and at(mx + dx, my + dy)[1] > 120 and at(mx + dx, my + dy)[2] < 140
               for dx in range(-2, 3) for dy in range(-2, 3)):
        problems.append("corner pin: no outline between corners %d and %d" % (i, (i + 1) % 4))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("overlay screenshots ok")
