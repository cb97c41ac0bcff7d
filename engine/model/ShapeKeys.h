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

// Puts `key` among `keys` (sorted by time): it replaces every key within half a frame of its
// time, else it is inserted in time order. False, with `keys` untouched, for a key the text
// could not keep: a time or point that is not a finite number, or fewer than three outline points.
bool setShapeKey(std::vector<ShapeKey>& keys, ShapeKey key);

// One line per key, in the given order: "time;outline;features", three decimals throughout.
// Only what reads back is written: a key the reader would drop (see setShapeKey) is left out,
// and of keys whose times are written alike only the last, which the reader would keep.
std::string encodeShapeKeys(const std::vector<ShapeKey>& keys);

// The keys of the text sorted by time. Lines that cannot be used are skipped: a time or point
// that is not a finite number loses its line, and of lines whose times are alike to three
// decimals the last wins. When given, `dropped` receives one sentence per line left out or
// merged (empty when none was).
std::vector<ShapeKey> decodeShapeKeys(std::string_view text, std::string* dropped = nullptr);

}  // namespace nuvrel
