/*
 * Builds small graphs for the model tests and flattens graphs into plain values. makeNode fills
 * one node, and effectNode and chainGraph build on it; edgeList and nodeIds copy edges and ids out
 * in stored order, so a test can compare them with a literal list and notice reordering or
 * duplicates.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel::testing {

inline Node makeNode(std::uint32_t id, NodeKind kind, std::string name, std::string plugin = {}) {
  Node n;
  n.id = id;
  n.kind = kind;
  n.name = std::move(name);
  n.plugin.id = std::move(plugin);
  return n;
}

inline Node effectNode(std::uint32_t id, std::string plugin = "org.example.Blur") {
  return makeNode(id, NodeKind::Effect, "Effect", std::move(plugin));
}

using EdgeTuple = std::tuple<std::uint32_t, std::uint32_t, std::string>;

inline std::vector<EdgeTuple> edgeList(const Graph& g) {
  std::vector<EdgeTuple> out;
  for (const Edge& e : g.edges) out.emplace_back(e.from, e.to, e.clip);
  return out;
}

inline std::vector<std::uint32_t> nodeIds(const Graph& g) {
  std::vector<std::uint32_t> out;
  for (const Node& n : g.nodes) out.push_back(n.id);
  return out;
}

// Input 1 -> effects 2 .. count-1 -> output `count`, each feeding the next on "Source", built
// directly so that long chains cost linear time.
inline Graph chainGraph(std::uint32_t count) {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  nodes.reserve(count);
  for (std::uint32_t id = 1; id <= count; ++id) {
    // The first id is tested first, so a count of 1 gives a lone input. A count of 4 gives input
    // 1, effects 2 and 3, output 4.
    NodeKind kind = id == 1 ? NodeKind::Input : id == count ? NodeKind::Output : NodeKind::Effect;
    nodes.push_back(makeNode(id, kind, "n", kind == NodeKind::Effect ? "org.example.Gain" : ""));
    if (id > 1) edges.push_back({id - 1, id, "Source"});
  }
  Graph g;
  g.restore(std::move(nodes), std::move(edges));
  return g;
}

}  // namespace nuvrel::testing
