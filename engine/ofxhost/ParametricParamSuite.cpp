// The parametric parameter suite: the control points of a parametric parameter's curves, still or
// keyed. Each entry notes itself in the crash trail and answers a status, never an exception.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/SuiteStatus.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

// Orders by position, then value. NaNs sort last instead of breaking the ordering, so a plug-in
// that hands one over cannot make the sort read outside the curve.
bool lessNumber(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

void sortCurve(ParamCurve& curve) {
  std::sort(curve.begin(), curve.end(), [](const ParamCurvePoint& a, const ParamCurvePoint& b) {
    if (lessNumber(a.first, b.first)) return true;
    if (lessNumber(b.first, a.first)) return false;
    return lessNumber(a.second, b.second);
  });
}

// The parametric parameter behind `handle` when it declared a curve `index`, or null. The
// parameter grows empty curves up to its declared dimension first, so that every index it declared
// can be read and edited; the growth is a write of its curves, once.
Param* curveOf(OfxParamHandle handle, int index) {
  Param* param = Param::fromHandle(handle);
  if (!param || param->type != kOfxParamTypeParametric) return nullptr;
  const int count = std::max(1, int(param->props.getInt(kOfxParamPropParametricDimension, 0, 1)));
  if (index < 0 || index >= count) return nullptr;
  if (param->curves().size() < std::size_t(count)) {
    ParamCurveSet grown = param->curves();
    grown.resize(std::size_t(count));
    param->setCurves(std::move(grown));
  }
  return param;
}

bool readCurve(OfxParamHandle handle, int index, double time, ParamCurve& out) {
  const Param* found = curveOf(handle, index);
  if (!found) return false;
  const Param& param = *found;
  if (param.keys().empty()) {
    out = param.curves()[std::size_t(index)];
    return true;
  }
  ParamCurveSet set = param.curvesAt(time);
  out = std::size_t(index) < set.size() ? std::move(set[std::size_t(index)]) : ParamCurve{};
  return true;
}

// Edits the still curve, or, once the parameter has keys, the curve set of that time, written back
// as the key at exactly that time.
OfxStatus editCurve(OfxParamHandle handle, int index, double time,
                    const std::function<OfxStatus(ParamCurve&)>& edit) {
  Param* found = curveOf(handle, index);
  if (!found) return kOfxStatErrBadHandle;
  Param& param = *found;
  if (param.keys().empty()) {
    ParamCurveSet curves = param.curves();
    const OfxStatus status = edit(curves[std::size_t(index)]);
    if (status == kOfxStatOK) param.setCurves(std::move(curves));
    return status;
  }
  ParamCurveSet set = param.curvesAt(time);
  if (set.size() <= std::size_t(index)) set.resize(std::size_t(index) + 1);
  const OfxStatus status = edit(set[std::size_t(index)]);
  if (status == kOfxStatOK && !param.setValueAt(time, Param::encodeCurveSet(set))) return kOfxStatErrValue;
  return status;
}

// Applies `edit` to curve `index` of every key's curve set that has it, re-encoding changed keys.
void editKeyedCurves(Param& param, int index, const std::function<bool(ParamCurve&)>& edit) {
  param.editKeys([&](double, std::vector<double>& numbers) {
    ParamCurveSet set = Param::decodeCurveSet(numbers);
    if (std::size_t(index) >= set.size() || !edit(set[std::size_t(index)])) return false;
    numbers = Param::encodeCurveSet(set);
    return true;
  });
}

OfxStatus parametricGetValue(OfxParamHandle handle, int curve, OfxTime time, double position, double* out) {
  crashtrail::note("parametricGetValue");
  return guardedStatus([&] {
    if (!curveOf(handle, curve) || !out) return kOfxStatErrBadHandle;
    if (!allFinite({time, position})) return kOfxStatErrValue;
    // A curve whose value cannot be found as a finite number answers Failed, never a NaN as OK.
    const double value = Param::fromHandle(handle)->curveValueAt(time, curve, position);
    if (!std::isfinite(value)) return kOfxStatFailed;
    *out = value;
    return kOfxStatOK;
  });
}

OfxStatus parametricGetNControlPoints(OfxParamHandle handle, int curve, double time, int* out) {
  crashtrail::note("parametricGetNControlPoints");
  return guardedStatus([&] {
    // The time is checked before any curve is looked up at it.
    if (!out || !curveOf(handle, curve)) return kOfxStatErrBadHandle;
    if (!std::isfinite(time)) return kOfxStatErrValue;
    ParamCurve points;
    if (!readCurve(handle, curve, time, points)) return kOfxStatErrBadHandle;
    *out = int(points.size());
    return kOfxStatOK;
  });
}

OfxStatus parametricGetNthControlPoint(OfxParamHandle handle, int curve, double time, int nth,
                                       double* position, double* value) {
  crashtrail::note("parametricGetNthControlPoint");
  return guardedStatus([&] {
    if (!position || !value || !curveOf(handle, curve)) return kOfxStatErrBadHandle;
    if (!std::isfinite(time)) return kOfxStatErrValue;
    ParamCurve points;
    if (!readCurve(handle, curve, time, points)) return kOfxStatErrBadHandle;
    if (nth < 0 || std::size_t(nth) >= points.size()) return kOfxStatErrBadIndex;
    // Points blended between keys towards the ends of the doubles may pass the largest double.
    const ParamCurvePoint point = points[std::size_t(nth)];
    if (!allFinite({point.first, point.second})) return kOfxStatFailed;
    *position = point.first;
    *value = point.second;
    return kOfxStatOK;
  });
}

// Whether a key is written depends on whether the parameter is animated, not on the flag.
OfxStatus parametricSetNthControlPoint(OfxParamHandle handle, int curve, double time, int nth,
                                       double position, double value, bool) {
  crashtrail::note("parametricSetNthControlPoint");
  return guardedStatus([&] {
    if (curveOf(handle, curve) && !allFinite({time, position, value})) return kOfxStatErrValue;
    return editCurve(handle, curve, time, [&](ParamCurve& points) {
      if (nth < 0 || std::size_t(nth) >= points.size()) return kOfxStatErrBadIndex;
      points[std::size_t(nth)] = {position, value};
      sortCurve(points);
      return kOfxStatOK;
    });
  });
}

OfxStatus parametricAddControlPoint(OfxParamHandle handle, int curve, double time, double position,
                                    double value, bool) {
  crashtrail::note("parametricAddControlPoint");
  return guardedStatus([&] {
    if (curveOf(handle, curve) && !allFinite({time, position, value})) return kOfxStatErrValue;
    return editCurve(handle, curve, time, [&](ParamCurve& points) {
      auto near = std::find_if(points.begin(), points.end(), [&](const ParamCurvePoint& p) {
        return std::fabs(p.first - position) <= 1e-9;
      });
      if (near != points.end()) {
        near->second = value;
      } else {
        points.emplace_back(position, value);
        sortCurve(points);
      }
      return kOfxStatOK;
    });
  });
}

OfxStatus parametricDeleteControlPoint(OfxParamHandle handle, int curve, int nth) {
  crashtrail::note("parametricDeleteControlPoint");
  return guardedStatus([&] {
    Param* param = curveOf(handle, curve);
    if (!param) return kOfxStatErrBadHandle;
    ParamCurveSet curves = param->curves();
    ParamCurve& current = curves[std::size_t(curve)];
    if (nth < 0 || std::size_t(nth) >= current.size()) return kOfxStatErrBadIndex;
    current.erase(current.begin() + nth);
    param->setCurves(std::move(curves));
    editKeyedCurves(*param, curve, [nth](ParamCurve& points) {
      if (std::size_t(nth) >= points.size()) return false;
      points.erase(points.begin() + nth);
      return true;
    });
    return kOfxStatOK;
  });
}

OfxStatus parametricDeleteAllControlPoints(OfxParamHandle handle, int curve) {
  crashtrail::note("parametricDeleteAllControlPoints");
  return guardedStatus([&] {
    Param* param = curveOf(handle, curve);
    if (!param) return kOfxStatErrBadHandle;
    ParamCurveSet curves = param->curves();
    curves[std::size_t(curve)].clear();
    param->setCurves(std::move(curves));
    editKeyedCurves(*param, curve, [](ParamCurve& points) {
      points.clear();
      return true;
    });
    return kOfxStatOK;
  });
}

constexpr OfxParametricParameterSuiteV1 kParametricSuite = {
    parametricGetValue,
    parametricGetNControlPoints,
    parametricGetNthControlPoint,
    parametricSetNthControlPoint,
    parametricAddControlPoint,
    parametricDeleteControlPoint,
    parametricDeleteAllControlPoints,
};

}  // namespace

const OfxParametricParameterSuiteV1* parametric() { return &kParametricSuite; }

}  // namespace nuvrel::suites
