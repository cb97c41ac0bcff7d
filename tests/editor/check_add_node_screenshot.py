#!/usr/bin/env python3
"""Checks the screenshot of the Add Node popup with a search typed (OnDisplayAddNode in
NodeOperationsTest.cpp).

Usage: check_add_node_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves a .json with the centre of the search field and of each listed match.
Passes when the screenshot passes check_screenshot.py and:
- the search field shows typed text: light text pixels on the field's dark fill (27, 27, 27);
- the highlighted match's row carries the selection colour, the accent (45, 140, 235) at alpha 80
  over the list's background (35, 35, 35), along most of its middle line;
- no other match's row does.
"""
import sys

from screenshot_pixels import drawn_places, load, pixel

png, width, height, pixels = load(sys.argv)
drawn = drawn_places(png)


def at(x, y):
    return pixel(pixels, width, x, y)


def over(colour, alpha, under):
    return tuple(round(c * alpha / 255 + u * (255 - alpha) / 255) for c, u in zip(colour, under))


def near(a, b, tolerance=3):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


HIGHLIGHT = over((45, 140, 235), 80, (35, 35, 35))
FIELD = (27, 27, 27)
problems = []


def line(centre, half):
    y = round(centre["y"])
    x0 = round(centre["x"])
    return [at(x, y) for x in range(max(0, x0 - half), min(width, x0 + half))]


# The field spans the popup's width; its text starts at its left end.
field = line(drawn["search"], 180)
if sum(1 for p in field if near(p, FIELD)) < 100:
    problems.append("the search field's fill is not there: %s" % (field[:4],))
if not any(min(p) > 150 for p in field):
    problems.append("the search field shows no text")

for row in drawn["rows"]:
    lit = sum(1 for p in line(row, 150) if near(p, HIGHLIGHT))
    if row["highlighted"] and lit < 150:
        problems.append("the highlighted row at y %d has %d pixels of the selection colour" % (row["y"], lit))
    if not row["highlighted"] and lit > 20:
        problems.append("the row at y %d is highlighted too (%d pixels)" % (row["y"], lit))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("Add Node popup: search field with text, %d matches, the first highlighted" % len(drawn["rows"]))
