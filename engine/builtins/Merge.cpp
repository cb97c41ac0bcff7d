// Merge: a Foreground laid over a Background with an opacity and a blend mode, its see-through
// parts optionally filled from its edges first.

#include "engine/builtins/Builtins.h"
#include "engine/builtins/Compositing.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// Written by setHost and read by dispatch; a render itself keeps nothing between calls.
SuitesSlot g_suites;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Background", false);
  defineClip(s, effect, "Foreground", "Foreground", true);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineBlendModeParam(s, params, "mode", "Blend Mode", nullptr);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "opacity", "Opacity", nullptr, 1.0, 0.0, 1.0);
  setParamRange(s, params, "opacity", 0.0, 1.0);
  // The name prefix has to equal the one render gives to readLayerBlend, or the edge fill's
  // settings would not be found.
  defineEdgeFill(s, params, "", nullptr);
  return kOfxStatOK;
}

// Only a missing output fails outright. Without a Foreground both paths still run and deliver the
// background alone.
OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  const LayerBlend blend = readLayerBlend(s, effect, "", args.time);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage background(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  ClipImage foreground(s, effect, "Foreground", args.time);

  // The device path works on the full output size and ignores args.window, so each connected input
  // has to cover that whole size.
  if (args.compute) {
    const int w = output.bounds().width(), h = output.bounds().height();
    if ((background.present() && !background.covers(w, h)) ||
        (foreground.present() && !foreground.covers(w, h)))
      return kOfxStatFailed;
    void* scratch = nullptr;
    const void* fg = foreground.present() ? layerOnDevice(s, foreground, blend.band, w, h, scratch) : nullptr;
    // A null fg has two meanings: nothing is connected, which is fine, or the layer could not be
    // prepared, which has to fail instead of quietly showing the background alone.
    if (foreground.present() && !fg) return kOfxStatFailed;
    return blendOnDevice(s, output.data(), background.data(), fg, w, h, blend.mode, blend.opacity)
               ? kOfxStatOK
               : kOfxStatFailed;
  }
  const RowParallel parallel = hostRowParallel(s);
  // This has to come first: blendLayerOnCpu gets no background of its own and blends onto what
  // already stands in the output.
  fillWithBackground(parallel, output, args.window, background);
  if (foreground.present()) blendLayerOnCpu(parallel, output, args.window, foreground, blend);
  return kOfxStatOK;
}

// Filled by position. The two nulls after render are the places where Position puts its isIdentity
// and other handlers, so Merge has no identity test and renders even at opacity 0.
const PluginActions kMerge{"Merge", "Foreground over Background with opacity and blend mode.",
                           "0.3.0", true,
                           nullptr, describeInContext,
                           render,  nullptr,
                           nullptr, false,
                           0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus mergeMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kMerge, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.Merge", setHost, mergeMain);

}  // namespace

// The record is static, so the pointer stays valid for as long as the plugin is loaded and the
// caller must not free it.
OfxPlugin* mergePlugin() { return &g_record; }

}  // namespace nuvrel::builtins
