// Built-ins rendered through the OpenFX host for the benchmarks: an instance of a built-in, and
// one frame timed on the compute pass of the CPU device (kernel bands on all cores) against the
// CPU pass (the render thread alone) and against a plain copy of the frame, in one loop.
// "compute_vs_cpu" below 1 means the compute pass is faster; "*_in_copies" is how many frame
// copies one render costs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BuiltinCatalog.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/gpu/Residency.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::bench {

inline std::unique_ptr<EffectInstance> builtinInstance(const std::string& id, int w, int h,
                                                       const ParamMap& values) {
  const PluginResolution r = builtinCatalog().resolve(id, 1, 0);
  HostedPlugin* plugin = r.match ? builtinCatalog().load(*r.match) : nullptr;
  if (!plugin) return nullptr;
  const ProjectSettings project{w, h, 1.0, 24.0, 100.0};
  return EffectInstance::create(*plugin, kOfxImageEffectContextGeneral, nullptr, &project, &values);
}

// Another way of doing a node's work, timed against its compute pass. A peer that keeps to one
// thread runs `frames` whole frames a run side by side (see framesSideBySide), and the compute pass
// renders as many one after another for the comparison.
struct RenderPeer {
  std::string name = "peer";
  unsigned frames = 1;
  std::function<void()> run;
  // Whether every frame of the last run came out as `rendered`, the compute pass's render (on the
  // host): a peer that did less work would not be one.
  std::function<bool(const ImageBuffer& rendered)> agrees;
};

// Times the instance's render of `inputs` both ways and the copy of `copied`, and the peer when
// one is given, reported as "<name>_ms" (a frame's share) and "compute_vs_<name>".
inline void timeAgainstCpuAndCopy(benchmark::State& state, EffectInstance& fx,
                                  const std::map<std::string, EffectInstance::InputFetch>& inputs,
                                  const ImageBuffer& copied, const RenderPeer* peer = nullptr) {
  std::vector<float> copy(copied.pixels.size());
  bool failed = false;
  auto render = [&](bool compute) {
    gpu::overrideGpu(compute ? gpu::cpu() : nullptr);
    fx.computeAllowed = compute;
    ImagePtr out = fx.render(1.0, inputs);
    failed = failed || !out || fx.lastRenderOnGpu != compute;
    benchmark::DoNotOptimize(out.get());
    return out;
  };
  if (peer) {
    const ImagePtr rendered = render(true);
    peer->run();
    failed = failed || !gpu::ensureHost(*rendered);
    if (failed || !peer->agrees(*rendered)) {
      gpu::overrideGpu(nullptr);
      const std::string why = failed ? "a render failed or took the other path"
                                     : "the compute pass and " + peer->name + " disagree";
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const auto computeFrames = framesInTurn(peer ? peer->frames : 0, [&] { render(true); });
  const std::vector<double> totals =
      timeInAlternation(state, {[&] { render(true); }, [&] { render(false); },
                                [&] {
                                  std::copy(copied.pixels.begin(), copied.pixels.end(), copy.begin());
                                  benchmark::DoNotOptimize(copy.data());
                                },
                                [&] {
                                  if (peer) peer->run();
                                },
                                computeFrames});
  gpu::overrideGpu(nullptr);
  if (failed) state.SkipWithError("a render failed or took the other path");
  const double n = double(state.iterations());
  state.counters["compute_ms"] = 1e3 * totals[0] / n;
  state.counters["cpu_ms"] = 1e3 * totals[1] / n;
  state.counters["copy_ms"] = 1e3 * totals[2] / n;
  state.counters["compute_vs_cpu"] = totals[0] / totals[1];
  state.counters["compute_in_copies"] = totals[0] / totals[2];
  state.counters["cpu_in_copies"] = totals[1] / totals[2];
  if (peer) {
    state.counters[peer->name + "_ms"] = 1e3 * totals[3] / n / double(peer->frames);
    state.counters[peer->name + "_frames"] = double(peer->frames);
    state.counters["compute_vs_" + peer->name] = totals[4] / totals[3];
  }
}

}  // namespace nuvrel::bench
