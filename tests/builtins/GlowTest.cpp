// Glow through the host on every path against the picture library's glow, the pyramid the compute
// path builds for a picture's size, what its final blend is told, and its identity rule.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "ColorTestSupport.h"
#include "IdentityTable.h"
#include "RecordingDevice.h"
#include "engine/image/Glow.h"

namespace nuvrel::builtintest {
namespace glow_test {

constexpr int kW = 41, kH = 29;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

GlowSettings defaults() {
  GlowSettings g;
  g.threshold = 0.7;
  g.softness = 0.5;
  g.size = 50;
  g.spread = 0.8;
  g.intensity = 1;
  g.saturation = 1;
  return g;
}

struct GlowCase {
  const char* label;
  ParamMap params;
  GlowSettings want;
};

std::vector<GlowCase> glowCases() {
  GlowSettings addFlat = defaults();
  addFlat.threshold = 0.2, addFlat.softness = 1, addFlat.size = 3, addFlat.blend = 1,
  addFlat.linearLight = false;
  GlowSettings glowOnly = defaults();
  glowOnly.output = 1, glowOnly.intensity = 0;
  GlowSettings wide = defaults();
  wide.size = 400, wide.spread = 1, wide.saturation = 1.5, wide.tint[1] = 0.5, wide.tint[2] = 0.2;
  GlowSettings tight = defaults();
  tight.size = 2;
  // What a stored graph's broken values become: an intensity held inside float, a tint of white,
  // the glow's own saturation.
  GlowSettings broken = defaults();
  broken.intensity = 1e6;
  return {
      {"defaults", {}, defaults()},
      {"add, flat light, small",
       {{"threshold", number(0.2)},
        {"softness", number(1)},
        {"size", number(3)},
        {"blend", choice(1)},
        {"linearLight", boolean(false)}},
       addFlat},
      {"glow only, no intensity", {{"output", choice(1)}, {"intensity", number(0)}}, glowOnly},
      {"wide, tinted, saturated",
       {{"size", number(400)},
        {"spread", number(1)},
        {"saturation", number(1.5)},
        {"tint", rgb(1, 0.5, 0.2)}},
       wide},
      {"a size that keeps to the picture itself", {{"size", number(2)}}, tight},
      {"stored values far out of range",
       {{"intensity", number(1e300)}, {"tint", rgb(kNaN, 1, 1)}, {"saturation", number(kNaN)}},
       broken},
  };
}

class GlowNode : public OnEveryPath {};

TEST_P(GlowNode, RendersLikeThePictureLibrary) {
  const ImagePtr source = picture(kW, kH, 21, Cover::Awkward);
  for (const GlowCase& c : glowCases()) {
    auto fx = instance("Glow", kW, kH, c.params);
    ASSERT_TRUE(fx) << c.label;
    ImageBuffer want;
    glowImage(*source, want, c.want);
    // Relative to each pixel's largest value: the broken case glows a million times over.
    EXPECT_TRUE(closePixels(render(*fx, {{"Source", still(source)}}), want.pixels,
                            GetParam() == Path::Cpu ? 1e-7 : 2e-5, true))
        << c.label << ", " << pathName(GetParam());
  }
}

TEST_P(GlowNode, WithoutSourceTheOutputIsTransparent) {
  auto fx = instance("Glow", kW, kH, {{"threshold", number(0)}});
  ASSERT_TRUE(fx);
  EXPECT_TRUE(samePixels(render(*fx, {}), ImageBuffer(kW, kH).pixels));
}

INSTANTIATE_TEST_SUITE_P(Paths, GlowNode, kAllPaths, pathLabel);

// The halvings, rounded up, until the picture is a single pixel, at most 12.
std::vector<std::pair<int, int>> halvings(int w, int h) {
  std::vector<std::pair<int, int>> sizes;
  while ((w > 1 || h > 1) && sizes.size() < 12) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    sizes.emplace_back(w, h);
  }
  return sizes;
}

TEST(GlowKernels, DefaultsOnAFullHdPictureRunFiveLevels) {
  const ImagePtr source = picture(1920, 1080, 22, Cover::Opaque);
  auto fx = instance("Glow", 1920, 1080);
  ASSERT_TRUE(fx);
  const auto runs = recordedRender(*fx, {{"Source", still(source)}});
  const std::vector<std::pair<int, int>> levels = {{960, 540}, {480, 270}, {240, 135}, {120, 68}, {60, 34}};
  const auto down = runsOf(runs, qmGlowDownId), up = runsOf(runs, qmGlowUpId);
  ASSERT_EQ(down.size(), levels.size());
  ASSERT_EQ(up.size(), levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(std::make_pair(down[i].gx, down[i].gy), levels[i]) << "down " << i;
    // Upward from the smallest; only the smallest has no coarser level to add.
    const auto& u = up[i];
    EXPECT_EQ(std::make_pair(u.gx, u.gy), levels[levels.size() - 1 - i]) << "up " << i;
    EXPECT_EQ(u.as<QmGlowLevelParams>().haveCoarse, i == 0 ? 0 : 1) << "up " << i;
    EXPECT_EQ(u.haveB, i != 0) << "up " << i;
  }
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().kernel, qmGlowPrefilterId);
  EXPECT_EQ(runs.back().kernel, qmGlowFinalId);
  EXPECT_EQ(runs.size(), 2 + 2 * levels.size());
}

TEST(GlowKernels, TheLevelCountFollowsThePictureSize) {
  // A glow reaching further than any picture: the pyramid goes down to a single pixel.
  for (const auto& [w, h] : {std::pair{37, 23}, std::pair{1, 9}, std::pair{1920, 1080}, std::pair{5000, 3}}) {
    const ImagePtr source = picture(w, h, 23, Cover::Opaque);
    auto fx = instance("Glow", w, h, {{"size", number(10000)}, {"spread", number(1)}});
    ASSERT_TRUE(fx);
    const auto down = runsOf(recordedRender(*fx, {{"Source", still(source)}}), qmGlowDownId);
    const auto want = halvings(w, h);
    ASSERT_EQ(down.size(), want.size()) << w << "x" << h;
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(std::make_pair(down[i].gx, down[i].gy), want[i]) << w << "x" << h << " level " << i + 1;
  }
}

TEST(GlowKernels, TheFinalBlendIsToldTheSettings) {
  const ImagePtr source = picture(kW, kH, 24, Cover::Opaque);
  struct Case {
    const char* label;
    ParamMap params;
    int add, glowOnly, haveCoarse;
    float tint;  // of red
  };
  const Case cases[] = {
      {"screen, linear light", {{"tint", rgb(0.5, 1, 1)}}, 0, 0, 1, std::pow(0.5f, 2.4f)},
      {"add, as shown",
       {{"blend", choice(1)}, {"linearLight", boolean(false)}, {"tint", rgb(0.5, 1, 1)}},
       1,
       0,
       1,
       0.5f},
      {"glow only, no pyramid", {{"output", choice(1)}, {"size", number(2.2)}}, 0, 1, 0, 1.0f},
  };
  for (const Case& c : cases) {
    auto fx = instance("Glow", kW, kH, c.params);
    ASSERT_TRUE(fx) << c.label;
    const auto runs = recordedRender(*fx, {{"Source", still(source)}});
    ASSERT_FALSE(runs.empty()) << c.label;
    const KernelRun& last = runs.back();
    ASSERT_EQ(last.kernel, qmGlowFinalId) << c.label;
    const auto p = last.as<QmGlowFinalParams>();
    EXPECT_EQ(p.add, c.add) << c.label;
    EXPECT_EQ(p.glowOnly, c.glowOnly) << c.label;
    EXPECT_EQ(p.haveCoarse, c.haveCoarse) << c.label;
    EXPECT_EQ(last.haveB, c.haveCoarse == 1) << c.label;
    EXPECT_FLOAT_EQ(p.tint[0], c.tint) << c.label;
  }
}

TEST(GlowNode, Identity) {
  expectIdentities({
      {"defaults", "Glow", {}, false},
      {"no intensity", "Glow", {{"intensity", number(0)}}, true},
      {"a broken intensity", "Glow", {{"intensity", number(kNaN)}}, true},
      {"no intensity, glow only", "Glow", {{"intensity", number(0)}, {"output", choice(1)}}, false},
  });
}

}  // namespace glow_test
}  // namespace nuvrel::builtintest
