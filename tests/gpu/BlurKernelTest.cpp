// The box, directional, radial, mosaic and sharpen kernels against the CPU filters of
// engine/image. The CPU filters sum in doubles and the kernels in floats, so they agree within a
// tolerance; NaN pixels must reach the same outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/image/Filters.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

QmBoxParams box(int r) {
  QmBoxParams p{};
  p.r = r;
  return p;
}

// One box pass, one cell a row (horizontal) or a column (vertical).
Pixels boxPass(int kernel, const Pixels& in, int w, int h, int r) {
  return runKernel(kernel, box(r), kernel == qmBoxHId ? h : w, 1, w, h, {&in});
}

// What the Blur node runs: three horizontal and three vertical passes of one radius.
Pixels boxBlur(const Pixels& src, int w, int h, int r) {
  Pixels p = src;
  for (int k = 0; k < 3; ++k) p = boxPass(qmBoxHId, p, w, h, r);
  for (int k = 0; k < 3; ++k) p = boxPass(qmBoxVId, p, w, h, r);
  return p;
}

Pixels cpuBlur(const Pixels& src, int w, int h, int r) {
  ImageBuffer out;
  blurImage(toBuffer(w, h, src), out, 3.0 * r, 3.0 * r);
  return out.pixels;
}

TEST(BoxKernel, SixPassesMatchTheCpuBlur) {
  for (const PictureSize s : kOddSizes)
    for (const int r : {1, 4, 40}) {  // 40 reaches past both ends of the small picture
      EXPECT_TRUE(near(boxBlur(testPicture(s.w, s.h, 1), s.w, s.h, r),
                       cpuBlur(testPicture(s.w, s.h, 1), s.w, s.h, r), s.w, 1e-5))
          << "r " << r;
      // A NaN stays in a running sum from the moment it enters the window, on both paths.
      const Pixels awkward = awkwardPicture(s.w, s.h, 2);
      EXPECT_TRUE(near(boxBlur(awkward, s.w, s.h, r), cpuBlur(awkward, s.w, s.h, r), s.w, 1e-5))
          << "NaN, r " << r;
    }
}

TEST(BoxKernel, EndsRepeatAndConstantsSurvive) {
  // A line of two pixels 0 and 1 with r = 5: eleven values, six of the nearer end.
  const Pixels two = {0, 0, 0, 0, 1, 1, 1, 1};
  for (const int kernel : {qmBoxHId, qmBoxVId}) {
    const bool across = kernel == qmBoxHId;
    const auto out = boxPass(kernel, two, across ? 2 : 1, across ? 1 : 2, 5);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_NEAR(out[ch], 5.0f / 11.0f, 1e-7f);
      EXPECT_NEAR(out[4 + ch], 6.0f / 11.0f, 1e-7f);
    }
  }
  // A constant comes back within one rounding of the 1 / (2r + 1) factor.
  const int w = 301;
  const Pixels constant(std::size_t(w) * 4, 0.3f);
  for (const int r : {0, 1, 7, 1000}) {
    const auto out = boxPass(qmBoxHId, constant, w, 1, r);
    for (const float v : out) ASSERT_NEAR(v, 0.3f, 0.3f * 2.4e-7f) << "r " << r;
  }
}

// Over a long line a plain float running sum drifts. Red holds values near 10000, whose
// differences are exact, so only the sum can drift: it must stay within the final roundings. The
// other channels hold -1 .. 3, where the differences themselves round (as on the CPU path); they
// may wander by a few roundings of 3 per thousand pixels.
TEST(BoxKernel, LongLinesDoNotDrift) {
  const int n = 20001, r = 2;
  Pixels line = testPicture(n, 1, 3);
  for (std::size_t i = 0; i < line.size(); i += 4) line[i] += 10000.0f;
  for (const int kernel : {qmBoxHId, qmBoxVId}) {
    const bool across = kernel == qmBoxHId;
    const auto out = boxPass(kernel, line, across ? n : 1, across ? 1 : n, r);
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0.0;
        for (int k = i - r; k <= i + r; ++k) sum += line[std::size_t(std::clamp(k, 0, n - 1)) * 4 + ch];
        const double mean = sum / (2 * r + 1);
        const double tol = ch == 0 ? mean * 3e-7 : 5e-6;
        ASSERT_NEAR(out[std::size_t(i) * 4 + ch], mean, tol) << i << " channel " << ch;
      }
  }
}

QmDirBlurParams dirParams(double angleDegrees, double length, int samples) {
  QmDirBlurParams p{};
  const double a = angleDegrees * std::numbers::pi / 180.0;
  p.dx = float(std::cos(a));
  p.dy = float(std::sin(a));
  p.length = float(length);
  p.samples = samples;
  return p;
}

TEST(DirBlurKernel, MatchesTheCpuDirectionalBlur) {
  struct Case {
    double angle, length;
  };
  const Case cases[] = {{0.0, 5.0}, {30.0, 7.3}, {200.0, 12.6}, {-65.0, 150.0}};
  for (const PictureSize s : kOddSizes)
    for (const Case& c : cases) {
      const int samples = c.length >= 95.0 ? 96 : int(std::ceil(c.length)) + 1;
      for (const bool withNaN : {false, true}) {
        const Pixels src = withNaN ? awkwardPicture(s.w, s.h, 4) : testPicture(s.w, s.h, 4);
        ImageBuffer cpuOut;
        directionalBlur(toBuffer(s.w, s.h, src), cpuOut, c.angle, c.length);
        EXPECT_TRUE(near(runImage(qmDirBlurId, dirParams(c.angle, c.length, samples), s.w, s.h, {&src}),
                         cpuOut.pixels, s.w, 2e-5))
            << c.angle << " degrees, " << c.length << " pixels, NaN " << withNaN;
      }
    }
}

TEST(DirBlurKernel, TwoSamplesAverageTheNeighboursAlongTheLine) {
  const int w = 37, h = 23;
  const Pixels src = testPicture(w, h, 5);
  const auto out = runImage(qmDirBlurId, dirParams(0.0, 2.0, 2), w, h, {&src});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const std::size_t row = std::size_t(y) * w;
        const float left = src[(row + std::max(x - 1, 0)) * 4 + ch];
        const float right = src[(row + std::min(x + 1, w - 1)) * 4 + ch];
        ASSERT_FLOAT_EQ(out[(row + x) * 4 + ch], (left + right) / 2.0f) << x << "," << y;
      }
}

QmRadialBlurParams radialParams(float cx, float cy, float amount) {
  QmRadialBlurParams p{};
  p.cx = cx;
  p.cy = cy;
  p.amount = amount;
  return p;
}

TEST(RadialBlurKernel, MatchesTheCpuRadialBlur) {
  struct Case {
    double cx, cy, amount;
  };
  const Case cases[] = {{18.5, 11.5, 0.3}, {5.2, 20.7, 1.0}, {-30.0, 60.0, 0.05}};
  for (const PictureSize s : kOddSizes)
    for (const Case& c : cases) {
      // Where the reach lies within rounding of a whole number of pixels the two paths may take
      // different sample counts; those pixels are left out.
      std::vector<bool> skip(std::size_t(s.w) * s.h);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          const double reach = std::hypot(x + 0.5 - c.cx, y + 0.5 - c.cy) * c.amount;
          skip[std::size_t(y) * s.w + x] = std::fabs(reach - std::round(reach)) < 1e-4;
        }
      for (const bool withNaN : {false, true}) {
        const Pixels src = withNaN ? awkwardPicture(s.w, s.h, 6) : testPicture(s.w, s.h, 6);
        ImageBuffer cpuOut;
        radialBlur(toBuffer(s.w, s.h, src), cpuOut, {c.cx, c.cy}, c.amount);
        const auto out = runImage(qmRadialBlurId, radialParams(float(c.cx), float(c.cy), float(c.amount)),
                                  s.w, s.h, {&src});
        // The two paths place their samples a rounding apart, which can decide whether a tap of
        // weight 0 falls on a NaN neighbour: a pixel that is NaN on one path only is left out.
        std::vector<bool> mask = skip;
        for (std::size_t i = 0; i < out.size(); ++i)
          if (std::isnan(out[i]) != std::isnan(cpuOut.pixels[i])) mask[i / 4] = true;
        EXPECT_TRUE(near(out, cpuOut.pixels, s.w, 2e-5, &mask)) << c.cx << "," << c.cy << " x " << c.amount;
      }
    }
}

TEST(RadialBlurKernel, SampleCountFollowsTheReach) {
  const int w = 201, h = 3;
  const Pixels src = testPicture(w, h, 7);
  const auto out = runImage(qmRadialBlurId, radialParams(100.5f, 1.5f, 1.0f), w, h, {&src});
  // The centre pixel takes one sample: itself.
  for (int ch = 0; ch < 4; ++ch)
    EXPECT_EQ(out[(std::size_t(w) + 100) * 4 + ch], src[(std::size_t(w) + 100) * 4 + ch]);
  // Pixel 0 of the middle row, 100 pixels out: 64 samples spread over the whole way in.
  for (int ch = 0; ch < 4; ++ch) {
    double sum = 0.0;
    for (int k = 0; k < 64; ++k) {
      const double x = 0.5 + 100.0 * k / 63.0 - 0.5;  // into pixel-index space
      const int x0 = int(x), x1 = std::min(x0 + 1, w - 1);
      const double t = x - x0;
      sum += src[(std::size_t(w) + x0) * 4 + ch] * (1 - t) + src[(std::size_t(w) + x1) * 4 + ch] * t;
    }
    EXPECT_NEAR(out[std::size_t(w) * 4 + ch], sum / 64.0, 1e-5);
  }
}

// The Blur node's mosaic: the block grid anchored on the centre column and row, blocks into a
// scratch picture, then every pixel from its block.
Pixels mosaic(const Pixels& src, int w, int h, int block) {
  QmMosaicParams p{};
  p.block = block;
  p.ox = (block + (w / 2) % block) % block;
  p.oy = (block + (h / 2) % block) % block;
  const int across = (w + 2 * block - 1 - p.ox) / block;
  const int up = (h + 2 * block - 1 - p.oy) / block;
  const Pixels scratch = runKernel(qmMosaicBlocksId, p, across, up, w, h, {&src});
  return runImage(qmMosaicFillId, p, w, h, {&scratch});
}

TEST(MosaicKernel, MatchesTheCpuMosaic) {
  const PictureSize sizes[] = {kOddSizes[0], kOddSizes[1], {1, 9}, {9, 1}, {1, 1}, {2, 3}};
  for (const PictureSize s : sizes)
    for (const int block : {2, 4, 7, 60}) {
      for (const bool withNaN : {false, true}) {
        const Pixels src = withNaN ? awkwardPicture(s.w, s.h, 8) : testPicture(s.w, s.h, 8);
        ImageBuffer cpuOut;
        mosaicImage(toBuffer(s.w, s.h, src), cpuOut, block);
        EXPECT_TRUE(near(mosaic(src, s.w, s.h, block), cpuOut.pixels, s.w, 1e-5))
            << s.w << "x" << s.h << " block " << block << " NaN " << withNaN;
      }
    }
}

TEST(MosaicKernel, BlockBoundaryOnTheCentreColumn) {
  // Ten pixels across, blocks of 4: columns [-3, 1), [1, 5), [5, 9), [9, 13).
  const int w = 10, h = 1;
  Pixels src(std::size_t(w) * 4);
  for (int x = 0; x < w; ++x)
    for (int ch = 0; ch < 4; ++ch) src[std::size_t(x) * 4 + ch] = float(x * x);
  const auto out = mosaic(src, w, h, 4);
  const float expected[10] = {0, 7.5f, 7.5f, 7.5f, 7.5f, 43.5f, 43.5f, 43.5f, 43.5f, 81};
  for (int x = 0; x < w; ++x) EXPECT_FLOAT_EQ(out[std::size_t(x) * 4], expected[x]) << x;
}

QmSharpenParams sharpenParams(float amount, float threshold) {
  QmSharpenParams p{};
  p.amount = amount;
  p.threshold = threshold;
  return p;
}

TEST(SharpenKernel, MatchesTheCpuSharpen) {
  for (const PictureSize s : kOddSizes)
    for (const float threshold : {0.0f, 0.3f})
      for (const bool withNaN : {false, true}) {
        const Pixels src = withNaN ? awkwardPicture(s.w, s.h, 9) : testPicture(s.w, s.h, 9);
        ImageBuffer blurred, cpuOut;
        blurImage(toBuffer(s.w, s.h, src), blurred, 6.0, 6.0);
        sharpenImage(toBuffer(s.w, s.h, src), cpuOut, 0.8, 2.0, threshold);
        const Pixels blurredPixels = blurred.pixels;
        const auto out =
            runImage(qmSharpenId, sharpenParams(0.8f, threshold), s.w, s.h, {&src}, {&blurredPixels});
        EXPECT_TRUE(near(out, cpuOut.pixels, s.w, 1e-6)) << "threshold " << threshold << " NaN " << withNaN;
      }
}

TEST(SharpenKernel, FlatPicturesStayAndNothingGoesNegative) {
  const int w = 5, h = 1;
  // Non-negative: a negative value would be held at 0 even where nothing sharpens.
  Pixels flat = testPicture(w, h, 10);
  for (float& v : flat) v = std::fabs(v);
  EXPECT_TRUE(identical(runImage(qmSharpenId, sharpenParams(2.0f, 0.0f), w, h, {&flat}, {&flat}), flat, w));
  // A dark pixel beside a bright edge: its blur is brighter, the push would go below 0.
  const Pixels edge = {0.05f, 0.05f, 0.05f, 1, 0.9f, 0.9f, 0.9f, 1};
  const Pixels soft = {0.3f, 0.3f, 0.3f, 1, 0.6f, 0.6f, 0.6f, 1};
  const auto out = runImage(qmSharpenId, sharpenParams(3.0f, 0.0f), 2, 1, {&edge}, {&soft});
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(out[ch], 0.0f);
    EXPECT_NEAR(out[4 + ch], 0.9f + 3.0f * 0.3f, 1e-6f);  // not clamped above
  }
  EXPECT_EQ(out[3], 1.0f);
}

}  // namespace
}  // namespace nuvrel::gpu
