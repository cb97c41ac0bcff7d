#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/image/Geometry.h"

namespace nuvrel {

// The projective toolkit every tracker, warp and overlay shares. Matrices act on (x, y, 1) with the
// projective divide; homographies made here are normalised to a last element of 1.

// Writes the inverse and returns true, or returns false and leaves `out` alone when the
// determinant is too small to divide by.
bool invert3x3(const Matrix3& m, Matrix3& out);

// Maps a point with the projective divide. A point whose weight vanishes maps to (1e9, 1e9), far
// outside any frame, which callers read as "does not map".
Vec2 applyHomography(const Matrix3& m, Vec2 p);

// The homography carrying from[k] onto to[k] for all four k. False, with `out` untouched, when the
// points are degenerate (three on a line, two coinciding).
bool homography(const std::array<Vec2, 4>& from, const std::array<Vec2, 4>& to, Matrix3& out);

// Which tracked point (0..3, named A..D by the editor) drives each pin corner, in pin-corner order
// bottom-left, bottom-right, top-right, top-left.
using CornerMap = std::array<int, 4>;

inline constexpr CornerMap kIdentityCornerMap = {0, 1, 2, 3};

// Reads the four-digit text form; anything but a permutation of "0123" gives the identity.
CornerMap parseCornerMap(std::string_view text);
std::string formatCornerMap(const CornerMap& map);

// Mirror left-right when `horizontal`, else top-bottom.
void flipCornerMap(CornerMap& map, bool horizontal);
void rotateCornerMap(CornerMap& map, bool clockwise);

// How much of a crop survives at (x, y): a one-pixel anti-aliased edge for softness 0, a linear
// ramp softness + 1 pixels wide inside the rectangle otherwise.
double cornerPinCropKeep(double x, double y, double x0, double y0, double x1, double y1, double softness);

}  // namespace nuvrel
