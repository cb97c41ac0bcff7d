// Curves: an RGB curve, a curve for each channel and a Luminance curve over one picture.

#include "engine/image/Curves.h"

#include <array>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/ColorNodes.h"
#include "engine/builtins/Frame.h"

namespace nuvrel::builtins {

namespace {

// setHost stores the host here and curvesMain hands the slot to dispatch, which loads the suites
// into it and reads them back for each action.
SuitesSlot g_suites;

// render builds the tables with this many entries, and curvesBlock packs them and tells the kernel
// the same number. The three must agree, or the kernel would look up the wrong entries.
constexpr int kTableSize = 4096;
// A stored curve with more points than the editor can make is read no further than this.
constexpr int kMostPoints = 256;

using CurveSet = std::array<Curve, kCurveChannelCount>;

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  // The position in this list is the curve's index. readCurves and curvesBlock count channels in
  // the same order, so a reordering has to be made everywhere at once.
  const std::vector<CurveLook> looks = {{curveChannelName(0), {0.85, 0.85, 0.85}},
                                        {curveChannelName(1), {0.9, 0.3, 0.3}},
                                        {curveChannelName(2), {0.35, 0.8, 0.4}},
                                        {curveChannelName(3), {0.35, 0.55, 0.95}},
                                        {curveChannelName(4), {0.65, 0.65, 0.65}}};
  defineCurveParam(s, params, "curves", "Curves",
                   "Click the graph to add a point (up to 16) and drag it; drag a point off the graph or "
                   "Cmd / Ctrl-click it to remove it. RGB moves all three channels, Red, Green and Blue one "
                   "each, Luminance the brightness alone while the colors stay.",
                   "curves", looks, true);
  // Without the suite the curves stay without points, which reads as no change.
  OfxParamHandle curves = nullptr;
  // The points are added to the descriptor as the default curves, one identity per channel. The
  // final false asks for no animation key.
  if (s.parametric && s.parameter->paramGetHandle(params, "curves", &curves, nullptr) == kOfxStatOK && curves)
    for (int index = 0; index < kCurveChannelCount; ++index)
      for (const CurvePoint& point : identityCurve())
        s.parametric->parametricParamAddControlPoint(curves, index, 0.0, point.x, point.y, false);
  defineBooleanParam(
      s, params, "toneOnly", "RGB curves change tone only",
      "The RGB, Red, Green and Blue curves change brightness and contrast alone, so an S curve "
      "adds contrast without adding saturation or shifting colors.",
      false);
  return kOfxStatOK;
}

// Each curve starts as the identity before readCurvePoints is given it to fill. render and
// isIdentity both use this function, so they judge the same points.
CurveSet readCurves(const Suites& s, OfxImageEffectHandle effect, double time) {
  CurveSet curves;
  for (int index = 0; index < kCurveChannelCount; ++index) {
    curves[std::size_t(index)] = identityCurve();
    readCurvePoints(s, effect, "curves", index, time, kMostPoints, curves[std::size_t(index)]);
  }
  return curves;
}

// Fills the parameter block for the kernel and, through packTable, the table data that goes with
// it. The block says which channels take part and carries their slopes; the curve values
// themselves travel in data.
QmCurvesParams curvesBlock(const CurveTables& tables, int w, int h, std::vector<float>& data) {
  auto block = kernelBlock<QmCurvesParams>(w, h);
  block.size = kTableSize;
  block.haveSrc = 1;
  block.toneOnly = tables.toneOnly ? 1 : 0;
  for (int c = 0; c < kCurveChannelCount; ++c) {
    const CurveTable& table = tables.tables[std::size_t(c)];
    // A channel that packTable turns down is skipped, so its on flag and slopes keep what
    // kernelBlock gave them.
    if (!packTable(table.values, c, kTableSize, kCurveChannelCount, data)) continue;
    block.on[c] = 1;
    block.slopeLow[c] = table.slopeLow;
    block.slopeHigh[c] = table.slopeHigh;
  }
  return block;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  // The parameters are read inside the callback, at the time renderPixelwise passes in. One set of
  // tables is handed over together with both curvesPixel and the kernel, so the two ways of
  // rendering share the same curves and the same toneOnly choice.
  return renderPixelwise(s, effect, inArgs, [&](double time) {
    const bool toneOnly = readInt(s, effect, "toneOnly", time) != 0;
    return tablePass(curveTables(readCurves(s, effect, time), toneOnly, kTableSize), curvesPixel, qmCurvesId,
                     curvesBlock);
  });
}

// One changed curve is enough to need a render. toneOnly isn't asked, since it only says how the
// curves act and identity curves have nothing to apply. The loop may run directly over the
// returned set because the temporary lives until the loop ends.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  for (const Curve& curve : readCurves(s, effect, time))
    if (!isIdentityCurve(curve)) return false;
  return true;
}

// Positional values in the order of PluginActions. The null handlers are allowed: route and
// describeCommon test the optional ones before calling, and with no handler for other actions the
// host gets the default reply.
const PluginActions kCurves{"Curves",
                            "An RGB curve, a curve for each channel and a Luminance curve, drawn over the "
                            "histogram of the picture.",
                            "0.27.0",
                            true,
                            nullptr,
                            describeInContext,
                            render,
                            isIdentity,
                            nullptr,
                            true,
                            0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

// Exceptions from reading or rendering end in dispatch, which answers with a status instead.
OfxStatus curvesMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                     OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kCurves, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.Curves", setHost, curvesMain);

}  // namespace

// The record has static storage, so the pointer stays valid while the library is loaded and must
// not be freed.
OfxPlugin* curvesPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
