// A filter that defines one parameter of every type the host knows and multiplies its source by
// its "gain" parameter. It describes itself through the image-effect and parameter suites only.

#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "TestPluginSupport.h"

using namespace testplugin;

namespace {

// Runs before any context is known, so it sets only what belongs to the plug-in as a whole:
// labels, contexts and pixel depth. Clips and parameters wait for describeInContext.
OfxStatus describe(const void* handle) {
  const OfxPropertySuiteV1* p = properties();
  OfxPropertySetHandle props = effectProperties(handle);
  if (!p || !props) return kOfxStatErrMissingHostFeature;
  p->propSetString(props, kOfxPropLabel, 0, "Param Filter");
  p->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Zelvo Tests");
  p->propSetString(props, kOfxPropVersionLabel, 0, "1.3");
  // The index is the slot in a multi-valued property: filter goes in slot 0 and general in slot 1,
  // so both are declared.
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  // Float is the only depth declared, and render depends on it because it reads and writes pixels
  // as float without checking the depth.
  p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  return kOfxStatOK;
}

// Defines one parameter and returns its property set, through which the caller sets defaults and
// limits. The result is null if paramDefine writes no set.
OfxPropertySetHandle define(OfxParamSetHandle set, const char* type, const char* name) {
  OfxPropertySetHandle props = nullptr;
  params()->paramDefine(set, type, name, &props);
  return props;
}

// Declares the two clips, then the parameters. A clip or parameter set that the host refuses ends
// the action with kOfxStatFailed before any parameter is defined.
OfxStatus describeInContext(const void* handle) {
  const OfxPropertySuiteV1* p = properties();
  const OfxImageEffectSuiteV1* e = effects();
  if (!p || !e || !params()) return kOfxStatErrMissingHostFeature;
  OfxImageEffectHandle effect = effectOf(handle);
  for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clipProps = nullptr;
    if (e->clipDefine(effect, clip, &clipProps) != kOfxStatOK) return kOfxStatFailed;
    // RGBA is the only layout offered. The render loop counts four floats to a pixel, so adding
    // another layout here means changing that loop too.
    p->propSetString(clipProps, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  }
  OfxParamSetHandle set = nullptr;
  if (e->getParamSet(effect, &set) != kOfxStatOK) return kOfxStatFailed;

  OfxPropertySetHandle page = define(set, kOfxParamTypePage, "main");
  OfxPropertySetHandle group = define(set, kOfxParamTypeGroup, "controls");
  OfxPropertySetHandle gain = define(set, kOfxParamTypeDouble, "gain");
  // The default of 1.0 leaves the picture unchanged and equals the fallback in render.
  p->propSetDouble(gain, kOfxParamPropDefault, 0, 1.0);
  p->propSetDouble(gain, kOfxParamPropMin, 0, 0.0);
  p->propSetDouble(gain, kOfxParamPropMax, 0, 4.0);
  p->propSetString(gain, kOfxParamPropParent, 0, "controls");
  OfxPropertySetHandle count = define(set, kOfxParamTypeInteger, "count");
  p->propSetInt(count, kOfxParamPropDefault, 0, 3);
  p->propSetInt(count, kOfxParamPropMin, 0, 1);
  p->propSetInt(count, kOfxParamPropMax, 0, 10);
  p->propSetInt(define(set, kOfxParamTypeBoolean, "enabled"), kOfxParamPropDefault, 0, 1);
  OfxPropertySetHandle mode = define(set, kOfxParamTypeChoice, "mode");
  p->propSetString(mode, kOfxParamPropChoiceOption, 0, "Soft");
  p->propSetString(mode, kOfxParamPropChoiceOption, 1, "Hard");
  // A choice's default is an option's index, so 1 selects "Hard".
  p->propSetInt(mode, kOfxParamPropDefault, 0, 1);
  OfxPropertySetHandle look = define(set, kOfxParamTypeStrChoice, "look");
  p->propSetString(look, kOfxParamPropChoiceOption, 0, "Warm");
  // A string choice pairs a label with a stored string by index. Its default is the stored string
  // "warm", not a number or the label "Warm".
  p->propSetString(look, kOfxParamPropChoiceEnum, 0, "warm");
  p->propSetString(look, kOfxParamPropDefault, 0, "warm");
  const double tint[4] = {1.0, 0.5, 0.25, 1.0};
  p->propSetDoubleN(define(set, kOfxParamTypeRGBA, "tint"), kOfxParamPropDefault, 4, tint);
  // Takes only the first three values of tint, so "lift" defaults to 1.0, 0.5, 0.25.
  p->propSetDoubleN(define(set, kOfxParamTypeRGB, "lift"), kOfxParamPropDefault, 3, tint);
  OfxPropertySetHandle centre = define(set, kOfxParamTypeDouble2D, "centre");
  const double half[2] = {0.5, 0.5};
  p->propSetDoubleN(centre, kOfxParamPropDefault, 2, half);
  // Marks the default as normalised, so 0.5, 0.5 means the middle at whatever size the project
  // has, not half a pixel.
  p->propSetString(centre, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised);
  const int size[2] = {16, 9};
  p->propSetIntN(define(set, kOfxParamTypeInteger2D, "size"), kOfxParamPropDefault, 2, size);
  const double axis[3] = {0.0, 1.0, 0.0};
  p->propSetDoubleN(define(set, kOfxParamTypeDouble3D, "axis"), kOfxParamPropDefault, 3, axis);
  const int cells[3] = {2, 3, 4};
  p->propSetIntN(define(set, kOfxParamTypeInteger3D, "cells"), kOfxParamPropDefault, 3, cells);
  OfxPropertySetHandle note = define(set, kOfxParamTypeString, "note");
  p->propSetString(note, kOfxParamPropDefault, 0, "hello");
  p->propSetString(note, kOfxParamPropStringMode, 0, kOfxParamStringIsMultiLine);
  p->propSetString(define(set, kOfxParamTypeCustom, "state"), kOfxParamPropDefault, 0, "v1");
  define(set, kOfxParamTypePushButton, "reset");
  OfxPropertySetHandle curves = define(set, kOfxParamTypeParametric, "curves");
  p->propSetInt(curves, kOfxParamPropParametricDimension, 0, 3);
  // The page lists just the group. "gain" names that group as its parent, while the other
  // parameters set no parent.
  p->propSetString(page, kOfxParamPropPageChild, 0, "controls");
  p->propSetInt(group, kOfxParamPropGroupOpen, 0, 1);
  return kOfxStatOK;
}

// A plain holder with no destructor. A non-null handle means a release is owed, and render pays
// it.
struct Image {
  OfxPropertySetHandle handle = nullptr;
  float* data = nullptr;
  OfxRectI bounds{};
  int rowBytes = 0;
};

// Fills out from the clip's image at the given time. It can return false with out.handle already
// set, when the image has no data pointer, so callers must release by the handle and not by the
// result.
bool fetchImage(OfxImageEffectHandle effect, const char* clipName, OfxTime time, Image& out) {
  const OfxPropertySuiteV1* p = properties();
  OfxImageClipHandle clip = nullptr;
  if (effects()->clipGetHandle(effect, clipName, &clip, nullptr) != kOfxStatOK) return false;
  if (effects()->clipGetImage(clip, time, nullptr, &out.handle) != kOfxStatOK) return false;
  void* data = nullptr;
  p->propGetPointer(out.handle, kOfxImagePropData, 0, &data);
  // Four ints land in x1, y1, x2, y2, the order of the fields in OfxRectI, so one call fills the
  // rectangle.
  p->propGetIntN(out.handle, kOfxImagePropBounds, 4, &out.bounds.x1);
  p->propGetInt(out.handle, kOfxImagePropRowBytes, 0, &out.rowBytes);
  out.data = static_cast<float*>(data);
  return out.data != nullptr;
}

// The suites are checked first because fetchImage uses them without a check of its own.
OfxStatus render(const void* handle, OfxPropertySetHandle inArgs) {
  const OfxPropertySuiteV1* p = properties();
  if (!p || !effects() || !params()) return kOfxStatErrMissingHostFeature;
  OfxImageEffectHandle effect = effectOf(handle);
  OfxTime time = 0;
  p->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  OfxParamSetHandle set = nullptr;
  OfxParamHandle gainParam = nullptr;
  // Stays 1.0 when "gain" cannot be found, which turns the render into a plain copy.
  double gain = 1.0;
  effects()->getParamSet(effect, &set);
  if (params()->paramGetHandle(set, "gain", &gainParam, nullptr) == kOfxStatOK)
    params()->paramGetValueAtTime(gainParam, time, &gain);
  Image source, output;
  // Remains a failure unless both images arrive and the loop has finished.
  OfxStatus status = kOfxStatFailed;
  if (fetchImage(effect, kOfxImageEffectSimpleSourceClipName, time, source) &&
      fetchImage(effect, kOfxImageEffectOutputClipName, time, output)) {
    // x2 and y2 are exclusive: bounds of -8, 0, 8, 9 give a width of 16 and a height of 9.
    int width = output.bounds.x2 - output.bounds.x1, height = output.bounds.y2 - output.bounds.y1;
    for (int y = 0; y < height; ++y) {
      // Row strides are in bytes, hence the char pointers, and each image uses its own. With a
      // stride of 256, row 2 starts 512 bytes in. Widening y first keeps the product out of int
      // range limits and lets a negative stride work.
      const float* from = reinterpret_cast<const float*>(reinterpret_cast<const char*>(source.data) +
                                                         std::ptrdiff_t(y) * source.rowBytes);
      float* to = reinterpret_cast<float*>(reinterpret_cast<char*>(output.data) +
                                           std::ptrdiff_t(y) * output.rowBytes);
      // Alpha is scaled along with colour and nothing is clamped: at gain 2, (0.1, 0.2, 0.3, 1)
      // becomes (0.2, 0.4, 0.6, 2).
      for (int i = 0; i < width * 4; ++i) to[i] = from[i] * float(gain);
    }
    status = kOfxStatOK;
  }
  // Reached on failure too: if the output fetch fails, the source already held is still released.
  if (source.handle) effects()->clipReleaseImage(source.handle);
  if (output.handle) effects()->clipReleaseImage(output.handle);
  return status;
}

OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle) {
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle);
  if (is(action, kOfxImageEffectActionRender)) return render(handle, inArgs);
  // Tells the host that the action was not handled here, so its default behaviour applies.
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

// Version 1, 3 has to agree with the "1.3" label set in describe.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ParamFilter", 1, 3, setHost, mainEntry};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
// Index 0 is the one valid index. The struct is static, so the host must not free it.
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
}
