#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// A node's size on the editor's canvas.
struct GraphLayoutSize {
  float width = 0.0f;
  float height = 0.0f;
};

// A node's new top-left corner on the canvas (x to the right, y down).
struct GraphLayoutPoint {
  float x = 0.0f;
  float y = 0.0f;
};

struct GraphLayoutOptions {
  std::map<std::uint32_t, GraphLayoutSize> sizes;                // missing: 0 by 0
  std::map<std::uint32_t, std::vector<std::string>> inputOrder;  // input pins as shown
  float wrapWidth = 0.0f;                                        // 0 or less: no wrapping
  float minColumnGap = 30.0f;
  float maxColumnGap = 160.0f;
  float spacing = 40.0f;  // between stacked nodes and trees; twice this between rows
};

// New positions for every node: columns by the longest path from the sources (inputs first, the
// output alone in the last column), each tree laid out back from its root with the inputs of a
// node stacked in pin order, shared inputs moved toward their consumers, and the columns spaced
// to the wrap width and wrapped into rows. Changes nothing itself.
std::map<std::uint32_t, GraphLayoutPoint> arrangeGraph(const Graph& graph, const GraphLayoutOptions& options);

}  // namespace nuvrel
