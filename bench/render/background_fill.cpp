// How fast the editor's background renderer fills its window, against the same frames rendered
// one by one in the foreground, in the same loop. The graph is the three built-ins of
// BuiltinGraph.h at 1080p.
// The background side starts from an empty cache, hands the source frames in as the worker asks
// for them (as the editor's UI thread does) and stops once every frame of the window is cached;
// the foreground side renders each frame with its own renderer and reads it back.
// "background_fps" and "foreground_fps" are frames per second; "ratio" is background time over
// foreground time (above 1: the background pays for its half-float cache and source hand-over).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/render/BuiltinGraph.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/render/BackgroundRenderer.h"
#include "engine/render/GraphRenderer.h"

namespace nuvrel {
namespace {

constexpr std::int32_t kFrames = 12;
constexpr std::size_t kDistinctSources = 4;

using bench::builtinCatalog;

void BM_BackgroundFill(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ProjectSettings project{w, h, 1.0, 24.0, double(kFrames)};
  const Graph graph = bench::threeBuiltins();
  gpu::overrideGpu(gpu::cpu());
  std::vector<ImagePtr> sources;
  for (std::size_t i = 0; i < kDistinctSources; ++i)
    sources.push_back(std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, unsigned(i + 1))));
  auto sourceAt = [&](std::int32_t frame) { return sources[std::size_t(frame) % sources.size()]; };

  BackgroundRenderer background(builtinCatalog());
  background.setGraph(graph, project);
  background.setFocus(0, {BackgroundRenderer::View{}}, 0, kFrames, +1);
  GraphRenderer foreground(builtinCatalog());
  foreground.setProject(project);
  foreground.setGraph(graph);

  bool complete = true;
  auto fill = [&] {
    background.clear();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (background.cachedFrames(0).size() < std::size_t(kFrames)) {
      const std::vector<BackgroundRenderer::Source> wanted = background.wantedSources(8);
      for (const auto& [clip, frame] : wanted) background.addSource(clip, frame, sourceAt(frame));
      if (wanted.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (std::chrono::steady_clock::now() > deadline) {
        complete = false;
        return;
      }
    }
  };
  auto frameByFrame = [&] {
    for (std::int32_t f = 0; f < kFrames; ++f) {
      ImagePtr picture =
          foreground.render(f, [&](const std::string&, double t) { return sourceAt(std::int32_t(t)); });
      complete = complete && picture && picture->hasHostPixels();
      benchmark::DoNotOptimize(picture.get());
    }
  };
  const std::vector<double> totals = bench::timeInAlternation(state, {fill, frameByFrame});
  gpu::overrideGpu(nullptr);
  if (!complete || !background.statuses().empty()) {
    state.SkipWithError("a render failed or the window was not filled");
    return;
  }
  const double n = double(state.iterations());
  state.counters["background_fps"] = kFrames * n / totals[0];
  state.counters["foreground_fps"] = kFrames * n / totals[1];
  state.counters["ratio"] = totals[0] / totals[1];
  state.counters["renders_per_fill"] = double(background.stats().renders) / (n + 1);
  state.counters["nodes_on_device"] = double(background.gpuNodes().size());
}

BENCHMARK(BM_BackgroundFill)
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace nuvrel
