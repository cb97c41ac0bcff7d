// The grow and shrink passes on the CPU device, whose CPU form folds runs of neighbouring pixels
// together, against the plain definition: the pixel's own value, then every value of the window in
// order, each kept when it is larger (grow) or smaller (shrink). The picture is large enough for
// the device to split the run into bands, and holds NaN, whose effect depends on that order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace nuvrel::gpu
