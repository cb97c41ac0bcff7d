#!/usr/bin/env python3
"""Writes the LUT files of this folder: .3dl files as Lustre and Flame write them, each with a .cube
twin holding the same table as fractions, and .cube files with the keywords other tools write.

The twins are made here from the same formulas, not by Zelvo's readers, so that a test can hold
each reader to the other and both to OpenColorIO. Run it from anywhere; it rewrites the files."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def clamp(v, lo=0.0, hi=1.0):
    return min(max(v, lo), hi)


# Looks whose channels mix and bend, so that a reader that swaps axes or misplaces a row shows.
def dark(r, g, b):
    return (0.2 * (0.7 * r + 0.2 * g + 0.1 * b), 0.2 * (0.1 * r + 0.8 * g + 0.1 * b),
            0.2 * (0.05 * r + 0.15 * g + 0.8 * b))


def warm(r, g, b):
    return (clamp(0.92 * r ** 0.8 + 0.08 * g), clamp(g ** 1.1), clamp(0.85 * b + 0.1 * r))


def cool(r, g, b):
    return (clamp(0.9 * r + 0.05 * b), clamp(0.95 * g ** 0.9 + 0.05 * r), clamp(b ** 0.75))


def hot(r, g, b):
    # White goes to 1.1 and black below 0: a float table reaches past 0..1.
    return (1.1 * r ** 0.9, 1.1 * (0.9 * g + 0.1 * b), 1.15 * b - 0.05 * (1 - r))


def grid_points(n):
    return [i / (n - 1) for i in range(n)]


def blue_fastest(n, look):
    p = grid_points(n)
    return [look(p[r], p[g], p[b]) for r in range(n) for g in range(n) for b in range(n)]


def red_fastest(n, look):
    p = grid_points(n)
    return [look(p[r], p[g], p[b]) for b in range(n) for g in range(n) for r in range(n)]


def codes(values, top):
    return [tuple(int(round(clamp(v, 0.0, 1.0) * top)) for v in rgb) for rgb in values]


def input_grid(n):
    # Lustre and Flame write the grid in 10-bit codes, its last step one short: 0 64 ... 960 1023.
    return " ".join(str(min(i * 1024 // (n - 1), 1023)) for i in range(n))


def write(name, text):
    with open(os.path.join(HERE, name), "w", newline="") as out:
        out.write(text)


def integer_3dl(name, n, look, top, layout, mesh_bits=None, depth_bits=None):
    rows = codes(blue_fastest(n, look), top)
    lines = []
    if layout == "lustre":
        lines += ["3DMESH", "Mesh %d %d" % (mesh_bits, depth_bits)]
    else:
        lines += ["# Flame: the first row is the input grid"]
    lines.append(input_grid(n))
    lines.append("")
    lines += ["%d %d %d" % rgb for rgb in rows]
    if layout == "lustre":
        lines += ["", "#Tokens required by applications - do not edit", "", "LUT8", "gamma 1.0"]
    write(name + ".3dl", "\n".join(lines) + "\n")
    # The twin: the same codes as fractions of the depth's top, red fastest.
    p = grid_points(n)
    index = {}
    for k, (r, g, b) in enumerate((r, g, b) for r in range(n) for g in range(n) for b in range(n)):
        index[(r, g, b)] = rows[k]
    twin = ["TITLE \"%s\"" % name, "LUT_3D_SIZE %d" % n]
    for b in range(n):
        for g in range(n):
            for r in range(n):
                twin.append(" ".join("%.9g" % (c / top) for c in index[(r, g, b)]))
    write(name + ".cube", "\n".join(twin) + "\n")


def float_3dl(name, twin, n, look, grid):
    rows = blue_fastest(n, look)
    lines = [input_grid(n)] if grid else []
    lines += ["%.6f %.6f %.6f" % rgb for rgb in rows]
    write(name + ".3dl", "\n".join(lines) + "\n")
    if twin:
        cube = ["LUT_3D_SIZE %d" % n] + ["%.6f %.6f %.6f" % rgb for rgb in red_fastest(n, look)]
        write(name + ".cube", "\n".join(cube) + "\n")


def resolve(name, n1, n3, range1, range3, look):
    """Resolve's form of .cube: a shaper of n1 entries over range1, then a lattice of n3 a side over
    range3, with the two halves also written as files of their own, so that a test can hold the
    whole to OpenColorIO applying the halves one after the other."""
    lo1, hi1 = range1
    lo3, hi3 = range3
    # Curves that bend each channel its own way and reach a little past the lattice's domain at
    # both ends, so that the lattice's clamping shows.
    bends = (0.6, 1.0, 1.7)
    shaper = []
    for i in range(n1):
        t = i / (n1 - 1)
        shaper.append(tuple(lo3 + (hi3 - lo3) * (-0.04 + 1.08 * t ** bend) for bend in bends))
    p = [lo3 + (hi3 - lo3) * v for v in grid_points(n3)]
    lattice = [look(*[(p[i] - lo3) / (hi3 - lo3) for i in (r, g, b)])
               for b in range(n3) for g in range(n3) for r in range(n3)]
    rows1 = ["%.9g %.9g %.9g" % rgb for rgb in shaper]
    rows3 = ["%.9g %.9g %.9g" % rgb for rgb in lattice]
    range1_line = "LUT_1D_INPUT_RANGE %.9g %.9g" % range1
    range3_line = "LUT_3D_INPUT_RANGE %.9g %.9g" % range3
    write(name + ".cube", "\n".join(["# Resolve: a shaper, then a lattice", "LUT_1D_SIZE %d" % n1, range1_line,
                                     "LUT_3D_SIZE %d" % n3, range3_line] + rows1 + rows3) + "\n")
    write(name + "-shaper.cube", "\n".join(["LUT_1D_SIZE %d" % n1, range1_line] + rows1) + "\n")
    write(name + "-lattice.cube", "\n".join(["LUT_3D_SIZE %d" % n3, range3_line] + rows3) + "\n")


def main():
    # Lustre: "3DMESH", "Mesh <in> <out>" (2^in + 1 points a side, codes of <out> bits), the grid.
    integer_3dl("lustre-mesh4-12bit-dark", 17, dark, 4095, "lustre", 4, 12)
    integer_3dl("lustre-mesh2-10bit", 5, warm, 1023, "lustre", 2, 10)
    integer_3dl("lustre-mesh3-12bit", 9, cool, 4095, "lustre", 3, 12)
    integer_3dl("lustre-mesh2-16bit", 5, warm, 65535, "lustre", 2, 16)
    # Flame: the grid on the first row, the depth left to the reader.
    integer_3dl("flame-12bit", 9, warm, 4095, "flame")
    integer_3dl("flame-10bit", 5, cool, 1023, "flame")
    # Float tables: fractions, past 1 and below 0; one behind an integer grid.
    float_3dl("float-above-one", True, 5, hot, False)
    float_3dl("float-with-grid", False, 5, hot, True)

    n = 5
    body = ["%.6f %.6f %.6f" % rgb for rgb in red_fastest(n, cool)]
    write("domain.cube", "\n".join(["# a domain of its own in each channel", "LUT_3D_SIZE 5",
                                    "DOMAIN_MIN -0.25 0 0.1", "DOMAIN_MAX 1.5 2 1.1"] + body) + "\n")
    curve = ["%.6f %.6f %.6f" % (1 - t, t * t, t ** 0.5) for t in grid_points(11)]
    write("domain-1d.cube", "\n".join(["LUT_1D_SIZE 11", "DOMAIN_MIN 0 -0.5 0", "DOMAIN_MAX 1 1 4"] +
                                      curve) + "\n")
    body3 = ["%.6f %.6f %.6f" % rgb for rgb in red_fastest(3, warm)]
    write("lowercase.cube", "\r\n".join(["title \"written in lower case\"", "lut_3d_size 3",
                                         "domain_min 0 0 0", "domain_max 1 1.5 1"] + body3) + "\r\n")
    write("input-range.cube", "\n".join(["LUT_3D_SIZE 5", "LUT_3D_INPUT_RANGE 0 2"] + body) + "\n")
    # Resolve's shaper and lattice: a log-like input over -0.125..2.5 brought into 0..1.25.
    resolve("resolve-shaper-lattice", 16, 9, (-0.125, 2.5), (0.0, 1.25), warm)


if __name__ == "__main__":
    main()
