#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/image/Filters.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace {

using picops::constantPicture;
using picops::makePicture;

TEST(EdgeBandRadius, RoundsAndClamps) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, int> cases[] = {{0, 1},       {-5, 1},       {0.4, 1}, {inf, 1},
                                          {-inf, 1},    {NAN, 1},      {2.5, 3}, {1000.4, 1000},
                                          {5000, 1000}, {1e300, 1000}, {7.49, 7}};
  for (const auto& [width, radius] : cases) EXPECT_EQ(edgeBandRadius(width), radius) << width;
}

TEST(FillFromEdges, PicturesWithoutHolesAreLeftBitForBit) {
  for (float lowest : {1.0f, 0.9995f}) {
    ImageBuffer picture = makePicture(6, 5, [lowest](int x, int y, int c) {
      if (c == 3) return x == 2 && y == 3 ? lowest : 1.5f;
      return 0.1f * float(x + c) - 0.2f * float(y);
    });
    const ImageBuffer before = picture;
    const auto serial = picture.serial;
    fillFromEdges(picture, 4.0, {});
    // Alphas of 0.9995 count as opaque: nothing is filled, so the picture is unchanged.
    EXPECT_EQ(picture.pixels, before.pixels) << lowest;
    EXPECT_EQ(picture.serial, serial);
  }
  ImageBuffer empty;
  fillFromEdges(empty, 4.0, {});
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(FillFromEdges, SinglePartlyCoveredPixelBecomesOpaque) {
  ImageBuffer picture = constantPicture(1, 1, 0.25f, 0.0f, 0.0f, 0.5f);
  fillFromEdges(picture, 2.0, {});
  EXPECT_NEAR(picture.pixels[0], 0.5f, 1e-6f);
  EXPECT_EQ(picture.pixels[1], 0.0f);
  EXPECT_EQ(picture.pixels[2], 0.0f);
  EXPECT_NEAR(picture.pixels[3], 1.0f, 1e-6f);
}

TEST(FillFromEdges, NothingToLendLeavesTransparentBlack) {
  ImageBuffer picture = constantPicture(7, 4, 0.0f, 0.0f, 0.0f, 0.0f);
  fillFromEdges(picture, 3.0, {});
  for (float v : picture.pixels) EXPECT_EQ(v, 0.0f);
}

TEST(FillFromEdges, OpaqueHalfFillsTheTransparentHalf) {
  const auto halfRed = [] {
    return makePicture(24, 10, [](int x, int, int c) {
      if (x >= 12) return 0.0f;
      return c == 0 || c == 3 ? 1.0f : 0.0f;
    });
  };
  ImageBuffer serial = halfRed();
  fillFromEdges(serial, 3.0, {});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 24; ++x) {
      const float* p = serial.at(x, y);
      EXPECT_NEAR(p[0], 1.0f, 1e-5f) << x << "," << y;
      EXPECT_NEAR(p[1], 0.0f, 1e-6f);
      EXPECT_NEAR(p[3], 1.0f, 1e-6f);
    }
  }
  // Spreading the passes over threads gives the very same picture.
  ImageBuffer threaded = halfRed();
  fillFromEdges(threaded, 3.0, picops::threadedRows(3));
  EXPECT_EQ(threaded.pixels, serial.pixels);
}

TEST(FillFromEdges, OnlyPixelsWithinTheBandLendColour) {
  // Blue far from the hole, a red strip beside it: with a band of 3 only red reaches the hole.
  ImageBuffer picture = makePicture(40, 6, [](int x, int, int c) {
    if (x >= 30) return 0.0f;
    if (c == 3) return 1.0f;
    if (x < 20) return c == 2 ? 1.0f : 0.0f;
    return c == 0 ? 1.0f : 0.0f;
  });
  fillFromEdges(picture, 3.0, {});
  for (int x = 30; x < 40; ++x) {
    const float* p = picture.at(x, 2);
    EXPECT_NEAR(p[0], 1.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.0f, 1e-6f) << x;
    EXPECT_NEAR(p[3], 1.0f, 1e-6f);
  }
  // The opaque pixels keep their colour.
  EXPECT_EQ(picture.at(5, 2)[2], 1.0f);
}

TEST(FillFromEdges, PartlyCoveredPixelsKeepTheirOwnColourAndGainTheRest) {
  // A half-covered green pixel beside opaque red keeps its own 0.5 of green and gains, for the
  // uncovered half, a fill mixed from its own colour and the red. Every lender's colour adds up to
  // its alpha, so the filled colour adds up to 1.
  ImageBuffer picture = makePicture(8, 1, [](int x, int, int c) {
    if (x == 7) return c == 1 || c == 3 ? 0.5f : 0.0f;
    return c == 0 || c == 3 ? 1.0f : 0.0f;
  });
  fillFromEdges(picture, 2.0, {});
  const float* p = picture.at(7, 0);
  EXPECT_GT(p[1], 0.5f);
  EXPECT_GT(p[0], 0.0f);
  EXPECT_NEAR(p[0] + p[1], 1.0f, 1e-5f);
  EXPECT_NEAR(p[3], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace nuvrel
