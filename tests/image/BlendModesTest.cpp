#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/image/BlendModes.h"

namespace nuvrel {
namespace {

using Pixel = std::array<float, 4>;

Pixel grey(float v, float a = 1.0f) { return {v, v, v, a}; }

Pixel blend(BlendMode mode, const Pixel& bg, const Pixel& fg, float opacity, int x = 0, int y = 0) {
  Pixel out{};
  blendPixel(mode, bg.data(), fg.data(), opacity, out.data(), x, y);
  return out;
}

void expectPixel(const Pixel& got, const Pixel& want, float tol = 1e-5f) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

TEST(BlendModeNames, EveryModeHasItsStoredNameAndOthersReadAsNormal) {
  const std::vector<std::string> names = {"Normal",
                                          "Dissolve",
                                          "Darken",
                                          "Multiply",
                                          "Color Burn",
                                          "Linear Burn",
                                          "Darker Color",
                                          "Lighten",
                                          "Screen",
                                          "Color Dodge",
                                          "Linear Dodge (Add)",
                                          "Lighter Color",
                                          "Overlay",
                                          "Soft Light",
                                          "Hard Light",
                                          "Vivid Light",
                                          "Linear Light",
                                          "Pin Light",
                                          "Hard Mix",
                                          "Difference",
                                          "Exclusion",
                                          "Subtract",
                                          "Divide",
                                          "Hue",
                                          "Saturation",
                                          "Color",
                                          "Luminosity"};
  ASSERT_EQ(int(names.size()), kBlendModeCount);
  for (int i = 0; i < kBlendModeCount; ++i) EXPECT_EQ(blendModeName(BlendMode(i)), names[i]);
  for (int bad : {27, 100, -1}) EXPECT_STREQ(blendModeName(BlendMode(bad)), "Normal");
}

// Opaque grey pixels with opacity 1 give the blended colour B itself, worked out by hand from the
// mode formulas for one pair on each side of the 0.5 branches.
struct ModeCase {
  BlendMode mode;
  float lowS;   // b = 0.6, s = 0.3
  float highS;  // b = 0.3, s = 0.8
};

TEST(BlendModes, OpaqueGreysGiveTheModeFormula) {
  const std::vector<ModeCase> cases = {
      {BlendMode::Normal, 0.3f, 0.8f},
      {BlendMode::Dissolve, 0.3f, 0.8f},
      {BlendMode::Darken, 0.3f, 0.3f},
      {BlendMode::Multiply, 0.18f, 0.24f},
      {BlendMode::ColorBurn, 0.0f, 0.125f},
      {BlendMode::LinearBurn, 0.0f, 0.1f},
      {BlendMode::DarkerColor, 0.3f, 0.3f},
      {BlendMode::Lighten, 0.6f, 0.8f},
      {BlendMode::Screen, 0.72f, 0.86f},
      {BlendMode::ColorDodge, 0.6f / 0.7f, 1.0f},
      {BlendMode::LinearDodge, 0.9f, 1.1f},
      {BlendMode::LighterColor, 0.6f, 0.8f},
      {BlendMode::Overlay, 0.44f, 0.48f},
      {BlendMode::SoftLight, 0.504f, 0.3f + 0.6f * (std::sqrt(0.3f) - 0.3f)},
      {BlendMode::HardLight, 0.36f, 0.72f},
      {BlendMode::VividLight, 1.0f - 0.4f / 0.6f, 0.75f},
      {BlendMode::LinearLight, 0.2f, 0.9f},
      {BlendMode::PinLight, 0.6f, 0.6f},
      {BlendMode::HardMix, 0.0f, 1.0f},
      {BlendMode::Difference, 0.3f, 0.5f},
      {BlendMode::Exclusion, 0.54f, 0.62f},
      {BlendMode::Subtract, 0.3f, -0.5f},
      {BlendMode::Divide, 2.0f, 0.375f},
      {BlendMode::Hue, 0.6f, 0.3f},
      {BlendMode::Saturation, 0.6f, 0.3f},
      {BlendMode::Color, 0.6f, 0.3f},
      {BlendMode::Luminosity, 0.3f, 0.8f},
  };
  ASSERT_EQ(int(cases.size()), kBlendModeCount);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(blendModeName(c.mode));
    expectPixel(blend(c.mode, grey(0.6f), grey(0.3f), 1.0f), grey(c.lowS));
    expectPixel(blend(c.mode, grey(0.3f), grey(0.8f), 1.0f), grey(c.highS));
  }
}

TEST(BlendModes, SoftLightUsesTheCubicBelowAQuarter) {
  // b = 0.2: D = ((16 b - 12) b + 4) b = 0.448.
  expectPixel(blend(BlendMode::SoftLight, grey(0.2f), grey(0.8f), 1.0f), grey(0.2f + 0.6f * (0.448f - 0.2f)));
}

TEST(BlendModes, DivisionAndBurnGuardsAtZeroAndOne) {
  const Pixel bg = {0.0f, -0.2f, 0.4f, 1.0f};
  const Pixel black = {0.0f, 0.0f, 0.0f, 1.0f};
  expectPixel(blend(BlendMode::Divide, bg, black, 1.0f), {0.0f, 0.0f, 1.0f, 1.0f});
  // Color Burn: 1 where the background is 1 or more, 0 where the foreground is 0 or less.
  expectPixel(blend(BlendMode::ColorBurn, {1.0f, 1.5f, 0.4f, 1.0f}, {0.0f, 0.5f, -1.0f, 1.0f}, 1.0f),
              {1.0f, 1.0f, 0.0f, 1.0f});
  // Color Dodge: 0 where the background is 0 or less, 1 where the foreground is 1 or more.
  expectPixel(blend(BlendMode::ColorDodge, {0.0f, 0.5f, 0.5f, 1.0f}, {0.9f, 1.0f, 0.5f, 1.0f}, 1.0f),
              {0.0f, 1.0f, 1.0f, 1.0f});
}

TEST(BlendModes, HardMixGivesOnlyZeroOrOne) {
  for (float b = -0.5f; b <= 1.5f; b += 0.125f) {
    for (float s = -0.5f; s <= 1.5f; s += 0.125f) {
      const Pixel out = blend(BlendMode::HardMix, grey(b), grey(s), 1.0f);
      EXPECT_TRUE(out[0] == 0.0f || out[0] == 1.0f) << b << " " << s;
    }
  }
}

TEST(BlendModes, WholeColourModesOnColouredPixels) {
  const Pixel b = {0.8f, 0.2f, 0.4f, 1.0f};  // Lum 0.3*0.8+0.59*0.2+0.11*0.4 = 0.402
  const Pixel s = {0.1f, 0.5f, 0.3f, 1.0f};  // Lum 0.03+0.295+0.033 = 0.358
  expectPixel(blend(BlendMode::DarkerColor, b, s, 1.0f), s);
  expectPixel(blend(BlendMode::LighterColor, b, s, 1.0f), b);
  // Equal luminosity takes the foreground in both.
  const Pixel sameLum = {0.402f, 0.402f, 0.402f, 1.0f};
  expectPixel(blend(BlendMode::DarkerColor, b, sameLum, 1.0f), sameLum, 1e-6f);
  expectPixel(blend(BlendMode::LighterColor, b, sameLum, 1.0f), sameLum, 1e-6f);
  // Color: s moved to Lum(b) = 0.402, that is s + 0.044, all within gamut.
  expectPixel(blend(BlendMode::Color, b, s, 1.0f), {0.144f, 0.544f, 0.344f, 1.0f});
  // Luminosity: b moved to Lum(s), b - 0.044.
  expectPixel(blend(BlendMode::Luminosity, b, s, 1.0f), {0.756f, 0.156f, 0.356f, 1.0f});
  // Hue: s (max green, min red, mid blue) given Sat(b) = 0.6: (0, 0.6, 0.3), Lum 0.387, then moved
  // up by 0.015 to Lum(b).
  expectPixel(blend(BlendMode::Hue, b, s, 1.0f), {0.015f, 0.615f, 0.315f, 1.0f});
  // Saturation: b (max red, min green, mid blue) given Sat(s) = 0.4: (0.4, 0, 0.1333), Lum 0.13467,
  // moved to 0.402.
  const float mid = 0.2f * 0.4f / 0.6f;
  const float shift = 0.402f - (0.3f * 0.4f + 0.11f * mid);
  expectPixel(blend(BlendMode::Saturation, b, s, 1.0f), {0.4f + shift, shift, mid + shift, 1.0f});
  // A grey foreground has no hue: the result is a grey of the background's luminosity.
  expectPixel(blend(BlendMode::Hue, b, grey(0.7f), 1.0f), grey(0.402f));
}

TEST(BlendModes, SetLumClipsBelowZeroThenAboveOneFromOneMeasurement) {
  const float c[3] = {-0.4f, 0.5f, 1.4f};
  const float L = 0.3f * -0.4f + 0.59f * 0.5f + 0.11f * 1.4f;
  float out[4] = {0, 0, 0, 7.0f};
  blendSetLum(c, L, out);
  // Both corrections use the lowest (-0.4), highest (1.4) and luminosity measured before the first.
  float want[3];
  for (int i = 0; i < 3; ++i) {
    const float first = L + (c[i] - L) * L / (L + 0.4f);
    want[i] = L + (first - L) * (1.0f - L) / (1.4f - L);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], want[i], 1e-6f);
  EXPECT_EQ(out[3], 7.0f);
  EXPECT_NEAR(blendLum(c), L, 1e-7f);
  // In place.
  float inPlace[3] = {-0.4f, 0.5f, 1.4f};
  blendSetLum(inPlace, L, inPlace);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(inPlace[i], out[i]);
}

TEST(BlendModes, CompositingFollowsBothCoverages) {
  // Multiply, background 0.6 at alpha 0.5, foreground 0.3 at alpha 0.8, opacity 0.5:
  // as = 0.4, ab = 0.5, ao = 0.7, B = 0.18, colour ((0.18*0.5 + 0.3*0.5)*0.4 + 0.6*0.5*0.6) / 0.7.
  const float colour = ((0.18f * 0.5f + 0.3f * 0.5f) * 0.4f + 0.6f * 0.5f * 0.6f) / 0.7f;
  expectPixel(blend(BlendMode::Multiply, grey(0.6f, 0.5f), grey(0.3f, 0.8f), 0.5f), grey(colour, 0.7f));
  // An opacity above 1 can raise a partly covering foreground to full coverage.
  expectPixel(blend(BlendMode::Multiply, grey(0.6f), grey(0.3f, 0.6f), 2.0f), grey(0.18f));
  // Opacity 0 leaves the background with its own alpha.
  expectPixel(blend(BlendMode::Screen, grey(0.6f, 0.7f), grey(0.3f), 0.0f), grey(0.6f, 0.7f));
  // Normal at full opacity over an opaque background gives the foreground exactly.
  const Pixel fg = {0.1f, 1.7f, -0.3f, 1.0f};
  EXPECT_EQ(blend(BlendMode::Normal, grey(0.6f), fg, 1.0f), fg);
}

TEST(BlendModes, TransparentBackgroundShowsTheForegroundUnblended) {
  const Pixel fg = {0.2f, 0.9f, 0.5f, 0.8f};
  for (int m = 0; m < kBlendModeCount; ++m) {
    if (BlendMode(m) == BlendMode::Dissolve) continue;
    SCOPED_TRACE(blendModeName(BlendMode(m)));
    expectPixel(blend(BlendMode(m), {0.7f, 0.3f, 0.1f, 0.0f}, fg, 0.5f), {0.2f, 0.9f, 0.5f, 0.4f});
    // Nothing over nothing stays nothing.
    EXPECT_EQ(blend(BlendMode(m), {0.7f, 0.3f, 0.1f, 0.0f}, {0.5f, 0.5f, 0.5f, 0.0f}, 1.0f), Pixel{});
    EXPECT_EQ(blend(BlendMode(m), {0.7f, 0.3f, 0.1f, 0.0f}, fg, 0.0f), Pixel{});
  }
}

TEST(BlendModes, UnknownModesAndBrokenOpacityAreSafe) {
  expectPixel(blend(BlendMode(99), grey(0.6f), grey(0.3f, 0.5f), 1.0f), grey(0.45f));
  // A NaN opacity counts as no coverage rather than spreading NaN.
  expectPixel(blend(BlendMode::Screen, grey(0.6f), grey(0.3f), NAN), grey(0.6f));
}

TEST(BlendModes, DissolveCoversByAFixedPattern) {
  int covered = 0;
  const int n = 100;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const Pixel out = blend(BlendMode::Dissolve, grey(0.2f), grey(0.9f), 0.5f, x, y);
      ASSERT_TRUE(out[0] == 0.9f || out[0] == 0.2f);
      EXPECT_EQ(out, blend(BlendMode::Dissolve, grey(0.2f), grey(0.9f), 0.5f, x, y));
      covered += out[0] == 0.9f;
    }
  }
  EXPECT_GT(covered, n * n * 45 / 100);
  EXPECT_LT(covered, n * n * 55 / 100);
  // More opacity covers a superset of the pixels: the pattern only changes density.
  for (int x = 0; x < 50; ++x) {
    if (blend(BlendMode::Dissolve, grey(0.2f), grey(0.9f), 0.3f, x, 7)[0] == 0.9f) {
      EXPECT_EQ(blend(BlendMode::Dissolve, grey(0.2f), grey(0.9f), 0.6f, x, 7)[0], 0.9f);
    }
  }
}

TEST(BlendModesPremultiplied, StraightensBlendsAndPremultiplies) {
  // The compositing case above in premultiplied form: straight 0.6 at 0.5 and 0.3 at 0.8.
  const Pixel bg = grey(0.3f, 0.5f);
  const Pixel fg = grey(0.24f, 0.8f);
  const float colour = ((0.18f * 0.5f + 0.3f * 0.5f) * 0.4f + 0.6f * 0.5f * 0.6f) / 0.7f;
  Pixel out{};
  blendPixelPremultiplied(BlendMode::Multiply, bg.data(), fg.data(), 0.5f, out.data(), 0, 0);
  expectPixel(out, grey(colour * 0.7f, 0.7f));
  // In place over the background, as the merge nodes do it.
  Pixel inPlace = bg;
  blendPixelPremultiplied(BlendMode::Multiply, inPlace.data(), fg.data(), 0.5f, inPlace.data(), 0, 0);
  EXPECT_EQ(inPlace, out);
  // A foreground alpha of 1e-7 counts as black, even when a huge opacity makes it cover fully.
  const Pixel faint = {1e-7f, 1e-7f, 1e-7f, 1e-7f};
  blendPixelPremultiplied(BlendMode::Normal, grey(0.5f).data(), faint.data(), 1e8f, out.data(), 0, 0);
  expectPixel(out, grey(0.0f, 1.0f), 1e-6f);
}

TEST(BlendModesPremultiplied, RowFormMatchesThePixelFormForEveryMode) {
  const int n = 9;
  std::vector<float> bg(n * 4), fg(n * 4);
  for (int i = 0; i < n * 4; ++i) {
    bg[i] = float((i * 37) % 23) / 17.0f - 0.1f;
    fg[i] = float((i * 53) % 19) / 15.0f - 0.1f;
  }
  for (int m = -1; m <= kBlendModeCount; ++m) {
    SCOPED_TRACE(m);
    std::vector<float> row(n * 4);
    blendRowPremultiplied(BlendMode(m), bg.data(), fg.data(), 0.7f, row.data(), n, 5, 3);
    for (int i = 0; i < n; ++i) {
      float px[4];
      blendPixelPremultiplied(BlendMode(m), &bg[i * 4], &fg[i * 4], 0.7f, px, 5 + i, 3);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(row[i * 4 + c], px[c]);
    }
  }
}

}  // namespace
}  // namespace nuvrel
