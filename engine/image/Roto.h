#pragma once

#include <utility>
#include <vector>

#include "engine/image/Geometry.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/RotoShape.h"
#include "engine/model/TrackData.h"

namespace nuvrel {

// One line segment of a matte contour, in frame pixels.
using RotoSegment = std::pair<Vec2, Vec2>;

// Moves the points by a motion; smooth points' handles follow the curve.
void transformRotoPoints(RotoPoints& points, const Matrix3& motion);

// Flattens the outline's curves into a closed polygon of corners (the end point of each segment
// is the next one's start, so no point repeats).
RotoPoints rotoOutline(const RotoPoints& points, double smoothness);

// Fills the polygon into a width × height matte (row 0 at the bottom, values 0..1): even-odd at
// pixel centres, then each edge softened over its feather (the point's own plus `feather`),
// outwards for a positive feather, inwards for a negative one.
void rotoMatte(const RotoPoints& polygon, double feather, int width, int height, std::vector<float>& matte);

// The lines where the feathered matte crosses `level`, found on a grid of about resolution ×
// resolution cells whatever the shape's size.
std::vector<RotoSegment> rotoMatteContour(const RotoPoints& polygon, double feather, double level,
                                          int resolution);

// The motion a roto shape follows at `time`: its own tracker's on top of the followed tracker's.
// Either track may be absent.
void rotoMotion(const TrackData* followed, const TrackData* own, double time, Matrix3& motion);

// output = outside + (inside − outside)·matte, per pixel and channel, at the matte's size.
// Missing pictures, or parts of them, count as transparent black.
void mixByMatte(const ImageBuffer& outside, const ImageBuffer& inside, const ImageBuffer& matte,
                ImageBuffer& output);

}  // namespace nuvrel
