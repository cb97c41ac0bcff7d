#pragma once

#include <cstdint>
#include <vector>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel {

struct GlowSettings {
  double threshold = 0.0;  // set by every caller
  double softness = 0.5;
  double size = 50.0;
  double intensity = 1.0;
  double spread = 0.8;
  double tint[3] = {1.0, 1.0, 1.0};
  double saturation = 1.0;
  std::int32_t blend = 0;   // 0 Screen, 1 Add
  std::int32_t output = 0;  // 0 the picture with its glow, 1 the glow alone
  bool linearLight = true;
};

// The soft-knee bright pass.
struct GlowKnee {
  float threshold = 0.0f;
  float low = 0.0f;
  float width = 0.0f;
  float scale = 0.0f;
  float norm = 0.0f;
};

// Which pyramid levels carry the glow and with what weight (the weights sum to 1).
struct GlowLevels {
  std::int32_t lastLevel = 0;
  std::vector<float> weights;
  std::vector<std::int32_t> widths;
  std::vector<std::int32_t> heights;
};

// Rows spread through `parallel` when given; the result is the same either way.
void glowImage(const ImageBuffer& source, ImageBuffer& destination, const GlowSettings& settings,
               const RowParallel& parallel = {});

// True when the glow changes nothing.
bool glowIdentity(const GlowSettings& settings);

GlowKnee glowKnee(double threshold, double softness);

// The bright-pass factor of a brightness (the largest colour channel).
float glowPrefilter(float brightness, const GlowKnee& knee);

// Into and out of the 2.4-power working space when `linearLight` is on; unchanged otherwise. The
// C library's power, one value at a time, as the compute kernels take it; glowImage raises its runs
// of pixels through powSignedSpan instead, which lies within a unit in the last place of it.
float glowToWorking(float value, bool linearLight);
float glowFromWorking(float value, bool linearLight);

GlowLevels glowLevels(double size, double spread, int width, int height);

// Spreads `light` over the pyramid levels of `levels` into `destination` (the light's size).
void glowSpread(const ImageBuffer& light, ImageBuffer& destination, const GlowLevels& levels);

}  // namespace nuvrel
