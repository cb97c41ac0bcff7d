#include <cmath>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

OfxStatus getTime(void* handle, double* out) {
  crashtrail::note("getTime");
  EffectInstance* instance = instanceOf(handle);
  if (!instance || !out) return kOfxStatErrBadHandle;
  *out = instance->currentTime;
  return kOfxStatOK;
}

// The host owns the time line; a plug-in cannot move it.
OfxStatus gotoTime(void*, double) {
  crashtrail::note("gotoTime");
  return kOfxStatFailed;
}

OfxStatus getTimeBounds(void* handle, double* first, double* last) {
  crashtrail::note("getTimeBounds");
  EffectInstance* instance = instanceOf(handle);
  if (!instance || !first || !last) return kOfxStatErrBadHandle;
  const double end = instance->project.duration - 1.0;
  *first = 0.0;
  *last = end > 0.0 ? end : 0.0;  // a NaN duration lands on 0 as well
  return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeLineSuite = {getTime, gotoTime, getTimeBounds};

}  // namespace

const OfxTimeLineSuiteV1* timeLine() { return &kTimeLineSuite; }

}  // namespace nuvrel::suites
