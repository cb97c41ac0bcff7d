// HSV Saturation: scales every pixel's HSV saturation by one gain while its brightest channel
// stays, so colours grow richer and darker as they saturate.

#include "engine/image/HsvSaturation.h"

#include <algorithm>
#include <cmath>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// Offers one gain to the host and applies it to each pixel on its own. glowing hosts aside, calls
// come in through hsvSaturationMain and go by way of dispatch and the kHsvSaturation table to
// describeInContext, isIdentity or render. The last two both take the gain from effectiveGain, so
// they agree on when the picture is left alone. setHost has to fill the suites slot first.
SuitesSlot g_suites;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineSinceParam(s, params, "0.28.0");
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "satGain", "Saturation gain",
      "Saturation in HSV, as a Resolve node in HSV with only channel 2 on and its Gain: above 1 "
      "colors get richer and denser, the brightest channel stays, so saturated colors darken. "
      "Below 1 they wash out towards their brightest channel. 1 leaves the picture as it is.",
      1.0, 0.0, 2.0);
  // The slider ends at 2, but typed values may go up to 4. These limits match the ones
  // effectiveGain reads with, so change them together.
  setParamRange(s, params, "satGain", 0.0, 4.0);
  return kOfxStatOK;
}

// The gain in force: a stored value that is not a number leaves the picture alone.
double effectiveGain(const Suites& s, OfxImageEffectHandle effect, double time) {
  return readBounded(s, effect, "satGain", time, 0.0, 4.0, 1.0);
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderPixelwise(s, effect, inArgs, [&](double time) {
    const double gain = effectiveGain(s, effect, time);
    // At a gain of 1 the pass goes back with neither function set. The exact comparison is sound
    // because 1.0 has an exact form; a gain of 1.001 is rendered.
    if (gain == 1.0) return PixelPass{};
    const float g = float(gain);
    PixelPass pass;
    // Both functions hold their own copy of g, because they are called after this lambda has
    // returned and its locals are gone.
    pass.pixel = [g](const float* in, float* out) { hsvSaturationPixel(g, in, out); };
    // Does on the device what the pixel function does on the CPU, from the same float gain, so the
    // two must be changed together.
    pass.kernel = [g](const Suites& su, const void* source, void* output, int w, int h) {
      auto block = kernelBlock<QmHsvSatParams>(w, h);
      block.gain = g;
      block.haveSrc = 1;
      return runKernel(su, qmHsvSaturationId, w, h, output, source, nullptr, nullptr, block);
    };
    return pass;
  });
}

// Reads the gain at the time asked for, so an animated gain is skipped just on the frames where it
// is 1.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return effectiveGain(s, effect, time) == 1.0;
}

const PluginActions kHsvSaturation{"HSV Saturation",
                                   "Richer, denser color that darkens as it saturates, the brightest channel "
                                   "of each pixel kept.",
                                   "0.28.0",
                                   true,
                                   nullptr,
                                   describeInContext,
                                   render,
                                   isIdentity,
                                   nullptr,
                                   true,
                                   0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus hsvSaturationMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kHsvSaturation, action, handle, inArgs, outArgs);
}

// Kept for the life of the program, because hsvSaturationPlugin returns a pointer to it.
OfxPlugin g_record = pluginRecord("com.quenmark.HsvSaturation", setHost, hsvSaturationMain);

}  // namespace

OfxPlugin* hsvSaturationPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
