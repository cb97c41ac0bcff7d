#include "engine/image/CameraShake.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/image/ParamClamp.h"

namespace nuvrel {

namespace {

double gradient(std::uint32_t base, std::int64_t k, std::uint32_t octave) {
  const auto bits = static_cast<std::uint64_t>(k);
  std::uint32_t v =
      base + std::uint32_t(bits) * 0x165667B1u + std::uint32_t(bits >> 32) * 0xC2B2AE3Du + octave;
  v ^= v >> 13;
  v *= 0x4BF19F61u;
  return double((v & 0xFFFFFFu) ^ (v >> 16)) * (1.0 / 8388608.0) - 1.0;
}

double octave(std::uint32_t base, double u, std::uint32_t constant) {
  const double i = std::floor(u);
  const double f = u - i;
  const auto k = static_cast<std::int64_t>(i);
  const double ga = gradient(base, k, constant);
  const double gb = gradient(base, k + 1, constant);
  const double s = ((6.0 * f - 15.0) * f + 10.0) * f * f * f;
  return ga * f + (gb * (f - 1.0) - ga * f) * s;
}

double safeFrameRate(double frameRate) { return frameRate > 0.5 && frameRate < 1000.0 ? frameRate : 24.0; }

// Largest distance moved by the source positions of the four corner pixel centres between two maps.
double cornerMotion(const ShakeMap& a, const ShakeMap& b, int width, int height) {
  const double xs[2] = {0.5, width - 0.5};
  const double ys[2] = {0.5, height - 0.5};
  double most = 0.0;
  for (double X : xs) {
    for (double Y : ys) {
      const double dx = (b[0] - a[0]) * X + (b[1] - a[1]) * Y + (b[2] - a[2]);
      const double dy = (b[3] - a[3]) * X + (b[4] - a[4]) * Y + (b[5] - a[5]);
      most = std::max(most, std::hypot(dx, dy));
    }
  }
  return most;
}

}  // namespace

double shakeNoise(int seed, int channel, double time) {
  if (!std::isfinite(time)) return 0.0;
  const double t = std::clamp(time, -1e9, 1e9);
  const std::uint32_t base = std::uint32_t(seed) * 0x27D4EB2Fu + std::uint32_t(channel) * 0x85EBCA77u;
  const double fine = octave(base, 2.03 * t + 17.31, 0x2F5E53B8u);
  const double coarse = octave(base, t, 0x85EBCA77u);
  return std::clamp((fine * 0.5 + coarse) * 1.6, -1.0, 1.0);
}

ShakeOffset cameraShakeAt(const CameraShakeSettings& settings, double seconds) {
  const double a = clampOr(settings.amount, 0.0, 2.0, 0.0);
  if (a <= 0.0) return {};
  const double u = finiteOr(seconds, 0.0) * clampOr(settings.rate, 0.0, 1000.0, 0.0);
  const int seed = settings.variation;
  return {shakeNoise(seed, 0, u) * a * finiteOr(settings.shakeX, 0.0),
          shakeNoise(seed, 1, u) * a * finiteOr(settings.shakeY, 0.0),
          shakeNoise(seed, 2, u) * a * finiteOr(settings.rotation, 0.0)};
}

ShakeMap cameraShakeMap(const CameraShakeSettings& settings, const ShakeOffset& offset, int width, int height,
                        double pixelAspect) {
  const double p = effectiveAspect(pixelAspect);
  const double s = clampOr(settings.zoom, 0.01, 100.0, 1.0);
  const double theta = offset.rotation * std::numbers::pi / 180.0;
  const double c = std::cos(theta);
  const double n = std::sin(theta);
  const double hw = width / 2.0;
  const double hh = height / 2.0;
  // dx = p X - p (hw + x), dy = Y - (hh + y); sx = (c dx - n dy) / (s p) + hw - 0.5,
  // sy = (n dx + c dy) / s + hh - 0.5.
  const double ex = -p * (hw + offset.x);
  const double ey = -(hh + offset.y);
  return {c / s,     -n / (s * p), (c * ex - n * ey) / (s * p) + hw - 0.5,
          n * p / s, c / s,        (n * ex + c * ey) / s + hh - 0.5};
}

std::vector<ShakeMap> cameraShakeMaps(const CameraShakeSettings& settings, double seconds, double frameRate,
                                      int width, int height, double pixelAspect, int maxMaps) {
  const double t = finiteOr(seconds, 0.0);
  const double fraction = clampOr(settings.shutterAngle, 0.0, 360.0, 0.0) / 360.0;
  const auto mapAt = [&](double time) {
    return cameraShakeMap(settings, cameraShakeAt(settings, time), width, height, pixelAspect);
  };
  if (!settings.motionBlur || maxMaps <= 1) return {mapAt(t)};
  const double d = fraction / safeFrameRate(frameRate);
  if (!(d > 0.0)) return {mapAt(t)};
  double total = 0.0;
  ShakeMap previous = mapAt(t - d / 2.0);
  for (int k = 1; k <= 16; ++k) {
    const ShakeMap next = mapAt(t - d / 2.0 + d * k / 16.0);
    total += cornerMotion(previous, next, width, height);
    previous = next;
  }
  if (!(total >= 0.25)) return {mapAt(t)};
  // A count bounded by maxMaps before it reaches an int.
  const int n = int(std::min<double>(maxMaps, std::ceil(total) + 1.0));
  std::vector<ShakeMap> maps;
  maps.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) maps.push_back(mapAt(t - d / 2.0 + (i + 0.5) * d / n));
  return maps;
}

const std::vector<ShakePreset>& cameraShakePresets() {
  static const std::vector<ShakePreset> presets = {
      {"Heavy shake to calm", 60, 45, 3, 8, 1},
      {"Medium shake to calm", 30, 22, 1.5, 6, 1},
      {"Small shake to calm", 12, 9, 0.5, 5, 1},
      {"Calm to heavy shake", 60, 45, 3, 8, 2},
      {"Calm to medium shake", 30, 22, 1.5, 6, 2},
      {"Calm to small shake", 12, 9, 0.5, 5, 2},
      {"Constant heavy shake", 60, 45, 3, 8, 0},
      {"Constant medium shake", 30, 22, 1.5, 6, 0},
      {"Constant small shake", 12, 9, 0.5, 5, 0},
      {"Horizontal wiggle (intense)", 70, 0, 0, 10, 0},
      {"Vertical bounce (intense)", 0, 60, 0, 9, 0},
      {"Handheld (subtle drift)", 8, 6, 0.4, 1.5, 0},
      {"Earthquake", 90, 70, 2.5, 14, 0},
      {"Impact", 80, 60, 3, 12, 3},
  };
  return presets;
}

std::vector<std::pair<double, double>> presetAmountKeys(const ShakePreset& preset, double length,
                                                        double frameRate) {
  const double L = std::max(finiteOr(length, 0.0), 0.0);
  const auto ramp = ShakeRamp(preset.ramp);
  // Unknown ramps lay no keys, as a constant shake does.
  if (ramp != ShakeRamp::ToCalm && ramp != ShakeRamp::FromCalm && ramp != ShakeRamp::Impact) return {};
  if (L < 1.0) return {{0.0, ramp == ShakeRamp::FromCalm ? 0.0 : 100.0}};
  switch (ramp) {
    case ShakeRamp::ToCalm:
      return {{0.0, 100.0}, {L, 0.0}};
    case ShakeRamp::FromCalm:
      return {{0.0, 0.0}, {L, 100.0}};
    case ShakeRamp::Impact: {
      const double settle = frameRate > 0.5 && frameRate < 1000.0 ? std::round(0.75 * frameRate) : 18.0;
      return {{0.0, 100.0}, {std::min(L, settle), 0.0}};
    }
    default:
      return {};
  }
}

}  // namespace nuvrel
