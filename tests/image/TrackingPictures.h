#pragma once

// Synthetic pictures for the tracker tests: a smooth, non-repeating luma texture that can be
// sampled at any real position, so that a picture of it moved by a known motion is exact.

#include <cmath>
#include <functional>

#include "engine/image/Geometry.h"
#include "engine/model/ImageBuffer.h"

namespace nuvrel::testing {

// Soft round blobs of random size and strength, one per 8 × 8 cell at a random place in it: an
// isotropic texture with corners everywhere and no two places alike. The cells are hashed, so a
// position's value depends on nothing but the position.
inline double blobLuma(double x, double y) {
  constexpr double kCell = 8.0;
  auto hash = [](long long i, long long j, unsigned salt) {
    unsigned long long h =
        (unsigned long long)(i * 73856093LL) ^ (unsigned long long)(j * 19349663LL) ^ (salt * 83492791ULL);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return double(h % 1000003ULL) / 1000003.0;
  };
  const long long ci = (long long)std::floor(x / kCell), cj = (long long)std::floor(y / kCell);
  double value = 0.5;
  for (long long j = cj - 2; j <= cj + 2; ++j)
    for (long long i = ci - 2; i <= ci + 2; ++i) {
      const double bx = (double(i) + hash(i, j, 1)) * kCell, by = (double(j) + hash(i, j, 2)) * kCell;
      const double sigma = 2.0 + 2.0 * hash(i, j, 3), strength = 0.5 * (hash(i, j, 4) - 0.5);
      const double d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
      value += strength * std::exp(-0.5 * d2 / (sigma * sigma));
    }
  return value;
}

// Two waves of incommensurate periods per axis, multiplied: the correlation peak of this texture
// separates along x and y, so a per-axis parabola through the best whole-pixel score locates it
// to a few hundredths of a pixel. It nearly repeats over large distances; keep searches short.
inline double weaveLuma(double x, double y) {
  const double g =
      std::sin(x * 0.5712 + 0.3) + 1.2 * std::sin(x * 0.3695 + 1.9) + 0.9 * std::sin(x * 0.2167 + 4.0);
  const double h =
      std::sin(y * 0.5236 + 2.2) + 1.2 * std::sin(y * 0.3307 + 0.7) + 0.9 * std::sin(y * 0.1963 + 5.1);
  return 0.5 + 0.04 * g * h;
}

// A grey picture whose pixel centre (i + 0.5, j + 0.5) shows `luma` at the position `source`
// gives for it.
inline ImageBuffer pictureOf(int width, int height, const std::function<Vec2(Vec2)>& source,
                             const std::function<double(double, double)>& luma = blobLuma) {
  ImageBuffer picture(width, height);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      const Vec2 s = source({i + 0.5, j + 0.5});
      const float v = float(luma(s.x, s.y));
      float* px = picture.at(i, j);
      px[0] = px[1] = px[2] = v;
      px[3] = 1.0f;
    }
  return picture;
}

// The texture moved by (dx, dy): what was at p is now at p + (dx, dy).
inline ImageBuffer shiftedTexture(int width, int height, double dx, double dy,
                                  const std::function<double(double, double)>& luma = blobLuma) {
  return pictureOf(
      width, height,
      [dx, dy](Vec2 p) {
        return Vec2{p.x - dx, p.y - dy};
      },
      luma);
}

}  // namespace nuvrel::testing
