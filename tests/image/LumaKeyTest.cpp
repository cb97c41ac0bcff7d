/*
 * Checks the luminance keyer from its parts up to whole pictures. The ramp, level and value
 * functions are tried alone first, then lumaKeyImage is run on one-row grey pictures whose results
 * can be worked out by hand. Darks are keyed by a ramp rising from the black level; brights use
 * the same ramp on mirrored values. Later tests cover the matte blur, broken settings, working in
 * place and threaded runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/image/LumaKey.h"
#include "tests/image/PictureOpsTestUtil.h"

namespace nuvrel {
namespace luma_key_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes a one-row picture with a pixel per level. Colours are multiplied by alpha, so a level of
// 0.2 at alpha 0.5 is stored as 0.1.
ImageBuffer greys(std::initializer_list<float> levels, float alpha = 1.0f) {
  ImageBuffer p(int(levels.size()), 1);
  int x = 0;
  for (float v : levels) {
    float* px = p.at(x++, 0);
    px[0] = px[1] = px[2] = v * alpha;
    px[3] = alpha;
  }
  return p;
}

// The index moves on while the value is compared, so the failure text, built afterwards, subtracts
// 1 to name the right channel.
void expectPixel(const ImageBuffer& p, int x, std::initializer_list<float> expected, const char* what) {
  int i = 0;
  for (float e : expected)
    EXPECT_NEAR(p.at(x, 0)[i++], e, 1e-5f) << what << " pixel " << x << " channel " << i - 1;
}

TEST(LumaKeyParts, RampLevelAndValue) {
  // The matte is (value - level) / range held to 0..1: 0.2 gives 0.1 / 0.2 = 0.5. With range 0 it
  // becomes a step that only values strictly above the level pass, which also avoids dividing by
  // zero. NaN gives 0 in both cases.
  struct Ramp {
    float value, level, range, matte;
  } ramps[] = {
      {0.1f, 0.1f, 0.2f, 0.0f},          {0.2f, 0.1f, 0.2f, 0.5f},          {0.3f, 0.1f, 0.2f, 1.0f},
      {0.05f, 0.1f, 0.2f, 0.0f},         {0.1f, 0.1f, 0.0f, 0.0f},          {0.1001f, 0.1f, 0.0f, 1.0f},
      {std::nanf(""), 0.1f, 0.2f, 0.0f}, {std::nanf(""), 0.1f, 0.0f, 0.0f},
  };
  for (const Ramp& r : ramps) EXPECT_NEAR(lumaKeyRamp(r.value, r.level, r.range), r.matte, 1e-6) << r.value;

  LumaKeySettings s;
  s.blackLevel = 0.3;
  s.whiteLevel = 0.9;
  EXPECT_FLOAT_EQ(lumaKeyLevel(s), 0.3f);
  // Keying brights measures from the other end, so a white level of 0.9 becomes 1 - 0.9 = 0.1. A
  // NaN level falls back to 0 after mirroring.
  s.keyOut = LumaKeyOut::Brights;
  EXPECT_FLOAT_EQ(lumaKeyLevel(s), 0.1f);
  s.whiteLevel = kNaN;
  EXPECT_FLOAT_EQ(lumaKeyLevel(s), 0.0f);

  const float colour[3] = {0.2f, 0.6f, 0.9f};
  EXPECT_NEAR(lumaKeyValue(colour, LumaKeyOut::Darks, LumaKeyFrom::Luma),
              0.2126 * 0.2 + 0.7152 * 0.6 + 0.0722 * 0.9, 1e-6);
  EXPECT_FLOAT_EQ(lumaKeyValue(colour, LumaKeyOut::Darks, LumaKeyFrom::BrightestChannel), 0.9f);
  // The colour is mirrored before the brightest channel is taken: 1 - 0.2 = 0.8 comes from the
  // darkest channel, not from 0.9.
  EXPECT_FLOAT_EQ(lumaKeyValue(colour, LumaKeyOut::Brights, LumaKeyFrom::BrightestChannel), 0.8f);
  EXPECT_NEAR(lumaKeyValue(colour, LumaKeyOut::Brights, LumaKeyFrom::Luma),
              0.2126 * 0.8 + 0.7152 * 0.4 + 0.0722 * 0.1, 1e-6);
}

TEST(LumaKeyImage, DarksRampFromTheBlackLevel) {
  LumaKeySettings s;
  s.blackLevel = 0.1;
  s.range = 0.2;
  ImageBuffer out;
  // Grey 0.2 gets matte 0.5, and its colour is multiplied by it as well, giving 0.1 at alpha 0.5.
  lumaKeyImage(greys({0.1f, 0.2f, 0.3f, 0.6f}), out, s);
  expectPixel(out, 0, {0, 0, 0, 0}, "grey 0.1");
  expectPixel(out, 1, {0.1f, 0.1f, 0.1f, 0.5f}, "grey 0.2");
  expectPixel(out, 2, {0.3f, 0.3f, 0.3f, 1}, "grey 0.3");
  expectPixel(out, 3, {0.6f, 0.6f, 0.6f, 1}, "grey 0.6");

  s.output = LumaKeyOutput::Matte;
  // The ramp is read from the grey before premultiplying, so the levels key as they did above, and
  // the matte is then scaled by the source alpha.
  lumaKeyImage(greys({0.1f, 0.2f, 0.3f}, 0.5f), out, s);
  expectPixel(out, 0, {0, 0, 0, 1}, "matte 0");
  expectPixel(out, 1, {0.25f, 0.25f, 0.25f, 1}, "matte 0.5 at alpha 0.5");
  expectPixel(out, 2, {0.5f, 0.5f, 0.5f, 1}, "matte 1 at alpha 0.5");

  s.invert = true;
  lumaKeyImage(greys({0.1f, 0.2f, 0.3f}), out, s);
  expectPixel(out, 0, {1, 1, 1, 1}, "inverted 0");
  expectPixel(out, 2, {0, 0, 0, 1}, "inverted 1");
}

TEST(LumaKeyImage, BrightsRemoveTheWhiteTop) {
  LumaKeySettings s;
  s.keyOut = LumaKeyOut::Brights;
  s.whiteLevel = 0.9;
  s.range = 0.05;
  ImageBuffer out;
  // Mirroring turns white into 1, so the names swap ends: black becomes 0 and is kept whole, white
  // is removed.
  lumaKeyImage(greys({1.0f, 0.0f, 0.5f, 0.875f}), out, s);
  expectPixel(out, 0, {0, 0, 0, 0}, "white");
  expectPixel(out, 1, {0, 0, 0, 1}, "black");
  expectPixel(out, 2, {0.5f, 0.5f, 0.5f, 1}, "mid grey");
  // Mirrored value 0.125 is half way up the ramp from 0.1: matte 0.5, colour 0.875 at half cover.
  expectPixel(out, 3, {0.4375f, 0.4375f, 0.4375f, 0.5f}, "near white");
}

TEST(LumaKeyImage, BrightestChannelKeepsTheLightWhole) {
  // (0.2, 0.05, 0): value 0.2, matte 0.5 covers the brightest channel, so the colour stays whole.
  // (0.8, 0.1, 0.1): matte 0.5 of value 0.8 keeps 0.625 of the light.
  ImageBuffer src(2, 1);
  const float a[4] = {0.2f, 0.05f, 0.0f, 1.0f}, b[4] = {0.8f, 0.1f, 0.1f, 1.0f};
  std::copy(a, a + 4, src.at(0, 0));
  std::copy(b, b + 4, src.at(1, 0));
  float out[4];
  lumaKeyPixel(src.at(0, 0), 0.5f, LumaKeyOut::Darks, LumaKeyFrom::BrightestChannel,
               LumaKeyOutput::KeyedPicture, out);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], a[i], 1e-6);
  EXPECT_EQ(out[3], 0.5f);
  // The factor is matte / value but at most 1: 0.5 / 0.8 = 0.625 takes red to 0.5 and the others
  // to 0.0625. For the first pixel 0.5 / 0.2 would be 2.5, which must not brighten it.
  lumaKeyPixel(src.at(1, 0), 0.5f, LumaKeyOut::Darks, LumaKeyFrom::BrightestChannel,
               LumaKeyOutput::KeyedPicture, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-6);
  EXPECT_NEAR(out[1], 0.0625f, 1e-6);
  EXPECT_EQ(out[3], 0.5f);

  LumaKeySettings s;
  s.keyFrom = LumaKeyFrom::BrightestChannel;
  s.blackLevel = 0.0;
  // Red 0.2 is half way up the ramp 0..0.4 and 0.8 is past its end, so only the first alpha drops
  // to 0.5.
  s.range = 0.4;
  ImageBuffer keyed;
  lumaKeyImage(src, keyed, s);
  expectPixel(keyed, 0, {0.2f, 0.05f, 0.0f, 0.5f}, "dark red");
  expectPixel(keyed, 1, {0.8f, 0.1f, 0.1f, 1.0f}, "bright red");
}

TEST(LumaKeyImage, BlurSoftensTheMatteOnlyFromItsSmallestRadius) {
  ImageBuffer src(12, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) {
      float* px = src.at(x, y);
      px[0] = px[1] = px[2] = x < 6 ? 0.0f : 1.0f;
      px[3] = 1.0f;
    }
  LumaKeySettings s;
  s.blackLevel = 0.5;
  // Range 0 gives a matte of plain zeros and ones, so any value in between must come from the
  // blur.
  s.range = 0;
  s.output = LumaKeyOutput::Matte;
  ImageBuffer sharp, soft;
  lumaKeyImage(src, sharp, s);
  s.blur = 1;
  lumaKeyImage(src, soft, s);
  EXPECT_EQ(soft.pixels, sharp.pixels);
  s.blur = 3;  // box radius 1, three passes: the edge spreads three pixels each way
  lumaKeyImage(src, soft, s);
  const float edge = soft.at(5, 1)[0], inside = soft.at(6, 1)[0];
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(inside, 1.0f);
  // The ends are too far from the edge between columns 5 and 6 for a reach of three pixels.
  EXPECT_EQ(soft.at(0, 1)[0], 0.0f);
  EXPECT_EQ(soft.at(11, 1)[0], 1.0f);
}

TEST(LumaKeyImage, BrokenSettingsAndPicturesStaySafe) {
  LumaKeySettings s;
  s.blackLevel = kNaN;
  s.range = kNaN;
  s.blur = kNaN;
  // The broken settings fall back to level 0, no ramp and no blur: black is not above 0 and goes,
  // grey stays whole.
  ImageBuffer src = greys({0.0f, 0.5f, std::nanf("")});
  ImageBuffer out;
  lumaKeyImage(src, out, s);
  expectPixel(out, 0, {0, 0, 0, 0}, "black at level 0");
  expectPixel(out, 1, {0.5f, 0.5f, 0.5f, 1}, "grey above level 0");
  EXPECT_EQ(out.at(2, 0)[3], 0.0f);  // a NaN pixel is keyed out

  // The destination may be the source.
  s = LumaKeySettings();
  s.blackLevel = 0.25;
  s.range = 0;
  lumaKeyImage(src, src, s);
  expectPixel(src, 0, {0, 0, 0, 0}, "in place");
  expectPixel(src, 1, {0.5f, 0.5f, 0.5f, 1}, "in place");

  // Has a size but no pixel data. The result must take the size without reading the missing source
  // values.
  ImageBuffer deviceOnly(4, 4);
  deviceOnly.pixels.clear();
  lumaKeyImage(deviceOnly, out, s);
  EXPECT_EQ(out.width, 4);
  for (float v : out.pixels) EXPECT_EQ(v, 0.0f);
  lumaKeyImage(ImageBuffer(), out, s);
  EXPECT_TRUE(out.pixels.empty());
}

TEST(LumaKey, SpreadOverThreadsGivesTheSameBits) {
  const ImageBuffer src = picops::noisePicture(211, 47, 9);
  // Blur 0 keeps each pixel independent, while blur 6 makes neighbouring rows depend on each
  // other, where a bad split would show.
  for (const double blur : {0.0, 6.0}) {
    LumaKeySettings s;
    s.blackLevel = 0.3;
    s.range = 0.2;
    s.blur = blur;
    ImageBuffer alone, spread;
    lumaKeyImage(src, alone, s);
    lumaKeyImage(src, spread, s, picops::threadedRows(4));
    EXPECT_EQ(spread.pixels, alone.pixels) << "blur " << blur;
  }
}

}  // namespace luma_key_test
}  // namespace nuvrel
