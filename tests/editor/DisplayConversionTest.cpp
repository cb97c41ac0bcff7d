#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/editor/viewer/DisplayConversion.h"

namespace nuvrel::editor {
namespace {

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
  const Case cases[] = {
      {"half, no gamma, rounds up", 0.5f, {}, 128},
      {"half through Rec.709 to sRGB", 0.5f, srgb, 120},
      {"above one clamps", 7.0f, {}, 255},
      {"below zero clamps", -3.0f, srgb, 0},
      {"not a number stays inside the table", nan, srgb, 0},
      {"legal black", 16.0f / 255.0f, legal, 0},
      {"legal white", 235.0f / 255.0f, legal, 255},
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
  // An opaque pixel shows its own colour.
  const auto opaque = toDisplayRGBA8(onePixel(0.2f, 0.4f, 0.6f, 1.0f), checker);
  EXPECT_EQ(opaque[0], std::uint8_t(std::lround(0.2 * 255)));
}

TEST(DisplayConversionTest, EmptyPictureGivesNothing) {
  EXPECT_TRUE(toDisplayRGBA8(ImageBuffer(0, 5), {}).empty());
  EXPECT_TRUE(toDisplayRGBA8(ImageBuffer(), {}).empty());
}

}  // namespace
}  // namespace nuvrel::editor
