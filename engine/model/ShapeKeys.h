#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Points.h"

namespace nuvrel {

// A shape keyed on one frame by the motion tracker.
struct ShapeKey {
  double time = 0.0;
  std::vector<Vec2> shape;     // the outline, in drawing order; a key needs at least three points
  std::vector<Vec2> features;  // feature points tracked inside the outline; may be empty
};

// One line per key, in the given order: "time;outline;features", three decimals throughout.
std::string encodeShapeKeys(const std::vector<ShapeKey>& keys);

// The keys of the text sorted by time; lines that cannot be used are skipped.
std::vector<ShapeKey> decodeShapeKeys(std::string_view text);

}  // namespace nuvrel
