#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/image/Geometry.h"
#include "engine/image/Perspective.h"
#include "engine/model/TrackData.h"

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

using Corners = std::array<Vec2, 4>;

// Where the four pin corners lie at `time`: source corner + pin offset, moved by the tracked
// point the map assigns to it when the track has four points. Following ("Follow track") adds
// the point's displacement since the track's reference frame; pinned ("Pin to track") puts the
// corner on the point itself, plus the offset.
void cornerPinCorners(const Corners& source, const Corners& pinOffsets, const TrackData* track, bool pinned,
                      const CornerMap& map, double time, Corners& out);
// The same from a frame of width × height.
void cornerPinCorners(double width, double height, const Corners& pinOffsets, const TrackData* track,
                      bool pinned, const CornerMap& map, double time, Corners& out);
// The same from the rectangle (x0, y0)–(x1, y1).
void cornerPinCorners(double x0, double y0, double x1, double y1, const Corners& pinOffsets,
                      const TrackData* track, bool pinned, const CornerMap& map, double time, Corners& out);

// What the pin moves onto its corners, and the crop rectangle.
struct CornerPinSource {
  PictureQuad quad;
  Vec2 cropMin;
  Vec2 cropMax;
};

// Where the picture's source corners are after its crop (amounts in pixels cut at each edge).
// Starting at the picture's edges crops inside an upright picture; a turned or mirrored picture
// is pinned as it arrives, with the crop measured on the frame.
CornerPinSource cornerPinSource(const PictureQuad& picture, bool startAtPictureEdges, double width,
                                double height, double cropLeft, double cropRight, double cropBottom,
                                double cropTop);

// How much of a crop survives at (x, y): a one-pixel anti-aliased edge for softness 0, a linear
// ramp softness + 1 pixels wide inside the rectangle otherwise.
double cornerPinCropKeep(double x, double y, double x0, double y0, double x1, double y1, double softness);

}  // namespace nuvrel
