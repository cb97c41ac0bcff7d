/*
 * Pins down the numeric conventions of the perspective, quad and 2D transform functions, first on
 * points and matrices and then on rendered pixels. transformPoint fixes the forward mapping with
 * small worked cases. The editing tests then use it to judge withAnchorAt and withShearToward, and
 * the image tests compare transformImage with source pixels or a hand-written inverse mapping.
 * Positive angles turn clockwise with y pointing up, and image transforms measure the anchor from
 * the middle of the picture. The tests share no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/image/Perspective.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace {

using picops::maxDifference;
using picops::noisePicture;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expectPoint(Point2D got, Point2D want, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

TEST(PerspectiveStrength, OneOverTheViewingDistance) {
  // The strength is tan(fov / 2) over half the size: at 90 degrees the tangent is 1, which leaves
  // 1 / 960.
  EXPECT_DOUBLE_EQ(perspectiveStrength(90.0, 1920.0), 1.0 / 960.0);
  // Angles above 179 degrees are held there, because the tangent runs away as the half angle nears
  // 90.
  EXPECT_DOUBLE_EQ(perspectiveStrength(200.0, 100.0), perspectiveStrength(179.0, 100.0));
  // Zero, negative and NaN input must give exactly 0, meaning no perspective, so no infinity or
  // NaN gets into a matrix.
  for (auto [fov, size] : {std::pair{0.0, 100.0}, {45.0, 0.0}, {-10.0, 100.0}, {kNaN, 100.0}, {45.0, kNaN}})
    EXPECT_EQ(perspectiveStrength(fov, size), 0.0);
}

TEST(Rotation3D, TurnsThePlaneAboutTheCentre) {
  double m[9];
  // The matrix is row-major, takes points relative to the centre and returns absolute ones, hence
  // 30 and 40 in the last column. Without a turn the strength 0.01 leaves no trace in the bottom
  // row.
  rotation3D(0, 0, 0, 0.01, {30.0, 40.0}, m);
  const double identity[9] = {1, 0, 30, 0, 1, 40, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], identity[i], 1e-12) << i;
  // z = 90 without perspective: (1, 0) from the centre lands at centre + (0, -1), clockwise.
  rotation3D(0, 0, 90, 0.0, {30.0, 40.0}, m);
  const double w = m[6] * 1 + m[7] * 0 + m[8];
  EXPECT_NEAR((m[0] * 1 + m[1] * 0 + m[2]) / w, 30.0, 1e-12);
  EXPECT_NEAR((m[3] * 1 + m[4] * 0 + m[5]) / w, 39.0, 1e-12);
  // Turning about y with perspective: the weight grows on one side and shrinks on the other, and the
  // centre still maps to itself.
  const double k = 0.002;
  // With the centre at the origin, m[2] / m[8] is directly the image of the centre. The weight
  // slope m[6] is 0.002 * 0.5 = 0.001 per unit of x.
  rotation3D(0, 30, 0, k, {0.0, 0.0}, m);
  EXPECT_NEAR(m[6], k * std::sin(30 * std::numbers::pi / 180), 1e-12);
  EXPECT_NEAR(m[2] / m[8], 0.0, 1e-12);
  EXPECT_NEAR(m[0], std::cos(30 * std::numbers::pi / 180), 1e-12);
}

TEST(ProjectOutline, ClipsBehindTheCameraAndProjects) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<Vec2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The identity gives every corner weight 1, so a minimum of 0.5 keeps the outline exactly as it
  // was, while 2.0 removes all of it.
  EXPECT_EQ(projectOutline(identity, square, 0.5), square);
  EXPECT_TRUE(projectOutline(identity, square, 2.0).empty());
  EXPECT_TRUE(projectOutline(identity, {}, 0.5).empty());
  // Weight 2x, clipped at 1: before the division the polygon is (0.5, 0), (1, 0), (1, 1), (0.5, 1).
  const double weighted[9] = {1, 0, 0, 0, 1, 0, 2, 0, 0};
  const std::vector<Vec2> got = projectOutline(weighted, square, 1.0);
  const std::vector<Vec2> clipped = {{0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}};
  ASSERT_EQ(got.size(), 4u);
  // Division turns every x into x / 2x = 0.5, so only y tells the corners apart: 0, 0, 0.5 and 1.
  // The comparison also fixes the vertex order, starting with the cut on the first edge.
  for (std::size_t i = 0; i < 4; ++i) {
    const double w = 2 * clipped[i].x;
    EXPECT_NEAR(got[i].x, clipped[i].x / w, 1e-12) << i;
    EXPECT_NEAR(got[i].y, clipped[i].y / w, 1e-12) << i;
  }
}

TEST(PictureQuad, FrameAlignmentAndBoxes) {
  const PictureQuad frame = frameQuad(1920, 1080);
  EXPECT_EQ(frame.corners[2], (Vec2{1920, 1080}));
  EXPECT_TRUE(isAxisAligned(frame, 0.0));
  // The sides are still parallel to the axes, but the corners run from the right. Corner order
  // counts for isAxisAligned, whereas bbox below ignores it.
  const PictureQuad mirrored{{Vec2{1920, 0}, Vec2{0, 0}, Vec2{0, 1080}, Vec2{1920, 1080}}};
  EXPECT_FALSE(isAxisAligned(mirrored, 0.0));
  PictureQuad skewed = frame;
  skewed.corners[2].x += 0.5;
  EXPECT_FALSE(isAxisAligned(skewed, 0.1));
  // The tolerance is inclusive: a deviation of exactly 0.5 passes.
  EXPECT_TRUE(isAxisAligned(skewed, 0.5));
  skewed.corners[0].y = kNaN;
  EXPECT_FALSE(isAxisAligned(skewed, 1e9));

  const auto box = bbox(mirrored);
  EXPECT_EQ(box[0], (Vec2{0, 0}));
  EXPECT_EQ(box[1], (Vec2{1920, 1080}));

  // The last two arguments are the right and bottom edges, not a size: 60 stays the right edge,
  // and 200 is cut to the frame's 100.
  const PictureQuad cut = intersectRect(frameQuad(100, 100), 20, 30, 60, 200);
  EXPECT_EQ(cut, (PictureQuad{{Vec2{20, 30}, Vec2{60, 30}, Vec2{60, 100}, Vec2{20, 100}}}));
  // Without overlap the right edge would be min(100, 300) = 100, left of 150. It is held at 150,
  // so the result has zero width instead of being inside out.
  const PictureQuad outside = intersectRect(frameQuad(100, 100), 150, 0, 300, 100);
  EXPECT_EQ(outside.corners[0].x, 150.0);
  EXPECT_EQ(outside.corners[1].x, 150.0);
}

TEST(PictureQuad, TravelsAsEightDoubles) {
  const PictureQuad q{{Vec2{1, 2}, Vec2{3, 4}, Vec2{5, 6}, Vec2{7, 8}}};
  const auto v = toDoubles(q);
  EXPECT_EQ(v, (std::array<double, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(fromDoubles(v.data(), 8), q);
  // The stated count decides, even though the array really holds eight values.
  EXPECT_FALSE(fromDoubles(v.data(), 7));
  EXPECT_FALSE(fromDoubles(nullptr, 8));
  // The limit is exclusive on both sides: a magnitude of 1e6 is refused, while 999999 below is
  // accepted.
  for (double bad : {kNaN, std::numeric_limits<double>::infinity(), 1e6, -1e6}) {
    auto w = v;
    w[5] = bad;
    EXPECT_FALSE(fromDoubles(w.data(), 8)) << bad;
  }
  auto edge = v;
  edge[0] = 999999.0;
  EXPECT_TRUE(fromDoubles(edge.data(), 8));
}

TEST(TransformPoint, ShearScaleTurnAboutTheAnchorThenMove) {
  Transform2D t;
  t.rotation = 90;
  expectPoint(transformPoint(t, {10, 0}, 1.0), {0, -10});
  // The aspect stretches x before the turn and is divided out afterwards: 10 becomes 20, which the
  // turn moves wholly into y.
  expectPoint(transformPoint(t, {10, 0}, 2.0), {0, -20});
  // Aspects that are NaN or far out of range count as 1; taken literally, 20 would give -200.
  for (double odd : {0.05, 20.0, kNaN}) expectPoint(transformPoint(t, {10, 0}, odd), {0, -10});
  // Scale 100 doubles about the anchor (5, 5); then the position moves.
  Transform2D s;
  s.scale = 100;
  s.anchorX = 5;
  s.anchorY = 5;
  s.positionX = 1;
  s.positionY = -2;
  expectPoint(transformPoint(s, {7, 5}, 1.0), {5 + 4 + 1, 5 - 2});
  // Shear X: x gains shearX / 100 times y.
  Transform2D h;
  h.shearX = 50;
  expectPoint(transformPoint(h, {0, 10}, 1.0), {5, 10});
  // The anchor lands at anchor plus position, (5 + 1, 5 - 2), whatever the aspect.
  EXPECT_EQ(anchorOnScreen(s, 3.0), (Point2D{6, 3}));
}

TEST(TransformEditing, AnchorMovesKeepThePictureAndShearFollowsThePointer) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-40.0, 40.0);
  for (int i = 0; i < 20; ++i) {
    // The scale factor stays within 0.6 to 1.4 and the shears within 0.2 either way, so each
    // transform can be inverted.
    Transform2D t{d(gen), d(gen), d(gen), d(gen) * 4, d(gen), d(gen), d(gen) / 2, d(gen) / 2};
    const double aspect = i % 2 ? 1.0 : 1.5;
    const Point2D target{d(gen), d(gen)};
    // Anchor and position change together. For a doubling about the origin and target (10, 0),
    // both become (5, 0): p still maps to 5 + 5 + 2(p - 5) = 2p.
    const Transform2D moved = withAnchorAt(t, target, aspect);
    expectPoint(anchorOnScreen(moved, aspect), target, 1e-9);
    for (Point2D p : {Point2D{0, 0}, Point2D{13, -7}, Point2D{-30, 22}})
      expectPoint(transformPoint(moved, p, aspect), transformPoint(t, p, aspect), 1e-9);

    // The shear that puts a grabbed point under the pointer is found again.
    Transform2D wanted = t;
    wanted.shearX = d(gen);
    const Point2D grabbed{d(gen), 25.0};
    const Transform2D dragged =
        withShearToward(t, grabbed, transformPoint(wanted, grabbed, aspect), 0, aspect);
    EXPECT_NEAR(dragged.shearX, wanted.shearX, 1e-9);
    EXPECT_EQ(dragged.shearY, t.shearY);
    wanted = t;
    wanted.shearY = d(gen);
    const Point2D side{25.0, d(gen)};
    EXPECT_NEAR(withShearToward(t, side, transformPoint(wanted, side, aspect), 1, aspect).shearY,
                wanted.shearY, 1e-9);
  }
  // Degenerate cases give the transform back.
  Transform2D flat;
  // Scale -100 makes the factor 0, so every point falls on one spot and nothing can be solved for.
  flat.scale = -100;
  flat.positionX = 3;
  EXPECT_EQ(withAnchorAt(flat, {5, 5}, 1.0), flat);
  EXPECT_EQ(withShearToward(flat, {5, 5}, {9, 9}, 0, 1.0), flat);
  Transform2D plain;
  plain.anchorY = 4;
  // The grabbed point is level with the anchor, where shear X has no effect; the next line is the
  // same case for shear Y.
  EXPECT_EQ(withShearToward(plain, {10, 4}, {20, 9}, 0, 1.0), plain);
  EXPECT_EQ(withShearToward(plain, {0, 9}, {20, 9}, 1, 1.0), plain);
}

TEST(TransformImage, IdentityAndAnchorOnlyCopyThePicture) {
  const ImageBuffer source = noisePicture(13, 9, 41);
  ImageBuffer out(2, 2);
  Transform2D t;
  t.anchorX = 17;
  t.anchorY = -3;
  transformImage(source, out, t, 1.0);
  // Equality is exact: with nothing else set the anchor cancels out, and the 2 x 2 destination
  // takes the source's size.
  EXPECT_EQ(out.pixels, source.pixels);
  EXPECT_NE(out.serial, source.serial);
}

TEST(TransformImage, CollapsedOrBrokenTransformsAreTransparent) {
  const ImageBuffer source = noisePicture(6, 5, 43);
  for (double scale : {-100.0, kNaN}) {
    Transform2D t;
    t.scale = scale;
    // A destination that held another picture of the same size is cleared all the same.
    ImageBuffer out = picops::constantPicture(6, 5, 7.0f, 7.0f, 7.0f, 7.0f);
    transformImage(source, out, t, 1.0);
    EXPECT_EQ(out.width, 6);
    for (float v : out.pixels) EXPECT_EQ(v, 0.0f);
  }
}

TEST(TransformImage, HalfPixelMoveAveragesNeighboursAndFadesTheEdge) {
  const ImageBuffer source = noisePicture(7, 4, 47);
  Transform2D t;
  t.positionX = 0.5;
  ImageBuffer out;
  transformImage(source, out, t, 1.0);
  for (int y = 0; y < 4; ++y) {
    for (int c = 0; c < 4; ++c) {
      // Column 0 reads halfway between source column 0 and the transparent outside, so all four
      // channels, alpha included, are halved.
      EXPECT_NEAR(out.at(0, y)[c], 0.5f * source.at(0, y)[c], 1e-6f);
      for (int x = 1; x < 7; ++x)
        EXPECT_NEAR(out.at(x, y)[c], 0.5f * (source.at(x, y)[c] + source.at(x - 1, y)[c]), 1e-6f);
    }
  }
}

TEST(TransformImage, QuarterTurnMovesWholePixels) {
  const ImageBuffer source = noisePicture(8, 8, 53);
  Transform2D t;
  t.rotation = 90;
  ImageBuffer out;
  transformImage(source, out, t, 1.0);
  // Clockwise: the destination centre (X, Y) from the middle reads the source at (-Y, X).
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const int si = 7 - j, sj = i;
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(out.at(i, j)[c], source.at(si, sj)[c], 1e-6f) << i << "," << j;
    }
}

TEST(TransformImage, MatchesInverseMappingAndRowSplits) {
  const ImageBuffer source = noisePicture(29, 17, 59);
  Transform2D t{3.3, -2.1, 20.0, 10.0, 4.0, -1.5, 12.0, -7.0};
  const double aspect = 1.5;
  ImageBuffer out = picops::constantPicture(29, 17, 7.0f, 7.0f, 7.0f, 7.0f);
  transformImage(source, out, t, aspect);
  // Plain inverse mapping: solve A (X, Y) = (X', Y') by Cramer's rule, taps outside add nothing.
  const double S = 1.2, phi = -10.0 * std::numbers::pi / 180, c = std::cos(phi), s = std::sin(phi);
  const double hx = 0.12, hy = -0.07;
  const double a00 = S * (c - s * hy), a01 = S * (c * hx - s), a10 = S * (s + c * hy), a11 = S * (s * hx + c);
  // The determinant equals S * S * (1 - hx * hy), about 1.45 here, so the division below is well
  // conditioned.
  const double det = a00 * a11 - a01 * a10;
  double most = 0.0;
  for (int j = 0; j < 17; ++j) {
    for (int i = 0; i < 29; ++i) {
      const double xp = (i + 0.5 - 14.5 - t.anchorX - t.positionX) * aspect;
      const double yp = j + 0.5 - 8.5 - t.anchorY - t.positionY;
      const double X = (a11 * xp - a01 * yp) / det, Y = (a00 * yp - a10 * xp) / det;
      const double sx = X / aspect + t.anchorX + 14.5 - 0.5, sy = Y + t.anchorY + 8.5 - 0.5;
      // Rounding must go down, not toward zero: at sx = -0.3 a plain cast gives 0 and a negative
      // weight, where floor gives -1 and fx = 0.7.
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
          const int tx = x0 + k % 2, ty = y0 + k / 2;
          // The remaining weights are not rescaled, which is what makes the border fade out.
          if (tx < 0 || tx >= 29 || ty < 0 || ty >= 17) continue;
          sum += (k % 2 ? fx : 1 - fx) * (k / 2 ? fy : 1 - fy) * source.at(tx, ty)[ch];
        }
        most = std::max(most, std::fabs(sum - out.at(i, j)[ch]));
      }
    }
  }
  EXPECT_LT(most, 1e-5);
  ImageBuffer split;
  // Four threads get rows 0-5, 5-10, 10-15 and 15-17, ends excluded. The result must match bit for
  // bit, so a pixel may not depend on where its band begins.
  transformImageParallel(source, split, t, aspect, picops::threadedRows(4));
  EXPECT_EQ(split.pixels, out.pixels);
  // Unlike the pixel comparison above, this also fails when width and height differ.
  EXPECT_EQ(maxDifference(split, out), 0.0);
}

}  // namespace
}  // namespace nuvrel
