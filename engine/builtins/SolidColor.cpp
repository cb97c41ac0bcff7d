// Solid Color: a generator that fills its output with one colour at an opacity.

#include <algorithm>
#include <cmath>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites;

// Declares an output clip and no source, as the node makes its picture from the parameters alone.
OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  if (OfxPropertySetHandle color = defineParam(s, params, kOfxParamTypeRGB, "color", "Color",
                                               "The color, entered as RGB, HSV or hex.")) {
    // The default is one property with three components, so each index is set on its own; together
    // they give mid grey.
    for (int c = 0; c < 3; ++c) s.property->propSetDouble(color, kOfxParamPropDefault, c, 0.5);
    s.property->propSetString(color, "QuenmarkWidget", 0, "colorentry");
  }
  defineDoubleParam(s, params, kOfxParamTypeDouble, "opacity", "Opacity", nullptr, 1.0, 0.0, 1.0);
  setParamRange(s, params, "opacity", 0.0, 1.0);
  return kOfxStatOK;
}

// The colour premultiplied by the opacity, in single precision. An opacity that is not a number
// counts as full.
void premultipliedColor(const Suites& s, OfxImageEffectHandle effect, double time, float* rgba) {
  // Starts as black so that a component the read does not fill still has a defined value.
  double rgb[3] = {0.0, 0.0, 0.0};
  readDoubles(s, effect, "color", time, rgb, 3);
  const double opacity = readDouble(s, effect, "opacity", time);
  // NaN fails the first comparison and is caught by isnan, which must come before std::min because
  // that would hand NaN back. So -0.2 gives 0, 1.7 gives 1 and 0.4 stays.
  const double o = opacity < 0.0 ? 0.0 : std::isnan(opacity) ? 1.0 : std::min(opacity, 1.0);
  // Multiplied in double and rounded once: 0.5 at opacity 0.4 gives 0.2, with alpha 0.4. The
  // colour itself is not clamped, so components above 1 survive.
  for (int c = 0; c < 3; ++c) rgba[c] = float(rgb[c] * o);
  rgba[3] = float(o);
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  float color[4];
  premultipliedColor(s, effect, args.time, color);
  // The device path fills the output's full width and height, while the CPU path below writes just
  // the render window. Both use the colour computed above, so they agree on the value.
  if (args.compute) {
    const int w = output.bounds().width(), h = output.bounds().height();
    auto block = kernelBlock<QmFillParams>(w, h);
    std::copy(color, color + 4, block.rgba);
    return runKernel(s, qmFillId, w, h, output.data(), nullptr, nullptr, nullptr, block) ? kOfxStatOK
                                                                                         : kOfxStatFailed;
  }
  forEachRow(output, args.window, [&](int, int x1, int x2, float* out) {
    for (int x = x1; x < x2; ++x, out += 4) std::copy(color, color + 4, out);
  });
  return kOfxStatOK;
}

// Filled by position. The place where Roto puts isIdentity is null here, as there is no input
// picture to pass through.
const PluginActions kSolidColor{"Solid Color",
                                "Generates a frame of one color (RGB, HSV or hex).",
                                "0.14.0",
                                true,
                                nullptr,
                                describeInContext,
                                render,
                                nullptr,
                                nullptr,
                                false,
                                0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus solidColorMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kSolidColor, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.SolidColor", setHost, solidColorMain);

}  // namespace

OfxPlugin* solidColorPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
