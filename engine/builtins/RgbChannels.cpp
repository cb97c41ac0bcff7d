// RGB Separator passes one channel of its picture on as grey; RGB Combiner builds a picture from
// the red of one input, the green of a second and the blue of a third. They work as a pair, so
// they share this file and its suites.

#include <algorithm>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// One slot for both plugins: each record carries the same setHost, so a host set through either
// one serves both.
SuitesSlot g_suites;

OfxStatus describeSeparator(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  // The order of the options is the order of the floats in a pixel, so the chosen index is used
  // directly as the channel, with 3 for alpha.
  defineChoiceParam(s, paramSetOf(s, effect), "channel", "Channel",
                    "The channel passed on, as a gray picture (alpha kept; Alpha: the alpha as gray).",
                    {"Red", "Green", "Blue", "Alpha"}, 0);
  return kOfxStatOK;
}

OfxStatus renderSeparator(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  // The 4 is the number of options. The result indexes a pixel's four floats below, so it has to
  // stay within 0 to 3.
  const int channel = readChoice(s, effect, "channel", args.time, 4);

  if (args.compute) {
    const int w = output.bounds().width(), h = output.bounds().height();
    // The kernel runs over the whole output, not just the render window, so a connected source
    // must cover all of it.
    if (source.present() && !source.covers(w, h)) return kOfxStatFailed;
    auto block = kernelBlock<QmSeparateParams>(w, h);
    block.channel = channel;
    // A missing source is no failure: the kernel still runs and learns from this flag that there
    // is nothing to read.
    block.haveSrc = source.present() ? 1 : 0;
    return runKernel(s, qmSeparateId, w, h, output.data(), source.data(), nullptr, nullptr, block)
               ? kOfxStatOK
               : kOfxStatFailed;
  }
  forEachRow(output, args.window, [&](int y, int x1, int x2, float* out) {
    // The output pointer advances in the loop head, so the continue below moves on to the next
    // pixel correctly.
    for (int x = x1; x < x2; ++x, out += 4) {
      const float* in = source.pixelOrNull(x, y);
      // Where the source has no pixel the output becomes transparent black; it has to be written,
      // or old memory would show.
      if (!in) {
        std::fill(out, out + 4, 0.0f);
        continue;
      }
      // A pixel (0.2, 0.5, 0.8, 0.6) gives (0.5, 0.5, 0.5, 0.6) for Green and (0.6, 0.6, 0.6, 1)
      // for Alpha.
      const float v = in[channel];
      out[0] = out[1] = out[2] = v;
      // The alpha shown as gray is made solid; keeping its own alpha would make the dark parts
      // see-through as well.
      out[3] = channel == 3 ? 1.0f : in[3];
    }
  });
  return kOfxStatOK;
}

// The Combiner's inputs in the order of the channels they give.
constexpr const char* kChannelClips[3] = {kOfxImageEffectSimpleSourceClipName, "Green", "Blue"};

// The first clip carries the standard OFX source name and only its label says Red, so code has to
// look it up through kChannelClips and not as "Red".
OfxStatus describeCombiner(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kChannelClips[0], "Red", false);
  defineClip(s, effect, kChannelClips[1], "Green", true);
  defineClip(s, effect, kChannelClips[2], "Blue", true);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  return kOfxStatOK;
}

OfxStatus renderCombiner(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage inputs[3];
  // Index c is at once the input and the channel it gives, here and in the loops below.
  for (int c = 0; c < 3; ++c) inputs[c] = ClipImage(s, effect, kChannelClips[c], args.time);

  if (args.compute) {
    const int w = output.bounds().width(), h = output.bounds().height();
    // Inputs that are not connected are skipped; the flags below tell the kernel which ones to
    // leave out.
    for (const ClipImage& in : inputs)
      if (in.present() && !in.covers(w, h)) return kOfxStatFailed;
    auto block = kernelBlock<QmCombineParams>(w, h);
    block.have0 = inputs[0].present() ? 1 : 0;
    block.have1 = inputs[1].present() ? 1 : 0;
    block.have2 = inputs[2].present() ? 1 : 0;
    return runKernel(s, qmCombineId, w, h, output.data(), inputs[0].data(), inputs[1].data(),
                     inputs[2].data(), block)
               ? kOfxStatOK
               : kOfxStatFailed;
  }
  forEachRow(output, args.window, [&](int y, int x1, int x2, float* out) {
    for (int x = x1; x < x2; ++x, out += 4) {
      // Starts at zero, so a channel whose input is missing or has no pixel here stays black, and
      // with no input at all the pixel is transparent.
      float pixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      const float* red = inputs[0].pixelOrNull(x, y);
      if (red) pixel[0] = red[0], pixel[3] = red[3];
      // Alpha is the red input's where it gave red, else the largest of the others'.
      for (int c = 1; c < 3; ++c)
        if (const float* in = inputs[c].pixelOrNull(x, y)) {
          // Each input gives only the channel of its own number; its other two colors are ignored.
          pixel[c] = in[c];
          // With no red pixel, green alpha 0.4 and blue alpha 0.9 give 0.9. With a red alpha of
          // 0.3 the result is 0.3, whatever the others hold.
          if (!red) pixel[3] = std::max(pixel[3], in[3]);
        }
      std::copy(pixel, pixel + 4, out);
    }
  });
  return kOfxStatOK;
}

const PluginActions kSeparator{
    "RGB Separator",
    "Splits the picture into red, green and blue, each on its own branch, combined again by an RGB Combiner.",
    "0.18.0",
    true,
    nullptr,
    describeSeparator,
    renderSeparator,
    nullptr,
    nullptr,
    false,
    0};
const PluginActions kCombiner{"RGB Combiner",
                              "Builds a picture from three: red from Red, green from Green, blue from Blue.",
                              "0.18.0",
                              true,
                              nullptr,
                              describeCombiner,
                              renderCombiner,
                              nullptr,
                              nullptr,
                              false,
                              0};

// Used by both records; a second call from the other plugin only stores the host again in the same
// slot.
void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus separatorMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                        OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kSeparator, action, handle, inArgs, outArgs);
}

OfxStatus combinerMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kCombiner, action, handle, inArgs, outArgs);
}

// Each record has its own identifier and main function, and these lead to separate action tables;
// only the suites are shared.
OfxPlugin g_separator = pluginRecord("com.quenmark.RGBSeparator", setHost, separatorMain);
OfxPlugin g_combiner = pluginRecord("com.quenmark.RGBCombiner", setHost, combinerMain);

}  // namespace

// Both functions return the address of a static record, which stays owned by this library.
OfxPlugin* rgbSeparatorPlugin() { return &g_separator; }
OfxPlugin* rgbCombinerPlugin() { return &g_combiner; }

}  // namespace nuvrel::builtins
