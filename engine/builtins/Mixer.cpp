// Mixer: a background with up to four layers over it, each with its own switch, blend mode,
// opacity and edge fill, blended in the order 1 to 4.

#include <string>

#include "engine/builtins/Builtins.h"
#include "engine/builtins/Compositing.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// Sets how many clips and parameter groups are defined and how far both render loops run. The
// description in kMixer spells the number out and has to follow by hand.
constexpr int kLayers = 4;

SuitesSlot g_suites;

// "layer2_opacity" for layer 2 and "opacity"; with an empty suffix the prefix of layer N's names.
std::string layerName(int layer, const char* suffix) {
  return "layer" + std::to_string(layer) + "_" + suffix;
}
std::string layerLabel(int layer) { return "Layer " + std::to_string(layer); }
// Layer 2 has three spellings that must not be mixed up: the clip "Layer2", the label "Layer 2"
// and the parameter prefix "layer2_".
std::string layerClip(int layer) { return "Layer" + std::to_string(layer); }

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Background", false);
  for (int n = 1; n <= kLayers; ++n) defineClip(s, effect, layerClip(n).c_str(), layerLabel(n).c_str(), true);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  for (int n = 1; n <= kLayers; ++n) {
    // This is both the group's own name and the parent name handed to each of the layer's
    // parameters, which puts them inside it.
    const std::string group = "layer" + std::to_string(n);
    defineParam(s, params, kOfxParamTypeGroup, group.c_str(), layerLabel(n).c_str());
    defineBooleanParam(s, params, layerName(n, "enable").c_str(), "Enabled", nullptr, true, group.c_str());
    defineBlendModeParam(s, params, layerName(n, "mode").c_str(), "Blend Mode", group.c_str());
    const std::string opacity = layerName(n, "opacity");
    defineDoubleParam(s, params, kOfxParamTypeDouble, opacity.c_str(), "Opacity", nullptr, 1.0, 0.0, 1.0,
                      group.c_str());
    setParamRange(s, params, opacity.c_str(), 0.0, 1.0);
    // An empty suffix gives the bare prefix, such as "layer2_". The render paths pass the same
    // prefix to readLayerBlend, so both sides have to build it through layerName.
    defineEdgeFill(s, params, layerName(n, ""), group.c_str());
  }
  return kOfxStatOK;
}

// Uses the output as the running result: the background goes in first, then each enabled and
// connected layer is blended onto it. A failure part way returns at once and leaves the output
// half built.
OfxStatus renderOnDevice(const Suites& s, OfxImageEffectHandle effect, double time, const ClipImage& output,
                         ClipImage& background) {
  const int w = output.bounds().width(), h = output.bounds().height();
  if (background.present() && !background.covers(w, h)) return kOfxStatFailed;
  // With no foreground and opacity 0 this only puts the background into the output.
  if (!blendOnDevice(s, output.data(), background.data(), nullptr, w, h, 0, 0.0f)) return kOfxStatFailed;
  // The background is in the output by now, so its image can go back before the layers are fetched
  // one at a time.
  background.release();
  // Declared outside the loop, so what layerOnDevice leaves in it is handed on to the next layer
  // instead of starting from null each time.
  void* scratch = nullptr;
  for (int n = 1; n <= kLayers; ++n) {
    // Tested before the ClipImage is made, so the picture of a layer that is switched off is not
    // fetched.
    if (readInt(s, effect, layerName(n, "enable").c_str(), time) == 0) continue;
    ClipImage layer(s, effect, layerClip(n).c_str(), time);
    if (!layer.present()) continue;
    const LayerBlend blend = readLayerBlend(s, effect, layerName(n, ""), time);
    if (!layer.covers(w, h)) return kOfxStatFailed;
    const void* picture = layerOnDevice(s, layer, blend.band, w, h, scratch);
    // The output is both background and destination, so layer 2 lands on the result of layer 1.
    // Changing the order of the loop would change the picture.
    if (!picture || !blendOnDevice(s, output.data(), output.data(), picture, w, h, blend.mode, blend.opacity))
      return kOfxStatFailed;
  }
  return kOfxStatOK;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage background(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  if (args.compute) return renderOnDevice(s, effect, args.time, output, background);

  const RowParallel parallel = hostRowParallel(s);
  fillWithBackground(parallel, output, args.window, background);
  background.release();
  // Skips the same layers as renderOnDevice, those switched off or not connected. Keep the two
  // loops in step, or the CPU and the device would show different pictures.
  for (int n = 1; n <= kLayers; ++n) {
    if (readInt(s, effect, layerName(n, "enable").c_str(), args.time) == 0) continue;
    ClipImage layer(s, effect, layerClip(n).c_str(), args.time);
    if (layer.present())
      blendLayerOnCpu(parallel, output, args.window, layer,
                      readLayerBlend(s, effect, layerName(n, ""), args.time));
  }
  return kOfxStatOK;
}

const PluginActions kMixer{"Mixer", "Background plus four layers, each with on/off, opacity and blend mode.",
                           "0.3.0", true,
                           nullptr, describeInContext,
                           render,  nullptr,
                           nullptr, false,
                           0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus mixerMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kMixer, action, handle, inArgs, outArgs);
}

// The identifier is what an OFX host recognises the plugin by, so it has to stay as it is even if
// the label in kMixer changes.
OfxPlugin g_record = pluginRecord("com.quenmark.Mixer", setHost, mixerMain);

}  // namespace

OfxPlugin* mixerPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
