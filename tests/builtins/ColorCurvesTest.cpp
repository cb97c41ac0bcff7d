// Curves, HSV Saturation and Color Warper: curves set through the host's parametric suite change
// exactly the channel or hue range asked, the settings a stored graph may hold, and the compute
// kernels against the CPU pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ColorTestSupport.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::builtintest {
namespace color_curves_test {

// Puts control points on live Curves and ColorWarper instances with setCurve(), sets HsvSaturation
// through its gain, and checks the pixels that come out. The plain tests hold the CPU pass to
// numbers worked out by hand on small swatches. The ColorCurvesOnDevice tests then use that CPU
// pass as the reference for the compute paths. A curve has to be set after instance() and before
// rendering, because it is not part of the ParamMap.
constexpr int kW = 23, kH = 9;

// Replaces curve `index` of the instance's parametric parameter through the host's suite.
void setCurve(EffectInstance& fx, const std::string& param, int index,
              const std::vector<std::pair<double, double>>& points) {
  Param* p = fx.handle->paramSet.find(param);
  // A failed ASSERT leaves only this helper, so the calling test runs on with the failure
  // recorded. It also requires the helper to return void.
  ASSERT_NE(p, nullptr) << param;
  const OfxParametricParameterSuiteV1* suite = suites::parametric();
  // The points already there go first; otherwise the new ones would join them and the curve would
  // not be the one asked for.
  ASSERT_EQ(suite->parametricParamDeleteAllControlPoints(p->handle(), index), kOfxStatOK);
  for (const auto& [x, y] : points)
    ASSERT_EQ(suite->parametricParamAddControlPoint(p->handle(), index, 0.0, x, y, false), kOfxStatOK);
}

// Opaque pixels of the straight colours given, one a column.
ImagePtr swatches(const std::vector<std::vector<float>>& colours, float alpha = 1.0f) {
  auto p = std::make_shared<ImageBuffer>(int(colours.size()), 1);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    float* px = p->at(int(i), 0);
    // Pixels are stored premultiplied: straight 0.5 at alpha 0.5 is written as 0.25.
    for (int c = 0; c < 3; ++c) px[c] = colours[i][std::size_t(c)] * alpha;
    px[3] = alpha;
  }
  return p;
}

// ---- Curves

const std::vector<std::pair<double, double>> kLift = {{0.0, 0.0}, {0.5, 0.8}, {1.0, 1.0}};

TEST(Curves, ACurveSetThroughTheSuiteChangesOnlyItsChannels) {
  // Straight 0.5 in every channel at half alpha: the lifted curve maps it to its point at 0.8.
  const ImagePtr grey = swatches({{0.5f, 0.5f, 0.5f}}, 0.5f);
  // Curve 0 and curve 4 move all three channels of a grey, while 1, 2 and 3 move red, green and
  // blue alone.
  const struct {
    int curve;
    bool moved[3];
  } cases[] = {{0, {true, true, true}},
               {1, {true, false, false}},
               {2, {false, true, false}},
               {3, {false, false, true}},
               {4, {true, true, true}}};
  for (const auto& c : cases) {
    auto fx = instance("Curves", 1, 1);
    ASSERT_TRUE(fx);
    // Without edits the node hands its source through; a single changed curve must be enough to
    // end that.
    EXPECT_TRUE(namesSource(*fx));
    setCurve(*fx, "curves", c.curve, kLift);
    EXPECT_FALSE(namesSource(*fx)) << c.curve;
    const std::vector<float> out = cpuPass(*fx, {{"Source", still(grey)}});
    ASSERT_EQ(out.size(), 4u);
    // The curve works on the straight colour, so a moved channel goes from 0.5 to 0.8 and is
    // stored as 0.8 * 0.5 = 0.4. The others must be exactly the stored 0.25, with no rounding from
    // dividing by alpha and multiplying again.
    for (int k = 0; k < 3; ++k)
      if (c.moved[k])
        EXPECT_NEAR(out[k], 0.8 * 0.5, 1e-3) << "curve " << c.curve << " channel " << k;
      else
        EXPECT_EQ(out[k], 0.25f) << "curve " << c.curve << " channel " << k;
    EXPECT_EQ(out[3], 0.5f);
  }
}

TEST(Curves, ToneOnlyKeepsTheColourWhereTheChannelCurvesWouldShiftIt) {
  const ImagePtr colour = swatches({{0.6f, 0.3f, 0.2f}});
  auto shifted = instance("Curves", 1, 1);
  auto toned = instance("Curves", 1, 1, {{"toneOnly", boolean(true)}});
  ASSERT_TRUE(shifted && toned);
  setCurve(*shifted, "curves", 1, kLift);
  setCurve(*toned, "curves", 1, kLift);
  const std::vector<float> a = cpuPass(*shifted, {{"Source", still(colour)}});
  const std::vector<float> b = cpuPass(*toned, {{"Source", still(colour)}});
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(a[1], 0.3f);  // the red curve alone moves only red
  // Tone only: the lift shows as brightness alone, all three channels moving together.
  EXPECT_GT(b[1], 0.3f);
  // Adding one amount to all three channels keeps their gaps at 0.3 and 0.1; scaling them would
  // have widened the gaps.
  EXPECT_NEAR(b[0] - b[1], 0.6 - 0.3, 1e-5);
  EXPECT_NEAR(b[1] - b[2], 0.3 - 0.2, 1e-5);
  // With only the Luminance curve changed, tone only changes nothing.
  auto lumaOnly = instance("Curves", kW, kH),
       lumaToned = instance("Curves", kW, kH, {{"toneOnly", boolean(true)}});
  ASSERT_TRUE(lumaOnly && lumaToned);
  // Curve 4 acts on brightness already, so the switch has nothing to take away and both renders
  // must match.
  setCurve(*lumaOnly, "curves", 4, kLift);
  setCurve(*lumaToned, "curves", 4, kLift);
  const Inputs in = {{"Source", still(picture(kW, kH, 3, Cover::Holes))}};
  EXPECT_TRUE(samePixels(cpuPass(*lumaToned, in), cpuPass(*lumaOnly, in)));
}

TEST(Curves, PointsAreReadNoFurtherThanTheTwoHundredAndFiftySixth) {
  // 300 points on the diagonal, the last 44 of them pulled down to half: only the first 256 count,
  // so the curve ends flat at the 256th point's height.
  std::vector<std::pair<double, double>> points;
  // Point 255, the last one read, sits at 255/299, about 0.853. The input 0.95 lies beyond it and
  // must give that height; were all 300 points read, it would land on the lowered part near 0.475.
  for (int i = 0; i < 300; ++i) points.emplace_back(i / 299.0, i < 256 ? i / 299.0 : 0.5 * i / 299.0);
  auto fx = instance("Curves", 1, 1);
  ASSERT_TRUE(fx);
  setCurve(*fx, "curves", 0, points);
  const std::vector<float> out = cpuPass(*fx, {{"Source", still(swatches({{0.95f, 0.95f, 0.95f}}))}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_NEAR(out[0], 255 / 299.0, 1e-3);
}

TEST(Curves, TransparentPixelsPassUnchanged) {
  auto fx = instance("Curves", 3, 1);
  ASSERT_TRUE(fx);
  setCurve(*fx, "curves", 0, kLift);
  auto p = std::make_shared<ImageBuffer>(3, 1);
  // Alphas of 0 and 1e-7 are too small to divide by. Such pixels keep their colour instead of
  // being cleared, as the first one shows with 0.2, 0.3, 0.4 over alpha 0.
  const std::vector<float> pixels = {0.2f, 0.3f, 0.4f, 0.0f, 0.5f, 0.5f, 0.5f, 1e-7f, 0.0f, 0.0f, 0.0f, 0.0f};
  p->pixels = pixels;
  EXPECT_TRUE(samePixels(cpuPass(*fx, {{"Source", still(p)}}), pixels));
}

// ---- HSV Saturation

TEST(HsvSaturation, GainZeroTurnsEachPixelToItsBrightestChannel) {
  const ImagePtr source = picture(kW, kH, 5, Cover::Opaque);
  auto fx = instance("HsvSaturation", kW, kH, {{"satGain", number(0)}});
  ASSERT_TRUE(fx);
  const std::vector<float> out = cpuPass(*fx, {{"Source", still(source)}});
  ASSERT_EQ(out.size(), source->pixels.size());
  for (std::size_t i = 0; i < out.size(); i += 4) {
    // In HSV the value is the largest channel, and with saturation 0 all three equal it: 0.2, 0.6,
    // 0.4 becomes 0.6 throughout. The source is opaque, so stored and straight colours are the
    // same.
    const float brightest = std::max({source->pixels[i], source->pixels[i + 1], source->pixels[i + 2]});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[i + std::size_t(k)], brightest, 1e-6) << "pixel " << i / 4;
    EXPECT_EQ(out[i + 3], 1.0f);
  }
}

TEST(HsvSaturation, StoredGainsOutsideTheRangeActAsItsEnds) {
  const Inputs in = {{"Source", still(picture(kW, kH, 6, Cover::Holes))}};
  // Finite gains are held to 0..4, however large they are.
  const struct { double stored, actsAs; } cases[] = {{7.0, 4.0}, {-1.0, 0.0}, {1e300, 4.0}};
  for (const auto& c : cases) {
    auto stored = instance("HsvSaturation", kW, kH, {{"satGain", number(c.stored)}});
    auto end = instance("HsvSaturation", kW, kH, {{"satGain", number(c.actsAs)}});
    ASSERT_TRUE(stored && end);
    EXPECT_TRUE(samePixels(cpuPass(*stored, in), cpuPass(*end, in))) << c.stored;
  }
  // A gain of 1 is neutral. NaN and infinity count as no setting and act like 1, so infinity does
  // not become 4 the way 1e300 does.
  for (const double same : {1.0, kNaN, kInf}) {
    auto fx = instance("HsvSaturation", kW, kH, {{"satGain", number(same)}});
    ASSERT_TRUE(fx);
    EXPECT_TRUE(namesSource(*fx)) << same;
  }
  auto fx = instance("HsvSaturation", kW, kH, {{"satGain", number(1.5)}});
  ASSERT_TRUE(fx);
  EXPECT_FALSE(namesSource(*fx));
}

// ---- Color Warper

TEST(ColorWarper, AHueCurveMovesOnlyTheHuesItCovers) {
  // Red, green and blue, a grey, and a green too pale to take the curve in full.
  const ImagePtr source =
      swatches({{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.4f, 0.4f, 0.4f}}, 0.5f);
  // Hue runs from 0 to 1 with red at 0, green at 1/3 and blue at 2/3, and a height of 0.5 means no
  // change. The bump spans 0.2 to 0.45 with its peak on green, so red and blue lie outside it, and
  // grey has no hue to pick.
  const std::vector<std::pair<double, double>> greenBump = {{0.2, 0.5}, {1.0 / 3.0, 0.9}, {0.45, 0.5}};
  for (int curve = 0; curve < 3; ++curve) {
    auto fx = instance("ColorWarper", 4, 1);
    ASSERT_TRUE(fx);
    EXPECT_TRUE(namesSource(*fx));
    // Identity is judged by the heights, not by whether points exist.
    setCurve(*fx, "hueCurves", curve, {{0.1, 0.5}, {0.6, 0.5}});
    EXPECT_TRUE(namesSource(*fx)) << "points all at 0.5 change nothing";
    setCurve(*fx, "hueCurves", curve, greenBump);
    EXPECT_FALSE(namesSource(*fx));
    const std::vector<float> out = cpuPass(*fx, {{"Source", still(source)}});
    ASSERT_EQ(out.size(), source->pixels.size());
    // Pixels 0, 2 and 3 are red, blue and grey; green, pixel 1, is checked separately below.
    for (int px : {0, 2, 3})
      EXPECT_TRUE(samePixels({out.begin() + px * 4, out.begin() + px * 4 + 4},
                             {source->pixels.begin() + px * 4, source->pixels.begin() + px * 4 + 4}))
          << "curve " << curve << " pixel " << px;
    EXPECT_FALSE(samePixels({out.begin() + 4, out.begin() + 8},
                            {source->pixels.begin() + 4, source->pixels.begin() + 8}))
        << "curve " << curve << " left green alone";
    // Float 7 is green's alpha, which no hue curve may touch.
    EXPECT_EQ(out[7], 0.5f);
  }
}

// ---- every kernel against its CPU pass

class ColorCurvesOnDevice : public ComputeAgainstCpu {};

// The kernels repeat the CPU operations' float arithmetic; 1e-6 allows for a device's own atan2,
// sin and cos in the hue curves and for the order of sums.
constexpr double kCurvesTolerance = 1e-6;

TEST_P(ColorCurvesOnDevice, CurvesAndHueCurvesRenderAsOnTheCpu) {
  const Inputs in = {{"Source", still(picture(width, height, 21, Cover::Awkward))}};
  // The ends are off the diagonal too, so black and white also change and a kernel that treats
  // them specially would show up.
  const std::vector<std::pair<double, double>> s = {{0.0, 0.05}, {0.3, 0.2}, {0.7, 0.85}, {1.0, 0.95}};
  // Curves for all channels, for green and for luminance are active together, so the order in
  // which they are applied has to match in both modes.
  for (const bool toneOnly : {false, true}) {
    auto fx = instance("Curves", width, height, {{"toneOnly", boolean(toneOnly)}});
    ASSERT_TRUE(fx);
    setCurve(*fx, "curves", 0, s);
    setCurve(*fx, "curves", 2, kLift);
    setCurve(*fx, "curves", 4, {{0.0, 0.1}, {1.0, 0.9}});
    EXPECT_TRUE(closePixels(render(*fx, in), cpuPass(*fx, in), kCurvesTolerance)) << "tone only " << toneOnly;
  }
  auto warper = instance("ColorWarper", width, height);
  ASSERT_TRUE(warper);
  // Each hue curve gets different points, so a kernel that mixed up two of them would not agree
  // with the CPU pass.
  setCurve(*warper, "hueCurves", 0, {{0.0, 0.6}, {0.5, 0.3}});
  setCurve(*warper, "hueCurves", 1, {{0.3, 0.9}, {0.8, 0.2}});
  setCurve(*warper, "hueCurves", 2, {{0.1, 0.4}, {0.6, 0.7}});
  EXPECT_TRUE(closePixels(render(*warper, in), cpuPass(*warper, in), kCurvesTolerance));
  // 0 and 4 are the ends of the allowed range; the other two lie on either side of the neutral 1.
  for (const double gain : {0.0, 0.4, 1.8, 4.0})
    expectAgrees("HsvSaturation", {{"satGain", number(gain)}}, in, kCurvesTolerance,
                 "gain " + std::to_string(gain));
}

TEST_P(ColorCurvesOnDevice, WithoutASourceTheOutputIsTransparent) {
  for (const char* node : {"Curves", "HsvSaturation", "ColorWarper", "Color"}) {
    // satGain takes HsvSaturation away from identity and saturation does the same for Color; the
    // curve nodes get their change from setCurve() below. All four therefore have real work to do
    // when the source is absent.
    auto fx = instance(node, width, height, {{"satGain", number(2)}, {"saturation", number(0.5)}});
    ASSERT_TRUE(fx);
    if (std::string(node) == "Curves") setCurve(*fx, "curves", 0, kLift);
    if (std::string(node) == "ColorWarper") setCurve(*fx, "hueCurves", 0, {{0.5, 0.9}});
    const std::vector<float> zeros(std::size_t(width * height * 4), 0.0f);
    EXPECT_TRUE(samePixels(render(*fx, {}), zeros)) << node;
    EXPECT_TRUE(samePixels(cpuPass(*fx, {}), zeros)) << node;
  }
}

TEST_P(ColorCurvesOnDevice, ASmallerSourceIsPaddedOnTheCpuAndRefusedByTheDevice) {
  const ImagePtr small = picture(7, 4, 8, Cover::Holes);
  auto fx = instance("HsvSaturation", width, height, {{"satGain", number(2)}});
  ASSERT_TRUE(fx);
  const Inputs in = {{"Source", still(small)}};
  const std::vector<float> cpu = cpuPass(*fx, in);
  ASSERT_EQ(cpu.size(), std::size_t(width * height * 4));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float* px = cpu.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
      // Only the padding is checked here: columns from 7 and rows from 4 have no source pixel and
      // must be zero.
      if (x >= 7 || y >= 4) {
        EXPECT_TRUE(samePixels({px, px + 4}, {0, 0, 0, 0})) << x << "," << y;
      }
    }
  EXPECT_FALSE(renderOn(GetParam(), *fx, in));
  // Exactly one failure, from the refused render just above; the earlier CPU pass on the same
  // instance must not have added to the count.
  EXPECT_EQ(fx->computeFailures, 1);
}

// Runs on the compute paths alone, since the CPU pass is what they are measured against.
INSTANTIATE_TEST_SUITE_P(Paths, ColorCurvesOnDevice, kComputePaths, pathLabel);

}  // namespace color_curves_test
}  // namespace nuvrel::builtintest
