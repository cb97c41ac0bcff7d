// Merge (Screen) and Mixer (four layers) rendered through the OpenFX host at 1080p and UHD: a
// compute pass on the CPU device (kernel bands on all cores) against the CPU pass (the render
// thread alone), each also against a plain copy of one frame timed in the same loop.
// "compute_vs_cpu" below 1 means the compute pass is faster; "*_in_copies" is how many frame
// copies one render costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel {
namespace {

ParamValue choice(int v) { return {kOfxParamTypeChoice, {double(v)}, "", {}}; }
ParamValue number(double v) { return {kOfxParamTypeDouble, {v}, "", {}}; }

PluginCatalog& builtinsOnly() {
  static PluginCatalog* made = [] {
    auto* c = new PluginCatalog;
    c->scan({});
    return c;
  }();
  return *made;
}

std::unique_ptr<EffectInstance> instance(const char* id, int w, int h, const ParamMap& values) {
  const PluginResolution r = builtinsOnly().resolve(id, 1, 0);
  HostedPlugin* plugin = r.match ? builtinsOnly().load(*r.match) : nullptr;
  if (!plugin) return nullptr;
  const ProjectSettings project{w, h, 1.0, 24.0, 100.0};
  return EffectInstance::create(*plugin, kOfxImageEffectContextGeneral, nullptr, &project, &values);
}

void timeRenders(benchmark::State& state, const char* id, const ParamMap& values, int layers) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto fx = instance(id, w, h, values);
  if (!fx) {
    state.SkipWithError("the built-in did not load");
    return;
  }
  std::map<std::string, EffectInstance::InputFetch> inputs;
  std::vector<ImagePtr> pictures;
  for (int i = 0; i <= layers; ++i) {
    pictures.push_back(std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, unsigned(i + 1))));
    const std::string clip = i == 0 ? "Source" : layers == 1 ? "Foreground" : "Layer" + std::to_string(i);
    inputs[clip] = [p = pictures.back()](double) { return p; };
  }
  std::vector<float> copy(pictures[0]->pixels.size());
  bool failed = false;
  auto render = [&](bool compute) {
    gpu::overrideGpu(compute ? gpu::cpu() : nullptr);
    fx->computeAllowed = compute;
    ImagePtr out = fx->render(1.0, inputs);
    failed = failed || !out || fx->lastRenderOnGpu != compute;
    benchmark::DoNotOptimize(out.get());
  };
  const std::vector<double> totals = bench::timeInAlternation(
      state, {[&] { render(true); }, [&] { render(false); },
              [&] {
                std::copy(pictures[0]->pixels.begin(), pictures[0]->pixels.end(), copy.begin());
                benchmark::DoNotOptimize(copy.data());
              }});
  gpu::overrideGpu(nullptr);
  if (failed) state.SkipWithError("a render failed or took the other path");
  const double n = double(state.iterations());
  state.counters["compute_ms"] = 1e3 * totals[0] / n;
  state.counters["cpu_ms"] = 1e3 * totals[1] / n;
  state.counters["copy_ms"] = 1e3 * totals[2] / n;
  state.counters["compute_vs_cpu"] = totals[0] / totals[1];
  state.counters["compute_in_copies"] = totals[0] / totals[2];
  state.counters["cpu_in_copies"] = totals[1] / totals[2];
}

void BM_MergeScreen(benchmark::State& state) {
  timeRenders(state, "com.quenmark.Merge", {{"mode", choice(8)}, {"opacity", number(1.0)}}, 1);
}

void BM_MixerFourLayers(benchmark::State& state) {
  ParamMap values;
  const int modes[4] = {0, 8, 3, 10};
  for (int n = 1; n <= 4; ++n) {
    values["layer" + std::to_string(n) + "_mode"] = choice(modes[n - 1]);
    values["layer" + std::to_string(n) + "_opacity"] = number(0.7);
  }
  timeRenders(state, "com.quenmark.Mixer", values, 4);
}

BENCHMARK(BM_MergeScreen)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerFourLayers)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
