// The graph the render benchmarks time the editor's cache with: three built-ins,
//   Source -> Color Correction -> HSV Saturation -> Merge (Foreground: Source, half opacity)
// rendered through the compute pass on the CPU device, whose kernel bands use all cores.
#pragma once

#include "bench/BuiltinCatalog.h"
#include "engine/model/Graph.h"

namespace nuvrel::bench {

inline Graph threeBuiltins() {
  const auto number = [](double v) { return ParamValue{kOfxParamTypeDouble, {v}, "", {}}; };
  const auto node = [](std::uint32_t id, NodeKind kind, const std::string& name, const std::string& plugin = {},
                       ParamMap params = {}) {
    Node n;
    n.id = id;
    n.kind = kind;
    n.name = name;
    if (!plugin.empty()) n.plugin = PluginRef{"com.quenmark." + plugin, 1, 0, name, "Quenmark"};
    n.params = std::move(params);
    return n;
  };
  Graph g;
  g.nodes = {node(1, NodeKind::Input, "Source"),
             node(2, NodeKind::Effect, "Color", "Color", {{"contrast", number(1.2)}}),
             node(3, NodeKind::Effect, "HSV", "HsvSaturation", {{"satGain", number(1.5)}}),
             node(4, NodeKind::Effect, "Merge", "Merge", {{"opacity", number(0.5)}}),
             node(5, NodeKind::Output, "Output")};
  g.edges = {{1, 2, "Source"}, {2, 3, "Source"}, {3, 4, "Source"}, {1, 4, "Foreground"}, {4, 5, "Source"}};
  g.nextId = 6;
  return g;
}

}  // namespace nuvrel::bench
