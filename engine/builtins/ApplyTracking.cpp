// Apply Tracking: moves the picture with a connected tracker's motion, part by part, each part
// switchable and with an offset of its own, following the motion or holding the feature still.

#include <cmath>
#include <cstring>
#include <string>

#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"
#include "engine/image/Homography.h"
#include "engine/image/TrackedTransforms.h"

namespace nuvrel::builtins {

namespace {

// Filled by setHost and passed to dispatch with every action.
SuitesSlot g_suites;

// One part of the motion: the names of its switch and offset parameters, and how they are shown.
// The display bounds only reach the parameter's definition; motionAt uses an offset as read,
// without holding it to them.
struct Part {
  const char* use;
  const char* offset;
  const char* label;
  double displayMin, displayMax;
  const char* unit;
};

// In the order of MotionParts and MotionOffsets.
constexpr Part kParts[6] = {
    {"useX", "offsetX", "X", -500.0, 500.0, "pixels"},
    {"useY", "offsetY", "Y", -500.0, 500.0, "pixels"},
    {"useRotation", "offsetRotation", "Rotation", -180.0, 180.0, "degrees, clockwise"},
    {"useScale", "offsetScale", "Scale", -100.0, 100.0, "percent"},
    {"useShearX", "offsetShearX", "Shear X", -100.0, 100.0, "percent"},
    {"useShearY", "offsetShearY", "Shear Y", -100.0, 100.0, "percent"},
};

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  // The order of the options matters: motionAt takes index 1 as Stabilize.
  defineChoiceParam(s, params, "mode", "Track",
                    "Follow: the picture moves with the tracked motion. Stabilize: the opposite, holding the "
                    "tracked feature still.",
                    {"Follow", "Stabilize"}, 0);
  defineTrackSmoothing(s, params, "Track");
  // Two loops rather than one, so that all the switches are defined before the first offset.
  for (const Part& p : kParts)
    defineBooleanParam(s, params, p.use, ("Use " + std::string(p.label)).c_str(),
                       "Take this part of the tracked motion. A point track (Tracker 2D) only has X and Y.",
                       true);
  for (const Part& p : kParts)
    defineDoubleParam(s, params, kOfxParamTypeDouble, p.offset, (std::string(p.label) + " offset").c_str(),
                      ("Added to the tracked " + std::string(p.label) + ", in " + p.unit + ".").c_str(), 0.0,
                      p.displayMin, p.displayMax);
  // Holds the tracking data that motionAt reads back under this same name.
  defineHiddenText(s, params, "qmData_Track", "Track Data", false);
  return kOfxStatOK;
}

// The node's motion at `time` about `centre`, as (m0, m1, m2 / m3, m4, m5).
Affine2x3 motionAt(const Suites& s, OfxImageEffectHandle effect, double time, Vec2 centre) {
  bool use[6];
  double offsets[6];
  for (int i = 0; i < 6; ++i) {
    use[i] = readInt(s, effect, kParts[i].use, time) != 0;
    offsets[i] = readDouble(s, effect, kParts[i].offset, time);
  }
  // Filled by position, so kParts, MotionParts and MotionOffsets must keep one order; swapping two
  // rows in one of them would apply a switch or offset to the wrong part.
  const MotionParts parts{use[0], use[1], use[2], use[3], use[4], use[5]};
  const MotionOffsets added{offsets[0], offsets[1], offsets[2], offsets[3], offsets[4], offsets[5]};
  // Without a readable track, an empty one stands in and the motion is still worked out.
  const TrackData track = readTrack(s, effect, "qmData_Track", time).value_or(TrackData{});
  Affine2x3 m;
  trackAffine(track, time, readInt(s, effect, "mode", time) == 1, parts, added, centre, m);
  return m;
}

bool isIdentity(const Suites& s, OfxImageEffectHandle effect, double time) {
  // The origin serves as centre here: where nothing is turned, scaled or sheared, the centre makes
  // no difference, and otherwise the motion is no identity anyway.
  const Affine2x3 m = motionAt(s, effect, time, {0.0, 0.0});
  // How far each entry is from the identity (1, 0, 0 / 0, 1, 0).
  const double off[6] = {m[0] - 1.0, m[1], m[2], m[3], m[4] - 1.0, m[5]};
  // The negated comparison makes a NaN entry count as motion, so the frame is rendered and not
  // passed through.
  for (double v : off)
    if (!(std::fabs(v) < 1e-9)) return false;
  return true;
}

// The warp of the motion; none when it squeezes the picture to nothing.
std::optional<Warp> warpOf(const Affine2x3& m) {
  // The factor by which the motion scales areas: a scale of 0.5 both ways gives 0.25, a scale of 0
  // gives 0. The negated test below also turns away NaN.
  const double det = m[0] * m[4] - m[1] * m[3];
  Matrix3 inverse;
  if (!(std::fabs(det) > 1e-12) || !invert3x3({m[0], m[1], m[2], m[3], m[4], m[5], 0.0, 0.0, 1.0}, inverse))
    return std::nullopt;
  Warp warp;
  // The inverse is needed because the warp looks up a source position for each output pixel: with
  // a motion of 10 pixels to the right, output x = 30 reads source x = 20.
  warp.map = sampleMap(inverse);
  return warp;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  // Only a missing output fails here; the source goes to renderWarp without a check.
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const PixelRect& b = output.bounds();
  // Rotation, scale and shear work about the middle of the output: bounds of 0 to 1920 and 0 to
  // 1080 give (960, 540).
  const Vec2 centre{(b.x1 + b.x2) / 2.0, (b.y1 + b.y2) / 2.0};
  return renderWarp(s, args, source, output, warpOf(motionAt(s, effect, args.time, centre)));
}

// What dispatch works from. The entries go by position, and the null ones are slots this node
// leaves empty.
const PluginActions kApplyTracking{
    "Apply Tracking",
    "Moves the picture with tracking data, using the parts you choose, plus offsets.",
    "0.9.0",
    true,
    nullptr,
    describeInContext,
    render,
    isIdentity,
    nullptr,
    false,
    0};

// A plain function because the OFX record holds C function pointers, which carry no object; the
// host therefore ends up in the file's g_suites.
void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus applyTrackingMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kApplyTracking, action, handle, inArgs, outArgs);
}

// Has static storage because the host goes on using the pointer that applyTrackingPlugin returns.
// Hosts know the plug-in by its identifier, so changing it would cut off saved projects.
OfxPlugin g_record = pluginRecord("com.quenmark.ApplyTracking", setHost, applyTrackingMain);

}  // namespace

OfxPlugin* applyTrackingPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
