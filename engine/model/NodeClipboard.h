#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// Effect nodes copied from a graph: positions relative to the anchor (the smallest x and y of the
// copied nodes where they came from), the edges among them, and the source graph's key length.
struct NodeClipboard {
  Graph graph;
  double keyLength = 0.0;
  float anchorX = 0.0f;
  float anchorY = 0.0f;
};

// The clipboard text ("quenmarkNodes" 1) of the listed effect nodes; empty when none is listed.
std::string nodesToClipboard(const Graph& graph, const std::vector<std::uint32_t>& ids);

// Reads a clipboard text; no value when it is not one. `error` is emptied first and gets a
// sentence for the user only for a text that is too large, too new or holds too many nodes.
std::optional<NodeClipboard> nodesFromClipboard(std::string_view text, std::string* error = nullptr);

// Adds the clipboard's nodes with fresh ids, their group's top-left corner at (x, y), and joins
// them as on the clipboard. Key times are retimed to the target graph's length. The new ids.
std::vector<std::uint32_t> pasteNodes(Graph& graph, const NodeClipboard& clipboard, float x, float y);

// Whether a name, plug-in text, context, parameter name or parameter type exceeds 4096 bytes.
bool nodeNamesTooLong(const Node& node);

}  // namespace nuvrel
