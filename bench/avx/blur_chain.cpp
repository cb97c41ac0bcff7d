// Chains of Blurs rendered the way the host asks for a frame, at HD: the effect reads the host's
// frame, renders Input -> N Blurs -> Output and writes the host's picture. A render lets each Blur's
// picture go once the next has rendered, so the memory a chain takes stays that of a short one and
// its time grows with its length. Timed in alternation in the same loop:
//   chain_ms     a frame of the chain of N
//   tenth_ms     a frame of the chain a tenth as long (the peer; a single Blur for N = 10)
//   ratio        chain_ms / (10 x tenth_ms): 1 when the time is linear in the length (a little
//                below, since the host's reading and writing of the frame comes once per frame)
//   ms_per_blur  chain_ms / N
//   peak_MB      the process's peak resident memory while both render (the high-water mark is
//                reset before they start), flat when memory does not grow with the length
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/avx/StandInEffect.h"
#include "engine/model/PixelPool.h"
#include "engine/model/StateBlob.h"
#include "tools/zelvo-host/FrameReport.h"
#include "tools/zelvo-host/MainJob.h"

namespace {

constexpr std::size_t kBlobLimit = std::size_t(16) << 20;

using Effect = zelvhost::bench::StandInEffect;

// Input "Source" -> `length` Blurs of 12 pixels -> output, as the effect stores it.
std::string blurChain(int length) {
  nuvrel::Graph graph = nuvrel::Graph::makeFilterGraph();
  std::uint32_t last = 0;
  for (const nuvrel::Node& node : graph.nodes)
    if (node.kind == nuvrel::NodeKind::Input) last = node.id;
  for (int k = 0; k < length; ++k) {
    nuvrel::Node blur;
    blur.kind = nuvrel::NodeKind::Effect;
    blur.name = "Blur " + std::to_string(k + 1);
    blur.plugin = nuvrel::PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
    blur.params["size"] = nuvrel::ParamValue{"OfxParamTypeDouble2D", {12.0, 12.0}, {}, {}};
    last = graph.insertAfter(last, std::move(blur));
  }
  return nuvrel::encodeStateBlob(graph, kBlobLimit);
}

// The kernel's high-water mark of the resident set (VmHWM), in bytes; writing 5 to clear_refs
// starts it again from what is resident now.
std::uint64_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kb = 0;
  while (status >> key)
    if (key == "VmHWM:" && status >> kb) return kb * 1024;
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_BlurChain(benchmark::State& state) {
  const int length = int(state.range(0));
  Effect chainFx, tenthFx;
  if (!chainFx.make() || !tenthFx.make()) {
    state.SkipWithError("the effect could not be made");
    return;
  }
  zelvhost::SceneSettings settings;
  settings.width = 1920;
  settings.height = 1080;
  settings.frames = 4;
  zelvhost::MainScene chain = zelvhost::mainScene(*chainFx.definition, settings, blurChain(length));
  zelvhost::MainScene tenth = zelvhost::mainScene(*tenthFx.definition, settings, blurChain(length / 10));
  // Idle pixel arrays of earlier benchmarks would count as resident memory of this one.
  nuvrel::trimPixelPool(0);
  resetPeakResident();
  int frame = 0;
  bool failed = false;
  // A frame the effect passed through (a chain beyond the budget) did not render: it is no figure.
  const auto render = [&failed, &frame](Effect* fx, zelvhost::MainScene* scene) {
    return [&failed, &frame, fx, scene] {
      failed |= zelvhost::renderHostFrame(*fx->effect, *scene, frame % 4) != std::vector<ACFRESULT>{ACF_OK};
      const std::string told = zelvhost::askFrameReport(*fx->effect, scene->context.get()).value_or("");
      failed |= !zelvhost::judgeFrame(frame % 4, told).whole();
      ++frame;
    };
  };
  const std::vector<double> totals =
      nuvrel::bench::timeInAlternation(state, {render(&chainFx, &chain), render(&tenthFx, &tenth)});
  if (failed) state.SkipWithError("a frame did not render in full");
  const double n = double(state.iterations());
  const double chainMs = 1e3 * totals[0] / n, tenthMs = 1e3 * totals[1] / n;
  state.counters["chain_ms"] = chainMs;
  state.counters["tenth_ms"] = tenthMs;
  state.counters["ratio"] = chainMs / (10.0 * tenthMs);
  state.counters["ms_per_blur"] = chainMs / double(length);
  state.counters["peak_MB"] = double(peakResident()) / 1e6;
}

BENCHMARK(BM_BlurChain)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
