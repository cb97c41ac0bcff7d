// One UI frame of the node graph panel on a large graph, without a screen, timed in the same loop
// as one copy of a 1080p float RGBA frame (the least a viewer refresh costs). "ratio" is the graph
// frame / the copy:
//   GraphView200  200 nodes (Input, Output and 198 Merges) with 300 wires, every node on the
//                 canvas (fitted at the smallest zoom): the panel, its nodes, rows, wires and
//                 mini-map, the node layer's input pass and the ImGui frame around them
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-editor-graph");

// Input → 198 Merges in a chain → Output on "Source" (199 wires), and the first 101 Merges also feed
// the one two further on through "Foreground": 300 wires, laid out 20 to a row.
Graph largeGraph() {
  Graph graph;
  Node input;
  input.kind = NodeKind::Input;
  input.name = "Source";
  std::uint32_t previous = graph.addNode(input);
  std::vector<std::uint32_t> merges;
  for (int i = 0; i < 198; ++i) {
    Node merge;
    merge.name = "Merge";
    merge.plugin = PluginRef{"com.quenmark.Merge", 1, 0, "Merge", "Quenmark"};
    merge.x = float((i + 1) % 20) * 220.0f;
    merge.y = float((i + 1) / 20) * 160.0f;
    const std::uint32_t id = graph.addNode(merge);
    graph.connect(previous, id, "Source");
    merges.push_back(id);
    previous = id;
  }
  Node output;
  output.kind = NodeKind::Output;
  output.name = "Output";
  output.x = 19 * 220.0f;
  output.y = 9 * 160.0f;
  graph.connect(previous, graph.addNode(output), "Source");
  for (std::size_t i = 0; i + 2 < merges.size() && graph.edges.size() < 300; ++i)
    graph.connect(merges[i], merges[i + 2], "Foreground");
  return graph;
}

void BM_GraphView200(benchmark::State& state) {
  bench::StillSource source;
  const Graph graph = largeGraph();
  if (graph.nodes.size() != 200 || graph.edges.size() != 300) {
    state.SkipWithError("the graph is not 200 nodes with 300 wires");
    return;
  }
  editor::HeadlessUi ui(ImVec2(1600, 900));
  editor::GraphEditor graphEditor(bench::builtinCatalog(), graph, source, 0);
  const auto panel = [&] {
    if (graphEditor.nodesContext == nullptr) graphEditor.createNodesContext();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 700));
    ImGui::Begin("graph", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    graphEditor.numberTitles();
    graphEditor.drawNodeEditor();
    ImGui::End();
  };
  // The opening frames place, measure and fit the graph; the pointer rests over the canvas.
  ui.mouseMove(ImVec2(500, 300));
  ui.frames(8, panel);
  const ImageBuffer frame = bench::opaquePicture(1920, 1080, 3);
  ImageBuffer copy(1920, 1080);
  const std::size_t bytes = copy.pixels.size() * sizeof(float);
  bench::pairedRun(
      state, "copy1080p", [&] { ui.frame(panel); },
      [&] {
        std::memcpy(copy.pixels.data(), frame.pixels.data(), bytes);
        benchmark::ClobberMemory();
      },
      "graph");
  state.counters["zoom"] = graphEditor.graphZoom;
}

BENCHMARK(BM_GraphView200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
