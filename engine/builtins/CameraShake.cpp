// Camera Shake: moves, turns and zooms the picture by a noise-driven motion, like a handheld or
// rattled camera, and with motion blur averages the warps spread over the shutter interval.
// Apply Preset sets the shake's size and speed and keys its amount over the clip.

#include "engine/image/CameraShake.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/Frame.h"
#include "engine/image/ParamClamp.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites;

constexpr const char* kSince = "0.30.0";
// This node averages at most this many warps a frame.
constexpr int kMaxMaps = 64;
// Shake sizes, turns and speeds far past their sliders still make maps that fit float.
constexpr double kShakeLimit = 1e6;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineSinceParam(s, params, kSince);
  std::vector<const char*> presets;
  for (const ShakePreset& p : cameraShakePresets()) presets.push_back(p.name);
  if (OfxPropertySetHandle p = defineChoiceParam(s, params, "preset", "Preset",
                                                 "A ready-made shake: choose one, then Apply Preset. It sets "
                                                 "the shake's size and speed, turns Motion "
                                                 "Blur on and keys Amount over the effect (the \"to calm\" "
                                                 "ones from 100% on the first frame to 0% on "
                                                 "the last).",
                                                 presets, 0))
    s.property->propSetInt(p, kOfxParamPropAnimates, 0, 0);
  defineParam(s, params, kOfxParamTypePushButton, "applyPreset", "Apply Preset",
              "Applies the preset: Shake X / Y, Rotation, Rate and Motion Blur are set, and Amount's keys "
              "replaced. One undo step.");
  const struct {
    const char *name, *label, *hint;
    double value, displayMin, displayMax, min, max;
    const char* doubleType;
  } sizes[] = {
      {"amount", "Amount",
       "How much of the shake, in percent: the presets key it to calm the shake down or build it up. 0% "
       "holds "
       "the picture still.",
       100, 0, 200, 0, 200, nullptr},
      {"shakeX", "Shake X", "The most the picture moves left and right, in pixels of the frame.", 20, 0, 200,
       0, 10000, nullptr},
      {"shakeY", "Shake Y", "The most the picture moves up and down, in pixels of the frame.", 15, 0, 200, 0,
       10000, nullptr},
      {"rotation", "Rotation", "The most the picture turns each way, in degrees.", 1, 0, 10, 0, 180,
       kOfxParamDoubleTypeAngle},
      {"rate", "Rate", "How fast it shakes: shakes per second. Low is a slow handheld drift, high a rattle.",
       6, 0.1, 20, 0, 100, nullptr},
  };
  for (const auto& d : sizes) {
    defineDoubleParam(s, params, kOfxParamTypeDouble, d.name, d.label, d.hint, d.value, d.displayMin,
                      d.displayMax, nullptr, d.doubleType);
    setParamRange(s, params, d.name, d.min, d.max);
  }
  if (OfxPropertySetHandle v = defineParam(s, params, kOfxParamTypeInteger, "variation", "Variation",
                                           "Another shake with the same size and speed: each number moves "
                                           "differently.")) {
    const OfxPropertySuiteV1& p = *s.property;
    p.propSetInt(v, kOfxParamPropDefault, 0, 1);
    p.propSetInt(v, kOfxParamPropDisplayMin, 0, 1);
    p.propSetInt(v, kOfxParamPropDisplayMax, 0, 100);
    p.propSetInt(v, kOfxParamPropMin, 0, 0);
    p.propSetInt(v, kOfxParamPropMax, 0, 9999);
    p.propSetInt(v, kOfxParamPropAnimates, 0, 0);
  }
  defineBooleanParam(
      s, params, "motionBlur", "Motion Blur",
      "The blur a camera's shutter records while it shakes: smeared along the movement and curved "
      "with the turn, worked out from the shake itself.",
      true);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "shutterAngle", "Shutter Angle",
      "How long the shutter is open, as a film camera's shutter angle: 180 degrees (half a frame) "
      "is the usual look, more smears more, 0 is sharp.",
      180, 0, 360, nullptr, kOfxParamDoubleTypeAngle);
  setParamRange(s, params, "shutterAngle", 0, 360);
  defineChoiceParam(s, params, "edges", "Edges",
                    "What shows where the shaken picture leaves the frame: its edge pixels stretched out, or "
                    "nothing (Merge it over something else).",
                    {"Repeat edge pixels", "Transparent"}, 0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "zoom", "Zoom",
                    "Scales the picture about the center, in percent, so the shake's edges stay outside the "
                    "frame.",
                    100, 100, 150);
  setParamRange(s, params, "zoom", 10, 1000);
  return kOfxStatOK;
}

// A shake size, turn or speed: 0 unless finite and above 0.
double positive(const Suites& s, OfxImageEffectHandle effect, const char* name, double time) {
  const double v = readDouble(s, effect, name, time);
  return std::isfinite(v) && v > 0.0 ? std::min(v, kShakeLimit) : 0.0;
}

CameraShakeSettings readSettings(const Suites& s, OfxImageEffectHandle effect, double time) {
  CameraShakeSettings k;
  k.amount = clampOr(readDouble(s, effect, "amount", time), 0.0, 200.0, 100.0) / 100.0;
  k.shakeX = positive(s, effect, "shakeX", time);
  k.shakeY = positive(s, effect, "shakeY", time);
  k.rotation = positive(s, effect, "rotation", time);
  k.rate = positive(s, effect, "rate", time);
  k.variation = std::int32_t(std::uint32_t(readInt(s, effect, "variation", time)));
  k.zoom = clampOr(readDouble(s, effect, "zoom", time), 10.0, 1000.0, 100.0) / 100.0;
  k.motionBlur = readInt(s, effect, "motionBlur", time) != 0;
  k.shutterAngle = clampOr(readDouble(s, effect, "shutterAngle", time), 0.0, 360.0, 0.0);
  return k;
}

bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  const CameraShakeSettings k = readSettings(s, effect, time);
  const bool still = !(k.amount > 0.0) || !(k.shakeX > 0.0 || k.shakeY > 0.0 || k.rotation > 0.0);
  return std::fabs(k.zoom - 1.0) < 1e-9 && still;
}

// ---- the effect's project properties

OfxPropertySetHandle effectProperties(const Suites& s, OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  if (s.imageEffect->getPropertySet(effect, &props) != kOfxStatOK) return nullptr;
  return props;
}

double effectDouble(const Suites& s, OfxPropertySetHandle props, const char* name, int index,
                    double fallback) {
  double v = fallback;
  if (!props || s.property->propGetDouble(props, name, index, &v) != kOfxStatOK) return fallback;
  return v;
}

// Frames per second, believed only strictly between 0.5 and 1000.
double frameRate(const Suites& s, OfxPropertySetHandle props) {
  const double rate = effectDouble(s, props, kOfxImageEffectPropFrameRate, 0, 0.0);
  return rate > 0.5 && rate < 1000.0 ? rate : 24.0;
}

// ---- render

// The maps of one frame, six floats each: an output pixel centre (X, Y) samples the source at
// (m0 X + m1 Y + m2, m3 X + m4 Y + m5), integer positions being pixel centres.
std::vector<float> shakeMaps(const Suites& s, OfxImageEffectHandle effect, const CameraShakeSettings& k,
                             double time, int w, int h) {
  OfxPropertySetHandle props = effectProperties(s, effect);
  const double rate = frameRate(s, props);
  const double aspect =
      usableAspect(effectDouble(s, props, kOfxImageEffectPropProjectPixelAspectRatio, 0, 1.0));
  std::vector<float> maps;
  for (const ShakeMap& m : cameraShakeMaps(k, time / rate, rate, w, h, aspect, kMaxMaps))
    for (double v : m) maps.push_back(float(v));
  return maps;
}

// Bilinear taps of one sample position along one axis: the first tap, the second (held at the
// last pixel when repeating edges) and the weight of the second.
struct AxisTaps {
  int first, second;
  float t;
  bool inside0, inside1;
};

// Edges repeated: the position held inside the picture. A NaN lands on the first pixel.
inline AxisTaps clampedTaps(double v, int n) {
  v = v > 0.0 ? (v < n - 1 ? v : n - 1) : 0.0;
  const int i = int(v);
  return {i, std::min(i + 1, n - 1), float(v - i), true, true};
}

// Edges transparent: taps off the picture count for nothing. False when neither tap is on it.
inline bool openTaps(double v, int n, AxisTaps& taps) {
  if (!(v > -1.0 && v < n)) return false;
  const double f = std::floor(v);
  const int i = int(f);
  taps = {i, i + 1, float(v - f), i >= 0, i + 1 < n};
  return true;
}

void shakeOnCpu(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                const ClipImage& source, const std::vector<float>& maps, bool repeatEdges) {
  const PixelRect& ob = output.bounds();
  const int sw = source.bounds().width(), sh = source.bounds().height();
  const int n = int(maps.size() / 6);
  const float inv = 1.0f / float(std::max(n, 1));
  const auto at = [&](int i, int j) { return source.pixel(source.bounds().x1 + i, source.bounds().y1 + j); };
  forEachRow(parallel, output, window, [&](int y, int x1, int x2, float* out) {
    const double py = y - ob.y1 + 0.5;
    for (int x = x1; x < x2; ++x, out += 4) {
      const double px = x - ob.x1 + 0.5;
      float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int k = 0; k < n; ++k) {
        const float* m = maps.data() + 6 * k;
        const double sx = m[0] * px + m[1] * py + m[2];
        const double sy = m[3] * px + m[4] * py + m[5];
        AxisTaps u, v;
        if (repeatEdges) {
          u = clampedTaps(sx, sw);
          v = clampedTaps(sy, sh);
        } else if (!openTaps(sx, sw, u) || !openTaps(sy, sh, v)) {
          continue;
        }
        const float wt[4] = {(1 - u.t) * (1 - v.t), u.t * (1 - v.t), (1 - u.t) * v.t, u.t * v.t};
        const int cols[2] = {u.first, u.second}, rows[2] = {v.first, v.second};
        const bool colOk[2] = {u.inside0, u.inside1}, rowOk[2] = {v.inside0, v.inside1};
        for (int tap = 0; tap < 4; ++tap) {
          if (!colOk[tap & 1] || !rowOk[tap >> 1]) continue;
          const float* p = at(cols[tap & 1], rows[tap >> 1]);
          for (int c = 0; c < 4; ++c) sum[c] += wt[tap] * p[c];
        }
      }
      for (int c = 0; c < 4; ++c) out[c] = sum[c] * inv;
    }
  });
}

bool shakeOnDevice(const Suites& s, const ClipImage& output, const ClipImage& source,
                   const std::vector<float>& maps, bool repeatEdges) {
  const int w = output.bounds().width(), h = output.bounds().height();
  if (!source.present()) return clearOnDevice(s, output.data(), w, h);
  if (!source.covers(w, h)) return false;
  auto block = kernelBlock<QmWarpMultiParams>(w, h);
  block.sw = source.bounds().width();
  block.sh = source.bounds().height();
  block.n = int(maps.size() / 6);
  block.clampEdges = repeatEdges ? 1 : 0;
  block.haveSrc = 1;
  return runKernel(s, qmWarpMultiId, w, h, output.data(), source.data(), nullptr, nullptr, block, maps.data(),
                   int(maps.size()));
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const CameraShakeSettings k = readSettings(s, effect, args.time);
  const bool repeatEdges = readInt(s, effect, "edges", args.time) == 0;
  const std::vector<float> maps =
      shakeMaps(s, effect, k, args.time, output.bounds().width(), output.bounds().height());
  if (args.compute) return shakeOnDevice(s, output, source, maps, repeatEdges) ? kOfxStatOK : kOfxStatFailed;
  if (!source.present()) {
    forEachRow(output, args.window, [](int, int x1, int x2, float* out) {
      std::fill(out, out + std::ptrdiff_t(x2 - x1) * 4, 0.0f);
    });
    return kOfxStatOK;
  }
  shakeOnCpu(hostRowParallel(s), output, args.window, source, maps, repeatEdges);
  return kOfxStatOK;
}

// ---- Apply Preset

// Replaces a parameter's keys by one value. Doubles and switches take their values differently.
void setValue(const Suites& s, OfxParamSetHandle params, const char* name, double value,
              bool isSwitch = false) {
  OfxParamHandle param = nullptr;
  if (s.parameter->paramGetHandle(params, name, &param, nullptr) != kOfxStatOK || !param) return;
  s.parameter->paramDeleteAllKeys(param);
  if (isSwitch)
    s.parameter->paramSetValue(param, int(value));
  else
    s.parameter->paramSetValue(param, value);
}

// The last frame of the effect, from its duration (1 frame when it has none).
double lastFrame(const Suites& s, OfxPropertySetHandle props) {
  double duration = effectDouble(s, props, kOfxImageEffectInstancePropEffectDuration, 0, 1.0);
  if (!std::isfinite(duration)) duration = 1.0;
  return std::max(std::round(std::clamp(duration, -1e9, 1e9)) - 1.0, 0.0);
}

void keyAmount(const Suites& s, OfxParamSetHandle params, const ShakePreset& preset, double last,
               double rate) {
  OfxParamHandle amount = nullptr;
  if (s.parameter->paramGetHandle(params, "amount", &amount, nullptr) != kOfxStatOK || !amount) return;
  s.parameter->paramDeleteAllKeys(amount);
  const auto keys = presetAmountKeys(preset, last, rate);
  s.parameter->paramSetValue(amount, keys.empty() ? 100.0 : keys.front().second);
  if (keys.size() < 2) return;
  for (const auto& [frame, percent] : keys) s.parameter->paramSetValueAtTime(amount, frame, percent);
}

void applyPreset(const Suites& s, OfxImageEffectHandle effect, double time) {
  const auto& presets = cameraShakePresets();
  const int index = std::clamp(readInt(s, effect, "preset", time), 0, int(presets.size()) - 1);
  const ShakePreset& preset = presets[std::size_t(index)];
  OfxPropertySetHandle props = effectProperties(s, effect);
  // The amplitudes are in pixels of a 1080-line frame.
  const double height = effectDouble(s, props, kOfxImageEffectPropProjectSize, 1, 0.0);
  const double k = height > 0.0 && std::isfinite(height) ? height / 1080.0 : 1.0;
  OfxParamSetHandle params = paramSetOf(s, effect);
  if (!params) return;
  setValue(s, params, "shakeX", preset.shakeX * k);
  setValue(s, params, "shakeY", preset.shakeY * k);
  setValue(s, params, "rotation", preset.rotation);
  setValue(s, params, "rate", preset.rate);
  setValue(s, params, "motionBlur", 1, true);
  keyAmount(s, params, preset, lastFrame(s, props), frameRate(s, props));
}

OfxStatus other(const Suites& s, const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle) {
  if (std::string_view(action) != kOfxActionInstanceChanged) return kOfxStatReplyDefault;
  char* name = nullptr;
  if (s.property->propGetString(inArgs, kOfxPropName, 0, &name) == kOfxStatOK && name &&
      std::string_view(name) == "applyPreset") {
    double time = 0.0;
    if (s.property->propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK) time = 0.0;
    applyPreset(s, effect, time);
  }
  return kOfxStatOK;
}

const PluginActions kCameraShake{
    "Camera Shake",
    "Shakes the picture like a handheld or rattled camera, with motion blur; presets "
    "calm it down or build it up over the clip.",
    kSince,
    true,
    nullptr,
    describeInContext,
    render,
    isIdentity,
    other,
    false,
    0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus cameraShakeMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                          OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kCameraShake, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.CameraShake", setHost, cameraShakeMain);

}  // namespace

OfxPlugin* cameraShakePlugin() { return &g_record; }

}  // namespace nuvrel::builtins
