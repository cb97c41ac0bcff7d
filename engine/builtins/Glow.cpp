// Glow: a glow around the bright parts of the picture, spread as a lens scatters light. The CPU
// pass is the picture library's glow; the compute pass drives the glow kernels level by level
// down a pyramid of ever smaller copies and back up, which costs less than one more full-size
// pass whatever the glow's size.

#include "engine/image/Glow.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// Hands the glow to the host as an OFX plugin and renders it by one of two routes. The host's
// calls arrive in glowMain, which passes them with the shared suites slot and the kGlow table to
// dispatch; the table leads on to describeInContext, isIdentity and render. Both render routes and
// the identity test take their values from readSettings at the time asked for, so they judge and
// draw the same glow. The slot has to receive the host through setHost before an action can use
// the suites.
SuitesSlot g_suites;

// Goes into the since parameter and into the action table, so that the two cannot drift apart.
constexpr const char* kSince = "0.28.0";

// The settings that reach the kernels as floats, bounded far past their sliders so that a stored
// graph cannot push them out of float; the others the glow bounds itself.
constexpr double kSettingLimit = 1e6;

// The names given to the parameters here are the ones readSettings looks up, so a renamed
// parameter has to change in both places.
OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  const struct {
    const char *name, *label, *hint;
    double value, displayMin, displayMax, min, max;
  } before[] = {
      {"threshold", "Threshold",
       "How bright a part of the picture has to be to glow (its brightest channel, as shown): 0 lets "
       "everything "
       "glow, 1 only white.",
       0.7, 0, 1, 0, 1},
      {"softness", "Softness",
       "How gently the glow fades in below the threshold: 0 cuts off sharply, 1 eases in.", 0.5, 0, 1, 0, 1},
      {"size", "Size", "About how far the glow reaches, in pixels.", 50, 2, 400, 0, 10000},
      {"spread", "Spread",
       "How the glow falls off: low keeps it tight around the light, 1 spreads it into a long, faint haze "
       "(as "
       "much light at every distance band, as a lens scatters it).",
       0.8, 0, 1, 0, 1},
      {"intensity", "Intensity", "How strong the glow is. 0 turns it off.", 1, 0, 4, 0, 100},
  };
  // The display range sets the slider and the second pair sets the hard limits: size slides from 2
  // to 400 but accepts typed values from 0 to 10000.
  for (const auto& d : before) {
    defineDoubleParam(s, params, kOfxParamTypeDouble, d.name, d.label, d.hint, d.value, d.displayMin,
                      d.displayMax);
    setParamRange(s, params, d.name, d.min, d.max);
  }
  // A colour has three components and defineParam takes no default, so white is written one
  // component at a time. When the parameter cannot be defined, the default is skipped.
  if (OfxPropertySetHandle tint =
          defineParam(s, params, kOfxParamTypeRGB, "tint", "Tint",
                      "Colors the glow. White leaves the glow the color of its light."))
    for (int c = 0; c < 3; ++c) s.property->propSetDouble(tint, kOfxParamPropDefault, c, 1.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "saturation", "Saturation",
      "The glow's color strength: 0 makes it white, 1 keeps its own color, higher is more colorful.", 1, 0,
      2);
  setParamRange(s, params, "saturation", 0, 4);
  // The stored value is the option's index, so the order of the labels matters: 0 is Screen and 1
  // is Add, which is what glowOnDevice tests for.
  defineChoiceParam(
      s, params, "blend", "Blend",
      "Screen puts the glow on softly, never past white. Add adds it as light: brighter, and it "
      "can clip.",
      {"Screen", "Add"}, 0);
  defineChoiceParam(s, params, "output", "Output",
                    "Picture with glow, or the glow alone (with an alpha, to put on with Merge: Normal looks "
                    "like Screen, Screen and Add are exact).",
                    {"Picture with glow", "Glow only"}, 0);
  defineBooleanParam(
      s, params, "linearLight", "Glow in linear light",
      "Makes the glow on the light itself, as a lens does (the picture decoded with Rec.709's 2.4 "
      "gamma, then encoded again): hotter cores and a cleaner falloff. Off: on the values as "
      "shown, the classic video glow.",
      true);
  defineSinceParam(s, params, kSince);
  return kOfxStatOK;
}

GlowSettings readSettings(const Suites& s, OfxImageEffectHandle effect, double time) {
  GlowSettings g;
  g.threshold = readDouble(s, effect, "threshold", time);
  g.softness = readDouble(s, effect, "softness", time);
  g.size = readDouble(s, effect, "size", time);
  g.intensity = readBounded(s, effect, "intensity", time, -kSettingLimit, kSettingLimit, 0.0);
  g.spread = readDouble(s, effect, "spread", time);
  // Starts as white, so a read that writes nothing leaves the glow's colour alone.
  double tint[3] = {1.0, 1.0, 1.0};
  readDoubles(s, effect, "tint", time, tint, 3);
  // The finite test has to come before the clamp: a NaN compares false with both limits and would
  // pass through std::clamp unchanged. One broken channel falls back to 1 while the other two keep
  // their values.
  for (int c = 0; c < 3; ++c)
    g.tint[c] = std::isfinite(tint[c]) ? std::clamp(tint[c], -kSettingLimit, kSettingLimit) : 1.0;
  // A broken saturation keeps the glow's own colour, as the picture library reads it.
  g.saturation = readBounded(s, effect, "saturation", time, -kSettingLimit, kSettingLimit, 1.0);
  // Folds stray indices onto the two options: a stored 5 reads as Add, a stored -1 as Screen.
  g.blend = readInt(s, effect, "blend", time) > 0 ? 1 : 0;
  g.output = readInt(s, effect, "output", time) > 0 ? 1 : 0;
  g.linearLight = readInt(s, effect, "linearLight", time) != 0;
  return g;
}

// Asks the same glowIdentity that glowOnDevice asks, on settings read the same way, so the answer
// to the host and the device's shortcut agree.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  return glowIdentity(readSettings(s, effect, time));
}

// The pyramid on the device: the light of the picture, its levels halved down and summed back up,
// and the final blend onto the source. Every scratch picture comes from the pass, so the device's
// buffer pool hands the same memory to the next frame instead of fresh, cleared buffers.
bool glowOnDevice(const Suites& s, const GlowSettings& g, const void* source, void* output, int w, int h) {
  // Nothing to add, but the output still has to be filled, so the source is copied.
  if (glowIdentity(g)) return copyOnDevice(s, source, output, w, h);
  // Index 0 stands for the full-size light and 1 to lastLevel for the smaller copies, so both size
  // lists must reach index lastLevel.
  const GlowLevels levels = glowLevels(g.size, g.spread, w, h);
  const int n = levels.lastLevel;
  const auto W = [&](int i) { return levels.widths[std::size_t(i)]; };
  const auto H = [&](int i) { return levels.heights[std::size_t(i)]; };

  // Holds the prefiltered picture. It serves twice, as the source of the first halving and as the
  // finest layer of the final blend, so no pass in between may write to it.
  void* light = temporaryPicture(s, w, h);
  if (!light) return false;
  // The threshold and softness are turned into the knee's terms once here, rather than for each
  // pixel in the kernel.
  const GlowKnee knee = glowKnee(g.threshold, g.softness);
  auto pre = kernelBlock<QmGlowPrefilterParams>(w, h);
  pre.linear = g.linearLight ? 1 : 0;
  pre.threshold = knee.threshold;
  pre.low = knee.low;
  pre.width = knee.width;
  pre.scale = knee.scale;
  pre.norm = knee.norm;
  if (!runKernel(s, qmGlowPrefilterId, w, h, light, source, nullptr, nullptr, pre)) return false;

  // level[i] is the picture of size W(i) x H(i), with the light at 0. The way up relies on this
  // indexing.
  std::vector<void*> level{light};
  // The kernel runs over the smaller picture's grid, and ow and oh tell it the size of the finer
  // picture it reads. With lastLevel 0 the loop does not run and the light is the whole glow.
  for (int i = 1; i <= n; ++i) {
    void* coarse = temporaryPicture(s, W(i), H(i));
    if (!coarse) return false;
    auto down = kernelBlock<QmGlowLevelParams>(W(i), H(i));
    down.ow = W(i - 1);
    down.oh = H(i - 1);
    if (!runKernel(s, qmGlowDownId, W(i), H(i), coarse, level.back(), nullptr, nullptr, down)) return false;
    level.push_back(coarse);
  }
  // Runs from the coarsest level to level 1, because each step adds the next coarser level, which
  // must already hold its own sum. With n = 3, level 3 is weighted alone, then 2 takes in 3, then
  // 1 takes in 2. Level 0 is left to the final kernel.
  for (int i = n; i >= 1; --i) {
    // False just for the coarsest level, which has nothing smaller to add: its coarse size is then
    // 0 and its second input null.
    const bool below = i < n;
    auto up = kernelBlock<QmGlowLevelParams>(W(i), H(i));
    up.ow = below ? W(i + 1) : 0;
    up.oh = below ? H(i + 1) : 0;
    up.haveCoarse = below ? 1 : 0;
    up.weight = levels.weights[std::size_t(i)];
    void* v = level[std::size_t(i)];
    // Reads and writes the same picture, so the sums need no further scratch memory, and the plain
    // halved level is gone afterwards.
    if (!runKernel(s, qmGlowUpId, W(i), H(i), v, v, below ? level[std::size_t(i) + 1] : nullptr, nullptr, up))
      return false;
  }

  // Level 1 now carries the sum of the whole pyramid. Without a pyramid the kernel is told so
  // through haveCoarse and works from the light alone.
  auto fin = kernelBlock<QmGlowFinalParams>(w, h);
  fin.ow = n > 0 ? W(1) : 0;
  fin.oh = n > 0 ? H(1) : 0;
  fin.haveCoarse = n > 0 ? 1 : 0;
  fin.linear = g.linearLight ? 1 : 0;
  fin.add = g.blend == 1 ? 1 : 0;
  fin.glowOnly = g.output == 1 ? 1 : 0;
  // An empty weight list gives the light its full weight instead of reading past the end.
  fin.w0 = levels.weights.empty() ? 1.0f : levels.weights[0];
  fin.saturation = float(g.saturation);
  fin.intensity = float(g.intensity);
  // The tint goes through the same linear-light switch as the picture, so that it multiplies
  // values of the same kind.
  for (int c = 0; c < 3; ++c) fin.tint[c] = glowToWorking(float(g.tint[c]), g.linearLight);
  // The one pass that writes the output on this road: a failure in an earlier step returns false
  // with the output untouched.
  return runKernel(s, qmGlowFinalId, w, h, output, source, n > 0 ? level[1] : nullptr, light, fin);
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // The first function is the CPU route and the second the device route. Both ignore the last
  // number they are handed.
  return renderWhole(
      s, effect, inArgs,
      [&](const ImageBuffer& source, ImageBuffer& output, double time, double) {
        glowImage(source, output, readSettings(s, effect, time), hostRowParallel(s));
      },
      [&](const void* source, void* output, int w, int h, double time, double) {
        return glowOnDevice(s, readSettings(s, effect, time), source, output, w, h);
      });
}

const PluginActions kGlow{"Glow",
                          "A glow around the bright parts of the picture, spread as a lens scatters light: "
                          "threshold, size, spread, tint.",
                          kSince,
                          true,
                          nullptr,
                          describeInContext,
                          render,
                          isIdentity,
                          nullptr,
                          true,
                          4};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus glowMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kGlow, action, handle, inArgs, outArgs);
}

// Lives as long as the program, since glowPlugin hands out its address.
OfxPlugin g_record = pluginRecord("com.quenmark.Glow", setHost, glowMain);

}  // namespace

OfxPlugin* glowPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
