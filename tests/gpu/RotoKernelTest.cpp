// The roto matte, mask mix and edge-fill kernels against the CPU roto matte, matte mix and edge
// fill.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/image/Filters.h"
#include "engine/image/Roto.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu::testing {
namespace {

struct Outline {
  const char* name;
  std::vector<std::array<double, 3>> points;  // x, y, feather
  double feather;
};

RotoPoints rotoPoints(const Outline& o) {
  RotoPoints points;
  for (const auto& p : o.points) {
    RotoPoint r;
    r.pos = {p[0], p[1]};
    r.feather = p[2];
    points.push_back(r);
  }
  return points;
}

Pixels outlineTable(const Outline& o) {
  Pixels table;
  for (const auto& p : o.points)
    for (double v : p) table.push_back(float(v));
  return table;
}

std::vector<Outline> outlines() {
  return {
      {"square, hard edges", {{{5, 4, 0}, {25.5, 4, 0}, {25.5, 17.5, 0}, {5, 17.5, 0}}}, 0.0},
      {"triangle, feather outwards", {{{3, 2, 0}, {33, 6, 0}, {14, 21, 0}}}, 6.0},
      {"pentagon, own feathers both ways",
       {{{18, 1.3, -4}, {34, 9, 2}, {28, 21.7, 0.3}, {9, 20, -1.5}, {2.5, 8, 8}}},
       0.0},
      {"concave star, feather inwards",
       {{{18, 1, 0},
         {21, 8, 0},
         {35, 9, 0},
         {23, 13, 0},
         {27, 22, 0},
         {18, 16, 0},
         {9, 22, 0},
         {13, 13, 0},
         {1, 9, 0},
         {15, 8, 0}}},
       -3.0},
      {"degenerate edge", {{{6, 6, 2}, {6, 6, 2}, {30, 8, 2}, {20, 19, 2}}}, 0.0},
      {"reaching past the frame", {{{-20, -10, 0}, {60, -5, 0}, {15, 40, 0}}}, 3.0},
      {"two points", {{{3, 3, 5}, {30, 20, 5}}}, 0.0},
  };
}

TEST(RotoKernels, MatteMatchesTheCpuRotoMatte) {
  // The CPU matte works in double, the kernel in float: distances of up to some hundred pixels
  // lose about 1e-5 of a pixel, which moves a feather ramp by less than 1e-4.
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 21);
    for (const Outline& o : outlines()) {
      std::vector<float> matte;
      rotoMatte(rotoPoints(o), o.feather, size.w, size.h, matte);
      const Pixels table = outlineTable(o);
      for (int invert = 0; invert < 2; ++invert) {
        QmRotoParams p{};
        p.n = int(o.points.size());
        p.feather = float(o.feather);
        p.invert = invert;
        p.matteOnly = 1;
        Pixels expectMatte(src.size()), expectCut(src.size());
        for (std::size_t i = 0; i < matte.size(); ++i) {
          const float m = invert ? 1.0f - matte[i] : matte[i];
          for (int ch = 0; ch < 4; ++ch) {
            expectMatte[i * 4 + ch] = ch == 3 ? 1.0f : m;
            expectCut[i * 4 + ch] = src[i * 4 + ch] * m;
          }
        }
        EXPECT_TRUE(
            near(runImage(qmRotoId, p, size.w, size.h, {}, {}, {}, &table), expectMatte, size.w, 1e-4))
            << o.name << " invert " << invert;
        p.matteOnly = 0;
        p.haveSrc = 1;
        EXPECT_TRUE(
            near(runImage(qmRotoId, p, size.w, size.h, {&src}, {}, {}, &table), expectCut, size.w, 1e-4))
            << o.name << " invert " << invert;
        p.haveSrc = 0;
        const Pixels none = runImage(qmRotoId, p, size.w, size.h, {}, {}, {}, &table);
        EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return v == 0.0f; })) << o.name;
      }
    }
  }
}

TEST(RotoKernels, FeatherRampAndEdgeValues) {
  // A square from (10.5, 10.5) to (30.5, 30.5): the centres of column and row 10 lie on its edges.
  const Pixels square = {10.5f, 10.5f, 0, 30.5f, 10.5f, 0, 30.5f, 30.5f, 0, 10.5f, 30.5f, 0};
  QmRotoParams p{};
  p.n = 4;
  p.matteOnly = 1;
  const int w = 41, h = 41;
  auto at = [&](const Pixels& m, int x, int y) { return m[(std::size_t(y) * w + x) * 4]; };
  const Pixels hard = runImage(qmRotoId, p, w, h, {}, {}, {}, &square);
  EXPECT_EQ(at(hard, 20, 20), 1.0f);
  EXPECT_EQ(at(hard, 11, 20), 1.0f);
  EXPECT_EQ(at(hard, 10, 20), 0.5f);  // centre on the edge
  EXPECT_EQ(at(hard, 20, 10), 0.5f);
  EXPECT_EQ(at(hard, 9, 20), 0.0f);

  p.feather = 10.0f;  // outwards: 1 on the line, 0 from ten pixels out
  const Pixels soft = runImage(qmRotoId, p, w, h, {}, {}, {}, &square);
  EXPECT_EQ(at(soft, 20, 20), 1.0f);
  EXPECT_NEAR(at(soft, 35, 20), 0.5f, 1e-6f);  // five pixels out: 1 - smooth01(0.5)
  EXPECT_EQ(at(soft, 40, 20), 0.0f);

  p.feather = -10.0f;  // inwards: 0 on the line, 1 from ten pixels in
  const Pixels inner = runImage(qmRotoId, p, w, h, {}, {}, {}, &square);
  EXPECT_NEAR(at(inner, 15, 20), 0.5f, 1e-6f);
  EXPECT_EQ(at(inner, 9, 20), 0.0f);
}

TEST(RotoKernels, FewerThanThreePointsGiveNoMatte) {
  const int w = 37, h = 23;
  const Pixels src = awkwardPicture(w, h, 22);
  const Pixels table = {3, 3, 0, 30, 20, 0};
  QmRotoParams p{};
  p.n = 2;
  p.haveSrc = 1;
  Pixels none(src.size());  // the picture times a matte of 0: NaN stays NaN, all else is 0
  std::transform(src.begin(), src.end(), none.begin(), [](float v) { return v * 0.0f; });
  EXPECT_TRUE(identical(runImage(qmRotoId, p, w, h, {&src}, {}, {}, &table), none, w));
  p.invert = 1;
  EXPECT_TRUE(identical(runImage(qmRotoId, p, w, h, {&src}, {}, {}, &table), src, w));
  p.matteOnly = 1;
  const Pixels white = runImage(qmRotoId, p, w, h, {}, {}, {}, &table);
  EXPECT_TRUE(std::all_of(white.begin(), white.end(), [](float v) { return v == 1.0f; }));
}

TEST(MaskMixKernel, MatchesTheCpuMatteMix) {
  for (const PictureSize size : kOddSizes) {
    const Pixels outside = awkwardPicture(size.w, size.h, 23), inside = awkwardPicture(size.w, size.h, 24);
    Pixels matte = awkwardPicture(size.w, size.h, 25);  // NaN, below 0 and above 1 too
    matte[0] = 0.0f;
    matte[4] = 1.0f;
    ImageBuffer expected;
    mixByMatte(toBuffer(size.w, size.h, outside), toBuffer(size.w, size.h, inside),
               toBuffer(size.w, size.h, matte), expected);
    const Pixels out =
        runImage(qmMaskMixId, QmImageParams{}, size.w, size.h, {&outside}, {&inside}, {&matte});
    EXPECT_TRUE(identical(out, expected.pixels, size.w));
    // A matte of 0 gives the outside exactly, 1 the inside up to the rounding of a + (b - a).
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_TRUE(sameValue(out[ch], outside[ch]));
      EXPECT_NEAR(out[4 + ch], inside[4 + ch], 1e-6f);
    }
  }
}

// ---- Edge fill ------------------------------------------------------------------------------

// The Merge node's edge-fill pass, kernel by kernel.
Pixels edgeFillKernels(const Pixels& picture, int w, int h, int radius) {
  const Pixels holes = runImage(qmEdgeClearId, QmImageParams{}, w, h, {&picture});
  QmMinMaxParams grow{};
  grow.r = radius;
  grow.grow = 1;
  const Pixels across = runImage(qmMinMaxHId, grow, w, h, {&holes});
  const Pixels band = runImage(qmMinMaxVId, grow, w, h, {&across});
  struct Level {
    Pixels px;
    int w, h;
  };
  std::vector<Level> levels{{runImage(qmEdgeSeedId, QmImageParams{}, w, h, {&picture}, {&band}), w, h}};
  while (levels.back().w > 1 || levels.back().h > 1) {
    const Level& fine = levels.back();
    QmEdgeLevelParams p{};
    p.ow = fine.w;
    p.oh = fine.h;
    const int cw = (fine.w + 1) / 2, ch = (fine.h + 1) / 2;
    levels.push_back({runImage(qmEdgeDownId, p, cw, ch, {&fine.px, fine.w, fine.h}), cw, ch});
  }
  for (int k = int(levels.size()) - 2; k >= 0; --k) {
    const Level& coarse = levels[std::size_t(k) + 1];
    const Pixels softened = runImage(qmEdgeSoftenId, QmImageParams{}, coarse.w, coarse.h, {&coarse.px});
    Level& level = levels[std::size_t(k)];
    QmEdgeLevelParams p{};
    p.ow = coarse.w;
    p.oh = coarse.h;
    level.px = runImage(qmEdgeUpId, p, level.w, level.h, {&level.px}, {&softened, coarse.w, coarse.h});
  }
  return runImage(qmEdgeOverId, QmImageParams{}, w, h, {&picture}, {&levels[0].px});
}

// An opaque picture with a transparent hole, a soft-edged area and NaN, negative and super-white
// values, so that the band, the pyramid and the blend over the fill all matter.
Pixels holedPicture(int w, int h, std::uint32_t seed) {
  Pixels px = awkwardPicture(w, h, seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(std::size_t(y) * w + x) * 4];
      if (std::isnan(p[3])) continue;
      if (x > w / 2 && y > h / 3)
        std::fill(p, p + 4, 0.0f);
      else if (x > w / 3)
        p[3] = std::fabs(p[3]) > 1.0f ? 1.0f : std::fabs(p[3]);
      else
        p[3] = 1.0f;
    }
  return px;
}

TEST(EdgeFillKernels, PyramidMatchesTheCpuEdgeFillBitForBit) {
  const PictureSize sizes[] = {kOddSizes[0], kOddSizes[1], {1, 1}, {3, 1}, {1, 5}};
  for (const PictureSize size : sizes) {
    // Opaque but for a few pixels just under and just over the solid-alpha limit.
    Pixels nearlySolid = testPicture(size.w, size.h, 33);
    for (std::size_t i = 3; i < nearlySolid.size(); i += 4) nearlySolid[i] = i % 13 == 0 ? 0.995f : 0.9995f;
    for (const Pixels& src :
         {holedPicture(size.w, size.h, 31), awkwardPicture(size.w, size.h, 32), nearlySolid}) {
      for (double band : {1.0, 3.0, 40.0}) {
        ImageBuffer expected = toBuffer(size.w, size.h, src);
        fillFromEdges(expected, band, RowParallel{});
        EXPECT_TRUE(
            identical(edgeFillKernels(src, size.w, size.h, edgeBandRadius(band)), expected.pixels, size.w))
            << size.w << "x" << size.h << " band " << band;
      }
    }
  }
}

TEST(EdgeFillKernels, KnownFills) {
  // A lone half-transparent pixel becomes its own colour made opaque.
  const Pixels one = {0.25f, 0.0f, 0.0f, 0.5f};
  const Pixels filled = edgeFillKernels(one, 1, 1, 1);
  EXPECT_EQ(filled, (Pixels{0.5f, 0.0f, 0.0f, 1.0f}));

  // Opaque red beside transparent: the transparent side turns opaque red.
  const int w = 9, h = 5;
  Pixels half(std::size_t(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 4; ++x) {
      half[(std::size_t(y) * w + x) * 4] = 1.0f;
      half[(std::size_t(y) * w + x) * 4 + 3] = 1.0f;
    }
  const Pixels out = edgeFillKernels(half, w, h, 2);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    EXPECT_NEAR(out[i], 1.0f, 1e-6f) << i / 4;
    EXPECT_NEAR(out[i + 3], 1.0f, 1e-6f) << i / 4;
    EXPECT_EQ(out[i + 1], 0.0f);
  }

  // Nothing lends colour to a wholly transparent picture.
  const Pixels clear(std::size_t(w) * h * 4, 0.0f);
  EXPECT_EQ(edgeFillKernels(clear, w, h, 3), clear);
}

}  // namespace
}  // namespace nuvrel::gpu::testing
