// Color Warper: Hue vs Hue, Hue vs Saturation and Hue vs Luminance curves over one picture.

#include <array>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"
#include "engine/image/HueCurves.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites;

constexpr int kTableSize = 4096;
// A stored curve with more points than the editor can make is read no further than this.
constexpr int kMostPoints = 64;
// The chroma from which a pixel takes the curves in full, as the CPU operation weighs it.
constexpr float kFullChroma = 0.15f;

using HueCurveSet = std::array<Curve, kHueCurveCount>;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineSinceParam(s, params, "0.28.0");
  const std::vector<CurveLook> looks = {{hueCurveName(0), {0.85, 0.85, 0.85}},
                                        {hueCurveName(1), {0.9, 0.55, 0.3}},
                                        {hueCurveName(2), {0.75, 0.75, 0.55}}};
  // No points: a curve without any changes nothing.
  defineCurveParam(
      s, params, "hueCurves", "Curves",
      "Across is the input hue (red, yellow, green, cyan, blue, magenta and round to red), up and "
      "down what happens to it: Hue vs Hue turns that hue, Hue vs Saturation makes it richer or "
      "grayer, Hue vs Luminance brighter or darker. Grays are never changed.",
      "huecurves", looks, false);
  return kOfxStatOK;
}

HueCurveSet readCurves(const Suites& s, OfxImageEffectHandle effect, double time) {
  HueCurveSet curves;
  for (int index = 0; index < kHueCurveCount; ++index)
    readCurvePoints(s, effect, "hueCurves", index, time, kMostPoints, curves[std::size_t(index)]);
  return curves;
}

QmHueCurvesParams hueCurvesBlock(const HueCurveTables& tables, int w, int h, std::vector<float>& data) {
  auto block = kernelBlock<QmHueCurvesParams>(w, h);
  block.size = kTableSize;
  block.haveSrc = 1;
  block.fullChroma = kFullChroma;
  for (int c = 0; c < kHueCurveCount; ++c)
    block.on[c] =
        packTable(tables.tables[std::size_t(c)].values, c, kTableSize, kHueCurveCount, data) ? 1 : 0;
  return block;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  return renderPixelwise(s, effect, inArgs, [&](double time) {
    return tablePass(hueCurveTables(readCurves(s, effect, time), kTableSize), hueCurvesPixel, qmHueCurvesId,
                     hueCurvesBlock);
  });
}

bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  for (const Curve& curve : readCurves(s, effect, time))
    if (!isIdentityHueCurve(curve)) return false;
  return true;
}

const PluginActions kColorWarper{
    "Color Warper",
    "Hue vs Hue, Hue vs Saturation and Hue vs Luminance curves that turn one range "
    "of hues, make it richer or grayer, brighter or darker.",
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

OfxStatus colorWarperMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                          OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kColorWarper, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.ColorWarper", setHost, colorWarperMain);

}  // namespace

OfxPlugin* colorWarperPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
