// A roto shape that follows what is inside it: each step finds detailed spots inside the shape,
// follows them to the next frame, fits a plane motion to them and stores it as the shape's own
// planar track.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/overlays/OverlayState.h"
#include "engine/editor/roto/RotoGeometry.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/editor/tracking/TrackingStatus.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PlanarTracker.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

// The settings handed to the fit: the shape's own point settings, and the fixed point budget.
PlaneStepSettings rotoStepSettings(const EffectInstance& instance, double time) {
  PlaneStepSettings settings;
  settings.model =
      MotionModel(std::clamp(int(std::lround(paramValue(instance, "motion", time, 0, 1.0))), 0, 3));
  settings.patchRadius = {paramValue(instance, "patternSize", time, 0, 15.0) / 2.0,
                          paramValue(instance, "patternSize", time, 1, 15.0) / 2.0};
  settings.searchRadius = {paramValue(instance, "searchSize", time, 0, 41.0) / 2.0,
                           paramValue(instance, "searchSize", time, 1, 41.0) / 2.0};
  settings.minConfidence = paramValue(instance, "minConfidence", time, 0, 0.75);
  settings.maxPoints = 80;
  settings.detail = 0.03;
  settings.addPoints = true;
  return settings;
}

// The frame's four corners and its centre, each with one reference sample on `frame`.
TrackData freshFrameTrack(int frame, double width, double height) {
  TrackData track;
  track.kind = "planar";
  track.referenceFrame = frame;
  for (const Vec2 at :
       {Vec2{0, 0}, Vec2{width, 0}, Vec2{width, height}, Vec2{0, height}, Vec2{width / 2, height / 2}}) {
    TrackPoint point;
    point.set(TrackSample{double(frame), at, 1.0f, true});
    track.points.push_back(std::move(point));
  }
  return track;
}

bool closedShape(const RotoShape& shape) {
  return !shape.keys.empty() && shape.keys.front().second.size() >= 3;
}

}  // namespace

namespace detail {

std::vector<ui::TextSpan> trackingStatusSpans(const std::string& status) {
  static constexpr std::string_view kLost = "lost at frame ";
  const ImU32 grey = IM_COL32(186, 186, 186, 255), orange = IM_COL32(255, 153, 77, 255);
  std::vector<ui::TextSpan> spans;
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t found = status.find(kLost, at);
    if (found == std::string::npos) found = status.size();
    if (found > at) spans.push_back({status.substr(at, found - at), grey});
    if (found == status.size()) break;
    std::size_t end = found + kLost.size();
    while (end < status.size() && status[end] >= '0' && status[end] <= '9') ++end;
    spans.push_back({status.substr(found, end - found), orange});
    at = end;
  }
  return spans;
}

void trackingStatusText(const std::string& status) { ui::textWrappedSpans(trackingStatusSpans(status)); }

}  // namespace detail

bool GraphEditor::rotoTrackStep(std::uint32_t nodeId, int direction) {
  const Node* node = graph.findNode(nodeId);
  EffectInstance* instance = node ? rotoInstance(nodeId) : nullptr;
  if (!node || !instance) return false;
  renderer.feedDataInputs();
  const RotoShape shape = decodeRotoShape(detail::text(*instance, "qmRotoShape"));
  if (!closedShape(shape)) {
    tracking.trackMessage = "Draw the roto shape first.";
    return false;
  }
  const int f = currentFrame;
  const int n = f + direction;
  if (stopsAtClipEnd(tracking, n, direction, source.frameCount())) return false;
  const ImagePtr plate = plateFor(nodeId, f);
  const ImagePtr nextPlate = plate ? plateFor(nodeId, n) : nullptr;
  if (!plate || !nextPlate) {
    tracking.trackMessage = node->plugin.id == kRotoPlugin
                                ? "Couldn't read the picture. Connect one to the Roto node's Source input."
                                : "Couldn't read the picture. Connect one to this node's input.";
    return false;
  }
  const PlaneStepSettings settings = rotoStepSettings(*instance, f);
  const ProjectSettings& project = renderer.project();

  std::optional<TrackData> own = decodeTrackData(detail::text(*instance, kTrackParam));
  if (!own || own->points.size() < 5 || own->points[0].samples.empty()) {
    own = freshFrameTrack(f, plate->width, plate->height);
    setParam(*node, *instance, kTrackParam, textValue(encodeTrackData(*own)));
  } else if (!own->points[0].sampleAt(f)) {
    for (TrackPoint& point : own->points)
      if (Vec2 at; point.positionAt(f, at)) point.set(TrackSample{double(f), at, 1.0f, false});
    setParam(*node, *instance, kTrackParam, textValue(encodeTrackData(*own)));
  }
  TrackData& track = *own;

  Matrix3 p, q;
  rotoFrameMotion(graph, *node, *instance, f, project.frameRate, p, q);
  RotoPoints moved = shape.at(f);
  transformRotoPoints(moved, p);
  std::vector<Vec2> polygon;
  for (const RotoPoint& point : rotoOutline(moved, paramValue(*instance, "smoothness", f, 0, 0.0)))
    polygon.push_back(point.pos);

  const double r = std::max(settings.patchRadius.x, settings.patchRadius.y);
  const double maxPoints = paramValue(*instance, "maxPoints", f, 0, 80.0);
  const int most = std::isfinite(maxPoints) ? int(std::clamp(std::round(maxPoints), 0.0, 100000.0)) : 80;
  const std::vector<Vec2> features = detectFeatures(
      *plate, polygon, most, paramValue(*instance, "detail", f, 0, 0.03), std::max(1.2 * r, 4.0), r);
  if (int(features.size()) < minimalPoints(settings.model) + 2) {
    tracking.trackMessage =
        "Not enough detail inside the shape to track. Lower Point detail, or connect a tracker.";
    return false;
  }

  // The last step's motion is assumed to repeat: a feature is guessed as far ahead as it came.
  std::vector<Vec2> guesses = features;
  if (track.points[0].sampleAt(f - direction)) {
    Matrix3 before, pq, unused;
    rotoFrameMotion(graph, *node, *instance, f - direction, project.frameRate, before, unused);
    multiply3x3(before, q, pq);
    for (Vec2& g : guesses) {
      const Vec2 back = applyHomography(pq, g);
      g = {2.0 * g.x - back.x, 2.0 * g.y - back.y};
    }
  }

  Matrix3 h;
  std::vector<std::int8_t> status;
  const bool ok = fitPlaneStep(*plate, *nextPlate, features, guesses, settings, h, status, nullptr, nullptr,
                               nullptr, nullptr);
  const int agree = int(std::count(status.begin(), status.end(), std::int8_t(1)));
  RotoCloud cloud;
  cloud.node = nodeId;
  cloud.frame = ok ? n : f;
  for (const Vec2& x : features) cloud.points.push_back(ok ? applyHomography(h, x) : x);
  cloud.status = status;
  cloud.time = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
  roto.cloud = std::move(cloud);

  char text[400];
  if (!ok) {
    std::snprintf(text, sizeof text, "lost at frame %d: %d of %zu points agree", n, agree, features.size());
    tracking.trackStopReason = text;
    std::snprintf(
        text, sizeof text,
        "Lost it at frame %d: only %d of %zu points agree. Stopped on frame %d, the last good one. Try a "
        "larger Point search area or a simpler Motion.",
        n, agree, features.size(), f);
    tracking.trackMessage = tracking.trackPrefix + text;
    return false;
  }

  Matrix3 mn, followedInverse, ownMotion;
  multiply3x3(h, p, mn);
  Matrix3 followed;
  std::optional<TrackData> followedTrack;
  if (node->plugin.id == kRotoPlugin && graph.inputEdge(nodeId, "data:Track"))
    followedTrack = detail::followedTrack(*instance, "qmData_Track", n, project.frameRate);
  rotoMotion(followedTrack ? &*followedTrack : nullptr, nullptr, n, followed);
  if (!invert3x3(followed, followedInverse)) identity3x3(followedInverse);
  multiply3x3(mn, followedInverse, ownMotion);
  const float score = float(agree) / float(features.size());
  for (TrackPoint& point : track.points) {
    if (const std::optional<TrackSample> there = point.sampleAt(n); there && there->reference) continue;
    Vec2 origin;
    if (!point.positionAt(track.referenceFrame, origin)) continue;
    point.set(TrackSample{double(n), applyHomography(ownMotion, origin), score, false});
  }
  setParam(*node, *instance, kTrackParam, textValue(encodeTrackData(track)));
  setFrame(n);
  if (tracking.trackingDirection != 0) renderTrackPicture(nodeId, n);
  std::snprintf(text, sizeof text, "Frame %d tracked: %d of %zu points agree.", n, agree, features.size());
  tracking.trackMessage = tracking.trackPrefix + text;
  return true;
}

}  // namespace nuvrel::editor
