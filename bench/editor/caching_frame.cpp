// UI frames of the editor while its background renderer fills the cache of a 4K clip: every frame
// fetches host frames on the UI thread (up to its fetching time, plus the last fetch), so a slow
// fetch stops the whole window. The host is the stand-in host's generated clip in 8-bit RGBA, the
// graph its demo graph. Timed in the same loop as one banded copy of a 4K float frame over the
// same worker threads (the least a fetch of one frame costs). "ratio" is the UI frame / the copy;
// "max_ms" the slowest UI frame timed, "over50ms" the share of UI frames that took longer than
// 50 ms (a window that stops that long is seen to stutter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/AvxFrameSource.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"
#include "tools/zelvo-host/ClipGenerator.h"
#include "tools/zelvo-host/DemoGraph.h"

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-caching-frame");

constexpr int kWidth = 3840, kHeight = 2160, kFrames = 48;

class NoTextures final : public editor::TextureHost {
 public:
  std::uint64_t upload(const ImageBuffer&, std::uint64_t previous, const editor::ViewerTransform&) override {
    return previous != 0 ? previous : 1;
  }
  void release(std::uint64_t) override {}
};

AcfRef<zelvhost::HostEffectContext> clipContext() {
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
  clip->kept = 1;
  context->inputs.push_back(AcfRef<zelvhost::HostImageInput>::share(clip.get()));
  return context;
}

void BM_UiFrameWhileCaching4K(benchmark::State& state) {
  const AcfRef<zelvhost::HostEffectContext> context = clipContext();
  editor::AvxFrameSource source(context.get(), editor::AvxFrameSourceFacts{});
  editor::HeadlessUi ui(ImVec2(1400, 860));
  editor::GraphEditor graphEditor(bench::builtinCatalog(), zelvhost::demoGraph(), source, 3);
  NoTextures textures;
  const auto frame = [&] { graphEditor.draw(textures); };
  double slowest = 0.0;
  int frames = 0, slowFrames = 0;
  const auto ours = [&] {
    // A full cache starts over, host frames included, so every timed frame is one of filling.
    if (graphEditor.background->cachedFrames(0).size() >= std::size_t(kFrames)) {
      source.setFetchMode(-1);
      graphEditor.background->clear();
    }
    const double seconds = bench::secondsOf([&] { ui.frame(frame); });
    slowest = std::max(slowest, seconds);
    ++frames;
    if (seconds > 0.050) ++slowFrames;
  };
  ImageBuffer from(kWidth, kHeight), to(kWidth, kHeight);
  const std::size_t rowFloats = std::size_t(kWidth) * 4;
  const auto peer = [&] {
    bench::poolRows(kHeight, [&](int first, int end) {
      std::memcpy(to.row(first), from.row(first), std::size_t(end - first) * rowFloats * sizeof(float));
    });
    benchmark::ClobberMemory();
  };
  bench::pairedRun(state, "copy4K", ours, peer, "ui_frame");
  state.counters["max_ms"] = 1e3 * slowest;
  state.counters["over50ms"] = frames > 0 ? double(slowFrames) / frames : 0.0;
  graphEditor.releaseUiResources(textures);
}

BENCHMARK(BM_UiFrameWhileCaching4K)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace nuvrel
