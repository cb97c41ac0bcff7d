#include "engine/ofxhost/Param.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/image/Curves.h"
#include "engine/ofxhost/EffectHandle.h"

namespace nuvrel {

namespace {

struct TypeInfo {
  std::string_view name;
  int storage;
  int dimension;
  bool interpolates;
};

constexpr TypeInfo kTypes[] = {
    {kOfxParamTypeInteger, 1, 1, true},     {kOfxParamTypeInteger2D, 1, 2, true},
    {kOfxParamTypeInteger3D, 1, 3, true},   {kOfxParamTypeBoolean, 1, 1, false},
    {kOfxParamTypeChoice, 1, 1, false},     {kOfxParamTypeDouble, 2, 1, true},
    {kOfxParamTypeDouble2D, 2, 2, true},    {kOfxParamTypeDouble3D, 2, 3, true},
    {kOfxParamTypeRGB, 2, 3, true},         {kOfxParamTypeRGBA, 2, 4, true},
    {kOfxParamTypeString, 3, 1, false},     {kOfxParamTypeStrChoice, 3, 1, false},
    {kOfxParamTypeCustom, 3, 1, false},     {kOfxParamTypeGroup, 0, 0, false},
    {kOfxParamTypePage, 0, 0, false},       {kOfxParamTypePushButton, 0, 0, false},
    {kOfxParamTypeParametric, 0, 0, false},
};

const TypeInfo* typeInfo(std::string_view type) {
  for (const TypeInfo& t : kTypes)
    if (t.name == type) return &t;
  return nullptr;
}

bool isParametric(const std::string& type) { return type == kOfxParamTypeParametric; }

// Integer-stored values round half away from zero, which std::round does.
double roundedInteger(double v) { return std::isfinite(v) ? std::round(v) : 0.0; }

// A declared default that is not finite counts as no default: such a number would become the
// parameter's value and the value of every key made from it.
std::vector<double> defaultNumbers(const PropertySet& props, int dimension) {
  std::vector<double> numbers = props.getDoubles(kOfxParamPropDefault);
  numbers.resize(std::size_t(dimension), 0.0);
  for (double& v : numbers)
    if (!std::isfinite(v)) v = 0.0;
  return numbers;
}

Curve toCurve(const ParamCurve& points) {
  Curve curve;
  curve.reserve(points.size());
  for (const ParamCurvePoint& p : points) curve.push_back({p.first, p.second});
  return curve;
}

ParamCurve fromCurve(const Curve& curve) {
  ParamCurve points;
  points.reserve(curve.size());
  for (const CurvePoint& p : curve) points.emplace_back(p.x, p.y);
  return points;
}

// A count inside the flat curve encoding; damaged counts read as 0 and huge ones are capped.
std::size_t encodedCount(double v) {
  if (!std::isfinite(v) || !(v > 0.0)) return 0;
  return std::size_t(std::floor(std::min(v, 1e6)));
}

std::atomic<InstanceTimeReader> g_instanceTimeReader{nullptr};
std::atomic<std::uint64_t> g_changeMarks{0};

}  // namespace

std::uint64_t nextChangeMark() { return g_changeMarks.fetch_add(1, std::memory_order_relaxed) + 1; }

bool allFinite(const std::vector<double>& numbers) {
  return std::all_of(numbers.begin(), numbers.end(), [](double v) { return std::isfinite(v); });
}

ParamKeyMap& ParamKeyMap::operator=(Map keys) {
  std::erase_if(
      keys, [](const Map::value_type& key) { return !std::isfinite(key.first) || !allFinite(key.second); });
  map_ = std::move(keys);
  return *this;
}

bool ParamKeyMap::set(double time, std::vector<double> numbers) {
  if (!std::isfinite(time) || !allFinite(numbers)) return false;
  map_[time] = std::move(numbers);
  return true;
}

bool ParamKeyMap::erase(double time) { return std::isfinite(time) && map_.erase(time) > 0; }

int paramStorage(std::string_view type) {
  const TypeInfo* t = typeInfo(type);
  return t ? t->storage : 0;
}

int paramDimension(std::string_view type) {
  const TypeInfo* t = typeInfo(type);
  return t ? t->dimension : 0;
}

bool paramInterpolates(std::string_view type) {
  const TypeInfo* t = typeInfo(type);
  return t && t->interpolates;
}

bool isKnownParamType(std::string_view type) { return typeInfo(type) != nullptr; }

std::uint32_t handleTag(const void* handle) {
  if (!handle) return 0;
  std::uint32_t tag = 0;
  std::memcpy(&tag, handle, sizeof tag);
  return tag;
}

Param::Param() { props.noteWritesTo(&Param::propertiesWritten, this); }

void Param::written(std::uint64_t mark) {
  mark_ = mark;
  if (owner) owner->paramSet.noteChange(mark);
}

void Param::propertiesWritten(void* param) { static_cast<Param*>(param)->written(nextChangeMark()); }

Param* Param::fromHandle(OfxParamHandle handle) {
  return handleTag(handle) == kTag ? reinterpret_cast<Param*>(handle) : nullptr;
}

void Param::defineDefaultProperties() {
  props.owner = this;
  props.setString(kOfxPropType, kOfxTypeParameter);
  props.setString(kOfxPropName, name);
  props.setString(kOfxParamPropType, type);
  for (const char* label : {kOfxPropLabel, kOfxPropShortLabel, kOfxPropLongLabel})
    props.setString(label, name);
  props.setString(kOfxParamPropScriptName, name);
  props.setString(kOfxParamPropHint, "");
  props.setString(kOfxParamPropParent, "");
  props.setInts(kOfxParamPropSecret, {0});
  props.setInts(kOfxParamPropEnabled, {1});
  props.setInts(kOfxParamPropCanUndo, {1});
  props.setInts(kOfxParamPropEvaluateOnChange, {1});
  props.setInts(kOfxParamPropPersistant, {1});
  props.setInts(kOfxParamPropPluginMayWrite, {0});
  props.setInts(kOfxParamPropAnimates, {paramInterpolates(type) ? 1 : 0});
  props.setPointers(kOfxParamPropDataPtr, {nullptr});
  props.setString(kOfxParamPropCacheInvalidation, kOfxParamInvalidateValueChange);
  props.setInts(kOfxParamPropHasHostOverlayHandle, {0});

  const std::size_t d = std::size_t(paramDimension(type));
  switch (paramStorage(type)) {
    case 1:
      props.setInts(kOfxParamPropDefault, std::vector<std::int32_t>(d, 0));
      if (type == kOfxParamTypeBoolean) return;
      if (type == kOfxParamTypeChoice) {
        props.setStrings(kOfxParamPropChoiceOption, {});
        props.setInts(kOfxParamPropChoiceOrder, {});
        return;
      }
      props.setInts(kOfxParamPropMin, std::vector<std::int32_t>(d, std::numeric_limits<std::int32_t>::min()));
      props.setInts(kOfxParamPropMax, std::vector<std::int32_t>(d, std::numeric_limits<std::int32_t>::max()));
      props.setInts(kOfxParamPropDisplayMin,
                    std::vector<std::int32_t>(d, std::numeric_limits<std::int32_t>::min()));
      props.setInts(kOfxParamPropDisplayMax,
                    std::vector<std::int32_t>(d, std::numeric_limits<std::int32_t>::max()));
      return;
    case 2:
      props.setDoubles(kOfxParamPropDefault, std::vector<double>(d, 0.0));
      props.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
      props.setDoubles(kOfxParamPropIncrement, {1.0});
      props.setInts(kOfxParamPropDigits, {2});
      props.setDoubles(kOfxParamPropMin, std::vector<double>(d, -DBL_MAX));
      props.setDoubles(kOfxParamPropMax, std::vector<double>(d, DBL_MAX));
      props.setDoubles(kOfxParamPropDisplayMin, std::vector<double>(d, -DBL_MAX));
      props.setDoubles(kOfxParamPropDisplayMax, std::vector<double>(d, DBL_MAX));
      if (d >= 2) props.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesCanonical);
      return;
    case 3:
      props.setString(kOfxParamPropDefault, "");
      if (type == kOfxParamTypeString) {
        props.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
        props.setInts(kOfxParamPropStringFilePathExists, {1});
      } else if (type == kOfxParamTypeStrChoice) {
        props.setStrings(kOfxParamPropChoiceOption, {});
        props.setStrings(kOfxParamPropChoiceEnum, {});
        props.setInts(kOfxParamPropChoiceOrder, {});
      }
      return;
    default:
      if (type == kOfxParamTypeGroup) {
        props.setInts(kOfxParamPropGroupOpen, {1});
      } else if (type == kOfxParamTypePage) {
        props.setStrings(kOfxParamPropPageChild, {});
      } else if (type == kOfxParamTypeParametric) {
        props.setInts(kOfxParamPropParametricDimension, {1});
        props.setDoubles(kOfxParamPropParametricRange, {0.0, 1.0});
      }
      return;
  }
}

std::optional<ParamValue> Param::defaultValue() const {
  const int storage = paramStorage(type);
  if (storage == 0 || type == kOfxParamTypeCustom) return std::nullopt;
  ParamValue value;
  value.type = type;
  if (storage == 3) {
    value.text = props.getString(kOfxParamPropDefault, 0, "");
    return value;
  }
  value.values = defaultNumbers(props, paramDimension(type));
  if (storage == 1)
    for (double& v : value.values) v = roundedInteger(v);
  if (type == kOfxParamTypeChoice && !value.values.empty()) {
    const std::vector<std::string> options = props.getStrings(kOfxParamPropChoiceOption);
    const double n = value.values[0];
    if (n >= 0.0 && n < double(options.size())) value.text = options[std::size_t(n)];
  }
  return value;
}

void Param::resetToDefault() {
  keys_.clear();
  eases_.clear();
  if (paramStorage(type) == 3)
    text_ = props.getString(kOfxParamPropDefault, 0, "");
  else
    values_ = defaultNumbers(props, paramDimension(type));
  written(nextChangeMark());
}

void Param::setValues(std::vector<double> numbers) {
  values_ = std::move(numbers);
  written(nextChangeMark());
}

void Param::setText(std::string value) {
  text_ = std::move(value);
  written(nextChangeMark());
}

void Param::setKeys(ParamKeyMap::Map keys) {
  keys_ = std::move(keys);
  written(nextChangeMark());
}

bool Param::eraseKey(double time) {
  if (!keys_.erase(time)) return false;
  written(nextChangeMark());
  return true;
}

void Param::clearKeys() {
  keys_.clear();
  written(nextChangeMark());
}

void Param::setEase(double time, std::int32_t ease) {
  eases_[time] = ease;
  written(nextChangeMark());
}

bool Param::eraseEase(double time) {
  if (eases_.erase(time) == 0) return false;
  written(nextChangeMark());
  return true;
}

void Param::setEases(std::map<double, std::int32_t> eases) {
  eases_ = std::move(eases);
  written(nextChangeMark());
}

void Param::clearEases() {
  eases_.clear();
  written(nextChangeMark());
}

void Param::setCurves(ParamCurveSet curves) {
  curves_ = std::move(curves);
  written(nextChangeMark());
}

std::vector<double> Param::valueAt(double time) const {
  if (keys_.empty()) return isParametric(type) ? encodeCurveSet(curves_) : values_;
  auto k1 = keys_.lower_bound(time);
  if (k1 == keys_.end()) return std::prev(k1)->second;
  if (k1 == keys_.begin() || k1->first == time) return k1->second;
  auto k0 = std::prev(k1);
  const bool parametric = isParametric(type);
  if (!parametric && !paramInterpolates(type)) return k0->second;

  const double f = keyFraction(time, k0->first, k1->first);
  const double u = easeBetweenKeys(f, easeAt(k0->first), easeAt(k1->first));
  if (parametric)
    return encodeCurveSet(blendCurveSets(decodeCurveSet(k0->second), decodeCurveSet(k1->second), u));

  const bool integers = paramStorage(type) == 1;
  std::vector<double> result = k0->second;
  const std::size_t n = std::min(result.size(), k1->second.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double v = mixKeyValues(result[i], k1->second[i], u);
    result[i] = integers ? std::round(v) : v;
  }
  return result;
}

std::int32_t Param::easeAt(double time) const {
  auto it = eases_.find(time);
  return it == eases_.end() ? 0 : it->second;
}

bool Param::setValueAt(double time, std::vector<double> numbers) {
  if (!keys_.set(time, std::move(numbers))) return false;
  written(nextChangeMark());
  return true;
}

ParamCurveSet Param::curvesAt(double time) const {
  return keys_.empty() ? curves_ : decodeCurveSet(valueAt(time));
}

double Param::curveValue(int curveIndex, double position) const {
  if (curveIndex < 0 || std::size_t(curveIndex) >= curves_.size()) return 0.0;
  return curvePointsValue(curves_[std::size_t(curveIndex)], position);
}

double Param::curveValueAt(double time, int curveIndex, double position) const {
  if (keys_.empty()) return curveValue(curveIndex, position);
  const ParamCurveSet set = curvesAt(time);
  if (curveIndex < 0 || std::size_t(curveIndex) >= set.size()) return 0.0;
  return curvePointsValue(set[std::size_t(curveIndex)], position);
}

std::vector<double> Param::encodeCurveSet(const ParamCurveSet& set) {
  std::vector<double> numbers;
  std::size_t size = 1;
  for (const ParamCurve& c : set) size += 1 + 2 * c.size();
  numbers.reserve(size);
  numbers.push_back(double(set.size()));
  for (const ParamCurve& c : set) {
    numbers.push_back(double(c.size()));
    for (const ParamCurvePoint& p : c) {
      numbers.push_back(p.first);
      numbers.push_back(p.second);
    }
  }
  return numbers;
}

ParamCurveSet Param::decodeCurveSet(const std::vector<double>& numbers) {
  ParamCurveSet set;
  if (numbers.empty()) return set;
  const std::size_t curveCount = encodedCount(numbers[0]);
  std::size_t p = 1;
  while (p < numbers.size() && set.size() < curveCount) {
    const std::size_t pointCount = encodedCount(numbers[p]);
    ParamCurve curve;
    while (curve.size() < pointCount && p + 2 + 2 * curve.size() < numbers.size()) {
      const std::size_t at = p + 1 + 2 * curve.size();
      curve.emplace_back(numbers[at], numbers[at + 1]);
    }
    p += 1 + 2 * curve.size();
    set.push_back(std::move(curve));
  }
  return set;
}

// Curves holding a number that is not finite are kept out like a bad key.
void Param::decodeCurves(const std::vector<double>& numbers) {
  if (!numbers.empty() && allFinite(numbers)) setCurves(decodeCurveSet(numbers));
}

namespace {

// The monotone cubic between the ends, for x strictly inside them.
double hermiteValue(const ParamCurve& points, double x) {
  const std::size_t n = points.size();
  auto px = [&](std::size_t k) { return points[k].first; };
  auto py = [&](std::size_t k) { return points[k].second; };

  std::vector<double> d(n - 1), m(n);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double h = px(k + 1) - px(k);
    d[k] = h > 0.0 ? (py(k + 1) - py(k)) / h : 0.0;
  }
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] <= 0.0 ? 0.0 : (d[k - 1] + d[k]) / 2.0;
  // Fritsch–Carlson: shrink tangents that would overshoot, so the curve never leaves the range of
  // its neighbouring points.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0.0) {
      m[k] = m[k + 1] = 0.0;
      continue;
    }
    const double a = m[k] / d[k], b = m[k + 1] / d[k], s = a * a + b * b;
    if (s > 9.0) {
      const double root = std::sqrt(s);
      m[k] = 3.0 * a * d[k] / root;
      m[k + 1] = 3.0 * b * d[k] / root;
    }
  }

  std::size_t k = 1;
  while (k < n - 1 && !(x <= px(k))) ++k;
  const double h = px(k) - px(k - 1);
  if (h <= 0.0) return py(k - 1);
  const double s = (x - px(k - 1)) / h, s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * py(k - 1) + (s3 - 2 * s2 + s) * h * m[k - 1] + (3 * s2 - 2 * s3) * py(k) +
         (s3 - s2) * h * m[k];
}

// The power of two that brings the largest magnitude below 1.
int exponentOf(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);
  return exponent;
}

// Whether differences of numbers this large may pass the largest double.
bool nearTheEnds(double largest) { return largest >= std::numeric_limits<double>::max() / 4; }

}  // namespace

double curvePointsValue(const ParamCurve& points, double x) {
  const std::size_t n = points.size();
  if (n == 0) return 0.0;
  if (n == 1) return points[0].second;
  if (x <= points[0].first) return points[0].second;
  if (x >= points[n - 1].first) return points[n - 1].second;
  double largestX = std::fabs(x), largestY = 0.0, lowest = points[0].second, highest = points[0].second;
  for (const ParamCurvePoint& p : points) {
    largestX = std::max(largestX, std::fabs(p.first));
    largestY = std::max(largestY, std::fabs(p.second));
    lowest = std::min(lowest, p.second);
    highest = std::max(highest, p.second);
  }
  if (!nearTheEnds(largestX) && !nearTheEnds(largestY)) {
    const double v = hermiteValue(points, x);
    if (std::isfinite(v)) return v;
  }
  // Points towards the ends of the doubles: (0.5, DBL_MAX) beside (DBL_MAX, -DBL_MAX) has slopes
  // and spans past the largest double although the curve between them is finite everywhere. The
  // curve is the same on points scaled by powers of two, which is exact; it never leaves the
  // range of its points, so the answer scaled back stays finite.
  const int ex = nearTheEnds(largestX) ? exponentOf(largestX) : 0, ey = exponentOf(largestY);
  ParamCurve small;
  small.reserve(n);
  for (const ParamCurvePoint& p : points)
    small.emplace_back(std::ldexp(p.first, -ex), std::ldexp(p.second, -ey));
  const double v = hermiteValue(small, std::ldexp(x, -ex));
  if (std::isnan(v)) return v;
  return std::clamp(std::ldexp(v, ey), lowest, highest);
}

ParamCurveSet blendCurveSets(const ParamCurveSet& a, const ParamCurveSet& b, double u) {
  ParamCurveSet result(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i < a.size() && i < b.size())
      result[i] = fromCurve(blendCurves(toCurve(a[i]), toCurve(b[i]), u));
    else
      result[i] = i < a.size() ? a[i] : b[i];
  }
  return result;
}

void setInstanceTimeReader(InstanceTimeReader reader) { g_instanceTimeReader.store(reader); }

double currentTimeOf(const EffectHandle* effect) {
  if (!effect || !effect->instance) return 0.0;
  InstanceTimeReader reader = g_instanceTimeReader.load();
  return reader ? reader(*effect->instance) : 0.0;
}

}  // namespace nuvrel
