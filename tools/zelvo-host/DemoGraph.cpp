#include "tools/zelvo-host/DemoGraph.h"

#include <optional>
#include <utility>

#include "engine/model/StateBlob.h"

namespace zelvhost {

namespace {

constexpr std::size_t kBlobLimit = 32768;

using nuvrel::ParamValue;

ParamValue number(double value) { return ParamValue{"OfxParamTypeDouble", {value}, {}, {}}; }
ParamValue pair(double x, double y) { return ParamValue{"OfxParamTypeDouble2D", {x, y}, {}, {}}; }
ParamValue choice(int index, const char* text) {
  return ParamValue{"OfxParamTypeChoice", {double(index)}, text, {}};
}

nuvrel::Node builtin(const char* id, const char* label, nuvrel::ParamMap params) {
  nuvrel::Node node;
  node.kind = nuvrel::NodeKind::Effect;
  node.name = label;
  node.plugin = nuvrel::PluginRef{std::string("com.quenmark.") + id, 1, 0, label, "Quenmark"};
  node.params = std::move(params);
  return node;
}

}  // namespace

nuvrel::Graph demoGraph() {
  nuvrel::Graph graph = nuvrel::Graph::makeFilterGraph();
  std::uint32_t last = 0;
  for (const nuvrel::Node& node : graph.nodes)
    if (node.kind == nuvrel::NodeKind::Input) last = node.id;
  // A warm, punchy grade; a blur that softens edges without hiding the counter; a glow that
  // catches the bright disc and the white bar.
  const nuvrel::Node chain[] = {
      builtin("Color", "Color Correction",
              {{"temperature", number(25.0)},
               {"contrast", number(1.15)},
               {"saturation", number(1.3)},
               {"gainMaster", number(1.05)}}),
      builtin("Blur", "Blur", {{"mode", choice(0, "Horizontal / vertical")}, {"size", pair(6.0, 6.0)}}),
      builtin("Glow", "Glow",
              {{"threshold", number(0.8)}, {"size", number(40.0)}, {"intensity", number(1.0)}}),
  };
  float x = 200.0f;
  for (const nuvrel::Node& node : chain) {
    nuvrel::Node placed = node;
    placed.x = x;
    x += 200.0f;
    last = graph.insertAfter(last, std::move(placed));
  }
  // The output follows the chain: where the empty graph keeps it, the last node would cover it.
  for (nuvrel::Node& node : graph.nodes)
    if (node.kind == nuvrel::NodeKind::Output) node.x = x;
  return graph;
}

std::string graphBlob(const nuvrel::Graph& graph) { return nuvrel::encodeStateBlob(graph, kBlobLimit); }

}  // namespace zelvhost
