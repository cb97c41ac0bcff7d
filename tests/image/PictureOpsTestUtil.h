#pragma once

// Small helpers shared by the picture-operation tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "engine/image/RowParallel.h"
#include "engine/model/ImageBuffer.h"

namespace picops {

// A picture whose pixel (x, y) is fn(x, y, channel).
inline nuvrel::ImageBuffer makePicture(int w, int h, const std::function<float(int, int, int)>& fn) {
  nuvrel::ImageBuffer p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) p.at(x, y)[c] = fn(x, y, c);
  return p;
}

// A picture of fixed pseudo-random values in lo..hi.
inline nuvrel::ImageBuffer noisePicture(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  nuvrel::ImageBuffer p(w, h);
  for (float& v : p.pixels) v = dist(gen);
  return p;
}

inline nuvrel::ImageBuffer constantPicture(int w, int h, float r, float g, float b, float a) {
  const float v[4] = {r, g, b, a};
  return makePicture(w, h, [&](int, int, int c) { return v[c]; });
}

inline double maxDifference(const nuvrel::ImageBuffer& a, const nuvrel::ImageBuffer& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return INFINITY;
  double most = 0.0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    most = std::max(most, std::fabs(double(a.pixels[i]) - double(b.pixels[i])));
  return most;
}

// A row-parallel function that really splits the rows over threads, in uneven pieces.
inline nuvrel::RowParallel threadedRows(int threads) {
  return [threads](int n, const nuvrel::RowBody& body) {
    std::vector<std::thread> pool;
    const int step = std::max(1, n / threads + 1);
    for (int begin = 0; begin < n; begin += step)
      pool.emplace_back([&body, begin, end = std::min(n, begin + step)] { body(begin, end); });
    for (std::thread& t : pool) t.join();
  };
}

}  // namespace picops
