#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace nuvrel {

// The camera shake node's settings. `amount` is 0..2 (the node's percent / 100).
struct CameraShakeSettings {
  double amount = 0.0;
  double shakeX = 20.0;
  double shakeY = 15.0;
  double rotation = 1.0;
  double rate = 6.0;
  std::int32_t variation = 1;
  double zoom = 1.0;
  bool motionBlur = true;
  double shutterAngle = 180.0;
};

// Where the shake puts the picture at one moment: pixels (y up) and degrees.
struct ShakeOffset {
  double x = 0.0;
  double y = 0.0;
  double rotation = 0.0;
};

// Output point (X, Y) in pixel-centre units to source position in pixel indices:
// sx = m0 X + m1 Y + m2, sy = m3 X + m4 Y + m5.
using ShakeMap = std::array<double, 6>;

enum class ShakeRamp : std::int32_t { Constant = 0, ToCalm = 1, FromCalm = 2, Impact = 3 };

struct ShakePreset {
  const char* name;
  double shakeX;
  double shakeY;
  double rotation;
  double rate;
  std::int32_t ramp;
};

// Smooth seeded noise in time, in -1..1; 0 for a time that is not finite.
double shakeNoise(int seed, int channel, double time);

ShakeOffset cameraShakeAt(const CameraShakeSettings& settings, double seconds);

ShakeMap cameraShakeMap(const CameraShakeSettings& settings, const ShakeOffset& offset, int width, int height,
                        double pixelAspect);

// The maps of one frame; the caller averages their warped samples with equal weight.
std::vector<ShakeMap> cameraShakeMaps(const CameraShakeSettings& settings, double seconds, double frameRate,
                                      int width, int height, double pixelAspect, int maxMaps);

// The 14 ready-made shakes, made on first use.
const std::vector<ShakePreset>& cameraShakePresets();

// The (time, amount in percent) keys a preset lays over a clip of `length` key-time units.
std::vector<std::pair<double, double>> presetAmountKeys(const ShakePreset& preset, double length,
                                                        double frameRate);

}  // namespace nuvrel
