#pragma once

#include <algorithm>

#include "engine/model/Graph.h"

namespace nuvrel {

// Makes `to` a copy of `from` over what `to` already holds: nodes, edges, next id and settings.
// Each node is assigned over the one at its place, reusing its strings, maps and lists, so that
// keeping a copy of a graph at the node limit in step costs no allocation for what did not grow.
// Room to grow is made by moving the nodes, never by copying them.
inline void assignGraph(Graph& to, const Graph& from) {
  if (to.nodes.capacity() < from.nodes.size())
    to.nodes.reserve(std::max(from.nodes.size(), 2 * to.nodes.capacity()));
  to.nodes = from.nodes;
  to.edges = from.edges;
  to.nextId = from.nextId;
  to.settings = from.settings;
}

}  // namespace nuvrel
