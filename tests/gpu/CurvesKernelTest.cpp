// The curves, HSV saturation and hue curve kernels against the CPU colour operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/image/Curves.h"
#include "engine/image/HsvSaturation.h"
#include "engine/image/HueCurves.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu::testing {
namespace {

constexpr int kTableSize = 64;
// The chroma from which the Color Warper node applies the hue curves in full.
constexpr float kFullChroma = 0.15f;

// ---- Curves ---------------------------------------------------------------------------------

// The block and the five tables one after the other, an off curve's place left as zeros.
struct CurvesInput {
  QmCurvesParams p{};
  Pixels data;
};

CurvesInput curvesInput(const CurveTables& tables, int size) {
  CurvesInput in;
  in.p.size = size;
  in.p.haveSrc = 1;
  in.p.toneOnly = tables.toneOnly;
  in.data.assign(std::size_t(kCurveChannelCount) * size, 0.0f);
  for (int c = 0; c < kCurveChannelCount; ++c) {
    const CurveTable& t = tables.tables[std::size_t(c)];
    if (t.empty()) continue;
    in.p.on[c] = 1;
    in.p.slopeLow[c] = t.slopeLow;
    in.p.slopeHigh[c] = t.slopeHigh;
    std::copy(t.values.begin(), t.values.end(), in.data.begin() + std::ptrdiff_t(c) * size);
  }
  return in;
}

Pixels cpuCurves(const Pixels& src, const CurveTables& tables) {
  Pixels out(src.size());
  for (std::size_t i = 0; i < src.size(); i += 4) curvesPixel(tables, &src[i], &out[i]);
  return out;
}

// An identity table that continues past its ends with the given slopes.
CurveTable rampTable(float slope) {
  CurveTable t;
  for (int i = 0; i < kTableSize; ++i) t.values.push_back(float(i) / float(kTableSize - 1));
  t.slopeLow = t.slopeHigh = slope;
  return t;
}

std::vector<std::pair<const char*, CurveTables>> curveCases() {
  const Curve sCurve = {{0, 0.05}, {0.25, 0.15}, {0.5, 0.5}, {0.75, 0.9}, {1, 0.97}};
  const Curve lift = {{0, 0.2}, {0.6, 0.7}, {1, 1}};
  const Curve dip = {{0, 0}, {0.4, 0.25}, {1, 0.8}};
  const Curve identity = identityCurve();
  std::vector<std::pair<const char*, CurveTables>> cases;
  cases.push_back(
      {"RGB S-curve", curveTables({sCurve, identity, identity, identity, identity}, false, kTableSize)});
  cases.push_back(
      {"channel curves", curveTables({identity, lift, dip, sCurve, identity}, false, kTableSize)});
  cases.push_back({"all five", curveTables({sCurve, lift, identity, dip, lift}, false, kTableSize)});
  cases.push_back(
      {"all five, tone only", curveTables({sCurve, lift, identity, dip, lift}, true, kTableSize)});
  cases.push_back(
      {"luminance alone", curveTables({identity, identity, identity, identity, dip}, true, kTableSize)});
  cases.push_back(
      {"none on", curveTables({identity, identity, identity, identity, identity}, false, kTableSize)});
  CurveTables ramps;
  ramps.tables[0] = rampTable(1.0f);
  cases.push_back({"identity RGB, slopes 1", ramps});
  ramps.tables[0] = rampTable(0.0f);
  cases.push_back({"identity RGB, slopes 0", ramps});
  return cases;
}

TEST(CurvesKernel, MatchesTheCpuCurvesBitForBit) {
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 51);
    for (const auto& [name, tables] : curveCases()) {
      const CurvesInput in = curvesInput(tables, kTableSize);
      const Pixels out = runImage(qmCurvesId, in.p, size.w, size.h, {&src}, {}, {}, &in.data);
      EXPECT_TRUE(identical(out, cpuCurves(src, tables), size.w)) << name;
    }
  }
}

TEST(CurvesKernel, EndSlopesAndNoSource) {
  const int w = 37, h = 23;
  const Pixels src = testPicture(w, h, 52);  // straight values well outside 0..1
  CurveTables ramps;
  ramps.tables[0] = rampTable(1.0f);
  CurvesInput in = curvesInput(ramps, kTableSize);
  const Pixels through = runImage(qmCurvesId, in.p, w, h, {&src}, {}, {}, &in.data);
  // Slopes of 1 continue the identity: only the unpremultiply and premultiply round.
  EXPECT_TRUE(near(through, src, w, 1e-6));

  ramps.tables[0] = rampTable(0.0f);
  in = curvesInput(ramps, kTableSize);
  const Pixels held = runImage(qmCurvesId, in.p, w, h, {&src}, {}, {}, &in.data);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    const float al = src[i + 3];
    if (!(al > 1e-6f)) continue;
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(held[i + k] / al, std::clamp(src[i + k] / al, 0.0f, 1.0f), 1e-6f) << i / 4;
  }

  in.p.haveSrc = 0;
  EXPECT_EQ(runImage(qmCurvesId, in.p, w, h, {}, {}, {}, &in.data), Pixels(src.size(), 0.0f));
}

// ---- HSV saturation -------------------------------------------------------------------------

TEST(HsvSaturationKernel, MatchesTheCpuOperationBitForBit) {
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 53);
    for (float gain : {0.0f, 0.4f, 1.0f, 2.0f, 7.5f}) {
      QmHsvSatParams p{};
      p.gain = gain;
      p.haveSrc = 1;
      Pixels expected(src.size());
      for (std::size_t i = 0; i < src.size(); i += 4) hsvSaturationPixel(gain, &src[i], &expected[i]);
      EXPECT_TRUE(identical(runImage(qmHsvSaturationId, p, size.w, size.h, {&src}), expected, size.w))
          << gain;
    }
  }
}

TEST(HsvSaturationKernel, GainZeroGreysAndSaturationCapsAtOne) {
  // Straight (1, 0.3, 0.65) at alpha 0.5: value 1, saturation 0.7.
  const Pixels px = {0.5f, 0.15f, 0.325f, 0.5f};
  QmHsvSatParams p{};
  p.haveSrc = 1;
  const Pixels grey = runImage(qmHsvSaturationId, p, 1, 1, {&px});
  for (int k = 0; k < 3; ++k) EXPECT_EQ(grey[k], 0.5f) << k;  // grey at the brightest channel
  p.gain = 2.0f;
  const Pixels pure = runImage(qmHsvSaturationId, p, 1, 1, {&px});
  EXPECT_EQ(pure[0], 0.5f);
  EXPECT_NEAR(pure[1], 0.0f, 1e-7f);  // saturation 1.4 is held at 1
  EXPECT_NEAR(pure[2], 0.25f, 1e-7f);
  EXPECT_EQ(pure[3], 0.5f);
}

// ---- Hue curves -----------------------------------------------------------------------------

struct HueInput {
  QmHueCurvesParams p{};
  Pixels data;
};

HueInput hueInput(const HueCurveTables& tables, int size) {
  HueInput in;
  in.p.size = size;
  in.p.haveSrc = 1;
  in.p.fullChroma = kFullChroma;
  in.data.assign(std::size_t(kHueCurveCount) * size, 0.0f);
  for (int c = 0; c < kHueCurveCount; ++c) {
    const HueCurveTable& t = tables.tables[std::size_t(c)];
    if (t.empty()) continue;
    in.p.on[c] = 1;
    std::copy(t.values.begin(), t.values.end(), in.data.begin() + std::ptrdiff_t(c) * size);
  }
  return in;
}

// Pictures with colours of every chroma: the awkward values, plus a band of faint colours whose
// chroma lies below the full-weight chroma.
Pixels huePicture(int w, int h, std::uint32_t seed) {
  Pixels px = awkwardPicture(w, h, seed);
  for (std::size_t i = 0; i < px.size(); i += 4 * 3) {
    if (std::isnan(px[i]) || std::isnan(px[i + 3])) continue;
    const float t = float(i % 101) / 100.0f;
    px[i] = 0.5f + 0.1f * t;
    px[i + 1] = 0.5f - 0.05f * t;
    px[i + 2] = 0.5f;
    px[i + 3] = 1.0f;
  }
  return px;
}

TEST(HueCurvesKernel, MatchesTheCpuHueCurvesBitForBit) {
  const Curve bump = {{0.0, 0.5}, {0.3, 0.8}, {0.45, 0.5}};
  const Curve wave = {{0.1, 0.2}, {0.5, 0.7}, {0.8, 0.45}};
  const Curve flat = {{0.0, 0.5}, {0.5, 0.5}};
  const std::pair<const char*, std::array<Curve, kHueCurveCount>> cases[] = {
      {"hue vs hue", {wave, flat, flat}},
      {"hue vs saturation", {flat, bump, flat}},
      {"hue vs luminance", {flat, flat, wave}},
      {"all three", {bump, wave, bump}},
      {"none", {flat, flat, flat}},
  };
  for (const PictureSize size : kOddSizes) {
    const Pixels src = huePicture(size.w, size.h, 54);
    for (const auto& [name, curves] : cases) {
      const HueCurveTables tables = hueCurveTables(curves, kTableSize);
      const HueInput in = hueInput(tables, kTableSize);
      Pixels expected(src.size());
      for (std::size_t i = 0; i < src.size(); i += 4) hueCurvesPixel(tables, &src[i], &expected[i]);
      const Pixels out = runImage(qmHueCurvesId, in.p, size.w, size.h, {&src}, {}, {}, &in.data);
      EXPECT_TRUE(identical(out, expected, size.w)) << name;
    }
  }
}

// Hue (turns) and Rec. 709 luma of a straight colour, as a colourist would measure them.
void hueAndLuma(const float* c, double& hue, double& luma) {
  const double a = c[0] - (c[1] + c[2]) / 2.0, b = (c[1] - c[2]) * std::sqrt(3.0) / 2.0;
  hue = std::atan2(b, a) / (2.0 * 3.14159265358979323846);
  if (hue < 0.0) hue += 1.0;
  luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

TEST(HueCurvesKernel, HalfTurnGivesTheOppositeHueAtTheSameLuma) {
  HueInput in;
  in.p.size = 8;
  in.p.haveSrc = 1;
  in.p.on[0] = 1;
  in.p.fullChroma = kFullChroma;
  in.data.assign(3 * 8, 0.0f);
  std::fill(in.data.begin(), in.data.begin() + 8, 3.14159265f);
  // Saturated enough for full weight, yet turned round still inside 0..1.
  const Pixels px = {0.6f, 0.4f, 0.35f, 1.0f, 0.3f, 0.45f, 0.5f, 1.0f, 0.45f, 0.5f, 0.3f, 1.0f};
  const Pixels out = runImage(qmHueCurvesId, in.p, 3, 1, {&px}, {}, {}, &in.data);
  for (int i = 0; i < 3; ++i) {
    double hueIn, lumaIn, hueOut, lumaOut;
    hueAndLuma(&px[i * 4], hueIn, lumaIn);
    hueAndLuma(&out[i * 4], hueOut, lumaOut);
    EXPECT_NEAR(std::fmod(hueOut - hueIn + 1.5, 1.0), 0.0, 1e-5) << i;  // half a turn on
    EXPECT_NEAR(lumaOut, lumaIn, 1e-6) << i;
  }

  // A grey is left alone, and so is everything without a source.
  const Pixels grey = {0.4f, 0.4f, 0.4f, 1.0f};
  EXPECT_EQ(runImage(qmHueCurvesId, in.p, 1, 1, {&grey}, {}, {}, &in.data), grey);
  in.p.haveSrc = 0;
  EXPECT_EQ(runImage(qmHueCurvesId, in.p, 1, 1, {}, {}, {}, &in.data), Pixels(4, 0.0f));
}

TEST(HueCurvesKernel, TableWrapsFromItsLastEntryToTheFirst) {
  // A hue-vs-saturation table of 0 but for its last entry: just below a full turn a colour is
  // sampled between the last entry and the first, so it gains a little of the last entry's gain.
  HueInput in;
  in.p.size = 4;
  in.p.haveSrc = 1;
  in.p.on[1] = 1;
  in.p.fullChroma = kFullChroma;
  in.data.assign(3 * 4, 0.0f);
  in.data[4 + 3] = 1.0f;  // saturation x2 at hue 3/4
  // Hue 7/8 of a turn (magenta side of red): exactly between entry 3 and entry 0.
  const double t = 2.0 * 3.14159265358979323846 * 7.0 / 8.0, chroma = 0.3;
  const float c[3] = {float(0.5 + chroma * std::cos(t) * 2.0 / 3.0),
                      float(0.5 - chroma * std::cos(t) / 3.0 + chroma * std::sin(t) / std::sqrt(3.0)),
                      float(0.5 - chroma * std::cos(t) / 3.0 - chroma * std::sin(t) / std::sqrt(3.0))};
  const Pixels px = {c[0], c[1], c[2], 1.0f};
  const Pixels out = runImage(qmHueCurvesId, in.p, 1, 1, {&px}, {}, {}, &in.data);
  // Saturation x1.5 about a luma that stays: the chroma grows by half.
  const double a = out[0] - (out[1] + out[2]) / 2.0, b = (out[1] - out[2]) * std::sqrt(3.0) / 2.0;
  EXPECT_NEAR(std::hypot(a, b), chroma * 1.5, 1e-5);
}

}  // namespace
}  // namespace nuvrel::gpu::testing
