/*
 * Takes the progress calls of a plug-in and stores them in the RenderControl of the instance its
 * handle leads to. Start sets 0, updates set a fraction from 0 to 1, and end sets -1. Updates also
 * carry the cancel flag back to the plug-in. Both suite versions share everything but the start
 * call.
 */
#include <cmath>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Suites.h"

namespace nuvrel::suites {

namespace {

// Progress is best effort: a handle the host cannot follow to a render simply reports nowhere.
RenderControl* controlOf(void* handle) {
  EffectInstance* instance = instanceOf(handle);
  return instance ? instance->renderControl : nullptr;
}

void setProgress(void* handle, double value) {
  if (RenderControl* control = controlOf(handle)) control->progress.exchange(value);
}

OfxStatus progressStart(void* handle, const char*) {
  crashtrail::note("progressStart");
  setProgress(handle, 0.0);
  return kOfxStatOK;
}

OfxStatus progressStartV2(void* handle, const char*, const char*) {
  crashtrail::note("progressStart");
  setProgress(handle, 0.0);
  return kOfxStatOK;
}

OfxStatus progressUpdate(void* handle, double fraction) {
  RenderControl* control = controlOf(handle);
  if (!control) return kOfxStatOK;
  // 1.7 is stored as 1.0 and -0.2 as 0.0; NaN or infinity leaves the last value standing, yet
  // cancel is still answered.
  if (std::isfinite(fraction)) control->progress.exchange(std::fmin(std::fmax(fraction, 0.0), 1.0));
  return control->cancel.load() ? kOfxStatReplyNo : kOfxStatOK;
}

OfxStatus progressEnd(void* handle) {
  crashtrail::note("progressEnd");
  // Outside the range updates can store, so it can't be mistaken for a fraction.
  setProgress(handle, -1.0);
  return kOfxStatOK;
}

const OfxProgressSuiteV1 kProgressSuiteV1 = {progressStart, progressUpdate, progressEnd};
const OfxProgressSuiteV2 kProgressSuiteV2 = {progressStartV2, progressUpdate, progressEnd};

}  // namespace

const OfxProgressSuiteV1* progressV1() { return &kProgressSuiteV1; }
const OfxProgressSuiteV2* progressV2() { return &kProgressSuiteV2; }

}  // namespace nuvrel::suites
