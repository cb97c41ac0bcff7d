#!/usr/bin/env python3
"""Checks the screenshot of Color Correction's inspector (OnDisplayInspector in InspectorTest.cpp).

Usage: check_inspector_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves a .json with the centres of the three colour wheels. Passes when the
screenshot passes check_screenshot.py and each wheel is painted as a hue disc: 30 points from its
centre (inside the rim, whose radius is at least 39) the disc is mostly red to the right, green up
and to the left (120 degrees) and blue down and to the left (240 degrees), fading from the grey
centre (128, 128, 128) towards rim colours of 0.45 cos(angle - channel offset) + 0.5.
"""
import math
import sys

from screenshot_pixels import drawn_places, load, pixel

png, width, height, pixels = load(sys.argv)
drawn = drawn_places(png)


def at(x, y):
    return pixel(pixels, width, x, y)


problems = []
if len(drawn["wheels"]) != 3:
    problems.append("expected three wheels, got %d" % len(drawn["wheels"]))
for n, wheel in enumerate(drawn["wheels"]):
    for channel, degrees in enumerate((0, 120, 240)):
        a = math.radians(degrees)
        x = round(wheel["x"] + 30 * math.cos(a))
        y = round(wheel["y"] - 30 * math.sin(a))
        colour = at(x, y)
        others = [colour[c] for c in range(3) if c != channel]
        if colour[channel] < max(others) + 40:
            problems.append("wheel %d at %d degrees (%d, %d) is %s" % (n, degrees, x, y, colour))
    centre = at(round(wheel["x"]) + 3, round(wheel["y"]) + 3)
    if max(centre) - min(centre) > 30:
        problems.append("wheel %d is not grey near its centre: %s" % (n, centre))
if problems:
    print("\n".join(problems))
    sys.exit(1)
print("inspector screenshot ok: three hue wheels")
