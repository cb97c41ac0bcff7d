// Keyer and Luma Key: a synthetic green screen keyed by both methods into each output, stored
// choices under old option names, settings that act as others, the luma key's levels, and the
// compute kernel sequences against the CPU pass.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ColorTestSupport.h"

namespace nuvrel::builtintest {
namespace keying_test {

constexpr int kW = 24, kH = 16;
const std::vector<float> kScreen = {0.15f, 0.7f, 0.25f, 1.0f};
const std::vector<float> kSkin = {0.8f, 0.45f, 0.35f, 1.0f};

bool isSubject(int x, int y) { return x >= 8 && x < 16 && y >= 4 && y < 12; }

// An opaque green screen with a skin-coloured subject in its middle; `noise` adds grain.
ImagePtr greenScreen(float noise = 0.0f) {
  auto p = std::make_shared<ImageBuffer>(kW, kH);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> grain(-noise, noise);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::vector<float>& c = isSubject(x, y) ? kSkin : kScreen;
      for (int k = 0; k < 3; ++k) p->at(x, y)[k] = c[std::size_t(k)] + grain(rng);
      p->at(x, y)[3] = 1.0f;
    }
  return p;
}

class Keying : public ComputeAgainstCpu {
 protected:
  void SetUp() override {
    ComputeAgainstCpu::SetUp();
    width = kW;
    height = kH;
  }
  // Every pixel of the render checked against what the screen and the subject should give.
  void expectScreenAndSubject(const std::string& node, const ParamMap& params,
                              const std::vector<float>& onScreen, const std::vector<float>& onSubject,
                              const std::string& label) {
    auto fx = instance(node, kW, kH, params);
    ASSERT_TRUE(fx);
    const std::vector<float> out = render(*fx, {{"Source", still(greenScreen())}});
    ASSERT_EQ(out.size(), std::size_t(kW * kH * 4)) << label;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float* px = out.data() + (std::size_t(y) * kW + std::size_t(x)) * 4;
        ASSERT_TRUE(closePixels({px, px + 4}, isSubject(x, y) ? onSubject : onScreen, 1e-5))
            << label << " at " << x << "," << y << " on the " << pathName(GetParam());
      }
  }
};

TEST_P(Keying, TheKeyerKeysAGreenScreenIntoEachOutput) {
  // Despilled, the screen keeps only its luma: its cast is its own colour less that grey.
  const float l = 0.2126f * kScreen[0] + 0.7152f * kScreen[1] + 0.0722f * kScreen[2];
  const struct {
    int choice;
    const char* name;
    std::vector<float> screen, subject;
  } outputs[] = {
      {0, "Qualification", kScreen, {0, 0, 0, 0}},
      {1, "Inverse qualification", {0, 0, 0, 0}, kSkin},
      {2, "Matte", {0, 0, 0, 1}, {1, 1, 1, 1}},
      {3, "Despilled source", {l, l, l, 1}, kSkin},
  };
  for (int method : {0, 1})
    for (const auto& o : outputs)
      expectScreenAndSubject("Keyer", {{"method", choice(method)}, {"output", choice(o.choice)}}, o.screen,
                             o.subject,
                             std::string(method ? "HSL qualifier, " : "colour difference, ") + o.name);
}

TEST_P(Keying, TheLumaKeyRemovesDarksOrBrightsFromTheirLevel) {
  // A grey ramp: each pixel's alpha is how far past the level its brightness lies, over the range.
  auto ramp = std::make_shared<ImageBuffer>(11, 1);
  for (int x = 0; x <= 10; ++x)
    for (int k = 0; k < 4; ++k) ramp->at(x, 0)[k] = k == 3 ? 1.0f : x / 10.0f;
  const struct {
    const char* label;
    ParamMap params;
    std::vector<float> alpha;
  } cases[] = {
      {"defaults: darks from 0 over 0.25", {}, {0, 0.4f, 0.8f, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"darks from 0.3 over 0.4",
       {{"blackLevel", number(0.3)}, {"range", number(0.4)}},
       {0, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1}},
      {"brights from 0.8 over 0.2",
       {{"keyOut", choice(1)}, {"whiteLevel", number(0.8)}, {"range", number(0.2)}},
       {1, 1, 1, 1, 1, 1, 1, 0.5f, 0, 0, 0}},
      {"a hard edge at 0.5",
       {{"blackLevel", number(0.5)}, {"range", number(0)}},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {"inverted", {{"invert", boolean(true)}}, {1, 0.6f, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  width = 11;
  height = 1;
  for (const auto& c : cases)
    for (const int output : {0, 1}) {
      ParamMap params = c.params;
      params["output"] = choice(output);
      auto fx = instance("LumaKey", 11, 1, params);
      ASSERT_TRUE(fx);
      const std::vector<float> out = render(*fx, {{"Source", still(ramp)}});
      ASSERT_EQ(out.size(), 44u) << c.label;
      for (int x = 0; x <= 10; ++x) {
        const float a = c.alpha[std::size_t(x)];
        // The keyed picture keeps the straight grey under the new alpha; the matte is opaque grey.
        const std::vector<float> want =
            output == 0 ? std::vector<float>{a * x / 10.0f, a * x / 10.0f, a * x / 10.0f, a}
                        : std::vector<float>{a, a, a, 1};
        EXPECT_TRUE(closePixels({out.begin() + x * 4, out.begin() + x * 4 + 4}, want, 1e-5))
            << c.label << (output ? ", matte" : ", keyed") << ", grey " << x / 10.0 << " on the "
            << pathName(GetParam());
      }
    }
}

TEST_P(Keying, StoredSettingsActAsTheirRoundedOrClampedValues) {
  const Inputs in = {{"Source", still(greenScreen(0.2f))}};
  const ParamMap soft = {{"method", choice(0)}, {"soften", number(2)}};
  const struct {
    const char* node;
    ParamMap base;
    const char* name;
    double stored, actsAs;
  } cases[] = {
      {"Keyer", soft, "cleanBlack", 0.4, 0},  {"Keyer", soft, "cleanBlack", 0.5, 1},
      {"Keyer", soft, "cleanWhite", 1.49, 1}, {"Keyer", soft, "shrinkGrow", -2.5, -3},
      {"Keyer", soft, "inOutRatio", 2, 1},    {"Keyer", soft, "inOutRatio", kNaN, 0},
      {"Keyer", soft, "gain", kInf, 1},       {"Keyer", soft, "preBlur", kNaN, 0},
      {"LumaKey", {}, "range", -0.3, 0},      {"LumaKey", {}, "blur", -2, 0},
      {"LumaKey", {}, "blur", 1, 0},          {"LumaKey", {}, "blackLevel", kNaN, 0},
      {"LumaKey", {}, "blur", 1.5, 3},
  };
  for (const auto& c : cases) {
    ParamMap stored = c.base, plain = c.base;
    stored[c.name] = number(c.stored);
    plain[c.name] = number(c.actsAs);
    auto a = instance(c.node, kW, kH, stored), b = instance(c.node, kW, kH, plain);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(samePixels(render(*a, in), render(*b, in)))
        << c.node << " " << c.name << " " << c.stored << " on the " << pathName(GetParam());
  }
}

TEST_P(Keying, WithoutASourceBothKeysGiveATransparentPicture) {
  const std::vector<float> zeros(std::size_t(kW * kH * 4), 0.0f);
  for (const char* node : {"Keyer", "LumaKey"}) {
    auto fx = instance(node, kW, kH);
    ASSERT_TRUE(fx);
    EXPECT_TRUE(samePixels(render(*fx, {}), zeros)) << node;
  }
}

class KeyingOnDevice : public Keying {};

TEST_P(KeyingOnDevice, TheKernelSequencesKeyAsTheCpuDoes) {
  const Inputs screen = {{"Source", still(greenScreen(0.15f))}};
  const Inputs awkward = {{"Source", still(picture(kW, kH, 9, Cover::Awkward))}};
  const ParamMap full = {{"preBlur", number(1.6)},   {"blackClip", number(0.1)},
                         {"whiteClip", number(0.9)}, {"cleanBlack", number(1)},
                         {"cleanWhite", number(2)},  {"shrinkGrow", number(-1)},
                         {"soften", number(2)},      {"inOutRatio", number(0.5)},
                         {"despill", number(0.7)},   {"cleanBackground", number(0.05)}};
  // The keyer's CPU steps run in double, its kernels in float; 1e-4 covers the levels and clips
  // that stretch the matte's float error, as the kernels' own tests found.
  for (int method : {0, 1})
    for (int output : {0, 1, 2, 3})
      for (int preview : {0, 1, 4}) {
        ParamMap p = full;
        p["method"] = choice(method);
        p["output"] = choice(output);
        p["qmPreview"] = choice(preview);
        p["invert"] = boolean(output == 3);
        const std::string label = "method " + std::to_string(method) + " output " + std::to_string(output) +
                                  " preview " + std::to_string(preview);
        expectAgrees("Keyer", p, screen, 1e-4, label);
        expectAgrees("Keyer", p, awkward, 1e-4, label + ", awkward picture");
      }
  // The luma key's box blur sums in another order on the device: 1e-5.
  for (const double blur : {0.0, 1.5, 9.0})
    for (int mode = 0; mode < 4; ++mode) {
      const ParamMap p = {{"blur", number(blur)},
                          {"keyOut", choice(mode & 1)},
                          {"keyFrom", choice(mode >> 1)},
                          {"blackLevel", number(0.1)},
                          {"whiteLevel", number(0.85)},
                          {"invert", boolean(mode == 3)},
                          {"output", choice(mode == 2 ? 1 : 0)}};
      const std::string label = "blur " + std::to_string(blur) + " mode " + std::to_string(mode);
      expectAgrees("LumaKey", p, awkward, 1e-5, label);
      expectAgrees("LumaKey", p, screen, 1e-5, label + ", screen");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Keying, kAllPaths, pathLabel);
INSTANTIATE_TEST_SUITE_P(Paths, KeyingOnDevice, kComputePaths, pathLabel);

TEST(KeyerChoices, OldOptionNamesAndTheViewerChoiceAreHandledAsStored) {
  const ParamMap stored = {{"method", {kOfxParamTypeChoice, {0}, "Hue range", {}}},
                           {"output", {kOfxParamTypeChoice, {0}, "Keyed foreground", {}}},
                           {"qmPreview", choice(2)}};
  auto fx = instance("Keyer", kW, kH, stored);
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->handle->paramSet.find("method")->values(), std::vector<double>{1});
  EXPECT_EQ(fx->handle->paramSet.find("output")->values(), std::vector<double>{1});
  // The viewer's choice is the editor's, never kept with the graph.
  const ParamMap captured = fx->captureParams();
  EXPECT_EQ(captured.count("qmPreview"), 0u);
  EXPECT_EQ(captured.at("method").text, "HSL qualifier");
  // Neither key passes its picture through as it is, whatever the settings.
  for (const char* node : {"Keyer", "LumaKey"}) {
    auto key = instance(node, kW, kH);
    ASSERT_TRUE(key);
    EXPECT_FALSE(namesSource(*key)) << node;
  }
}

}  // namespace keying_test
}  // namespace nuvrel::builtintest
