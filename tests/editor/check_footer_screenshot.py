#!/usr/bin/env python3
"""Checks the editor's bottom row in a screenshot of a window of any width.

Usage: check_footer_screenshot.py PNG WIDTH HEIGHT
Passes when the screenshot passes check_screenshot.py and, in its bottom 40 rows, OK's fill, the
accent (45, 140, 235), spans a button at least 40 pixels wide, and the coffee button's green fill
(94, 143, 94), which comes after OK, shows right of it and ends inside the picture: OK stands whole
in the window with the buttons after it.
"""
import sys

from screenshot_pixels import load, pixel

png, width, height, pixels = load(sys.argv)
ACCENT = (45, 140, 235)
GREEN = (94, 143, 94)


def near(a, b, tolerance=3):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def columns(colour):
    found = set()
    for y in range(max(height - 40, 0), height):
        for x in range(width):
            if near(pixel(pixels, width, x, y), colour):
                found.add(x)
    return sorted(found)


accent = columns(ACCENT)
green = columns(GREEN)
problems = []
if len(accent) < 40:
    problems.append("OK's fill spans %d columns of the bottom row, fewer than 40" % len(accent))
if not green:
    problems.append("the coffee button does not show in the bottom row")
elif accent and green[0] <= accent[-1]:
    problems.append("the coffee button (from x %d) is not right of OK (to x %d)" % (green[0], accent[-1]))
elif green[-1] >= width - 1:
    problems.append("the coffee button runs to the picture's edge")
if problems:
    print("%s: %s" % (png, "; ".join(problems)))
    sys.exit(1)
print("%s: OK at x %d..%d, the coffee button at x %d..%d of %d" % (png, accent[0], accent[-1], green[0],
                                                                     green[-1], width))
