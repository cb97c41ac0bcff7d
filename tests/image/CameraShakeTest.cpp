#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/image/CameraShake.h"

namespace nuvrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectMap(const ShakeMap& got, const ShakeMap& want, double tol = 1e-9) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "m" << i;
}

TEST(ShakeNoise, BoundedSmoothAndRepeatable) {
  for (double t : {kNaN, kInf, -kInf}) EXPECT_EQ(shakeNoise(1, 0, t), 0.0);
  double previous = shakeNoise(3, 1, -5.0);
  double lowest = 1.0, highest = -1.0;
  for (double t = -5.0; t < 50.0; t += 0.001) {
    const double v = shakeNoise(3, 1, t);
    ASSERT_GE(v, -1.0);
    ASSERT_LE(v, 1.0);
    // Smooth in time: a thousandth of a unit never jumps far.
    EXPECT_LT(std::fabs(v - previous), 0.05) << t;
    previous = v;
    lowest = std::min(lowest, v), highest = std::max(highest, v);
  }
  EXPECT_LT(lowest, -0.3);
  EXPECT_GT(highest, 0.3);
  EXPECT_EQ(shakeNoise(7, 2, 12.345), shakeNoise(7, 2, 12.345));
  EXPECT_NE(shakeNoise(7, 2, 12.345), shakeNoise(8, 2, 12.345));
  EXPECT_NE(shakeNoise(7, 2, 12.345), shakeNoise(7, 1, 12.345));
  // Far times are clamped, not turned into undefined integer conversions.
  EXPECT_EQ(shakeNoise(1, 0, 1e300), shakeNoise(1, 0, 1e9));
  EXPECT_EQ(shakeNoise(1, 0, -1e300), shakeNoise(1, 0, -1e9));
}

TEST(CameraShakeAt, ScalesTheNoiseByAmountAndExtent) {
  CameraShakeSettings s;
  s.amount = 0.5;
  s.variation = 4;
  const ShakeOffset o = cameraShakeAt(s, 1.25);
  const double u = 1.25 * 6.0;
  EXPECT_DOUBLE_EQ(o.x, shakeNoise(4, 0, u) * 0.5 * 20.0);
  EXPECT_DOUBLE_EQ(o.y, shakeNoise(4, 1, u) * 0.5 * 15.0);
  EXPECT_DOUBLE_EQ(o.rotation, shakeNoise(4, 2, u) * 0.5 * 1.0);
}

TEST(CameraShakeAt, ClampsAndDefaultsItsSettings) {
  CameraShakeSettings s;
  for (double amount : {0.0, -1.0, kNaN}) {
    s.amount = amount;
    const ShakeOffset o = cameraShakeAt(s, 3.0);
    EXPECT_EQ(o.x, 0.0);
    EXPECT_EQ(o.y, 0.0);
    EXPECT_EQ(o.rotation, 0.0);
  }
  CameraShakeSettings two = s, five = s;
  two.amount = 2.0;
  five.amount = 5.0;
  EXPECT_EQ(cameraShakeAt(five, 0.7).x, cameraShakeAt(two, 0.7).x);
  CameraShakeSettings fast = two, fastest = two;
  fast.rate = 1000.0;
  fastest.rate = 5000.0;
  EXPECT_EQ(cameraShakeAt(fastest, 0.7).y, cameraShakeAt(fast, 0.7).y);
  // Rate 0 holds the offset of time 0 for ever; a broken time counts as 0.
  CameraShakeSettings still = two;
  still.rate = 0.0;
  EXPECT_EQ(cameraShakeAt(still, 0.0).x, cameraShakeAt(still, 99.0).x);
  EXPECT_DOUBLE_EQ(cameraShakeAt(still, 5.0).x, shakeNoise(1, 0, 0.0) * 2.0 * 20.0);
  EXPECT_EQ(cameraShakeAt(two, kNaN).x, cameraShakeAt(two, 0.0).x);
  // A broken extent counts as no shake on that axis.
  CameraShakeSettings broken = two;
  broken.shakeX = kNaN;
  broken.rate = kInf;
  EXPECT_EQ(cameraShakeAt(broken, 0.4).x, 0.0);
  EXPECT_TRUE(std::isfinite(cameraShakeAt(broken, 0.4).y));
}

TEST(CameraShakeMap, MapsOutputCentresToSourcePixels) {
  CameraShakeSettings s;
  // No offset, no zoom: output centre (x + 0.5, y + 0.5) reads source pixel (x, y).
  expectMap(cameraShakeMap(s, {}, 100, 50, 1.0), {1, 0, -0.5, 0, 1, -0.5});
  // An offset of (10, 5) moves the picture right and up: output (X, Y) reads (X - 10.5, Y - 5.5).
  expectMap(cameraShakeMap(s, {10.0, 5.0, 0.0}, 100, 50, 1.0), {1, 0, -10.5, 0, 1, -5.5});
  // Zoom 2 reads half as far from the middle (50, 25).
  s.zoom = 2.0;
  expectMap(cameraShakeMap(s, {}, 100, 50, 1.0), {0.5, 0, 25 - 0.5, 0, 0.5, 12.5 - 0.5});
  // Turning clockwise by 90 degrees brings what was above the middle to its right.
  s.zoom = 1.0;
  const ShakeMap m = cameraShakeMap(s, {0.0, 0.0, 90.0}, 100, 50, 1.0);
  const double X = 60.0, Y = 25.0;  // 10 to the right of the middle
  EXPECT_NEAR(m[0] * X + m[1] * Y + m[2], 50.0 - 0.5, 1e-9);
  EXPECT_NEAR(m[3] * X + m[4] * Y + m[5], 35.0 - 0.5, 1e-9);
  // Pixel aspect 2: horizontal distances are measured in square units.
  const ShakeMap wide = cameraShakeMap(s, {0.0, 0.0, 90.0}, 100, 50, 2.0);
  EXPECT_NEAR(wide[3] * X + wide[4] * Y + wide[5], 45.0 - 0.5, 1e-9);
  // Broken zoom and aspect take 1.
  s.zoom = kNaN;
  expectMap(cameraShakeMap(s, {}, 100, 50, 50.0), {1, 0, -0.5, 0, 1, -0.5});
}

// Sum over 16 steps of the largest corner move, measured here from the offsets directly.
double measuredMotion(const CameraShakeSettings& s, double t, double d, int w, int h) {
  const auto map = [&](double time) { return cameraShakeMap(s, cameraShakeAt(s, time), w, h, 1.0); };
  double total = 0.0;
  for (int k = 0; k < 16; ++k) {
    const ShakeMap a = map(t - d / 2 + d * k / 16), b = map(t - d / 2 + d * (k + 1) / 16);
    double most = 0.0;
    for (double X : {0.5, w - 0.5})
      for (double Y : {0.5, h - 0.5}) {
        const double ax = a[0] * X + a[1] * Y + a[2], ay = a[3] * X + a[4] * Y + a[5];
        const double bx = b[0] * X + b[1] * Y + b[2], by = b[3] * X + b[4] * Y + b[5];
        most = std::max(most, std::hypot(bx - ax, by - ay));
      }
    total += most;
  }
  return total;
}

TEST(CameraShakeMaps, SpreadsMapsOverTheShutterByMeasuredMotion) {
  CameraShakeSettings s;
  s.amount = 1.0;
  s.shakeX = 300.0;
  s.rate = 3.0;
  const double t = 2.0, fps = 25.0, d = 0.5 / fps;
  const double total = measuredMotion(s, t, d, 640, 360);
  ASSERT_GT(total, 2.0);
  ASSERT_LT(total, 60.0);
  const auto maps = cameraShakeMaps(s, t, fps, 640, 360, 1.0, 64);
  const int n = int(std::ceil(total)) + 1;
  ASSERT_EQ(int(maps.size()), n);
  for (int i = 0; i < n; ++i)
    expectMap(maps[i], cameraShakeMap(s, cameraShakeAt(s, t - d / 2 + (i + 0.5) * d / n), 640, 360, 1.0));
  // The most maps wanted caps the count.
  EXPECT_EQ(cameraShakeMaps(s, t, fps, 640, 360, 1.0, 3).size(), 3u);
  // Any huge motion gives all the maps allowed.
  s.shakeX = 1e5;
  EXPECT_EQ(cameraShakeMaps(s, t, fps, 640, 360, 1.0, 64).size(), 64u);
}

TEST(CameraShakeMaps, OneMapWhenThereIsNothingToBlur) {
  CameraShakeSettings s;
  s.amount = 1.0;
  const auto single = [&](const CameraShakeSettings& settings, double fps, int most) {
    const auto maps = cameraShakeMaps(settings, 1.5, fps, 320, 240, 1.0, most);
    ASSERT_EQ(maps.size(), 1u);
    expectMap(maps[0], cameraShakeMap(settings, cameraShakeAt(settings, 1.5), 320, 240, 1.0));
  };
  CameraShakeSettings off = s;
  off.motionBlur = false;
  single(off, 25.0, 64);
  single(s, 25.0, 1);
  for (double angle : {0.0, -90.0, kNaN}) {
    CameraShakeSettings closed = s;
    closed.shutterAngle = angle;
    single(closed, 25.0, 64);
  }
  // A shake too small to move a quarter pixel over the shutter.
  CameraShakeSettings calm = s;
  calm.amount = 1e-6;
  single(calm, 25.0, 64);
  // A frame rate of 0 counts as 24.
  EXPECT_EQ(cameraShakeMaps(s, 1.5, 0.0, 320, 240, 1.0, 64),
            cameraShakeMaps(s, 1.5, 24.0, 320, 240, 1.0, 64));
}

TEST(CameraShakePresets, HoldsTheFourteenShakes) {
  const auto& presets = cameraShakePresets();
  ASSERT_EQ(presets.size(), 14u);
  EXPECT_EQ(&presets, &cameraShakePresets());
  EXPECT_EQ(std::string(presets[0].name), "Heavy shake to calm");
  EXPECT_EQ(presets[0].shakeX, 60);
  EXPECT_EQ(presets[0].ramp, 1);
  EXPECT_EQ(std::string(presets[4].name), "Calm to medium shake");
  EXPECT_EQ(presets[4].ramp, 2);
  EXPECT_EQ(std::string(presets[9].name), "Horizontal wiggle (intense)");
  EXPECT_EQ(presets[9].shakeY, 0);
  EXPECT_EQ(presets[9].rate, 10);
  EXPECT_EQ(std::string(presets[11].name), "Handheld (subtle drift)");
  EXPECT_EQ(presets[11].rotation, 0.4);
  EXPECT_EQ(presets[11].rate, 1.5);
  EXPECT_EQ(std::string(presets[13].name), "Impact");
  EXPECT_EQ(presets[13].ramp, 3);
}

TEST(PresetAmountKeys, LaysTheRampOverTheClip) {
  using Keys = std::vector<std::pair<double, double>>;
  const auto& p = cameraShakePresets();
  const ShakePreset& impact = p[13];
  EXPECT_EQ(presetAmountKeys(impact, 100.0, 25.0), (Keys{{0, 100}, {19, 0}}));
  EXPECT_EQ(presetAmountKeys(impact, 10.0, 25.0), (Keys{{0, 100}, {10, 0}}));
  EXPECT_EQ(presetAmountKeys(impact, 100.0, 0.0), (Keys{{0, 100}, {18, 0}}));
  EXPECT_EQ(presetAmountKeys(p[0], 50.0, 25.0), (Keys{{0, 100}, {50, 0}}));
  EXPECT_EQ(presetAmountKeys(p[3], 50.0, 25.0), (Keys{{0, 0}, {50, 100}}));
  EXPECT_EQ(presetAmountKeys(p[6], 50.0, 25.0), Keys{});
  EXPECT_EQ(presetAmountKeys(p[1], 0.5, 25.0), (Keys{{0, 100}}));
  EXPECT_EQ(presetAmountKeys(p[4], 0.5, 25.0), (Keys{{0, 0}}));
  EXPECT_EQ(presetAmountKeys(p[1], kNaN, 25.0), (Keys{{0, 100}}));
  EXPECT_EQ(presetAmountKeys(p[1], -9.0, 25.0), (Keys{{0, 100}}));
}

}  // namespace
}  // namespace nuvrel
