// Glow against the same glow with its per-pixel powers taken one value at a time by the C library
// (std::pow per channel, as Glow's passes did before they ran over spans). The peer is written
// from the library's own steps: the bright pass, glowSpread and the blend; glowSpread clears its
// output first, which Glow's in-place spread does not, so the peer does that much more work.
// Both sides run on one thread. "ratio" is Glow / per-value (below 1: Glow is faster).
#include "engine/image/Glow.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "bench/BenchSupport.h"
#include "engine/model/PixelPool.h"

namespace nuvrel {
namespace {

GlowSettings demoGlow() {
  GlowSettings s;
  s.threshold = 0.8;
  return s;
}

void perValueGlow(const ImageBuffer& source, ImageBuffer& out, ImageBuffer& light, ImageBuffer& glow,
                  const GlowSettings& s) {
  const int w = source.width, h = source.height;
  const bool lin = s.linearLight;
  const GlowKnee knee = glowKnee(s.threshold, s.softness);
  resetUncleared(out, w, h);
  resetUncleared(light, w, h);
  for (std::size_t i = 0; i < source.pixelCount(); ++i) {
    const float* p = source.pixels.data() + i * 4;
    float* working = out.pixels.data() + i * 4;
    float* q = light.pixels.data() + i * 4;
    const float f = glowPrefilter(std::max({p[0], p[1], p[2]}), knee);
    for (int c = 0; c < 3; ++c) {
      working[c] = glowToWorking(p[c], lin);
      q[c] = working[c] * f;
    }
    working[3] = q[3] = 0.0f;
  }
  glowSpread(light, glow, glowLevels(s.size, s.spread, w, h));
  float tint[3];
  for (int c = 0; c < 3; ++c) tint[c] = glowToWorking(float(s.tint[c]), lin);
  const float intensity = float(s.intensity), saturation = float(s.saturation);
  for (std::size_t i = 0; i < source.pixelCount(); ++i) {
    const float* G = glow.pixels.data() + i * 4;
    float* o = out.pixels.data() + i * 4;
    const float Y = 0.2126f * G[0] + 0.7152f * G[1] + 0.0722f * G[2];
    for (int c = 0; c < 3; ++c) {
      const float g = std::max(0.0f, Y + (G[c] - Y) * saturation) * tint[c] * intensity;
      const float wv = o[c];
      o[c] = glowFromWorking(s.blend == 1 ? wv + g : wv + g * (1.0f - std::clamp(wv, 0.0f, 1.0f)), lin);
    }
    o[3] = std::max(source.pixels[i * 4 + 3], std::clamp(std::max({o[0], o[1], o[2]}), 0.0f, 1.0f));
  }
}

void BM_GlowVsPerValuePowers(benchmark::State& state) {
  const ImageBuffer source = bench::opaquePicture(int(state.range(0)), int(state.range(1)), 3);
  const GlowSettings settings = demoGlow();
  ImageBuffer ours, theirs, light, glow;
  bench::pairedRun(
      state, "perValue",
      [&] {
        glowImage(source, ours, settings);
        benchmark::DoNotOptimize(ours.pixels.data());
      },
      [&] {
        perValueGlow(source, theirs, light, glow, settings);
        benchmark::DoNotOptimize(theirs.pixels.data());
      },
      "glow");
  // The same picture within the powers' rounding.
  for (std::size_t i = 0; i < ours.pixels.size(); ++i)
    if (!(std::fabs(ours.pixels[i] - theirs.pixels[i]) <= 1e-5f)) {
      state.SkipWithError("the two glows differ");
      return;
    }
}

BENCHMARK(BM_GlowVsPerValuePowers)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
