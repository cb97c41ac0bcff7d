/*
 * These tests pin down curves given as lists of x and y points, from cleaning the points up to
 * applying them to pixels. Points are tidied, evaluated as a natural cubic spline and sampled into
 * tables; the tables for all channels are then bundled and run over single pixels or whole
 * buffers. An independent spline solver serves as the yardstick for the evaluator. Other tests
 * cover blending two curves, editing points under spacing and count limits, and the histogram with
 * its sampling grid. Many inputs are NaN, infinite or out of range, because the results for those
 * are part of the contract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>

#include "engine/image/Curves.h"

namespace nuvrel {
namespace curves_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CurveModel, ChannelNames) {
  const char* expected[] = {"RGB", "Red", "Green", "Blue", "Luminance"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(curveChannelName(i), expected[i]);
  EXPECT_STREQ(curveChannelName(5), "");
  EXPECT_STREQ(curveChannelName(-1), "");
}

TEST(CurveModel, TidyingDropsClampsSortsAndMerges) {
  // Six points go in and three come out: the NaN and infinite ones are dropped, y 2.0 is clamped
  // to 1.0, x -1.0 becomes 0.0, and 0.5000001 merges into 0.5.
  const Curve t =
      tidyCurve({{0.7, 2.0}, {kNaN, 0.5}, {0.3, kInf}, {-1.0, 0.4}, {0.5, 0.2}, {0.5000001, 0.9}});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], (CurvePoint{0.0, 0.4}));
  EXPECT_EQ(t[1], (CurvePoint{0.5, 0.2}));  // the first of two points closer than 1e-6 survives
  EXPECT_EQ(t[2], (CurvePoint{0.7, 1.0}));
  // Equal x keep their input order, so the earlier one wins.
  const Curve same = tidyCurve({{0.4, 0.9}, {0.4, 0.1}});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].y, 0.9);
}

TEST(CurveModel, IdentityCurvesGiveEmptyTablesAndRamps) {
  // No points or a single point counts as identity. The last case is in reverse order with a NaN
  // point in the middle, so it is only recognised once it has been tidied.
  const Curve cases[] = {
      {}, {{0.4, 0.9}}, {{0, 0}, {0.5, 0.5}, {1, 1}}, identityCurve(), {{1, 1}, {kNaN, 0}, {0, 0}}};
  for (const Curve& c : cases) {
    EXPECT_TRUE(isIdentityCurve(c));
    // An empty table stands for "no change", whereas a LUT is always filled, here with the ramp 0,
    // 0.25, 0.5, 0.75, 1.
    EXPECT_TRUE(curveTable(c, 4096).empty());
    const std::vector<float> lut = curveLut(c, 5);
    ASSERT_EQ(lut.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(lut[std::size_t(i)], i / 4.0f, 1e-7) << i;
  }
  EXPECT_FALSE(isIdentityCurve({{0, 0}, {0.9, 0.9}}));  // does not reach 1
  EXPECT_FALSE(isIdentityCurve({{0, 0}, {0.5, 0.51}, {1, 1}}));
  // A requested size below 2 is raised to 2, so a LUT has an entry for both ends of the input
  // range.
  EXPECT_EQ(curveLut({}, 1).size(), 2u);
  EXPECT_EQ(curveLut({}, -7).size(), 2u);
}

// A natural cubic spline solved independently: the full tridiagonal system by dense elimination.
double referenceSpline(const Curve& p, double v) {
  // Needs at least two points with strictly rising x. The unknowns are the second derivatives at
  // the points, one row per point, with the right-hand side in column n.
  const std::size_t n = p.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  // The end rows read "second derivative = 0", which is what makes the spline natural; their
  // right-hand side stays at the initial 0.
  a[0][0] = a[n - 1][n - 1] = 1.0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double hl = p[i].x - p[i - 1].x, hr = p[i + 1].x - p[i].x;
    // For the points at x 0, 0.2 and 0.45 with y 0.05, 0.3 and 0.4, this row is 0.2, 0.9, 0.25
    // with right-hand side 6 * (0.4 - 1.25) = -5.1.
    a[i][i - 1] = hl;
    a[i][i] = 2 * (hl + hr);
    a[i][i + 1] = hr;
    a[i][n] = 6 * ((p[i + 1].y - p[i].y) / hr - (p[i].y - p[i - 1].y) / hl);
  }
  // Clears each column above and below the diagonal. No pivot search is needed: each diagonal
  // entry outweighs the rest of its row, so a[c][c] stays away from zero.
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r)
      if (r != c && a[r][c] != 0.0) {
        const double f = a[r][c] / a[c][c];
        for (std::size_t k = 0; k <= n; ++k) a[r][k] -= f * a[c][k];
      }
  // Finds the segment whose right end is the first x not below v. The search has no bound of its
  // own, so v must not exceed the last x.
  std::size_t k = 0;
  while (p[k + 1].x < v) ++k;
  const double h = p[k + 1].x - p[k].x, A = (p[k + 1].x - v) / h, B = 1 - A;
  // After the elimination only the diagonal is left in each row, so one division yields each
  // second derivative.
  const double mk = a[k][n] / a[k][k], mk1 = a[k + 1][n] / a[k + 1][k + 1];
  // The cubic terms vanish where A is 0 or 1, so the result equals the point's own y at both ends
  // of the segment.
  return A * p[k].y + B * p[k + 1].y + ((A * A * A - A) * mk + (B * B * B - B) * mk1) * h * h / 6;
}

TEST(CurveSpline, PassesThroughItsPointsAndMatchesANaturalSpline) {
  const Curve points = {{0.0, 0.05}, {0.2, 0.3}, {0.45, 0.4}, {0.7, 0.8}, {1.0, 0.9}};
  for (const CurvePoint& p : points) EXPECT_NEAR(curveValue(points, p.x), p.y, 1e-12) << p.x;
  for (double v = 0.01; v < 1.0; v += 0.037)
    EXPECT_NEAR(curveValue(points, v), referenceSpline(points, v), 1e-12) << v;
  // The LUT holds floats, hence the looser 1e-6 tolerance below. Entry i belongs to input i / 100.
  const std::vector<float> lut = curveLut(points, 101);
  for (int i = 0; i <= 100; ++i)
    EXPECT_NEAR(lut[std::size_t(i)], referenceSpline(points, i / 100.0), 1e-6) << i;
}

TEST(CurveSpline, TwoPointsAreAStraightLine) {
  const Curve line = {{0.2, 0.1}, {0.6, 0.9}};
  // The slope is 0.8 / 0.4 = 2, so 0.4 gives 0.1 + 0.2 * 2 = 0.5.
  EXPECT_NEAR(curveValue(line, 0.4), 0.5, 1e-12);
  EXPECT_NEAR(curveValue(line, 0.3), 0.3, 1e-12);
}

TEST(CurveSpline, FlatBeyondTheEndsAndClampedInside) {
  const Curve c = {{0.2, 0.3}, {0.8, 0.9}};
  EXPECT_EQ(curveValue(c, 0.1), 0.3);
  EXPECT_EQ(curveValue(c, -5.0), 0.3);
  // A NaN input takes the first point's value, unlike the case of fewer than two points below,
  // where it gives 0.
  EXPECT_EQ(curveValue(c, kNaN), 0.3);
  EXPECT_EQ(curveValue(c, 0.95), 0.9);
  EXPECT_EQ(curveValue(c, kInf), 0.9);
  // An overshooting spline is clamped into 0..1.
  const Curve wild = {{0, 0}, {0.1, 1}, {0.2, 0}, {1, 1}};
  for (double v = 0; v <= 1; v += 0.01) {
    const double y = curveValue(wild, v);
    EXPECT_GE(y, 0.0);
    EXPECT_LE(y, 1.0);
  }
  // Fewer than two points: x clamped, non-finite x gives 0.
  EXPECT_EQ(curveValue({}, 1.7), 1.0);
  EXPECT_EQ(curveValue({{0.3, 0.3}}, 0.25), 0.25);
  EXPECT_EQ(curveValue({}, kNaN), 0.0);
}

TEST(CurveTableSampling, EndSlopesContinueTheCurve) {
  // Inputs 0 and 1 both lie outside 0.2..0.8, on the flat parts, so the table's end slopes are
  // exactly zero and sampling beyond 0..1 stays level.
  const CurveTable flatEnds = curveTable({{0.2, 0.3}, {0.8, 0.9}}, 4096);
  ASSERT_EQ(flatEnds.values.size(), 4096u);
  EXPECT_EQ(flatEnds.slopeLow, 0.0f);
  EXPECT_EQ(flatEnds.slopeHigh, 0.0f);
  EXPECT_FLOAT_EQ(flatEnds.sample(-0.5f), 0.3f);
  EXPECT_FLOAT_EQ(flatEnds.sample(3.0f), 0.9f);

  // (0, 0.1) to (0.5, 0.6): a line of slope 1 that leaves input 0 upwards.
  const CurveTable rising = curveTable({{0.0, 0.1}, {0.5, 0.6}}, 4096);
  EXPECT_NEAR(rising.slopeLow, 1.0f, 1e-3f);
  EXPECT_EQ(rising.slopeHigh, 0.0f);
  EXPECT_NEAR(rising.sample(-0.5f), rising.values[0] - 0.5f * rising.slopeLow, 1e-6f);
  // Extrapolation is not clamped to 0..1: 0.1 - 0.5 * 1 = -0.4.
  EXPECT_NEAR(rising.sample(-0.5f), -0.4f, 1e-3f);
  EXPECT_NEAR(rising.sample(0.25f), 0.35f, 1e-5f);
  EXPECT_NEAR(rising.sample(1.0f), 0.6f, 1e-6f);
  EXPECT_TRUE(std::isnan(rising.sample(std::nanf(""))));  // a NaN reads no index

  // Linear between table entries.
  const CurveTable coarse = curveTable({{0, 1}, {1, 0}}, 3);
  // The three entries are 1, 0.5 and 0; input 0.25 falls halfway between the first two, giving
  // 0.75.
  EXPECT_NEAR(coarse.sample(0.25f), 0.75f, 1e-6f);
  EXPECT_NEAR(coarse.sample(0.999f), 0.001f, 1e-6f);
  EXPECT_NEAR(coarse.slopeHigh, -1.0f, 1e-6f);
}

TEST(CurveBlend, MixesPointsOrValues) {
  const Curve a = {{0, 0}, {1, 1}};
  const Curve b = {{0, 0.2}, {1, 0.6}};
  const Curve three = {{0, 0}, {0.5, 0.8}, {1, 1}};

  // A NaN amount acts as 0. The next two calls show amounts below 0 and above 1 clamped to the
  // nearer end, returning one curve whole.
  EXPECT_EQ(blendCurves(a, three, kNaN), a);
  EXPECT_EQ(blendCurves({{1, 1}, {0, 0}}, three, -3), a);  // tidied
  EXPECT_EQ(blendCurves(a, three, 7), three);

  // With equal point counts the points themselves are mixed: 0.5 * 0 + 0.5 * 0.2 = 0.1 and 0.5 * 1
  // + 0.5 * 0.6 = 0.8.
  const Curve same = blendCurves(a, b, 0.5);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_NEAR(same[0].y, 0.1, 1e-12);
  EXPECT_NEAR(same[1].y, 0.8, 1e-12);

  // Different counts: values at the union of inputs, x values closer than 2/255 merged.
  const Curve c = {{0, 0}, {0.005, 0.1}, {0.3, 0.2}, {1, 1}};
  // The union of inputs is 0, 0.005, 0.3, 0.5, 1. Since 2/255 is about 0.0078, 0.005 merges into 0
  // and four remain.
  const Curve mixed = blendCurves(three, c, 0.25);
  ASSERT_EQ(mixed.size(), 4u);
  const double xs[] = {0.0, 0.3, 0.5, 1.0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(mixed[i].x, xs[i]);
    EXPECT_NEAR(mixed[i].y, 0.75 * curveValue(three, xs[i]) + 0.25 * curveValue(c, xs[i]), 1e-12);
  }
  EXPECT_NEAR(mixed[2].y, 0.75 * 0.8 + 0.25 * curveValue(c, 0.5), 1e-12);
}

TEST(CurveEdits, AddingPoints) {
  struct Case {
    const char* what;
    Curve curve;
    double x, y;
    // The position the new point should get, or -1 when the addition must be refused.
    int index;
  } cases[] = {
      {"between the ends", identityCurve(), 0.5, 0.7, 1},
      {"two steps from the start", identityCurve(), 2.0 / 255.0, 0.1, 1},
      {"too close to the start", identityCurve(), 1.0 / 255.0, 0.1, -1},
      {"too close to the end", identityCurve(), 1 - 1.0 / 255.0, 0.1, -1},
      {"y not a number", identityCurve(), 0.5, kNaN, -1},
      {"x infinite", identityCurve(), kInf, 0.5, -1},
      {"beyond the last point", {{0, 0}, {0.8, 1}}, 0.9, 0.5, -1},
      {"x clamped onto the last point", identityCurve(), 1.5, 0.5, -1},
      {"one point only", {{0.5, 0.5}}, 0.7, 0.5, -1},
      {"third point", {{0, 0}, {0.5, 0.5}, {1, 1}}, 0.75, 0.2, 2},
  };
  for (const Case& c : cases) {
    Curve curve = c.curve;
    EXPECT_EQ(addCurvePoint(curve, c.x, c.y), c.index) << c.what;
    if (c.index < 0) {
      // A refused addition must leave the curve untouched.
      EXPECT_EQ(curve, c.curve) << c.what;
    } else {
      EXPECT_EQ(curve.size(), c.curve.size() + 1) << c.what;
      EXPECT_EQ(curve[std::size_t(c.index)].y, c.y) << c.what;
    }
  }
  Curve full;
  // Sixteen points is the limit. The midpoint tried next is 1/30 from both neighbours, well over
  // 2/255, so only the count can cause the refusal.
  for (int i = 0; i < 16; ++i) full.push_back({i / 15.0, i / 15.0});
  EXPECT_EQ(addCurvePoint(full, 0.5 / 15.0, 0.1), -1);
  full.pop_back();
  // Moving the last of the fifteen points to x = 1 puts 14.5/15 inside the curve again; the new
  // point lands before it, at index 14.
  full.back() = {1.0, 1.0};
  EXPECT_EQ(addCurvePoint(full, 14.5 / 15.0, 0.1), 14);  // the sixteenth point is allowed
  EXPECT_EQ(full.size(), 16u);
  Curve clampY = identityCurve();
  ASSERT_EQ(addCurvePoint(clampY, 0.5, 3.0), 1);
  EXPECT_EQ(clampY[1].y, 1.0);
}

TEST(CurveEdits, MovingAndRemovingPoints) {
  Curve c = {{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}};
  ASSERT_TRUE(moveCurvePoint(c, 0, 0.4, 0.2));
  EXPECT_EQ(c[0], (CurvePoint{0.0, 0.2}));  // end points keep their x
  ASSERT_TRUE(moveCurvePoint(c, 3, 0.2, 1.5));
  EXPECT_EQ(c[3], (CurvePoint{1.0, 1.0}));
  ASSERT_TRUE(moveCurvePoint(c, 1, 0.9, 0.5));
  EXPECT_NEAR(c[1].x, 0.6 - 2.0 / 255.0, 1e-12);  // stops short of its neighbour
  ASSERT_TRUE(moveCurvePoint(c, 1, -1.0, 0.5));
  EXPECT_NEAR(c[1].x, 2.0 / 255.0, 1e-12);

  Curve squeezed = {{0, 0}, {0.5, 0.5}, {0.505, 0.5}, {0.51, 0.5}, {1, 1}};
  // The neighbours at 0.5 and 0.51 are closer than 4/255 (about 0.0157), so no x can keep 2/255
  // from both.
  ASSERT_TRUE(moveCurvePoint(squeezed, 2, 0.8, 0.4));
  EXPECT_NEAR(squeezed[2].x, 0.505, 1e-12);  // no room: the midpoint of its neighbours

  const Curve before = c;
  for (auto [index, x, y] :
       {std::tuple{-1, 0.5, 0.5}, {4, 0.5, 0.5}, {1, kNaN, 0.5}, {1, 0.5, kInf}, {1, kInf, 0.5}})
    EXPECT_FALSE(moveCurvePoint(c, index, x, y));
  EXPECT_EQ(c, before);

  // The end points cannot be removed, and an index outside the curve is refused rather than
  // clamped.
  EXPECT_FALSE(removeCurvePoint(c, 0));
  EXPECT_FALSE(removeCurvePoint(c, 3));
  EXPECT_FALSE(removeCurvePoint(c, 9));
  EXPECT_FALSE(removeCurvePoint(c, -1));
  EXPECT_EQ(c, before);
  ASSERT_TRUE(removeCurvePoint(c, 2));
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], before[3]);
}

CurveTables tablesWith(std::initializer_list<std::pair<CurveChannel, Curve>> curves, bool toneOnly = false) {
  std::array<Curve, kCurveChannelCount> all;
  // Channels that are not listed keep an empty curve, which counts as identity.
  for (auto& [channel, curve] : curves) all[std::size_t(channel)] = curve;
  return curveTables(all, toneOnly, 4096);
}

// The weights add up to 1, so adding the same amount to all three channels changes the luminance
// by exactly that amount.
float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

TEST(CurvesPixel, TransparentPixelsPassBitForBit) {
  const CurveTables t = tablesWith({{CurveChannel::Rgb, {{0, 1}, {1, 0}}}});
  // Besides alpha 0, a tiny alpha of 1e-7 and a NaN alpha also count as transparent.
  const float cases[][4] = {{0.3f, -2.0f, std::nanf(""), 0.0f}, {1, 2, 3, 1e-7f}, {1, 1, 1, std::nanf("")}};
  for (const auto& in : cases) {
    float out[4];
    curvesPixel(t, in, out);
    // Bytes are compared because a NaN never equals itself, so a comparison by value would fail on
    // an exact copy.
    EXPECT_EQ(std::memcmp(in, out, sizeof out), 0);
  }
}

TEST(CurvesPixel, ChannelCurvesComeBeforeTheRgbCurve) {
  // Red flat at 0.2, then the RGB curve halves: red ends at 0.1 (the other order would give 0.2).
  const CurveTables t =
      tablesWith({{CurveChannel::Red, {{0, 0.2}, {1, 0.2}}}, {CurveChannel::Rgb, {{0, 0}, {1, 0.5}}}});
  float px[4] = {0.4f, 0.3f, 0.2f, 0.5f};  // straight (0.8, 0.6, 0.4)
  // Input and output may be the same array. Colours are stored multiplied by alpha: green 0.3 /
  // 0.5 = 0.6, halved by the curve to 0.3, is stored as 0.15.
  curvesPixel(t, px, px);
  EXPECT_NEAR(px[0], 0.1f * 0.5f, 1e-5f);
  EXPECT_NEAR(px[1], 0.3f * 0.5f, 1e-5f);
  EXPECT_NEAR(px[2], 0.2f * 0.5f, 1e-5f);
  EXPECT_EQ(px[3], 0.5f);
}

TEST(CurvesPixel, LuminanceCurveMovesOnlyBrightness) {
  const CurveTables t = tablesWith({{CurveChannel::Luminance, {{0, 0.6}, {1, 0.6}}}});
  const float in[4] = {0.1f, 0.2f, 0.3f, 0.5f};  // straight (0.2, 0.4, 0.6), luminance 0.362
  float out[4];
  curvesPixel(t, in, out);
  // The curve gives 0.6 for any luminance, and the difference of 0.238 is added equally to each
  // straight channel; red becomes 0.438 * 0.5 = 0.219.
  const float shift = 0.6f - 0.362f;
  EXPECT_NEAR(out[0], (0.2f + shift) * 0.5f, 1e-5f);
  EXPECT_NEAR(out[1], (0.4f + shift) * 0.5f, 1e-5f);
  EXPECT_NEAR(out[2], (0.6f + shift) * 0.5f, 1e-5f);
  EXPECT_EQ(out[3], 0.5f);
}

TEST(CurvesPixel, SuperWhitesAreShiftedNotSqueezed) {
  // Luminance line from 0.1 to 1: above input 1 it keeps rising with slope 0.9.
  const CurveTables t = tablesWith({{CurveChannel::Luminance, {{0, 0.1}, {1, 1}}}});
  float px[4] = {2.0f, 1.8f, 1.6f, 1.0f};
  // Must be computed before the call overwrites px. The luminance is 1.838, so the target is 1 +
  // 0.838 * 0.9 = 1.7542.
  const float target = 1.0f + (lum(px) - 1.0f) * 0.9f;
  curvesPixel(t, px, px);
  EXPECT_NEAR(lum(px), target, 1e-3f);
  // One shared shift leaves the gaps between channels as they were; scaling or clipping would
  // change them.
  EXPECT_NEAR(px[0] - px[1], 0.2f, 1e-5f);
  EXPECT_NEAR(px[1] - px[2], 0.2f, 1e-5f);
}

TEST(CurvesPixel, ToneOnlyKeepsTheColour) {
  // A red lift (0 -> 0.2, 1 -> 1) on grey 0.5: red 0.6, luminance 0.53, and tone-only keeps it grey.
  const Curve lift = {{0, 0.2}, {1, 1}};
  float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  float out[4];
  curvesPixel(tablesWith({{CurveChannel::Red, lift}}, true), grey, out);
  EXPECT_NEAR(out[0], 0.53f, 1e-4f);
  EXPECT_NEAR(out[1], 0.53f, 1e-4f);
  EXPECT_NEAR(out[2], 0.53f, 1e-4f);
  curvesPixel(tablesWith({{CurveChannel::Red, lift}}, false), grey, out);
  EXPECT_NEAR(out[0], 0.6f, 1e-4f);
  EXPECT_NEAR(out[1], 0.5f, 1e-6f);
  // The flag alone changes nothing.
  curvesPixel(tablesWith({}, true), grey, out);
  EXPECT_EQ(out[0], 0.5f);
}

TEST(ApplyCurves, CurvesEveryHostPixelAndSkipsTheRest) {
  const CurveTables invert = tablesWith({{CurveChannel::Rgb, {{0, 1}, {1, 0}}}});
  ImageBuffer p(3, 1);
  for (int x = 0; x < 3; ++x) {
    float* px = p.at(x, 0);
    px[0] = px[1] = px[2] = 0.25f * float(x);
    px[3] = 1.0f;
  }
  applyCurves(p, invert);
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(p.at(x, 0)[1], 1.0f - 0.25f * float(x), 1e-5f);

  ImageBuffer deviceOnly(4, 4);
  // The buffer keeps its 4 x 4 size but has no host pixels, so a loop trusting width and height
  // would read out of bounds.
  deviceOnly.pixels.clear();
  applyCurves(deviceOnly, invert);
  EXPECT_TRUE(deviceOnly.pixels.empty());
  EXPECT_TRUE(tablesWith({}, true).identity());
  EXPECT_FALSE(invert.identity());
}

TEST(ImageHistogramCounts, SamplingGridAndBins) {
  // 1000 x 1000 with a budget of 262144: every second pixel of every second row from (1, 1).
  ImageBuffer big(1000, 1000);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) {
      float* px = big.at(x, y);
      // Only the pixels expected to be read are white; reading any other would put a count in bin
      // 0 and lower bin 255.
      const bool read = x % 2 == 1 && y % 2 == 1;
      px[0] = px[1] = px[2] = read ? 1.0f : 0.0f;
      px[3] = 1.0f;
    }
  const ImageHistogram h = imageHistogram(big, 262144);
  // A step of 2 gives 500 * 500 = 250000 samples, within the budget, where a step of 1 would give
  // 1000000.
  EXPECT_EQ(h.samples, 250000);
  for (int block = 0; block < 4; ++block) EXPECT_EQ(h.counts[block][255], 250000) << block;

  ImageBuffer small(4, 1);
  const float pixels[4][4] = {
      {0.25f, 0.25f, 0.25f, 0.5f}, {0, 1, 0, 1}, {1, 1, 1, 0}, {-1, 2, std::nanf(""), 1}};
  for (int x = 0; x < 4; ++x) std::copy(pixels[x], pixels[x] + 4, small.at(x, 0));
  // Even with a budget of 0, all four pixels of this small picture are visited.
  const ImageHistogram s = imageHistogram(small, 0);
  EXPECT_EQ(s.samples, 3);         // the transparent pixel is skipped
  // The stored 0.25 is first divided by alpha 0.5, then binned as 0.5 * 255 + 0.5 = 128.
  EXPECT_EQ(s.counts[0][128], 1);  // straight 0.5
  EXPECT_EQ(s.counts[3][128], 1);
  // Green 1 and the out-of-range 2 share the top bin.
  EXPECT_EQ(s.counts[1][255], 2);
  EXPECT_EQ(s.counts[3][150], 1);  // pure green: 0.59 * 255 + 0.5
  EXPECT_EQ(s.counts[0][0], 2);    // 0 and -1
  EXPECT_EQ(s.counts[2][0], 2);    // 0 and NaN

  ImageBuffer deviceOnly(8, 8);
  deviceOnly.pixels.clear();
  const ImageHistogram none = imageHistogram(deviceOnly, 0);
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(std::accumulate(&none.counts[0][0], &none.counts[0][0] + 4 * 256, 0), 0);
}

}  // namespace curves_test
}  // namespace nuvrel
