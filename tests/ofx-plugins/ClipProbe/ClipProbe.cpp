// Three plug-ins in one binary that use clips the way plug-ins built on the common C++ support
// library do, through the OpenFX API only:
//   MaskReader     a filter with an optional mask clip that supports Alpha alone; its components
//                  are appended after whatever the property holds, and the mask is read at its
//                  first channel of each pixel, as such plug-ins read a one-channel mask
//   ByteOnly       supports 8-bit pictures only
//   RangeFollower  copies its source's frame range when told that the source clip changed, and
//                  renders black while it does not know one; it posts every instance-changed
//                  action and every clip-preferences question it gets

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

enum class Kind { MaskReader, ByteOnly, RangeFollower };

// Appends a value at the end of a string property, as the support library's descriptors do.
void append(OfxPropertySetHandle props, const char* name, const char* value) {
  int count = 0;
  properties()->propGetDimension(props, name, &count);
  properties()->propSetString(props, name, count, value);
}

OfxStatus describe(const void* handle, Kind kind) {
  OfxPropertySetHandle props = effectProperties(handle);
  if (!props) return kOfxStatFailed;
  const OfxPropertySuiteV1* p = properties();
  p->propSetString(props, kOfxPropLabel, 0, "Clips");
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  if (kind == Kind::ByteOnly)
    p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
  else
    append(props, kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat);
  return kOfxStatOK;
}

OfxStatus describeInContext(const void* handle, Kind kind) {
  for (const char* name : {"Source", kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clip = nullptr;
    if (effects()->clipDefine(effectOf(handle), name, &clip) != kOfxStatOK) return kOfxStatFailed;
    append(clip, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
  }
  if (kind != Kind::MaskReader) return kOfxStatOK;
  OfxPropertySetHandle mask = nullptr;
  if (effects()->clipDefine(effectOf(handle), "Mask", &mask) != kOfxStatOK) return kOfxStatFailed;
  append(mask, kOfxImageEffectPropSupportedComponents, kOfxImageComponentAlpha);
  properties()->propSetInt(mask, kOfxImageClipPropOptional, 0, 1);
  properties()->propSetInt(mask, kOfxImageClipPropIsMask, 0, 1);
  return kOfxStatOK;
}

// A fetched image as the support library sees it: pixels addressed by its own bounds, row bytes
// and components.
struct Image {
  OfxPropertySetHandle handle = nullptr;
  char* data = nullptr;
  int bounds[4] = {0, 0, 0, 0};
  int rowBytes = 0;
  int pixelBytes = 16;

  bool fetch(const void* effect, const char* clipName, double time) {
    OfxImageClipHandle clip = nullptr;
    if (effects()->clipGetHandle(effectOf(effect), clipName, &clip, nullptr) != kOfxStatOK) return false;
    if (effects()->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK) return false;
    const OfxPropertySuiteV1* p = properties();
    void* pixels = nullptr;
    p->propGetPointer(handle, kOfxImagePropData, 0, &pixels);
    data = static_cast<char*>(pixels);
    p->propGetIntN(handle, kOfxImagePropBounds, 4, bounds);
    p->propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes);
    char* components = nullptr;
    p->propGetString(handle, kOfxImageEffectPropComponents, 0, &components);
    if (components && std::strcmp(components, kOfxImageComponentAlpha) == 0) pixelBytes = 4;
    if (components && std::strcmp(components, kOfxImageComponentRGB) == 0) pixelBytes = 12;
    return data != nullptr;
  }
  ~Image() {
    if (handle) effects()->clipReleaseImage(handle);
  }
  float* at(int x, int y) const {
    return reinterpret_cast<float*>(data + std::intptr_t(y - bounds[1]) * rowBytes +
                                    std::intptr_t(x - bounds[0]) * pixelBytes);
  }
};

double timeOf(OfxPropertySetHandle inArgs) {
  double time = 0;
  properties()->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  return time;
}

OfxStatus renderMask(const void* handle, OfxPropertySetHandle inArgs) {
  const double time = timeOf(inArgs);
  Image out, mask;
  if (!out.fetch(handle, kOfxImageEffectOutputClipName, time)) return kOfxStatFailed;
  const bool masked = mask.fetch(handle, "Mask", time);
  for (int y = out.bounds[1]; y < out.bounds[3]; ++y)
    for (int x = out.bounds[0]; x < out.bounds[2]; ++x) {
      const float m = masked ? *mask.at(x, y) : 1.0f;
      float* o = out.at(x, y);
      o[0] = o[1] = o[2] = o[3] = m;
    }
  return kOfxStatOK;
}

// RangeFollower's own record: the source frame range it was told of.
struct Range {
  bool known = false;
  double first = 0, last = 0;
};

Range* rangeOf(const void* handle) {
  void* data = nullptr;
  properties()->propGetPointer(effectProperties(handle), kOfxPropInstanceData, 0, &data);
  return static_cast<Range*>(data);
}

void post(const void* handle, const char* format, const char* a, const char* b = "", const char* c = "") {
  messages()->message(const_cast<void*>(handle), kOfxMessageLog, nullptr, format, a, b, c);
}

OfxStatus instanceChanged(const char* action, const void* handle, OfxPropertySetHandle inArgs) {
  const OfxPropertySuiteV1* p = properties();
  char* reason = nullptr;
  p->propGetString(inArgs, kOfxPropChangeReason, 0, &reason);
  if (!is(action, kOfxActionInstanceChanged)) {
    post(handle, "%s (%s)", is(action, kOfxActionBeginInstanceChanged) ? "Begin" : "End", reason);
    return kOfxStatOK;
  }
  char* type = nullptr;
  char* name = nullptr;
  p->propGetString(inArgs, kOfxPropType, 0, &type);
  p->propGetString(inArgs, kOfxPropName, 0, &name);
  post(handle, "Changed %s %s (%s)", type, name, reason);
  if (!type || std::strcmp(type, kOfxTypeClip) != 0 || !name || std::strcmp(name, "Source") != 0)
    return kOfxStatOK;
  OfxPropertySetHandle clip = nullptr;
  OfxImageClipHandle clipHandle = nullptr;
  Range* range = rangeOf(handle);
  if (!range || effects()->clipGetHandle(effectOf(handle), "Source", &clipHandle, &clip) != kOfxStatOK)
    return kOfxStatFailed;
  int connected = 0;
  p->propGetInt(clip, kOfxImageClipPropConnected, 0, &connected);
  double frames[2] = {0, -1};
  range->known =
      connected != 0 && p->propGetDoubleN(clip, kOfxImageEffectPropFrameRange, 2, frames) == kOfxStatOK;
  range->first = frames[0];
  range->last = frames[1];
  return kOfxStatOK;
}

// The source passed through while its frame range is known and the time lies inside it; black
// otherwise, as a plug-in that found no frames to read would render.
OfxStatus renderFollowing(const void* handle, OfxPropertySetHandle inArgs) {
  const double time = timeOf(inArgs);
  const Range* range = rangeOf(handle);
  Image out, source;
  if (!range || !out.fetch(handle, kOfxImageEffectOutputClipName, time)) return kOfxStatFailed;
  const bool copy =
      range->known && time >= range->first && time <= range->last && source.fetch(handle, "Source", time);
  for (int y = out.bounds[1]; y < out.bounds[3]; ++y)
    for (int x = out.bounds[0]; x < out.bounds[2]; ++x) {
      float* o = out.at(x, y);
      for (int c = 0; c < 4; ++c) o[c] = copy ? source.at(x, y)[c] : 0.0f;
    }
  return kOfxStatOK;
}

template <Kind kind>
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  (void)outArgs;
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle, kind);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle, kind);
  if (kind == Kind::MaskReader && is(action, kOfxImageEffectActionRender)) return renderMask(handle, inArgs);
  if (kind != Kind::RangeFollower) return kOfxStatReplyDefault;
  if (is(action, kOfxActionCreateInstance)) {
    properties()->propSetPointer(effectProperties(handle), kOfxPropInstanceData, 0, new Range);
    return kOfxStatOK;
  }
  if (is(action, kOfxActionDestroyInstance)) {
    delete rangeOf(handle);
    return kOfxStatOK;
  }
  if (is(action, kOfxImageEffectActionGetClipPreferences)) {
    post(handle, "%s", "Preferences");
    return kOfxStatReplyDefault;
  }
  if (is(action, kOfxActionBeginInstanceChanged) || is(action, kOfxActionInstanceChanged) ||
      is(action, kOfxActionEndInstanceChanged))
    return instanceChanged(action, handle, inArgs);
  if (is(action, kOfxImageEffectActionRender)) return renderFollowing(handle, inArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.MaskReader", 1, 0, setHost, mainEntry<Kind::MaskReader>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.ByteOnly", 1, 0, setHost, mainEntry<Kind::ByteOnly>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.RangeFollower", 1, 0, setHost,
     mainEntry<Kind::RangeFollower>},
};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 3; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < 3 ? &g_plugins[nth] : nullptr; }
}
