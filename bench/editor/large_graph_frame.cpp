// One UI frame of the whole editor window on a graph at the node limit, without a screen, timed in
// the same loop as the same frame on a small graph. "ratio" is the large graph's frame / the small
// graph's: near 1 when a frame costs what the view shows rather than what the graph holds.
//   EditorFrame5000  Input → 4,998 Blurs in a chain → Output, laid out 70 to a row and opened as
//                    the editor opens it (fitted at the smallest zoom, about 60 nodes in view),
//                    against Input → 48 Blurs → Output laid out the same way (all in view)
//   EditAtLimit      Ctrl+D on one Blur, taking the graph from 4,999 nodes to the limit of 5,000,
//                    then Ctrl+Z: each chord's press and release frame, the history's settled
//                    check and the undo included; against the same chords taking 49 nodes to 50.
//                    Near 1 when an edit costs what it changes rather than what the graph holds.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"
#include "engine/model/GraphJson.h"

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

// Duplicates the first Blur and takes it back: four UI frames. False when either did nothing.
bool duplicateAndUndo(OpenEditor& open) {
  editor::GraphEditor& e = open.graphEditor;
  const std::size_t before = e.graph.nodes.size();
  e.selectedNode = e.pendingSelect = e.graph.nodes[1].id;
  open.ui.pressChord(editor::im::Mod_Ctrl | editor::im::Key_D, open.draw);
  const bool added = e.graph.nodes.size() == before + 1;
  open.ui.pressChord(editor::im::Mod_Ctrl | editor::im::Key_Z, open.draw);
  return added && e.graph.nodes.size() == before;
}

void BM_EditAtLimit(benchmark::State& state) {
  const Graph large = blurChain(4997), small = blurChain(47);
  if (large.nodes.size() + 1 != kMaxGraphNodes || small.nodes.size() + 1 != 50) {
    state.SkipWithError("the graphs are not one short of 5,000 and 50 nodes");
    return;
  }
  OpenEditor big(large);
  OpenEditor few(small);
  if (!duplicateAndUndo(big) || !duplicateAndUndo(few)) {
    state.SkipWithError("Ctrl+D or Ctrl+Z did not change the graph");
    return;
  }
  bool held = true;
  bench::pairedRun(
      state, "edit50", [&] { held = duplicateAndUndo(big) && held; },
      [&] { held = duplicateAndUndo(few) && held; }, "edit5000");
  if (!held) state.SkipWithError("an edit in the timed loop did not change the graph");
}

BENCHMARK(BM_EditAtLimit)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
