#pragma once

// The arithmetic of the roto overlay, free of any window: the picture's scale on screen, the
// outward normals of an outline, hit tests, the tracking motion of a shape, and the key under
// which the feather contours are cached.

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "engine/editor/core/ScreenPolygon.h"
#include "engine/image/Geometry.h"
#include "engine/model/Graph.h"
#include "engine/model/RotoShape.h"

namespace nuvrel {
class EffectInstance;
}

namespace nuvrel::editor {

// Screen points per frame pixel of the picture as the viewer shows it, never below 1e-6.
double rotoPixelScale(ImVec2 imageMin, ImVec2 imageMax, int frameWidth);

// One unit normal per point, pointing out of the shape whichever way round it is drawn.
std::vector<Vec2> outwardNormals(const RotoPoints& points);


float distance(ImVec2 a, ImVec2 b);

// 64-bit FNV-1a over the global feather and every outline point's position and own feather.
std::uint64_t featherHash(double feather, const RotoPoints& outline);

// Points moved by a motion, handles following (projectively); the identity copies them.
RotoPoints movedPoints(RotoPoints points, const Matrix3& m);

// The motion P of the instance's shape at `time` and its inverse Q (the identity when P cannot be
// inverted): the connected tracker's track for a Roto node whose "data:Track" input is
// connected, then the shape's own track.
void rotoFrameMotion(const Graph& graph, const Node& node, EffectInstance& instance, double time, double fps,
                     Matrix3& p, Matrix3& q);

}  // namespace nuvrel::editor
