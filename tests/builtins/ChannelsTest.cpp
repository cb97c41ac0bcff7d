// RGB Separator, RGB Combiner and Solid Color on every path: the same pixels from the CPU pass
// and from the compute kernels, on the CPU device and on OpenCL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinTestSupport.h"

namespace nuvrel::builtintest {
namespace channels_test {

// Renders RGBSeparator, RGBCombiner and SolidColor on each path and compares them with pixels
// worked out here in plain loops over interleaved RGBA floats. The separator's three grey pictures
// also feed the combiner, which has to rebuild the source from them. An input smaller than the
// frame is where the paths part: the CPU pass pads it and the compute paths refuse it.
constexpr int kW = 11, kH = 6;

class Channels : public OnEveryPath {
 protected:
  const ImagePtr source = picture(kW, kH, 31, Cover::Awkward);
};

// The Separator's grey picture of one channel: alpha kept, or 1 for the alpha channel itself.
std::vector<float> separated(const ImageBuffer& in, int channel) {
  std::vector<float> out(in.pixels.size());
  for (std::size_t i = 0; i < out.size(); i += 4) {
    const float v = in.pixels[i + std::size_t(channel)];
    // The value is copied as stored, without dividing by alpha; the round trip through the
    // combiner depends on that.
    out[i] = out[i + 1] = out[i + 2] = v;
    out[i + 3] = channel == 3 ? 1.0f : in.pixels[i + 3];
  }
  return out;
}

TEST_P(Channels, SeparatorPassesOneChannelOnAsGrey) {
  // Pairs of stored choice and channel used, 3 being alpha. Choices outside the list are held to
  // its ends, so 7 acts as 3 and -1 as 0.
  const std::pair<int, int> stored[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 0}};
  for (const auto& [value, channel] : stored) {
    auto fx = instance("RGBSeparator", kW, kH, {{"channel", choice(value)}});
    ASSERT_TRUE(fx);
    EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(source)}}), separated(*source, channel)))
        << "channel stored as " << value;
  }
  auto fx = instance("RGBSeparator", kW, kH, {{"channel", choice(2)}});
  ASSERT_TRUE(fx);
  EXPECT_TRUE(samePixels(render(*fx, {}), std::vector<float>(std::size_t(kW * kH * 4), 0.0f)));
}

TEST_P(Channels, CombinerTakesEachChannelFromItsInput) {
  const ImagePtr inputs[3] = {picture(kW, kH, 41, Cover::Holes), picture(kW, kH, 42, Cover::Holes),
                              picture(kW, kH, 43, Cover::Holes)};
  const char* clips[3] = {"Source", "Green", "Blue"};
  // Bit c of the mask connects input c, so the eight values cover every mix. Mask 6 leaves red
  // out: red stays 0 and alpha is the larger of Green's and Blue's. Mask 0 expects a transparent
  // frame.
  for (int mask = 0; mask < 8; ++mask) {
    std::map<std::string, EffectInstance::InputFetch> in;
    for (int c = 0; c < 3; ++c)
      if (mask & (1 << c)) in[clips[c]] = still(inputs[c]);
    std::vector<float> want(std::size_t(kW * kH * 4), 0.0f);
    for (std::size_t i = 0; i < want.size(); i += 4) {
      for (int c = 0; c < 3; ++c)
        if (mask & (1 << c)) want[i + std::size_t(c)] = inputs[c]->pixels[i + std::size_t(c)];
      // Red's alpha where red is there, else the largest alpha of the others.
      if (mask & 1)
        want[i + 3] = inputs[0]->pixels[i + 3];
      else
        for (int c = 1; c < 3; ++c)
          if (mask & (1 << c)) want[i + 3] = std::max(want[i + 3], inputs[c]->pixels[i + 3]);
    }
    auto fx = instance("RGBCombiner", kW, kH);
    ASSERT_TRUE(fx);
    EXPECT_TRUE(samePixels(render(*fx, in), want)) << "inputs " << mask;
  }
}

// This works because each grey picture keeps the source's alpha and the combiner takes alpha from
// its red input, so nothing is scaled on the way.
TEST_P(Channels, SeparatingAndCombiningAgainGivesThePictureBack) {
  std::map<std::string, EffectInstance::InputFetch> branches;
  const char* clips[3] = {"Source", "Green", "Blue"};
  for (int c = 0; c < 3; ++c) {
    auto fx = instance("RGBSeparator", kW, kH, {{"channel", choice(c)}});
    ASSERT_TRUE(fx);
    auto grey = std::make_shared<ImageBuffer>(kW, kH);
    grey->pixels = render(*fx, {{"Source", still(source)}});
    branches[clips[c]] = still(grey);
  }
  auto combiner = instance("RGBCombiner", kW, kH);
  ASSERT_TRUE(combiner);
  EXPECT_TRUE(samePixels(render(*combiner, branches), source->pixels));
}

TEST_P(Channels, AnInputSmallerThanTheFrameIsPaddedOnTheCpuAndRefusedByTheDevice) {
  const ImagePtr small = picture(5, 4, 44, Cover::Holes);
  auto separator = instance("RGBSeparator", kW, kH, {{"channel", choice(1)}});
  auto combiner = instance("RGBCombiner", kW, kH);
  ASSERT_TRUE(separator && combiner);
  for (EffectInstance* fx : {separator.get(), combiner.get()}) {
    std::map<std::string, EffectInstance::InputFetch> in{{"Source", still(small)}};
    // A refused render leaves no pixels to compare; what counts is the false result and one
    // failure noted on this instance.
    if (GetParam() != Path::Cpu) {
      EXPECT_FALSE(renderOn(GetParam(), *fx, in));
      EXPECT_EQ(fx->computeFailures, 1);
      continue;
    }
    const std::vector<float> out = render(*fx, in);
    ASSERT_EQ(out.size(), std::size_t(kW * kH * 4));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float* px = out.data() + (std::size_t(y) * kW + std::size_t(x)) * 4;
        // The small picture sits at the origin, so columns from 5 and rows from 4 lie outside it
        // and must be fully transparent.
        if (x >= 5 || y >= 4) {
          EXPECT_TRUE(samePixels({px, px + 4}, {0, 0, 0, 0})) << x << "," << y;
          continue;
        }
        const float* s = small->at(x, y);
        // The separator is set to green, so s[1] fills all three colours. The combiner has only
        // its red input, which gives red and alpha and leaves green and blue at 0.
        const std::vector<float> want = fx == separator.get() ? std::vector<float>{s[1], s[1], s[1], s[3]}
                                                              : std::vector<float>{s[0], 0, 0, s[3]};
        EXPECT_TRUE(samePixels({px, px + 4}, want)) << x << "," << y;
      }
  }
}

TEST_P(Channels, SolidColorFillsTheFrameWithThePremultipliedColour) {
  struct Case {
    const char* label;
    ParamMap params;
    // Colour times opacity, with only the opacity held to 0..1. So 1.7 acts as 1 and -0.2 as 0,
    // while the colour 2, -1, 0.5 at opacity 0.5 comes out as 1, -0.5, 0.25.
    std::vector<float> pixel;
  } cases[] = {
      {"defaults", {}, {0.5f, 0.5f, 0.5f, 1.0f}},
      {"half opacity", {{"color", rgb(1, 0, 0)}, {"opacity", number(0.5)}}, {0.5f, 0.0f, 0.0f, 0.5f}},
      {"opacity above one",
       {{"color", rgb(0.25, 0.5, 1)}, {"opacity", number(1.7)}},
       {0.25f, 0.5f, 1.0f, 1.0f}},
      {"opacity below zero", {{"color", rgb(0.25, 0.5, 1)}, {"opacity", number(-0.2)}}, {0, 0, 0, 0}},
      {"colour beyond one",
       {{"color", rgb(2, -1, 0.5)}, {"opacity", number(0.5)}},
       {1.0f, -0.5f, 0.25f, 0.5f}},
  };
  for (const Case& c : cases) {
    auto fx = instance("SolidColor", kW, kH, c.params);
    ASSERT_TRUE(fx);
    std::vector<float> want;
    for (int i = 0; i < kW * kH; ++i) want.insert(want.end(), c.pixel.begin(), c.pixel.end());
    // SolidColor gets no inputs at all, so the frame size must come from the instance.
    EXPECT_TRUE(samePixels(render(*fx, {}), want)) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Channels, kAllPaths, pathLabel);

}  // namespace channels_test
}  // namespace nuvrel::builtintest
