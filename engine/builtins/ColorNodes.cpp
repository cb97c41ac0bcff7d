#include "engine/builtins/ColorNodes.h"

#include <algorithm>
#include <cmath>

namespace nuvrel::builtins {

namespace {

OfxStatus renderOnDevice(const Suites& s, const ClipImage& output, const ClipImage& source,
                         const PixelPass& pass) {
  const int w = output.bounds().width(), h = output.bounds().height();
  if (!source.present()) return clearOnDevice(s, output.data(), w, h) ? kOfxStatOK : kOfxStatFailed;
  if (!source.covers(w, h)) return kOfxStatFailed;
  const bool ran = pass.kernel ? pass.kernel(s, source.data(), output.data(), w, h)
                               : copyOnDevice(s, source.data(), output.data(), w, h);
  return ran ? kOfxStatOK : kOfxStatFailed;
}

void renderOnCpu(const RowParallel& parallel, const ClipImage& output, const PixelRect& window,
                 const ClipImage& source, const PixelPass& pass) {
  forEachRow(parallel, output, window, [&](int y, int x1, int x2, float* out) {
    int in1 = x1, in2 = x2;
    if (!spanInside(source, y, in1, in2)) in1 = in2 = x2;
    std::fill(out, out + std::ptrdiff_t(in1 - x1) * 4, 0.0f);
    std::fill(out + std::ptrdiff_t(in2 - x1) * 4, out + std::ptrdiff_t(x2 - x1) * 4, 0.0f);
    float* o = out + std::ptrdiff_t(in1 - x1) * 4;
    const float* in = in1 < in2 ? source.pixel(in1, y) : nullptr;
    if (!pass.pixel) {
      if (in) std::copy(in, in + std::ptrdiff_t(in2 - in1) * 4, o);
      return;
    }
    if (pass.span) {
      if (in) pass.span(in, o, in2 - in1);
      return;
    }
    for (int x = in1; x < in2; ++x, in += 4, o += 4) pass.pixel(in, o);
  });
}

}  // namespace

OfxStatus renderPixelwise(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                          const std::function<PixelPass(double time)>& prepare) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const PixelPass pass = prepare(args.time);
  if (args.compute) return renderOnDevice(s, output, source, pass);
  renderOnCpu(hostRowParallel(s), output, args.window, source, pass);
  return kOfxStatOK;
}

bool packTable(const std::vector<float>& values, int index, int size, int count, std::vector<float>& data) {
  data.resize(std::size_t(size) * std::size_t(count), 0.0f);
  if (values.size() != std::size_t(size) || index < 0 || index >= count) return false;
  std::copy(values.begin(), values.end(), data.begin() + std::ptrdiff_t(index) * size);
  return true;
}

double readBounded(const Suites& s, OfxImageEffectHandle effect, const char* name, double time, double lo,
                   double hi, double fallback) {
  const double v = readDouble(s, effect, name, time);
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

OfxPropertySetHandle defineCurveParam(const Suites& s, OfxParamSetHandle params, const char* name,
                                      const char* label, const char* hint, const char* widget,
                                      const std::vector<CurveLook>& looks, bool animates) {
  OfxPropertySetHandle props = defineParam(s, params, kOfxParamTypeParametric, name, label, hint);
  if (!props) return nullptr;
  const OfxPropertySuiteV1& p = *s.property;
  p.propSetInt(props, kOfxParamPropParametricDimension, 0, int(looks.size()));
  p.propSetDouble(props, kOfxParamPropParametricRange, 0, 0.0);
  p.propSetDouble(props, kOfxParamPropParametricRange, 1, 1.0);
  p.propSetInt(props, kOfxParamPropAnimates, 0, animates ? 1 : 0);
  p.propSetString(props, "QuenmarkWidget", 0, widget);
  for (std::size_t i = 0; i < looks.size(); ++i) {
    p.propSetString(props, kOfxParamPropDimensionLabel, int(i), looks[i].label);
    for (int c = 0; c < 3; ++c)
      p.propSetDouble(props, kOfxParamPropParametricUIColour, int(i) * 3 + c, looks[i].colour[c]);
  }
  return props;
}

bool readCurvePoints(const Suites& s, OfxImageEffectHandle effect, const char* name, int index, double time,
                     int limit, Curve& out) {
  if (!s.parametric) return false;
  OfxParamSetHandle params = paramSetOf(s, effect);
  OfxParamHandle param = nullptr;
  if (!params || s.parameter->paramGetHandle(params, name, &param, nullptr) != kOfxStatOK || !param)
    return false;
  int count = 0;
  if (s.parametric->parametricParamGetNControlPoints(param, index, time, &count) != kOfxStatOK) return false;
  Curve points;
  const int n = std::clamp(count, 0, limit);
  points.reserve(std::size_t(n));
  for (int k = 0; k < n; ++k) {
    CurvePoint point;
    if (s.parametric->parametricParamGetNthControlPoint(param, index, time, k, &point.x, &point.y) ==
        kOfxStatOK)
      points.push_back(point);
  }
  out = std::move(points);
  return true;
}

}  // namespace nuvrel::builtins
