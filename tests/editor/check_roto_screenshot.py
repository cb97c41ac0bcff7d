#!/usr/bin/env python3
"""Checks the screenshot of a roto shape being edited (OnDisplayRoto in RotoToolsTest.cpp).

Usage: check_roto_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves a .json with where the overlay drew each point, each point's feather
handle and the two handles of the selected smooth point, and where the viewer put its picture.
Passes when the screenshot passes check_screenshot.py and:
- selected points have a white centre, the others the amber (255, 196, 64) at alpha 230 (the 1 px
  stem to each point's feather handle, amber at alpha 90, may cross either);
- every feather handle is a dark disc (black at alpha 160 over the picture) inside its ring;
- the selected smooth point's handle knobs are blue (110, 185, 255) at alpha 230;
- the feather's contours show: many pixels of amber at alpha 110 over the picture, more than the
  outline alone (amber at alpha 230 over a black shadow) could give.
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


AMBER = (255, 196, 64)
BLUE = (110, 185, 255)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)

problems = []
x0, y0, x1, y1 = (round(v) for v in drawn["picture"])
if x1 - x0 < 100 or y1 - y0 < 50:
    problems.append("the viewer drew no picture (rectangle %s)" % drawn["picture"])
    print("\n".join(problems))
    sys.exit(1)
# The Roto node cuts its picture out: the viewer shows it inside the shape and black outside, so
# marks lie over one of the picture's two commonest colours.
grounds = [c for c, _ in Counter(at(x, y) for x in range(x0 + 2, x1 - 2, 3)
                                  for y in range(y0 + 2, y1 - 2, 3)).most_common(2)]


# Marks are drawn over their black shadow (alpha 160); a feather handle's disc also over its stem
# (amber at alpha 90).
under = grounds + [over(BLACK, 160, g) for g in grounds] + [over(AMBER, 90, g) for g in grounds]


def near_any(p, colour, alpha, tolerance, bases=None):
    return any(near(p, over(colour, alpha, g), tolerance) for g in (bases or under))


for number, point in enumerate(drawn["points"]):
    x, y = point["at"]
    box = [at(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
    if point["selected"]:
        # White, where the stem to the point's feather handle (amber at alpha 90) does not cross it.
        lightest_stem = over(AMBER, 90, WHITE)
        hits = sum(1 for p in box if all(c >= s - 6 for c, s in zip(p, lightest_stem)))
    else:
        hits = sum(1 for p in box if near_any(p, AMBER, 230, 6))
    if hits < 7:
        problems.append("point %d at (%.0f, %.0f), %s: pixels %s" %
                        (number, x, y, "selected" if point["selected"] else "not selected", sorted(set(box))))

for number, (x, y) in enumerate(drawn["feathers"]):
    box = [at(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
    # The disc is black at alpha 160: whatever lies under it (the picture, a contour) shows darkened.
    if sum(1 for p in box if max(p) <= 80) < 7:
        problems.append("feather handle %d at (%.0f, %.0f): %s, expected the dark disc" % (number, x, y, sorted(set(box))))

for x, y in drawn["handles"]:
    if not near_any(at(x, y), BLUE, 230, 8):
        problems.append("handle knob at (%.0f, %.0f): %s, expected blue" % (x, y, at(x, y)))

lines = sum(1 for x in range(x0, x1) for y in range(y0, y1) if near_any(at(x, y), AMBER, 110, 8, grounds))
if lines < 150:
    problems.append("only %d pixels of the feather contours' colour" % lines)

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("roto screenshot: %d points, %d feather handles, %d contour pixels" %
      (len(drawn["points"]), len(drawn["feathers"]), lines))
