// A filter whose parameters are laid out on two pages, in a group with a closed group inside it,
// with one parameter of every type, strings in every mode, a secret one, and a push button that
// counts its presses in another parameter, as an outside plug-in's inspector would show them.

#include <initializer_list>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

OfxStatus describe(const void* handle) {
  const OfxPropertySuiteV1* p = properties();
  OfxPropertySetHandle props = effectProperties(handle);
  if (!p || !props) return kOfxStatErrMissingHostFeature;
  p->propSetString(props, kOfxPropLabel, 0, "Inspector Layout");
  p->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Zelvo Tests");
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  return kOfxStatOK;
}

OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name,
                            const char* parent = nullptr) {
  OfxPropertySetHandle props = nullptr;
  params()->paramDefine(set, type, name, &props);
  if (parent) properties()->propSetString(props, kOfxParamPropParent, 0, parent);
  return props;
}

void displayRange(OfxPropertySetHandle props, double lo, double hi) {
  properties()->propSetDouble(props, kOfxParamPropDisplayMin, 0, lo);
  properties()->propSetDouble(props, kOfxParamPropDisplayMax, 0, hi);
}

void stringMode(OfxParamSetHandle set, const char* name, const char* mode, int mustExist = 1) {
  OfxPropertySetHandle props = define(set, kOfxParamTypeString, name);
  properties()->propSetString(props, kOfxParamPropStringMode, 0, mode);
  properties()->propSetInt(props, kOfxParamPropStringFilePathExists, 0, mustExist);
}

OfxStatus describeInContext(const void* handle) {
  const OfxPropertySuiteV1* p = properties();
  const OfxImageEffectSuiteV1* e = effects();
  if (!p || !e || !params()) return kOfxStatErrMissingHostFeature;
  OfxImageEffectHandle effect = effectOf(handle);
  for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clipProps = nullptr;
    if (e->clipDefine(effect, clip, &clipProps) != kOfxStatOK) return kOfxStatFailed;
    p->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  }
  OfxParamSetHandle set = nullptr;
  if (e->getParamSet(effect, &set) != kOfxStatOK) return kOfxStatFailed;

  OfxPropertySetHandle basics = define(set, kOfxParamTypePage, "basics");
  OfxPropertySetHandle advanced = define(set, kOfxParamTypePage, "advanced");
  OfxPropertySetHandle look = define(set, kOfxParamTypeGroup, "look");
  p->propSetString(look, kOfxPropLabel, 0, "Look");
  displayRange(define(set, kOfxParamTypeDouble, "amount", "look"), 0.0, 1.0);
  OfxPropertySetHandle detail = define(set, kOfxParamTypeGroup, "detail", "look");
  p->propSetInt(detail, kOfxParamPropGroupOpen, 0, 0);
  OfxPropertySetHandle radius = define(set, kOfxParamTypeInteger, "radius", "detail");
  p->propSetInt(radius, kOfxParamPropDisplayMin, 0, 0);
  p->propSetInt(radius, kOfxParamPropDisplayMax, 0, 100);
  define(set, kOfxParamTypeBoolean, "enabled");
  OfxPropertySetHandle mode = define(set, kOfxParamTypeChoice, "mode");
  for (int i = 0; i < 3; ++i)
    p->propSetString(mode, kOfxParamPropChoiceOption, i, i == 0 ? "A" : i == 1 ? "B" : "C");
  OfxPropertySetHandle flavour = define(set, kOfxParamTypeStrChoice, "flavour");
  p->propSetString(flavour, kOfxParamPropChoiceOption, 0, "Sweet");
  p->propSetString(flavour, kOfxParamPropChoiceOption, 1, "Sour");
  p->propSetString(flavour, kOfxParamPropChoiceEnum, 0, "sweet");
  p->propSetString(flavour, kOfxParamPropChoiceEnum, 1, "sour");
  p->propSetString(flavour, kOfxParamPropDefault, 0, "sweet");
  define(set, kOfxParamTypeRGB, "tint");
  define(set, kOfxParamTypeRGBA, "wash");
  OfxPropertySetHandle origin = define(set, kOfxParamTypeDouble2D, "origin");
  p->propSetString(origin, "QuenmarkNewNodeValue", 0, "0.5 0.25");
  define(set, kOfxParamTypeInteger2D, "grid");
  define(set, kOfxParamTypeDouble3D, "axis");
  define(set, kOfxParamTypeInteger3D, "cube");
  p->propSetString(define(set, kOfxParamTypeString, "title"), kOfxParamPropDefault, 0, "Hello");
  stringMode(set, "notes", kOfxParamStringIsMultiLine);
  stringMode(set, "lutFile", kOfxParamStringIsFilePath, 1);
  stringMode(set, "outFile", kOfxParamStringIsFilePath, 0);
  stringMode(set, "folder", kOfxParamStringIsDirectoryPath);
  OfxPropertySetHandle caption = define(set, kOfxParamTypeString, "caption");
  p->propSetString(caption, kOfxParamPropStringMode, 0, kOfxParamStringIsLabel);
  p->propSetString(caption, kOfxParamPropDefault, 0, "Read me");
  define(set, kOfxParamTypeCustom, "blob");
  p->propSetString(define(set, kOfxParamTypePushButton, "press"), kOfxPropLabel, 0, "Press me");
  define(set, kOfxParamTypeInteger, "pressCount");
  p->propSetInt(define(set, kOfxParamTypeDouble, "hidden"), kOfxParamPropSecret, 0, 1);
  p->propSetInt(define(set, kOfxParamTypeParametric, "shape"), kOfxParamPropParametricDimension, 0, 1);

  p->propSetString(basics, kOfxParamPropPageChild, 0, "look");
  p->propSetString(basics, kOfxParamPropPageChild, 1, "enabled");
  p->propSetString(advanced, kOfxParamPropPageChild, 0, "press");
  return kOfxStatOK;
}

// The push button's press reaches the plug-in as a user's edit; it counts it where the test sees.
OfxStatus instanceChanged(const void* handle, OfxPropertySetHandle inArgs) {
  char* name = nullptr;
  char* reason = nullptr;
  properties()->propGetString(inArgs, kOfxPropName, 0, &name);
  properties()->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
  if (!is(name, "press") || !is(reason, kOfxChangeUserEdited)) return kOfxStatReplyDefault;
  OfxParamSetHandle set = nullptr;
  OfxParamHandle count = nullptr;
  effects()->getParamSet(effectOf(handle), &set);
  if (params()->paramGetHandle(set, "pressCount", &count, nullptr) != kOfxStatOK) return kOfxStatFailed;
  int value = 0;
  params()->paramGetValue(count, &value);
  params()->paramSetValue(count, value + 1);
  return kOfxStatOK;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle);
  if (is(action, kOfxActionInstanceChanged)) return instanceChanged(handle, inArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugin = {
    kOfxImageEffectPluginApi, 1, "com.zelvo.test.InspectorLayout", 1, 0, setHost, mainEntry};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
}
