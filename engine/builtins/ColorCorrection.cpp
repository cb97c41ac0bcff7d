// Color Correction: a primary grade with lift, gamma and gain wheels, exposure in linear light,
// white balance, contrast about a pivot, saturation and a hue rotation.

#include "engine/builtins/ColorCorrection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"
#include "engine/image/CpuClones.h"
#include "engine/image/FastPow.h"
#include "engine/image/ParamClamp.h"

namespace nuvrel::builtins {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Sliders typed far past their display ranges still grade; beyond this they would only push the
// pixel arithmetic towards overflow.
constexpr double kSettingLimit = 1000.0;

double bounded(double v) { return std::clamp(v, -kGradeLimit, kGradeLimit); }
double linearBounded(double v) { return std::clamp(v, -kLinearLimit, kLinearLimit); }

double setting(double v, double fallback) { return clampOr(v, -kSettingLimit, kSettingLimit, fallback); }

// The wheel's pull on channel c: red along +x, green at 120 degrees, blue at 240; a wheel dragged
// past the rim pulls as hard as on it.
void wheelWeights(const double* wheel, double* w) {
  const double x = finiteOr(wheel[0], 0.0), y = finiteOr(wheel[1], 0.0);
  const double r = std::min(1.0, std::hypot(x, y)), t = std::atan2(y, x);
  for (int c = 0; c < 3; ++c) w[c] = r * std::cos(t - c * 2.0 * kPi / 3.0);
}

// The hue-rotate matrix of the SVG feColorMatrix filter: greys stay grey, luma nearly so.
void hueMatrix(double degrees, double* m) {
  const double a = degrees * kPi / 180.0, s = std::sin(a), k = std::cos(a);
  const double rows[9] = {
      0.213 + 0.787 * k - 0.213 * s, 0.715 - 0.715 * k - 0.715 * s, 0.072 - 0.072 * k + 0.928 * s,
      0.213 - 0.213 * k + 0.143 * s, 0.715 + 0.285 * k + 0.140 * s, 0.072 - 0.072 * k - 0.283 * s,
      0.213 - 0.213 * k - 0.787 * s, 0.715 - 0.715 * k + 0.715 * s, 0.072 + 0.928 * k + 0.072 * s};
  std::copy(rows, rows + 9, m);
}

bool near(double v, double target) { return std::fabs(v - target) < 1e-9; }

double signedPow(double v, double e) { return std::copysign(std::pow(std::fabs(v), e), v); }

}  // namespace

Grade makeGrade(const GradeSettings& in) {
  Grade g{};
  double wl[3], wg[3], wn[3];
  wheelWeights(in.lift, wl);
  wheelWeights(in.gamma, wg);
  wheelWeights(in.gain, wn);
  const double liftMaster = setting(in.liftMaster, 0.0), gammaMaster = setting(in.gammaMaster, 1.0),
               gainMaster = setting(in.gainMaster, 1.0);
  const double t = setting(in.temperature, 0.0) / 100.0, n = setting(in.tint, 0.0) / 100.0;
  const double f = in.doubleRange ? 2.0 : 1.0;
  const double warm[3] = {1.0 + 0.2 * f * t + 0.05 * f * n, 1.0 - 0.2 * f * n,
                          1.0 - 0.2 * f * t + 0.05 * f * n};
  for (int c = 0; c < 3; ++c) {
    g.lift[c] = liftMaster + 0.2 * wl[c];
    g.gamma[c] = std::max(0.05, gammaMaster * (1.0 + 0.4 * wg[c]));
    g.gain[c] = gainMaster * (1.0 + 0.5 * wn[c]);
    g.warm[c] = warm[c];
  }
  g.contrast = setting(in.contrast, 1.0);
  g.pivot = setting(in.pivot, 0.33);
  g.saturation = setting(in.saturation, 1.0);
  const double hueShift = clampOr(in.hueShift, -1e6, 1e6, 0.0);
  hueMatrix(hueShift, g.hue);
  const double e = clampOr(in.exposure, -10.0, 10.0, 0.0);
  g.exposureOn = std::fabs(e) >= 1e-9;
  g.exposureGain = std::exp2(e);
  g.exposureCurve = std::clamp(in.exposureCurve, 0, 5);

  bool identity =
      std::fabs(hueShift) < 1e-9 && !g.exposureOn && near(g.contrast, 1.0) && near(g.saturation, 1.0);
  for (int c = 0; c < 3; ++c)
    identity = identity && near(g.lift[c], 0.0) && near(g.gamma[c], 1.0) && near(g.gain[c], 1.0) &&
               near(g.warm[c], 1.0);
  g.identity = identity;
  return g;
}

double exposureToLinear(double v, int curve) {
  const double m = std::fabs(v);
  switch (curve) {
    case qmCurveRec709:
      return signedPow(v, 2.4);
    case qmCurveSrgb:
      return std::copysign(m <= 0.04045 ? m / 12.92 : std::pow((m + 0.055) / 1.055, 2.4), v);
    case qmCurveLogC3:
      return v > 5.367655 * 0.010591 + 0.092809
                 ? (std::pow(10.0, (v - 0.385537) / 0.247190) - 0.052272) / 5.555556
                 : (v - 0.092809) / 5.367655;
    case qmCurveSLog3:
      return v >= 171.2102946929 / 1023.0 ? std::pow(10.0, (1023.0 * v - 420.0) / 261.5) * 0.19 - 0.01
                                          : (1023.0 * v - 95.0) * 0.01125 / (171.2102946929 - 95.0);
    case qmCurveAcesCct:
      if (v <= 0.155251141552511) return (v - 0.0729055341958355) / 10.5402377416545;
      if (v < (15.99929538702341 + 9.72) / 17.52) return std::exp2(17.52 * v - 9.72);
      return 65504.0;
    default:
      return v;
  }
}

double exposureFromLinear(double l, int curve) {
  const double m = std::fabs(l);
  switch (curve) {
    case qmCurveRec709:
      return signedPow(l, 1.0 / 2.4);
    case qmCurveSrgb:
      return std::copysign(m <= 0.0031308 ? 12.92 * m : 1.055 * std::pow(m, 1.0 / 2.4) - 0.055, l);
    case qmCurveLogC3:
      return l > 0.010591 ? 0.247190 * std::log10(5.555556 * l + 0.052272) + 0.385537
                          : 5.367655 * l + 0.092809;
    case qmCurveSLog3:
      return l >= 0.01125 ? (420.0 + 261.5 * std::log10((l + 0.01) / 0.19)) / 1023.0
                          : (l * (171.2102946929 - 95.0) / 0.01125 + 95.0) / 1023.0;
    case qmCurveAcesCct:
      return l <= 0.0078125 ? 10.5402377416545 * l + 0.0729055341958355 : (std::log2(l) + 9.72) / 17.52;
    default:
      return l;
  }
}

namespace {

// Which steps of a grade change a value at all. A step left out is one whose arithmetic gives back
// its input exactly (x * 1, x + 0 * y, pow(x, 1), the identity matrix).
struct GradeSteps {
  bool warm = false, liftGain = false, gamma = false, hue = false;
  double inverseGamma[3] = {1.0, 1.0, 1.0};

  GradeSteps() = default;
  explicit GradeSteps(const Grade& g) {
    for (int c = 0; c < 3; ++c) {
      warm = warm || g.warm[c] != 1.0;
      liftGain = liftGain || g.lift[c] != 0.0 || g.gain[c] != 1.0;
      gamma = gamma || g.gamma[c] != 1.0;
      inverseGamma[c] = 1.0 / g.gamma[c];
    }
    for (int k = 0; k < 9; ++k) hue = hue || g.hue[k] != (k % 4 == 0 ? 1.0 : 0.0);
  }
};

// A channel's straight value up to the gamma step (exposure, warmth, lift and gain).
template <bool kAll>
inline double beforeGamma(const Grade& g, const GradeSteps& steps, double al, float value, int c) {
  double x = bounded(al > 1e-6 ? double(value) / al : 0.0);
  if (g.exposureOn) {
    const double l = linearBounded(linearBounded(exposureToLinear(x, g.exposureCurve)) * g.exposureGain);
    x = bounded(exposureFromLinear(l, g.exposureCurve));
  }
  if (kAll || steps.warm) x *= g.warm[c];
  if (kAll || steps.liftGain) x = g.gain[c] * (x + g.lift[c] * (1.0 - x));
  return x;
}

// The rest of the grade from the three channels after the gamma step; `out` may be the input pixel
// whose alpha is `al`.
template <bool kAll>
inline void afterGamma(const Grade& g, const GradeSteps& steps, const double* x, double al, float* out) {
  double v[3];
  for (int c = 0; c < 3; ++c) v[c] = (bounded(x[c]) - g.pivot) * g.contrast + g.pivot;
  double h[3] = {v[0], v[1], v[2]};
  if (kAll || steps.hue)
    for (int r = 0; r < 3; ++r)
      h[r] = g.hue[3 * r] * v[0] + g.hue[3 * r + 1] * v[1] + g.hue[3 * r + 2] * v[2];
  const double luma = 0.2126 * h[0] + 0.7152 * h[1] + 0.0722 * h[2];
  // Held inside float: an alpha far above 1 could carry the product past it.
  for (int c = 0; c < 3; ++c)
    out[c] = float(std::clamp((luma + (h[c] - luma) * g.saturation) * al, -double(FLT_MAX), double(FLT_MAX)));
  out[3] = float(al);
}

// Pixels a span grades at a time: each step runs over the whole run, so the gamma's powers go
// through the vector loop of powPositiveSpan.
constexpr int kGradeRun = 256;

}  // namespace

void gradePixel(const Grade& g, const float* in, float* out) {
  const double al = in[3];
  double x[3];
  for (int c = 0; c < 3; ++c) {
    x[c] = beforeGamma<true>(g, GradeSteps{}, al, in[c], c);
    if (x[c] > 0.0) x[c] = powPositive(x[c], 1.0 / g.gamma[c]);
  }
  afterGamma<true>(g, GradeSteps{}, x, al, out);
}

namespace {

// A run's pixels as channel planes and alphas, widened to double.
NUVREL_AVX2_CLONES void loadRun(const float* from, int n, double (*channels)[kGradeRun], double* alpha) {
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) channels[c][i] = from[std::ptrdiff_t(i) * 4 + c];
    alpha[i] = from[std::ptrdiff_t(i) * 4 + 3];
  }
}

// beforeGamma without exposure over one channel plane, in place: the same operations in the same
// order, so the same bits, written so that the loop vectorises (a pixel without alpha divides by
// 1 and takes 0, where beforeGamma skips the division).
NUVREL_AVX2_CLONES void beforeGammaPlane(double* __restrict x, const double* __restrict alpha, int n,
                                         double warm, double gain, double lift, bool warmOn,
                                         bool liftGainOn) {
  for (int i = 0; i < n; ++i) {
    const double al = alpha[i];
    const double quotient = x[i] / (al > 1e-6 ? al : 1.0);
    double v = bounded(al > 1e-6 ? quotient : 0.0);
    if (warmOn) v *= warm;
    if (liftGainOn) v = gain * (v + lift * (1.0 - v));
    x[i] = v;
  }
}

// afterGamma over a run of channel planes; `to` may be the run's input.
NUVREL_AVX2_CLONES void afterGammaRun(const Grade& g, const GradeSteps& steps, double (*h)[kGradeRun],
                                      const double* alpha, int n, float* to) {
  const double pivot = g.pivot, contrast = g.contrast, saturation = g.saturation;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) h[c][i] = (bounded(h[c][i]) - pivot) * contrast + pivot;
  if (steps.hue) {
    double m[9];
    std::copy(g.hue, g.hue + 9, m);
    for (int i = 0; i < n; ++i) {
      const double v[3] = {h[0][i], h[1][i], h[2][i]};
      for (int r = 0; r < 3; ++r) h[r][i] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    }
  }
  for (int i = 0; i < n; ++i) {
    const double luma = 0.2126 * h[0][i] + 0.7152 * h[1][i] + 0.0722 * h[2][i];
    const double al = alpha[i];
    for (int c = 0; c < 3; ++c)
      to[std::ptrdiff_t(i) * 4 + c] =
          float(std::clamp((luma + (h[c][i] - luma) * saturation) * al, -double(FLT_MAX), double(FLT_MAX)));
    to[std::ptrdiff_t(i) * 4 + 3] = float(al);
  }
}

}  // namespace

void gradeSpan(const Grade& g, const float* in, float* out, int count) {
  const GradeSteps steps(g);
  double channels[3][kGradeRun];
  double alpha[kGradeRun];
  for (int first = 0; first < count; first += kGradeRun) {
    const int n = std::min(kGradeRun, count - first);
    const float* from = in + std::ptrdiff_t(first) * 4;
    float* to = out + std::ptrdiff_t(first) * 4;
    if (g.exposureOn) {
      for (int i = 0; i < n; ++i) {
        const float* p = from + std::ptrdiff_t(i) * 4;
        alpha[i] = p[3];
        for (int c = 0; c < 3; ++c) channels[c][i] = beforeGamma<false>(g, steps, p[3], p[c], c);
      }
    } else {
      loadRun(from, n, channels, alpha);
      for (int c = 0; c < 3; ++c)
        beforeGammaPlane(channels[c], alpha, n, g.warm[c], g.gain[c], g.lift[c], steps.warm, steps.liftGain);
    }
    if (steps.gamma)
      for (int c = 0; c < 3; ++c) powPositiveSpan(channels[c], std::size_t(n), steps.inverseGamma[c]);
    afterGammaRun(g, steps, channels, alpha, n, to);
  }
}

namespace {

SuitesSlot g_suites;

void defineWheel(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                 const char* masterName, const char* masterLabel, const char* hint, double masterDefault,
                 double masterMin, double masterMax) {
  if (OfxPropertySetHandle wheel = defineParam(s, params, kOfxParamTypeDouble2D, name, label, hint)) {
    s.property->propSetString(wheel, "QuenmarkWidget", 0, "wheel");
    for (int d = 0; d < 2; ++d) {
      s.property->propSetDouble(wheel, kOfxParamPropMin, d, -1.0);
      s.property->propSetDouble(wheel, kOfxParamPropMax, d, 1.0);
      s.property->propSetDouble(wheel, kOfxParamPropDisplayMin, d, -1.0);
      s.property->propSetDouble(wheel, kOfxParamPropDisplayMax, d, 1.0);
    }
  }
  defineDoubleParam(s, params, kOfxParamTypeDouble, masterName, masterLabel, hint, masterDefault, masterMin,
                    masterMax);
  setParamString(s, params, masterName, "QuenmarkWidget", (std::string("master:") + name).c_str());
}

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineWheel(s, params, "lift", "Lift", "liftMaster", "Lift",
              "Shadows. The wheel tints them, the slider lifts or lowers them.", 0.0, -0.5, 0.5);
  defineWheel(s, params, "gamma", "Gamma", "gammaMaster", "Gamma",
              "Midtones. The wheel tints them, the slider brightens (above 1) or darkens them.", 1.0, 0.2,
              3.0);
  defineWheel(s, params, "gain", "Gain", "gainMaster", "Gain",
              "Highlights. The wheel tints them, the slider scales the whole range.", 1.0, 0.0, 3.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "exposure", "Exposure",
      "Stops of light, like the lens aperture: +1 doubles the light, -1 halves it. Worked out in "
      "linear light from the curve set in Exposure in, before the rest of the grade.",
      0.0, -4.0, 4.0);
  setParamRange(s, params, "exposure", -10.0, 10.0);
  setParamString(s, params, "exposure", "QuenmarkWidget", "wheelrow");
  defineChoiceParam(
      s, params, "exposureCurve", "Exposure in",
      "How the picture is encoded, so Exposure works in linear light as a camera's would: Rec.709 "
      "for most sequences, the camera's log curve for log footage before its LUT.",
      {"Rec.709 (gamma 2.4)", "sRGB", "Linear", "ARRI LogC3", "Sony S-Log3", "ACEScct"}, 0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "temperature", "Temperature",
                    "Warmer (positive) or cooler (negative).", 0.0, -100.0, 100.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "tint", "Tint",
                    "Towards magenta (positive) or green (negative).", 0.0, -100.0, 100.0);
  if (OfxPropertySetHandle range = defineChoiceParam(
          s, params, "tempTintRange", "Temperature / tint range",
          "How far Temperature and Tint go. Double: twice as far either way, for footage far off white. "
          "Standard: the range Color Correction had before Zelvo 0.28 (effects saved then keep it).",
          {"Standard", "Double"}, 0))
    s.property->propSetString(range, "QuenmarkNewNodeValue", 0, "Double");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "contrast", "Contrast",
                    "Stretches values away from the pivot (above 1) or towards it.", 1.0, 0.0, 2.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "pivot", "Contrast pivot",
                    "The level contrast turns around (0-1).", 0.33, 0.0, 1.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "saturation", "Saturation",
                    "Colorfulness: 0 is black and white, 1 unchanged.", 1.0, 0.0, 2.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "hueShift", "Hue shift",
                    "Turns every color around the color wheel, in degrees (positive: red towards yellow and "
                    "green). Brightness is kept.",
                    0.0, -180.0, 180.0);
  return kOfxStatOK;
}

// Missing parameters read as 0 (a wheel as its centre), as the frame reads every parameter.
Grade readGrade(const Suites& s, OfxImageEffectHandle effect, double time) {
  GradeSettings in;
  readDoubles(s, effect, "lift", time, in.lift, 2);
  readDoubles(s, effect, "gamma", time, in.gamma, 2);
  readDoubles(s, effect, "gain", time, in.gain, 2);
  in.liftMaster = readDouble(s, effect, "liftMaster", time);
  in.gammaMaster = readDouble(s, effect, "gammaMaster", time);
  in.gainMaster = readDouble(s, effect, "gainMaster", time);
  in.exposure = readDouble(s, effect, "exposure", time);
  in.exposureCurve = readChoice(s, effect, "exposureCurve", time, 6);
  in.temperature = readDouble(s, effect, "temperature", time);
  in.tint = readDouble(s, effect, "tint", time);
  in.doubleRange = readChoice(s, effect, "tempTintRange", time, 2) == 1;
  in.contrast = readDouble(s, effect, "contrast", time);
  in.pivot = readDouble(s, effect, "pivot", time);
  in.saturation = readDouble(s, effect, "saturation", time);
  in.hueShift = readDouble(s, effect, "hueShift", time);
  return makeGrade(in);
}

QmColorParams colorBlock(const Grade& g, int w, int h) {
  auto block = kernelBlock<QmColorParams>(w, h);
  for (int c = 0; c < 3; ++c) {
    block.lift[c] = float(g.lift[c]);
    block.gamma[c] = float(g.gamma[c]);
    block.gain[c] = float(g.gain[c]);
    block.warm[c] = float(g.warm[c]);
  }
  block.contrast = float(g.contrast);
  block.pivot = float(g.pivot);
  block.saturation = float(g.saturation);
  for (int k = 0; k < 9; ++k) block.hue[k] = float(g.hue[k]);
  block.haveSrc = 1;
  block.exposureOn = g.exposureOn ? 1 : 0;
  block.exposureCurve = g.exposureCurve;
  block.exposureGain = float(g.exposureGain);
  return block;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderPixelwise(s, effect, inArgs, [&](double time) {
    const Grade grade = readGrade(s, effect, time);
    PixelPass pass;
    pass.pixel = [grade](const float* in, float* out) { gradePixel(grade, in, out); };
    pass.span = [grade](const float* in, float* out, int count) { gradeSpan(grade, in, out, count); };
    pass.kernel = [grade](const Suites& su, const void* source, void* output, int w, int h) {
      return runKernel(su, qmColorId, w, h, output, source, nullptr, nullptr, colorBlock(grade, w, h));
    };
    return pass;
  });
}

bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return readGrade(s, effect, time).identity;
}

const PluginActions kColor{
    "Color Correction",
    "Lift / gamma / gain wheels, exposure in stops, temperature, tint, contrast with pivot, saturation.",
    "0.9.0",
    true,
    nullptr,
    describeInContext,
    render,
    isIdentity,
    nullptr,
    true,
    0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus colorMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kColor, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.Color", setHost, colorMain);

}  // namespace

OfxPlugin* colorPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
