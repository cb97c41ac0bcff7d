// Merge (Screen) and Mixer (four layers) rendered through the OpenFX host at 1080p and UHD: the
// compute pass on the CPU device against the CPU pass and a frame copy (see BuiltinRenders.h).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/builtins/BuiltinRenders.h"

namespace nuvrel {
namespace {

ParamValue choice(int v) { return {kOfxParamTypeChoice, {double(v)}, "", {}}; }
ParamValue number(double v) { return {kOfxParamTypeDouble, {v}, "", {}}; }

void timeRenders(benchmark::State& state, const char* id, const ParamMap& values, int layers) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto fx = bench::builtinInstance(id, w, h, values);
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
  bench::timeAgainstCpuAndCopy(state, *fx, inputs, *pictures[0]);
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
