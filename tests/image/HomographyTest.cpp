/*
 * Checks the geometry that pins a picture to four corner points: solving and inverting
 * homographies, reading and turning the corner map, softening crop edges, and finding source and
 * target corners. The matrix tests push points through applyHomography, so solver and mapping are
 * tested together. The corner tests build a small two-frame track and compare against sums worked
 * out by hand. Refused matrix input is checked by the return value and by an untouched output.
 */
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
    // A homography is defined only up to scale, so the last element is fixed at exactly 1 to make
    // results comparable.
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
  // The shift sits at indices 2 and 5, which fixes the layout as row by row, applied to column
  // vectors.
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
    // The fill is a sentinel: a solver that wrote partial results before refusing would disturb
    // it.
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
  // The determinant is tiny but not zero, so a plain comparison with 0 would let this matrix
  // through.
  EXPECT_FALSE(invert3x3(tiny, out));
  for (double v : out) EXPECT_EQ(v, 3.0);
}

TEST(HomographyTest, APointOnTheHorizonMapsFarAway) {
  const Matrix3 m = {1, 0, 0, 0, 1, 0, 1, 0, -2};  // weight x − 2 vanishes at x = 2
  // The divisor is zero here, and the result is a finite 1e9 on both axes instead of infinity or
  // NaN. At (4, 6) the weight is 2, giving (4/2, 6/2).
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
  // Text counts only as four digits from 0 to 3 without repeats. 0012 repeats 0 and 4012 is out of
  // range, so both give the whole identity map, not a partly read one.
  for (const auto& c : cases) EXPECT_EQ(parseCornerMap(c.text), c.want) << c.text;
  EXPECT_EQ(formatCornerMap({2, 0, 3, 1}), "2031");
  EXPECT_EQ(formatCornerMap(kIdentityCornerMap), "0123");
}

TEST(HomographyTest, FlipsAndTurnsOfTheCornerMap) {
  // A flip with true swaps entries 0 and 1, and 2 and 3; with false it swaps 0 and 3, and 1 and 2.
  // A turn with true moves entries one place forward and the first one to the end.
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
  // With d the distance inside the nearest edge, the factor is (d + 0.5) / (1 + softness), clamped
  // to 0..1; NaN and negative softness act as 0. The fixed y of 30 is 20 pixels from both edges
  // and contributes 1, so only x shows.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(cornerPinCropKeep(c.x, 30, 10, 10, 50, 50, c.softness), c.want)
        << c.x << " softness " << c.softness;
  // The two axes multiply.
  EXPECT_DOUBLE_EQ(cornerPinCropKeep(10.0, 10.0, 10, 10, 50, 50, 0), 0.25);
}

}  // namespace
}  // namespace nuvrel

namespace nuvrel {
namespace {

const Corners kSource = {{{0, 0}, {1920, 0}, {1920, 1080}, {0, 1080}}};
const Corners kOffsets = {{{1, 2}, {-3, 4}, {5, -6}, {-7, -8}}};

// Four points A..D that start at `at0` on frame 4 (the reference frame) and move by (10·i, −i)
// by frame 14.
TrackData fourPoints() {
  TrackData track;
  track.kind = "cornerpin";
  track.referenceFrame = 4;
  const Vec2 at0[4] = {{100, 100}, {800, 120}, {820, 600}, {90, 580}};
  // The factor is i + 1, so even the first point moves: A goes from (100, 100) to (110, 99), D
  // from (90, 580) to (130, 576).
  for (int i = 0; i < 4; ++i) {
    track.points.emplace_back();
    track.points.back().set({4, at0[i], 1, true});
    track.points.back().set({14, {at0[i].x + 10.0 * (i + 1), at0[i].y - (i + 1)}, 1, false});
  }
  return track;
}

Vec2 sum(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

TEST(HomographyTest, PinCornersFollowOrSitOnTheirTrackedPoints) {
  // Following gives corner 0 at frame 14 as (0, 0) + (1, 2) + (10, -1) = (11, 1); pinned gives
  // (110, 99) + (1, 2) = (111, 101). These whole numbers add exactly in double, so exact
  // comparison is sound.
  const TrackData track = fourPoints();
  Corners out;
  // Following: at the reference frame exactly source + offsets, later moved by each displacement.
  cornerPinCorners(kSource, kOffsets, &track, false, kIdentityCornerMap, 4, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], sum(kSource[i], kOffsets[i]));
  cornerPinCorners(kSource, kOffsets, &track, false, kIdentityCornerMap, 14, out);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], sum(sum(kSource[i], kOffsets[i]), {10.0 * (i + 1), -(i + 1.0)}));

  // Pinned: the tracked position plus the offset, whatever the source.
  const Corners elsewhere = {{{-500, 3}, {7, 7}, {0, 0}, {1e4, 2}}};
  cornerPinCorners(elsewhere, kOffsets, &track, true, kIdentityCornerMap, 14, out);
  for (int i = 0; i < 4; ++i) {
    Vec2 tracked;
    ASSERT_TRUE(track.points[i].positionAt(14, tracked));
    EXPECT_EQ(out[i], sum(tracked, kOffsets[i]));
  }

  // The map picks the driving point: corner 0 follows point C.
  cornerPinCorners(kSource, {}, &track, true, {2, 3, 0, 1}, 4, out);
  EXPECT_EQ(out[0], (Vec2{820, 600}));
  EXPECT_EQ(out[2], (Vec2{100, 100}));
}

TEST(HomographyTest, PinCornersIgnoreShortTracksAndUntrackedPoints) {
  // With fewer than four points, or no track, the whole quad falls back to source plus offset,
  // even when pinned. A gap in one point affects only the corner it drives.
  TrackData three = fourPoints();
  three.points.resize(3);
  Corners out;
  cornerPinCorners(1920, 1080, kOffsets, &three, true, kIdentityCornerMap, 14, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], sum(kSource[i], kOffsets[i]));
  cornerPinCorners(1920, 1080, kOffsets, nullptr, true, kIdentityCornerMap, 14, out);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], sum(kSource[i], kOffsets[i]));

  TrackData gap = fourPoints();
  gap.points[1].samples.clear();
  cornerPinCorners(10, 20, 30, 40, {}, &gap, true, {0, 1, 2, 7}, 14, out);
  EXPECT_EQ(out[1], (Vec2{30, 20}));  // no samples
  EXPECT_EQ(out[3], (Vec2{10, 40}));  // a map entry naming no point
  EXPECT_EQ(out[0], (Vec2{110, 99}));
}

TEST(HomographyTest, PinSourceIsTheCroppedFrameOrTheIncomingPicture) {
  const CornerPinSource plain = cornerPinSource(frameQuad(1920, 1080), false, 1920, 1080, 0, 0, 0, 0);
  EXPECT_EQ(plain.quad, frameQuad(1920, 1080));
  EXPECT_EQ(plain.cropMin, (Vec2{0, 0}));
  EXPECT_EQ(plain.cropMax, (Vec2{1920, 1080}));

  // Crop amounts come in the order left, right, top, bottom. Negative and NaN amounts count as 0,
  // so only the sides are cut: 0 + 10 and 1920 - 20.
  const CornerPinSource cropped = cornerPinSource(frameQuad(1920, 1080), false, 1920, 1080, 10, 20, -5, NAN);
  EXPECT_EQ(cropped.quad.corners[0], (Vec2{10, 0}));
  EXPECT_EQ(cropped.quad.corners[2], (Vec2{1900, 1080}));

  // An upright picture smaller than the frame is cropped inside its own box.
  PictureQuad small{{{{100, 50}, {900, 50}, {900, 550}, {100, 550}}}};
  const CornerPinSource inside = cornerPinSource(small, true, 1920, 1080, 10, 20, 30, 40);
  EXPECT_EQ(inside.cropMin, (Vec2{110, 80}));
  EXPECT_EQ(inside.cropMax, (Vec2{880, 510}));
  EXPECT_EQ(inside.quad.corners[1], (Vec2{880, 80}));
  EXPECT_EQ(inside.quad.corners[3], (Vec2{110, 510}));

  // A turned picture arrives as it is; the crop stays on the frame.
  const PictureQuad turned{{{{960, 0}, {1920, 540}, {960, 1080}, {0, 540}}}};
  // The left crop moves cropMin alone, so here the quad and the crop box do not coincide.
  const CornerPinSource asIs = cornerPinSource(turned, true, 1920, 1080, 10, 0, 0, 0);
  EXPECT_EQ(asIs.quad, turned);
  EXPECT_EQ(asIs.cropMin, (Vec2{10, 0}));
  EXPECT_EQ(asIs.cropMax, (Vec2{1920, 1080}));
}

}  // namespace
}  // namespace nuvrel
