/*
 * Pins down chroma keying by comparing engine results with hand-computed numbers and with slow
 * reference code. The early tests call the qualifier functions directly, passing hue, saturation
 * and luminance ranges that are fitted or cut in place. The plane tests run growShrink and
 * blurPlane beside naive versions that visit whole windows. The keyer tests then paint small
 * pictures, run keyImage with one setting changed at a time and mostly read the matte back from
 * the red channel. The last tests require threaded runs to give the same bits as plain ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "engine/image/Keying.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace keying_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an enabled range. The softness arguments come last and default to hard edges, so
// range(350, 10, 0, 10) is soft above 10 and hard below 350.
QualifierRange range(double low, double high, double lowSoft = 0.0, double highSoft = 0.0) {
  return QualifierRange{true, low, high, lowSoft, highSoft};
}

// ---- Colour model and qualification ---------------------------------------------------------

TEST(QualifierColourModel, HueSaturationAndLuminance) {
  // Saturation here is (max - min) / max: (1, 0.5, 0.5) gives 0.5, where the usual HSL formula
  // would give 1. Its luminance is 0.2126 + 0.5 * 0.7874 = 0.6063. The last two rows leave the
  // unit range and pin the clamping: luminance 2 becomes 1 and a negative sum becomes 0.
  struct Case {
    double r, g, b, hue, sat, lum;
  } cases[] = {
      {1, 0, 0, 0, 1, 0.2126},    {0, 1, 0, 120, 1, 0.7152},  {0, 0, 1, 240, 1, 0.0722},
      {1, 1, 0, 60, 1, 0.9278},   {0, 1, 1, 180, 1, 0.7874},  {1, 0, 1, 300, 1, 0.2848},
      {0.5, 0.5, 0.5, 0, 0, 0.5}, {0, 0, 0, 0, 0, 0},         {1, 0.5, 0.5, 0, 0.5, 0.6063},
      {2, 2, 2, 0, 0, 1},         {0.5, -0.5, -0.5, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const Hsl hsl = qualifierHsl(c.r, c.g, c.b);
    EXPECT_NEAR(hsl.hue, c.hue, 1e-9) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(hsl.saturation, c.sat, 1e-9) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(hsl.luminance, c.lum, 1e-9) << c.r << " " << c.g << " " << c.b;
  }
}

// For hue, a low above the high means the range runs through 0, so 350..10 holds both 355 and 5.
// The soft width lies outside the range, and the value falls to 0 at its far end.
TEST(QualifierChannel, HardSoftAndWrappingRanges) {
  const double half = 0.5;  // falloff at the middle of a soft edge
  // The quarter row traces the falloff: 0.7 lies 0.1 into a soft edge 0.4 wide, so t = 0.25, the
  // smoothstep t * t * (3 - 2t) is 0.15625 and the result is 0.84375. A disabled range returns 1
  // whatever the value, so it never narrows a selection.
  struct Case {
    const char* what;
    QualifierRange range;
    double value;
    bool isHue;
    double expected;
  } cases[] = {
      {"wrapped hue inside above 0", range(350, 10), 5, true, 1},
      {"wrapped hue inside below 360", range(350, 10), 355, true, 1},
      {"soft edge above", range(350, 10, 0, 10), 15, true, half},
      {"past the soft edge above", range(350, 10, 0, 10), 21, true, 0},
      {"hard edge below", range(350, 10, 0, 10), 345, true, 0},
      {"soft edge below", range(350, 10, 10, 0), 345, true, half},
      {"whole circle", range(0, 360), 123, true, 1},
      {"single hue", range(40, 40), 40, true, 1},
      {"beside a single hue", range(40, 40), 41, true, 0},
      {"hue beyond 360 wraps", range(350, 10), 365, true, 1},
      {"saturation inside", range(0.2, 0.6, 0.1, 0), 0.4, false, 1},
      {"saturation soft edge", range(0.2, 0.6, 0.1, 0), 0.15, false, half},
      {"saturation at the end of the soft edge", range(0.2, 0.6, 0.1, 0), 0.1, false, 0},
      {"saturation below", range(0.2, 0.6, 0.1, 0), 0.05, false, 0},
      {"saturation hard above", range(0.2, 0.6, 0.1, 0), 0.61, false, 0},
      {"soft falloff quarter", range(0.2, 0.6, 0, 0.4), 0.7, false, 1 - (3 - 2 * 0.25) * 0.0625},
      {"not a number", range(0.2, 0.6), kNaN, false, 0},
      {"disabled", QualifierRange{false, 0.2, 0.6, 0, 0}, 0.9, false, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(qualifyChannel(c.range, c.value, c.isHue), c.expected, 1e-12) << c.what;
}

// ---- Fitting ---------------------------------------------------------------------------------

TEST(QualifierFit, FreshPickWidensTheSpans) {
  QualifierRange hue, sat, lum;
  // Hues 350 and 10 are joined over the short way through 0, an arc of 20 degrees rather than 340.
  // A fresh fit then adds 2 degrees to both hue ends and 0.02 to both ends of the other channels.
  fitQualifier({{350, 0.5, 0.3}, {10, 0.7, 0.4}}, false, hue, sat, lum);
  EXPECT_TRUE(hue.enabled && sat.enabled && lum.enabled);
  EXPECT_NEAR(hue.low, 348, 1e-9);
  EXPECT_NEAR(hue.high, 12, 1e-9);
  // The soft widths of a fresh pick are fixed values, 10 degrees for hue and 0.05 for the others,
  // so they can be compared exactly.
  EXPECT_EQ(hue.lowSoft, 10);
  EXPECT_EQ(hue.highSoft, 10);
  EXPECT_NEAR(sat.low, 0.48, 1e-12);
  EXPECT_NEAR(sat.high, 0.72, 1e-12);
  EXPECT_NEAR(lum.low, 0.28, 1e-12);
  EXPECT_NEAR(lum.high, 0.42, 1e-12);
  EXPECT_EQ(sat.lowSoft, 0.05);
  EXPECT_EQ(lum.highSoft, 0.05);
}

TEST(QualifierFit, SpansClampToTheUnitRange) {
  QualifierRange hue, sat, lum;
  // Widening would take saturation to 0.01 - 0.02 = -0.01 and 1.02, and luminance to -0.02 and
  // 1.02. The ends must stop at exactly 0 and 1.
  fitQualifier({{100, 0.01, 0.0}, {100, 1.0, 1.0}}, false, hue, sat, lum);
  EXPECT_EQ(sat.low, 0.0);
  EXPECT_EQ(sat.high, 1.0);
  EXPECT_EQ(lum.low, 0.0);
  EXPECT_EQ(lum.high, 1.0);
  EXPECT_NEAR(hue.low, 98, 1e-9);  // only the saturated sample speaks for hue
  EXPECT_NEAR(hue.high, 102, 1e-9);
}

TEST(QualifierFit, GreySamplesLeaveTheHueRangeAlone) {
  // Starts the hue range disabled but with recognisable numbers, so that both switching it on and
  // overwriting its ends would show.
  QualifierRange hue{false, 12, 34, 1, 2}, sat, lum;
  // Hue means little when there is hardly any colour. A saturation of 0.049 still counts as grey,
  // yet both samples go on to shape the saturation and luminance ranges.
  fitQualifier({{200, 0.01, 0.5}, {90, 0.049, 0.6}}, false, hue, sat, lum);
  EXPECT_FALSE(hue.enabled);
  EXPECT_EQ(hue.low, 12);
  EXPECT_EQ(hue.high, 34);
  EXPECT_TRUE(sat.enabled);
  EXPECT_NEAR(lum.low, 0.48, 1e-12);
}

TEST(QualifierFit, HuesRoundTheWholeCircleSelectEverything) {
  std::vector<Hsl> samples;
  // Ninety hues four degrees apart leave no gap wide enough to count as an opening, including the
  // one from 356 back to 0.
  for (int h = 0; h < 360; h += 4) samples.push_back({double(h), 1.0, 0.5});
  QualifierRange hue, sat, lum;
  fitQualifier(samples, false, hue, sat, lum);
  // The full circle is written as 0..360, which qualifyChannel reads as holding all hues, not as
  // the single hue 0.
  EXPECT_EQ(hue.low, 0);
  EXPECT_EQ(hue.high, 360);
  // A gap of five degrees is enough to leave a range.
  samples.erase(samples.begin() + 10);  // removes hue 40: gap 36..44
  // The widest gap now decides where the range opens: it starts at 44, runs up through 0 and ends
  // at 36. Widened by 2 degrees at both ends that is 42..38, with the low above the high because
  // it wraps.
  fitQualifier(samples, false, hue, sat, lum);
  EXPECT_NEAR(hue.low, 42, 1e-9);
  EXPECT_NEAR(hue.high, 38, 1e-9);
}

TEST(QualifierFit, AddGrowsEnabledRangesAndKeepsTheirSoftness) {
  QualifierRange hue = range(100, 120, 3, 4), sat = range(0.3, 0.5, 0.07, 0.08), lum = range(0.2, 0.4);
  // With add set, the new sample is merged into the ranges as they stand. Saturation 0.3..0.5 and
  // 0.6 give 0.3..0.6, without the extra 0.02, since repeated picks would otherwise keep inflating
  // the range. Luminance 0.3 already lies inside and changes nothing.
  fitQualifier({{130, 0.6, 0.3}}, true, hue, sat, lum);
  EXPECT_NEAR(sat.low, 0.3, 1e-12);
  EXPECT_NEAR(sat.high, 0.6, 1e-12);
  EXPECT_EQ(sat.lowSoft, 0.07);
  EXPECT_EQ(sat.highSoft, 0.08);
  EXPECT_NEAR(lum.low, 0.2, 1e-12);
  EXPECT_NEAR(lum.high, 0.4, 1e-12);
  // The present hue range joins the new hue without widening or new soft edges.
  EXPECT_NEAR(hue.low, 100, 1e-9);
  // The hue 130 lies 10 degrees past the high end but 330 degrees round from the low one, so the
  // high end is the one that moves.
  EXPECT_NEAR(hue.high, 130, 1e-9);
  EXPECT_EQ(hue.lowSoft, 3);
  EXPECT_EQ(hue.highSoft, 4);

  // Without add the same sample starts afresh.
  QualifierRange fresh = range(0.3, 0.5, 0.07, 0.08);
  // The old 0.3..0.5 is dropped altogether: 0.6 alone, widened by 0.02, gives 0.58..0.62, and the
  // softness goes back to 0.05.
  fitQualifier({{130, 0.6, 0.3}}, false, hue, fresh, lum);
  EXPECT_NEAR(fresh.low, 0.58, 1e-12);
  EXPECT_NEAR(fresh.high, 0.62, 1e-12);
  EXPECT_EQ(fresh.lowSoft, 0.05);
}

TEST(QualifierFit, NoUsableSamplesChangeNothing) {
  // The values 10 and 20 lie far outside the unit range, so any refit or clamp of saturation or
  // luminance would be visible.
  const QualifierRange before = range(10, 20, 1, 2);
  // The second set has a NaN hue beside a valid saturation and luminance. One broken component
  // must rule out the whole sample, or the other two ranges would move.
  for (const std::vector<Hsl>& samples : {std::vector<Hsl>{}, std::vector<Hsl>{{kNaN, 0.5, 0.5}}}) {
    QualifierRange hue = before, sat = before, lum = before;
    fitQualifier(samples, false, hue, sat, lum);
    for (const QualifierRange* r : {&hue, &sat, &lum}) {
      EXPECT_EQ(r->low, before.low);
      EXPECT_EQ(r->high, before.high);
      EXPECT_EQ(r->lowSoft, before.lowSoft);
    }
  }
}

// ---- Subtracting -----------------------------------------------------------------------------

TEST(QualifierSubtract, CutsTheEdgeThatRemovesLeast) {
  QualifierRange hue, sat = range(0.2, 0.8), lum;
  // The cut puts the edge 0.01 beyond the sample. Lowering the high edge to 0.74 gives up 0.06 of
  // the width 0.6, a score of 0.1, while raising the low edge to 0.76 would give up 0.56. The
  // return value reports that a range changed.
  ASSERT_TRUE(subtractQualifier({{0, 0.75, 0.5}}, hue, sat, lum));
  EXPECT_NEAR(sat.low, 0.2, 1e-12);
  EXPECT_NEAR(sat.high, 0.74, 1e-12);  // lowering scores 0.1, raising the low edge 0.93

  sat = range(0.2, 0.8, 0.05, 0);
  // Here the low edge is nearer. It has to clear the sample by its soft width too, or the falloff
  // would still select 0.25; from 0.31 the soft edge reaches down only to 0.26.
  ASSERT_TRUE(subtractQualifier({{0, 0.25, 0.5}}, hue, sat, lum));
  EXPECT_NEAR(sat.low, 0.31, 1e-12);  // 0.25 + soft 0.05 + 0.01
  EXPECT_NEAR(sat.high, 0.8, 1e-12);
}

TEST(QualifierSubtract, UnselectedSamplesChangeNothing) {
  QualifierRange hue, sat = range(0.2, 0.8), lum = range(0.1, 0.3);
  // A sample is selected only if all ranges accept it. The first fails on saturation 0.9, the
  // second passes saturation but fails on luminance 0.5. With nothing selected there is nothing to
  // cut, so the call returns false.
  EXPECT_FALSE(subtractQualifier({{0, 0.9, 0.2}, {0, 0.5, 0.5}}, hue, sat, lum));
  EXPECT_EQ(sat.low, 0.2);
  EXPECT_EQ(sat.high, 0.8);
  EXPECT_EQ(lum.high, 0.3);
  EXPECT_FALSE(subtractQualifier({}, hue, sat, lum));
}

TEST(QualifierSubtract, HueEdgesMoveRoundTheCircle) {
  // Range 340..40 (width 60); a sample at 30 is offset 50: lowering the high edge by
  // 60 - 50 + 1 = 11 degrees scores 11/60, less than raising the low edge by 51.
  QualifierRange hue = range(340, 40), sat, lum;
  // Offsets are measured upwards from the low edge, which turns the wrapped range 340..40 into a
  // plain 0..60. The new high edge is 40 - 11 = 29, one degree below the sample.
  ASSERT_TRUE(subtractQualifier({{30, 1, 0.5}}, hue, sat, lum));
  EXPECT_NEAR(hue.low, 340, 1e-9);
  EXPECT_NEAR(hue.high, 29, 1e-9);
  // A sample at 345 (offset 5) is cut off from below: low moves by 6 to 346.
  hue = range(340, 40);
  // The other choice, lowering the high edge, would cost 60 - 5 + 1 = 56 degrees against 6.
  ASSERT_TRUE(subtractQualifier({{345, 1, 0.5}}, hue, sat, lum));
  EXPECT_NEAR(hue.low, 346, 1e-9);
  EXPECT_NEAR(hue.high, 40, 1e-9);
  // A sample in the soft edge below the range counts with a negative offset.
  hue = range(10, 70, 10, 0);
  // The hue 5 is halfway down the soft edge from 10 to 0 and so partly selected, which is enough
  // for the cut. With low at 16 the falloff ends at 6, just above the sample.
  ASSERT_TRUE(subtractQualifier({{5, 1, 0.5}}, hue, sat, lum));
  EXPECT_NEAR(hue.low, 16, 1e-9);  // offset -5 + soft 10 + 1
}

TEST(QualifierSubtract, GreySamplesNeverCutHue) {
  QualifierRange hue = range(340, 40), sat, lum;
  // Hue 30 lies inside the range, but at saturation 0.01 it is not trusted to say anything about
  // hue. No other range is set up here that could be cut instead, so the result is false.
  EXPECT_FALSE(subtractQualifier({{30, 0.01, 0.5}}, hue, sat, lum));
  EXPECT_EQ(hue.high, 40);
}

// ---- Plane helpers against plain references ----------------------------------------------------

std::vector<float> randomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 8);  // few levels, so ties are common
  std::vector<float> v(std::size_t(w) * std::size_t(h));
  // Eighths are exact in binary floating point, so ties are true ties and not near misses.
  for (float& x : v) x = float(level(rng)) / 8.0f;
  return v;
}

// Reference for growShrink: takes the largest value (amount above 0) or the smallest in a square
// of radius |amount|. The window is cut off at the picture border, so outside pixels count as
// missing rather than as 0. The smallest int must not be passed, as std::abs cannot represent its
// magnitude.
std::vector<float> naiveGrowShrink(const std::vector<float>& in, int w, int h, int amount) {
  const int r = std::abs(amount);
  std::vector<float> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float best = in[std::size_t(y) * w + x];
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
          const float v = in[std::size_t(yy) * w + xx];
          best = amount > 0 ? std::max(best, v) : std::min(best, v);
        }
      out[std::size_t(y) * w + x] = best;
    }
  return out;
}

TEST(GrowShrink, EqualsTheNaiveSquareExtremeForManyRadii) {
  // One-pixel-wide and one-pixel-high planes exercise each axis alone, and radius 40 is larger
  // than any side, so windows hang over both ends of a line.
  const int sizes[][2] = {{13, 7}, {1, 9}, {20, 1}, {31, 17}};
  const int amounts[] = {1, -1, 2, -2, 3, -3, 5, -5, 7, -7, 12, -12, 40, -40};
  unsigned seed = 1;
  for (const auto& size : sizes)
    for (int amount : amounts) {
      const int w = size[0], h = size[1];
      const std::vector<float> in = randomPlane(w, h, seed++);
      std::vector<float> fast = in;
      growShrink(fast.data(), w, h, amount);
      // Exact equality is fair because an extreme is always one of the input values; no rounding
      // takes part.
      EXPECT_EQ(fast, naiveGrowShrink(in, w, h, amount)) << w << "x" << h << " amount " << amount;
    }
}

TEST(GrowShrink, ZeroAmountAndEmptyPlanesDoNothing) {
  std::vector<float> v = randomPlane(5, 5, 99);
  const std::vector<float> before = v;
  growShrink(v.data(), 5, 5, 0);
  EXPECT_EQ(v, before);
  // A null pointer goes with width 0, so the function must return before it touches any data.
  growShrink(nullptr, 0, 5, 3);
  // The smallest int has no positive counterpart, so negating it as an int would overflow. Being
  // negative it means shrink, with a radius that covers the plane from any pixel.
  growShrink(v.data(), 5, 5, std::numeric_limits<int>::min());  // the whole picture's minimum
  EXPECT_TRUE(std::all_of(v.begin(), v.end(),
                          [&](float x) { return x == *std::min_element(before.begin(), before.end()); }));
}

// Three box means per axis, each window summed afresh, positions clamped to the line.
std::vector<float> naiveBlur(std::vector<float> v, int w, int h, int r) {
  // One box mean along one axis. Clamped positions repeat the border value: at x = 0 with r = 2
  // the window reads columns 0, 0, 0, 1, 2 and still divides by 5. Results go to a separate plane
  // so that later windows don't read values already blurred.
  const auto pass = [&](bool alongRows) {
    std::vector<float> out(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int d = -r; d <= r; ++d) {
          const int xx = alongRows ? std::clamp(x + d, 0, w - 1) : x;
          const int yy = alongRows ? y : std::clamp(y + d, 0, h - 1);
          sum += v[std::size_t(yy) * w + xx];
        }
        out[std::size_t(y) * w + x] = float(sum / (2 * r + 1));
      }
    v = out;
  };
  // Three passes of radius r let a value travel up to 3r pixels along an axis. All row passes come
  // before the column passes, and each pass rounds to float.
  for (int i = 0; i < 3; ++i) pass(true);
  for (int i = 0; i < 3; ++i) pass(false);
  return v;
}

TEST(BlurPlane, MatchesThreeBoxPassesPerAxis) {
  const int sizes[][2] = {{9, 6}, {1, 11}, {14, 1}, {23, 19}};
  for (const auto& size : sizes)
    for (int r : {1, 2, 4, 10, 30}) {
      const int w = size[0], h = size[1];
      // Mixing width and radius into the seed gives each case its own plane while keeping a
      // failure repeatable.
      const std::vector<float> in = randomPlane(w, h, unsigned(w * 100 + r));
      std::vector<float> fast = in;
      blurPlane(fast.data(), w, h, 1, r);
      const std::vector<float> slow = naiveBlur(in, w, h, r);
      // The tolerance leaves blurPlane free to add up its windows in another order, which changes
      // the last bits of a float result.
      for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(fast[i], slow[i], 2e-6) << w << "x" << h << " r " << r << " at " << i;
    }
}

TEST(BlurPlane, StrideBlursOneChannelAlone) {
  const int w = 7, h = 5;
  const std::vector<float> plane = randomPlane(w, h, 7);
  // The neighbouring channels hold -1, a value outside the plane's 0..1. Reading them would pull
  // the blurred channel off, and writing them would break the exact checks below.
  std::vector<float> interleaved(plane.size() * 3, -1.0f);
  for (std::size_t i = 0; i < plane.size(); ++i) interleaved[i * 3 + 1] = plane[i];
  // The offset picks channel 1 and the stride of 3 steps from pixel to pixel, while width and
  // height still count pixels.
  blurPlane(interleaved.data() + 1, w, h, 3, 2);
  const std::vector<float> slow = naiveBlur(plane, w, h, 2);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    EXPECT_EQ(interleaved[i * 3], -1.0f);
    EXPECT_EQ(interleaved[i * 3 + 2], -1.0f);
    EXPECT_NEAR(interleaved[i * 3 + 1], slow[i], 2e-6);
  }
}

// ---- The keyer ---------------------------------------------------------------------------------

constexpr float kGreen[3] = {0.0f, 1.0f, 0.0f};

// Calls fill once per pixel, row by row. Alpha is set to 1 beforehand, so a callback only touches
// px[3] when it wants something else.
ImageBuffer picture(int w, int h, const std::function<void(int, int, float*)>& fill) {
  ImageBuffer p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = p.at(x, y);
      px[3] = 1.0f;
      fill(x, y, px);
    }
  return p;
}

void setRgb(float* px, float r, float g, float b) {
  px[0] = r;
  px[1] = g;
  px[2] = b;
}

// Base settings for the colour difference tests. Output 1 returns the matte itself, and despill is
// off so that colour outputs show the effect of the matte alone.
KeySettings greenScreen(int output = 1) {
  KeySettings s;
  std::copy(kGreen, kGreen + 3, s.keyColor);
  s.despill = 0;
  s.output = output;
  return s;
}

// Output 1 writes the matte into all three colour channels and sets alpha to 1, so red is enough
// to read it.
float matteAt(const ImageBuffer& out, int x, int y) { return out.at(x, y)[0]; }

TEST(Keyer, ColourDifferenceMatteFollowsTheScreenShare) {
  // A mix of a parts green screen and 1 - a parts grey carries a of the screen's chroma.
  const ImageBuffer src = picture(4, 1, [](int x, int, float* px) {
    const float a = float(x) / 4.0f, grey = 0.4f;
    setRgb(px, (1 - a) * grey, a + (1 - a) * grey, (1 - a) * grey);
  });
  ImageBuffer out;
  // At x = 1 the pixel is (0.3, 0.55, 0.3). Green exceeds the other channels by 0.25, a quarter of
  // the key colour's own excess of 1, so the matte is 0.75; the grey part cancels out.
  keyImage(src, out, greenScreen());
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(matteAt(out, x, 0), 1.0f - float(x) / 4.0f, 1e-5) << x;

  KeySettings doubled = greenScreen();
  // Gain multiplies the screen share before it is taken from 1: a share of 0.25 gives 0.5, and a
  // share of 0.5 already reaches 0.
  doubled.gain = 2;
  keyImage(src, out, doubled);
  EXPECT_NEAR(matteAt(out, 1, 0), 0.5f, 1e-5);
  EXPECT_NEAR(matteAt(out, 2, 0), 0.0f, 1e-6);
}

TEST(Keyer, ColoursAwayFromTheScreenAreKept) {
  const ImageBuffer src = picture(3, 1, [](int x, int, float* px) {
    const float colours[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    setRgb(px, colours[x][0], colours[x][1], colours[x][2]);
  });
  ImageBuffer out;
  // Red and blue have less green than their strongest other channel, a negative screen share,
  // which must be held at matte 1 and not rise above it.
  keyImage(src, out, greenScreen());
  EXPECT_EQ(matteAt(out, 0, 0), 1.0f);
  EXPECT_EQ(matteAt(out, 1, 0), 1.0f);
  EXPECT_EQ(matteAt(out, 2, 0), 0.0f);
}

TEST(Keyer, GreyScreenColourPullsNothing) {
  const ImageBuffer src = picture(3, 2, [](int x, int y, float* px) {
    setRgb(px, 0.1f * x, 0.9f, 0.2f * y);
    px[3] = 0.5f;
    // Colours are stored multiplied by alpha, so the callback has to scale them after lowering
    // alpha to 0.5.
    for (int c = 0; c < 3; ++c) px[c] *= px[3];
  });
  KeySettings s = greenScreen(0);
  // A grey key has no chroma to measure a share against. The matte then has to stay 1 instead of
  // coming from a division by zero, and the keyed picture equals the source.
  s.keyColor[0] = s.keyColor[1] = s.keyColor[2] = 0.5f;
  ImageBuffer out;
  keyImage(src, out, s);
  ASSERT_EQ(out.pixels.size(), src.pixels.size());
  for (std::size_t i = 0; i < src.pixels.size(); ++i) EXPECT_NEAR(out.pixels[i], src.pixels[i], 1e-6) << i;
}

TEST(Keyer, QualifierWithEverythingDisabledSelectsAll) {
  const ImageBuffer src =
      picture(2, 2, [](int x, int y, float* px) { setRgb(px, 0.3f * x, 0.2f, 0.5f * y); });
  KeySettings s;
  // Method 1 keys by the qualifier, and what it selects is removed. With no range enabled all
  // pixels are selected, so colour and alpha both come out as 0.
  s.method = 1;
  ImageBuffer out;
  keyImage(src, out, s);
  for (float v : out.pixels) EXPECT_EQ(v, 0.0f);

  // A luminance range picks only the bright half.
  s.lum = range(0.5, 1.0);
  const ImageBuffer steps = picture(2, 1, [](int x, int, float* px) { setRgb(px, x, x, x); });
  s.output = 1;
  // White lies in 0.5..1, is selected and gets matte 0; black is left out and keeps matte 1.
  keyImage(steps, out, s);
  EXPECT_EQ(matteAt(out, 0, 0), 1.0f);
  EXPECT_EQ(matteAt(out, 1, 0), 0.0f);
}

TEST(Keyer, LevelsAndClips) {
  // Mattes 0.2, 0.5 and 0.8 pulled as screen shares 0.8, 0.5, 0.2 of a green mix.
  const float mattes[] = {0.2f, 0.5f, 0.8f, 0.45f, 0.55f};
  const ImageBuffer src = picture(5, 1, [&](int x, int, float* px) {
    const float a = 1.0f - mattes[x];
    setRgb(px, (1 - a) * 0.4f, a + (1 - a) * 0.4f, (1 - a) * 0.4f);
  });
  // Both of the first two rows stretch 0.2..0.8 to 0..1, so 0.45 becomes 0.25 / 0.6, about 0.417.
  // With both clips at 0.5 that stretch would divide by zero; it turns into a step where 0.5
  // itself stays 0 and 0.55 becomes 1.
  struct Case {
    const char* what;
    double cleanBackground, cleanForeground, blackClip, whiteClip;
    float expected[5];
  } cases[] = {
      {"clean 0.2 / 0.2", 0.2, 0.2, 0, 1, {0, 0.5f, 1, 0.25f / 0.6f, 0.35f / 0.6f}},
      {"clip 0.2 .. 0.8", 0, 0, 0.2, 0.8, {0, 0.5f, 1, 0.25f / 0.6f, 0.35f / 0.6f}},
      {"clip at one point is a threshold", 0, 0, 0.5, 0.5, {0, 0, 1, 0, 1}},
      {"not-a-number levels take their defaults", kNaN, kNaN, kNaN, kNaN, {0.2f, 0.5f, 0.8f, 0.45f, 0.55f}},
  };
  for (const Case& c : cases) {
    KeySettings s = greenScreen();
    s.cleanBackground = c.cleanBackground;
    s.cleanForeground = c.cleanForeground;
    s.blackClip = c.blackClip;
    s.whiteClip = c.whiteClip;
    ImageBuffer out;
    keyImage(src, out, s);
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(matteAt(out, x, 0), c.expected[x], 1e-4) << c.what << " at " << x;
  }
}

// Green background, grey squares: foreground where `solid` says.
ImageBuffer maskPicture(int w, int h, const std::function<bool(int, int)>& solid) {
  return picture(w, h, [&](int x, int y, float* px) {
    if (solid(x, y))
      setRgb(px, 0.5f, 0.5f, 0.5f);
    else
      setRgb(px, 0.0f, 1.0f, 0.0f);
  });
}

// The far edges are exclusive: a box at 6 with size 5 covers 6 to 10.
bool inBox(int x, int y, int x0, int y0, int size) {
  return x >= x0 && x < x0 + size && y >= y0 && y < y0 + size;
}

TEST(Keyer, CleaningRemovesSpecksAndFillsHoles) {
  const auto specks = [](int x, int y) { return inBox(x, y, 2, 2, 3) || inBox(x, y, 10, 10, 6); };
  KeySettings s = greenScreen();
  // The outcome is that of shrinking by 2 and growing back by 2. A 3 x 3 speck has no room for the
  // 5 x 5 window and vanishes for good, while the 6 x 6 box survives as a 2 x 2 core and regains
  // its exact outline.
  s.cleanBlack = 2;
  ImageBuffer out;
  keyImage(maskPicture(20, 20, specks), out, s);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(matteAt(out, x, y), inBox(x, y, 10, 10, 6) ? 1.0f : 0.0f) << x << "," << y;

  const auto holed = [](int x, int y) { return !inBox(x, y, 8, 8, 3); };
  // Starts from fresh settings so that the speck removal above does not act on this picture as
  // well.
  s = greenScreen();
  // The mirror case: growing by 2 closes the 3 x 3 hole, and shrinking back finds no background
  // left to reopen it.
  s.cleanWhite = 2;
  keyImage(maskPicture(20, 20, holed), out, s);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(matteAt(out, x, y), 1.0f) << x << "," << y;
}

TEST(Keyer, ShrinkGrowMovesTheEdgeByWholePixels) {
  const auto block = [](int x, int y) { return inBox(x, y, 6, 6, 5); };
  // The block covers 6..10. Growing by 2 gives 4..12, and shrinking by 1 gives 7..9. Fractions
  // round to the nearest whole pixel, 1.5 to 2 and -2.4 to -2, and NaN counts as no change.
  struct Case {
    double amount;
    int x0, size;
  } cases[] = {{2, 4, 9}, {-1, 7, 3}, {1.5, 4, 9}, {-2.4, 8, 1}, {kNaN, 6, 5}};
  for (const Case& c : cases) {
    KeySettings s = greenScreen();
    s.shrinkGrow = c.amount;
    ImageBuffer out;
    keyImage(maskPicture(17, 17, block), out, s);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 17; ++x)
        ASSERT_EQ(matteAt(out, x, y), inBox(x, y, c.x0, c.x0, c.size) ? 1.0f : 0.0f)
            << c.amount << " " << x << "," << y;
  }
}

TEST(Keyer, SoftenRatioChoosesTheSideOfTheEdge) {
  const auto leftHalf = [](int x, int) { return x < 10; };
  const ImageBuffer src = maskPicture(20, 3, leftHalf);
  ImageBuffer out;
  // At ratio 1 the soft edge may lie only in the background, at -1 only in the foreground, and at
  // 0 it spreads to both sides. The foreground ends at x = 9.
  for (double ratio : {1.0, -1.0, 0.0}) {
    KeySettings s = greenScreen();
    s.soften = 5;
    s.inOutRatio = ratio;
    keyImage(src, out, s);
    bool inside = false, outside = false;  // the edge spread into the foreground / background
    for (int x = 0; x < 20; ++x) {
      const float m = matteAt(out, x, 1);
      if (x < 10 && m < 1.0f) inside = true;
      if (x >= 10 && m > 0.0f) outside = true;
    }
    EXPECT_EQ(inside, ratio <= 0.0) << ratio;
    EXPECT_EQ(outside, ratio >= 0.0) << ratio;
  }
}

TEST(Keyer, DespillTakesTheScreenCastOut) {
  // Pure screen colour despilled is the screen's own grey; a red keeps its colour.
  const ImageBuffer src = picture(2, 1, [](int x, int, float* px) {
    if (x == 0)
      setRgb(px, 0, 1, 0);
    else
      setRgb(px, 1, 0, 0);
  });
  KeySettings s = greenScreen(2);
  // Output 2 shows the despilled colours without applying the matte, so alpha stays 1 even on the
  // pure screen pixel. Its grey is 0.7152 because despilling keeps the luminance of green.
  s.despill = 1;
  ImageBuffer out;
  keyImage(src, out, s);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(0, 0)[c], 0.7152f, 1e-6) << c;
  EXPECT_EQ(out.at(0, 0)[3], 1.0f);
  EXPECT_EQ(out.at(1, 0)[0], 1.0f);
  EXPECT_EQ(out.at(1, 0)[1], 0.0f);
  // Half strength goes halfway from the pixel to that grey: red rises from 0 to 0.3576 and green
  // falls from 1 to 0.8576.
  s.despill = 0.5;
  keyImage(src, out, s);
  EXPECT_NEAR(out.at(0, 0)[0], 0.5f * 0.7152f, 1e-6);
  EXPECT_NEAR(out.at(0, 0)[1], 1.0f - 0.5f * 0.2848f, 1e-6);
}

TEST(Keyer, OutputsAndPreviews) {
  // Matte 0.25 (a 0.75 screen share), premultiplied at alpha 0.5.
  const ImageBuffer src = picture(1, 1, [](int, int, float* px) {
    // Colour before premultiplying is (0.1, 0.85, 0.1), an excess of 0.75. The keyer has to divide
    // by alpha first; on the stored values the excess would be 0.375 and the matte 0.625.
    setRgb(px, 0.25f * 0.4f * 0.5f, (0.75f + 0.25f * 0.4f) * 0.5f, 0.25f * 0.4f * 0.5f);
    px[3] = 0.5f;
  });
  const float* in = src.at(0, 0);
  const float m = 0.25f;
  // Output 0 scales colour and alpha by the matte, 1 shows the matte, 2 the whole picture and 3
  // the removed part, which unknown outputs such as 7 also give. Preview 1 shows the chosen
  // output's alpha as grey, while 2, 3 and 4 replace the output by the removed part, the kept part
  // and the source. Preview 9 is unknown and changes nothing.
  struct Case {
    int output, preview;
    bool invert;
    float expected[4];
  } cases[] = {
      {1, 0, false, {m, m, m, 1}},
      {1, 1, false, {1, 1, 1, 1}},
      {0, 1, false, {m * 0.5f, m * 0.5f, m * 0.5f, 1}},
      {0, 0, false, {in[0] * m, in[1] * m, in[2] * m, m * 0.5f}},
      {2, 0, false, {in[0], in[1], in[2], 0.5f}},
      {3, 0, false, {in[0] * (1 - m), in[1] * (1 - m), in[2] * (1 - m), 0.5f * (1 - m)}},
      {1, 0, true, {1 - m, 1 - m, 1 - m, 1}},
      {1, 2, false, {in[0] * (1 - m), in[1] * (1 - m), in[2] * (1 - m), 0.5f * (1 - m)}},
      {1, 3, false, {in[0] * m, in[1] * m, in[2] * m, 0.5f * m}},
      {1, 4, false, {in[0], in[1], in[2], in[3]}},
      {1, 9, false, {m, m, m, 1}},
      {7, 0, false, {in[0] * (1 - m), in[1] * (1 - m), in[2] * (1 - m), 0.5f * (1 - m)}},
  };
  for (const Case& c : cases) {
    KeySettings s = greenScreen(c.output);
    s.preview = c.preview;
    s.invert = c.invert;
    ImageBuffer out;
    keyImage(src, out, s);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(out.pixels[std::size_t(i)], c.expected[i], 1e-5)
          << "output " << c.output << " preview " << c.preview << " channel " << i;
  }
}

TEST(Keyer, PreBlurPullsFromTheSoftenedColour) {
  // One green pixel among greys: blurred, its screen share spreads and drops below 1.
  const ImageBuffer src = picture(9, 9, [](int x, int y, float* px) {
    if (x == 4 && y == 4)
      setRgb(px, 0, 1, 0);
    else
      setRgb(px, 0.4f, 0.4f, 0.4f);
  });
  KeySettings s = greenScreen();
  ImageBuffer out;
  keyImage(src, out, s);
  EXPECT_EQ(matteAt(out, 4, 4), 0.0f);
  EXPECT_EQ(matteAt(out, 3, 4), 1.0f);
  // The matte is now measured on blurred colours. The centre pixel mixes with its grey neighbours
  // and loses most of its screen share, while the neighbour picks some up and drops below 1.
  s.preBlur = 1;
  keyImage(src, out, s);
  EXPECT_GT(matteAt(out, 4, 4), 0.5f);
  EXPECT_LT(matteAt(out, 3, 4), 1.0f);
}

TEST(Keyer, EmptyAndBrokenInputsLeaveAResetPicture) {
  ImageBuffer out(3, 3);
  // The destination starts at 3 x 3 so that a stale picture left behind by an early return would
  // be noticed.
  keyImage(ImageBuffer(), out, KeySettings());
  EXPECT_EQ(out.width, 0);
  EXPECT_TRUE(out.pixels.empty());

  // A NaN pixel and NaN radii disturb no other pixel.
  ImageBuffer src = maskPicture(6, 6, [](int x, int) { return x < 3; });
  // The broken pixel lies in the foreground half and is itself expected to come out as 1, like its
  // neighbours.
  src.at(0, 0)[0] = std::nanf("");
  KeySettings s = greenScreen();
  s.soften = kNaN;
  s.preBlur = kNaN;
  // An infinite radius has to count as no cleaning. Taken as a huge one, the shrink would reach
  // green from any pixel and wipe out the foreground.
  s.cleanBlack = std::numeric_limits<double>::infinity();
  s.gain = kNaN;
  keyImage(src, out, s);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(matteAt(out, x, y), x < 3 ? 1.0f : 0.0f) << x << "," << y;
}

TEST(MattePlanes, GrowShrinkAndBlurSpreadOverThreadsGiveTheSameBits) {
  // Several row groups of 16 and column strips of 64, the last of each cut short.
  const int w = 217, h = 75;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  // Holds three values per pixel for the strided case. The other cases treat its first w * h
  // values as a plain plane.
  std::vector<float> plane(std::size_t(w) * h * 3);
  for (float& v : plane) v = value(random);
  struct Case {
    const char* what;
    std::function<void(float*, const RowParallel&)> run;
  } cases[] = {
      {"grow 3", [&](float* p, const RowParallel& par) { growShrink(p, w, h, 3, par); }},
      {"shrink 40", [&](float* p, const RowParallel& par) { growShrink(p, w, h, -40, par); }},
      {"blur 2", [&](float* p, const RowParallel& par) { blurPlane(p, w, h, 1, 2, par); }},
      {"blur 9, every third value",
       [&](float* p, const RowParallel& par) { blurPlane(p + 1, w, h, 3, 9, par); }},
  };
  for (const Case& c : cases) {
    std::vector<float> alone = plane, spread = plane;
    // An empty RowParallel is the run without threads that serves as the reference.
    c.run(alone.data(), {});
    c.run(spread.data(), picops::threadedRows(3));
    // Float sums depend on the order of addition, so equal bits show that the way rows and columns
    // are split does not enter the arithmetic.
    EXPECT_EQ(spread, alone) << c.what;
  }
}

TEST(Keyer, SpreadOverThreadsGivesTheSameBits) {
  const ImageBuffer src = picops::noisePicture(173, 59, 21, -0.1f, 1.2f);
  // The three settings take different routes: despill with the keyed picture, the blur and
  // clean-up steps on the matte, and the qualifier with the removed part as output.
  KeySettings despilled = greenScreen(0);
  despilled.despill = 0.8;
  KeySettings cleaned = greenScreen(1);
  cleaned.preBlur = 4;
  cleaned.cleanBlack = 2;
  cleaned.soften = 3;
  cleaned.inOutRatio = 0.5;
  cleaned.blackClip = 0.1;
  KeySettings qualified = greenScreen(3);
  qualified.method = 1;
  qualified.hue = {true, 60.0, 180.0, 20.0, 20.0};
  const KeySettings cases[] = {despilled, cleaned, qualified};
  for (const KeySettings& s : cases) {
    ImageBuffer alone, spread;
    keyImage(src, alone, s);
    keyImage(src, spread, s, picops::threadedRows(5));
    EXPECT_EQ(spread.pixels, alone.pixels) << "method " << s.method << " output " << s.output;
  }
}

}  // namespace keying_test
}  // namespace nuvrel
