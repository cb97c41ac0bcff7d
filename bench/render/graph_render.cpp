// Whole-graph renders at HD and UHD float RGBA, each timed in the same loop as one memcpy of the
// frame, the floor any render that hands a picture on must beat. "ratio" is render / memcpy:
//   PassThrough50  input -> 50 bypassed nodes -> output: the walk alone, no pixel touched, so it
//                  must stay well below one frame copy
//   Effects5       input -> 5 gain plug-ins on the CPU -> output: each node writes a new frame
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "engine/render/GraphRenderer.h"

// The test plug-ins are built into this program, so that it needs no bundle folder.
#include "tests/ofx-plugins/RenderGraph/RenderGraph.cpp"

namespace nuvrel {
namespace {

// Plug-in actions write the crash trail below HOME: keep it out of the real one.
const bool kHomeChosen = [] {
  const auto home = std::filesystem::temp_directory_path() / "zelvo-bench-render";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("ZELV_NO_CRASH_HANDLER", "1", 1);
  return true;
}();

PluginCatalog& catalog() {
  static PluginCatalog* made = [] {
    auto* c = new PluginCatalog;
    for (int i = 0; i < OfxGetNumberOfPlugins(); ++i) {
      c->plugins.push_back(infoFromRecord(OfxGetPlugin(i)));
    }
    return c;
  }();
  return *made;
}

// input -> `count` gain nodes (bypassed or not) -> output.
Graph gainChain(int count, bool bypass) {
  Graph g;
  Node in;
  in.id = 1;
  in.kind = NodeKind::Input;
  in.name = "Source";
  g.nodes.push_back(in);
  for (int i = 0; i < count; ++i) {
    Node n;
    n.id = std::uint32_t(i + 2);
    n.plugin = PluginRef{"com.zelvo.test.Gain", 1, 2, "Gain", ""};
    n.params["gain"] = ParamValue{"OfxParamTypeDouble", {1.0}, "", {}};
    n.bypass = bypass;
    g.nodes.push_back(n);
    g.edges.push_back({std::uint32_t(i + 1), n.id, "Source"});
  }
  Node out;
  out.id = std::uint32_t(count + 2);
  out.kind = NodeKind::Output;
  g.nodes.push_back(out);
  g.edges.push_back({std::uint32_t(count + 1), out.id, "Source"});
  g.nextId = out.id + 1;
  return g;
}

void renderAgainstMemcpy(benchmark::State& state, int count, bool bypass) {
  const int w = int(state.range(0)), h = int(state.range(1));
  GraphRenderer renderer(catalog());
  renderer.setProject(ProjectSettings{w, h, 1.0, 24.0, 100.0});
  renderer.setComputeAllowed(false);
  renderer.setGraph(gainChain(count, bypass));
  const std::map<std::string, ImagePtr> inputs{
      {"Source", std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, 7))}};
  ImageBuffer copy(w, h);
  const std::size_t bytes = copy.pixels.size() * sizeof(float);
  bool rendered = true;
  bench::pairedRun(
      state, "memcpy",
      [&] {
        ImagePtr picture = renderer.render(0.0, inputs);
        rendered = rendered && picture;
        benchmark::DoNotOptimize(picture);
      },
      [&] {
        std::memcpy(copy.pixels.data(), inputs.at("Source")->pixels.data(), bytes);
        benchmark::ClobberMemory();
      },
      "render");
  if (!rendered) state.SkipWithError("the graph did not render");
}

void BM_PassThrough50(benchmark::State& state) { renderAgainstMemcpy(state, 50, true); }
void BM_Effects5(benchmark::State& state) { renderAgainstMemcpy(state, 5, false); }

BENCHMARK(BM_PassThrough50)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Effects5)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
