// The main job's frames against the same frames as `zelvo-host --bench` times them, at HD, timed in
// alternation in the same loop:
//   ours  what the main job does for each frame: the host makes the clip's frame when the effect
//         asks for it, the effect renders the demo graph, the host asks what became of the frame,
//         converts it for a PNG and queues it to the writer threads; a block ends when every PNG
//         of it is written, so compressing counts in full
//   peer  what --bench times: the render alone, over clip frames made beforehand
// Both use the same effect, the same worker pool and the same threads; "ratio" is ours / peer a
// frame (1 would be a main job as fast as its benchmark figure).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/avx/StandInEffect.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/FrameFiles.h"
#include "tools/zelvo-host/MainJob.h"

namespace {

// Frames a side renders per timed turn: enough for the writer threads to overlap renders as in the
// main job, few enough for many turns.
constexpr int kBlock = 6;
// The clip the peer renders from, every frame made before the timing starts.
constexpr int kPremade = 2 * kBlock;

using Effect = zelvhost::bench::StandInEffect;

void BM_MainJobFrameVsBench(benchmark::State& state) {
  Effect fx;
  if (!fx.make()) {
    state.SkipWithError("the effect could not be made");
    return;
  }
  zelvhost::SceneSettings settings;
  settings.width = int(state.range(0));
  settings.height = int(state.range(1));
  // A clip longer than the frames the host keeps made: every frame is made again when it comes round.
  settings.frames = 4 * kBlock;
  zelvhost::MainScene job =
      zelvhost::mainScene(*fx.definition, settings, zelvhost::graphBlob(zelvhost::demoGraph()));
  settings.frames = kPremade;
  zelvhost::MainScene bench =
      zelvhost::mainScene(*fx.definition, settings, zelvhost::graphBlob(zelvhost::demoGraph()));
  for (const AcfRef<zelvhost::ClipInput>& clip : bench.clips) {
    clip->kept = kPremade;
    for (int frame = 0; frame < kPremade; ++frame) clip->image(frame);
  }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zelvo-bench-main-job-" + std::to_string(::getpid()));
  std::string why;
  const zelvhost::OutFolder out = zelvhost::makeOutFolder(folder, &why);
  if (!out) {
    state.SkipWithError(why.c_str());
    return;
  }
  zelvhost::FrameWriter writer(zelvhost::pngWriters());
  int next = 0, nextPremade = 0;
  bool failed = false;
  double rendering = 0.0;
  const auto ours = [&] {
    for (int k = 0; k < kBlock; ++k, next = (next + 1) % (4 * kBlock))
      failed |= !zelvhost::renderJobFrame(*fx.effect, job, next, writer, out, false, rendering, nullptr);
    failed |= !writer.finish(nullptr);
  };
  const auto peer = [&] {
    for (int k = 0; k < kBlock; ++k, nextPremade = (nextPremade + 1) % kPremade)
      failed |= zelvhost::renderHostFrame(*fx.effect, bench, nextPremade) != std::vector<ACFRESULT>{ACF_OK};
  };
  const std::vector<double> totals = nuvrel::bench::timeInAlternation(state, {ours, peer});
  std::filesystem::remove_all(folder);
  if (failed) state.SkipWithError("a frame did not render or could not be written");
  const double frames = double(state.iterations()) * kBlock;
  state.counters["job_ms"] = 1e3 * totals[0] / frames;
  state.counters["bench_ms"] = 1e3 * totals[1] / frames;
  state.counters["ratio"] = totals[0] / totals[1];
  state.counters["threads"] = nuvrel::WorkerPool::shared().threads();
}

BENCHMARK(BM_MainJobFrameVsBench)->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
