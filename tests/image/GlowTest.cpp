/*
 * Checks the glow step by step and then as a whole. The steps are the bright pass with its soft
 * knee, the conversion to the working space, the plan of pyramid levels and their weights, and the
 * spreading of the light through that pyramid. Single values are compared with formulas worked by
 * hand, and the spread with plainSpread, a slow pyramid in doubles. The whole-picture tests then
 * rebuild glowImage in the same order: bright pass, spread, saturation, tint and intensity, blend,
 * and last the alpha.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "engine/image/Glow.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace {

using picops::constantPicture;
using picops::maxDifference;

// A NaN intensity counts as none. Output 1 shows the glow by itself, so even without intensity the
// picture changes, to black, and the step must not be skipped.
TEST(GlowIdentity, OnlyNoIntensityOverThePictureChangesNothing) {
  GlowSettings s;
  s.intensity = 0.0;
  EXPECT_TRUE(glowIdentity(s));
  s.intensity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(glowIdentity(s));
  s.intensity = 0.0;
  s.output = 1;
  EXPECT_FALSE(glowIdentity(s));
  s.output = 0;
  s.intensity = 0.1;
  EXPECT_FALSE(glowIdentity(s));
}

// The expected numbers fit a half width of 0.8 * 0.5 + 0.00001 = 0.40001: low is 0.8 - 0.40001,
// width is twice it, scale is 0.25 / 0.40001, and norm is 1 / (1 - 0.8) = 5. The small addition
// keeps the half width above 0, and so the scale finite, when threshold or softness is 0.
TEST(GlowKnee, BuildsTheSoftKnee) {
  const GlowKnee k = glowKnee(0.8, 0.5);
  EXPECT_FLOAT_EQ(k.threshold, 0.8f);
  EXPECT_FLOAT_EQ(k.low, 0.39999f);
  EXPECT_FLOAT_EQ(k.width, 0.80002f);
  EXPECT_NEAR(k.scale, 0.625f, 1e-4f);
  EXPECT_FLOAT_EQ(k.norm, 5.0f);
  // At threshold 1 the divisor 1 - threshold would be 0; the expected 20 is 1 / 0.05, so the
  // divisor has a floor.
  EXPECT_FLOAT_EQ(glowKnee(1.0, 0.5).norm, 20.0f);
  // Out of range and broken values clamp or count as 0.
  const GlowKnee broken = glowKnee(std::nan(""), 7.0);
  EXPECT_EQ(broken.threshold, 0.0f);
  EXPECT_FLOAT_EQ(broken.width, 0.00002f);
  EXPECT_FLOAT_EQ(glowKnee(3.0, -1.0).threshold, 1.0f);
}

TEST(GlowPrefilter, ZeroBelowTheKneeProportionalAboveIt) {
  const GlowKnee k = glowKnee(0.8, 0.5);
  // Brightness is also a divisor in the formula, so 0 and negative values have to give 0 before
  // any division.
  for (float b : {-1.0f, 0.0f, 0.2f, 0.39999f}) EXPECT_EQ(glowPrefilter(b, k), 0.0f) << b;
  for (float b : {1.3f, 2.0f, 10.0f}) EXPECT_NEAR(glowPrefilter(b, k), (b - 0.8f) / b * 5.0f, 1e-5f) << b;
  // Within the knee it rises with the square of the distance from its low end.
  const float b = 0.6f;
  // Here q is about 0.2, so the result is 0.625 * 0.04 / 0.6 * 5 = 0.208. At the upper end, 1.2,
  // the square gives 0.625 * 0.64 = 0.4, the same as 1.2 - 0.8, so the curve joins the straight
  // part without a step.
  const float q = b - k.low;
  EXPECT_NEAR(glowPrefilter(b, k), k.scale * q * q / b * k.norm, 1e-6f);
}

// The sign is put back after the power, since a negative base with a fractional exponent would
// give NaN: -0.5 becomes about -0.189. With linear light off the value passes through untouched.
TEST(GlowWorkingSpace, PowerOfTwoPointFourBothWays) {
  EXPECT_NEAR(glowToWorking(0.5f, true), std::pow(0.5f, 2.4f), 1e-7f);
  EXPECT_NEAR(glowToWorking(-0.5f, true), -std::pow(0.5f, 2.4f), 1e-7f);
  EXPECT_EQ(glowToWorking(0.5f, false), 0.5f);
  for (float v : {-2.0f, 0.0f, 0.3f, 1.0f, 4.0f})
    EXPECT_NEAR(glowFromWorking(glowToWorking(v, true), true), v, 1e-5f);
}

TEST(GlowLevels, PlansThePyramid) {
  // Size 2 is below 2.2, so log2(2 / 2.2) is negative and no reduction is planned; the light stays
  // as it is, at weight 1.
  const GlowLevels tiny = glowLevels(2.0, 0.8, 1920, 1080);
  ASSERT_EQ(tiny.lastLevel, 0);
  EXPECT_EQ(tiny.weights[0], 1.0f);

  // log2(4 / 2.2) is about 0.86, a fraction of the first step, so level 0 keeps 0.14 and level 1
  // takes 0.86. The weights then move smoothly as the size grows.
  const GlowLevels small = glowLevels(4.0, 0.8, 1920, 1080);
  const double h4 = std::log2(4.0 / 2.2);
  ASSERT_EQ(small.lastLevel, 1);
  EXPECT_NEAR(small.weights[0], 1.0 - h4, 1e-6);
  EXPECT_NEAR(small.weights[1], h4, 1e-6);
  EXPECT_EQ(small.widths[1], 960);
  EXPECT_EQ(small.heights[1], 540);

  // Size 50 on 1920 x 1080: h = log2(50 / 2.2), levels 0..5 weighted 0, 1, f, f^2, f^3, f^4 (h - 4).
  const double f = 0.8;
  const double h = std::log2(50.0 / 2.2);
  const double raw[] = {0, 1, f, f * f, f * f * f, f * f * f * f * (h - 4.0)};
  const double sum = std::accumulate(std::begin(raw), std::end(raw), 0.0);
  // h is about 4.51, so the last level gets only 0.51 of its full weight. The raw weights add up
  // to about 3.16, which makes the weight of level 1 about 0.32. Sizes halve rounding up, so the
  // heights run 1080, 540, 270, 135, 68, 34.
  const GlowLevels plan = glowLevels(50.0, f, 1920, 1080);
  ASSERT_EQ(plan.lastLevel, 5);
  ASSERT_EQ(plan.weights.size(), 6u);
  ASSERT_EQ(plan.widths.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(plan.weights[i], raw[i] / sum, 1e-6) << i;
  EXPECT_EQ(plan.widths[5], 60);
  EXPECT_EQ(plan.heights[5], 34);

  // Beyond the picture's levels (12 sizes down to 1 x 1): all of them, no fraction on the last.
  const GlowLevels huge = glowLevels(1e300, 0.5, 1920, 1080);
  // Level 11 is reached by halving 1920 eleven times, rounding up. Its weight is the full 0.5
  // times that of level 10, so a huge size can neither add levels below 1 x 1 nor thin out the
  // last one.
  ASSERT_EQ(huge.lastLevel, 11);
  EXPECT_EQ(huge.widths[11], 1);
  EXPECT_EQ(huge.heights[11], 1);
  EXPECT_NEAR(huge.weights[11] / huge.weights[10], 0.5, 1e-6);

  const GlowLevels one = glowLevels(50.0, 0.8, 1, 1);
  ASSERT_EQ(one.lastLevel, 0);
  EXPECT_EQ(one.weights[0], 1.0f);

  // Broken size and spread take 50 and 0.8.
  const GlowLevels broken = glowLevels(std::nan(""), std::nan(""), 1920, 1080);
  EXPECT_EQ(broken.weights, plan.weights);
  // A spread of 0 leaves only level 1: every weight but its own is 0.
  const GlowLevels tight = glowLevels(50.0, 0.0, 1920, 1080);
  EXPECT_EQ(tight.weights[1], 1.0f);
}

TEST(GlowSpread, KeepsAConstantLightConstant) {
  // Every filter of the pyramid is normalised and the weights add up to 1.
  const ImageBuffer light = constantPicture(37, 23, 0.4f, 0.2f, 0.8f, 0.0f);
  ImageBuffer spread;
  glowSpread(light, spread, glowLevels(50.0, 0.8, 37, 23));
  EXPECT_EQ(spread.width, 37);
  EXPECT_LT(maxDifference(spread, light), 1e-5);
}

// The spread written plainly from its description: 13-tap reductions down, 3 x 3 tents up.
struct PlainLevel {
  // px holds w * h pixels row by row, four doubles each.
  int w = 0, h = 0;
  std::vector<double> px;
  double at(int x, int y, int c) const { return px[(std::size_t(y) * w + x) * 4 + c]; }
  void read(double fx, double fy, double* out) const {  // bilinear, pixel-centre units, edges repeat
    // The lower clamp to 0 matters for int() below, which cuts toward 0 and equals the floor only
    // for values that are not negative.
    const double u = std::clamp(fx - 0.5, 0.0, double(w - 1)), v = std::clamp(fy - 0.5, 0.0, double(h - 1));
    const int x0 = int(u), y0 = int(v), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double a = u - x0, b = v - y0;
    for (int c = 0; c < 4; ++c)
      out[c] = (1 - b) * ((1 - a) * at(x0, y0, c) + a * at(x1, y0, c)) +
               b * ((1 - a) * at(x0, y1, c) + a * at(x1, y1, c));
  }
  // Reads this level for pixel (x, y) of the level twice as fine, whose centre lies at half its
  // coordinates here. For x = 3 that is u = 1.75, with reads at 0.75, 1.75 and 2.75 weighted 1, 2,
  // 1. The nine weights add up to 16, hence the division.
  void tent(int x, int y, double* out) const {
    const double u = (x + 0.5) * 0.5, v = (y + 0.5) * 0.5;
    double s[4];
    for (int c = 0; c < 4; ++c) out[c] = 0.0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        read(u + i, v + j, s);
        const double wgt = (i == 0 ? 2 : 1) * (j == 0 ? 2 : 1) / 16.0;
        for (int c = 0; c < 4; ++c) out[c] += wgt * s[c];
      }
  }
};

// The spread of `light` by `plan`, worked in doubles.
std::vector<double> plainSpread(const ImageBuffer& light, const GlowLevels& plan) {
  const int w0 = light.width, h0 = light.height;
  std::vector<PlainLevel> levels(1);
  levels[0] = {w0, h0, std::vector<double>(light.pixels.begin(), light.pixels.end())};
  for (int k = 1; k <= plan.lastLevel; ++k) {
    // A reference into the vector, so it must not be used after the push_back below, which may
    // move the levels.
    const PlainLevel& fine = levels.back();
    // Rounding up keeps the last odd column and row and stops the size from reaching 0: 45 becomes
    // 23, then 12, then 6.
    PlainLevel coarse{(fine.w + 1) / 2, (fine.h + 1) / 2, {}};
    coarse.px.assign(std::size_t(coarse.w) * coarse.h * 4, 0.0);
    for (int y = 0; y < coarse.h; ++y)
      for (int x = 0; x < coarse.w; ++x)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            // Of the 25 places 13 count: five at 0.125, the four at distance 2 along an axis at
            // 0.0625 and the four far corners at 0.03125. That is 0.625 + 0.25 + 0.125 = 1, so the
            // reduction keeps the level of the light.
            const int ax = std::abs(dx), ay = std::abs(dy);
            double wgt = 0.0;
            if (ax == ay && ax < 2)
              wgt = 0.125;  // centre and the four diagonal neighbours
            else if (ax + ay == 2 && ax != ay)
              wgt = 0.0625;
            else if (ax == 2 && ay == 2)
              wgt = 0.03125;
            if (wgt == 0.0) continue;
            double s[4];
            // The centre of coarse pixel x lies at 2x + 1 in fine units, on the corner between
            // fine pixels. Away from the edges a tap is therefore the mean of four fine pixels.
            fine.read(2 * x + 1 + dx, 2 * y + 1 + dy, s);
            for (int c = 0; c < 4; ++c) coarse.px[(std::size_t(y) * coarse.w + x) * 4 + c] += wgt * s[c];
          }
    levels.push_back(coarse);
  }
  const int L = plan.lastLevel;
  // The coarsest level has nothing below it to add, so it is weighted here, before the way up
  // starts.
  for (double& v : levels[L].px) v *= plan.weights[L];
  // Goes from coarse to fine, because the tent must read level k + 1 after it has gathered
  // everything coarser. The weight applies to the level's own light only, as the light coming up
  // already carries its weights. With L = 0 the loop does not run.
  for (int k = L - 1; k >= 0; --k) {
    PlainLevel next = levels[k];
    for (int y = 0; y < next.h; ++y)
      for (int x = 0; x < next.w; ++x) {
        double up[4];
        levels[k + 1].tent(x, y, up);
        for (int c = 0; c < 4; ++c) {
          double& v = next.px[(std::size_t(y) * next.w + x) * 4 + c];
          v = v * plan.weights[k] + up[c];
        }
      }
    levels[k] = next;
  }
  return levels[0].px;
}

TEST(GlowSpread, MatchesThePlainPyramid) {
  // log2(30 / 2.2) is about 3.77. The check makes sure that the comparison covers several steps
  // down and up; with a plan of one level it would prove little.
  ASSERT_GE(glowLevels(30.0, 0.7, 45, 27).lastLevel, 3);
  // Small and odd sizes too, where the 13 taps and the tents meet the edges on every side.
  struct Size {
    int w, h;
  };
  for (const Size sz : {Size{45, 27}, Size{4, 5}, Size{7, 6}, Size{8, 9}, Size{13, 4}, Size{70, 11}}) {
    const ImageBuffer noise = picops::noisePicture(sz.w, sz.h, 83);
    const GlowLevels levels = glowLevels(30.0, 0.7, sz.w, sz.h);
    const std::vector<double> want = plainSpread(noise, levels);
    ImageBuffer spread;
    glowSpread(noise, spread, levels);
    double most = 0.0;
    for (std::size_t i = 0; i < spread.pixels.size(); ++i)
      most = std::max(most, std::fabs(spread.pixels[i] - want[i]));
    EXPECT_LT(most, 1e-5) << sz.w << "x" << sz.h;
  }
}

// A single bright pixel in the exact middle of an odd-sized picture, so the places 4 to the right
// and 4 below must receive the same light.
TEST(GlowSpread, SpreadsAPointSymmetricallyWithoutLosingLight) {
  ImageBuffer light(33, 33);
  light.at(16, 16)[0] = 1.0f;
  ImageBuffer spread;
  glowSpread(light, spread, glowLevels(12.0, 0.8, 33, 33));
  double total = 0.0;
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) total += spread.at(x, y)[0];
  // The tolerance is wide because the filters are normalised for the pixel they write. That keeps
  // a constant picture exact, but lets the sum of a single point drift where edges repeat.
  EXPECT_NEAR(total, 1.0, 0.05);
  EXPECT_LT(spread.at(16, 16)[0], 0.5f);
  EXPECT_GT(spread.at(20, 16)[0], 0.0f);
  EXPECT_NEAR(spread.at(20, 16)[0], spread.at(16, 20)[0], 1e-6f);
}

// On a 1 x 1 picture the glow is the bright-pass light itself.
TEST(GlowImage, SpreadOverThreadsGivesTheSameBits) {
  // The sizes range from 3, whose log2(3 / 2.2) is about 0.45 and needs a single reduction, to
  // 400, which goes deep for pictures this small. The cases also vary the light, the blend and the
  // output.
  struct Case {
    int w, h;
    bool linear;
    int blend, output;
    double size;
  } cases[] = {{130, 77, true, 0, 0, 50.0}, {257, 33, false, 1, 0, 400.0}, {61, 190, true, 0, 1, 3.0}};
  for (const Case& c : cases) {
    const ImageBuffer source = picops::noisePicture(c.w, c.h, 3, 0.0f, 1.5f);
    GlowSettings s;
    s.threshold = 0.4;
    s.size = c.size;
    s.linearLight = c.linear;
    s.blend = c.blend;
    s.output = c.output;
    ImageBuffer alone, spread;
    glowImage(source, alone, s);
    glowImage(source, spread, s, picops::threadedRows(6));
    EXPECT_EQ(spread.pixels, alone.pixels) << c.w << "x" << c.h << " size " << c.size;
  }
}

// With one pixel the plan has level 0 alone at weight 1, so the pyramid drops out and the other
// formulas can be followed by hand.
TEST(GlowImage, SinglePixelFollowsTheFormulas) {
  const float src[4] = {0.9f, 0.5f, 0.2f, 0.6f};
  const ImageBuffer source = constantPicture(1, 1, src[0], src[1], src[2], src[3]);
  GlowSettings s;
  s.threshold = 0.5;
  // Brightness 0.9 lies above the knee (0.25..0.75): F = (0.9 - 0.5) / 0.9 * 2.
  const float F = 0.4f / 0.9f * 2.0f;
  struct Case {
    bool linear;
    int blend;
    int output;
    float saturation;
  };
  for (const Case& c :
       {Case{false, 1, 0, 1.0f}, Case{false, 0, 0, 1.0f}, Case{true, 0, 0, 0.5f}, Case{true, 1, 1, 1.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.linear << c.blend << c.output);
    s.linearLight = c.linear;
    s.blend = c.blend;
    s.output = c.output;
    s.saturation = c.saturation;
    s.tint[0] = 1.0, s.tint[1] = 0.5, s.tint[2] = 1.0;
    s.intensity = 1.5;
    const auto in = [&](float v) { return c.linear ? std::copysign(std::pow(std::fabs(v), 2.4f), v) : v; };
    const auto back = [&](float v) {
      return c.linear ? std::copysign(std::pow(std::fabs(v), 1 / 2.4f), v) : v;
    };
    float G[3], g[3], want[4];
    // The factor F comes from the brightness of the stored values, but multiplies the converted
    // ones. Taking the brightness after the conversion would move the knee in linear light.
    for (int i = 0; i < 3; ++i) G[i] = in(src[i]) * F;
    // The luminance of the glow. Saturation 1 gives G back, 0 gives the grey Y, and the cut at 0
    // below stops negative light from darkening the picture.
    const float Y = 0.2126f * G[0] + 0.7152f * G[1] + 0.0722f * G[2];
    for (int i = 0; i < 3; ++i)
      g[i] = std::max(0.0f, Y + (G[i] - Y) * c.saturation) * in(float(s.tint[i])) * 1.5f;
    float most = 0.0f;
    for (int i = 0; i < 3; ++i) {
      const float w = in(src[i]);
      // Output 1 is the glow alone, blend 1 adds it, and otherwise the glow shrinks as the channel
      // nears 1. With w = 0.5 and g = 0.4 adding gives 0.9 and the other blend 0.7.
      const float r = c.output == 1  ? g[i]
                      : c.blend == 1 ? w + g[i]
                                     : w + g[i] * (1 - std::clamp(w, 0.0f, 1.0f));
      want[i] = back(r);
      most = std::max(most, want[i]);
    }
    // Alpha rises to the brightest resulting colour so that the glow shows over transparent areas,
    // and it never falls below the source's. When the glow stands alone, the source alpha of 0.6
    // plays no part.
    want[3] = c.output == 1 ? std::clamp(most, 0.0f, 1.0f) : std::max(src[3], std::clamp(most, 0.0f, 1.0f));
    ImageBuffer out;
    glowImage(source, out, s);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.pixels[i], want[i], 1e-5f) << i;
  }
}

// The steps taken one pixel at a time, the powers by the C library and the pyramid by glowSpread:
// the picture's runs of pixels and their powers over spans agree, exactly where no power is taken.
TEST(GlowImage, RunsOfPixelsFollowThePerPixelSteps) {
  const int w = 301, h = 5;  // runs of pixels that cross the rows, a short last one
  ImageBuffer source = picops::noisePicture(w, h, 17, -0.3f, 2.0f);
  // A subnormal value and a negative zero are placed inside runs, where the power over a span must
  // treat them as the power of a single value does.
  source.at(3, 1)[0] = 1e-40f;
  source.at(100, 2)[1] = -0.0f;
  struct Case {
    bool linear;
    int blend, output;
  };
  for (const Case& c :
       {Case{false, 0, 0}, Case{false, 1, 1}, Case{true, 0, 0}, Case{true, 1, 0}, Case{true, 0, 1}}) {
    SCOPED_TRACE(::testing::Message()
                 << "linear " << c.linear << " blend " << c.blend << " output " << c.output);
    GlowSettings s;
    s.threshold = 0.3;
    s.size = 20.0;
    s.saturation = 0.6;
    s.tint[1] = 0.7, s.tint[2] = 0.4;
    s.intensity = 1.3;
    s.linearLight = c.linear;
    s.blend = c.blend;
    s.output = c.output;
    const auto in = [&](float v) { return c.linear ? std::copysign(std::pow(std::fabs(v), 2.4f), v) : v; };
    const auto back = [&](float v) {
      return c.linear ? std::copysign(std::pow(std::fabs(v), 1 / 2.4f), v) : v;
    };
    const GlowKnee knee = glowKnee(s.threshold, s.softness);
    ImageBuffer light(w, h);
    // Fills only the three colours; the fourth channel of the glow is not read further down.
    for (std::size_t i = 0; i < light.pixelCount(); ++i) {
      const float* p = source.pixels.data() + i * 4;
      const float f = glowPrefilter(std::max({p[0], p[1], p[2]}), knee);
      for (int k = 0; k < 3; ++k) light.pixels[i * 4 + k] = in(p[k]) * f;
    }
    ImageBuffer glow;
    glowSpread(light, glow, glowLevels(s.size, s.spread, w, h));
    ImageBuffer out;
    glowImage(source, out, s);
    for (std::size_t i = 0; i < out.pixelCount(); ++i) {
      const float* p = source.pixels.data() + i * 4;
      const float* G = glow.pixels.data() + i * 4;
      const float Y = 0.2126f * G[0] + 0.7152f * G[1] + 0.0722f * G[2];
      float want[4];
      for (int k = 0; k < 3; ++k) {
        // 0.6 and 1.3 repeat the saturation and intensity set above and must change with them. The
        // order of the operations counts too: float products depend on their grouping, and the
        // cases without linear light are compared exactly.
        const float g = std::max(0.0f, Y + (G[k] - Y) * 0.6f) * in(float(s.tint[k])) * 1.3f;
        const float wv = in(p[k]);
        want[k] = back(c.output == 1 ? g : c.blend == 1 ? wv + g : wv + g * (1 - std::clamp(wv, 0.0f, 1.0f)));
      }
      const float most = std::clamp(std::max({want[0], want[1], want[2]}), 0.0f, 1.0f);
      want[3] = c.output == 1 ? most : std::max(p[3], most);
      for (int k = 0; k < 4; ++k) {
        const float got = out.pixels[i * 4 + k];
        // Powers from two sources may differ slightly, so linear light gets a tolerance that grows
        // with values above 1. Without it no power is taken and the results must be equal.
        if (c.linear)
          ASSERT_NEAR(got, want[k], 1e-6f * std::max(1.0f, std::fabs(want[k])))
              << "pixel " << i << " channel " << k;
        else
          ASSERT_EQ(got, want[k]) << "pixel " << i << " channel " << k;
      }
    }
  }
}

TEST(GlowImage, BlackPicturesAndSaturatedChannelsGetNoGlow) {
  const ImageBuffer black = constantPicture(9, 7, 0.0f, 0.0f, 0.0f, 0.7f);
  GlowSettings s;
  s.threshold = 0.3;
  ImageBuffer out;
  glowImage(black, out, s);
  EXPECT_EQ(out.pixels, black.pixels);
  s.output = 1;
  glowImage(black, out, s);
  for (float v : out.pixels) EXPECT_EQ(v, 0.0f);

  // Screen adds nothing to a channel already at 1 or above; Add always adds.
  const ImageBuffer bright = constantPicture(5, 5, 1.0f, 1.5f, 0.2f, 1.0f);
  s.output = 0;
  // Blue, at 0.2, is below the threshold but still gains light: the bright pass goes by the
  // largest channel, here 1.5, and scales all three colours by the same factor.
  glowImage(bright, out, s);
  EXPECT_NEAR(out.at(2, 2)[0], 1.0f, 1e-6f);
  EXPECT_NEAR(out.at(2, 2)[1], 1.5f, 1e-6f);
  EXPECT_GT(out.at(2, 2)[2], 0.2f);
  s.blend = 1;
  glowImage(bright, out, s);
  EXPECT_GT(out.at(2, 2)[0], 1.0f);
}

// The threshold of 0.1 lets the noise produce glow, so an unchanged picture must come from the
// intensity. Negative and NaN intensities count as 0.
TEST(GlowImage, NoIntensityOrBrokenIntensityGivesACopy) {
  const ImageBuffer source = picops::noisePicture(6, 4, 3);
  GlowSettings s;
  s.threshold = 0.1;
  for (double intensity : {0.0, -1.0, std::nan("")}) {
    s.intensity = intensity;
    ImageBuffer out;
    glowImage(source, out, s);
    EXPECT_EQ(out.pixels, source.pixels);
    EXPECT_NE(out.serial, source.serial);
  }
  // Broken tint and saturation fall back to neutral values instead of spreading NaN.
  s.intensity = 1.0;
  s.tint[1] = std::nan("");
  s.saturation = std::nan("");
  ImageBuffer out;
  glowImage(source, out, s);
  for (float v : out.pixels) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nuvrel
