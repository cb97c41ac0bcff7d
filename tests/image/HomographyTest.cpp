#include <gtest/gtest.h>

#include <cmath>

#include "engine/image/Homography.h"

namespace nuvrel {
namespace {

using Quad = std::array<Vec2, 4>;

const Quad kSquare = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};

void expectNear(Vec2 got, Vec2 want, double tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
}

TEST(HomographyTest, CarriesEachOfTheFourPointsOntoItsPartner) {
  const struct {
    Quad from, to;
  } cases[] = {
      {kSquare, {{{10, 20}, {130, 5}, {120, 140}, {-5, 90}}}},
      {{{{512.25, 300.5}, {1400.75, 320}, {1380, 900.125}, {530, 880}}},
       {{{480, 310}, {1420, 290}, {1350, 950}, {560, 860}}}},
      {{{{0.5, 0.5}, {2, 0.25}, {2.5, 3}, {0.1, 2}}}, {{{-3, -3}, {3, -3}, {3, 3}, {-3, 3}}}},
      // A mirrored target: the homography must flip orientation too.
      {kSquare, {{{100, 0}, {0, 0}, {0, 100}, {100, 100}}}},
  };
  for (const auto& c : cases) {
    Matrix3 h{};
    ASSERT_TRUE(homography(c.from, c.to, h));
    EXPECT_EQ(h[8], 1.0);
    for (int k = 0; k < 4; ++k) expectNear(applyHomography(h, c.from[k]), c.to[k], 1e-9);
  }
}

TEST(HomographyTest, SquareOntoItselfIsTheIdentityAndOntoAShiftIsATranslation) {
  Matrix3 h{};
  ASSERT_TRUE(homography(kSquare, kSquare, h));
  const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], identity[i], 1e-12) << i;

  Quad shifted = kSquare;
  for (Vec2& v : shifted) v = {v.x + 10, v.y + 5};
  ASSERT_TRUE(homography(kSquare, shifted, h));
  const Matrix3 translation = {1, 0, 10, 0, 1, 5, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], translation[i], 1e-12) << i;
}

TEST(HomographyTest, DegenerateCornersAreRefusedAndLeaveTheOutput) {
  const Quad degenerate[] = {
      {{{0, 0}, {50, 50}, {100, 100}, {0, 100}}},  // three on a line
      {{{0, 0}, {0, 0}, {100, 100}, {0, 100}}},    // two coincide
      {{{0, 0}, {NAN, 0}, {100, 100}, {0, 100}}},
  };
  for (const Quad& q : degenerate) {
    Matrix3 h;
    h.fill(7.0);
    EXPECT_FALSE(homography(q, kSquare, h));
    for (double v : h) EXPECT_EQ(v, 7.0);
  }
}

TEST(HomographyTest, InverseUndoesTheMatrixAndNearSingularOnesAreRefused) {
  const Matrix3 m = {1.2, 0.1, 30, -0.2, 0.9, -12, 1e-4, 2e-4, 1};
  Matrix3 inv{};
  ASSERT_TRUE(invert3x3(m, inv));
  for (Vec2 p : {Vec2{0, 0}, Vec2{640, 360}, Vec2{-50, 1000}})
    expectNear(applyHomography(inv, applyHomography(m, p)), p, 1e-9);

  // Determinant 1e-16.
  const Matrix3 tiny = {1e-16, 0, 0, 0, 1, 0, 0, 0, 1};
  Matrix3 out;
  out.fill(3.0);
  EXPECT_FALSE(invert3x3(tiny, out));
  for (double v : out) EXPECT_EQ(v, 3.0);
}

TEST(HomographyTest, APointOnTheHorizonMapsFarAway) {
  const Matrix3 m = {1, 0, 0, 0, 1, 0, 1, 0, -2};  // weight x − 2 vanishes at x = 2
  const Vec2 p = applyHomography(m, {2, 7});
  EXPECT_EQ(p.x, 1e9);
  EXPECT_EQ(p.y, 1e9);
  expectNear(applyHomography(m, {4, 6}), {2, 3}, 1e-15);
}

TEST(HomographyTest, CornerMapTextReadsOnlyPermutations) {
  const struct {
    const char* text;
    CornerMap want;
  } cases[] = {
      {"3210", {3, 2, 1, 0}},      {"1302", {1, 3, 0, 2}},        {"0012", kIdentityCornerMap},
      {"012", kIdentityCornerMap}, {"01234", kIdentityCornerMap}, {"0a12", kIdentityCornerMap},
      {"", kIdentityCornerMap},    {"4012", kIdentityCornerMap},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCornerMap(c.text), c.want) << c.text;
  EXPECT_EQ(formatCornerMap({2, 0, 3, 1}), "2031");
  EXPECT_EQ(formatCornerMap(kIdentityCornerMap), "0123");
}

TEST(HomographyTest, FlipsAndTurnsOfTheCornerMap) {
  CornerMap map = {0, 1, 2, 3};
  flipCornerMap(map, true);
  EXPECT_EQ(map, (CornerMap{1, 0, 3, 2}));
  flipCornerMap(map, true);
  EXPECT_EQ(map, kIdentityCornerMap);
  flipCornerMap(map, false);
  EXPECT_EQ(map, (CornerMap{3, 2, 1, 0}));

  map = {0, 1, 2, 3};
  rotateCornerMap(map, true);
  EXPECT_EQ(map, (CornerMap{1, 2, 3, 0}));
  rotateCornerMap(map, false);
  EXPECT_EQ(map, kIdentityCornerMap);
  for (int i = 0; i < 4; ++i) rotateCornerMap(map, true);
  EXPECT_EQ(map, kIdentityCornerMap);
}

TEST(HomographyTest, CropKeepIsAnAntiAliasedEdgeOrALinearRamp) {
  // Rectangle from 10 to 50 on both axes.
  const struct {
    double x, softness, want;
  } cases[] = {
      {10.5, 0, 1.0},
      {10.0, 0, 0.5},
      {9.5, 0, 0.0},
      {3.0, 0, 0.0},
      {30, 0, 1.0},
      {10.0, NAN, 0.5},
      {10.0, -4, 0.5},
      // softness 3: a ramp 4 pixels wide, (d + 0.5) / 4 inside
      {10.5, 3, 0.25},
      {12.5, 3, 0.75},
      {14.0, 3, 1.0},
      {49.5, 3, 0.25},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(cornerPinCropKeep(c.x, 30, 10, 10, 50, 50, c.softness), c.want)
        << c.x << " softness " << c.softness;
  // The two axes multiply.
  EXPECT_DOUBLE_EQ(cornerPinCropKeep(10.0, 10.0, 10, 10, 50, 50, 0), 0.25);
}

}  // namespace
}  // namespace nuvrel
