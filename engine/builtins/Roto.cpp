// Roto: cuts the picture out with a shape drawn in the editor (corner and Bezier points, keyed
// over time, feathered per point and as a whole), carried by a connected tracker and by the node's
// own track; or renders the shape's matte as grey, which is what the renderer's masks use.

#include "engine/image/Roto.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites;

// Outline points farther out than this come from a motion that threw the shape off any frame
// (a point that does not map lands at 1e9); such an outline makes no matte rather than NaN.
constexpr double kMaxOutlineCoordinate = 1.0e8;
// A feather wider than any frame already spreads the edge over all of it.
constexpr double kMaxFeather = 1.0e5;

// The names declared here are the ones outlineAt, readMatte and isIdentity read back, so a renamed
// parameter must change in both places. Rendering takes the finished track texts, not the settings
// in the ownTracker group.
OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  defineTrackSmoothing(s, params, "Track");
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "smoothness", "Curve smoothness",
      "Corner points: 0 straight edges between them, 1 a smooth curve through them. Bezier points "
      "(Option / Alt-click a point in the viewer) follow their handles instead.",
      0.0, 0.0, 1.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "feather", "Feather",
      "Soft edge in pixels: positive softens outwards, negative inwards. Each point can add more or "
      "less of its own (drag its feather handle, or Option / Alt-drag the point).",
      0.0, -250.0, 500.0);
  defineChoiceParam(
      s, params, "keep", "Keep",
      "Inside: the picture inside the shape is kept and the rest cut away. Outside: the other way "
      "around, the shape cuts a hole.",
      {"Inside", "Outside"}, 0);
  // Hidden from the user but still read: readMatte combines it with keep, so a stored value of 1
  // goes on flipping the result.
  if (OfxPropertySetHandle invert = defineBooleanParam(s, params, "invert", "Invert",
                                                       "Keep the outside and cut the inside away.", false))
    s.property->propSetInt(invert, kOfxParamPropSecret, 0, 1);
  defineChoiceParam(s, params, "output", "Output",
                    "Cut out: the picture with everything outside the shape transparent, for Merge / Mixer. "
                    "Matte: the shape as gray.",
                    {"Cut out", "Matte"}, 0);
  defineParam(s, params, kOfxParamTypeGroup, "ownTracker", "Tracker inside the shape");
  defineChoiceParam(
      s, params, "motion", "Motion",
      "What the node's own tracker follows inside the shape. With a tracker connected as well, this "
      "adds on top of it.",
      {"Position", "Position, rotation, scale", "+ shear", "Perspective"}, 1, "ownTracker");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "maxPoints", "Points",
                    "How many tracking points to place inside the shape.", 80.0, 10.0, 300.0, "ownTracker");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "detail", "Point detail",
                    "How much detail a spot needs to get a point, relative to the most detailed spot.", 0.03,
                    0.0, 0.5, "ownTracker");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "minConfidence", "Use points above confidence",
                    "Points whose match is less certain than this (0-1) are ignored on that frame.", 0.75,
                    0.0, 1.0, "ownTracker");
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "patternSize", "Point pattern",
                    "Size of each point's pattern, in pixels.", 15.0, 5.0, 61.0, "ownTracker");
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "searchSize", "Point search area",
                    "How far each point is searched for on the next frame, in pixels.", 41.0, 9.0, 201.0,
                    "ownTracker");
  defineHiddenText(s, params, "qmRotoShape", "Shape", true);
  defineHiddenText(s, params, "qmTrack", "Own track", true);
  defineHiddenText(s, params, "qmData_Track", "Track Data", false);
  return kOfxStatOK;
}

// In OpenFX an identity effect is not rendered, so without a usable shape the keep, invert and
// output settings play no part. The time is ignored because the test looks at the stored shape as
// a whole, not at one frame's points.
bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double) {
  return !usableShape(decodeStoredShape(readString(s, effect, "qmRotoShape")));
}

// The closed polygon of the shape at `time`, moved by the tracks; empty without a usable shape.
RotoPoints outlineAt(const Suites& s, OfxImageEffectHandle effect, double time) {
  const RotoShape shape = decodeStoredShape(readString(s, effect, "qmRotoShape"));
  if (!usableShape(shape)) return {};
  RotoPoints points = shape.at(time);
  const std::optional<TrackData> connected = readTrack(s, effect, "qmData_Track", time);
  const std::optional<TrackData> own = decodeStoredTrack(readString(s, effect, "qmTrack"));
  Matrix3 motion;
  // An absent track goes in as a null pointer. The pointers refer to the two optionals above,
  // which must stay alive through the call.
  rotoMotion(connected ? &*connected : nullptr, own ? &*own : nullptr, time, motion);
  transformRotoPoints(points, motion);
  // Built after the move, so the curve is drawn through the points where they land rather than
  // being moved itself.
  RotoPoints outline = rotoOutline(points, readDouble(s, effect, "smoothness", time));
  // A coordinate of 1e9 fails the 1e8 limit, and NaN fails it too because a comparison with NaN is
  // false. One bad point drops the whole outline, since a polygon missing a corner would cut a
  // different shape.
  const bool placed = std::all_of(outline.begin(), outline.end(), [](const RotoPoint& p) {
    return std::fabs(p.pos.x) <= kMaxOutlineCoordinate && std::fabs(p.pos.y) <= kMaxOutlineCoordinate;
  });
  return placed ? outline : RotoPoints{};
}

// What both render paths need from the parameters, read once by readMatte so that the device and
// the CPU work from the same values.
struct MatteSettings {
  RotoPoints outline;
  double feather = 0.0;
  bool inverted = false;
  bool matteOnly = false;
};

MatteSettings readMatte(const Suites& s, OfxImageEffectHandle effect, double time) {
  MatteSettings m;
  m.outline = outlineAt(s, effect, time);
  const double feather = readDouble(s, effect, "feather", time);
  // NaN and infinity become 0, tested first because the clamp's comparisons cannot bring NaN into
  // range. Finite values keep their sign: 40 stays 40 and -300000 becomes -100000.
  m.feather = std::isfinite(feather) ? std::clamp(feather, -kMaxFeather, kMaxFeather) : 0.0;
  // Keep and invert cancel each other: Outside alone or invert alone gives true, both together
  // give false, the same as neither.
  m.inverted = (readChoice(s, effect, "keep", time, 2) == 1) != (readInt(s, effect, "invert", time) != 0);
  m.matteOnly = readChoice(s, effect, "output", time, 2) == 1;
  return m;
}

bool renderOnDevice(const Suites& s, const MatteSettings& m, const ClipImage& source,
                    const ClipImage& output) {
  const int w = output.bounds().width(), h = output.bounds().height();
  std::vector<float> packed;
  // Three floats a point in the order x, y, feather, so a 4-point outline packs 12. The kernel has
  // to unpack them in the same order.
  packed.reserve(m.outline.size() * 3);
  for (const RotoPoint& p : m.outline) {
    packed.push_back(float(p.pos.x));
    packed.push_back(float(p.pos.y));
    packed.push_back(float(p.feather));
  }
  auto block = kernelBlock<QmRotoParams>(w, h);
  // Counts points, while the last argument of runKernel below counts floats: 4 here goes with 12
  // there.
  block.n = int(m.outline.size());
  block.feather = float(m.feather);
  block.invert = m.inverted ? 1 : 0;
  block.matteOnly = m.matteOnly ? 1 : 0;
  // A missing source does not stop the render, so the kernel has to be told whether there is a
  // picture to read.
  block.haveSrc = source.present() ? 1 : 0;
  return runKernel(s, qmRotoId, w, h, output.data(), source.data(), nullptr, nullptr, block,
                   packed.empty() ? nullptr : packed.data(), int(packed.size()));
}

void renderOnCpu(const MatteSettings& m, const ClipImage& source, const ClipImage& output) {
  const PixelRect& b = output.bounds();
  std::vector<float> matte;
  // The matte is given a size but no origin, so its first value belongs to the pixel at b.x1,
  // b.y1.
  rotoMatte(m.outline, m.feather, b.width(), b.height(), matte);
  forEachRow(output, b, [&](int y, int x1, int x2, float* out) {
    // With y1 = 10 and a width of 100, row 12 starts at value 200. Both factors are widened before
    // the multiplication so that a large frame cannot overflow int.
    const float* row = matte.data() + std::size_t(y - b.y1) * std::size_t(b.width());
    for (int x = x1; x < x2; ++x, out += 4) {
      const float v = m.inverted ? 1.0f - row[x - b.x1] : row[x - b.x1];
      // The source is not looked at here, so a matte comes out even with no picture connected. The
      // continue still advances out, which moves in the loop header.
      if (m.matteOnly) {
        out[0] = out[1] = out[2] = v;
        out[3] = 1.0f;
        continue;
      }
      // Alpha is scaled with the colour, which keeps premultiplied pixels premultiplied: (0.8,
      // 0.8, 0.8, 1) at v = 0.5 gives (0.4, 0.4, 0.4, 0.5). Where the source has no pixel the
      // output is transparent black.
      const float* in = source.pixelOrNull(x, y);
      for (int k = 0; k < 4; ++k) out[k] = in ? in[k] * v : 0.0f;
    }
  });
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const MatteSettings m = readMatte(s, effect, args.time);
  if (!args.compute) {
    renderOnCpu(m, source, output);
    return kOfxStatOK;
  }
  // renderOnDevice passes the output's width and height and no separate size for the source, so a
  // source that does not cover them is turned away here. The CPU path looks pixels up one by one
  // and needs no such test. A missing source passes.
  if (source.present() && !source.covers(output.bounds().width(), output.bounds().height()))
    return kOfxStatFailed;
  return renderOnDevice(s, m, source, output) ? kOfxStatOK : kOfxStatFailed;
}

// Filled by position: a handler's place in the list, not its name, decides which action it
// answers.
const PluginActions kRoto{
    "Roto",
    "Draw a shape to cut the picture out: curves, feather per point, keyed over time, carried "
    "by any tracker.",
    "0.17.0",
    true,
    nullptr,
    describeInContext,
    render,
    isIdentity,
    nullptr,
    false,
    2};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus rotoMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kRoto, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.Roto", setHost, rotoMain);

}  // namespace

// The record has static storage, so the pointer stays good while the library is loaded and the
// caller must not free it.
OfxPlugin* rotoPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
