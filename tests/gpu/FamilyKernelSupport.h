#pragma once

// What the blend, warp, blur and glow kernel tests share: running one kernel on the CPU device
// over any grid, pictures with the awkward values, and comparisons that treat NaN as a value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/ImageBuffer.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu::testing {

using Pixels = std::vector<float>;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Odd sizes: one small enough to run inline and one that the CPU device splits into bands.
struct PictureSize {
  int w, h;
};
inline constexpr PictureSize kOddSizes[] = {{37, 23}, {151, 113}};

// testPicture (values -1 .. 3, some alphas 0) with NaN in a colour channel of some pixels and in
// the alpha of others.
inline Pixels awkwardPicture(int w, int h, std::uint32_t seed) {
  Pixels px = testPicture(w, h, seed);
  for (std::size_t i = 4 * 5 + seed % 3; i < px.size(); i += 4 * 97) px[i] = kNaN;
  for (std::size_t i = 4 * 11 + 3; i < px.size(); i += 4 * 131) px[i] = kNaN;
  return px;
}

inline ImageBuffer toBuffer(int w, int h, const Pixels& px) {
  ImageBuffer b(w, h);
  b.pixels = px;
  return b;
}

// Runs `kernel` over gx x gy into a fresh w x h picture (pre-filled with 7s, so that a pixel the
// kernel leaves alone shows) and returns what it holds afterwards. Inputs are w x h pictures
// unless given with their own size.
struct Input {
  const Pixels* pixels = nullptr;
  int w = 0, h = 0;  // 0: the output size
};

template <typename P>
Pixels runKernel(int kernel, P p, int gx, int gy, int w, int h, Input a = {}, Input b = {}, Input c = {},
                 const Pixels* table = nullptr) {
  Device& device = *cpu();
  p.w = w;
  p.h = h;
  auto dst = upload(device, w, h, Pixels(std::size_t(w) * h * 4, 7.0f));
  DeviceImagePtr in[3];
  const Input inputs[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    if (!inputs[k].pixels) continue;
    const int iw = inputs[k].w ? inputs[k].w : w;
    const int ih = inputs[k].h ? inputs[k].h : h;
    in[k] = upload(device, iw, ih, *inputs[k].pixels);
  }
  EXPECT_TRUE(device.run(kernel, gx, gy, dst.get(), in[0].get(), in[1].get(), in[2].get(),
                         table ? table->data() : nullptr, table ? int(table->size()) : 0, &p, sizeof p))
      << kernelName(kernel);
  return download(device, *dst);
}

// Over the image grid, the usual case.
template <typename P>
Pixels runImage(int kernel, P p, int w, int h, Input a = {}, Input b = {}, Input c = {},
                const Pixels* table = nullptr) {
  return runKernel(kernel, p, w, h, w, h, a, b, c, table);
}

// Equal floats, or both NaN.
inline bool sameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Every float equal to the reference (NaN where it has NaN); names the first few that differ.
inline ::testing::AssertionResult identical(const Pixels& actual, const Pixels& expected, int w) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  int wrong = 0;
  std::string first;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (sameValue(actual[i], expected[i])) continue;
    if (++wrong <= 4) {
      const std::size_t px = i / 4;
      first += " (" + std::to_string(px % w) + "," + std::to_string(px / w) + ")[" + std::to_string(i % 4) +
               "] " + std::to_string(actual[i]) + " vs " + std::to_string(expected[i]);
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " floats differ:" << first;
}

// Within tol × max(1, |expected|) of the reference, NaN exactly where it has NaN. `skip`, when
// given, marks pixels left out of the comparison.
inline ::testing::AssertionResult near(const Pixels& actual, const Pixels& expected, int w, double tol,
                                       const std::vector<bool>* skip = nullptr) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  int wrong = 0;
  double worst = 0.0;
  std::string first;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (skip && (*skip)[i / 4]) continue;
    const double e = expected[i], a = actual[i];
    bool ok;
    if (std::isnan(e) || std::isnan(a)) {
      ok = std::isnan(e) && std::isnan(a);
    } else if (std::isinf(e) || std::isinf(a)) {
      ok = e == a;
    } else {
      const double err = std::fabs(a - e) / std::max(1.0, std::fabs(e));
      worst = std::max(worst, err);
      ok = err <= tol;
    }
    if (ok) continue;
    if (++wrong <= 4) {
      const std::size_t px = i / 4;
      first += " (" + std::to_string(px % w) + "," + std::to_string(px / w) + ")[" + std::to_string(i % 4) +
               "] " + std::to_string(a) + " vs " + std::to_string(e);
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " floats differ beyond " << tol << ":" << first;
}

}  // namespace nuvrel::gpu::testing
