#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "engine/editor/viewer/DisplayConversion.h"

namespace nuvrel::editor {
namespace {

// A 1D LUT that turns every channel upside down: 0 -> 1, 1 -> 0.
std::shared_ptr<const CubeLut> invertingLut() {
  std::string error;
  auto lut = CubeLut::parse("LUT_1D_SIZE 2\n1 1 1\n0 0 0\n", &error);
  EXPECT_TRUE(lut) << error;
  return lut ? std::make_shared<const CubeLut>(*lut) : nullptr;
}

ImageBuffer onePixel(float r, float g, float b, float a) {
  ImageBuffer picture(1, 1);
  float* p = picture.at(0, 0);
  p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  return picture;
}

TEST(DisplayConversionTest, TopRowComesFirst) {
  ImageBuffer picture(1, 2);
  float* bottom = picture.at(0, 0);
  float* top = picture.at(0, 1);
  bottom[0] = 1, bottom[3] = 1;  // red
  top[2] = 1, top[3] = 1;        // blue
  const auto bytes = toDisplayRGBA8(picture, {});
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.end()), (std::vector<int>{0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(DisplayConversionTest, ChannelValuesThroughTheTransform) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float value;
    ViewerTransform transform;
    int expected;
  };
  ViewerTransform srgb;
  srgb.gamma = 1;
  ViewerTransform legal;
  legal.legalToFull = true;
  ViewerTransform gamma22;
  gamma22.gamma = 2;
  ViewerTransform inverted;
  inverted.lut = invertingLut();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"half, no gamma, rounds up", 0.5f, {}, 128},
      {"half through Rec.709 to sRGB", 0.5f, srgb, 120},
      {"above one clamps", 7.0f, {}, 255},
      {"below zero clamps", -3.0f, srgb, 0},
      {"not a number stays inside the table", nan, srgb, 0},
      {"legal black", 16.0f / 255.0f, legal, 0},
      {"legal white", 235.0f / 255.0f, legal, 255},
      // (0.5 x 255 - 16) / 219 = 0.50913 reads entry 2085: 2085 / 4096 x 255 = 129.8.
      {"legal mid grey", 0.5f, legal, 130},
      {"exactly one reads the last entry", 1.0f, srgb, 255},
      // Entry 1024: 0.25^2.4 = 0.03589, 1.055 x 0.03589^(1/2.4) - 0.055 = 0.20875, x 255 = 53.2.
      {"a quarter through Rec.709 to sRGB", 0.25f, srgb, 53},
      // Entry 819: (819 / 4096)^(2.4 / 2.2) x 255 = 44.05; without gamma 0.2 gives 51.
      {"0.2 through Rec.709 to gamma 2.2", 0.2f, gamma22, 44},
      // 0.01^2.4 lies on the straight part of the sRGB curve: 12.92 x 1.6e-5 x 255 = 0.05.
      {"dark values take the straight part of the sRGB curve", 0.01f, srgb, 0},
      {"plus infinity", inf, srgb, 255},
      {"minus infinity", -inf, {}, 0},
      {"not a number without gamma", nan, {}, 0},
      // The inverting LUT maps 0.25 to 0.75: 191.25.
      {"the viewing LUT applies", 0.25f, inverted, 191},
  };
  for (const Case& c : cases) {
    const auto bytes = toDisplayRGBA8(onePixel(c.value, c.value, c.value, 1.0f), c.transform);
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(int(bytes[0]), c.expected) << c.what;
    EXPECT_EQ(int(bytes[3]), 255) << c.what;
  }
}

TEST(DisplayConversionTest, AlphaViewsIgnoreOrCompositeAsTheyShould) {
  ViewerTransform alpha;
  alpha.alphaView = 1;
  alpha.legalToFull = true;
  alpha.gamma = 1;
  alpha.lut = invertingLut();
  const auto grey = toDisplayRGBA8(onePixel(0.9f, 0.1f, 0.1f, 0.5f), alpha);
  EXPECT_EQ(std::vector<int>(grey.begin(), grey.end()), (std::vector<int>{128, 128, 128, 255}));

  // A transparent 32 x 1 picture over the checkerboard: squares of 16 alternate 0.30 and 0.45.
  ViewerTransform checker;
  checker.alphaView = 2;
  ImageBuffer clear(32, 1);
  const auto bytes = toDisplayRGBA8(clear, checker);
  EXPECT_EQ(bytes[0], std::uint8_t(std::lround(0.30 * 255)));
  EXPECT_EQ(bytes[15 * 4], std::uint8_t(std::lround(0.30 * 255)));
  EXPECT_EQ(bytes[16 * 4], std::uint8_t(std::lround(0.45 * 255)));
  // The second row of squares starts with the other shade.
  ImageBuffer tall(1, 17);
  const auto column = toDisplayRGBA8(tall, checker);
  EXPECT_EQ(column[0], std::uint8_t(std::lround(0.30 * 255)));
  EXPECT_EQ(column[16 * 4], std::uint8_t(std::lround(0.45 * 255)));
  // The checkerboard goes under the picture before the range is expanded: (76.5 - 16) / 219 of
  // full range, entry 1132, byte 70 (the other order would show 0.30 itself, byte 77).
  checker.legalToFull = true;
  EXPECT_EQ(toDisplayRGBA8(clear, checker)[0], 70);
  checker.legalToFull = false;
  // A half-covered pixel: half of 0.30 is added to the premultiplied 0.2.
  EXPECT_EQ(toDisplayRGBA8(onePixel(0.2f, 0.2f, 0.2f, 0.5f), checker)[0],
            std::uint8_t(std::lround((0.2 + 0.5 * 0.30) * 255)));
  // An opaque pixel shows its own colour.
  const auto opaque = toDisplayRGBA8(onePixel(0.2f, 0.4f, 0.6f, 1.0f), checker);
  EXPECT_EQ(opaque[0], std::uint8_t(std::lround(0.2 * 255)));
}

// The conversion as the display rule reads, one pixel at a time in doubles: the oracle for the
// banded conversion on sizes that do not divide into its bands.
std::vector<std::uint8_t> plainConversion(const ImageBuffer& picture, const ViewerTransform& t) {
  const auto curve = [&](double c) {
    if (t.gamma == 1) {
      c = std::pow(c, 2.4);
      c = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    } else if (t.gamma == 2) {
      c = std::pow(c, 2.4 / 2.2);
    }
    return std::uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
  };
  std::vector<std::uint8_t> out;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const float* p = picture.at(x, picture.height - 1 - y);
      const double a = std::clamp(double(p[3]), 0.0, 1.0);
      float rgb[3] = {p[0], p[1], p[2]};
      if (t.alphaView == 2)
        for (float& c : rgb) c += float((1.0 - a) * ((x / 16 + y / 16) % 2 == 0 ? 0.30 : 0.45));
      if (t.legalToFull)
        for (float& c : rgb) c = float((c * 255.0 - 16.0) / 219.0);
      if (t.lut) t.lut->apply(rgb);
      for (float c : rgb) {
        const double index = std::lround(std::clamp(double(c), 0.0, 1.0) * 4096.0);
        out.push_back(curve(index / 4096.0));
      }
      out.push_back(255);
    }
  return out;
}

TEST(DisplayConversionTest, BandsOfALargePictureAgreeWithThePlainRule) {
  ImageBuffer picture(37, 131);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-0.2f, 1.2f);
  for (float& v : picture.pixels) v = value(random);
  const std::shared_ptr<const CubeLut> lut = invertingLut();
  for (int gamma = 0; gamma <= 2; ++gamma)
    for (int alphaView : {0, 2})
      for (bool legal : {false, true})
        for (bool withLut : {false, true}) {
          ViewerTransform t;
          t.gamma = gamma;
          t.alphaView = alphaView;
          t.legalToFull = legal;
          if (withLut) t.lut = lut;
          const auto banded = toDisplayRGBA8(picture, t);
          const auto plain = plainConversion(picture, t);
          ASSERT_EQ(banded.size(), plain.size());
          int worst = 0;
          for (std::size_t i = 0; i < plain.size(); ++i)
            worst = std::max(worst, std::abs(banded[i] - plain[i]));
          // Float and double arithmetic may round a value on an entry's edge either way.
          EXPECT_LE(worst, 1) << "gamma " << gamma << " alpha view " << alphaView << " legal " << legal
                              << " lut " << withLut;
        }
}

TEST(DisplayConversionTest, EmptyPictureGivesNothing) {
  EXPECT_TRUE(toDisplayRGBA8(ImageBuffer(0, 5), {}).empty());
  EXPECT_TRUE(toDisplayRGBA8(ImageBuffer(), {}).empty());
  ImageBuffer onDevice(4, 4);
  onDevice.pixels.clear();  // the pixels live only on the compute device
  EXPECT_TRUE(toDisplayRGBA8(onDevice, {}).empty());
}

}  // namespace
}  // namespace nuvrel::editor
