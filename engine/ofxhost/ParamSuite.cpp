// The parameter suite: how plug-ins define, read, animate and copy parameters. A thin layer over
// the parameter model: each entry notes itself in the crash trail, checks its handles by their tags
// and turns failures into statuses.

#include <cmath>
#include <cstdarg>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/Param.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/SuiteStatus.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

// The variadic part of a getter: one out pointer per dimension, of the type the parameter stores.
// Exactly that many are read; a null one stops the reading, the ones before it stay written.
OfxStatus readVa(const Param& param, const std::vector<double>& numbers, va_list& ap) {
  const int storage = paramStorage(param.type);
  if (storage == 3) {
    auto** out = va_arg(ap, const char**);
    if (!out) return kOfxStatErrValue;
    *out = param.text().c_str();
    return kOfxStatOK;
  }
  const int dimension = paramDimension(param.type);
  for (int i = 0; i < dimension; ++i) {
    const double v = std::size_t(i) < numbers.size() ? numbers[std::size_t(i)] : 0.0;
    if (storage == 1) {
      int* out = va_arg(ap, int*);
      if (!out) return kOfxStatErrValue;
      *out = truncateTowardZero(std::round(v));
    } else {
      double* out = va_arg(ap, double*);
      if (!out) return kOfxStatErrValue;
      *out = v;
    }
  }
  return kOfxStatOK;
}

// What a setter's variadic part holds: numbers, or the text of a text-stored type.
struct Parsed {
  std::vector<double> numbers;
  std::string text;
};

Parsed parseVa(const Param& param, va_list& ap) {
  Parsed parsed;
  const int storage = paramStorage(param.type);
  if (storage == 3) {
    const char* text = va_arg(ap, const char*);
    parsed.text = text ? text : "";
    return parsed;
  }
  const int dimension = paramDimension(param.type);
  parsed.numbers.reserve(std::size_t(dimension));
  for (int i = 0; i < dimension; ++i)
    parsed.numbers.push_back(storage == 1 ? double(va_arg(ap, int)) : va_arg(ap, double));
  return parsed;
}

// Values are taken as given, a plug-in may step outside the range it declared, but only finite
// ones: a NaN or an infinity is refused with every key and value as it was.
OfxStatus assign(Param& param, double time, bool atTime, Parsed&& parsed) {
  if (paramStorage(param.type) == 3) {
    param.setText(std::move(parsed.text));
  } else if (atTime || !param.keys().empty()) {
    if (!param.setValueAt(time, std::move(parsed.numbers))) return kOfxStatErrValue;
  } else {
    if (!allFinite(parsed.numbers)) return kOfxStatErrValue;
    param.setValues(std::move(parsed.numbers));
  }
  return kOfxStatOK;
}

// A parameter whose type holds a value; Group, Page, PushButton and Parametric hold none.
Param* valued(OfxParamHandle handle) {
  Param* param = Param::fromHandle(handle);
  return param && paramStorage(param->type) != 0 ? param : nullptr;
}

Param* doubleStored(OfxParamHandle handle) {
  Param* param = Param::fromHandle(handle);
  return param && paramStorage(param->type) == 2 ? param : nullptr;
}

// Getters answer ErrUnknown for anything thrown, lack of memory included, and ErrValue for a time
// that is not finite: no key lies at NaN or beyond the ends of time. A slope or an integral of
// finite values can still pass the largest double (`derived`): such an answer is Failed, with
// nothing written, as the plug-in would take an infinity or a NaN for a value.
template <typename Numbers>
OfxStatus getInto(Param* param, Numbers numbers, va_list& ap, std::initializer_list<double> times = {},
                  bool derived = false) {
  if (!param) return kOfxStatErrBadHandle;
  for (double time : times)
    if (!std::isfinite(time)) return kOfxStatErrValue;
  return guardedStatus(
      [&] {
        const std::vector<double> found = numbers(*param);
        if (derived && !allFinite(found)) return kOfxStatFailed;
        return readVa(*param, found, ap);
      },
      kOfxStatErrUnknown);
}

OfxStatus setFrom(OfxParamHandle handle, bool atTime, double time, va_list& ap) {
  Param* param = valued(handle);
  if (!param) return kOfxStatErrBadHandle;
  return guardedStatus([&] {
    return assign(*param, atTime ? time : currentTimeOf(param->owner), atTime, parseVa(*param, ap));
  });
}

// A parametric parameter keeps its still value in `curves`, the others in `values`.
void keepAsStill(Param& param, const std::vector<double>& numbers) {
  if (param.type == kOfxParamTypeParametric)
    param.decodeCurves(numbers);
  else
    param.setValues(numbers);
}

OfxStatus paramDefine(OfxParamSetHandle setHandle, const char* type, const char* name,
                      OfxPropertySetHandle* propertySet) {
  crashtrail::note("paramDefine");
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!type || !name || !set) return kOfxStatErrBadHandle;
  if (!isKnownParamType(type)) return kOfxStatErrUnknown;
  return guardedStatus([&] {
    if (set->find(name)) return kOfxStatErrExists;
    auto param = std::make_unique<Param>();
    param->name = name;
    param->type = type;
    param->owner = set->owner;
    param->defineDefaultProperties();
    set->params.push_back(std::move(param));
    if (propertySet) *propertySet = set->params.back()->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus paramGetHandle(OfxParamSetHandle setHandle, const char* name, OfxParamHandle* out,
                         OfxPropertySetHandle* propertySet) {
  crashtrail::note("paramGetHandle");
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!set || !name || !out) return kOfxStatErrBadHandle;
  return guardedStatus([&] {
    Param* param = set->find(name);
    if (!param) return kOfxStatErrUnknown;
    *out = param->handle();
    if (propertySet) *propertySet = param->props.handle();
    return kOfxStatOK;
  });
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle setHandle, OfxPropertySetHandle* out) {
  crashtrail::note("paramSetGetPropertySet");
  ParamSet* set = ParamSet::fromHandle(setHandle);
  if (!set || !set->owner || !out) return kOfxStatErrBadHandle;
  *out = set->owner->props.handle();
  return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle handle, OfxPropertySetHandle* out) {
  crashtrail::note("paramGetPropertySet");
  Param* param = Param::fromHandle(handle);
  if (!param || !out) return kOfxStatErrBadHandle;
  *out = param->props.handle();
  return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle handle, ...) {
  crashtrail::note("paramGetValue");
  va_list ap;
  va_start(ap, handle);
  const OfxStatus status = getInto(
      valued(handle), [](const Param& p) { return p.valueAt(currentTimeOf(p.owner)); }, ap);
  va_end(ap);
  return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
  crashtrail::note("paramGetValueAtTime");
  va_list ap;
  va_start(ap, time);
  const OfxStatus status =
      getInto(valued(handle), [time](const Param& p) { return p.valueAt(time); }, ap, {time});
  va_end(ap);
  return status;
}

std::vector<double> derivative(const Param& p, double time) {
  std::vector<double> a = p.valueAt(time - 0.001);
  const std::vector<double> b = p.valueAt(time + 0.001);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = i < b.size() ? (b[i] - a[i]) / 0.002 : 0.0;
  return a;
}

// The trapezoid rule over 64 equal steps. Ends towards opposite ends of the doubles have a span
// past the largest double: the steps and their times are then formed from the ends apart, so that
// no time becomes NaN and only a sum that is truly that large overflows.
std::vector<double> integral(const Param& p, double from, double to) {
  const std::size_t dimension = std::size_t(paramDimension(p.type));
  std::vector<double> sum(dimension, 0.0);
  const bool wide = !std::isfinite(to - from);
  const double h = wide ? to / 64.0 - from / 64.0 : (to - from) / 64.0;
  const auto at = [&](int k) { return wide ? from * ((64 - k) / 64.0) + to * (k / 64.0) : from + k * h; };
  for (int k = 0; k < 64; ++k) {
    const std::vector<double> a = p.valueAt(at(k)), b = p.valueAt(at(k + 1));
    for (std::size_t i = 0; i < dimension && i < a.size() && i < b.size(); ++i)
      sum[i] += (a[i] * 0.5 + b[i] * 0.5) * h;
  }
  return sum;
}

OfxStatus paramGetDerivative(OfxParamHandle handle, OfxTime time, ...) {
  crashtrail::note("paramGetDerivative");
  va_list ap;
  va_start(ap, time);
  const OfxStatus status = getInto(
      doubleStored(handle), [time](const Param& p) { return derivative(p, time); }, ap, {time}, true);
  va_end(ap);
  return status;
}

OfxStatus paramGetIntegral(OfxParamHandle handle, OfxTime time1, OfxTime time2, ...) {
  crashtrail::note("paramGetIntegral");
  va_list ap;
  va_start(ap, time2);
  const OfxStatus status = getInto(
      doubleStored(handle), [=](const Param& p) { return integral(p, time1, time2); }, ap, {time1, time2},
      true);
  va_end(ap);
  return status;
}

OfxStatus paramSetValue(OfxParamHandle handle, ...) {
  crashtrail::note("paramSetValue");
  va_list ap;
  va_start(ap, handle);
  const OfxStatus status = setFrom(handle, false, 0.0, ap);
  va_end(ap);
  return status;
}

OfxStatus paramSetValueAtTime(OfxParamHandle handle, OfxTime time, ...) {
  crashtrail::note("paramSetValueAtTime");
  va_list ap;
  va_start(ap, time);
  const OfxStatus status = setFrom(handle, true, time, ap);
  va_end(ap);
  return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle handle, unsigned int* count) {
  crashtrail::note("paramGetNumKeys");
  Param* param = Param::fromHandle(handle);
  if (!param || !count) return kOfxStatErrBadHandle;
  *count = unsigned(param->keys().size());
  return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle handle, unsigned int nthKey, OfxTime* time) {
  crashtrail::note("paramGetKeyTime");
  Param* param = Param::fromHandle(handle);
  if (!param || !time) return kOfxStatErrBadHandle;
  if (nthKey >= param->keys().size()) return kOfxStatErrBadIndex;
  *time = std::next(param->keys().begin(), std::ptrdiff_t(nthKey))->first;
  return kOfxStatOK;
}

OfxStatus paramGetKeyIndex(OfxParamHandle handle, OfxTime time, int direction, int* index) {
  crashtrail::note("paramGetKeyIndex");
  Param* param = Param::fromHandle(handle);
  if (!param || !index) return kOfxStatErrBadHandle;
  *index = -1;
  if (!std::isfinite(time)) return kOfxStatErrValue;
  const ParamKeyMap& keys = param->keys();
  auto found = keys.end();
  if (direction == 0) {
    found = keys.find(time);
  } else if (direction < 0) {
    auto at = keys.lower_bound(time);
    if (at != keys.begin()) found = std::prev(at);
  } else {
    found = keys.upper_bound(time);
  }
  if (found == keys.end()) return kOfxStatFailed;
  *index = int(std::distance(keys.begin(), found));
  return kOfxStatOK;
}

OfxStatus paramDeleteKey(OfxParamHandle handle, OfxTime time) {
  crashtrail::note("paramDeleteKey");
  Param* param = Param::fromHandle(handle);
  if (!param) return kOfxStatErrBadHandle;
  auto key = param->keys().find(time);
  if (key == param->keys().end()) return kOfxStatErrBadIndex;
  return guardedStatus([&] {
    // The last key's value stays on as the still value rather than falling back to an old one.
    if (param->keys().size() == 1) keepAsStill(*param, key->second);
    param->eraseKey(time);
    param->eraseEase(time);
    return kOfxStatOK;
  });
}

OfxStatus paramDeleteAllKeys(OfxParamHandle handle) {
  crashtrail::note("paramDeleteAllKeys");
  Param* param = Param::fromHandle(handle);
  if (!param) return kOfxStatErrBadHandle;
  if (param->keys().empty()) return kOfxStatOK;
  return guardedStatus([&] {
    keepAsStill(*param, param->valueAt(currentTimeOf(param->owner)));
    param->clearKeys();
    param->clearEases();
    return kOfxStatOK;
  });
}

OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range) {
  crashtrail::note("paramCopy");
  Param* destination = Param::fromHandle(to);
  Param* source = Param::fromHandle(from);
  if (!destination || !source) return kOfxStatErrBadHandle;
  if (destination->type != source->type) return kOfxStatErrValue;
  // A range must bound something; the shift is checked key by key before anything changes, so an
  // offset that would carry a key off the finite times leaves the destination as it was.
  if (!std::isfinite(offset) || (range && (std::isnan(range->min) || std::isnan(range->max))))
    return kOfxStatErrValue;
  return guardedStatus([&] {
    ParamKeyMap keys;
    std::map<double, std::int32_t> eases;
    for (const auto& [time, numbers] : source->keys()) {
      if (range && !(range->min <= time && time <= range->max)) continue;
      if (!keys.set(time + offset, numbers)) return kOfxStatErrValue;
      if (const std::int32_t ease = source->easeAt(time); ease != 0) eases[time + offset] = ease;
    }
    if (destination != source) {
      destination->setValues(source->values());
      destination->setText(source->text());
      destination->setCurves(source->curves());
    }
    destination->setKeys(keys.map());
    destination->setEases(std::move(eases));
    return kOfxStatOK;
  });
}

// Edit brackets group undo steps in an interactive host; this host has nothing to group.
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus paramEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

constexpr OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

}  // namespace

const OfxParameterSuiteV1* parameter() { return &kParameterSuite; }

}  // namespace nuvrel::suites
