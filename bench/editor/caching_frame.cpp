// UI frames of the editor while its background renderer fills the cache of a 4K clip, over the
// window's own path: the frames fetch the host frames the renderer asks for on the UI thread (up to
// its fetching time, plus the last fetch), so a slow fetch stops the whole window, and each new
// picture a viewer shows is converted for display and written into its OpenGL texture. The host is
// the stand-in host's generated clip in 8-bit RGBA keeping as many frames as it does for the
// editor, the graph its demo graph. One frame a display refresh (60 Hz) for ten seconds, the cache
// starting over whenever half the clip is in it. Each frame is timed beside one banded copy of a 4K
// float frame over the same worker threads (the least a fetch of one frame costs). "ratio" is the
// UI frame / the copy, "max_ms" the slowest UI frame timed, "over50ms" the share of UI frames that
// took longer than 50 ms (a window that stops that long is seen to stutter), "host_allocs" the
// host frames whose buffer the UI thread had to allocate and clear itself. Needs a display for its
// window: under xvfb-run the driver is Mesa's software one, as in the editor's tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/AvxFrameSource.h"
#include "engine/editor/core/GlTextures.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"
#include "platform/window/GlWindow.h"
#include "tools/zelvo-host/ClipGenerator.h"
#include "tools/zelvo-host/DemoGraph.h"

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-caching-frame");

constexpr int kWidth = 3840, kHeight = 2160, kFrames = 48;
constexpr auto kRefresh = std::chrono::microseconds(16667);

struct ClipContext {
  AcfRef<zelvhost::HostEffectContext> context;
  AcfRef<zelvhost::ClipInput> clip;
};

ClipContext clipContext() {
  zelvhost::ImageSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  AcfRef<zelvhost::HostEffectContext> context(new zelvhost::HostEffectContext());
  context->frameWidth = kWidth;
  context->frameHeight = kHeight;
  context->projectWidth = kWidth;
  context->projectHeight = kHeight;
  context->length = kFrames;
  AcfRef<zelvhost::ClipInput> clip(new zelvhost::ClipInput(zelvhost::ClipKind::Main, spec, kFrames));
  context->inputs.push_back(AcfRef<zelvhost::HostImageInput>::share(clip.get()));
  return {context, clip};
}

void BM_UiFrameWhileCaching4K(benchmark::State& state) {
  std::string error;
  const auto window = bench::openBenchWindow(&error);
  if (!window) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  const ClipContext clip = clipContext();
  // The host has its clip's buffers ready before the editor opens, as the stand-in host has by the
  // time its window shows.
  clip.clip->waitForSpares();
  editor::AvxFrameSource source(clip.context.get(), editor::AvxFrameSourceFacts{});
  editor::HeadlessUi ui(ImVec2(1400, 860));
  editor::GraphEditor graphEditor(bench::builtinCatalog(), zelvhost::demoGraph(), source, 3);
  // As the window does before its first frame.
  editor::GlTextures textures;
  textures.prepare(kWidth, kHeight);
  const auto frame = [&] { graphEditor.draw(textures); };
  BackgroundRenderer& background = *graphEditor.background;
  const auto ours = [&] { ui.frame(frame); };
  // Half the clip cached (within any machine's window at 4K), the cache starts over, host frames
  // included, so that every frame timed is one of filling. Untimed: letting gigabytes go at once
  // is the test's doing, not the filling's.
  const auto startOverWhenFilled = [&] {
    if (background.cachedFrames(0).size() < std::size_t(kFrames / 2)) return;
    source.setFetchMode(-1);
    background.clear();
  };
  ImageBuffer from(kWidth, kHeight), to(kWidth, kHeight);
  const std::size_t rowFloats = std::size_t(kWidth) * 4;
  const auto peer = [&] {
    bench::poolRows(kHeight, [&](int first, int end) {
      std::memcpy(to.row(first), from.row(first), std::size_t(end - first) * rowFloats * sizeof(float));
    });
    benchmark::ClobberMemory();
  };
  ours();
  peer();
  double total = 0.0, peerTotal = 0.0, slowest = 0.0;
  int frames = 0, slowFrames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    startOverWhenFilled();
    const double seconds = bench::secondsOf(ours);
    const double copy = bench::secondsOf(peer);
    state.SetIterationTime(seconds);
    total += seconds;
    peerTotal += copy;
    slowest = std::max(slowest, seconds);
    ++frames;
    if (seconds > 0.050) ++slowFrames;
    // A window draws once a display refresh and the rest of it is the worker's: the frames timed
    // span the cache's filling instead of a burst of frames back to back.
    std::this_thread::sleep_until(start + kRefresh);
  }
  state.counters["ui_frame_ms"] = 1e3 * total / frames;
  state.counters["copy4K_ms"] = 1e3 * peerTotal / frames;
  state.counters["ratio"] = total / peerTotal;
  state.counters["max_ms"] = 1e3 * slowest;
  state.counters["over50ms"] = double(slowFrames) / frames;
  state.counters["host_allocs"] = clip.clip->buffersMadeOnCall();
  graphEditor.releaseUiResources(textures);
}

BENCHMARK(BM_UiFrameWhileCaching4K)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace
}  // namespace nuvrel
