// One UI frame of the whole editor window, without a screen, timed in the same loop as one copy of
// a 1080p float RGBA frame (the least a viewer refresh costs). "ratio" is the editor frame / the copy:
//   EditorFrame30  a 30-node graph (Input, 28 grades in a chain, Output) on a 1920x1080 clip, the
//                  viewer open and up to date: the layout, every panel, the preview step (which
//                  asks the background renderer for news each frame), the footer and the ImGui frame
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-editor-frame");

// A 1080p clip whose frames the host already holds: one picture handed out for every frame.
class HeldClip final : public editor::FrameSource {
 public:
  HeldClip() : picture_(std::make_shared<ImageBuffer>(bench::opaquePicture(1920, 1080, 5))) {}
  int frameCount() const override { return 48; }
  ImagePtr frame(int) override { return picture_; }
  ImagePtr inputFrame(const std::string&, int) override { return picture_; }
  double frameRate() const override { return 25.0; }
  std::pair<int, int> frameSize() const override { return {1920, 1080}; }
  double displayAspect() const override { return 16.0 / 9.0; }
  std::string info() const override { return "held"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return -1; }
  void setFetchMode(int) override {}
  int frameGeneration() const override { return 0; }
  std::string frameWarning() const override { return {}; }
  std::string projectName() const override { return "bench"; }
  std::string clipLutName() const override { return {}; }
  std::string sessionKey() const override { return "bench-editor-frame"; }
  void storeLiveSave(editor::LiveSave) override {}

 private:
  ImagePtr picture_;
};

// Takes the picture as a window's texture host would, without converting it: the viewer is up to
// date while it is timed, so nothing is uploaded then.
class CountingTextures final : public editor::TextureHost {
 public:
  std::uint64_t upload(const ImageBuffer&, std::uint64_t previous, const editor::ViewerTransform&) override {
    ++uploads;
    return previous != 0 ? previous : 1;
  }
  void release(std::uint64_t) override {}
  int uploads = 0;
};

Graph thirtyNodes() {
  Graph graph = Graph::makeFilterGraph();
  std::uint32_t last = 0;
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Input) last = node.id;
  for (int i = 0; i < 28; ++i) {
    Node grade;
    grade.name = "Color Correction";
    grade.plugin = PluginRef{"com.quenmark.Color", 1, 0, "Color Correction", "Quenmark"};
    grade.params["gainMaster"] = ParamValue{"OfxParamTypeDouble", {1.0 + 0.001 * i}, {}, {}};
    grade.x = float(i % 7) * 220.0f;
    grade.y = float(i / 7) * 160.0f;
    last = graph.insertAfter(last, grade);
  }
  return graph;
}

void BM_EditorFrame30(benchmark::State& state) {
  HeldClip clip;
  const Graph graph = thirtyNodes();
  if (graph.nodes.size() != 30) {
    state.SkipWithError("the graph is not 30 nodes");
    return;
  }
  editor::HeadlessUi ui(ImVec2(1400, 860));
  editor::GraphEditor graphEditor(bench::builtinCatalog(), graph, clip, 3);
  CountingTextures textures;
  const auto frame = [&] { graphEditor.draw(textures); };
  // Open frames until the viewer shows the rendered output, then time the frames that follow.
  ui.mouseMove(ImVec2(300, 300));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(graphEditor.viewerSlots[0].picture &&
           graphEditor.viewerSlots[0].shown == graphEditor.viewerSlots[0].wanted)) {
    if (std::chrono::steady_clock::now() > end) {
      state.SkipWithError("the viewer never showed the graph's output");
      return;
    }
    ui.frame(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ui.frames(4, frame);
  const int uploads = textures.uploads;
  const ImageBuffer source = bench::opaquePicture(1920, 1080, 3);
  ImageBuffer copy(1920, 1080);
  const std::size_t bytes = copy.pixels.size() * sizeof(float);
  bench::pairedRun(
      state, "copy1080p", [&] { ui.frame(frame); },
      [&] {
        std::memcpy(copy.pixels.data(), source.pixels.data(), bytes);
        benchmark::ClobberMemory();
      },
      "editor");
  state.counters["uploads_while_timed"] = textures.uploads - uploads;
  graphEditor.releaseUiResources(textures);
}

BENCHMARK(BM_EditorFrame30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
