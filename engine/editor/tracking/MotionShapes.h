#pragma once

// The motion tracker's shape texts and feature points, shared by its step, panel and overlay.

#include <imgui.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/editor/core/ScreenPolygon.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/Points.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor::tracking {

// "x y x y ...": pairs of numbers read in the C locale up to the first that does not read; a
// lone last number is ignored.
std::vector<Vec2> parsePoints(std::string_view text);
// Each point as "%.3f %.3f" in the C locale, separated by single spaces.
std::string formatPoints(const std::vector<Vec2>& points);

// Feature points to track inside `shape` on `picture`, with the node's point settings at `time`.
std::vector<Vec2> placeShapePoints(const EffectInstance& instance, const ImageBuffer& picture,
                                   const std::vector<Vec2>& shape, double time);

// The frame the shape was drawn on: the first reference sample of the track's first point, else
// the track's reference frame.
double shapeFrame(const TrackData& track);

// The shape at the shape frame (when it has three points) and every later key, by time.
std::vector<ShapeKey> shapeKeysOf(const EffectInstance& instance, const TrackData& track);

// A viewer slot's picture rectangle on screen (y down) over a frame of width × height pixels.
struct SurfaceView {
  ImVec2 min{0, 0}, max{0, 0};
  double width = 1.0, height = 1.0;

  ImVec2 toScreen(Vec2 p) const;
  Vec2 toFrame(ImVec2 s) const;
  // A screen movement as a frame movement (y turned up).
  Vec2 deltaToFrame(ImVec2 d) const;
};


// The surface through four corners (bottom left, bottom right, top right, top left) as a 4 × 4
// grid in perspective; the plain outline when the corners make no plane.
void drawSurfaceGrid(ImDrawList* list, const SurfaceView& view, const std::array<Vec2, 4>& corners,
                     ImU32 colour);

}  // namespace nuvrel::editor::tracking
