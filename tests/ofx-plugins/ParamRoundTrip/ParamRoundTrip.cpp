// A plug-in that puts every parameter type through the host's parameter suites, as a plug-in
// built apart from the host calls them: its custom action, given a parameter set as the handle,
// defines one parameter of each type, sets a still value and a value at time 20 through the
// variadic setters and reads both back through the variadic getters. What it read, and the status
// of each call, go into the action's out-arguments for the host's test to check:
//   "<name>"     the still value read with paramGetValue (doubles, or one string)
//   "<name>@20"  the value read with paramGetValueAtTime at 20
//   "<name>.set", "<name>.get"   the statuses of paramSetValue and paramGetValue
// A second action puts numbers at the ends of the doubles through the getters of both suites:
// for each case "<case>.status" is the status and "<case>" what was written (-1 when nothing).

#include <cfloat>
#include <string>
#include <utility>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

constexpr const char* kRoundTripAction = "ZelvoTestParamRoundTrip";

struct Numeric {
  const char* type;
  const char* name;
  int dimension;
  bool integers;
  double still[4];
  double at20[4];
};

const Numeric kNumeric[] = {
    {kOfxParamTypeInteger, "int", 1, true, {7}, {-3}},
    {kOfxParamTypeInteger2D, "int2", 2, true, {1, 2}, {3, 4}},
    {kOfxParamTypeInteger3D, "int3", 3, true, {5, 6, 7}, {8, 9, 10}},
    {kOfxParamTypeBoolean, "bool", 1, true, {1}, {0}},
    {kOfxParamTypeChoice, "choice", 1, true, {2}, {1}},
    {kOfxParamTypeDouble, "double", 1, false, {0.25}, {-1.5}},
    {kOfxParamTypeDouble2D, "double2", 2, false, {0.5, 1.5}, {2.5, 3.5}},
    {kOfxParamTypeDouble3D, "double3", 3, false, {1, 2, 3}, {4, 5, 6}},
    {kOfxParamTypeRGB, "rgb", 3, false, {0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}},
    {kOfxParamTypeRGBA, "rgba", 4, false, {0.1, 0.2, 0.3, 0.4}, {0.5, 0.6, 0.7, 0.8}},
};

struct Text {
  const char* type;
  const char* name;
  const char* still;
  const char* at20;
};

const Text kText[] = {
    {kOfxParamTypeString, "string", "hello", "world"},
    {kOfxParamTypeStrChoice, "strchoice", "warm", "cold"},
    {kOfxParamTypeCustom, "custom", "a=1", "a=2"},
};

// The setters take exactly one argument per dimension, so each count is its own call.
OfxStatus setNumbers(OfxParamHandle h, const Numeric& n, const double* v, bool atTime) {
  const OfxParameterSuiteV1* s = params();
  const int i[4] = {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
  switch (n.dimension * 2 + (n.integers ? 1 : 0)) {
    case 3:
      return atTime ? s->paramSetValueAtTime(h, 20.0, i[0]) : s->paramSetValue(h, i[0]);
    case 5:
      return atTime ? s->paramSetValueAtTime(h, 20.0, i[0], i[1]) : s->paramSetValue(h, i[0], i[1]);
    case 7:
      return atTime ? s->paramSetValueAtTime(h, 20.0, i[0], i[1], i[2])
                    : s->paramSetValue(h, i[0], i[1], i[2]);
    case 2:
      return atTime ? s->paramSetValueAtTime(h, 20.0, v[0]) : s->paramSetValue(h, v[0]);
    case 4:
      return atTime ? s->paramSetValueAtTime(h, 20.0, v[0], v[1]) : s->paramSetValue(h, v[0], v[1]);
    case 6:
      return atTime ? s->paramSetValueAtTime(h, 20.0, v[0], v[1], v[2])
                    : s->paramSetValue(h, v[0], v[1], v[2]);
    case 8:
      return atTime ? s->paramSetValueAtTime(h, 20.0, v[0], v[1], v[2], v[3])
                    : s->paramSetValue(h, v[0], v[1], v[2], v[3]);
  }
  return kOfxStatFailed;
}

OfxStatus getNumbers(OfxParamHandle h, const Numeric& n, double* out, bool atTime) {
  const OfxParameterSuiteV1* s = params();
  int i[4] = {0, 0, 0, 0};
  OfxStatus status = kOfxStatFailed;
  switch (n.dimension * 2 + (n.integers ? 1 : 0)) {
    case 3:
      status = atTime ? s->paramGetValueAtTime(h, 20.0, &i[0]) : s->paramGetValue(h, &i[0]);
      break;
    case 5:
      status = atTime ? s->paramGetValueAtTime(h, 20.0, &i[0], &i[1]) : s->paramGetValue(h, &i[0], &i[1]);
      break;
    case 7:
      status = atTime ? s->paramGetValueAtTime(h, 20.0, &i[0], &i[1], &i[2])
                      : s->paramGetValue(h, &i[0], &i[1], &i[2]);
      break;
    case 2:
      return atTime ? s->paramGetValueAtTime(h, 20.0, &out[0]) : s->paramGetValue(h, &out[0]);
    case 4:
      return atTime ? s->paramGetValueAtTime(h, 20.0, &out[0], &out[1])
                    : s->paramGetValue(h, &out[0], &out[1]);
    case 6:
      return atTime ? s->paramGetValueAtTime(h, 20.0, &out[0], &out[1], &out[2])
                    : s->paramGetValue(h, &out[0], &out[1], &out[2]);
    case 8:
      return atTime ? s->paramGetValueAtTime(h, 20.0, &out[0], &out[1], &out[2], &out[3])
                    : s->paramGetValue(h, &out[0], &out[1], &out[2], &out[3]);
  }
  for (int k = 0; k < 4; ++k) out[k] = i[k];
  return status;
}

OfxParamHandle define(OfxParamSetHandle set, const char* type, const char* name) {
  OfxParamHandle h = nullptr;
  if (params()->paramDefine(set, type, name, nullptr) != kOfxStatOK) return nullptr;
  params()->paramGetHandle(set, name, &h, nullptr);
  return h;
}

void report(OfxPropertySetHandle out, const std::string& name, OfxStatus set, OfxStatus get) {
  properties()->propSetInt(out, (name + ".set").c_str(), 0, set);
  properties()->propSetInt(out, (name + ".get").c_str(), 0, get);
}

OfxStatus roundTrip(OfxParamSetHandle set, OfxPropertySetHandle out) {
  const OfxPropertySuiteV1* p = properties();
  if (!p || !params() || !parametric() || !out) return kOfxStatErrMissingHostFeature;
  for (const Numeric& n : kNumeric) {
    OfxParamHandle h = define(set, n.type, n.name);
    if (!h) return kOfxStatFailed;
    double read[4] = {0, 0, 0, 0};
    const OfxStatus setStatus = setNumbers(h, n, n.still, false);
    const OfxStatus getStatus = getNumbers(h, n, read, false);
    report(out, n.name, setStatus, getStatus);
    p->propSetDoubleN(out, n.name, n.dimension, read);
    setNumbers(h, n, n.at20, true);
    getNumbers(h, n, read, true);
    p->propSetDoubleN(out, (std::string(n.name) + "@20").c_str(), n.dimension, read);
  }
  for (const Text& t : kText) {
    OfxParamHandle h = define(set, t.type, t.name);
    if (!h) return kOfxStatFailed;
    const char* read = nullptr;
    const OfxStatus setStatus = params()->paramSetValue(h, t.still);
    const OfxStatus getStatus = params()->paramGetValue(h, &read);
    report(out, t.name, setStatus, getStatus);
    p->propSetString(out, t.name, 0, read ? read : "(null)");
    params()->paramSetValueAtTime(h, 20.0, t.at20);
    read = nullptr;
    params()->paramGetValueAtTime(h, 20.0, &read);
    p->propSetString(out, (std::string(t.name) + "@20").c_str(), 0, read ? read : "(null)");
  }
  // Types without a value refuse both directions, whatever the plug-in passes after the handle.
  for (const char* type : {kOfxParamTypeGroup, kOfxParamTypePage, kOfxParamTypePushButton}) {
    OfxParamHandle h = define(set, type, type);
    if (!h) return kOfxStatFailed;
    double ignored = 0;
    report(out, type, params()->paramSetValue(h, 1.0), params()->paramGetValue(h, &ignored));
  }
  OfxPropertySetHandle curveProps = nullptr;
  if (params()->paramDefine(set, kOfxParamTypeParametric, "curves", &curveProps) != kOfxStatOK)
    return kOfxStatFailed;
  p->propSetInt(curveProps, kOfxParamPropParametricDimension, 0, 2);
  OfxParamHandle curves = nullptr;
  params()->paramGetHandle(set, "curves", &curves, nullptr);
  const OfxParametricParameterSuiteV1* c = parametric();
  c->parametricParamAddControlPoint(curves, 1, 0.0, 1.0, 1.0, false);
  c->parametricParamAddControlPoint(curves, 1, 0.0, 0.0, 0.0, false);
  int points = -1;
  c->parametricParamGetNControlPoints(curves, 1, 0.0, &points);
  double key = -1, value = -1, middle = -1;
  c->parametricParamGetNthControlPoint(curves, 1, 0.0, 0, &key, &value);
  c->parametricParamGetValue(curves, 1, 0.0, 0.5, &middle);
  const double curveRead[4] = {double(points), key, value, middle};
  p->propSetDoubleN(out, "curves", 4, curveRead);
  report(out, "curves", params()->paramSetValue(curves, 1.0), params()->paramGetValue(curves, &middle));
  return kOfxStatOK;
}

constexpr const char* kExtremesAction = "ZelvoTestParamExtremes";

// Runs one read into a fresh -1 and reports its status and what it wrote.
template <typename Read>
void reportRead(OfxPropertySetHandle out, const char* name, Read read) {
  double value = -1;
  const OfxStatus status = read(&value);
  properties()->propSetInt(out, (std::string(name) + ".status").c_str(), 0, status);
  properties()->propSetDouble(out, name, 0, value);
}

OfxParamHandle doubleWith(OfxParamSetHandle set, const char* name, double still) {
  OfxParamHandle h = define(set, kOfxParamTypeDouble, name);
  if (h) params()->paramSetValue(h, still);
  return h;
}

// A curve of the given points on a parametric parameter of one curve.
OfxParamHandle curveOf(OfxParamSetHandle set, const char* name, const double (*points)[2], int count) {
  OfxParamHandle h = define(set, kOfxParamTypeParametric, name);
  for (int i = 0; h && i < count; ++i)
    parametric()->parametricParamAddControlPoint(h, 0, 0.0, points[i][0], points[i][1], false);
  return h;
}

OfxStatus extremes(OfxParamSetHandle set, OfxPropertySetHandle out) {
  if (!properties() || !params() || !parametric() || !out) return kOfxStatErrMissingHostFeature;
  const OfxParameterSuiteV1* s = params();
  for (const auto& [name, still] : {std::pair<const char*, double>{"integral of 2 over all doubles", 2.0},
                                    {"integral of 0 over all doubles", 0.0},
                                    {"integral of 1e-300 over all doubles", 1e-300}}) {
    OfxParamHandle h = doubleWith(set, name, still);
    reportRead(out, name, [&](double* v) { return s->paramGetIntegral(h, -DBL_MAX, DBL_MAX, v); });
  }

  // Keys at the two ends of the doubles, ten frames apart, and a thousandth of a frame apart.
  OfxParamHandle wide = doubleWith(set, "wide", 0.0);
  s->paramSetValueAtTime(wide, 0.0, -DBL_MAX);
  s->paramSetValueAtTime(wide, 10.0, DBL_MAX);
  reportRead(out, "value between the ends at 5",
             [&](double* v) { return s->paramGetValueAtTime(wide, 5.0, v); });
  reportRead(out, "slope between the ends at 5",
             [&](double* v) { return s->paramGetDerivative(wide, 5.0, v); });
  OfxParamHandle steep = doubleWith(set, "steep", 0.0);
  s->paramSetValueAtTime(steep, 0.0, -DBL_MAX);
  s->paramSetValueAtTime(steep, 0.001, DBL_MAX);
  reportRead(out, "slope between the ends a thousandth apart",
             [&](double* v) { return s->paramGetDerivative(steep, 0.0005, v); });

  const OfxParametricParameterSuiteV1* c = parametric();
  const double far[][2] = {{0.5, DBL_MAX}, {DBL_MAX, -DBL_MAX}};
  const double peak[][2] = {{0, 0}, {0.5, DBL_MAX}, {1, 0}};
  // Points added closer than the suite's merging distance would merge: the middle one is moved.
  const double step[][2] = {{0, 0}, {0.5, 1}, {1, 2}};
  OfxParamHandle stepCurve = curveOf(set, "step", step, 3);
  c->parametricParamSetNthControlPoint(stepCurve, 0, 0.0, 1, 5e-324, 1, false);
  const struct {
    const char* name;
    OfxParamHandle curve;
    double position;
  } curves[] = {
      {"curve through (0.5, max) and (max, -max) at 1", curveOf(set, "far", far, 2), 1.0},
      {"curve through (0, 0), (0.5, max), (1, 0) at 0.25", curveOf(set, "peak", peak, 3), 0.25},
      {"curve rising 1 within the smallest double, at 0.5", stepCurve, 0.5},
  };
  for (const auto& curve : curves)
    reportRead(out, curve.name,
               [&](double* v) { return c->parametricParamGetValue(curve.curve, 0, 0.0, curve.position, v); });
  return kOfxStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle,
                    OfxPropertySetHandle outArgs) {
  if (is(action, kExtremesAction))
    return extremes(static_cast<OfxParamSetHandle>(const_cast<void*>(handle)), outArgs);
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload) || is(action, kOfxActionDescribe))
    return kOfxStatOK;
  if (is(action, kRoundTripAction))
    return roundTrip(static_cast<OfxParamSetHandle>(const_cast<void*>(handle)), outArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugin = {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ParamRoundTrip", 1, 0, setHost, mainEntry};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
}
