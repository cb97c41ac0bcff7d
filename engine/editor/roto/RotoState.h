#pragma once

// What the roto tools keep between UI frames: the shape being drawn, the drag in progress, the
// point selection and lasso, the feather contours of the last shape drawn, the roto tracker's
// feature cloud, and the mask section's choices. The shape itself lives in its instance's
// "qmRotoShape" text; nothing here caches it.

#include <imgui.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "engine/model/Points.h"
#include "engine/model/RotoShape.h"

namespace nuvrel::editor {

// The built-in Roto node, whose shape is its own; any other node's shape is its mask's.
inline constexpr const char* kRotoNodeId = "com.quenmark.Roto";

// What the pointer is over in an edited shape, or what a drag moves.
enum class RotoHit : int {
  None = -1,
  Point = 0,
  Feather = 1,
  Inside = 2,
  Edge = 3,
  Box = 4,
  PointAlt = 5,
  HandleIn = 6,
  HandleOut = 7,
};

// A shape being clicked together, point by point, before it is closed.
struct RotoDraft {
  RotoPoints points;
  std::uint32_t node = 0;
  // The draft point whose handles are being pulled out, -1 when none.
  int pulling = -1;
  ImVec2 pressAt{0, 0};
  bool pullMoved = false;
};

struct RotoDrag {
  std::int64_t node = -1;
  RotoHit what = RotoHit::None;
  int index = -1;
  ImVec2 pressAt{0, 0};
  RotoShape shape;
  // The points at the current frame at the press, tracking motion applied.
  RotoPoints points;
  std::vector<int> moved;
  RotoBox box;
};

struct RotoSelection {
  std::set<int> points;
  std::uint32_t node = 0;
  std::size_t pointCount = 0;
  bool boxShown = false;
};

struct RotoLasso {
  std::vector<ImVec2> path;
  std::int64_t node = -1;
};

// The 1 % and 99 % levels of the last edited shape's soft matte, rebuilt when its inputs change.
struct RotoContourCache {
  std::uint32_t node = 0;
  std::uint64_t hash = 0;
  bool valid = false;
  std::vector<std::pair<Vec2, Vec2>> segments;
};

// The features of the last roto tracking step, for the overlay to show.
struct RotoCloud {
  std::uint32_t node = 0;
  int frame = 0;
  std::vector<Vec2> points;
  // Per feature: 1 agrees with the fitted motion, 0 matched but off it, -1 not matched.
  std::vector<std::int8_t> status;
  double time = 0.0;
};

struct RotoState {
  RotoDraft draft;
  RotoDrag drag;
  RotoSelection selection;
  RotoLasso lasso;
  RotoContourCache contours;
  RotoCloud cloud;
  // The system clipboard held a roto shape at the last look, and when that look was (UI clock).
  bool clipboardHasRoto = false;
  double clipboardCheckedAt = -1.0;
  // Nodes whose roto track graph is open.
  std::set<std::uint32_t> trackGraphOpen;
};

}  // namespace nuvrel::editor
