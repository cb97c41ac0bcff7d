// The glow kernels against the CPU glow of engine/image: the bright pass gives the same bits, the
// whole chain (bright pass, pyramid down and up, final blend) agrees within float summation
// differences, NaN pixels reaching the same outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/image/Glow.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

QmGlowPrefilterParams prefilterParams(const GlowKnee& knee, bool linear) {
  QmGlowPrefilterParams p{};
  p.linear = linear;
  p.threshold = knee.threshold;
  p.low = knee.low;
  p.width = knee.width;
  p.scale = knee.scale;
  p.norm = knee.norm;
  return p;
}

QmGlowLevelParams levelParams(int ow, int oh, bool haveCoarse, float weight) {
  QmGlowLevelParams p{};
  p.ow = ow;
  p.oh = oh;
  p.haveCoarse = haveCoarse;
  p.weight = weight;
  return p;
}

// The sequence the Glow node runs on a device, from the same plan the CPU glow makes.
Pixels deviceGlow(const Pixels& src, int w, int h, const GlowSettings& s) {
  const bool lin = s.linearLight;
  const Pixels light =
      runImage(qmGlowPrefilterId, prefilterParams(glowKnee(s.threshold, s.softness), lin), w, h, {&src});
  const GlowLevels plan = glowLevels(s.size, s.spread, w, h);
  const int last = plan.lastLevel;
  std::vector<Pixels> level(std::size_t(last) + 1);
  level[0] = light;
  for (int k = 1; k <= last; ++k)
    level[k] =
        runImage(qmGlowDownId, levelParams(plan.widths[k - 1], plan.heights[k - 1], false, 0.0f),
                 plan.widths[k], plan.heights[k], {&level[k - 1], plan.widths[k - 1], plan.heights[k - 1]});
  for (int k = last; k >= 1; --k) {
    const bool coarse = k < last;
    const Input below = coarse ? Input{&level[k + 1], plan.widths[k + 1], plan.heights[k + 1]} : Input{};
    level[k] = runImage(qmGlowUpId,
                        levelParams(coarse ? plan.widths[k + 1] : 0, coarse ? plan.heights[k + 1] : 0, coarse,
                                    plan.weights[k]),
                        plan.widths[k], plan.heights[k], {&level[k], plan.widths[k], plan.heights[k]}, below);
  }
  QmGlowFinalParams f{};
  f.haveCoarse = last >= 1;
  f.ow = last >= 1 ? plan.widths[1] : 0;
  f.oh = last >= 1 ? plan.heights[1] : 0;
  f.linear = lin;
  f.add = s.blend == 1;
  f.glowOnly = s.output == 1;
  f.w0 = plan.weights[0];
  f.saturation = float(s.saturation);
  f.intensity = float(s.intensity);
  for (int k = 0; k < 3; ++k) f.tint[k] = glowToWorking(float(s.tint[k]), lin);
  const Input coarse = last >= 1 ? Input{&level[1], plan.widths[1], plan.heights[1]} : Input{};
  return runImage(qmGlowFinalId, f, w, h, {&src}, coarse, {&light});
}

Pixels cpuGlow(const Pixels& src, int w, int h, const GlowSettings& s) {
  ImageBuffer out;
  glowImage(toBuffer(w, h, src), out, s);
  return out.pixels;
}

TEST(GlowKernel, ChainMatchesTheCpuGlow) {
  struct Case {
    double threshold, softness, size;
    int blend, output;
    bool linear;
  };
  const Case cases[] = {
      {0.4, 0.5, 30.0, 0, 0, true}, {0.2, 1.0, 3.0, 1, 0, false}, {0.7, 0.0, 400.0, 0, 1, true},
      {0.0, 0.3, 12.0, 1, 0, true}, {0.5, 0.5, 1.0, 0, 0, false},  // a size that keeps to level 0
  };
  for (const PictureSize sz : kOddSizes)
    for (const Case& c : cases)
      for (const bool withNaN : {false, true}) {
        GlowSettings s;
        s.threshold = c.threshold;
        s.softness = c.softness;
        s.size = c.size;
        s.spread = 0.8;
        s.intensity = 1.2;
        s.tint[1] = 0.8;
        s.tint[2] = 0.6;
        s.saturation = 0.7;
        s.blend = c.blend;
        s.output = c.output;
        s.linearLight = c.linear;
        const Pixels src = withNaN ? awkwardPicture(sz.w, sz.h, 1) : testPicture(sz.w, sz.h, 1);
        EXPECT_TRUE(near(deviceGlow(src, sz.w, sz.h, s), cpuGlow(src, sz.w, sz.h, s), sz.w, 2e-5))
            << sz.w << "x" << sz.h << " threshold " << c.threshold << " size " << c.size << " NaN "
            << withNaN;
      }
}

// The bright pass is the CPU's own float steps.
TEST(GlowKernel, PrefilterGivesTheCpuBits) {
  for (const PictureSize sz : kOddSizes)
    for (const bool lin : {false, true})
      for (const double threshold : {0.0, 0.35, 1.0}) {
        const GlowKnee knee = glowKnee(threshold, 0.6);
        const Pixels src = awkwardPicture(sz.w, sz.h, 2);
        Pixels expected(src.size(), 0.0f);
        for (std::size_t i = 0; i < src.size(); i += 4) {
          const float f = glowPrefilter(std::max({src[i], src[i + 1], src[i + 2]}), knee);
          for (int k = 0; k < 3; ++k) expected[i + k] = glowToWorking(src[i + k], lin) * f;
        }
        EXPECT_TRUE(identical(runImage(qmGlowPrefilterId, prefilterParams(knee, lin), sz.w, sz.h, {&src}),
                              expected, sz.w))
            << "threshold " << threshold << " linear " << lin;
      }
}

TEST(GlowKernel, PrefilterKnee) {
  // Threshold 0.5, knee 0.5: f = 0.25 + 1e-5, the knee spans br from 0.25 - 1e-5 to 0.75 + 1e-5.
  const double t = 0.5, f = 0.25 + 1e-5;
  QmGlowPrefilterParams p{};
  p.threshold = float(t);
  p.low = float(t - f);
  p.width = float(2 * f);
  p.scale = float(0.25 / f);
  p.norm = float(1.0 / std::max(0.05, 1.0 - t));
  struct Case {
    float br, expectedFactor;
    const char* what;
  };
  const double top = t + f;  // the top of the knee: the quadratic meets the straight part
  const Case cases[] = {
      {0.0f, 0.0f, "black"},
      {0.2f, 0.0f, "below the knee"},
      {0.5f, float((0.25 / f) * f * f / 0.5 * 2.0), "middle of the knee"},
      {float(top), float((top - t) / top * 2.0), "top of the knee"},
      {2.0f, float((2.0 - t) / 2.0 * 2.0), "well above"},
  };
  for (const Case& c : cases) {
    const Pixels px = {c.br, c.br * 0.5f, 0.0f, 1.0f};
    const auto out = runImage(qmGlowPrefilterId, p, 1, 1, {&px});
    EXPECT_NEAR(out[0], c.br * c.expectedFactor, 2e-6f) << c.what;
    EXPECT_NEAR(out[1], c.br * 0.5f * c.expectedFactor, 2e-6f) << c.what;
    EXPECT_EQ(out[3], 0.0f) << c.what;
  }
}

TEST(GlowKernel, PyramidStepsOnSimpleLevels) {
  const int fw = 13, fh = 9, cw = 7, ch = 5;
  // A constant level goes down unchanged (the weights add to 1 and every sum here is exact).
  const Pixels constant(std::size_t(fw) * fh * 4, 0.75f);
  const auto down = runImage(qmGlowDownId, levelParams(fw, fh, false, 0.0f), cw, ch, {&constant, fw, fh});
  EXPECT_TRUE(identical(down, Pixels(std::size_t(cw) * ch * 4, 0.75f), cw));

  // Without a coarser level, up only weights the level.
  const Pixels level = awkwardPicture(fw, fh, 3);
  Pixels weighted = level;
  for (float& v : weighted) v *= 0.3f;
  EXPECT_TRUE(
      identical(runImage(qmGlowUpId, levelParams(0, 0, false, 0.3f), fw, fh, {&level}), weighted, fw));

  // A constant coarse level comes up through the tent as itself.
  const Pixels coarse(std::size_t(cw) * ch * 4, 0.5f);
  Pixels summed = weighted;
  for (float& v : summed) v += 0.5f;
  EXPECT_TRUE(near(runImage(qmGlowUpId, levelParams(cw, ch, true, 0.3f), fw, fh, {&level}, {&coarse, cw, ch}),
                   summed, fw, 1e-7));
}

QmGlowFinalParams finalParams(bool linear, bool add, bool glowOnly, float intensity) {
  QmGlowFinalParams p{};
  p.linear = linear;
  p.add = add;
  p.glowOnly = glowOnly;
  p.w0 = 1.0f;
  p.saturation = 1.0f;
  p.intensity = intensity;
  p.tint[0] = p.tint[1] = p.tint[2] = 1.0f;
  return p;
}

TEST(GlowKernel, FinalBlendEdges) {
  const int w = 9, h = 5;
  // A properly premultiplied picture: colour within 0 .. alpha.
  Pixels picture = testPicture(w, h, 4);
  for (std::size_t i = 0; i < picture.size(); i += 4) {
    const float a = std::fabs(picture[i + 3]) / 3.0f;
    picture[i + 3] = a;
    for (int k = 0; k < 3; ++k) picture[i + k] = a * std::fabs(picture[i + k]) / 3.0f;
  }
  const Pixels light = testPicture(w, h, 5);
  for (const bool lin : {false, true}) {
    // No intensity: the picture comes back, up to the rounding of the working space.
    const auto same =
        runImage(qmGlowFinalId, finalParams(lin, false, false, 0.0f), w, h, {&picture}, {}, {&light});
    EXPECT_TRUE(near(same, picture, w, 1e-6)) << "linear " << lin;
    // The glow alone with no intensity is transparent black.
    const auto none =
        runImage(qmGlowFinalId, finalParams(lin, false, true, 0.0f), w, h, {&picture}, {}, {&light});
    EXPECT_TRUE(identical(none, Pixels(picture.size(), 0.0f), w)) << "linear " << lin;
  }
  // Laid on as light (not added) in the picture's own encoding, opaque white stays white.
  const Pixels white = {1, 1, 1, 1};
  const Pixels bright = {5, 3, 9, 0};
  EXPECT_TRUE(identical(
      runImage(qmGlowFinalId, finalParams(false, false, false, 2.0f), 1, 1, {&white}, {}, {&bright}), white,
      1));
  // Added, it goes past white; over a clear pixel the alpha grows to the glow's brightness.
  const Pixels clear = {0, 0, 0, 0};
  const Pixels dim = {0.25f, 0.5f, 0.125f, 0};
  const auto added =
      runImage(qmGlowFinalId, finalParams(false, true, false, 1.0f), 1, 1, {&clear}, {}, {&dim});
  const Pixels expected = {0.25f, 0.5f, 0.125f, 0.5f};
  EXPECT_TRUE(identical(added, expected, 1));
}

}  // namespace
}  // namespace nuvrel::gpu
