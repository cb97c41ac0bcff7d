// Corner Pin: warps the picture in perspective so that its four corners land on four pins, set by
// hand or taken from a Tracker Corner Pin, after an optional soft crop. With "Picture edges" the
// corners start where the nodes above left the picture's edges, which the renderer hands in.

#include <cmath>
#include <cstring>

#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"

namespace nuvrel::builtins {

namespace {

SuitesSlot g_suites;

constexpr const char* kCornerParams[4] = {"cornerBL", "cornerBR", "cornerTR", "cornerTL"};
constexpr const char* kCornerLabels[4] = {"Bottom Left", "Bottom Right", "Top Right", "Top Left"};
constexpr const char* kCropParams[4] = {"cropLeft", "cropRight", "cropBottom", "cropTop"};
constexpr const char* kCropLabels[4] = {"Crop left", "Crop right", "Crop bottom", "Crop top"};

void describeMore(const Suites& s, OfxPropertySetHandle descriptor) {
  s.property->propSetInt(descriptor, kQuenmarkWantsInputQuad, 0, 1);
}

OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Source", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  if (OfxPropertySetHandle start = defineChoiceParam(
          s, params, "cornerStart", "Corners at",
          "Picture edges: the corners start at the edges of the incoming picture (after a Crop, Position or "
          "Corner Pin), so a letterbox cropped off isn't pinned along. Frame edges: they start at the "
          "frame's "
          "corners, whatever was cropped.",
          {"Frame edges", "Picture edges"}, 0))
    s.property->propSetString(start, "QuenmarkNewNodeValue", 0, "Picture edges");
  if (OfxPropertySetHandle mode = defineChoiceParam(
          s, params, "pinMode", "Track",
          "Follow track: the corners move with the tracked points (plus the sliders). Pin to track: the "
          "picture's corners land on the tracked points (plus the sliders).",
          {"Follow track", "Pin to track"}, 0))
    s.property->propSetString(mode, "QuenmarkNeedsData", 0, "Pins");
  defineTrackSmoothing(s, params, "Pins");
  if (OfxPropertySetHandle map = defineParam(s, params, kOfxParamTypeString, "cornerMap", "Corner mapping")) {
    s.property->propSetString(map, kOfxParamPropDefault, 0, "0123");
    s.property->propSetInt(map, kOfxParamPropAnimates, 0, 0);
    s.property->propSetString(map, "QuenmarkWidget", 0, "cornermap");
    s.property->propSetString(map, "QuenmarkNeedsData", 0, "Pins");
  }
  for (int i = 0; i < 4; ++i)
    defineDoubleParam(
        s, params, kOfxParamTypeDouble2D, kCornerParams[i], kCornerLabels[i],
        "Corner offset in pixels from the picture's corner (after its crop), or from the tracked "
        "point when pinned. Drag a corner, or a side to move its two corners together.",
        0.0, -1000.0, 1000.0);
  defineParam(s, params, kOfxParamTypeGroup, "cropGroup", "Crop");
  for (int i = 0; i < 4; ++i)
    defineDoubleParam(
        s, params, kOfxParamTypeDouble, kCropParams[i], kCropLabels[i],
        "Pixels cut from this side of the picture before it is pinned (transparent). The corners "
        "then belong to the cropped picture.",
        0.0, 0.0, 1000.0, "cropGroup");
  defineDoubleParam(s, params, kOfxParamTypeDouble, "cropSoftness", "Crop softness",
                    "Fades the cropped edges in over this many pixels, inwards.", 0.0, 0.0, 500.0,
                    "cropGroup");
  defineHiddenText(s, params, "qmData_Pins", "Track Data", false);
  return kOfxStatOK;
}

// The quad that is pinned, and the crop on the source.
struct CropRect {
  PictureQuad quad;
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  double softness = 0.0;
  bool on = false;
  bool empty() const { return !(x0 < x1 && y0 < y1); }
};

double atLeastZero(double v) { return v > 0.0 ? v : 0.0; }

CropRect cropRect(const Suites& s, OfxImageEffectHandle effect, double time, double w, double h,
                  const std::optional<PictureQuad>& incoming) {
  double crops[4];
  for (int i = 0; i < 4; ++i) crops[i] = atLeastZero(readDouble(s, effect, kCropParams[i], time));
  const bool pictureEdges = readInt(s, effect, "cornerStart", time) == 1;
  const CornerPinSource source = cornerPinSource(incoming.value_or(frameQuad(w, h)), pictureEdges, w, h,
                                                 crops[0], crops[1], crops[2], crops[3]);
  CropRect r;
  r.quad = source.quad;
  r.x0 = source.cropMin.x;
  r.y0 = source.cropMin.y;
  r.x1 = source.cropMax.x;
  r.y1 = source.cropMax.y;
  r.softness = atLeastZero(readDouble(s, effect, "cropSoftness", time));
  r.on = crops[0] > 0.0 || crops[1] > 0.0 || crops[2] > 0.0 || crops[3] > 0.0 || r.softness > 0.0;
  return r;
}

Corners pins(const Suites& s, OfxImageEffectHandle effect, double time, const CropRect& crop) {
  Corners offsets;
  for (int i = 0; i < 4; ++i) {
    double v[2] = {0.0, 0.0};
    readDoubles(s, effect, kCornerParams[i], time, v, 2);
    offsets[std::size_t(i)] = {v[0], v[1]};
  }
  const CornerMap map = parseCornerMap(readString(s, effect, "cornerMap"));
  const std::optional<TrackData> track = readTrack(s, effect, "qmData_Pins", time);
  Corners out;
  cornerPinCorners(crop.quad.corners, offsets, track ? &*track : nullptr,
                   readInt(s, effect, "pinMode", time) == 1, map, time, out);
  return out;
}

Matrix3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

// The warp of the pin homography, sampling pixel centres taken from the output's corner and
// positions in the source taken from its own; none when the crop leaves nothing or the pins
// cannot be reached.
std::optional<Warp> pinWarp(const CropRect& crop, const Corners& to, const ClipImage& source,
                            const ClipImage& output) {
  Matrix3 forward, inverse;
  if (crop.empty() || !homography(crop.quad.corners, to, forward) || !invert3x3(forward, inverse))
    return std::nullopt;
  const double sx = source.bounds().x1, sy = source.bounds().y1;
  Matrix3 m, shifted;
  multiply3x3(sampleMap(inverse), translation(-output.bounds().x1, -output.bounds().y1), shifted);
  multiply3x3(translation(sx, sy), shifted, m);
  Warp warp;
  warp.map = m;
  warp.cropOn = crop.on;
  const double rect[4] = {crop.x0 + sx, crop.y0 + sy, crop.x1 + sx, crop.y1 + sy};
  std::copy(rect, rect + 4, warp.crop);
  warp.cropSoftness = crop.softness;
  return warp;
}

OfxStatus render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
  const RenderArgs args = readRenderArgs(s, inArgs);
  ClipImage output(s, effect, kOfxImageEffectOutputClipName, args.time);
  if (!output.present()) return kOfxStatFailed;
  ClipImage source(s, effect, kOfxImageEffectSimpleSourceClipName, args.time);
  const CropRect crop = cropRect(s, effect, args.time, output.bounds().width(), output.bounds().height(),
                                 readInputQuad(s, inArgs));
  return renderWarp(s, args, source, output, pinWarp(crop, pins(s, effect, args.time, crop), source, output));
}

OfxStatus pictureQuad(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                      OfxPropertySetHandle outArgs) {
  const double time = readTime(s, inArgs);
  const ProjectFrame frame = projectFrame(s, effect);
  const std::optional<PictureQuad> incoming = readInputQuad(s, inArgs);
  const CropRect crop = cropRect(s, effect, time, frame.width, frame.height, incoming);
  const Corners to = pins(s, effect, time, crop);
  PictureQuad answer{to};
  Matrix3 h;
  // From the frame's corners, what survives of the incoming picture is its crop, carried along.
  if (readInt(s, effect, "cornerStart", time) != 1 && incoming && !crop.empty() &&
      homography(crop.quad.corners, to, h)) {
    answer = intersectRect(*incoming, crop.x0, crop.y0, crop.x1, crop.y1);
    for (Vec2& corner : answer.corners) corner = applyHomography(h, corner);
  }
  return answerQuad(s, outArgs, answer);
}

OfxStatus other(const Suites& s, const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle inArgs,
                OfxPropertySetHandle outArgs) {
  if (std::strcmp(action, kQuenmarkActionGetPictureQuad) != 0) return kOfxStatReplyDefault;
  return pictureQuad(s, effect, inArgs, outArgs);
}

const PluginActions kCornerPin{
    "Corner Pin",
    "Perspective warp onto four corners, set by hand or from a Corner Pin Tracker.",
    "0.7.0",
    true,
    describeMore,
    describeInContext,
    render,
    nullptr,
    other,
    false,
    0};

void setHost(OfxHost* host) { g_suites.setHost(host); }

OfxStatus cornerPinMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                        OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kCornerPin, action, handle, inArgs, outArgs);
}

OfxPlugin g_record = pluginRecord("com.quenmark.CornerPin", setHost, cornerPinMain);

}  // namespace

OfxPlugin* cornerPinPlugin() { return &g_record; }

}  // namespace nuvrel::builtins
