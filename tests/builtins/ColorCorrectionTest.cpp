// Color Correction: the exposure curves, the grade's formulas as seen through the host, identity,
// settings a stored graph may hold, and the `qmColor` kernel against the plug-in's own grade.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "ColorTestSupport.h"
#include "engine/builtins/ColorCorrection.h"

namespace nuvrel::builtintest {
namespace color_correction_test {

using builtins::exposureFromLinear;
using builtins::exposureToLinear;

constexpr int kW = 23, kH = 9;
const char* const kCurveNames[6] = {"Rec.709", "sRGB", "Linear", "LogC3", "S-Log3", "ACEScct"};

TEST(ColorCorrectionCurves, EachCurveComesBackFromLinearLightOnARamp) {
  for (int curve = 0; curve < 6; ++curve)
    for (int i = 0; i <= 1000; ++i) {
      const double v = -0.1 + 1.2 * i / 1000.0;
      // The power curves' sign is kept, the log curves' straight toes run on below 0.
      EXPECT_NEAR(exposureFromLinear(exposureToLinear(v, curve), curve), v, 1e-5)
          << kCurveNames[curve] << " " << v;
    }
}

TEST(ColorCorrectionCurves, LinearLightGrowsWithTheCodeValueOnEveryCurve) {
  for (int curve = 0; curve < 6; ++curve) {
    double previous = exposureToLinear(-0.1, curve);
    for (int i = 1; i <= 1000; ++i) {
      const double l = exposureToLinear(-0.1 + 1.2 * i / 1000.0, curve);
      EXPECT_GT(l, previous) << kCurveNames[curve] << " at step " << i;
      previous = l;
    }
  }
  EXPECT_EQ(exposureToLinear(-0.5, 0), -std::pow(0.5, 2.4));
}

// One pixel's grade through the host on the CPU pass.
std::vector<float> gradeOne(const ParamMap& params, std::vector<float> pixel) {
  auto fx = instance("Color", 1, 1, params);
  if (!fx) return {};
  return cpuPass(*fx, {{"Source", still(solid(1, 1, std::move(pixel)))}});
}

TEST(ColorCorrectionGrade, WhiteBalanceWheelsAndMastersFollowTheirFormulas) {
  const std::vector<float> grey = {0.25f, 0.25f, 0.25f, 0.5f};  // straight 0.5
  struct Case {
    const char* label;
    ParamMap params;
    std::vector<double> straight;  // the graded straight colour
  } cases[] = {
      {"temperature +100, standard", {{"temperature", number(100)}}, {0.6, 0.5, 0.4}},
      {"temperature +100, double",
       {{"temperature", number(100)}, {"tempTintRange", choice(1)}},
       {0.7, 0.5, 0.3}},
      {"tint +100, standard", {{"tint", number(100)}}, {0.525, 0.4, 0.525}},
      {"gain master 2", {{"gainMaster", number(2)}}, {1.0, 1.0, 1.0}},
      {"lift master 0.5", {{"liftMaster", number(0.5)}}, {0.75, 0.75, 0.75}},
      {"gamma master 0 acts as 0.05",
       {{"gammaMaster", number(0)}},
       {std::pow(0.5, 20), std::pow(0.5, 20), std::pow(0.5, 20)}},
      {"contrast 2 about 0.25", {{"contrast", number(2)}, {"pivot", number(0.25)}}, {0.75, 0.75, 0.75}},
      {"grey stays grey at any hue shift", {{"hueShift", number(77)}}, {0.5, 0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const std::vector<float> out = gradeOne(c.params, grey);
    ASSERT_EQ(out.size(), 4u) << c.label;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.straight[k] * 0.5, 1e-6) << c.label << " channel " << k;
    EXPECT_EQ(out[3], 0.5f) << c.label;
  }
  // A wheel dragged past its rim pulls as hard as on it.
  for (const char* wheel : {"lift", "gamma", "gain"}) {
    const ParamValue rim{kOfxParamTypeDouble2D, {0.6, 0.8}, "", {}},
        past{kOfxParamTypeDouble2D, {1.2, 1.6}, "", {}};
    const std::vector<float> colour = {0.2f, 0.4f, 0.1f, 0.8f};
    EXPECT_EQ(gradeOne({{wheel, past}}, colour), gradeOne({{wheel, rim}}, colour)) << wheel;
    EXPECT_NE(gradeOne({{wheel, rim}}, colour), gradeOne({}, colour)) << wheel;
  }
}

TEST(ColorCorrectionGrade, ExposureWorksInLinearLight) {
  // +1 on linear footage doubles the straight colour, whatever the alpha.
  const std::vector<float> pixel = {0.1f, 0.2f, 0.3f, 0.5f};
  const std::vector<float> out = gradeOne({{"exposure", number(1)}, {"exposureCurve", choice(2)}}, pixel);
  ASSERT_EQ(out.size(), 4u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], 2.0 * pixel[k], 1e-6) << k;
  EXPECT_EQ(out[3], 0.5f);
  // On Rec.709 a stop is 2^(1/2.4) in code values, and a negative value keeps its sign.
  const std::vector<float> rec = gradeOne({{"exposure", number(1)}}, {-0.2f, 0.2f, 0.0f, 1.0f});
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_NEAR(rec[0], -0.2 * std::pow(2.0, 1 / 2.4), 1e-6);
  EXPECT_NEAR(rec[1], 0.2 * std::pow(2.0, 1 / 2.4), 1e-6);
  EXPECT_EQ(rec[2], 0.0f);
  // A pixel too transparent to un-premultiply is graded from black and keeps its alpha.
  const std::vector<float> faint = gradeOne({{"liftMaster", number(0.5)}}, {0.3f, 0.3f, 0.3f, 1e-7f});
  ASSERT_EQ(faint.size(), 4u);
  EXPECT_NEAR(faint[0], 0.5 * 1e-7, 1e-12);
  EXPECT_EQ(faint[3], 1e-7f);
}

TEST(ColorCorrectionGrade, IdentityIgnoresThePivotAndNothingElse) {
  struct Case {
    const char* label;
    ParamMap params;
    bool identity;
  } cases[] = {
      {"defaults", {}, true},
      {"pivot moved, contrast 1", {{"pivot", number(0.8)}}, true},
      {"range doubled with no temperature", {{"tempTintRange", choice(1)}}, true},
      {"exposure 1e-10", {{"exposure", number(1e-10)}}, true},
      {"exposure 1e-8", {{"exposure", number(1e-8)}}, false},
      {"contrast", {{"contrast", number(1.01)}}, false},
      {"saturation", {{"saturation", number(0.5)}}, false},
      {"hue shift", {{"hueShift", number(1)}}, false},
      {"tint", {{"tint", number(5)}}, false},
      {"a wheel", {{"gain", {kOfxParamTypeDouble2D, {0.1, 0.0}, "", {}}}}, false},
      {"lift master", {{"liftMaster", number(-0.1)}}, false},
  };
  for (const Case& c : cases) {
    auto fx = instance("Color", kW, kH, c.params);
    ASSERT_TRUE(fx);
    EXPECT_EQ(namesSource(*fx), c.identity) << c.label;
  }
}

TEST(ColorCorrectionGrade, SettingsThatAreNotNumbersGradeAsTheirDefaults) {
  const ImagePtr source = picture(kW, kH, 7, Cover::Awkward);
  auto plain = instance("Color", kW, kH, {{"exposure", number(0.5)}});
  ASSERT_TRUE(plain);
  const std::vector<float> want = cpuPass(*plain, {{"Source", still(source)}});
  for (const char* name : {"liftMaster", "gammaMaster", "gainMaster", "temperature", "tint", "contrast",
                           "pivot", "saturation", "hueShift"})
    for (double bad : {kNaN, kInf}) {
      auto fx = instance("Color", kW, kH, {{"exposure", number(0.5)}, {name, number(bad)}});
      ASSERT_TRUE(fx);
      EXPECT_TRUE(samePixels(cpuPass(*fx, {{"Source", still(source)}}), want)) << name << " = " << bad;
    }
  // An exposure that is not a number is off; one past the range is held to 10 stops.
  auto off = instance("Color", kW, kH, {{"exposure", number(kNaN)}});
  ASSERT_TRUE(off);
  EXPECT_TRUE(namesSource(*off));
  auto far = instance("Color", kW, kH, {{"exposure", number(40)}, {"exposureCurve", choice(2)}});
  auto ten = instance("Color", kW, kH, {{"exposure", number(10)}, {"exposureCurve", choice(2)}});
  ASSERT_TRUE(far && ten);
  EXPECT_TRUE(
      samePixels(cpuPass(*far, {{"Source", still(source)}}), cpuPass(*ten, {{"Source", still(source)}})));
}

class ColorCorrectionOnDevice : public ComputeAgainstCpu {};

// Float against double, relative to the larger of 1 and the value: the CPU device measures within
// 1e-6; 4e-6 leaves room for an OpenCL device's own pow, exp2 and log2 (a few ulps each).
constexpr double kGradeTolerance = 4e-6;

TEST_P(ColorCorrectionOnDevice, TheKernelGradesAsThePlugInDoes) {
  const Inputs in = {{"Source", still(picture(kW, kH, 11, Cover::Awkward))}};
  const ParamValue wheel{kOfxParamTypeDouble2D, {0.3, -0.4}, "", {}};
  const ParamMap grade = {{"lift", wheel},
                          {"gamma", wheel},
                          {"gain", wheel},
                          {"liftMaster", number(0.05)},
                          {"gammaMaster", number(1.3)},
                          {"gainMaster", number(0.9)},
                          {"temperature", number(30)},
                          {"tint", number(-20)},
                          {"contrast", number(1.2)},
                          {"pivot", number(0.4)},
                          {"saturation", number(1.4)},
                          {"hueShift", number(25)}};
  expectAgrees("Color", grade, in, kGradeTolerance, "every control");
  for (int curve = 0; curve < 6; ++curve) {
    ParamMap exposed = grade;
    exposed["exposure"] = number(1.5);
    exposed["exposureCurve"] = choice(curve);
    expectAgrees("Color", exposed, in, kGradeTolerance, std::string("exposure on ") + kCurveNames[curve]);
  }
}

TEST_P(ColorCorrectionOnDevice, NoFiniteValueGradesToNotANumber) {
  // Values far up the log curves overflow float in linear light; huge straight colours come from
  // large values over tiny alphas.
  const std::vector<std::vector<float>> pixels = {
      {10.0f, 12.0f, 40.0f, 1.0f},   {1e6f, -1e6f, 3e38f, 1.0f}, {-3e38f, 3e38f, 1e30f, 1e-5f},
      {3e38f, 3e38f, -3e38f, 3e38f}, {0.5f, 0.5f, 0.5f, 1e-6f},  {1e-30f, 7.0f, -7.0f, 2.0f},
  };
  auto p = std::make_shared<ImageBuffer>(int(pixels.size()), 1);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    std::copy(pixels[i].begin(), pixels[i].end(), p->at(int(i), 0));
  const Inputs in = {{"Source", still(p)}};
  width = int(pixels.size());
  height = 1;
  const ParamValue wheel{kOfxParamTypeDouble2D, {1.0, 0.0}, "", {}};
  const ParamMap extreme = {{"exposure", number(10)}, {"gammaMaster", number(0.2)}, {"gamma", wheel},
                            {"contrast", number(0)},  {"liftMaster", number(3)},    {"saturation", number(2)},
                            {"hueShift", number(120)}};
  for (int curve = 0; curve < 6; ++curve)
    for (const ParamMap& base : {ParamMap{}, extreme}) {
      ParamMap params = base;
      params["exposure"] = number(base.empty() ? 2 : 10);
      params["exposureCurve"] = choice(curve);
      const std::string label = std::string(kCurveNames[curve]) + (base.empty() ? "" : ", extreme grade");
      auto fx = instance("Color", width, height, params);
      ASSERT_TRUE(fx);
      const std::vector<float> cpu = cpuPass(*fx, in), device = render(*fx, in);
      ASSERT_EQ(device.size(), cpu.size()) << label;
      for (std::size_t i = 0; i < cpu.size(); ++i) {
        ASSERT_FALSE(std::isnan(cpu[i])) << label << ", CPU pass, float " << i;
        ASSERT_FALSE(std::isnan(device[i])) << label << ", " << pathName(GetParam()) << ", float " << i;
      }
      // Near the limits a channel may be the small difference of huge ones: measured against the
      // pixel's largest channel the paths still agree.
      EXPECT_TRUE(closePixels(device, cpu, 1e-4, true)) << label << ", " << pathName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ColorCorrectionOnDevice, kComputePaths, pathLabel);

}  // namespace color_correction_test
}  // namespace nuvrel::builtintest
