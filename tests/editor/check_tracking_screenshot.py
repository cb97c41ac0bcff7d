#!/usr/bin/env python3
"""Checks the screenshot of OnDisplayTracking (TrackingScreenshotTest.cpp).

Usage: check_tracking_screenshot.py PNG WIDTH HEIGHT
Beside PNG lies a .json with where the test placed the Tracker Corner Pin's four corners and where
the loupe said it was drawn. Passes when the picture passes check_screenshot.py and:
- the loupe lies in the viewer's corner farthest from corner A (the viewer's top right), with its
  border in (58, 58, 58) and the white crosshair between its left edge and its centre;
- the quad through the corners shows its light blue (120, 200, 255 at alpha 200) halfway along
  each side that the loupe does not cover.
"""
import json
import os
import subprocess
import sys
import tempfile

png, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
here = os.path.dirname(os.path.abspath(__file__))
subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py"), png, str(width), str(height)], check=True)
with tempfile.TemporaryDirectory() as temp:
    path = os.path.join(temp, "pixels")
    subprocess.run([sys.executable, os.path.join(here, "png_check.py"), png, path], check=True,
                   capture_output=True, text=True)
    pixels = open(path, "rb").read()


def at(x, y):
    return tuple(pixels[(int(round(y)) * width + int(round(x))) * 4:][:3])


def around(x, y, reach, test):
    return any(test(at(x + dx, y + dy)) for dx in range(-reach, reach + 1) for dy in range(-reach, reach + 1))


drawn = json.load(open(os.path.splitext(png)[0] + ".json"))
problems = []
lx0, ly0, lx1, ly1 = drawn["loupe"]
vx0, vy0, vx1, vy1 = drawn["viewer"]
if not ((lx0 + lx1) / 2 > (vx0 + vx1) / 2 and (ly0 + ly1) / 2 < (vy0 + vy1) / 2):
    problems.append("the loupe is not in the viewer's top right: %s in %s" % (drawn["loupe"], drawn["viewer"]))
if not around(lx0, (ly0 + ly1) / 2 + 10, 1, lambda p: all(abs(c - 58) <= 4 for c in p)):
    problems.append("no loupe border on its left edge")
if not around((3 * lx0 + lx1) / 4, (ly0 + ly1) / 2, 2, lambda p: min(p) >= 200):
    problems.append("no white crosshair in the loupe")
quad = drawn["quad"]
for k in range(4):
    (ax, ay), (bx, by) = quad[k], quad[(k + 1) % 4]
    mx, my = (ax + bx) / 2, (ay + by) / 2
    if lx0 - 4 <= mx <= lx1 + 4 and ly0 - 4 <= my <= ly1 + 4:
        continue  # under the loupe, which is drawn above everything
    if not around((ax + bx) / 2, (ay + by) / 2, 2, lambda p: p[2] - p[0] >= 60 and p[1] - p[0] >= 30):
        problems.append("no light blue quad side between corners %d and %d" % (k, (k + 1) % 4))
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("tracking screenshot: loupe at %s, quad as placed" % (drawn["loupe"],))
