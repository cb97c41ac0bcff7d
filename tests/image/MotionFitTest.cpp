/*
 * Exercises the motion fitting, polygon and corner detection helpers on inputs whose right answer
 * is known beforehand. Fitting tests push seeded points through a known matrix, displace some of
 * the results, and ask for the matrix and the mask of kept pairs back. Geometry tests use small
 * shapes that can be worked by hand. Detector tests first look for the corners of a drawn square,
 * then compare the detector with a slow reference written out here, point for point and in order.
 * The tests share constant matrices and helper functions but no mutable state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "tests/image/TrackingPictures.h"

namespace nuvrel {
namespace {

std::vector<Vec2> mapAll(const Matrix3& m, const std::vector<Vec2>& pts) {
  std::vector<Vec2> out;
  for (const Vec2& p : pts) out.push_back(applyHomography(m, p));
  return out;
}

// A given seed repeats the same points on each run with one standard library; another library may
// draw others, since the standard leaves the distribution's algorithm open. Tests should therefore
// not rely on particular coordinates.
std::vector<Vec2> scatteredPoints(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(100, 1800), y(80, 1000);
  std::vector<Vec2> pts;
  for (int i = 0; i < count; ++i) pts.push_back({x(rng), y(rng)});
  return pts;
}

// How far apart two motions put a set of points.
double largestGap(const Matrix3& a, const Matrix3& b, const std::vector<Vec2>& pts) {
  double gap = 0.0;
  for (const Vec2& p : pts) {
    const Vec2 u = applyHomography(a, p), v = applyHomography(b, p);
    gap = std::max(gap, std::hypot(u.x - v.x, u.y - v.y));
  }
  return gap;
}

// Row-major matrices, indexed by the model number 0 to 3, so the order must follow MotionModel.
// The second is a turn of 0.1 radians with scale 0.98. For the last, the divisor 1 + 2e-5 x -
// 1.5e-5 y stays between about 0.987 and 1.035 over the scattered points, well away from zero.
const Matrix3 kMotions[] = {
    {1, 0, 12.5, 0, 1, -7.25, 0, 0, 1},  // translation
    {0.98 * std::cos(0.1), -0.98 * std::sin(0.1), 30, 0.98 * std::sin(0.1), 0.98 * std::cos(0.1), -20, 0, 0,
     1},
    {1.05, 0.08, -15, -0.04, 0.93, 22, 0, 0, 1},           // affine
    {1.02, 0.05, -20, -0.03, 0.97, 15, 2e-5, -1.5e-5, 1},  // perspective
};

// Each pair gives two equations, so 2, 4, 6 and 8 unknowns need 1, 2, 3 and 4 pairs. Numbers
// outside the four models, here 7 and -1, get the largest count.
TEST(MotionFitTest, MinimalPointsPerModel) {
  const struct { int model, want; } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {7, 4}, {-1, 4}};
  for (const auto& c : cases) EXPECT_EQ(minimalPoints(MotionModel(c.model)), c.want) << c.model;
}

// The order shows in the numbers: turning (1, 2) first gives (-2, 1), and moving that gives (8, 1)
// instead of (-2, 11). The product with the identity is compared exactly, because multiplying by 0
// and 1 and adding zeros rounds nothing.
TEST(MotionFitTest, ProductMapsByTheRightFactorFirst) {
  const Matrix3 a = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // quarter turn
  const Matrix3 b = {1, 0, 10, 0, 1, 0, 0, 0, 1};  // move right
  Matrix3 ab{}, id{};
  multiply3x3(a, b, ab);
  const Vec2 p = applyHomography(ab, {1, 2});  // (11, 2) turned: (-2, 11)
  EXPECT_DOUBLE_EQ(p.x, -2);
  EXPECT_DOUBLE_EQ(p.y, 11);
  identity3x3(id);
  Matrix3 same{};
  multiply3x3(kMotions[3], id, same);
  EXPECT_EQ(same, kMotions[3]);
}

TEST(MotionFitTest, RecoversAKnownHomographyWithAFifthOfThePairsWild) {
  const std::vector<Vec2> from = scatteredPoints(100, 11);
  std::vector<Vec2> to = mapAll(kMotions[3], from);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> wild(-300, 300);
  std::vector<bool> wildPair(from.size(), false);
  // Displaces pairs 0, 5, 10 and so on, 20 of the 100. The shift in x is at least 40, twenty times
  // the tolerance of 2 given to the fit, so no displaced pair can pass for a good one and the
  // expected mask is exact.
  for (std::size_t i = 0; i < from.size(); i += 5) {
    to[i] = {to[i].x + 40 + std::abs(wild(rng)), to[i].y + wild(rng)};
    wildPair[i] = true;
  }
  Matrix3 motion{};
  std::vector<bool> mask;
  ASSERT_TRUE(fitMotion(MotionModel::Perspective, from, to, 2.0, motion, &mask));
  EXPECT_LT(largestGap(motion, kMotions[3], from), 1e-6);
  ASSERT_EQ(mask.size(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) EXPECT_EQ(mask[i], !wildPair[i]) << i;
}

// The loop index picks both the model and its matrix in kMotions. Pair 7 is moved by about 105
// pixels against a tolerance of 1, so it must be left out of the final fit too: its pull would
// break the 1e-6 bound.
TEST(MotionFitTest, EveryModelFindsItsMotionAndMarksTheOneWildPair) {
  for (int model = 0; model < 4; ++model) {
    const std::vector<Vec2> from = scatteredPoints(12, 100 + model);
    std::vector<Vec2> to = mapAll(kMotions[model], from);
    to[7] = {to[7].x - 90, to[7].y + 55};
    Matrix3 motion{};
    std::vector<bool> mask;
    ASSERT_TRUE(fitMotion(MotionModel(model), from, to, 1.0, motion, &mask)) << model;
    EXPECT_LT(largestGap(motion, kMotions[model], from), 1e-6) << model;
    for (std::size_t i = 0; i < from.size(); ++i) EXPECT_EQ(mask[i], i != 7) << model << " pair " << i;
    // Below perspective the bottom row must be exactly 0, 0, 1, not merely close, so the
    // comparison has no tolerance.
    if (model < 3) {
      EXPECT_EQ((std::array{motion[6], motion[7], motion[8]}), (std::array{0.0, 0.0, 1.0}));
    }

    // Equal input, equal output: the generator is seeded inside each call.
    Matrix3 again{};
    std::vector<bool> maskAgain;
    ASSERT_TRUE(fitMotion(MotionModel(model), from, to, 1.0, again, &maskAgain));
    EXPECT_EQ(again, motion);
    EXPECT_EQ(maskAgain, mask);
  }
}

TEST(MotionFitTest, TooFewPairsFailWithTheIdentityAndExactlyEnoughFit) {
  const std::vector<Vec2> from = scatteredPoints(4, 3);
  const std::vector<Vec2> to = mapAll(kMotions[3], from);
  // The nines make sure the identity checked below was written by the failing call. The mask, by
  // contrast, must come back as it went in, still holding its single entry.
  Matrix3 motion;
  motion.fill(9);
  std::vector<bool> mask = {true};
  EXPECT_FALSE(fitMotion(MotionModel::Perspective, std::span(from).first(3), to, 2.0, motion, &mask));
  EXPECT_EQ(motion, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(mask, std::vector<bool>{true});

  // Four pairs give eight equations for eight unknowns, so nothing is left over to outvote a pair
  // and each one counts as kept.
  ASSERT_TRUE(fitMotion(MotionModel::Perspective, from, to, 2.0, motion, &mask));
  EXPECT_LT(largestGap(motion, kMotions[3], from), 1e-6);
  EXPECT_EQ(mask, std::vector<bool>(4, true));
}

// Starting from the move 0.9, the first three pairs lie within the tolerance of 1 and the last is
// 49.1 away. The answer must be their mean, 1.9 / 3 or about 0.633, whereas a fit left at one
// sampled pair would give 0, 0.9 or 1.
TEST(MotionFitTest, TranslationIsTheMeanOfTheInliersNotOfOneSample) {
  const std::vector<Vec2> from = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  const std::vector<Vec2> to = {{0, 0}, {10.9, 0}, {21, 0}, {80, 0}};  // moves 0, 0.9, 1 and a wild 50
  Matrix3 motion{};
  std::vector<bool> mask;
  ASSERT_TRUE(fitMotion(MotionModel::Translation, from, to, 1.0, motion, &mask));
  EXPECT_NEAR(motion[2], (0 + 0.9 + 1.0) / 3, 1e-12);
  EXPECT_NEAR(motion[5], 0, 1e-12);
  EXPECT_EQ(mask, (std::vector<bool>{true, true, true, false}));
}

// The index list chooses which pairs enter the fit, and its length is what counts: two indices are
// too few for an affine motion though five pairs are at hand. Model 7 is refused here even with
// five indices, while minimalPoints still answers 4 for it. Each refusal must overwrite the fours
// with the identity.
TEST(MotionFitTest, SubsetFitRefusesShortListsAndUnknownModels) {
  const std::vector<Vec2> from = scatteredPoints(5, 8);
  const std::vector<Vec2> to = mapAll(kMotions[2], from);
  const std::vector<int> two = {0, 1}, all = {0, 1, 2, 3, 4};
  Matrix3 motion;
  motion.fill(4);
  EXPECT_FALSE(fitSubset(MotionModel::Affine, from, to, two, motion));
  EXPECT_EQ(motion, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  motion.fill(4);
  EXPECT_FALSE(fitSubset(MotionModel(7), from, to, all, motion));
  EXPECT_EQ(motion, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // Points on one line cannot fix an affine motion.
  const std::vector<Vec2> line = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  EXPECT_FALSE(fitSubset(MotionModel::Affine, line, line, std::vector<int>{0, 1, 2, 3}, motion));
}

// The three rows sum to the matrix (2, 1; 1, 2) and the right side (7, 8), which gives x = (14 -
// 8) / 3 = 2 and y = (16 - 7) / 3 = 3.
TEST(MotionFitTest, NormalEquationsSolveAndRefuseSingularSystems) {
  Normal normal(2);
  const double rows[3][2] = {{1, 0}, {0, 1}, {1, 1}};
  const double values[3] = {2, 3, 5};  // consistent: x = 2, y = 3
  for (int i = 0; i < 3; ++i) normal.add(rows[i], values[i]);
  std::vector<double> x;
  ASSERT_TRUE(normal.solveInto(x));
  EXPECT_NEAR(x[0], 2, 1e-12);
  EXPECT_NEAR(x[1], 3, 1e-12);

  // Two equal rows sum to the matrix (2, 2; 2, 2), whose determinant is 0, so no single solution
  // exists.
  Normal singular(2);
  const double same[2] = {1, 1};
  singular.add(same, 1);
  singular.add(same, 2);
  EXPECT_FALSE(singular.solveInto(x));

  // A system without unknowns counts as solved, not as singular.
  Normal empty(0);
  EXPECT_TRUE(empty.solveInto(x));
}

// A ray to the right from (50, 45) crosses two sides of the star, at x of about 67.7 and 70, so
// the point is outside. From (50, 90) it crosses one, at about 53.2, so that point is inside.
TEST(MotionFitTest, InsidePolygonByTheEvenOddRule) {
  const std::vector<Vec2> triangle = {{0, 0}, {30, 0}, {0, 30}};
  const std::vector<Vec2> star = {{50, 100}, {79, 10}, {2, 65}, {98, 65}, {21, 10}};  // pentagram
  const struct {
    const std::vector<Vec2>* polygon;
    Vec2 p;
    bool want;
  } cases[] = {
      {&triangle, {10, 10}, true}, {&triangle, {20, 20}, false}, {&triangle, {-1, 5}, false},
      {&star, {50, 90}, true},     {&star, {50, 45}, false},  // the pentagram's centre is empty
  };
  for (const auto& c : cases) EXPECT_EQ(insidePolygon(*c.polygon, c.p), c.want) << c.p.x << "," << c.p.y;
  // Two points enclose no area, so even the midpoint between them is outside.
  const std::vector<Vec2> two = {{0, 0}, {10, 10}};
  EXPECT_FALSE(insidePolygon(two, {5, 5}));
}

TEST(MotionFitTest, ClipPolygonKeepsInsideCutsAcrossAndDropsOutside) {
  const std::vector<Vec2> inside = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  EXPECT_EQ(clipPolygon(inside, 0, 0, 100, 100), inside);
  const std::vector<Vec2> outside = {{200, 10}, {220, 10}, {220, 20}};
  EXPECT_TRUE(clipPolygon(outside, 0, 0, 100, 100).empty());
  // A triangle poking over the right border loses its tip: four vertices.
  const std::vector<Vec2> triangle = {{80, 10}, {120, 50}, {80, 90}};
  const std::vector<Vec2> clipped = clipPolygon(triangle, 0, 0, 100, 100);
  // The sides leaving (80, 10) and returning to (80, 90) have slopes 1 and -1, so they meet x =
  // 100 at y = 30 and y = 70. The comparison goes by index, so the starting vertex and the winding
  // must survive clipping as well.
  const std::vector<Vec2> want = {{80, 10}, {100, 30}, {100, 70}, {80, 90}};
  ASSERT_EQ(clipped.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(clipped[i].x, want[i].x, 1e-12);
    EXPECT_NEAR(clipped[i].y, want[i].y, 1e-12);
  }
}

// A dark picture with one bright square from (40, 40) to (70, 70).
ImageBuffer squarePicture() {
  return testing::pictureOf(
      120, 110, [](Vec2 p) { return p; },
      [](double x, double y) { return x > 40 && x < 70 && y > 40 && y < 70 ? 0.9 : 0.1; });
}

TEST(MotionFitTest, FeaturesSitAtTheSquaresCornersApartAndAwayFromTheBorder) {
  const ImageBuffer picture = squarePicture();
  const std::vector<Vec2> polygon = {{20, 20}, {95, 20}, {95, 95}, {20, 95}};
  const std::vector<Vec2> corners = {{40, 40}, {70, 40}, {70, 70}, {40, 70}};
  const double minDistance = 6, margin = 5;
  // Four points are asked for and the corners are 30 apart, so with a radius of 3 no point can
  // count for two corners: four hits mean one point at each.
  const std::vector<Vec2> found = detectFeatures(picture, polygon, 4, 0.05, minDistance, margin);
  ASSERT_EQ(found.size(), 4u);
  std::vector<bool> cornerHit(4, false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c)
      if (std::hypot(found[i].x - corners[c].x, found[i].y - corners[c].y) < 3) cornerHit[c] = true;
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_GE(std::hypot(found[i].x - found[j].x, found[i].y - found[j].y), minDistance);
  }
  EXPECT_EQ(cornerHit, std::vector<bool>(4, true));

  // Avoid points near two corners keep new points away from them.
  const std::vector<Vec2> avoid = {{40, 40}, {70, 70}};
  for (const Vec2& p : detectFeatures(picture, polygon, 10, 0.05, minDistance, margin, avoid))
    for (const Vec2& a : avoid) EXPECT_GE(std::hypot(p.x - a.x, p.y - a.y), minDistance);
}

TEST(MotionFitTest, FeaturesStayInsideThePolygonsMarginAndFlatPicturesHaveNone) {
  const ImageBuffer picture = squarePicture();
  // The polygon's left edge runs at x = 38, two pixels from the square's left corners.
  const std::vector<Vec2> polygon = {{38, 20}, {95, 20}, {95, 95}, {38, 95}};
  // With a margin of 6 the leftmost place allowed is x = 44, which rules out the square's left
  // corners at x = 40 although they lie inside the polygon.
  for (const Vec2& p : detectFeatures(picture, polygon, 20, 0.01, 3, 6)) {
    EXPECT_TRUE(insidePolygon(polygon, p));
    EXPECT_GE(p.x - 38, 6);
    EXPECT_GE(95 - p.y, 6);
  }
  const ImageBuffer flat = testing::pictureOf(
      64, 64, [](Vec2 p) { return p; }, [](double, double) { return 0.5; });
  // Without any gradient each score is zero, and a zero score is no feature however low the
  // quality limit. A maximum count of 0 gives an empty list too.
  EXPECT_TRUE(detectFeatures(flat, std::vector<Vec2>{{5, 5}, {60, 5}, {60, 60}}, 10, 0.01, 3, 0).empty());
  EXPECT_TRUE(detectFeatures(picture, polygon, 0, 0.01, 3, 0).empty());
}

// The detector as first written, plain and slow: every pixel of the box tested against every
// edge, every candidate sorted. The fast detector must give exactly its points in its order.
std::vector<Vec2> plainFeatures(const ImageBuffer& picture, const std::vector<Vec2>& polygon, int maxCount,
                                double quality, double minDistance, double edgeMargin,
                                const std::vector<Vec2>& avoid) {
  auto luma = [&](int x, int y) {
    const float* px = picture.at(x, y);
    return 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
  };
  // The comparison is strict: a point exactly d away is allowed, and a distance of 0 rejects
  // nothing, not even a point at the same place.
  auto closer = [](Vec2 p, const std::vector<Vec2>& others, double d) {
    for (const Vec2& o : others)
      if (std::hypot(p.x - o.x, p.y - o.y) < d) return true;
    return false;
  };
  // Distance to the segment, not to the endless line: u is held to 0..1, so beyond an end the
  // nearest point is that end. An edge of length zero takes u = 0 and measures to its single
  // point.
  auto edgeDistance = [](Vec2 p, Vec2 a, Vec2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    const double u = std::clamp(len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0, 0.0, 1.0);
    return std::hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy));
  };
  // Widens the polygon's extent by 3 pixels and holds it to 1..size-2, because the gradients read
  // one pixel to either side. For a size of 120, the extent 38..95 becomes 35..98. Clamping
  // happens in double, before the conversion to int, so far-off coordinates cannot overflow.
  auto bounds = [](double lo, double hi, int size, int& b0, int& b1) {
    b0 = lo < 4.0 ? 1 : int(std::min(double(size - 2), std::trunc(lo - 3.0)));
    b1 = hi < -2.0 ? 1 : int(std::min(double(size - 2), std::trunc(hi + 3.0)));
  };
  double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
  for (const Vec2& v : polygon) {
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
  }
  int x0, x1, y0, y1;
  bounds(minX, maxX, picture.width, x0, x1);
  bounds(minY, maxY, picture.height, y0, y1);
  // A box fewer than five pixels wide or high has no room for one 5 by 5 window. A polygon wholly
  // beside the picture ends here too, since both its bounds clamp to the same pixel.
  if (x1 - x0 <= 3 || y1 - y0 <= 3) return {};
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1, sw = bw + 1;
  // Summed tables of the gradient products, with an extra row and column of zeros at the top and
  // left so that boxSum needs no special case at the border. Each entry is the running sum of its
  // row plus the entry above.
  std::vector<double> sxx(std::size_t(sw) * (bh + 1), 0.0), syy(sxx.size(), 0.0), sxy(sxx.size(), 0.0);
  for (int r = 0; r < bh; ++r) {
    double rxx = 0, ryy = 0, rxy = 0;
    for (int c = 0; c < bw; ++c) {
      const int x = x0 + c, y = y0 + r;
      const double ix = (luma(x + 1, y) - luma(x - 1, y)) * 0.5, iy = (luma(x, y + 1) - luma(x, y - 1)) * 0.5;
      rxx += ix * ix, ryy += iy * iy, rxy += ix * iy;
      const std::size_t at = std::size_t(r + 1) * sw + c + 1, above = std::size_t(r) * sw + c + 1;
      sxx[at] = sxx[above] + rxx, syy[at] = syy[above] + ryy, sxy[at] = sxy[above] + rxy;
    }
  }
  // The sum over columns c0 to c1 - 1 and rows r0 to r1 - 1: the upper bounds are exclusive, so c
  // - 2 and c + 3 span five pixels.
  auto boxSum = [sw](const std::vector<double>& t, int c0, int r0, int c1, int r1) {
    return t[std::size_t(r1) * sw + c1] - t[std::size_t(r0) * sw + c1] - t[std::size_t(r1) * sw + c0] +
           t[std::size_t(r0) * sw + c0];
  };
  std::vector<std::pair<double, Vec2>> candidates;
  double strongest = 0.0;
  for (int r = 2; r < std::max(3, y1 - y0 - 1); ++r)
    for (int c = 2; c < std::max(3, x1 - x0 - 1); ++c) {
      const double a = boxSum(sxx, c - 2, r - 2, c + 3, r + 3), b = boxSum(syy, c - 2, r - 2, c + 3, r + 3);
      const double cc = boxSum(sxy, c - 2, r - 2, c + 3, r + 3);
      // The smaller eigenvalue of the matrix (a, cc; cc, b), high only where the brightness
      // changes in two directions. A straight upright edge has b = cc = 0 and scores a/2 - a/2 =
      // 0, while a = b = 2 with cc = 0 scores 2.
      const double score = (a + b) / 2 - std::sqrt((a - b) * (a - b) / 4 + cc * cc);
      const Vec2 centre{x0 + c + 0.5, y0 + r + 0.5};
      // Written as a negation so that a NaN score is dropped as well as zero and negative ones.
      if (!(score > 0.0) || !insidePolygon(polygon, centre) || closer(centre, avoid, minDistance)) continue;
      bool nearEdge = false;
      for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        nearEdge = nearEdge || edgeDistance(centre, polygon[j], polygon[i]) < edgeMargin;
      if (nearEdge) continue;
      candidates.push_back({score, centre});
      // Taken after the filters, so the quality limit is relative to the best candidate that may
      // be used, not to a stronger corner outside the polygon or near an avoided point.
      strongest = std::max(strongest, score);
    }
  // The sort must be stable: candidates were gathered row by row, and equal scores have to keep
  // that order for the comparison with the fast detector to hold.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& l, const auto& r) { return l.first > r.first; });
  std::vector<Vec2> taken;
  for (const auto& [score, centre] : candidates) {
    // Scores only fall from here on, so the first one under the limit ends the search. The quality
    // is held to 0..1: at 0.03 with a strongest score of 2, anything below 0.06 is left out.
    if (int(taken.size()) >= maxCount || score < (quality > 0.0 ? std::min(quality, 1.0) : 0.0) * strongest)
      break;
    // Strong candidates come first, so of two that lie too close together the stronger one stays.
    if (!closer(centre, taken, minDistance)) taken.push_back(centre);
  }
  return taken;
}

// The last vertex stops one step short of the first, since the polygon code joins the last back to
// the first itself.
std::vector<Vec2> ellipse(Vec2 centre, double rx, double ry, int count) {
  std::vector<Vec2> out;
  for (int i = 0; i < count; ++i) {
    const double a = 2 * M_PI * i / count;
    out.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
  }
  return out;
}

TEST(MotionFitTest, FastFeaturesAreThePlainDetectorsPointsInItsOrder) {
  const ImageBuffer blobs = testing::pictureOf(
      301, 233, [](Vec2 p) { return p; }, testing::blobLuma);
  // A checkerboard scores many candidates exactly alike: equal scores go in row order.
  const ImageBuffer checks = testing::pictureOf(
      157, 141, [](Vec2 p) { return p; },
      [](double x, double y) { return (int(x / 6) + int(y / 6)) % 2 ? 0.8 : 0.2; });
  const std::vector<Vec2> star = {{150, 20},  {170, 90},  {290, 110}, {175, 130},
                                  {160, 225}, {140, 135}, {15, 120},  {130, 95}};
  const std::vector<Vec2> bowTie = {{30, 30}, {250, 200}, {250, 30}, {30, 200}};
  // On the 301 by 233 picture these corners reach past all four sides, so the search box is
  // clamped to 1..299 by 1..231.
  const std::vector<Vec2> pastTheEdges = {{-40, -30}, {200, -10}, {340, 260}, {60, 280}};
  const std::vector<Vec2> sliver = {{10, 100}, {290, 104}, {290, 109}, {10, 103}};
  const std::vector<Vec2> avoid = {{150, 120}, {80, 60}, {220, 170}, {151.5, 100.5}};
  const struct {
    const char* name;
    const ImageBuffer& picture;
    std::vector<Vec2> polygon;
    int most;
    double quality, spacing, margin;
    std::vector<Vec2> avoid;
  } cases[] = {
      {"circle of 560 points", blobs, ellipse({150, 116}, 120, 95, 560), 80, 0.03, 9, 7.5, {}},
      {"circle, avoiding points", blobs, ellipse({150, 116}, 120, 95, 560), 80, 0.03, 9, 7.5, avoid},
      {"concave star, every candidate", blobs, star, 100000, 0.0, 4, 3, {}},
      {"self-crossing bow tie", blobs, bowTie, 60, 0.1, 6, 2, avoid},
      {"outline past the picture's edges", blobs, pastTheEdges, 200, 0.01, 5, 0, {}},
      {"sliver a few pixels thin", blobs, sliver, 50, 0.01, 3, 1, {}},
      {"ties on a checkerboard", checks, ellipse({78, 70}, 60, 55, 37), 300, 0.2, 2.5, 1, {}},
      {"no spacing at all", checks, star, 40, 0.5, 0, 0, {}},
  };
  for (const auto& c : cases) {
    const std::vector<Vec2> want =
        plainFeatures(c.picture, c.polygon, c.most, c.quality, c.spacing, c.margin, c.avoid);
    // Guards against a case that compares two empty lists and so checks nothing. The points
    // themselves are compared without tolerance, so a change to the detector's order of arithmetic
    // can fail this test even when its results look the same.
    EXPECT_FALSE(want.empty()) << c.name;
    EXPECT_EQ(detectFeatures(c.picture, c.polygon, c.most, c.quality, c.spacing, c.margin, c.avoid), want)
        << c.name;
  }
}

}  // namespace
}  // namespace nuvrel
