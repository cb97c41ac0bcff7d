// The blend kernel against the CPU blend of engine/image, which works in the same float steps:
// every mode must give the same bits, on pictures with NaN, negative and super-white values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/image/BlendModes.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu {
namespace {

using namespace testing;

// The whole picture through the CPU blend, row by row as the Merge node's CPU path does.
Pixels cpuBlend(int mode, const Pixels& bg, const Pixels& fg, float opacity, int w, int h) {
  Pixels out(bg.size());
  for (int y = 0; y < h; ++y) {
    // The product starts from std::size_t, so a large picture cannot overflow int. Each pixel
    // holds four floats: row 2 of a picture 41 wide starts at float 2 * 41 * 4 = 328.
    const std::size_t row = std::size_t(y) * w * 4;
    blendRowPremultiplied(BlendMode(mode), bg.data() + row, fg.data() + row, opacity, out.data() + row, w, 0,
                          y);
  }
  return out;
}

// The empty braces zero the whole struct, so w and h stay 0 here. A test that hands the struct to
// device.run itself must set them first, as the in-place test does.
QmBlendParams blendParams(int mode, float opacity, bool haveBg, bool haveFg) {
  QmBlendParams p{};
  p.mode = mode;
  p.opacity = opacity;
  p.haveBg = haveBg;
  p.haveFg = haveFg;
  return p;
}

TEST(BlendKernel, EveryModeGivesTheCpuBlendsBits) {
  for (const PictureSize s : kOddSizes) {
    const Pixels bg = awkwardPicture(s.w, s.h, 1);
    const Pixels fg = awkwardPicture(s.w, s.h, 2);
    // The CPU blend reads a backdrop in any case, so the kernel's run without one is compared with
    // a CPU run over zeros of the same size.
    const Pixels none(bg.size(), 0.0f);
    // -1 and 27 lie outside the modes and blend as Normal.
    for (int mode = -1; mode <= kBlendModeCount; ++mode) {
      for (const float opacity : {1.0f, 0.6f, 0.0f}) {
        const auto out = runImage(qmBlendId, blendParams(mode, opacity, true, true), s.w, s.h, {&bg}, {&fg});
        EXPECT_TRUE(identical(out, cpuBlend(mode, bg, fg, opacity, s.w, s.h), s.w))
            << "mode " << mode << " opacity " << opacity << " " << s.w << "x" << s.h;
      }
      // Without a background the foreground lies over transparent black.
      const auto alone = runImage(qmBlendId, blendParams(mode, 0.7f, false, true), s.w, s.h, {}, {&fg});
      EXPECT_TRUE(identical(alone, cpuBlend(mode, none, fg, 0.7f, s.w, s.h), s.w)) << "mode " << mode;
    }
  }
}

// The Merge node blends into its background picture.
TEST(BlendKernel, BlendsInPlaceIntoTheBackground) {
  const int w = 41, h = 17;
  const Pixels bg = awkwardPicture(w, h, 3);
  const Pixels fg = awkwardPicture(w, h, 4);
  Device& device = *cpu();
  auto a = upload(device, w, h, bg);
  auto b = upload(device, w, h, fg);
  QmBlendParams p = blendParams(13, 0.8f, true, true);
  // This test goes to the device directly instead of through runImage, so it fills in the size
  // itself.
  p.w = w;
  p.h = h;
  // The picture a is bound twice, as the background and as the target, so the kernel overwrites
  // what it reads. A failed run ends the test here, since a would then hold no result worth
  // comparing.
  ASSERT_TRUE(device.run(qmBlendId, w, h, a.get(), a.get(), b.get(), nullptr, nullptr, 0, &p, sizeof p));
  // The expected picture comes from bg, the copy in host memory. The picture a no longer holds the
  // background at this point.
  EXPECT_TRUE(identical(download(device, *a), cpuBlend(13, bg, fg, 0.8f, w, h), w));
}

TEST(BlendKernel, WithoutForegroundTheBackgroundPassesUntouched) {
  const int w = 19, h = 7;
  const Pixels bg = awkwardPicture(w, h, 5);
  for (const int mode : {0, 1, 8, 23}) {
    EXPECT_TRUE(identical(runImage(qmBlendId, blendParams(mode, 0.3f, true, false), w, h, {&bg}), bg, w));
    // The background picture is still bound, but haveBg is false: the flag decides, and with
    // neither input the result is transparent black.
    EXPECT_TRUE(identical(runImage(qmBlendId, blendParams(mode, 0.3f, false, false), w, h, {&bg}),
                          Pixels(bg.size(), 0.0f), w));
  }
}

// Single pixels worked out by hand from the mode formulas. Both pixels opaque at opacity 1, so
// the result is the blended colour itself.
TEST(BlendKernel, ModeFormulasOnSinglePixels) {
  struct Case {
    int mode;
    // Colour only, in the order red, green, blue; the loop below adds an alpha of 1.
    float bg[3], fg[3], expected[3];
    const char* what;
  };
  // 0.24 + 0.236 + 0.022 = 0.498. The Luminosity case uses the same colour as its foreground, so
  // it expects the same value.
  const float l = 0.3f * 0.8f + 0.59f * 0.4f + 0.11f * 0.2f;  // luminosity of the backdrop below
  // Channels of one case often take different branches. In Pin Light a foreground of 0.125 gives
  // min(0.5, 2 * 0.125) = 0.25, while 0.75 gives max(0.1, 2 * 0.75 - 1) = 0.5 and, over the
  // brighter backdrop, max(0.9, 0.5) = 0.9. Hard Mix has 0.5 + 0.5 exactly on its limit of 1,
  // which counts as reached.
  const Case cases[] = {
      {10, {0.8f, 0.2f, 1.5f}, {0.7f, 0.3f, 2.0f}, {1.5f, 0.5f, 3.5f}, "Linear Dodge adds without a clamp"},
      {5, {0.2f, 0.9f, 1.0f}, {0.3f, 0.6f, 0.0f}, {0.0f, 0.5f, 0.0f}, "Linear Burn floors at 0"},
      {22, {0.5f, -0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, "Divide by 0"},
      {22, {0.5f, 0.3f, 2.0f}, {0.25f, 0.6f, 0.5f}, {2.0f, 0.5f, 4.0f}, "Divide"},
      {3, {0.5f, 2.0f, -1.0f}, {0.5f, 0.25f, 0.5f}, {0.25f, 0.5f, -0.5f}, "Multiply"},
      {19, {0.25f, 1.0f, 0.0f}, {0.75f, 0.5f, 2.0f}, {0.5f, 0.5f, 2.0f}, "Difference"},
      {21, {0.25f, 1.0f, 0.0f}, {0.75f, 0.5f, 2.0f}, {-0.5f, 0.5f, -2.0f}, "Subtract"},
      {8, {0.5f, 0.0f, 1.0f}, {0.5f, 0.25f, 0.25f}, {0.75f, 0.25f, 1.0f}, "Screen"},
      {17, {0.5f, 0.1f, 0.9f}, {0.125f, 0.75f, 0.75f}, {0.25f, 0.5f, 0.9f}, "Pin Light"},
      {18, {0.5f, 0.2f, 0.9f}, {0.5f, 0.2f, 0.9f}, {1.0f, 0.0f, 1.0f}, "Hard Mix"},
      {4, {1.0f, 0.5f, 0.5f}, {0.2f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.5f}, "Color Burn"},
      {9, {0.0f, 0.5f, 0.25f}, {0.5f, 1.0f, 0.5f}, {0.0f, 1.0f, 0.5f}, "Color Dodge"},
      {12, {0.25f, 0.75f, 0.5f}, {0.5f, 0.5f, 0.25f}, {0.25f, 0.75f, 0.25f}, "Overlay"},
      // A grey foreground has no saturation: Hue and Color then give a grey of the backdrop's
      // luminosity.
      {23, {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}, {l, l, l}, "Hue of a grey"},
      {24, {0.8f, 0.4f, 0.2f}, {0.5f, 0.5f, 0.5f}, {l, l, l}, "Saturation of a grey"},
      {26, {0.5f, 0.5f, 0.5f}, {0.8f, 0.4f, 0.2f}, {l, l, l}, "Luminosity onto a grey"},
      {6, {0.9f, 0.9f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, "Darker Color"},
      {11, {0.9f, 0.9f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.9f, 0.9f, 0.9f}, "Lighter Color"},
      {27, {0.9f, 0.9f, 0.9f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, "an unknown mode is Normal"},
  };
  for (const Case& c : cases) {
    const Pixels bg = {c.bg[0], c.bg[1], c.bg[2], 1.0f};
    const Pixels fg = {c.fg[0], c.fg[1], c.fg[2], 1.0f};
    const auto out = runImage(qmBlendId, blendParams(c.mode, 1.0f, true, true), 1, 1, {&bg}, {&fg});
    // Decimals such as 0.8 and 0.7 have no exact float, so colour gets a small tolerance; alpha is
    // compared exactly below.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-6f) << c.what << " channel " << k;
    EXPECT_EQ(out[3], 1.0f) << c.what;
  }
}

TEST(BlendKernel, CoverageAndOpacity) {
  struct Case {
    // All four channels are given, with colour already multiplied by alpha.
    Pixels bg, fg;
    float opacity;
    Pixels expected;
    const char* what;
  };
  // An alpha of 2 is brought down to 1 and the colour shrinks with it: 1.0, 0.5, 0.2 become 0.5,
  // 0.25, 0.1. A pixel whose alpha is 0 or NaN adds nothing, even where its colour channels are
  // not 0.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0.4f, 0.2f, 0.1f, 0.5f}, 0.5f, {0.2f, 0.1f, 0.05f, 0.25f}, "no backdrop: fg x opacity"},
      {{0.1f, 0.2f, 0.3f, 1}, {0.9f, 0.8f, 0.7f, 1}, 1.0f, {0.9f, 0.8f, 0.7f, 1}, "opaque fg covers"},
      {{0.2f, 0.1f, 0.05f, 0.5f},
       {0.9f, 0.8f, 0.7f, 0},
       1.0f,
       {0.2f, 0.1f, 0.05f, 0.5f},
       "clear fg shows bg"},
      {{1.0f, 0.5f, 0.2f, 2.0f}, {0, 0, 0, 0}, 1.0f, {0.5f, 0.25f, 0.1f, 1.0f}, "bg alpha above 1 is 1"},
      {{0.3f, 0.3f, 0.3f, kNaN},
       {0.4f, 0.2f, 0.1f, 0.5f},
       1.0f,
       {0.4f, 0.2f, 0.1f, 0.5f},
       "NaN bg alpha is none"},
      {{0.3f, 0.3f, 0.3f, 1}, {0.4f, 0.2f, 0.1f, kNaN}, 1.0f, {0.3f, 0.3f, 0.3f, 1}, "NaN fg alpha is none"},
  };
  for (const Case& c : cases) {
    // Mode 0 is Normal, so only coverage and opacity shape the result.
    const auto out = runImage(qmBlendId, blendParams(0, c.opacity, true, true), 1, 1, {&c.bg}, {&c.fg});
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-6f) << c.what << " channel " << k;
  }
}

// The dissolve hash, written out from its definition.
float dissolveNoise(int x, int y) {
  // The arithmetic must stay unsigned: the products are meant to wrap at 32 bits, which is
  // undefined for signed int. Pixel 0,0 hashes to 0, so its noise is 0.
  std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // Keeping 24 bits makes the conversion to float exact and the result less than 1. With all 32
  // bits, rounding could give 1.0, and a foreground at full opacity would then miss pixels.
  return float((h ^ (h >> 16)) & 0xFFFFFFu) / 16777216.0f;
}

TEST(BlendKernel, DissolveShowsEachPixelWhollyByAFixedPattern) {
  const int w = 63, h = 41;
  Pixels bg(std::size_t(w) * h * 4), fg(bg.size());
  for (std::size_t i = 0; i < bg.size(); i += 4) {
    // The two colours differ in each colour channel, so a mixture or a wrong choice shows up in
    // any of them.
    bg[i] = 0.25f, bg[i + 1] = 0.5f, bg[i + 2] = 0.75f, bg[i + 3] = 1.0f;
    fg[i] = 0.9f, fg[i + 1] = 0.1f, fg[i + 2] = 0.3f, fg[i + 3] = 1.0f;
  }
  // At full opacity over an opaque foreground it is Normal.
  EXPECT_TRUE(identical(runImage(qmBlendId, blendParams(1, 1.0f, true, true), w, h, {&bg}, {&fg}),
                        runImage(qmBlendId, blendParams(0, 1.0f, true, true), w, h, {&bg}, {&fg}), w));
  const auto out = runImage(qmBlendId, blendParams(1, 0.5f, true, true), w, h, {&bg}, {&fg});
  int shown = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 4;
      // The foreground is opaque, so the threshold is the opacity alone. The comparison is strict,
      // which leaves nothing shown at a threshold of 0.
      const bool fgShows = dissolveNoise(x, y) < 0.5f;
      shown += fgShows;
      // Exact equality, because a pixel is taken whole from one picture and never mixed.
      for (int k = 0; k < 4; ++k) ASSERT_EQ(out[i + k], fgShows ? fg[i + k] : bg[i + k]) << x << "," << y;
    }
  // Of 2583 pixels, the integer limits are 1162 and 1420, both excluded. This checks that the hash
  // spreads evenly enough for an opacity of 0.5 to show about half the foreground.
  EXPECT_GT(shown, w * h * 45 / 100);
  EXPECT_LT(shown, w * h * 55 / 100);
}

}  // namespace
}  // namespace nuvrel::gpu
