// The keyer chain and the luma key kernels against the CPU keyers they stand in for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/image/Keying.h"
#include "engine/image/LumaKey.h"
#include "tests/gpu/FamilyKernelSupport.h"

namespace nuvrel::gpu::testing {
namespace {

// A picture for keying: the awkward values, and a third of the pixels in shades of a green
// screen, some with spill and soft alphas, so that every part of the matte is exercised.
Pixels keyPicture(int w, int h, std::uint32_t seed) {
  Pixels px = awkwardPicture(w, h, seed);
  for (std::size_t p = 0; p < px.size() / 4; p += 3) {
    float* c = &px[p * 4];
    if (std::isnan(c[0]) || std::isnan(c[3])) continue;
    const float t = float(p % 17) / 16.0f;
    const float al = p % 5 == 0 ? 0.5f : 1.0f;
    c[0] = (0.1f + 0.3f * t) * al;
    c[1] = (0.8f - 0.2f * t) * al;
    c[2] = (0.15f + 0.5f * t * t) * al;
    c[3] = al;
  }
  return px;
}

QualifierRange range(double low, double high, double lowSoft, double highSoft) {
  QualifierRange r;
  r.enabled = true;
  r.low = low;
  r.high = high;
  r.lowSoft = lowSoft;
  r.highSoft = highSoft;
  return r;
}

void putRange(const QualifierRange& r, float* out) {
  out[0] = r.enabled ? 1.0f : 0.0f;
  out[1] = float(r.low);
  out[2] = float(r.high);
  out[3] = float(r.lowSoft);
  out[4] = float(r.highSoft);
}

// What the Keyer node hands the kernels, worked out in double as the node does.
struct ScreenBlocks {
  QmKeyMatteParams matte{};
  QmKeyFinalParams final{};
};

ScreenBlocks blocksFor(const KeySettings& s) {
  ScreenBlocks b;
  const double d = 0.2126 * s.keyColor[0] + 0.7152 * s.keyColor[1] + 0.0722 * s.keyColor[2];
  double kn2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double kc = s.keyColor[k] - d;
    kn2 += kc * kc;
    b.matte.kc[k] = b.final.kc[k] = float(kc);
  }
  b.matte.kn2 = b.final.kn2 = float(kn2);
  b.matte.method = s.method;
  b.matte.pull = s.method != 0 || kn2 > 1e-8;
  b.matte.gain = float(s.gain);
  b.matte.balance = float(s.balance);
  putRange(s.hue, b.matte.hue);
  putRange(s.sat, b.matte.sat);
  putRange(s.lum, b.matte.lum);
  b.matte.cleanBackground = float(s.cleanBackground);
  b.matte.cleanForeground = float(s.cleanForeground);
  b.matte.blackClip = float(s.blackClip);
  b.matte.whiteClip = float(s.whiteClip);
  b.final.despill = float(s.despill);
  b.final.invert = s.invert;
  b.final.output = s.output;
  b.final.preview = s.preview;
  return b;
}

// One grow (amount > 0) or shrink of the matte: a horizontal then a vertical pass.
Pixels growShrinkPasses(const Pixels& matte, int w, int h, int amount) {
  if (amount == 0) return matte;
  QmMinMaxParams p{};
  p.r = std::abs(amount);
  p.grow = amount > 0;
  const Pixels across = runImage(qmMinMaxHId, p, w, h, {&matte});
  return runImage(qmMinMaxVId, p, w, h, {&across});
}

// The Keyer node's chain without its blurs: straight colour, matte, opening, closing, the signed
// grow or shrink, and the final step.
Pixels keyerChain(const Pixels& src, int w, int h, const KeySettings& s) {
  const ScreenBlocks blocks = blocksFor(s);
  const Pixels straight = runImage(qmKeyStraightId, QmImageParams{}, w, h, {&src});
  Pixels matte = runImage(qmKeyMatteId, blocks.matte, w, h, {&straight});
  const int cleanBlack = int(std::lround(s.cleanBlack)), cleanWhite = int(std::lround(s.cleanWhite));
  if (cleanBlack > 0) matte = growShrinkPasses(growShrinkPasses(matte, w, h, -cleanBlack), w, h, cleanBlack);
  if (cleanWhite > 0) matte = growShrinkPasses(growShrinkPasses(matte, w, h, cleanWhite), w, h, -cleanWhite);
  matte = growShrinkPasses(matte, w, h, int(std::lround(s.shrinkGrow)));
  return runImage(qmKeyFinalId, blocks.final, w, h, {&straight}, {&matte}, {&src});
}

struct KeyCase {
  const char* name;
  KeySettings settings;
};

std::vector<KeyCase> keyCases() {
  std::vector<KeyCase> cases;
  KeySettings green;  // colour difference against pure green, the node's defaults
  cases.push_back({"green screen", green});
  KeySettings s = green;
  s.keyColor[0] = 0.2f, s.keyColor[1] = 0.3f, s.keyColor[2] = 0.9f;
  s.gain = 2.5;
  s.balance = 0.1;
  s.despill = 0.6;
  cases.push_back({"blue screen, strong gain", s});
  s = green;
  s.despill = 0.0;  // the straight colour times the matte, untouched
  cases.push_back({"no despill", s});
  s = green;
  s.keyColor[0] = s.keyColor[1] = s.keyColor[2] = 0.5f;  // grey pulls nothing
  cases.push_back({"grey key colour", s});
  s = green;
  s.cleanBackground = 0.2;
  s.cleanForeground = 0.15;
  s.blackClip = 0.1;
  s.whiteClip = 0.8;
  s.invert = true;
  cases.push_back({"levels and invert", s});
  s = green;
  s.cleanBlack = 2;
  s.cleanWhite = 1.4;
  s.shrinkGrow = -3;
  cases.push_back({"speck removal, hole fill, shrink", s});
  s.shrinkGrow = 4;
  s.output = 3;
  cases.push_back({"grow, qualification output", s});
  for (int output = 1; output <= 2; ++output) {
    s = green;
    s.output = output;
    cases.push_back({output == 1 ? "matte output" : "despilled output", s});
  }
  for (int preview = 1; preview <= 5; ++preview) {
    s = green;
    s.output = preview == 1 ? 1 : 0;
    s.preview = preview;  // 5 is no preview at all
    cases.push_back({"preview", s});
  }
  KeySettings q;
  q.method = 1;
  q.hue = range(90, 150, 10, 20);
  q.sat = range(0.3, 1.0, 0.1, 0);
  q.lum = range(0.1, 0.9, 0.05, 0.05);
  cases.push_back({"HSL qualifier", q});
  q.hue = range(350, 10, 0, 5);  // a hue range through 0
  q.sat = QualifierRange{};
  q.lum.enabled = false;
  q.gain = 0.7;
  cases.push_back({"HSL qualifier wrapping through red", q});
  q.hue = QualifierRange{};
  cases.push_back({"HSL qualifier, nothing enabled", q});
  return cases;
}

TEST(KeyerKernels, ChainMatchesTheCpuKeyer) {
  // The CPU keyer works in double, the kernels in float: 1e-4 covers the float steps, levels
  // spreading them by at most 1 / 0.65 included.
  for (const PictureSize size : kOddSizes) {
    const Pixels src = keyPicture(size.w, size.h, 3);
    const ImageBuffer source = toBuffer(size.w, size.h, src);
    for (const KeyCase& c : keyCases()) {
      ImageBuffer expected;
      keyImage(source, expected, c.settings);
      const Pixels actual = keyerChain(src, size.w, size.h, c.settings);
      EXPECT_TRUE(near(actual, expected.pixels, size.w, 1e-4))
          << c.name << " output " << c.settings.output << " preview " << c.settings.preview << " at "
          << size.w << "x" << size.h;
    }
  }
}

// A straight colour as an opaque pixel, run through the matte kernel alone.
float matteOf(const float* rgb, const QmKeyMatteParams& p) {
  const Pixels px = {rgb[0], rgb[1], rgb[2], 1.0f};
  return runImage(qmKeyMatteId, p, 1, 1, {&px})[0];
}

TEST(KeyerKernels, MatteOfKnownColours) {
  KeySettings s;
  ScreenBlocks b = blocksFor(s);
  const float key[3] = {0.0f, 1.0f, 0.0f}, grey[3] = {0.4f, 0.4f, 0.4f};
  EXPECT_NEAR(matteOf(key, b.matte), 0.0f, 1e-6f);  // all screen: keyed out
  EXPECT_EQ(matteOf(grey, b.matte), 1.0f);          // no screen chroma: kept

  b.matte.pull = 0;  // nothing pulled and neutral levels: kept everywhere
  EXPECT_EQ(matteOf(key, b.matte), 1.0f);

  // Levels that leave no span become a hard step at the background level.
  b.matte.pull = 1;
  b.matte.gain = 0.5f;  // the key colour's matte is now 0.5
  b.matte.cleanBackground = 0.6f;
  b.matte.cleanForeground = 0.6f;
  EXPECT_EQ(matteOf(key, b.matte), 0.0f);
  b.matte.cleanBackground = 0.4f;
  EXPECT_EQ(matteOf(key, b.matte), 1.0f);

  // Qualifier through red: 355 and 5 degrees lie inside, 30 degrees outside any soft edge.
  KeySettings q;
  q.method = 1;
  q.hue = range(350, 10, 0, 5);
  const ScreenBlocks qb = blocksFor(q);
  auto hueColour = [](double deg, float* rgb) {
    const double t = deg * 3.14159265358979323846 / 180.0;  // opponent axes back to RGB
    rgb[0] = float(0.5 + 0.3 * std::cos(t) * 2.0 / 3.0);
    rgb[1] = float(0.5 - 0.3 * std::cos(t) / 3.0 + 0.3 * std::sin(t) / std::sqrt(3.0));
    rgb[2] = float(0.5 - 0.3 * std::cos(t) / 3.0 - 0.3 * std::sin(t) / std::sqrt(3.0));
  };
  float rgb[3];
  for (double deg : {355.0, 5.0}) {
    hueColour(deg, rgb);
    EXPECT_EQ(matteOf(rgb, qb.matte), 0.0f) << deg;
  }
  hueColour(30.0, rgb);
  EXPECT_EQ(matteOf(rgb, qb.matte), 1.0f);
  hueColour(12.5, rgb);  // halfway into the upper soft edge
  EXPECT_NEAR(matteOf(rgb, qb.matte), 0.5f, 1e-3f);
}

TEST(KeyerKernels, GrowAndShrinkMatchTheCpuPlaneHelper) {
  for (const PictureSize size : kOddSizes) {
    Pixels matte(std::size_t(size.w) * size.h * 4);
    Pixels plane(std::size_t(size.w) * size.h);
    const Pixels noise = testPicture(size.w, size.h, 8);
    for (std::size_t i = 0; i < plane.size(); ++i) {
      plane[i] = noise[i * 4] * noise[i * 4 + 1];  // values outside 0..1 too
      std::fill(&matte[i * 4], &matte[i * 4] + 4, plane[i]);
      matte[i * 4 + 1] = kNaN;  // only channel 0 is read
    }
    for (int amount : {1, -1, 3, -4, 40, -60}) {  // the last two exceed the picture
      Pixels expected = plane;
      growShrink(expected.data(), size.w, size.h, amount);
      const Pixels actual = growShrinkPasses(matte, size.w, size.h, amount);
      Pixels expectedRgba(actual.size());
      for (std::size_t i = 0; i < plane.size(); ++i)
        std::fill(&expectedRgba[i * 4], &expectedRgba[i * 4] + 4, expected[i]);
      EXPECT_TRUE(identical(actual, expectedRgba, size.w)) << amount;
    }
    // Radius 0 spreads channel 0 to all four channels and changes nothing else.
    QmMinMaxParams zero{};
    const Pixels copied = runImage(qmMinMaxHId, zero, size.w, size.h, {&matte});
    for (std::size_t i = 0; i < plane.size(); ++i)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(copied[i * 4 + ch], plane[i]) << i;
  }
}

TEST(KeyerKernels, RatioMixesSoftenedAndSharpMattes) {
  const int w = 37, h = 23;
  const Pixels soft = awkwardPicture(w, h, 5), sharp = awkwardPicture(w, h, 6);
  for (float ratio : {-1.0f, -0.25f, 0.0f, 0.5f, 1.0f}) {
    QmKeyRatioParams p{};
    p.ratio = ratio;
    const Pixels out = runImage(qmKeyRatioId, p, w, h, {&soft}, {&sharp});
    for (std::size_t i = 0; i < out.size(); i += 4) {
      const float m = soft[i], s = sharp[i];
      float expected = m;  // the CPU keyer's in/out mix of a softened and a sharp matte
      if (ratio != 0.0f)
        expected = m + ((ratio > 0.0f ? std::max(s, m) : std::min(s, m)) - m) * std::fabs(ratio);
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_TRUE(sameValue(out[i + ch], expected)) << "ratio " << ratio << " at " << i / 4;
    }
  }
}

TEST(KeyerKernels, FinalAlphaPreviewOfTheMatteOutputIsWhite) {
  const int w = 37, h = 23;
  const Pixels src = keyPicture(w, h, 9), matte = testPicture(w, h, 10);
  QmKeyFinalParams p{};
  p.output = 1;
  p.preview = 1;
  const Pixels straight = runImage(qmKeyStraightId, QmImageParams{}, w, h, {&src});
  const Pixels out = runImage(qmKeyFinalId, p, w, h, {&straight}, {&matte}, {&src});
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 1.0f; }));
}

// ---- Luma key ------------------------------------------------------------------------------

QmLumaKeyParams lumaBlock(const LumaKeySettings& s) {
  QmLumaKeyParams p{};
  p.brights = s.keyOut == LumaKeyOut::Brights;
  p.brightest = s.keyFrom == LumaKeyFrom::BrightestChannel;
  p.invert = s.invert;
  p.matteOut = s.output == LumaKeyOutput::Matte;
  p.level = lumaKeyLevel(s);
  p.range = float(s.range);
  return p;
}

TEST(LumaKeyKernels, MatchTheCpuLumaKeyBitForBit) {
  for (const PictureSize size : kOddSizes) {
    const Pixels src = awkwardPicture(size.w, size.h, 11);
    const ImageBuffer source = toBuffer(size.w, size.h, src);
    for (int keyOut = 0; keyOut < 2; ++keyOut)
      for (int keyFrom = 0; keyFrom < 2; ++keyFrom)
        for (int variant = 0; variant < 4; ++variant) {
          LumaKeySettings s;
          s.keyOut = LumaKeyOut(keyOut);
          s.keyFrom = LumaKeyFrom(keyFrom);
          s.blackLevel = 0.15;
          s.whiteLevel = 0.8;
          s.range = variant == 1 ? 0.0 : 0.3;  // 0: a hard threshold
          s.invert = variant == 2;
          s.output = variant == 3 ? LumaKeyOutput::Matte : LumaKeyOutput::KeyedPicture;
          ImageBuffer expected;
          lumaKeyImage(source, expected, s);

          const QmLumaKeyParams p = lumaBlock(s);
          EXPECT_TRUE(identical(runImage(qmLumaKeyId, p, size.w, size.h, {&src}), expected.pixels, size.w))
              << keyOut << keyFrom << variant;

          // Through a matte picture of its own, as the node runs it when it blurs the matte.
          QmLumaKeyParams withMatte = p;
          withMatte.haveMatte = 1;
          const Pixels matte = runImage(qmLumaKeyMatteId, p, size.w, size.h, {&src});
          EXPECT_TRUE(identical(runImage(qmLumaKeyId, withMatte, size.w, size.h, {&src}, {&matte}),
                                expected.pixels, size.w))
              << keyOut << keyFrom << variant;
        }
  }
}

TEST(LumaKeyKernels, GivenMatteIsInvertedClampedAndApplied) {
  const int w = 37, h = 23;
  const Pixels src = awkwardPicture(w, h, 12), matte = awkwardPicture(w, h, 13);
  for (int brightest = 0; brightest < 2; ++brightest)
    for (int invert = 0; invert < 2; ++invert) {
      QmLumaKeyParams p{};
      p.brights = 1;
      p.brightest = brightest;
      p.invert = invert;
      p.haveMatte = 1;
      const Pixels out = runImage(qmLumaKeyId, p, w, h, {&src}, {&matte});
      Pixels expected(out.size());
      for (std::size_t i = 0; i < out.size(); i += 4)
        lumaKeyPixel(&src[i], invert ? 1.0f - matte[i] : matte[i], LumaKeyOut::Brights,
                     LumaKeyFrom(brightest), LumaKeyOutput::KeyedPicture, &expected[i]);
      EXPECT_TRUE(identical(out, expected, w)) << brightest << invert;
    }
}

TEST(LumaKeyKernels, DarksRampOfGreys) {
  // Black level 0.1, range 0.2: grey 0.1 is gone, 0.2 half kept, 0.3 and above whole.
  const Pixels greys = {0.1f, 0.1f, 0.1f, 1.0f, 0.2f, 0.2f, 0.2f, 1.0f, 0.3f, 0.3f,
                        0.3f, 1.0f, 0.9f, 0.9f, 0.9f, 1.0f, 0.1f, 0.1f, 0.1f, 0.5f};
  QmLumaKeyParams p{};
  p.level = 0.1f;
  p.range = 0.2f;
  const Pixels out = runImage(qmLumaKeyId, p, 5, 1, {&greys});
  const float expected[5][4] = {{0, 0, 0, 0},
                                {0.1f, 0.1f, 0.1f, 0.5f},
                                {0.3f, 0.3f, 0.3f, 1},
                                {0.9f, 0.9f, 0.9f, 1},
                                {0.05f, 0.05f, 0.05f, 0.25f}};  // the last: straight 0.2 at alpha 0.5
  for (int px = 0; px < 5; ++px)
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(out[px * 4 + ch], expected[px][ch], 1e-6f) << px << " " << ch;

  p.matteOut = 1;  // the matte times the source alpha, opaque
  const Pixels matte = runImage(qmLumaKeyId, p, 5, 1, {&greys});
  EXPECT_NEAR(matte[4], 0.5f, 1e-6f);
  EXPECT_EQ(matte[7], 1.0f);
}

}  // namespace
}  // namespace nuvrel::gpu::testing
