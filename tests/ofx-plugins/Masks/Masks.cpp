// Two plug-ins on the plain OpenFX C API that hold the host to what the standard says about the
// pictures it hands out:
//   MaskedGain     the public Basic Gain example's checks: with its optional "Mask" connected it
//                  asks for the mask as Alpha in its clip preferences and refuses to render
//                  (kOfxStatErrImageFormat) unless the mask image is one channel of the source's
//                  depth and source and output are RGBA. Colour times 2 times the mask, alpha kept.
//                  Supports OpenCL: there it reads and writes the buffers the host made, sized by
//                  the components each image names.
//   PremultInvert  inverts the colour of what it is told is there: a premultiplied source is
//                  divided by its alpha first, an opaque one taken as it is; its output is
//                  unpremultiplied, as its clip preferences say. It posts the premultiplication of
//                  its source clip whenever told that clip changed.

#include <CL/cl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../TestPluginSupport.h"

using namespace testplugin;

namespace {

enum class Kind { MaskedGain, PremultInvert };

OfxStatus describe(const void* handle, Kind kind) {
  OfxPropertySetHandle props = effectProperties(handle);
  if (!props) return kOfxStatFailed;
  const OfxPropertySuiteV1* p = properties();
  p->propSetString(props, kOfxPropLabel, 0, kind == Kind::MaskedGain ? "Masked Gain" : "Premult Invert");
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  p->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  p->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
  if (kind == Kind::MaskedGain) p->propSetString(props, kOfxImageEffectPropOpenCLRenderSupported, 0, "true");
  return kOfxStatOK;
}

OfxStatus describeInContext(const void* handle, Kind kind, OfxPropertySetHandle inArgs) {
  const OfxPropertySuiteV1* p = properties();
  for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    OfxPropertySetHandle clip = nullptr;
    if (effects()->clipDefine(effectOf(handle), name, &clip) != kOfxStatOK) return kOfxStatFailed;
    p->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    p->propSetString(clip, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentAlpha);
  }
  char* context = nullptr;
  p->propGetString(inArgs, kOfxImageEffectPropContext, 0, &context);
  if (kind != Kind::MaskedGain || !context || std::strcmp(context, kOfxImageEffectContextGeneral) != 0)
    return kOfxStatOK;
  OfxPropertySetHandle mask = nullptr;
  if (effects()->clipDefine(effectOf(handle), "Mask", &mask) != kOfxStatOK) return kOfxStatFailed;
  p->propSetString(mask, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentAlpha);
  p->propSetInt(mask, kOfxImageClipPropOptional, 0, 1);
  p->propSetInt(mask, kOfxImageClipPropIsMask, 0, 1);
  return kOfxStatOK;
}

bool connected(const void* handle, const char* clipName) {
  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle props = nullptr;
  if (effects()->clipGetHandle(effectOf(handle), clipName, &clip, &props) != kOfxStatOK) return false;
  int on = 0;
  properties()->propGetInt(props, kOfxImageClipPropConnected, 0, &on);
  return on != 0;
}

OfxStatus clipPreferences(const void* handle, Kind kind, OfxPropertySetHandle outArgs) {
  if (kind == Kind::PremultInvert)
    return properties()->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0,
                                       kOfxImageUnPreMultiplied);
  if (connected(handle, "Mask"))
    properties()->propSetString(outArgs, "OfxImageClipPropComponents_Mask", 0, kOfxImageComponentAlpha);
  return kOfxStatOK;
}

// A fetched image as the plug-in sees it: its data, bounds, row bytes and labels.
struct Image {
  OfxPropertySetHandle handle = nullptr;
  void* data = nullptr;
  int bounds[4] = {0, 0, 0, 0};
  int rowBytes = 0;
  char* components = nullptr;
  char* depth = nullptr;
  char* premultiplication = nullptr;

  bool fetch(const void* effect, const char* clipName, double time) {
    OfxImageClipHandle clip = nullptr;
    if (effects()->clipGetHandle(effectOf(effect), clipName, &clip, nullptr) != kOfxStatOK) return false;
    if (effects()->clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK) return false;
    const OfxPropertySuiteV1* p = properties();
    p->propGetPointer(handle, kOfxImagePropData, 0, &data);
    p->propGetIntN(handle, kOfxImagePropBounds, 4, bounds);
    p->propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes);
    p->propGetString(handle, kOfxImageEffectPropComponents, 0, &components);
    p->propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    p->propGetString(handle, kOfxImageEffectPropPreMultiplication, 0, &premultiplication);
    return data != nullptr;
  }
  ~Image() {
    if (handle) effects()->clipReleaseImage(handle);
  }
  int width() const { return bounds[2] - bounds[0]; }
  int height() const { return bounds[3] - bounds[1]; }
  bool is(const char* wanted) const { return components && std::strcmp(components, wanted) == 0; }
  int channels() const { return is(kOfxImageComponentAlpha) ? 1 : 4; }
  std::size_t bytes() const { return std::size_t(rowBytes) * std::size_t(height()); }
};

// The pictures of one render in host memory: straight from the images, or read from the OpenCL
// buffers the host handed out.
struct Pixels {
  std::vector<float> copy;
  float* at = nullptr;

  bool from(const Image& image, cl_command_queue queue) {
    if (!queue) {
      at = static_cast<float*>(image.data);
      return true;
    }
    copy.resize(image.bytes() / sizeof(float));
    at = copy.data();
    return clEnqueueReadBuffer(queue, static_cast<cl_mem>(image.data), CL_TRUE, 0, image.bytes(), at, 0,
                               nullptr, nullptr) == CL_SUCCESS;
  }
  bool to(const Image& image, cl_command_queue queue) {
    return !queue || clEnqueueWriteBuffer(queue, static_cast<cl_mem>(image.data), CL_TRUE, 0, image.bytes(),
                                          at, 0, nullptr, nullptr) == CL_SUCCESS;
  }
  float* pixel(const Image& image, int x, int y) const {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(at) +
                                    std::size_t(y) * std::size_t(image.rowBytes)) +
           std::size_t(x) * std::size_t(image.channels());
  }
};

OfxStatus renderMaskedGain(const void* handle, double time, cl_command_queue queue) {
  Image out, source, mask;
  if (!out.fetch(handle, kOfxImageEffectOutputClipName, time) ||
      !source.fetch(handle, kOfxImageEffectSimpleSourceClipName, time))
    return kOfxStatFailed;
  if (!out.is(kOfxImageComponentRGBA) || !source.is(kOfxImageComponentRGBA)) return kOfxStatErrImageFormat;
  const bool masked = connected(handle, "Mask") && mask.fetch(handle, "Mask", time);
  // As the Basic Gain example: the mask must be a single component of the source's depth.
  if (masked && (!mask.is(kOfxImageComponentAlpha) || !mask.depth || !source.depth ||
                 std::strcmp(mask.depth, source.depth) != 0))
    return kOfxStatErrImageFormat;
  Pixels o, s, m;
  if (!o.from(out, queue) || !s.from(source, queue) || (masked && !m.from(mask, queue)))
    return kOfxStatFailed;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const float gain = 2.0f * (masked ? *m.pixel(mask, x, y) : 1.0f);
      const float* in = s.pixel(source, x, y);
      float* to = o.pixel(out, x, y);
      for (int c = 0; c < 3; ++c) to[c] = in[c] * gain;
      to[3] = in[3];
    }
  return o.to(out, queue) ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus renderPremultInvert(const void* handle, double time) {
  Image out, source;
  if (!out.fetch(handle, kOfxImageEffectOutputClipName, time) ||
      !source.fetch(handle, kOfxImageEffectSimpleSourceClipName, time))
    return kOfxStatFailed;
  const bool premultiplied =
      source.premultiplication && std::strcmp(source.premultiplication, kOfxImagePreMultiplied) == 0;
  Pixels o, s;
  o.from(out, nullptr);
  s.from(source, nullptr);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const float* in = s.pixel(source, x, y);
      float* to = o.pixel(out, x, y);
      for (int c = 0; c < 3; ++c) {
        const float straight = !premultiplied ? in[c] : in[3] > 0.0f ? in[c] / in[3] : 0.0f;
        to[c] = 1.0f - straight;
      }
      to[3] = in[3];
    }
  return kOfxStatOK;
}

OfxStatus render(const void* handle, Kind kind, OfxPropertySetHandle inArgs) {
  const OfxPropertySuiteV1* p = properties();
  double time = 0;
  int openCl = 0;
  void* queue = nullptr;
  p->propGetDouble(inArgs, kOfxPropTime, 0, &time);
  p->propGetInt(inArgs, kOfxImageEffectPropOpenCLEnabled, 0, &openCl);
  p->propGetPointer(inArgs, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue);
  if (kind == Kind::PremultInvert) return renderPremultInvert(handle, time);
  return renderMaskedGain(handle, time, openCl ? static_cast<cl_command_queue>(queue) : nullptr);
}

OfxStatus instanceChanged(const void* handle, OfxPropertySetHandle inArgs) {
  const OfxPropertySuiteV1* p = properties();
  char* type = nullptr;
  char* name = nullptr;
  p->propGetString(inArgs, kOfxPropType, 0, &type);
  p->propGetString(inArgs, kOfxPropName, 0, &name);
  if (!type || std::strcmp(type, kOfxTypeClip) != 0 || !name ||
      std::strcmp(name, kOfxImageEffectSimpleSourceClipName) != 0)
    return kOfxStatOK;
  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle props = nullptr;
  if (effects()->clipGetHandle(effectOf(handle), name, &clip, &props) != kOfxStatOK) return kOfxStatFailed;
  char* state = nullptr;
  p->propGetString(props, kOfxImageEffectPropPreMultiplication, 0, &state);
  messages()->message(const_cast<void*>(handle), kOfxMessageLog, nullptr, "Source %s", state ? state : "?");
  return kOfxStatOK;
}

template <Kind kind>
OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  if (is(action, kOfxActionLoad) || is(action, kOfxActionUnload)) return kOfxStatOK;
  if (is(action, kOfxActionDescribe)) return describe(handle, kind);
  if (is(action, kOfxImageEffectActionDescribeInContext)) return describeInContext(handle, kind, inArgs);
  if (is(action, kOfxImageEffectActionGetClipPreferences)) return clipPreferences(handle, kind, outArgs);
  if (is(action, kOfxImageEffectActionRender)) return render(handle, kind, inArgs);
  if (kind == Kind::PremultInvert && is(action, kOfxActionInstanceChanged))
    return instanceChanged(handle, inArgs);
  return kOfxStatReplyDefault;
}

void setHost(OfxHost* host) { g_host = host; }

OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.MaskedGain", 1, 0, setHost, mainEntry<Kind::MaskedGain>},
    {kOfxImageEffectPluginApi, 1, "com.zelvo.test.PremultInvert", 1, 0, setHost,
     mainEntry<Kind::PremultInvert>},
};

}  // namespace

extern "C" {
OfxExport int OfxGetNumberOfPlugins(void) { return 2; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < 2 ? &g_plugins[nth] : nullptr; }
}
