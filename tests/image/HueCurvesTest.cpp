/*
 * Checks the three hue curves from control points to pixels. Points are tidied onto a hue circle
 * where 0 and 1 meet, interpolated without overshoot, and sampled into tables of changes; the
 * pixel warp reads those tables by hue and fades them out at low chroma. Later tests cover the
 * editing calls, which keep points sorted and spaced and report the resulting index, and the
 * histogram. Expected colours are derived by hand from luma and chroma, so a change to either
 * definition breaks several tests at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/image/HueCurves.h"

namespace nuvrel {
namespace hue_curves_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// The weights sum to 1, so adding the same amount to all three channels raises luma by that
// amount; the half-turn test relies on this.
float luma709(const float* c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

HueCurveTables tablesWith(HueCurve which, const Curve& curve) {
  // The other curves stay empty, which counts as identity, so the chosen curve acts alone.
  std::array<Curve, kHueCurveCount> curves;
  curves[std::size_t(which)] = curve;
  return hueCurveTables(curves, 4096);
}

TEST(HueCurveModel, Names) {
  EXPECT_STREQ(hueCurveName(0), "Hue vs Hue");
  EXPECT_STREQ(hueCurveName(1), "Hue vs Saturation");
  EXPECT_STREQ(hueCurveName(2), "Hue vs Luminance");
  EXPECT_STREQ(hueCurveName(3), "");
  EXPECT_STREQ(hueCurveName(-1), "");
}

TEST(HueCurveModel, TidyingWrapsAndMergesAcrossTheSeam) {
  // Hue wraps while height clamps: 1.25 becomes 0.25, -0.25 becomes 0.75, and height 2.0 becomes
  // 1. Points with a NaN in either coordinate are dropped, and the rest come out sorted.
  const Curve t = tidyHueCurve({{1.25, 0.7}, {-0.25, 2.0}, {kNaN, 0.5}, {0.5, kNaN}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (CurvePoint{0.25, 0.7}));
  EXPECT_EQ(t[1], (CurvePoint{0.75, 1.0}));
  // These two are 5e-7 apart across the seam, so they merge, and the one at 0 keeps its height.
  const Curve seam = tidyHueCurve({{0.0, 0.5}, {0.9999995, 0.9}});
  ASSERT_EQ(seam.size(), 1u);
  EXPECT_EQ(seam[0].y, 0.5);
}

TEST(HueCurveModel, IdentityCurvesAreOff) {
  for (const Curve& c : {Curve{}, Curve{{0.2, 0.5}, {0.7, 0.5}}, Curve{{0.4, 0.5 + 1e-10}}}) {
    EXPECT_TRUE(isIdentityHueCurve(c));
    EXPECT_TRUE(tablesWith(HueCurve::HueVsSaturation, c).identity());
  }
  EXPECT_FALSE(isIdentityHueCurve({{0.2, 0.5}, {0.7, 0.6}}));
  const float red[4] = {0.8f, 0.1f, 0.2f, 1.0f};
  float out[4];
  hueCurvesPixel(hueCurveTables({}, 4096), red, out);
  EXPECT_EQ(std::memcmp(red, out, sizeof out), 0);
}

TEST(HueCurveValues, SinglePointIsConstant) {
  const Curve one = {{0.3, 0.8}};
  for (double h : {0.0, 0.3, 0.77, -4.2}) EXPECT_EQ(hueCurveValue(one, h), 0.8);
  const std::vector<float> lut = hueCurveLut(one, 16);
  ASSERT_EQ(lut.size(), 16u);
  for (float v : lut) EXPECT_EQ(v, 0.8f);
  EXPECT_EQ(hueCurveValue({}, 0.4), 0.5);
  // A requested size of 0 still yields one entry.
  EXPECT_EQ(hueCurveLut({}, 0).size(), 1u);
}

TEST(HueCurveValues, BumpIsSmoothSymmetricAndBounded) {
  // Hue 0.125 is a quarter of the way to the peak, so the smoothstep there is 3 * 0.0625 - 2 *
  // 0.015625 = 0.15625 and the value is 0.578125.
  const Curve bump = {{0.0, 0.5}, {0.5, 1.0}};
  EXPECT_EQ(hueCurveValue(bump, 0.0), 0.5);
  EXPECT_EQ(hueCurveValue(bump, 0.5), 1.0);
  double previous = 0.5;
  for (int i = 1; i <= 50; ++i) {
    const double h = i / 100.0;
    const double v = hueCurveValue(bump, h);
    EXPECT_NEAR(v, hueCurveValue(bump, 1.0 - h), 1e-12) << h;
    EXPECT_LE(v, 1.0);
    EXPECT_GE(v, previous) << h;  // rising all the way from 0 to 0.5
    previous = v;
  }
  // Zero slopes at both points: the Hermite cubic is a smoothstep between them.
  EXPECT_NEAR(hueCurveValue(bump, 0.125), 0.5 + 0.5 * (3 * 0.0625 - 2 * 0.015625), 1e-12);
}

TEST(HueCurveValues, PeriodicAtTheSeam) {
  const Curve c = {{0.1, 0.2}, {0.4, 0.9}, {0.8, 0.6}};
  for (double h : {0.0, 0.05, 0.1, 0.33, 0.95})
    for (int turns : {-2, -1, 1, 3}) EXPECT_NEAR(hueCurveValue(c, h + turns), hueCurveValue(c, h), 1e-9) << h;
  EXPECT_NEAR(hueCurveValue(c, 1.0 - 1e-9), hueCurveValue(c, 0.0), 1e-7);
  const std::vector<float> lut = hueCurveLut(c, 8);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(lut[std::size_t(i)], float(hueCurveValue(c, i / 8.0))) << i;
  // The lookup table wraps its last entry onto its first.
  const HueCurveTable table{{0.0f, 1.0f, 2.0f, 3.0f}};
  // Position 0.875 * 4 = 3.5 lies halfway between entry 3 and entry 0, giving (3 + 0) / 2. Without
  // the wrap it would read past the end.
  EXPECT_FLOAT_EQ(table.sample(0.875f), 1.5f);
  EXPECT_FLOAT_EQ(table.sample(0.375f), 1.5f);
  EXPECT_NEAR(table.sample(std::nextafter(1.0f, 0.0f)), 0.0f, 1e-5f);
}

TEST(HueCurveValues, MonotoneBetweenNeighboursOnRandomCurves) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    Curve c;
    for (int i = 0; i < 2 + trial % 6; ++i) c.push_back({unit(rng), unit(rng)});
    const Curve t = tidyHueCurve(c);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const CurvePoint a = t[i];
      // The last segment runs on to the first point one turn later, so the seam is held to the
      // same bounds.
      const CurvePoint b = i + 1 < t.size() ? t[i + 1] : CurvePoint{t[0].x + 1.0, t[0].y};
      EXPECT_NEAR(hueCurveValue(c, a.x), a.y, 1e-12);
      double previous = a.y;
      for (int k = 1; k < 20; ++k) {
        const double v = hueCurveValue(c, a.x + (b.x - a.x) * k / 20.0);
        EXPECT_GE(v, std::min(a.y, b.y) - 1e-12);
        EXPECT_LE(v, std::max(a.y, b.y) + 1e-12);
        // Neighbours of equal height pass through both checks, which forces the segment between
        // them to be flat.
        if (b.y >= a.y) {
          EXPECT_GE(v, previous - 1e-12);
        }
        if (b.y <= a.y) {
          EXPECT_LE(v, previous + 1e-12);
        }
        previous = v;
      }
    }
  }
}

TEST(HueTables, ChangesAtFullWeight) {
  const HueCurveTables turn = tablesWith(HueCurve::HueVsHue, {{0.2, 1.0}});
  ASSERT_EQ(turn.tables[0].values.size(), 4096u);
  // Tables hold changes, not heights: 1.0 is 0.5 above neutral and becomes a turn of pi, while a
  // luminance height of 0.25 becomes 2 * (0.25 - 0.5) = -0.5. A single point makes the curve
  // constant, so the index read does not matter.
  EXPECT_NEAR(turn.tables[0].values[17], kPi, 1e-6);
  EXPECT_TRUE(turn.tables[1].empty());
  const HueCurveTables gain = tablesWith(HueCurve::HueVsLuminance, {{0.2, 0.25}});
  EXPECT_NEAR(gain.tables[2].values[100], -0.5f, 1e-7);
}

TEST(HueColour, HueChromaWeightAndSpectrum) {
  struct Case {
    float rgb[3];
    float hue, chroma;
  } cases[] = {
      {{1, 0, 0}, 0.0f, 1.0f},
      {{0, 1, 0}, 1.0f / 3, 1.0f},
      {{0, 0, 1}, 2.0f / 3, 1.0f},
      {{1, 1, 0}, 1.0f / 6, 1.0f},
      {{1, 0, 1}, 5.0f / 6, 1.0f},
      {{0.4f, 0.4f, 0.4f}, 0.0f, 0.0f},
      {{0.575f, 0.5f, 0.5f}, 0.0f, 0.075f},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes an output that was left unwritten fail, even for grey, whose hue and
    // chroma must both be set to 0.
    float hue = -1, chroma = -1;
    hueAndChroma(c.rgb, hue, chroma);
    EXPECT_NEAR(hue, c.hue, 1e-6) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
    EXPECT_NEAR(chroma, c.chroma, 1e-6);
    EXPECT_GE(hue, 0.0f);
    EXPECT_LT(hue, 1.0f);
  }
  EXPECT_EQ(hueCurveWeight(0.0f), 0.0f);
  EXPECT_EQ(hueCurveWeight(std::nanf("")), 0.0f);
  EXPECT_NEAR(hueCurveWeight(0.075f), 0.5f, 1e-6);
  EXPECT_EQ(hueCurveWeight(0.15f), 1.0f);
  EXPECT_EQ(hueCurveWeight(3.0f), 1.0f);

  struct Spectrum {
    double hue;
    float rgb[3];
  } spectrum[] = {
      {0.0, {1, 0, 0}}, {1.0 / 3, {0, 1, 0}}, {1.0 / 6, {1, 1, 0}}, {1.5, {0, 1, 1}}, {-1.0 / 3, {0, 0, 1}}};
  for (const Spectrum& s : spectrum) {
    float rgb[3];
    hueSpectrumColor(s.hue, rgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], s.rgb[i], 1e-6) << s.hue << " channel " << i;
  }
}

TEST(HueCurvesPixelWarp, GreysAndTransparentPixelsPassBitForBit) {
  const HueCurveTables t = tablesWith(HueCurve::HueVsLuminance, {{0.0, 1.0}});
  const float cases[][4] = {
      {0.3f, 0.3f, 0.3f, 1}, {2, 2, 2, 0.5f}, {0, 0, 0, 1}, {1, 0, 0, 0}, {1, 0, 0, 1e-7f}};
  for (const auto& in : cases) {
    float out[4];
    hueCurvesPixel(t, in, out);
    EXPECT_EQ(std::memcmp(in, out, sizeof out), 0) << in[0] << " " << in[3];
  }
}

TEST(HueCurvesPixelWarp, HalfTurnMakesACyanOfTheSameLuma) {
  const HueCurveTables t = tablesWith(HueCurve::HueVsHue, {{0.0, 1.0}});
  // Red turned by pi: (-2/3, 1/3, 1/3) shifted to luma 0.2126, then pulled towards grey until red is 0.
  const double l = 0.2126, shift = l - (0.7874 - 2 * 0.2126) / 3.0;
  // The shift is about 0.0919, which leaves red at lo = -0.5748. Scaling around luma by k = 0.2126
  // / 0.7874 = 0.27 brings red to 0 and keeps luma, and the other channels land at about 0.27,
  // stored as 0.135 at alpha 0.5.
  const double lo = -2.0 / 3 + shift, k = l / (l - lo);
  const double cyan = l + (1.0 / 3 + shift - l) * k;
  float px[4] = {0.5f, 0.0f, 0.0f, 0.5f};
  hueCurvesPixel(t, px, px);
  EXPECT_NEAR(px[0], 0.0f, 1e-5);
  EXPECT_NEAR(px[1], cyan * 0.5, 1e-5);
  EXPECT_NEAR(px[2], cyan * 0.5, 1e-5);
  EXPECT_NEAR(cyan, 0.27, 0.005);
  EXPECT_EQ(px[3], 0.5f);

  // A super-white red is turned but not squeezed.
  float hot[4] = {2.0f, 0.0f, 0.0f, 1.0f};
  hueCurvesPixel(t, hot, hot);
  // Input above 1 skips the squeeze, so red stays negative at about -1.15 while luma is still
  // kept.
  EXPECT_NEAR(luma709(hot), 2 * l, 1e-5);
  EXPECT_NEAR(hot[0], -4.0 / 3 + 2 * shift, 1e-5);
  EXPECT_NEAR(hot[1], 2.0 / 3 + 2 * shift, 1e-5);
}

TEST(HueCurvesPixelWarp, LowChromaGetsTheCurvesAtPartWeight) {
  // Chroma 0.075 is weight 0.5: a saturation gain of 2 becomes 1.5.
  const HueCurveTables t = tablesWith(HueCurve::HueVsSaturation, {{0.5, 1.0}});
  float px[4] = {0.575f, 0.5f, 0.5f, 1.0f};
  const float before = luma709(px);
  // The same array is input and output, so the warp must not read a channel after overwriting it.
  hueCurvesPixel(t, px, px);
  EXPECT_NEAR(px[0] - px[1], 1.5f * 0.075f, 1e-5);
  EXPECT_NEAR(px[1], px[2], 1e-6);
  EXPECT_NEAR(luma709(px), before, 1e-5);
}

TEST(HueCurvesPixelWarp, LuminanceCurveClampsInGamutColours) {
  const HueCurveTables t = tablesWith(HueCurve::HueVsLuminance, {{0.0, 1.0}});  // doubles luma
  float px[4] = {0.0f, 0.0f, 0.9f, 1.0f};                                       // blue, luma 0.065
  // Simply doubling blue would give 1.8. The result must reach luma 0.13 with the channels still
  // inside 0..1.
  hueCurvesPixel(t, px, px);
  EXPECT_NEAR(luma709(px), 2 * 0.0722f * 0.9f, 1e-5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(px[i], -1e-6f);
    EXPECT_LE(px[i], 1.0f + 1e-6f);
  }

  ImageBuffer p(2, 1);
  std::copy(px, px + 4, p.at(0, 0));
  const std::vector<float> before = p.pixels;
  // Identity tables must leave the buffer exactly as it was; the second call then changes only the
  // opaque pixel.
  applyHueCurves(p, hueCurveTables({}, 64));
  EXPECT_EQ(p.pixels, before);
  applyHueCurves(p, t);
  EXPECT_NE(p.pixels, before);
  EXPECT_EQ(p.at(1, 0)[3], 0.0f);  // the transparent pixel stays
}

TEST(HueCurveEdits, AddingPoints) {
  Curve c = {{0.0005, 0.5}, {0.5, 0.5}};
  // Points must stay at least 1/360, about 0.0028, apart, measured around the circle. Success
  // returns the index in sorted order, and -1 means nothing was added.
  EXPECT_EQ(addHueCurvePoint(c, 0.999, 0.7), -1);  // 0.0015 away across the seam
  EXPECT_EQ(addHueCurvePoint(c, 0.5 + 0.5 / 360, 0.7), -1);
  EXPECT_EQ(addHueCurvePoint(c, kNaN, 0.7), -1);
  EXPECT_EQ(addHueCurvePoint(c, 0.2, kNaN), -1);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(addHueCurvePoint(c, 1.25, 3.0), 1);
  EXPECT_EQ(c[1], (CurvePoint{0.25, 1.0}));
  EXPECT_EQ(addHueCurvePoint(c, 0.9, 0.1), 3);
  Curve full;
  for (int i = 0; i < 32; ++i) full.push_back({i / 32.0, 0.5});
  // The spot is midway between two points and far enough from both, so it is the count of 32 that
  // refuses it.
  EXPECT_EQ(addHueCurvePoint(full, 0.5 / 32, 0.5), -1);
}

TEST(HueCurveEdits, MovingPoints) {
  Curve c = {{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}};
  EXPECT_EQ(moveHueCurvePoint(c, 1, 0.95, 0.6), 1);  // stops 1/360 short of its right neighbour
  EXPECT_NEAR(c[1].x, 0.9 - 1.0 / 360, 1e-12);
  EXPECT_EQ(c[1].y, 0.6);
  // Crossing the seam re-sorts the curve, so a caller must go on with the returned index: 1.05
  // wraps to 0.05 and the point moves from index 2 to 0.
  EXPECT_EQ(moveHueCurvePoint(c, 2, 1.05, 0.3), 0);  // across the seam: now first
  EXPECT_NEAR(c[0].x, 0.05, 1e-12);
  EXPECT_NEAR(c[1].x, 0.1, 1e-12);

  Curve single = {{0.3, 0.5}};
  EXPECT_EQ(moveHueCurvePoint(single, 0, 1.1, 0.5), 0);
  EXPECT_NEAR(single[0].x, 0.1, 1e-12);

  const Curve before = c;
  EXPECT_EQ(moveHueCurvePoint(c, 3, 0.2, 0.2), -1);
  EXPECT_EQ(moveHueCurvePoint(c, -1, 0.2, 0.2), -1);
  // A non-finite target leaves the point alone but still returns its index; only a bad index gives
  // -1.
  EXPECT_EQ(moveHueCurvePoint(c, 2, kNaN, 0.2), 2);
  EXPECT_EQ(moveHueCurvePoint(c, 2, 0.3, std::numeric_limits<double>::infinity()), 2);
  EXPECT_EQ(c, before);

  Curve tight = {{0.1, 0.5}, {0.102, 0.5}, {0.104, 0.5}};
  // The neighbours are 0.004 apart, less than the 2/360 needed to keep the spacing on both sides.
  EXPECT_EQ(moveHueCurvePoint(tight, 1, 0.5, 0.5), 1);
  EXPECT_NEAR(tight[1].x, 0.102, 1e-12);  // no room: the midpoint of its neighbours
}

TEST(HueCurveEdits, RemovingAndPinnedPoints) {
  Curve c = {{0.4, 0.7}};
  EXPECT_FALSE(removeHueCurvePoint(c, 1));
  EXPECT_FALSE(removeHueCurvePoint(c, -1));
  EXPECT_TRUE(removeHueCurvePoint(c, 0));
  EXPECT_TRUE(c.empty());

  // Three points are added, the centre and one 1/18 of a turn to each side; the left one wraps to
  // 17/18.
  EXPECT_EQ(addHuePoints(c, 0.0), 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0].x, 0.0, 1e-12);
  EXPECT_NEAR(c[1].x, 1.0 / 18, 1e-12);
  EXPECT_NEAR(c[2].x, 17.0 / 18, 1e-12);
  for (const CurvePoint& p : c) EXPECT_EQ(p.y, 0.5);
  EXPECT_EQ(addHuePoints(c, kNaN), -1);

  // On a shaped curve the new points take the values the curve had there.
  Curve shaped = {{0.0, 0.2}, {0.5, 0.9}};
  const double at[] = {0.3, 0.3 - 1.0 / 18, 0.3 + 1.0 / 18};
  double values[3];
  // The values must be read before the insertion, since new points reshape the curve between them.
  for (int i = 0; i < 3; ++i) values[i] = hueCurveValue(shaped, at[i]);
  const int centre = addHuePoints(shaped, 0.3);
  ASSERT_GE(centre, 0);
  EXPECT_NEAR(shaped[std::size_t(centre)].x, 0.3, 1e-12);
  ASSERT_EQ(shaped.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(hueCurveValue(shaped, at[i]), values[i], 1e-12) << i;
  // An existing point near the hue serves as the centre.
  EXPECT_EQ(addHuePoints(shaped, 0.3 + 0.5 / 360), centre);
  // The side points also fall within 1/360 of existing ones, so nothing is added.
  EXPECT_EQ(shaped.size(), 5u);
}

TEST(HueHistogramCounts, ChromaPerDegree) {
  ImageBuffer p(4, 1);
  const float pixels[4][4] = {
      {0.4f, 0.4f, 0.4f, 1.0f},                         // grey: counted, binned nowhere
      {0.557735f * 0.5f, 0.11547f * 0.5f, 0.0f, 0.5f},  // a = 0.5, b = 0.1: 11.3 degrees
      {2.0f, 0.0f, 0.0f, 1.0f},                         // chroma 2, capped at 1, bin 0
      {1.0f, 0.0f, 0.0f, 0.0f},                         // transparent: skipped
  };
  for (int x = 0; x < 4; ++x) std::copy(pixels[x], pixels[x] + 4, p.at(x, 0));
  // Colours are divided by alpha first. The second pixel has chroma sqrt(0.5² + 0.1²) =
  // sqrt(0.26), and atan2(0.1, 0.5) is 11.3 degrees, hence bin 11.
  const HueHistogram h = hueHistogram(p, 0);
  EXPECT_EQ(h.samples, 3);
  EXPECT_NEAR(h.bins[11], std::sqrt(0.26), 1e-4);
  EXPECT_NEAR(h.bins[0], 1.0f, 1e-6);
  // The sum over the bins proves that no chroma landed elsewhere.
  float total = 0;
  for (float b : h.bins) total += b;
  EXPECT_NEAR(total, 1.0f + std::sqrt(0.26f), 1e-4);

  ImageBuffer deviceOnly(3, 3);
  // The size still says 3 by 3 but there are no pixels to read, so the count must be 0.
  deviceOnly.pixels.clear();
  EXPECT_EQ(hueHistogram(deviceOnly, 0).samples, 0);
}

}  // namespace hue_curves_test
}  // namespace nuvrel
