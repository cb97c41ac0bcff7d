// The grow and shrink passes on the CPU device, whose CPU form splits windows into blocks and
// folds many lines side by side, against the plain definition: the pixel's own value, then every
// value of the window in order, each kept when it is larger (grow) or smaller (shrink). The
// pictures hold NaN and signed zeros, whose effect depends on that order, and some are large
// enough for the device to split the run into bands.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gpu/CpuKernels.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

// One pass of the definition along rows (alongY false) or columns, channel 0 into all four.
Pixels plainPass(const Pixels& in, int w, int h, int r, bool grow, bool alongY) {
  Pixels out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int pos = alongY ? y : x, size = alongY ? h : w;
      float v = in[(std::size_t(y) * w + x) * 4];
      for (int q = std::max(0, pos - r); q <= std::min(size - 1, pos + r); ++q) {
        const float s = in[(alongY ? std::size_t(q) * w + x : std::size_t(y) * w + q) * 4];
        v = grow ? (v > s ? v : s) : (v < s ? v : s);
      }
      std::fill_n(out.begin() + std::ptrdiff_t((std::size_t(y) * w + x) * 4), 4, v);
    }
  return out;
}

TEST(GrowKernels, EveryRadiusGivesThePlainWindowExtremeOnBothAxes) {
  const int w = 203, h = 171;
  Pixels clean = testPicture(w, h, 11);
  const Pixels awkward = awkwardPicture(w, h, 3);
  struct Case {
    std::string label;
    const Pixels* picture;
  };
  for (const Case& c : {Case{"plain", &clean}, Case{"with NaN", &awkward}})
    for (int r : {0, 2, 13, 90, 300})
      for (bool grow : {true, false}) {
        QmMinMaxParams p{};
        p.r = r;
        p.grow = grow ? 1 : 0;
        const std::string what = c.label + (grow ? " grow r " : " shrink r ") + std::to_string(r);
        EXPECT_TRUE(identical(runImage(qmMinMaxHId, p, w, h, {c.picture}),
                              plainPass(*c.picture, w, h, r, grow, false), w))
            << what << " across";
        EXPECT_TRUE(identical(runImage(qmMinMaxVId, p, w, h, {c.picture}),
                              plainPass(*c.picture, w, h, r, grow, true), w))
            << what << " down";
      }
}

// Equal bits float by float (+0 and -0 differ; the NaN of the picture is one pattern).
::testing::AssertionResult sameBits(const Pixels& actual, const Pixels& expected, int w) {
  for (std::size_t i = 0; i < actual.size() && i < expected.size(); ++i)
    if (std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]))
      return ::testing::AssertionFailure() << "first at (" << i / 4 % w << "," << i / 4 / w << ")[" << i % 4
                                           << "]: " << actual[i] << " vs " << expected[i];
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  return ::testing::AssertionSuccess();
}

// Channel 0 drawn from +0, -0, 1, -1 and NaN (the other channels noise, never read): every window
// holds ties whose bits tell which one was kept, and NaN in every place of a window.
Pixels tiesAndNaN(int w, int h, std::uint32_t seed) {
  Pixels px = testPicture(w, h, seed);
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.0f, -0.0f, kNaN};
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    s = s * 1664525u + 1013904223u;
    px[i] = values[(s >> 16) % 7];
  }
  return px;
}

// The CPU entry of a pass over bands of rows (of cells for a picture one row high) cut at `cuts`,
// as the device hands them to its threads, into a picture pre-filled with 7s.
Pixels runInBands(CpuKernel entry, QmMinMaxParams p, int w, int h, const Pixels& in,
                  const std::vector<int>& cuts) {
  p.gx = w, p.gy = h, p.w = w, p.h = h;
  std::vector<std::uint32_t> block(sizeof p / 4);
  std::memcpy(block.data(), &p, sizeof p);
  Pixels out(in.size(), 7.0f);
  for (std::size_t b = 0; b + 1 < cuts.size(); ++b)
    entry(out.data(), in.data(), nullptr, nullptr, nullptr, block.data(), w, h, cuts[b], cuts[b + 1]);
  return out;
}

TEST(GrowKernels, OddSizesBandsAndRadiiGiveTheDefinitionsBits) {
  struct Size {
    int w, h;
  };
  std::vector<const CpuKernel*> builds = {baselineKernels()};
  if (processorHasAvx2()) builds.push_back(avx2Kernels());
  for (const Size size : {Size{37, 23}, Size{1, 9}, Size{9, 1}, Size{130, 150}}) {
    const int w = size.w, h = size.h;
    const Pixels clean = testPicture(w, h, 5), ties = tiesAndNaN(w, h, 9);
    // Bands that start and end inside groups of lines (of cells where the grid is one row), one
    // of them empty for the short sizes.
    const int n = h == 1 ? w : h;
    const std::vector<int> odd = {0, std::min(n, 5), std::min(n, 21), std::max(n - 2, std::min(n, 21)), n};
    for (const Pixels* picture : {&clean, &ties})
      for (int r : {-3, 0, 1, 2, 7, 10, 50, std::max(w, h), 1 << 30})
        for (bool grow : {true, false}) {
          QmMinMaxParams p{};
          p.r = r;
          p.grow = grow ? 1 : 0;
          const std::string what = std::to_string(w) + "x" + std::to_string(h) +
                                   (picture == &ties ? " ties and NaN" : " noise") +
                                   (grow ? " grow r " : " shrink r ") + std::to_string(r);
          for (bool alongY : {false, true}) {
            const int kernel = alongY ? qmMinMaxVId : qmMinMaxHId;
            const Pixels expected = plainPass(*picture, w, h, r, grow, alongY);
            const std::string pass = what + (alongY ? " down" : " across");
            EXPECT_TRUE(sameBits(runImage(kernel, p, w, h, {picture}), expected, w)) << pass;
            for (const CpuKernel* build : builds)
              EXPECT_TRUE(sameBits(runInBands(build[kernel], p, w, h, *picture, odd), expected, w))
                  << pass << ", odd bands";
          }
        }
  }
}

}  // namespace
}  // namespace nuvrel::gpu
