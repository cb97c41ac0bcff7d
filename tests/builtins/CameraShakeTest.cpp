// Camera Shake through the host: every path against a plain average of the shake's warps, the
// one kernel run of the compute path, identity, and what Apply Preset lays on the parameters.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "BuiltinTestSupport.h"
#include "ColorTestSupport.h"
#include "IdentityTable.h"
#include "RecordingDevice.h"
#include "engine/image/CameraShake.h"

namespace nuvrel::builtintest {
namespace camera_shake_test {

// Holds the CameraShake node to a slow reference: shaken() reads the source through each map from
// cameraShakeMaps with sampleAt() and takes the plain mean. The maps come from the engine itself,
// so agreement speaks for parameter conversion, sampling and averaging, not for the motion's
// shape. The kernel test looks at recorded runs instead of pixels. The preset tests render
// nothing: they set the project, call paramsChanged and read the parameters back through
// captureParams.
constexpr int kW = 43, kH = 31;
constexpr double kRate = 24.0;  // the test project's frame rate

// A bilinear read of the picture at (sx, sy), integer positions being pixel centres: edges repeated,
// or taps off the picture counting for nothing.
void sampleAt(const ImageBuffer& p, double sx, double sy, bool repeat, double* out) {
  // Clamping the position before taking fractions puts sx = 50 on a 43 wide picture at 42 with
  // fraction 0, so the edge pixel gets the whole weight.
  if (repeat) {
    sx = std::clamp(sx, 0.0, p.width - 1.0);
    sy = std::clamp(sy, 0.0, p.height - 1.0);
  }
  // Floor, not a cast, keeps fractions in 0..1 left of the picture: -0.25 gives -1 and 0.75, where
  // a cast would give 0 and a negative weight.
  const double fx = std::floor(sx), fy = std::floor(sy);
  for (int c = 0; c < 4; ++c) out[c] = 0.0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      int x = int(fx) + i, y = int(fy) + j;
      if (repeat) x = std::min(x, p.width - 1), y = std::min(y, p.height - 1);
      // The weights left are not scaled up again, so the border fades: at sx = -0.25 only column 0
      // counts, with 0.75 of its value.
      if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
      const double wt = (i ? sx - fx : 1 - (sx - fx)) * (j ? sy - fy : 1 - (sy - fy));
      for (int c = 0; c < 4; ++c) out[c] += wt * p.at(x, y)[c];
    }
}

// The average of the warps of the frame at time 1.
std::vector<float> shaken(const ImageBuffer& source, const CameraShakeSettings& k, bool repeat) {
  // Time goes in as seconds, so frame 1 is 1/24. The 64 is the cap on maps that the kernel test
  // below also expects.
  const auto maps = cameraShakeMaps(k, 1.0 / kRate, kRate, kW, kH, 1.0, 64);
  ImageBuffer out(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double sum[4] = {0, 0, 0, 0}, v[4];
      for (const ShakeMap& m : maps) {
        float f[6];
        // The coefficients are rounded to float, while the position worked out from them stays in
        // double.
        for (int i = 0; i < 6; ++i) f[i] = float(m[std::size_t(i)]);
        // Maps take pixel centres at half positions, but sampleAt() has them at integers, so a map
        // that moves nothing must carry -0.5 in f[2] and f[5].
        const double px = x + 0.5, py = y + 0.5;
        sampleAt(source, f[0] * px + f[1] * py + f[2], f[3] * px + f[4] * py + f[5], repeat, v);
        for (int c = 0; c < 4; ++c) sum[c] += v[c];
      }
      // Every map weighs the same. At least one map is needed, or this divides 0 by 0.
      for (int c = 0; c < 4; ++c) out.at(x, y)[c] = float(sum[c] / double(maps.size()));
    }
  return out.pixels;
}

// What the node's untouched parameters must amount to. Only amount is set here; the other fields
// count on the struct's initial values matching the node's defaults.
CameraShakeSettings shakeDefaults() {
  CameraShakeSettings k;
  k.amount = 1.0;
  return k;
}

class CameraShakeNode : public OnEveryPath {};

TEST_P(CameraShakeNode, AveragesTheWarpsOfTheShake) {
  const ImagePtr source = picture(kW, kH, 31, Cover::Holes);
  struct Case {
    const char* label;
    ParamMap params;
    CameraShakeSettings want;
    bool repeat;
  };
  CameraShakeSettings sharp = shakeDefaults();
  sharp.motionBlur = false;
  CameraShakeSettings zoomedOut = shakeDefaults();
  // The node stores zoom in percent, so 60 there is 0.6 here; the other three carry the same
  // number on both sides. Below 1 the picture no longer fills the frame, which brings the edge
  // mode into play.
  zoomedOut.zoom = 0.6, zoomedOut.shakeX = 5, zoomedOut.rotation = 10, zoomedOut.shutterAngle = 360;
  CameraShakeSettings calm = shakeDefaults();
  calm.amount = 0, calm.zoom = 1.1;
  // Stored values past every range: the shake held far out but inside float, the zoom at 10.
  CameraShakeSettings wild = shakeDefaults();
  // Float ends near 3.4e38, so a stored 1e300 passed on as it is would turn infinite in the maps.
  wild.shakeX = 1e6, wild.rate = 1e6, wild.zoom = 10, wild.variation = 77;
  const Case cases[] = {
      {"defaults: blurred over the shutter", {}, shakeDefaults(), true},
      {"no motion blur", {{"motionBlur", boolean(false)}}, sharp, true},
      {"zoomed out, transparent edges",
       {{"zoom", number(60)},
        {"shakeX", number(5)},
        {"rotation", number(10)},
        {"shutterAngle", number(360)},
        {"edges", choice(1)}},
       zoomedOut,
       false},
      {"no shake but a zoom", {{"amount", number(0)}, {"zoom", number(110)}}, calm, true},
      {"stored values past every range",
       {{"shakeX", number(1e300)},
        {"rate", number(1e300)},
        {"zoom", number(1e300)},
        {"variation", {kOfxParamTypeInteger, {77}, "", {}}}},
       wild,
       true},
  };
  for (const Case& c : cases) {
    auto fx = instance("CameraShake", kW, kH, c.params);
    ASSERT_TRUE(fx) << c.label;
    EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(source)}}), shaken(*source, c.want, c.repeat),
                           GetParam() == Path::Cpu ? 1e-6f : 1e-4f))
        << c.label;
  }
}

TEST_P(CameraShakeNode, WithoutSourceTheOutputIsTransparent) {
  auto fx = instance("CameraShake", kW, kH);
  ASSERT_TRUE(fx);
  EXPECT_TRUE(samePixels(render(*fx, {}), ImageBuffer(kW, kH).pixels));
}

TEST_P(CameraShakeNode, AProjectWithoutFrameRateShakesAtTwentyFour) {
  const ImagePtr source = picture(kW, kH, 32, Cover::Opaque);
  auto fx = instance("CameraShake", kW, kH);
  ASSERT_TRUE(fx);
  // The fourth number is the frame rate. With 0 there, turning frames into seconds would divide by
  // zero, so the result has to match the reference made at kRate.
  fx->setProject({kW, kH, 1.0, 0.0, 100.0});
  EXPECT_TRUE(samePixels(render(*fx, {{"Source", still(source)}}), shaken(*source, shakeDefaults(), true),
                         GetParam() == Path::Cpu ? 1e-6f : 1e-4f));
}

INSTANTIATE_TEST_SUITE_P(Paths, CameraShakeNode, kAllPaths, pathLabel);

TEST(CameraShakeKernels, OneRunAveragesEveryMap) {
  const ImagePtr source = picture(kW, kH, 33, Cover::Opaque);
  for (const int edges : {0, 1}) {
    // A wide shutter and a fast, large shake: as many maps as the node allows.
    auto fx = instance("CameraShake", kW, kH,
                       {{"edges", choice(edges)},
                        {"shakeX", number(10000)},
                        {"rate", number(100)},
                        {"shutterAngle", number(360)}});
    ASSERT_TRUE(fx);
    const auto runs = recordedRender(*fx, {{"Source", still(source)}});
    // One dispatch for the whole average, not one per map. It is an ASSERT because runs[0] is read
    // next.
    ASSERT_EQ(idsOf(runs), std::vector<int>{qmWarpMultiId});
    const auto p = runs[0].as<QmWarpMultiParams>();
    EXPECT_EQ(p.n, 64);
    // Six coefficients for each of the 64 maps, 384 numbers in all.
    EXPECT_EQ(runs[0].table.size(), 6u * 64u);
    EXPECT_EQ(p.clampEdges, edges == 0 ? 1 : 0);
    EXPECT_EQ(p.haveSrc, 1);
  }
}

// Identity needs the picture to stay put and the zoom to be neutral, so amount 0 with zoom 110
// still renders. The parameterised cases register as Paths/CameraShakeNode, so this plain TEST can
// share the name.
TEST(CameraShakeNode, Identity) {
  expectIdentities({
      {"defaults", "CameraShake", {}, false},
      {"no amount", "CameraShake", {{"amount", number(0)}}, true},
      {"no amount, zoomed", "CameraShake", {{"amount", number(0)}, {"zoom", number(110)}}, false},
      {"no shake",
       "CameraShake",
       {{"shakeX", number(0)}, {"shakeY", number(0)}, {"rotation", number(0)}},
       true},
      {"only a turn", "CameraShake", {{"shakeX", number(0)}, {"shakeY", number(0)}}, false},
  });
}

// ---- Apply Preset

struct Key {
  double frame, percent;
  // Compares doubles exactly, so a key even slightly off its whole frame fails.
  bool operator==(const Key&) const = default;
};

std::vector<Key> amountKeys(const EffectInstance& fx) {
  const ParamMap params = fx.captureParams();
  std::vector<Key> keys;
  for (const Keyframe& k : params.at("amount").keys) keys.push_back({k.time, k.values.at(0)});
  return keys;
}

// Reads the stored value and ignores keys, so for amount it tells something only when there are
// none. An unknown name throws from at().
double valueOf(const EffectInstance& fx, const std::string& name) {
  return fx.captureParams().at(name).values.at(0);
}

// Looking up by name keeps the cases independent of the list's order; a name not found gives -1.
int presetIndex(const std::string& name) {
  const auto& presets = cameraShakePresets();
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (name == presets[i].name) return int(i);
  return -1;
}

TEST(CameraShakePresets, ApplyPresetSetsTheShakeAndKeysTheAmount) {
  struct Case {
    const char* preset;
    int width, height;
    double rate;
    double shakeX, shakeY, rotation, shakeRate;
    std::vector<Key> keys;
    double amount;  // the value the amount holds when it has no keys
  };
  // Distances follow the frame size: the small shake is 12 by 9 at 1920x1080 and 8 by 6 at
  // 1280x720, 1/160 of the width and 1/120 of the height both times. Rotation and rate do not
  // scale.
  const Case cases[] = {
      {"Heavy shake to calm", 3840, 2160, 24, 120, 90, 3, 8, {{0, 100}, {99, 0}}, 100},
      {"Calm to small shake", 1920, 1080, 24, 12, 9, 0.5, 5, {{0, 0}, {99, 100}}, 0},
      {"Impact", 1920, 1080, 25, 80, 60, 3, 12, {{0, 100}, {19, 0}}, 100},
      {"Constant small shake", 1280, 720, 24, 8, 6, 0.5, 5, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    // A node whose amount already has keys and whose switches are off.
    auto fx = instance("CameraShake", c.width, c.height,
                       {{"preset", choice(presetIndex(c.preset))},
                        {"motionBlur", boolean(false)},
                        {"amount", {kOfxParamTypeDouble, {50}, "", {{3, {10}, 0}, {40, {70}, 0}}}}});
    ASSERT_TRUE(fx);
    // Has to come before the button press, so that the preset is laid out for this case's project.
    fx->setProject({c.width, c.height, 1.0, c.rate, 100.0});
    fx->paramsChanged({"applyPreset"}, 5.0);
    EXPECT_DOUBLE_EQ(valueOf(*fx, "shakeX"), c.shakeX);
    EXPECT_DOUBLE_EQ(valueOf(*fx, "shakeY"), c.shakeY);
    EXPECT_DOUBLE_EQ(valueOf(*fx, "rotation"), c.rotation);
    EXPECT_DOUBLE_EQ(valueOf(*fx, "rate"), c.shakeRate);
    EXPECT_EQ(valueOf(*fx, "motionBlur"), 1.0);
    // The old keys at 3 and 40 are in no expected list, so applying must clear them, even for the
    // preset that brings no keys. The 5.0 passed above does not shift the new ones, which start at
    // 0.
    EXPECT_EQ(amountKeys(*fx), c.keys);
    if (c.keys.empty()) {
      EXPECT_EQ(valueOf(*fx, "amount"), c.amount);
    }
  }
}

TEST(CameraShakePresets, OtherChangesTouchNothing) {
  auto fx = instance("CameraShake", kW, kH, {{"preset", choice(0)}});
  ASSERT_TRUE(fx);
  const ParamMap before = fx->captureParams();
  // Picking a preset from the list is not applying it: only applyPreset may write to other
  // parameters.
  fx->paramsChanged({"preset", "shakeX"}, 1.0);
  EXPECT_EQ(fx->captureParams(), before);
}

}  // namespace camera_shake_test
}  // namespace nuvrel::builtintest
