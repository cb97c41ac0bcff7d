// Tracking runs, one step per UI frame, and their results in the trackers' data.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/tracking/TrackerParams.h"

namespace nuvrel::editor {

using namespace tracking;

TrackData GraphEditor::trackOf(const Node& node, EffectInstance& instance) const {
  TrackData track;
  if (std::optional<TrackData> stored = decodeTrackData(detail::text(instance, kTrackParam)))
    track = std::move(*stored);
  std::size_t points = 1;
  if (node.plugin.id == kCornerPinTracker) {
    track.kind = "cornerpin";
    points = 4;
  } else if (node.plugin.id == kMotionTracker) {
    track.kind = "planar";
    points = 5;
  } else {
    track.kind = "point";
  }
  track.points.resize(points);
  return track;
}

void GraphEditor::setTrack(const Node& node, EffectInstance& instance, const TrackData& track) {
  setParam(node, instance, kTrackParam, textValue(encodeTrackData(track)));
}

bool GraphEditor::beginTracking(std::uint32_t node, int direction, bool continuous) {
  tracking.plateCache.clear();
  for (auto it = tracking.patternCache.begin(); it != tracking.patternCache.end();)
    it = it->first.first == node ? tracking.patternCache.erase(it) : std::next(it);
  if (tracking.lostPoints.node == node) tracking.lostPoints.reset();
  tracking.trackPicture.reset();
  tracking.trackAllRun.reset();
  tracking.trackPrefix.clear();
  tracking.trackingNode = node;
  tracking.trackMessageNode = node;
  tracking.trackingDirection = 0;
  if (continuous) {
    tracking.trackingDirection = direction;
    return direction != 0;
  }
  return trackStep(node, direction);
}

void GraphEditor::startTrackAll(std::uint32_t node) {
  beginTracking(node, +1, true);
  TrackAllRun& run = tracking.trackAllRun;
  run.node = node;
  run.startFrame = run.runStart = currentFrame;
  run.passes = {{currentFrame, -1}};
}

void GraphEditor::stepTracking() {
  TrackAllRun& run = tracking.trackAllRun;
  if (tracking.trackingDirection == 0) {
    run.passes.clear();
    run.summary.clear();
    tracking.trackPicture.reset();
    return;
  }
  playing = false;
  tracking.trackStopReason.clear();
  if (trackStep(tracking.trackingNode, tracking.trackingDirection)) return;

  if (run.node == tracking.trackingNode) {
    if (!tracking.trackStopReason.empty()) {
      const int moved = std::abs(currentFrame - run.runStart);
      char sentence[200];
      std::snprintf(sentence, sizeof sentence, "%s %d frame%s, to frame %d (%s). ",
                    tracking.trackingDirection > 0 ? "Forward:" : "Back:", moved, moved == 1 ? "" : "s",
                    currentFrame, tracking.trackStopReason.c_str());
      run.summary += sentence;
      if (!run.passes.empty()) {
        const auto [frame, direction] = run.passes.front();
        run.passes.erase(run.passes.begin());
        tracking.plateCache.clear();
        tracking.trackPicture.reset();
        setFrame(frame);
        run.runStart = frame;
        tracking.trackingDirection = direction;
        return;
      }
      tracking.trackMessage = tracking.trackPrefix + "Track All from frame " +
                              std::to_string(run.startFrame) + ". " + run.summary;
      if (run.summary.find("lost") != std::string::npos)
        tracking.trackMessage += "Correct the tracker where it was lost and track on from there.";
    }
    run.passes.clear();
    run.summary.clear();
  }
  tracking.trackingDirection = 0;
}

void GraphEditor::clearTrackOnFrame(const Node& node, TrackData& track, TrackClear which) {
  if (node.plugin.id == kMotionTracker) {
    clearTrack(track, double(currentFrame), which, {});
    return;
  }
  const ProjectSettings& project = renderer.project();
  const int count = int(track.points.size());
  std::vector<Vec2> fallback;
  for (int i = 0; i < std::min(count, 4); ++i)
    fallback.push_back(defaultBoxPosition(i, count, project.width, project.height));
  clearTrack(track, double(currentFrame), which, fallback);
}

void GraphEditor::clearTrackForTools(std::uint32_t node) {
  const Node* found = graph.findNode(node);
  EffectInstance* instance = renderer.instance(node);
  if (!found || !instance) return;
  const std::string& id = found->plugin.id;
  if (id != kPointTracker && id != kCornerPinTracker && id != kMotionTracker) return;
  TrackData track = trackOf(*found, *instance);
  clearTrackOnFrame(*found, track, TrackClear::All);
  for (std::size_t i = 0; i < track.points.size(); ++i) tracking.patternCache.erase({node, std::int32_t(i)});
  setTrack(*found, *instance, track);
}

void GraphEditor::resetTrackingState() {
  tracking.trackingNode = 0;
  tracking.trackingDirection = 0;
  tracking.trackMessageNode = 0;
  tracking.trackMessage.clear();
  tracking.trackPrefix.clear();
  tracking.trackStopReason.clear();
  tracking.trackAllRun.reset();
  tracking.patternCache.clear();
  tracking.plateCache.clear();
  tracking.lostPoints.reset();
  tracking.trackPicture.reset();
  tracking.lastPlaneStep.reset();
  tracking.shapeDraft.clear();
  tracking.shapeDrag = ShapeDrag{};
  clearShapeSelection();
}

void GraphEditor::forgetTrackingState(std::uint32_t node) {
  if (node == tracking.trackingNode) {
    tracking.trackingDirection = 0;
    tracking.trackAllRun.passes.clear();
    tracking.trackAllRun.summary.clear();
  }
  if (node == tracking.trackMessageNode) tracking.trackMessage.clear();
  for (auto it = tracking.patternCache.begin(); it != tracking.patternCache.end();)
    it = it->first.first == node ? tracking.patternCache.erase(it) : std::next(it);
  for (auto it = tracking.plateCache.begin(); it != tracking.plateCache.end();)
    it = it->first.first == node ? tracking.plateCache.erase(it) : std::next(it);
  if (tracking.lostPoints.node == node) tracking.lostPoints.reset();
  if (tracking.trackPicture.node == node) tracking.trackPicture.reset();
  if (tracking.lastPlaneStep.node == node) tracking.lastPlaneStep.reset();
  if (tracking.shapeDraftNode == node) tracking.shapeDraft.clear();
  if (tracking.shapeDrag.node == node) tracking.shapeDrag = ShapeDrag{};
}

}  // namespace nuvrel::editor
