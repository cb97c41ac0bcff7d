#pragma once

// Reading the tracker nodes' settings through their live instances, each with the fallback the
// tools use when a setting is missing or short, and the tracker boxes' geometry.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/editor/tracking/TrackingState.h"
#include "engine/image/PointTracker.h"
#include "engine/model/Points.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor::tracking {

inline constexpr const char* kPointTracker = "com.quenmark.PointTracker";
inline constexpr const char* kCornerPinTracker = "com.quenmark.CornerPinTracker";
inline constexpr const char* kMotionTracker = "com.quenmark.MotionTracker";
inline constexpr const char* kRotoPlugin = "com.quenmark.Roto";
inline constexpr const char* kTrackParam = "qmTrack";
inline constexpr const char* kSurfaceParams[4] = {"surfaceBL", "surfaceBR", "surfaceTR", "surfaceTL"};

// Element `index` of the values at `time`, or `fallback` when missing.
double paramValue(const EffectInstance& instance, const std::string& name, double time, std::size_t index,
                  double fallback);

// The setting that holds the box of point `index`: per corner ("patternSize1" ...) for four
// points, else the shared one.
std::string boxParam(const std::string& name, int index, int count);
// Half the box's width and height; `fallback` for each missing value.
Vec2 boxHalf(const EffectInstance& instance, const std::string& name, int index, int count, double time,
             double fallback);
// Where a point without samples is placed: the frame centre for one point, else corners at 30 %
// and 70 % of the frame (bottom left, bottom right, top right, top left).
Vec2 defaultBoxPosition(int index, int count, double width, double height);

// The four surface-corner offsets at time 0, 0 for each value missing.
void surfaceDeltas(const EffectInstance& instance, Vec2 out[4]);

// One point's pattern search in one step.
struct PatternSearch {
  const TrackPatch* patch = nullptr;
  Vec2 predicted;
  Vec2 search;  // half-size
  PatchMatch match;
};

// Runs the searches side by side on the process's persistent worker pool, each search on one
// thread: starting threads for every search costs far more than a small search itself.
void runSearches(const ImageBuffer& plate, std::vector<PatternSearch>& searches);

// A step whose next frame lies outside the clip stops with its reason: true then, with the stop
// reason and the message set.
bool stopsAtClipEnd(TrackingState& state, int next, int direction, int frameCount);

// A number as "%.<precision>f" writes it in the C locale, whatever the process locale.
std::string fixedText(double value, int precision);

// A parameter edit value.
ParamValue textValue(std::string text);
ParamValue double2DValue(Vec2 value);

}  // namespace nuvrel::editor::tracking
