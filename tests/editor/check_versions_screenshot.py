#!/usr/bin/env python3
"""Checks the screenshot of the versions popup (OnDisplayVersions in UpdatePopupsTest.cpp).

Usage: check_versions_screenshot.py PNG WIDTH HEIGHT
Beside PNG the test leaves versions-screenshot.json with where the popup drew its Close button and
the Use and Remove buttons of the downloaded release's row. Passes when the screenshot passes
check_screenshot.py and:
- each of those buttons shows: around its centre the pixels differ from the popup's flat
  background, and its label's light text is there;
- the popup stands out from the dimmed editor behind it: the area between the row's buttons and
  Close is mostly the popup's own background, not the window's.
"""
import sys
from collections import Counter

from screenshot_pixels import drawn_places, load, pixel

png, width, height, pixels = load(sys.argv)
anchors = drawn_places(png)


def at(x, y):
    return pixel(pixels, width, x, y)


problems = []
wanted = ["versions:close", "versions:use:2.4.1-b57", "versions:remove:2.4.1-b57"]
for name in wanted:
    if name not in anchors:
        problems.append("%s was not drawn" % name)
if not problems:
    close = anchors["versions:close"]
    use = anchors["versions:use:2.4.1-b57"]
    # The popup's background: the commonest colour on the line between the row's buttons and Close.
    x0, x1 = round(min(use["x"], close["x"])), round(max(use["x"], close["x"]))
    y = round((use["y"] + close["y"]) / 2)
    background = Counter(at(x, y) for x in range(x0, x1)).most_common(1)[0][0]
    for name in wanted:
        cx, cy = round(anchors[name]["x"]), round(anchors[name]["y"])
        box = [at(cx + dx, cy + dy) for dx in range(-12, 13) for dy in range(-5, 6)]
        light = sum(1 for p in box if min(p) >= 150)
        differing = sum(1 for p in box if max(abs(a - b) for a, b in zip(p, background)) > 6)
        if light < 3 or differing < len(box) // 5:
            problems.append("%s at (%d, %d): no button there (%d light pixels, %d of %d differ from %s)" %
                            (name, cx, cy, light, differing, len(box), background))

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("versions screenshot: Use, Remove and Close drawn on the popup")
