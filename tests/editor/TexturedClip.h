#pragma once

// Clips with texture for the tracking tools' tests: a still picture of soft blobs and the frames
// cut from it as a known motion carries it, so a test knows where everything went.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/image/Homography.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::editor::testing {

// A still picture of soft blobs, wide enough that every frame is cut from inside it.
class Texture {
 public:
  Texture(int width, int height, unsigned seed)
      : width_(width), height_(height), values_(std::size_t(width) * height, 0.15f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, width), y(0, height), amplitude(0.15, 0.6);
    const double sigma = 2.2;
    for (int b = 0; b < width * height / 40; ++b) {
      const double cx = x(random), cy = y(random), a = amplitude(random);
      for (int v = std::max(0, int(cy) - 7); v <= std::min(height - 1, int(cy) + 7); ++v)
        for (int u = std::max(0, int(cx) - 7); u <= std::min(width - 1, int(cx) + 7); ++u) {
          const double d2 = (u - cx) * (u - cx) + (v - cy) * (v - cy);
          values_[std::size_t(v) * width + u] += float(a * std::exp(-d2 / (2 * sigma * sigma)));
        }
    }
  }
  // Bilinear, held at the edges.
  float at(double x, double y) const {
    x = std::clamp(x, 0.0, width_ - 1.001);
    y = std::clamp(y, 0.0, height_ - 1.001);
    const int u = int(x), v = int(y);
    const double fx = x - u, fy = y - v;
    auto p = [&](int a, int b) { return double(values_[std::size_t(b) * width_ + a]); };
    return float((1 - fy) * ((1 - fx) * p(u, v) + fx * p(u + 1, v)) +
                 fy * ((1 - fx) * p(u, v + 1) + fx * p(u + 1, v + 1)));
  }

 private:
  int width_, height_;
  std::vector<float> values_;
};

// A grey picture whose luma at frame pixel (x, y) (origin bottom-left) is `value(x, y)`.
inline ImagePtr picture(int width, int height, const std::function<float(double, double)>& value) {
  auto made = std::make_shared<ImageBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float v = value(x, y);
      float* px = &made->pixels[(std::size_t(y) * width + x) * 4];
      px[0] = px[1] = px[2] = v;
      px[3] = 1.0f;
    }
  return made;
}

// The plane moves, turns and tilts: G(t) carries the texture onto frame t.
inline Matrix3 surfaceMotion(int t) {
  const double a = 0.004 * t, s = 1.0 + 0.006 * t, p = 0.00004 * t;
  return {s * std::cos(a), -s * std::sin(a), 2.0 * t, s * std::sin(a), s * std::cos(a), 1.0 * t, p, 0.0, 1.0};
}

template <class Source>
void warpedTexture(Source& source) {
  auto texture = std::make_shared<Texture>(source.width + 200, source.height + 200, 21);
  source.make = [texture, w = source.width, h = source.height](int t) {
    Matrix3 inverse;
    invert3x3(surfaceMotion(t), inverse);
    return picture(w, h, [&](double x, double y) {
      const Vec2 from = applyHomography(inverse, {x, y});
      return texture->at(from.x + 100, from.y + 100);
    });
  };
}

// The warped surface up to frame 4; from frame 5 on, a hard cut to an unrelated picture.
template <class Source>
void cutAtFrameFive(Source& source) {
  warpedTexture(source);
  auto other = std::make_shared<Texture>(source.width + 200, source.height + 200, 99);
  source.make = [before = source.make, other, w = source.width, h = source.height](int t) {
    if (t < 5) return before(t);
    return picture(w, h, [&](double x, double y) { return other->at(x + 100, y + 100); });
  };
}

}  // namespace nuvrel::editor::testing
