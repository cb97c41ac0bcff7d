#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/model/ImageBuffer.h"

namespace nuvrel {

// Calls fn(pixel) for every pixel of the host pixels, in index order; nothing for a picture
// without them.
template <typename Fn>
void forEachHostPixel(ImageBuffer& picture, Fn&& fn) {
  const std::size_t count = std::min(picture.pixelCount(), picture.pixels.size() / 4);
  float* px = picture.pixels.data();
  for (std::size_t i = 0; i < count; ++i) fn(px + i * 4);
}

// The sampling grid of the colour panels' histograms: every s-th pixel of every s-th row from
// (s/2, s/2), with s chosen so that about `maxSamples` pixels are read. Calls fn(pixel) for each
// sampled pixel; reads nothing of a picture without its host pixels.
template <typename Fn>
void forEachHistogramSample(const ImageBuffer& picture, int maxSamples, Fn&& fn) {
  if (picture.width <= 0 || picture.height <= 0) return;
  const std::uint64_t area = std::uint64_t(picture.width) * std::uint64_t(picture.height);
  if (picture.pixels.size() < area * 4) return;
  std::int64_t step = 1;
  if (maxSamples > 0 && area > std::uint64_t(maxSamples))
    step = std::int64_t(std::ceil(std::sqrt(double(area) / double(maxSamples))));
  const std::int64_t start = step / 2;
  for (std::int64_t y = start; y < picture.height; y += step) {
    const float* line = picture.row(std::int32_t(y));
    for (std::int64_t x = start; x < picture.width; x += step) fn(line + x * 4);
  }
}

}  // namespace nuvrel
