// One UI frame of the whole editor window on a graph at the node limit, without a screen, timed in
// the same loop as the same frame on a small graph. "ratio" is the large graph's frame / the small
// graph's: near 1 when a frame costs what the view shows rather than what the graph holds.
//   EditorFrame5000  Input → 4,998 Blurs in a chain → Output, laid out 70 to a row and opened as
//                    the editor opens it (fitted at the smallest zoom, about 60 nodes in view),
//                    against Input → 48 Blurs → Output laid out the same way (all in view)
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-editor-large");

// Input → `blurs` Blurs → Output, the chain snaking 70 nodes to a row, 400 × 250 apart.
Graph blurChain(int blurs) {
  Graph graph;
  Node input;
  input.kind = NodeKind::Input;
  input.name = "Source";
  input.x = -400.0f;
  std::uint32_t previous = graph.addNode(input);
  for (int i = 0; i < blurs; ++i) {
    Node blur;
    blur.name = "Blur";
    blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
    const int row = i / 70, column = i % 70;
    blur.x = float(row % 2 == 0 ? column : 69 - column) * 400.0f;
    blur.y = float(row) * 250.0f;
    const std::uint32_t id = graph.addNode(blur);
    graph.connect(previous, id, "Source");
    previous = id;
  }
  Node output;
  output.kind = NodeKind::Output;
  output.name = "Output";
  output.y = float(blurs / 70 + 1) * 250.0f;
  graph.connect(previous, graph.addNode(output), "Source");
  return graph;
}

// An editor over its own ImGui context, opened and fitted as a window opens it.
struct OpenEditor {
  bench::StillSource source;
  editor::HeadlessUi ui{ImVec2(1920, 1080)};
  editor::GraphEditor graphEditor;
  struct NoTextures final : editor::TextureHost {
    std::uint64_t upload(const ImageBuffer&, std::uint64_t previous,
                         const editor::ViewerTransform&) override {
      return previous != 0 ? previous : 1;
    }
    void release(std::uint64_t) override {}
  } textures;
  editor::HeadlessUi::Draw draw = [this] { graphEditor.draw(textures); };

  explicit OpenEditor(const Graph& graph) : graphEditor(bench::builtinCatalog(), graph, source, 0) {
    ui.mouseMove(ImVec2(300, 300));
    ui.frames(8, draw);
  }
  ~OpenEditor() { graphEditor.releaseUiResources(textures); }
};

void BM_EditorFrame5000(benchmark::State& state) {
  const Graph large = blurChain(4998), small = blurChain(48);
  if (large.nodes.size() != 5000 || small.nodes.size() != 50) {
    state.SkipWithError("the graphs are not 5,000 and 50 nodes");
    return;
  }
  OpenEditor big(large);
  OpenEditor few(small);
  bench::pairedRun(
      state, "frame50", [&] { big.ui.frame(big.draw); }, [&] { few.ui.frame(few.draw); }, "frame5000");
  state.counters["zoom"] = big.graphEditor.graphZoom;
}

BENCHMARK(BM_EditorFrame5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
