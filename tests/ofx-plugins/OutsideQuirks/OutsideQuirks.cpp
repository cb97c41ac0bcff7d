// Plug-ins that declare what outside plug-ins declare and a host easily overlooks: a choice whose
// options are to be shown in another order than they are stored, tick boxes asked to share one
// line, a plug-in without a grouping beside one grouped as "Other", and two versions of one plug-in
// with the same label, the older one first in the binary.

#include <initializer_list>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

OfxStatus describeAs(const void* handle, const char* label, const char* grouping) {
  const OfxPropertySuiteV1* p = properties();
  OfxPropertySetHandle props = effectProperties(handle);
  if (!p || !props) return kOfxStatErrMissingHostFeature;
  p->propSetString(props, kOfxPropLabel, 0, label);
  if (grouping) p->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, grouping);
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  return kOfxStatOK;
}

OfxStatus defineClips(const void* handle) {
  const OfxImageEffectSuiteV1* e = effects();
  if (!e || !properties()) return kOfxStatErrMissingHostFeature;
  for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clipProps = nullptr;
    if (e->clipDefine(effectOf(handle), clip, &clipProps) != kOfxStatOK) return kOfxStatFailed;
    properties()->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  }
  return kOfxStatOK;
}

OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name, const char* label) {
  OfxPropertySetHandle props = nullptr;
  params()->paramDefine(set, type, name, &props);
  properties()->propSetString(props, kOfxPropLabel, 0, label);
  return props;
}

// A choice stored as none / lots / some and shown as none / some / lots; four ticks of which the
// first three ask for no new line after them; a slider on a line of its own after them.
OfxStatus describeLayout(const void* handle) {
  OfxStatus status = defineClips(handle);
  if (status != kOfxStatOK) return status;
  const OfxPropertySuiteV1* p = properties();
  OfxParamSetHandle set = nullptr;
  if (!params() || effects()->getParamSet(effectOf(handle), &set) != kOfxStatOK) return kOfxStatFailed;
  OfxPropertySetHandle green = define(set, kOfxParamTypeChoice, "green", "Green");
  const char* options[] = {"none", "lots", "some"};
  const int order[] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    p->propSetString(green, kOfxParamPropChoiceOption, i, options[i]);
    p->propSetInt(green, kOfxParamPropChoiceOrder, i, order[i]);
  }
  const char* ticks[][2] = {{"r", "R"}, {"g", "G"}, {"b", "B"}, {"a", "A"}};
  for (int i = 0; i < 4; ++i) {
    OfxPropertySetHandle tick = define(set, kOfxParamTypeBoolean, ticks[i][0], ticks[i][1]);
    // 2: no new line after this parameter.
    if (i < 3) p->propSetInt(tick, "OfxParamPropLayoutHint", 0, 2);
  }
  define(set, kOfxParamTypeDouble, "mix", "Mix");
  return kOfxStatOK;
}

template <int kind>
OfxStatus entry(const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) {
    switch (kind) {
      case 0:
        return describeAs(handle, "Layout Hints", "Zelvo Tests");
      case 1:
        return describeAs(handle, "Loose", nullptr);
      case 2:
        return describeAs(handle, "Odd One", "Other");
      default:
        return describeAs(handle, "Twice", "Zelvo Tests");
    }
  }
  if (is(action, kOfxImageEffectActionDescribeInContext))
    return kind == 0 ? describeLayout(handle) : defineClips(handle);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.LayoutHints", 1, 0, setHost, entry<0>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Loose", 1, 0, setHost, entry<1>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.OddOne", 1, 0, setHost, entry<2>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Twice", 3, 0, setHost, entry<3>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.Twice", 4, 0, setHost, entry<3>},
};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return int(sizeof g_plugins / sizeof g_plugins[0]); }
OfxExport OfxPlugin* OfxGetPlugin(int nth) {
  return nth >= 0 && nth < OfxGetNumberOfPlugins() ? &g_plugins[nth] : nullptr;
}
}
