#!/usr/bin/env python3
"""Checks the screenshot of the keyframe panel (OnDisplayKeyframes in KeyframePanelTest.cpp).

Usage: check_keyframes_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves a .json with where the panel drew each key, each node header and row,
which node was selected, and where the viewer put its picture. Passes when the screenshot passes
check_screenshot.py and:
- every key shows its diamond in its own colour: selected keys (74, 160, 242), the others key
  orange (255, 170, 40), drawn at alpha 200 unless they sit on the current frame;
- the selected node's header line is tinted with the accent (45, 140, 235) at alpha 46 and has a
  solid accent bar at its left end, and its rows carry the accent at alpha 13; no other line does;
- the viewer's picture is there: its area is not the bare panel.
The expected colours are the palette's, laid over the panel background (35, 35, 35) and the faint
white stripes (alpha 12 on headers, 5 on every other line).
"""
import sys
from collections import Counter

from screenshot_pixels import drawn_places, load, pixel

png, width, height, pixels = load(sys.argv)
drawn = drawn_places(png)


def at(x, y):
    return pixel(pixels, width, x, y)


def over(colour, alpha, under):
    return tuple(round(c * alpha / 255 + u * (255 - alpha) / 255) for c, u in zip(colour, under))


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


PANEL = (35, 35, 35)
ACCENT = (45, 140, 235)
ORANGE = (255, 170, 40)
SELECTED_KEY = (74, 160, 242)
WHITE = (255, 255, 255)
STRIPE = over(WHITE, 5, PANEL)

problems = []

# Keys: the 3 x 3 pixels at each centre are the diamond's own colour.
for key in drawn["keys"]:
    x, y = round(key["x"]), round(key["y"])
    box = [at(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
    if key["selected"]:
        wanted = [SELECTED_KEY]
    else:
        wanted = [ORANGE] + [over(ORANGE, 200, over(ACCENT, a, u)) for a in (0, 13) for u in (PANEL, STRIPE)]
    hits = sum(1 for p in box if any(near(p, w, 3) for w in wanted))
    if hits < 7:
        problems.append("key at (%d, %d), %s: pixels %s" %
                        (x, y, "selected" if key["selected"] else "not selected", sorted(set(box))))

# Lines: the commonest colour along the track (centred on the rows' tracks) is the line's background.
track = [line["x"] for line in drawn["lines"] if not line["header"]]
centre = round(sum(track) / len(track))
for line in drawn["lines"]:
    y = round(line["y"])
    background = Counter(at(x, y) for x in range(centre - 150, centre + 150)).most_common(1)[0][0]
    if line["header"]:
        wanted = [over(ACCENT, 46, PANEL)] if line["selectedNode"] else [over(WHITE, 12, PANEL)]
    else:
        tint = 13 if line["selectedNode"] else 0
        wanted = [over(ACCENT, tint, PANEL), over(ACCENT, tint, STRIPE)]
    if not any(near(background, w, 2) for w in wanted):
        problems.append("%s line at y %d%s: background %s, expected one of %s" %
                        ("header" if line["header"] else "row", y,
                         " of the selected node" if line["selectedNode"] else "", background, wanted))
    if line["header"]:
        bar = sum(1 for x in range(0, round(line["x"])) if near(at(x, y), ACCENT, 3))
        if line["selectedNode"] and bar < 2:
            problems.append("no accent bar at the left of the selected node's header (y %d)" % y)
        if not line["selectedNode"] and bar > 0:
            problems.append("an accent bar at the left of an unselected node's header (y %d)" % y)

# The viewer's picture: inside its rectangle, little of the panel's bare background.
x0, y0, x1, y1 = (round(v) for v in drawn["picture"])
if x1 - x0 < 50 or y1 - y0 < 50:
    problems.append("the viewer drew no picture (rectangle %s)" % drawn["picture"])
else:
    samples = [at(x, y) for x in range(x0 + 2, x1 - 2, 4) for y in range(y0 + 2, y1 - 2, 4)]
    bare = sum(1 for p in samples if max(p) <= 40)
    if bare > len(samples) // 10:
        problems.append("the viewer's picture is mostly bare panel (%d of %d samples)" % (bare, len(samples)))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("keyframes screenshot: %d keys, %d lines, the selected node's lines stand out, the viewer shows "
      "its picture" % (len(drawn["keys"]), len(drawn["lines"])))
