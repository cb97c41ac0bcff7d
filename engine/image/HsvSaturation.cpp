/*
 * Changes saturation by scaling each channel's distance from the brightest one, on colour divided
 * by alpha and then multiplied back.
 */
#include "engine/image/HsvSaturation.h"

#include <algorithm>
#include <cmath>

#include "engine/image/PixelLoops.h"

namespace nuvrel {

void hsvSaturationPixel(float gain, const float* in, float* out) {
  std::copy(in, in + 4, out);
  const float a = in[3];
  if (!(a > 1e-6f) || !std::isfinite(gain)) return;
  const float c[3] = {in[0] / a, in[1] / a, in[2] / a};
  const float v = std::max({c[0], c[1], c[2]});
  if (!(v > 0.0f)) return;
  const float s = (v - std::min({c[0], c[1], c[2]})) / v;
  if (!(s > 0.0f)) return;
  float s2 = s * gain;
  // An ordinary colour saturates no further than pure; one with a negative channel (s > 1) may.
  if (s <= 1.0f && s2 > 1.0f) s2 = 1.0f;
  // For (0.8, 0.4, 0.6) s is 0.5; a gain of 3 is capped at s2 = 1, so f is 2 and the result is
  // (0.8, 0, 0.4).
  const float f = s2 / s;
  for (int i = 0; i < 3; ++i) out[i] = (v - (v - c[i]) * f) * a;
}

void applyHsvSaturation(ImageBuffer& picture, double gain) {
  if (gain == 1.0 || !std::isfinite(gain)) return;
  const float g = float(gain);
  forEachHostPixel(picture, [&](float* px) { hsvSaturationPixel(g, px, px); });
}

}  // namespace nuvrel
