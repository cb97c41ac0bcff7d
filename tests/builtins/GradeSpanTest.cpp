#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/builtins/ColorCorrection.h"

namespace nuvrel::builtins {
namespace {

// Pixels that reach every branch of the grade: ordinary, transparent, nearly transparent, negative,
// super-white, signed zeros and alphas above 1.
std::vector<float> awkwardPixels(int count) {
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> wide(-0.5f, 4.0f);
  std::vector<float> px(std::size_t(count) * 4);
  const float specials[] = {0.0f, -0.0f, 1e-7f, 1.0f, 2.5f, -0.25f, 1e20f};
  for (int i = 0; i < count; ++i) {
    float* p = px.data() + std::size_t(i) * 4;
    for (int c = 0; c < 3; ++c) p[c] = i % 5 == 0 ? specials[(i + c) % 7] : wide(rng);
    p[3] = i % 7 == 0 ? specials[i % 7] : (i % 3 == 0 ? 1.0f : std::fabs(wide(rng)));
  }
  return px;
}

// The span gives the very bits of the pixel-at-a-time grade, whatever steps the grade skips.
TEST(GradeSpan, MatchesGradePixelBitForBit) {
  GradeSettings neutral;
  GradeSettings demo;
  demo.temperature = 25.0;
  demo.contrast = 1.15;
  demo.saturation = 1.3;
  demo.gainMaster = 1.05;
  GradeSettings gammaOnly;
  gammaOnly.gammaMaster = 1.7;
  GradeSettings wheels = demo;
  wheels.lift[0] = 0.3;
  wheels.gamma[1] = -0.4;
  wheels.gain[0] = 0.2;
  wheels.gain[1] = 0.5;
  GradeSettings liftOnly;
  liftOnly.liftMaster = 0.1;
  GradeSettings hue = demo;
  hue.hueShift = 40.0;
  GradeSettings exposure = wheels;
  exposure.exposure = 1.5;
  exposure.exposureCurve = 1;
  GradeSettings pivotZero;
  pivotZero.pivot = 0.0;
  pivotZero.contrast = 1.4;
  const GradeSettings cases[] = {neutral, demo, gammaOnly, wheels, liftOnly, hue, exposure, pivotZero};

  const int count = 1001;
  const std::vector<float> in = awkwardPixels(count);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Grade grade = makeGrade(cases[k]);
    std::vector<float> expected(in.size()), actual(in.size(), std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < count; ++i) gradePixel(grade, in.data() + i * 4, expected.data() + i * 4);
    gradeSpan(grade, in.data(), actual.data(), count);
    EXPECT_EQ(std::memcmp(expected.data(), actual.data(), in.size() * sizeof(float)), 0) << "case " << k;
  }
}

}  // namespace
}  // namespace nuvrel::builtins
