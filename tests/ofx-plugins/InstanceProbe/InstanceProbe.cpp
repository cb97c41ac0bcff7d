// Three plug-ins in one binary that show the host what an effect instance sees, through messages
// posted with the host's message suite (the host's test collects them from its message sink):
//   ProjectProbe  on creation posts the project it was given and the time line's bounds
//   Temporal      asks for the frames either side of the one being rendered
//   ChangeOrder   posts each instance-changed action it receives, in order

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

enum class Kind { ProjectProbe, Temporal, ChangeOrder };

OfxStatus describe(const void* handle, Kind kind) {
  OfxPropertySetHandle props = effectProperties(handle);
  if (!props) return kOfxStatFailed;
  const OfxPropertySuiteV1* p = properties();
  p->propSetString(props, kOfxPropLabel, 0, "Probe");
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  if (kind == Kind::Temporal) p->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 1);
  return kOfxStatOK;
}

OfxStatus describeInContext(const void* handle, Kind kind) {
  for (const char* clip : {"Source", kOfxImageEffectOutputClipName})
    if (effects()->clipDefine(effectOf(handle), clip, nullptr) != kOfxStatOK) return kOfxStatFailed;
  if (kind != Kind::ChangeOrder) return kOfxStatOK;
  OfxParamSetHandle set = nullptr;
  effects()->getParamSet(effectOf(handle), &set);
  return params()->paramDefine(set, kOfxParamTypeDouble, "gain", nullptr);
}

OfxStatus reportProject(const void* handle) {
  OfxPropertySetHandle props = effectProperties(handle);
  const OfxPropertySuiteV1* p = properties();
  double size[2] = {0, 0}, par = 0, rate = 0, duration = 0, first = -1, last = -1;
  p->propGetDoubleN(props, kOfxImageEffectPropProjectSize, 2, size);
  p->propGetDouble(props, kOfxImageEffectPropProjectPixelAspectRatio, 0, &par);
  p->propGetDouble(props, kOfxImageEffectPropFrameRate, 0, &rate);
  p->propGetDouble(props, kOfxImageEffectInstancePropEffectDuration, 0, &duration);
  auto* timeLine = static_cast<const OfxTimeLineSuiteV1*>(fetchSuite(kOfxTimeLineSuite, 1));
  if (timeLine) timeLine->getTimeBounds(const_cast<void*>(handle), &first, &last);
  messages()->message(const_cast<void*>(handle), kOfxMessageLog, nullptr,
                      "project %g x %g par %g rate %g duration %g bounds %g..%g", size[0], size[1], par, rate,
                      duration, first, last);
  return kOfxStatOK;
}

OfxStatus framesNeeded(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
  double time = 0;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  const double range[4] = {time - 1, time - 1, time + 1, time + 1};
  properties()->propSetDoubleN(outArgs, "OfxImageClipPropFrameRange_Source", 4, range);
  return kOfxStatOK;
}

OfxStatus reportChange(const char* action, const void* handle, OfxPropertySetHandle inArgs) {
  char* reason = nullptr;
  properties()->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
  if (is(action, kOfxActionInstanceChanged)) {
    char* name = nullptr;
    double time = -1;
    properties()->propGetString(inArgs, kOfxPropName, 0, &name);
    properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    messages()->message(const_cast<void*>(handle), kOfxMessageLog, nullptr, "Changed %s at %g (%s)", name,
                        time, reason);
  } else {
    messages()->message(const_cast<void*>(handle), kOfxMessageLog, nullptr, "%s (%s)",
                        is(action, kOfxActionBeginInstanceChanged) ? "Begin" : "End", reason);
  }
  return kOfxStatOK;
}

template <Kind kind>
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle, kind);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle, kind);
  if (kind == Kind::ProjectProbe && is(action, kOfxActionCreateInstance)) return reportProject(handle);
  if (kind == Kind::Temporal && is(action, kOfxImageEffectActionGetFramesNeeded))
    return framesNeeded(inArgs, outArgs);
  if (kind == Kind::ChangeOrder &&
      (is(action, kOfxActionBeginInstanceChanged) || is(action, kOfxActionInstanceChanged) ||
       is(action, kOfxActionEndInstanceChanged)))
    return reportChange(action, handle, inArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ProjectProbe", 1, 0, setHost,
     mainEntry<Kind::ProjectProbe>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Temporal", 1, 0, setHost, mainEntry<Kind::Temporal>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ChangeOrder", 1, 0, setHost, mainEntry<Kind::ChangeOrder>},
};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 3; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < 3 ? &g_plugins[nth] : nullptr; }
}
