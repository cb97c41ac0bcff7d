// Tracker 2D, Tracker Corner Pin and Tracker Motion: nodes that carry tracking data. Their picture
// is always their input; what they publish is the track text in "qmDataOut", kept up to date from
// the samples the editor measured ("qmTrack") and the node's offsets and corner adjustments. The
// tracking itself runs in the editor.

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/builtins/Builtins.h"
#include "engine/builtins/GeometryNodes.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel::builtins {

namespace {

// Shared by the three trackers: their records name the same setHost, and trackerEntry dispatches
// through this one slot whichever node is called.
SuitesSlot g_suites;

// What sets the three trackers apart beyond their describe texts.
struct Kind {
  const char* dataKind;  // the kind text of the published track
  // The length publishedTrack gives the track. Above 1, a kind that is not planar gets a group of
  // parameters for each corner; above 3, the adjusted corners are applied.
  int points;
  // Picks the motion tracker's parameters, and makes the points share one offset.
  bool planar;
};

// The values index both kKinds and kActions and serve as the template arguments below, so the
// three must keep the same order.
enum KindIndex { kPoint = 0, kCornerPin = 1, kMotion = 2 };
constexpr Kind kKinds[3] = {{"point", 1, false}, {"cornerpin", 4, false}, {"planar", 5, true}};

// Runs parallel to kSurfaceNames: index 0 is the bottom left corner in both, and the order goes on
// round the rectangle. publishedTrack hands the moves to adjustPlaneCorners in this order as well.
constexpr const char* kCornerNames[4] = {"Bottom Left", "Bottom Right", "Top Right", "Top Left"};
constexpr const char* kSurfaceNames[4] = {"surfaceBL", "surfaceBR", "surfaceTR", "surfaceTL"};

constexpr const char* kOffsetHint = "Added to the tracked position, in pixels (X right, Y up).";

// The suffix makes the names unique within a node: an empty one gives patternSize and searchSize,
// "2" gives patternSize2 and searchSize2. The joined strings are temporaries that live until the
// call they are passed to returns.
void defineBox(const Suites& s, OfxParamSetHandle params, const std::string& suffix, const char* patternHint,
               const char* searchHint, const char* parent) {
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, ("patternSize" + suffix).c_str(), "Pattern (inner box)",
                    patternHint, 31.0, 5.0, 200.0, parent);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, ("searchSize" + suffix).c_str(), "Search (outer box)",
                    searchHint, 91.0, 10.0, 400.0, parent);
}

void defineGroup(const Suites& s, OfxParamSetHandle params, const char* name, const char* label,
                 bool closed) {
  OfxPropertySetHandle group = defineParam(s, params, kOfxParamTypeGroup, name, label);
  // The open state is written just for a closed group; an open one keeps the host's default.
  if (group && closed) s.property->propSetInt(group, kOfxParamPropGroupOpen, 0, 0);
}

void defineAdjustedCorners(const Suites& s, OfxParamSetHandle params) {
  defineGroup(s, params, "adjustedCorners", "Adjusted corners", true);
  for (int i = 0; i < 4; ++i) {
    defineDoubleParam(s, params, kOfxParamTypeDouble2D, kSurfaceNames[i], kCornerNames[i],
                      "Moves this corner on the tracked surface (it follows its perspective).", 0.0, -200.0,
                      200.0, "adjustedCorners");
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle props = nullptr;
    // publishedTrack reads these corners at frame 0 alone, so keyframes on them could not show and
    // animation is switched off.
    if (s.parameter->paramGetHandle(params, kSurfaceNames[i], &param, &props) == kOfxStatOK && props)
      s.property->propSetInt(props, kOfxParamPropAnimates, 0, 0);
  }
}

void definePointTracker(const Suites& s, OfxParamSetHandle params, bool corners) {
  defineBox(s, params, "", "Width and height of the pattern that is searched for, in pixels.",
            "Width and height of the area searched on the next frame, in pixels.", nullptr);
  // With four corners each has boxes of its own, so the pair without a suffix is hidden. It is
  // still defined, which means reading it by name keeps working.
  if (corners)
    for (const char* name : {"patternSize", "searchSize"}) {
      OfxParamHandle param = nullptr;
      OfxPropertySetHandle props = nullptr;
      if (s.parameter->paramGetHandle(params, name, &param, &props) == kOfxStatOK && props)
        s.property->propSetInt(props, kOfxParamPropSecret, 0, 1);
    }
  defineBooleanParam(
      s, params, "recapture", "Recapture pattern every frame",
      "Match each frame against the previous one instead of the frame you placed the tracker on. "
      "Follows slow changes in look, but can drift.",
      false);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "minConfidence", "Stop below confidence",
                    "Tracking stops when the match is less certain than this (0-1).", 0.7, 0.0, 1.0);
  if (!corners) {
    defineDoubleParam(s, params, kOfxParamTypeDouble2D, "offset", "Offset", kOffsetHint, 0.0, -500.0, 500.0);
    return;
  }
  // Parameter names count from 1 while the label array counts from 0: i = 1 makes group corner1
  // with patternSize1, searchSize1 and offset1, labelled Bottom Left. publishedTrack builds the
  // same offset names, so the numbering has to match there.
  for (int i = 1; i <= 4; ++i) {
    const std::string group = "corner" + std::to_string(i);
    defineGroup(s, params, group.c_str(), kCornerNames[i - 1], false);
    defineBox(s, params, std::to_string(i), "This corner's pattern: width and height in pixels.",
              "This corner's search area on the next frame: width and height in pixels.", group.c_str());
    defineDoubleParam(s, params, kOfxParamTypeDouble2D, ("offset" + std::to_string(i)).c_str(), "Offset",
                      kOffsetHint, 0.0, -500.0, 500.0, group.c_str());
  }
  defineAdjustedCorners(s, params);
}

// The single offset and the adjusted corners are what publishedTrack reads back from this set. The
// shape, points and shape keys are stored as hidden texts beside them.
void defineMotionTracker(const Suites& s, OfxParamSetHandle params) {
  defineChoiceParam(
      s, params, "motion", "Motion",
      "What the tracked surface can do. Perspective follows a surface turning towards or away from "
      "camera; simpler models are steadier when that's all the shot needs.",
      {"Position", "Position, rotation, scale", "+ shear", "Perspective"}, 3);
  defineDoubleParam(s, params, kOfxParamTypeDouble, "maxPoints", "Points",
                    "How many tracking points to place inside the shape (the most detailed spots first).",
                    80.0, 10.0, 300.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "detail", "Point confidence",
      "How strong a spot's detail must be to get a tracking point, as a share of the strongest in the "
      "shape. Lower finds more points (helps with blur); higher keeps only the strongest.",
      0.03, 0.0, 0.5);
  setParamString(s, params, "detail", "QuenmarkWidget", "pointconfidence");
  defineDoubleParam(
      s, params, kOfxParamTypeDouble, "minConfidence", "Match confidence",
      "While tracking: how sure each point's match on the next frame must be (0-1) to count. Lower "
      "keeps more matches on blurry or noisy frames; higher only the surest.",
      0.75, 0.0, 1.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "patternSize", "Point pattern",
                    "Size of each point's pattern, in pixels.", 15.0, 5.0, 61.0);
  defineDoubleParam(
      s, params, kOfxParamTypeDouble2D, "searchSize", "Point search area",
      "How far each point is searched for on the next frame, in pixels. Bigger follows faster motion; "
      "smaller is quicker and steadier.",
      41.0, 9.0, 201.0);
  defineDoubleParam(s, params, kOfxParamTypeDouble2D, "offset", "Offset",
                    "Moves the tracked plane's output, in pixels (X right, Y up).", 0.0, -500.0, 500.0);
  defineHiddenText(s, params, "qmShape", "Shape", true);
  defineHiddenText(s, params, "qmFeatures", "Points", true);
  defineHiddenText(s, params, "qmShapeKeys", "Shape keys", true);
  defineAdjustedCorners(s, params);
}

// The kind alone decides the parameter set: planar gets the motion tracker's, otherwise more than
// one point gets the corner layout. The two texts at the end are common to all three, since
// updateDataOut reads qmTrack and writes qmDataOut whatever the kind.
OfxStatus describeTracker(const Suites& s, OfxImageEffectHandle effect, const Kind& kind) {
  defineClip(s, effect, kOfxImageEffectSimpleSourceClipName, "Plate", false);
  defineClip(s, effect, kOfxImageEffectOutputClipName, "Output", false);
  OfxParamSetHandle params = paramSetOf(s, effect);
  if (kind.planar)
    defineMotionTracker(s, params);
  else
    definePointTracker(s, params, kind.points > 1);
  defineHiddenText(s, params, "qmTrack", "Track samples", true);
  defineHiddenText(s, params, "qmDataOut", "Track data", true);
  return kOfxStatOK;
}

// An offset as set at frame 0; (0, 0) when missing or not a number.
Vec2 offsetAtStart(const Suites& s, OfxImageEffectHandle effect, const char* name) {
  double v[2] = {0.0, 0.0};
  readDoubles(s, effect, name, 0.0, v, 2);
  // Each coordinate is judged alone, so (NaN, 12) becomes (0, 12). Infinity is replaced like NaN.
  return {std::isfinite(v[0]) ? v[0] : 0.0, std::isfinite(v[1]) ? v[1] : 0.0};
}

// The published track: the measured samples shaped to the kind's points, with the node's offsets
// and, for the plane trackers, the adjusted corners.
TrackData publishedTrack(const Suites& s, OfxImageEffectHandle effect, const Kind& kind) {
  // A track text that cannot be decoded gives an empty track, so a node that has not tracked yet
  // still publishes its kind and its offsets.
  TrackData track = decodeStoredTrack(readString(s, effect, "qmTrack")).value_or(TrackData{});
  track.kind = kind.dataKind;
  // Forces the kind's point count before the loop indexes the points: a shorter track is filled up
  // with default points and a longer one is cut.
  track.points.resize(std::size_t(kind.points));
  for (int i = 0; i < kind.points; ++i) {
    // The single point and the planar kind read the same "offset" for each point, so the five
    // points of a plane move together. The corner pin reads offset1 to offset4, one for each
    // corner.
    const std::string name = kind.points == 1 || kind.planar ? "offset" : "offset" + std::to_string(i + 1);
    track.points[std::size_t(i)].offset = offsetAtStart(s, effect, name.c_str());
  }
  // True for the corner pin with 4 points and the plane with 5. The adjustment runs last, on a
  // track whose offsets are already in place.
  if (kind.points > 3) {
    std::array<Vec2, 4> moves;
    for (int i = 0; i < 4; ++i) moves[std::size_t(i)] = offsetAtStart(s, effect, kSurfaceNames[i]);
    adjustPlaneCorners(track, moves);
  }
  return track;
}

void updateDataOut(const Suites& s, OfxImageEffectHandle effect, const Kind& kind) {
  const std::string text = encodeTrackData(publishedTrack(s, effect, kind));
  // Setting a parameter can make the host report a change, which leads back here through
  // otherAction. Writing only when the text differs ends that round, because the second pass finds
  // the text it has just stored.
  if (text == readString(s, effect, "qmDataOut")) return;
  OfxParamSetHandle params = paramSetOf(s, effect);
  OfxParamHandle param = nullptr;
  if (params && s.parameter->paramGetHandle(params, "qmDataOut", &param, nullptr) == kOfxStatOK && param)
    s.parameter->paramSetValue(param, text.c_str());
}

// Makes the host take the picture from the input, which is why actionsOf can leave the render
// handler null.
bool alwaysIdentity(const Suites&, OfxImageEffectHandle, double) { return true; }

// PluginActions holds plain function pointers with no room for a kind, so the kind is made part of
// the function: each K gives a separate one.
template <int K>
OfxStatus describeInContext(const Suites& s, OfxImageEffectHandle effect) {
  return describeTracker(s, effect, kKinds[K]);
}

// Refreshes the published track when a node is created or loaded and after any reported change,
// whichever parameter it was. Other actions get the default reply, which leaves them to the host's
// standard handling. The names are compared as text because the host's pointer need not be the
// same as ours.
template <int K>
OfxStatus otherAction(const Suites& s, const char* action, OfxImageEffectHandle effect, OfxPropertySetHandle,
                      OfxPropertySetHandle) {
  if (std::strcmp(action, kOfxActionCreateInstance) != 0 &&
      std::strcmp(action, kOfxActionInstanceChanged) != 0)
    return kOfxStatReplyDefault;
  updateDataOut(s, effect, kKinds[K]);
  return kOfxStatOK;
}

template <int K>
constexpr PluginActions actionsOf(const char* label, const char* description, const char* since) {
  return {label,   description,    since,          false, nullptr, describeInContext<K>,
          nullptr, alwaysIdentity, otherAction<K>, false, 0};
}

// Ordered as KindIndex, since trackerEntry picks the entry by that value.
constexpr PluginActions kActions[3] = {
    actionsOf<kPoint>("Tracker 2D", "Tracks one point; outputs its motion as data for Position.", "0.7.0"),
    actionsOf<kCornerPin>("Tracker Corner Pin",
                          "Tracks four linked points; outputs them as data for Corner Pin.", "0.7.0"),
    actionsOf<kMotion>("Tracker Motion",
                       "Tracks a plane: draw a shape and the node follows the surface inside it; outputs its "
                       "motion as data for Corner Pin and Position.",
                       "0.8.0")};

OfxStatus trackerEntry(KindIndex kind, const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs) {
  return dispatch(g_suites, kActions[kind], action, handle, inArgs, outArgs);
}

// An OpenFX entry point is not told which plug-in it was called for, so each tracker needs a
// function of its own that supplies the kind.
OfxStatus pointEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                     OfxPropertySetHandle out) {
  return trackerEntry(kPoint, action, handle, in, out);
}
OfxStatus cornerEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                      OfxPropertySetHandle out) {
  return trackerEntry(kCornerPin, action, handle, in, out);
}
OfxStatus motionEntry(const char* action, const void* handle, OfxPropertySetHandle in,
                      OfxPropertySetHandle out) {
  return trackerEntry(kMotion, action, handle, in, out);
}

void setHost(OfxHost* host) { g_suites.setHost(host); }

// Each identifier is paired here with the entry that supplies its kind. Hosts store the identifier
// in projects, so changing one would cut saved nodes off from their plug-in.
OfxPlugin gPoint = pluginRecord("com.quenmark.PointTracker", setHost, pointEntry);
OfxPlugin gCorner = pluginRecord("com.quenmark.CornerPinTracker", setHost, cornerEntry);
OfxPlugin gMotion = pluginRecord("com.quenmark.MotionTracker", setHost, motionEntry);

}  // namespace

OfxPlugin* pointTrackerPlugin() { return &gPoint; }
OfxPlugin* cornerPinTrackerPlugin() { return &gCorner; }
OfxPlugin* motionTrackerPlugin() { return &gMotion; }

}  // namespace nuvrel::builtins
