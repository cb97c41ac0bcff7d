#!/usr/bin/env python3
"""Checks the screenshot of two viewers side by side (OnDisplayViewers in ViewerScreenshotTest.cpp).

Usage: check_viewers_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves a .json with each viewer's area and where it drew its picture. Passes
when the screenshot passes check_screenshot.py and:
- the two viewers stand side by side, equally wide, each picture inside its own viewer;
- each picture shows a picture: sampled on a grid it has many colours and hardly any of the
  viewer's bare background (27, 27, 27);
- the two pictures differ (viewer 1 shows the clip, viewer 2 the graded output).
"""
import sys

from screenshot_pixels import drawn_places, load, pixel

png, width, height, pixels = load(sys.argv)
viewers = drawn_places(png)["viewers"]


def at(x, y):
    return pixel(pixels, width, x, y)


BACKGROUND = (27, 27, 27)
problems = []
if len(viewers) != 2:
    problems.append("%d viewers reported, expected 2" % len(viewers))
    viewers = []
else:
    a, b = viewers[0]["area"], viewers[1]["area"]
    if not b[0] > a[2]:
        problems.append("viewer 2 (%s) does not stand right of viewer 1 (%s)" % (b, a))
    if abs((a[2] - a[0]) - (b[2] - b[0])) > 1:
        problems.append("the viewers are %.1f and %.1f points wide" % (a[2] - a[0], b[2] - b[0]))

samples = []
for n, viewer in enumerate(viewers, 1):
    x0, y0, x1, y1 = viewer["picture"]
    ax0, ay0, ax1, ay1 = viewer["area"]
    if x1 - x0 < 40 or y1 - y0 < 20:
        problems.append("viewer %d drew its picture %.0f x %.0f points small" % (n, x1 - x0, y1 - y0))
        continue
    if x0 < ax0 - 0.5 or y0 < ay0 - 0.5 or x1 > ax1 + 0.5 or y1 > ay1 + 0.5:
        problems.append("viewer %d drew its picture outside its area" % n)
    grid = [at(int(x0 + (x1 - x0) * (i + 0.5) / 24), int(y0 + (y1 - y0) * (j + 0.5) / 12))
            for j in range(12) for i in range(24)]
    bare = sum(1 for c in grid if c == BACKGROUND)
    colours = len(set(grid))
    if bare > len(grid) // 10:
        problems.append("viewer %d: %d of %d samples are the bare background" % (n, bare, len(grid)))
    if colours < 20:
        problems.append("viewer %d: only %d colours in its picture" % (n, colours))
    samples.append(grid)
if len(samples) == 2:
    difference = sum(abs(p - q) for c, d in zip(*samples) for p, q in zip(c, d)) / (3 * len(samples[0]))
    if difference < 3:
        problems.append("the two viewers show the same picture (mean difference %.1f)" % difference)
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("two viewers side by side, each with its own picture")
