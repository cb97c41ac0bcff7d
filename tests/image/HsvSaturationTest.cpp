/*
 * Checks a saturation gain that holds the brightest channel and moves the others away from or
 * towards it. The pixel function is tested first on computed colours and on input it must hand
 * back unchanged, then the buffer function is run in place over a small image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/image/HsvSaturation.h"

namespace nuvrel {
namespace {

TEST(HsvSaturation, GainMovesChannelsAwayFromTheBrightest) {
  struct Case {
    float gain;
    float in[4];
    float out[3];
  } cases[] = {
      {2.0f, {0.8f, 0.4f, 0.4f, 1}, {0.8f, 0.0f, 0.0f}},     // s 0.5 -> 1
      {3.0f, {0.8f, 0.4f, 0.4f, 1}, {0.8f, 0.0f, 0.0f}},     // capped at pure
      {0.5f, {0.8f, 0.4f, 0.4f, 1}, {0.8f, 0.6f, 0.6f}},     // halfway to grey
      {0.0f, {0.2f, 0.6f, 0.4f, 1}, {0.6f, 0.6f, 0.6f}},     // no saturation left
      {2.0f, {0.8f, -0.4f, 0.4f, 1}, {0.8f, -1.6f, 0.0f}},   // s 1.5 is not capped
      {2.0f, {0.4f, 0.2f, 0.2f, 0.5f}, {0.4f, 0.0f, 0.0f}},  // premultiplied
  };
  // A channel c becomes max - g * (max - c): 0.8 - 2 * 0.4 = 0. Gain 3 would take saturation from
  // 0.5 to 1.5, so it is cut to the gain that reaches 1. Colours already above 1 skip that cap.
  for (const Case& c : cases) {
    float out[4];
    hsvSaturationPixel(c.gain, c.in, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << "gain " << c.gain << " channel " << i;
    EXPECT_EQ(out[3], c.in[3]);
  }
}

TEST(HsvSaturation, GreysTransparentAndBrokenGainsPassBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float gain;
    float in[4];
  } cases[] = {
      {2.0f, {0.5f, 0.5f, 0.5f, 1}},
      {2.0f, {3, 3, 3, 1}},
      {2.0f, {0.8f, 0.1f, 0.1f, 0}},
      {2.0f, {1, 0, 0, 1e-7f}},
      {2.0f, {-1, -2, -3, 1}},
      {nan, {0.8f, 0.1f, 0.1f, 1}},
      {std::numeric_limits<float>::infinity(), {0.8f, 0.1f, 0.1f, 1}},
  };
  for (const Case& c : cases) {
    float out[4];
    hsvSaturationPixel(c.gain, c.in, out);
    // Comparing bytes also catches changes that == hides, such as 0 turning into -0.
    EXPECT_EQ(std::memcmp(c.in, out, sizeof out), 0) << c.gain << " " << c.in[0];
  }
}

TEST(HsvSaturation, AppliesInPlaceToEveryHostPixel) {
  ImageBuffer p(2, 2);
  for (int i = 0; i < 4; ++i) {
    float* px = p.pixels.data() + i * 4;
    px[0] = 0.8f;
    px[1] = px[2] = 0.4f;
    px[3] = 1.0f;
  }
  const std::vector<float> before = p.pixels;
  // Gain 1 must return the exact floats, without rounding from a round trip through the formula.
  applyHsvSaturation(p, 1.0);
  EXPECT_EQ(p.pixels, before);
  applyHsvSaturation(p, std::nan(""));
  EXPECT_EQ(p.pixels, before);
  applyHsvSaturation(p, 2.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.pixels[std::size_t(i * 4 + 1)], 0.0f, 1e-6);
    EXPECT_EQ(p.pixels[std::size_t(i * 4)], 0.8f);
  }
}

}  // namespace
}  // namespace nuvrel
