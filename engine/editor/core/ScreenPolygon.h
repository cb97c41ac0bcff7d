#pragma once

#include <imgui.h>

#include <cstddef>
#include <vector>

namespace nuvrel::editor {

// Even-odd test of a point against a polygon of screen points (a lasso or a drawn outline); fewer
// than three points hold nothing.
inline bool insideScreenPolygon(const std::vector<ImVec2>& polygon, ImVec2 p) {
  if (polygon.size() < 3) return false;
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const ImVec2 a = polygon[i], b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

}  // namespace nuvrel::editor
