#include <gtest/gtest.h>

#include <cmath>

#include "engine/image/Homography.h"
#include "engine/image/Roto.h"

namespace nuvrel {
namespace {

RotoPoints corners(std::initializer_list<Vec2> pts, double feather = 0) {
  RotoPoints out;
  for (const Vec2& p : pts) {
    RotoPoint r;
    r.pos = p;
    r.feather = feather;
    out.push_back(r);
  }
  return out;
}

RotoPoints square(double x0, double y0, double x1, double y1) {
  return corners({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

float at(const std::vector<float>& m, int w, int x, int y) { return m[std::size_t(y) * w + x]; }

TEST(RotoTest, ASquareWithoutFeatherIsExactlyItsPixels) {
  std::vector<float> m;
  rotoMatte(square(10, 10, 20, 20), 0, 30, 28, m);
  ASSERT_EQ(m.size(), 30u * 28u);
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      EXPECT_EQ(at(m, 30, x, y), inside ? 1.0f : 0.0f) << x << "," << y;
    }
}

TEST(RotoTest, EdgesBetweenPixelCentresAreAntiAliased) {
  std::vector<float> m;
  rotoMatte(square(10.25, 10, 20.25, 20), 0, 30, 30, m);
  EXPECT_FLOAT_EQ(at(m, 30, 10, 15), 0.75f);
  EXPECT_FLOAT_EQ(at(m, 30, 20, 15), 0.25f);
  EXPECT_FLOAT_EQ(at(m, 30, 15, 15), 1.0f);
}

TEST(RotoTest, FeatherSoftensOutwardsOrInwards) {
  std::vector<float> out;
  rotoMatte(square(10, 10, 20, 20), 9, 40, 40, out);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) EXPECT_EQ(at(out, 40, x, y), 1.0f);
  EXPECT_FLOAT_EQ(at(out, 40, 5, 15), 0.5f);  // 4.5 pixels out of 9: smoothstep 0.5
  // 2.5 pixels out: e = 2.5 / 9, 1 − (3 − 2e)·e²
  const double e = 2.5 / 9;
  EXPECT_NEAR(at(out, 40, 7, 15), 1 - (3 - 2 * e) * e * e, 1e-6);
  EXPECT_EQ(at(out, 40, 0, 15), 0.0f);  // 9.5 pixels out

  std::vector<float> in;
  rotoMatte(square(10, 10, 20, 20), -3, 30, 30, in);
  EXPECT_FLOAT_EQ(at(in, 30, 11, 15), 0.5f);  // 1.5 pixels in of 3
  for (int y = 14; y < 16; ++y)
    for (int x = 14; x < 16; ++x) EXPECT_EQ(at(in, 30, x, y), 1.0f);
  EXPECT_EQ(at(in, 30, 9, 15), 0.0f);

  // A point's own feather adds to the global one along its two edges.
  RotoPoints own = square(10, 10, 20, 20);
  for (RotoPoint& p : own) p.feather = 4;
  std::vector<float> mixed;
  rotoMatte(own, 5, 40, 40, mixed);
  EXPECT_FLOAT_EQ(at(mixed, 40, 5, 15), 0.5f);
}

TEST(RotoTest, DegenerateInputGivesAnEmptyMatte) {
  std::vector<float> m(5, 3.0f);
  rotoMatte(corners({{1, 1}, {10, 10}}), 0, 12, 12, m);
  EXPECT_EQ(m, std::vector<float>(144, 0.0f));
  rotoMatte(square(1, 1, 5, 5), 0, 0, 12, m);
  EXPECT_TRUE(m.empty());
  rotoMatte(square(1, 1, 5, 5), 0, -4, 12, m);
  EXPECT_TRUE(m.empty());
  // Far-off and non-finite points keep every index inside the matte.
  rotoMatte(corners({{-1e300, 5}, {1e300, 5}, {3, 1e300}, {NAN, 2}}), 1e200, 16, 16, m);
  EXPECT_EQ(m.size(), 256u);
}

TEST(RotoTest, SelfCrossingOutlinesFillByTheEvenOddRule) {
  // A figure eight: a left and a right triangle meeting at (20, 20).
  std::vector<float> eight;
  rotoMatte(corners({{0, 0}, {40, 40}, {40, 0}, {0, 40}}), 0, 40, 40, eight);
  EXPECT_EQ(at(eight, 40, 5, 20), 1.0f);
  EXPECT_EQ(at(eight, 40, 34, 20), 1.0f);
  EXPECT_EQ(at(eight, 40, 20, 5), 0.0f);
  EXPECT_EQ(at(eight, 40, 20, 34), 0.0f);

  std::vector<float> star;
  rotoMatte(corners({{50, 100}, {79, 10}, {2, 65}, {98, 65}, {21, 10}}), 0, 100, 100, star);
  EXPECT_EQ(at(star, 100, 50, 45), 0.0f);  // the pentagram's centre
  EXPECT_EQ(at(star, 100, 50, 85), 1.0f);  // its top spike
}

TEST(RotoTest, OutlinePiecesFollowEdgeLength) {
  const RotoPoints rect = square(0, 0, 300, 10);
  EXPECT_EQ(rotoOutline(rect, 0).size(), 4u);
  EXPECT_EQ(rotoOutline(rect, -1).size(), 4u);
  const RotoPoints smooth = rotoOutline(rect, 0.5);
  // Two 300-pixel edges of 48 pieces and two 10-pixel edges of 4.
  ASSERT_EQ(smooth.size(), 104u);
  EXPECT_EQ(smooth[0].pos, (Vec2{0, 0}));
  EXPECT_EQ(smooth[48].pos, (Vec2{300, 0}));
  EXPECT_EQ(smooth[52].pos, (Vec2{300, 10}));
  for (const RotoPoint& p : smooth) EXPECT_FALSE(p.bezier);
  // Halfway along the long bottom edge the curve and the chord agree by symmetry.
  EXPECT_NEAR(smooth[24].pos.x, 150, 1e-9);
}

TEST(RotoTest, OutlineOfSmoothPointsSamplesTheirCubicsWithFeatherBetween) {
  RotoPoints pts = square(0, 0, 60, 60);
  pts[0].bezier = true;
  pts[0].in = {-10, 0};
  pts[0].out = {10, 0};
  pts[0].feather = 2;
  pts[1].feather = 6;
  const RotoPoints outline = rotoOutline(pts, 0);
  const RotoCubic first = rotoSegment(pts, 0, 0);
  // Controls (0, 0), (10, 0), (40, 0), (60, 0): legs of 10 + 30 + 20 pixels make 20 pieces.
  const std::size_t n = 20;
  ASSERT_GT(outline.size(), n);
  EXPECT_EQ(outline[n].pos, (Vec2{60, 0}));
  for (std::size_t j = 0; j < n; ++j) {
    const double t = double(j) / n;
    const Vec2 want = first.at(t);
    EXPECT_NEAR(outline[j].pos.x, want.x, 1e-9);
    EXPECT_NEAR(outline[j].pos.y, want.y, 1e-9);
    EXPECT_NEAR(outline[j].feather, 2 + 4 * t, 1e-9);
  }
}

TEST(RotoTest, TransformedSmoothPointsCarryTheirHandles) {
  RotoPoints pts = square(0, 0, 10, 10);
  pts[1].bezier = true;
  pts[1].in = {0, -3};
  pts[1].out = {0, 3};
  pts[1].feather = 2;
  // Turn a quarter counterclockwise, double, move.
  const Matrix3 m = {0, -2, 5, 2, 0, 7, 0, 0, 1};
  transformRotoPoints(pts, m);
  EXPECT_EQ(pts[1].pos, (Vec2{5, 27}));
  EXPECT_NEAR(pts[1].in.x, 6, 1e-12);
  EXPECT_NEAR(pts[1].in.y, 0, 1e-12);
  EXPECT_NEAR(pts[1].out.x, -6, 1e-12);
  EXPECT_EQ(pts[1].feather, 2);
  EXPECT_EQ(pts[0].in, (Vec2{0, 0}));
  EXPECT_EQ(pts[2].pos, (Vec2{-15, 27}));
}

// Signed distance from the square (10, 10)–(50, 50): positive outside.
double squareDistance(Vec2 p) {
  const double dx = std::max({10 - p.x, 0.0, p.x - 50}), dy = std::max({10 - p.y, 0.0, p.y - 50});
  if (dx > 0 || dy > 0) return std::hypot(dx, dy);
  return -std::min({p.x - 10, 50 - p.x, p.y - 10, 50 - p.y});
}

TEST(RotoTest, ContoursTraceTheFeatherLevels) {
  const RotoPoints sq = square(10, 10, 50, 50);
  const struct {
    double feather, level, distance, tolerance;
  } cases[] = {
      {0, 0.5, 0, 0.1},    // the edge itself
      {9, 0.5, 4.5, 0.3},  // halfway out of a 9-pixel feather
      {9, 0.99, 0.3, 0.4},
      {-6, 0.5, -3, 0.3},
  };
  for (const auto& c : cases) {
    const std::vector<RotoSegment> contour = rotoMatteContour(sq, c.feather, c.level, 256);
    ASSERT_FALSE(contour.empty()) << c.feather;
    for (const RotoSegment& s : contour)
      for (const Vec2& p : {s.first, s.second})
        EXPECT_NEAR(squareDistance(p), c.distance, c.tolerance) << c.feather << " level " << c.level;
  }
  EXPECT_TRUE(rotoMatteContour(sq, 0, 0.5, 3).empty());
  EXPECT_TRUE(rotoMatteContour(corners({{0, 0}, {5, 5}}), 0, 0.5, 256).empty());
}

TEST(RotoTest, ContoursOfHugeShapesStayCoarse) {
  // 20000 pixels across at resolution 64: cells of about 300 pixels, so about 4 × 64 segments.
  const RotoPoints huge = square(0, 0, 20000, 20000);
  const std::vector<RotoSegment> contour = rotoMatteContour(huge, 0, 0.5, 64);
  ASSERT_FALSE(contour.empty());
  EXPECT_LT(contour.size(), 4u * 70u);
  for (const RotoSegment& s : contour) {
    const Vec2 p = s.first;
    const double d = std::min({std::abs(p.x), std::abs(p.x - 20000), std::abs(p.y), std::abs(p.y - 20000)});
    EXPECT_LT(d, 400);
  }
}

TrackData onePoint(Vec2 atRef, double refFrame, Vec2 at10) {
  TrackData t;
  t.referenceFrame = refFrame;
  t.points.emplace_back();
  t.points[0].set({refFrame, atRef, 1, true});
  t.points[0].set({10, at10, 1, false});
  return t;
}

TEST(RotoTest, MotionFollowsTheTrackerThenItsOwnTrack) {
  const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Matrix3 m;
  rotoMotion(nullptr, nullptr, 10, m);
  EXPECT_EQ(m, identity);

  const TrackData followed = onePoint({40, 40}, 2, {45, 37});
  rotoMotion(&followed, nullptr, 10, m);
  EXPECT_EQ(m, (Matrix3{1, 0, 5, 0, 1, -3, 0, 0, 1}));

  // Its own plane track: corners at the reference frame 0 doubled about the origin at frame 10.
  TrackData own;
  own.kind = "planar";
  const Vec2 cs[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (const Vec2& c : cs) {
    own.points.emplace_back();
    own.points.back().set({0, c, 1, true});
    own.points.back().set({10, {2 * c.x, 2 * c.y}, 1, false});
  }
  rotoMotion(&followed, &own, 10, m);
  // The followed move comes first, then the own doubling: (1, 1) → (6, −2) → (12, −4).
  const Vec2 p = applyHomography(m, {1, 1});
  EXPECT_NEAR(p.x, 12, 1e-9);
  EXPECT_NEAR(p.y, -4, 1e-9);

  // A followed track of four points follows its plane.
  rotoMotion(&own, nullptr, 10, m);
  const Vec2 q = applyHomography(m, {3, 4});
  EXPECT_NEAR(q.x, 6, 1e-9);
  EXPECT_NEAR(q.y, 8, 1e-9);
}

ImageBuffer filled(int w, int h, float r, float g, float b, float a) {
  ImageBuffer p(w, h);
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
    p.pixels[i] = r;
    p.pixels[i + 1] = g;
    p.pixels[i + 2] = b;
    p.pixels[i + 3] = a;
  }
  return p;
}

TEST(RotoTest, MixingByTheMatteTreatsMissingPixelsAsTransparent) {
  const ImageBuffer outside = filled(4, 3, 0.2f, 0.4f, 0.6f, 1.0f);
  const ImageBuffer inside = filled(2, 3, 1.0f, 0.0f, 0.5f, 1.0f);  // narrower than the matte
  ImageBuffer matte = filled(4, 3, 0.25f, 0, 0, 0);
  matte.at(0, 0)[0] = 2.0f;   // clamped to 1
  matte.at(1, 0)[0] = -1.0f;  // clamped to 0
  ImageBuffer out;
  mixByMatte(outside, inside, matte, out);
  ASSERT_EQ(out.width, 4);
  ASSERT_EQ(out.height, 3);
  EXPECT_EQ(out.at(0, 0)[0], 1.0f);
  EXPECT_EQ(out.at(1, 0)[0], 0.2f);
  EXPECT_FLOAT_EQ(out.at(1, 1)[0], 0.2f + (1.0f - 0.2f) * 0.25f);
  // Beyond the inside picture: mixed with transparent black.
  EXPECT_FLOAT_EQ(out.at(3, 2)[1], 0.4f * 0.75f);
  EXPECT_FLOAT_EQ(out.at(3, 2)[3], 0.75f);

  // The output may be one of the inputs.
  ImageBuffer again = outside;
  mixByMatte(again, inside, matte, again);
  EXPECT_FLOAT_EQ(again.at(1, 1)[0], 0.2f + (1.0f - 0.2f) * 0.25f);
  EXPECT_FLOAT_EQ(again.at(3, 2)[1], 0.4f * 0.75f);

  // A picture without host pixels counts as transparent black.
  mixByMatte(ImageBuffer(), inside, matte, out);
  EXPECT_FLOAT_EQ(out.at(1, 1)[0], 0.25f);
}

}  // namespace
}  // namespace nuvrel
