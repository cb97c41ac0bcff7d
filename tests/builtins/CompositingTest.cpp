// Merge and Mixer on every path, against the CPU blend and edge fill of the picture library: the
// compute kernels promise the same bits, so every path must give exactly the reference picture.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "engine/image/BlendModes.h"
#include "engine/image/Filters.h"

namespace nuvrel::builtintest {
namespace compositing_test {

// Renders Merge and Mixer on the path under test and compares the result with a picture composited
// here from the engine's own blend and edge fill functions. Each case states the node's parameters
// and, separately, the layers they should amount to, so clamping and ignored settings are checked
// too. Where picture sizes differ, compute paths must refuse the render, and only the CPU path is
// compared with the reference.
constexpr int kW = 13, kH = 7;

// One layer as the reference blends it, with the node's rules already applied: mode is the clamped
// mode, and band is the fill width actually used, 0 meaning no fill.
struct Layer {
  ImagePtr picture;
  int mode;
  float opacity;
  double band;
};

// The reference: the background (transparent where it has no pixel), then each layer blended
// over it pixel by pixel inside its own size, from its edge-filled copy when it has a band.
std::vector<float> composite(const ImagePtr& background, const std::vector<Layer>& layers) {
  // Pixels the background doesn't reach keep the buffer's initial content, which the reference
  // relies on being transparent black. A 5 by 6 background leaves columns 5 to 12 and row 6 that
  // way.
  ImageBuffer out(kW, kH);
  if (background)
    for (int y = 0; y < std::min(kH, background->height); ++y)
      for (int x = 0; x < std::min(kW, background->width); ++x)
        std::copy_n(background->at(x, y), 4, out.at(x, y));
  for (const Layer& l : layers) {
    // The fill changes its image in place, so it works on a copy; the same picture is shared by
    // other cases and by the node's own input.
    ImageBuffer fg = *l.picture;
    if (l.band > 0) fillFromEdges(fg, l.band, RowParallel{});
    // The output is both backdrop and destination, so each layer blends over the result of the
    // earlier ones and the order of layers matters.
    for (int y = 0; y < std::min(kH, fg.height); ++y)
      for (int x = 0; x < std::min(kW, fg.width); ++x)
        blendPixelPremultiplied(BlendMode(l.mode), out.at(x, y), fg.at(x, y), l.opacity, out.at(x, y), x, y);
  }
  return out.pixels;
}

class Compositing : public OnEveryPath {
 protected:
  // A render the compute path must refuse: it fails there and the CPU pass gives `cpuWant`.
  void expectRefusedOnDevice(EffectInstance& fx, const std::map<std::string, EffectInstance::InputFetch>& in,
                             const std::vector<float>& cpuWant) {
    // The CPU path accepts mixed sizes, so here the picture itself is checked.
    if (GetParam() == Path::Cpu) {
      EXPECT_TRUE(samePixels(render(fx, in), cpuWant));
      return;
    }
    EXPECT_FALSE(renderOn(GetParam(), fx, in));
    // The smaller foreground test calls this twice on one instance and expects 1 both times, so a
    // second refusal must not raise the count to 2.
    EXPECT_EQ(fx.computeFailures, 1);
  }

  const ImagePtr bg = picture(kW, kH, 1, Cover::Awkward);
  const ImagePtr fg = picture(kW, kH, 2, Cover::Holes);
  const ImagePtr awkwardFg = picture(kW, kH, 3, Cover::Awkward);
};

TEST_P(Compositing, MergeBlendsEveryModeLikeTheCpuBlend) {
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    // The loop variable is a float, so the node's parameter and the reference start from the same
    // rounded 0.6.
    for (const float opacity : {1.0f, 0.6f}) {
      auto fx = instance("Merge", kW, kH, {{"mode", choice(mode)}, {"opacity", number(opacity)}});
      ASSERT_TRUE(fx);
      EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(bg)}, {"Foreground", still(awkwardFg)}}),
                             composite(bg, {{awkwardFg, mode, opacity, 0}})))
          << blendModeName(BlendMode(mode)) << " at " << opacity;
    }
  }
}

TEST_P(Compositing, MergeInputsModesAndEdgeFill) {
  // The params are what the node is given; mode, opacity and band are what it should make of them.
  // Mode 40 becomes 26, mode -3 becomes 0, a fill size of 0.4 counts as 1, and a size without
  // fillEdges counts as 0.
  struct Case {
    const char* label;
    ParamMap params;
    bool haveBg, haveFg;
    int mode;
    float opacity;
    double band;
  } cases[] = {
      {"no foreground", {{"mode", choice(8)}, {"opacity", number(0.5)}}, true, false, 8, 0.5f, 0},
      {"no background", {{"mode", choice(8)}, {"opacity", number(0.5)}}, false, true, 8, 0.5f, 0},
      {"neither", {{"mode", choice(3)}}, false, false, 3, 1.0f, 0},
      {"mode beyond the last", {{"mode", choice(40)}}, true, true, 26, 1.0f, 0},
      {"mode below the first", {{"mode", choice(-3)}, {"opacity", number(0.7)}}, true, true, 0, 0.7f, 0},
      {"edge fill",
       {{"mode", choice(8)}, {"fillEdges", boolean(true)}, {"fillEdgeSize", number(3)}},
       true,
       true,
       8,
       1.0f,
       3},
      {"edge fill narrower than a pixel",
       {{"mode", choice(10)}, {"fillEdges", boolean(true)}, {"fillEdgeSize", number(0.4)}},
       true,
       true,
       10,
       1.0f,
       1},
      {"edge size without the switch",
       {{"mode", choice(10)}, {"fillEdgeSize", number(5)}},
       true,
       true,
       10,
       1.0f,
       0},
  };
  for (const Case& c : cases) {
    ParamMap params = c.params;
    // Cases that name no opacity expect 1.0f, so it is set explicitly and the result doesn't
    // depend on the node's default.
    if (!params.count("opacity")) params["opacity"] = number(1.0);
    auto fx = instance("Merge", kW, kH, params);
    ASSERT_TRUE(fx);
    std::map<std::string, EffectInstance::InputFetch> in;
    // An unconnected input is left out of the map altogether. Without a foreground the layer list
    // stays empty, so the reference is the bare background, or transparent black when both are
    // missing.
    if (c.haveBg) in["Source"] = still(bg);
    if (c.haveFg) in["Foreground"] = still(fg);
    std::vector<Layer> layers;
    if (c.haveFg) layers.push_back({fg, c.mode, c.opacity, c.band});
    EXPECT_TRUE(samePixels(render(*fx, in), composite(c.haveBg ? bg : nullptr, layers))) << c.label;
  }
}

TEST_P(Compositing, MergeEdgeFillLeavesAnOpaqueForegroundAlone) {
  const ImagePtr opaque = picture(kW, kH, 4, Cover::Opaque);
  const std::map<std::string, EffectInstance::InputFetch> in{{"Source", still(bg)},
                                                             {"Foreground", still(opaque)}};
  // Compares two renders of the node with each other instead of with composite(). The foreground
  // has no transparent area to fill, so switching the fill on, at its default size, must change
  // nothing.
  auto plain = instance("Merge", kW, kH, {{"mode", choice(8)}});
  auto filled = instance("Merge", kW, kH, {{"mode", choice(8)}, {"fillEdges", boolean(true)}});
  ASSERT_TRUE(plain && filled);
  EXPECT_TRUE(samePixels(render(*filled, in), render(*plain, in)));
}

TEST_P(Compositing, ASmallerForegroundBlendsInsideItsBoundsOrIsRefused) {
  const ImagePtr small = picture(6, 4, 5, Cover::Holes);
  auto fx = instance("Merge", kW, kH, {{"mode", choice(3)}, {"opacity", number(0.8)}});
  ASSERT_TRUE(fx);
  // Outside the 6 by 4 foreground the background must come through unchanged.
  expectRefusedOnDevice(*fx, {{"Source", still(bg)}, {"Foreground", still(small)}},
                        composite(bg, {{small, 3, 0.8f, 0}}));
  const ImagePtr smallBg = picture(5, 6, 6, Cover::Holes);
  // The reverse case: the foreground has full size, and beyond the 5 by 6 background it blends
  // over transparent black.
  expectRefusedOnDevice(*fx, {{"Source", still(smallBg)}, {"Foreground", still(fg)}},
                        composite(smallBg, {{fg, 3, 0.8f, 0}}));
}

// ---- Mixer

ParamMap mixerLayer(int n, bool on, int mode, double opacity, double band) {
  // Layers are numbered from 1 here, giving keys such as "layer3_mode". The fill keys are added
  // only for a positive band; otherwise the node keeps its own defaults for them.
  const std::string p = "layer" + std::to_string(n) + "_";
  ParamMap m{{p + "enable", boolean(on)}, {p + "mode", choice(mode)}, {p + "opacity", number(opacity)}};
  if (band > 0) m[p + "fillEdges"] = boolean(true), m[p + "fillEdgeSize"] = number(band);
  return m;
}

TEST_P(Compositing, MixerStacksItsLayersInOrder) {
  const ImagePtr layers[4] = {picture(kW, kH, 11, Cover::Holes), picture(kW, kH, 12, Cover::Awkward),
                              picture(kW, kH, 13, Cover::Opaque), picture(kW, kH, 14, Cover::Holes)};
  // effectiveMode is what the reference uses and differs from mode only where the node must clamp,
  // as with 30 becoming 26. In the last case the third layer hides those below it, yet the
  // reference still blends them all, so a renderer that skips hidden layers must give the same
  // bits.
  struct Case {
    const char* label;
    bool on[4];
    bool connected[4];
    int mode[4];
    double opacity[4];
    double band[4];
    int effectiveMode[4];
  } cases[] = {
      {"four layers, two filled",
       {true, true, true, true},
       {true, true, true, true},
       {3, 8, 12, 19},
       {0.7, 0.5, 1.0, 0.3},
       {2, 4, 0, 0},
       {3, 8, 12, 19}},
      {"all off",
       {false, false, false, false},
       {true, true, true, true},
       {8, 8, 8, 8},
       {1, 1, 1, 1},
       {0, 0, 0, 0},
       {}},
      {"a mode beyond the last, a layer missing and one off",
       {true, true, true, false},
       {true, false, true, true},
       {0, 8, 30, 8},
       {0.5, 1, 0.9, 1},
       {0, 0, 0, 0},
       {0, 8, 26, 8}},
      {"an opaque normal layer covers the ones before",
       {true, true, true, true},
       {true, true, true, false},
       {8, 3, 0, 0},
       {1, 1, 1, 1},
       {3, 0, 0, 0},
       {8, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    ParamMap params;
    std::map<std::string, EffectInstance::InputFetch> in{{"Source", still(bg)}};
    std::vector<Layer> want;
    for (int n = 0; n < 4; ++n) {
      // Each layer's keys have their own prefix, so merge() never meets a duplicate, which it
      // would leave out.
      params.merge(mixerLayer(n + 1, c.on[n], c.mode[n], c.opacity[n], c.band[n]));
      if (c.connected[n]) in["Layer" + std::to_string(n + 1)] = still(layers[n]);
      // A layer counts only when it is both enabled and connected. In the third case layer 2 has
      // no input and layer 4 is off, which leaves layers 1 and 3.
      if (c.on[n] && c.connected[n])
        want.push_back({layers[n], c.effectiveMode[n], float(c.opacity[n]), c.band[n] > 0 ? c.band[n] : 0});
    }
    auto fx = instance("Mixer", kW, kH, params);
    ASSERT_TRUE(fx);
    EXPECT_TRUE(samePixels(render(*fx, in), composite(bg, want))) << c.label;
  }
  // Without a background the layers lie over transparent black.
  auto fx = instance("Mixer", kW, kH, mixerLayer(2, true, 8, 0.6, 0));
  ASSERT_TRUE(fx);
  // Layer2 pairs with layers[1], as the array counts from 0.
  EXPECT_TRUE(
      samePixels(render(*fx, {{"Layer2", still(layers[1])}}), composite(nullptr, {{layers[1], 8, 0.6f, 0}})));
}

TEST_P(Compositing, ASmallerMixerLayerBlendsInsideItsBoundsOrIsRefused) {
  const ImagePtr small = picture(7, 3, 15, Cover::Holes);
  // Layer 1 has full size and only layer 3 is smaller, so a single mismatched layer is enough for
  // the compute path to refuse the whole render.
  ParamMap params = mixerLayer(1, true, 8, 1.0, 0);
  params.merge(mixerLayer(3, true, 3, 0.5, 0));
  auto fx = instance("Mixer", kW, kH, params);
  ASSERT_TRUE(fx);
  expectRefusedOnDevice(*fx, {{"Source", still(bg)}, {"Layer1", still(fg)}, {"Layer3", still(small)}},
                        composite(bg, {{fg, 8, 1.0f, 0}, {small, 3, 0.5f, 0}}));
}

// Runs every TEST_P above once per path, the CPU path included, which expectRefusedOnDevice treats
// separately.
INSTANTIATE_TEST_SUITE_P(Paths, Compositing, kAllPaths, pathLabel);

}  // namespace compositing_test
}  // namespace nuvrel::builtintest
