// One tracking step of the point, corner-pin and motion trackers: from the current frame to the
// next in the tracking direction, with the status line it leaves.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

constexpr const char* kCornerWords[4] = {"bottom left", "bottom right", "top right", "top left"};
constexpr const char* kModels[4] = {"position", "position, rotation and scale",
                                    "position, rotation, scale and shear", "perspective"};

// What became of one point in one step.
enum Step : int { Matched = 0, Keyed = 1, NotFound = 2, NoPattern = 3 };

struct PointStep {
  int step = Matched;
  float score = 0.0f;
  Vec2 found;
  // The search, filled for the points that are matched.
  const TrackPatch* patch = nullptr;
  Vec2 predicted;
  Vec2 search;
};

std::string stepWord(const PointStep& p) {
  switch (p.step) {
    case Keyed:
      return "keyed";
    case NotFound:
      return "not found";
    case NoPattern:
      return "no pattern";
    default:
      return fixedText(p.score, 2);
  }
}

std::string frameText(int frame) { return std::to_string(frame); }

// "A", "A and B", "A, B and C".
std::string separatorBefore(std::size_t i, std::size_t count) {
  if (i == 0) return "";
  return i + 1 == count ? " and " : ", ";
}

}  // namespace

bool GraphEditor::trackStep(std::uint32_t nodeId, int direction) {
  tracking.trackMessageNode = nodeId;
  const Node* node = graph.findNode(nodeId);
  if (!node) return false;
  EffectInstance* instance = renderer.instance(nodeId);
  const std::string& id = node->plugin.id;
  if (id == kRotoPlugin) return rotoTrackStep(nodeId, direction);
  if (id == kMotionTracker) return motionStep(nodeId, direction);
  if (Graph::maskOn(*node)) return rotoTrackStep(nodeId, direction);
  if (!instance || (id != kPointTracker && id != kCornerPinTracker)) return false;

  const int frame = currentFrame;
  const int next = frame + direction;
  if (stopsAtClipEnd(tracking, next, direction, source.frameCount())) return false;
  if (!graph.inputEdge(nodeId, "Source")) {
    tracking.trackMessage = "Connect a plate to the tracker's Plate input first.";
    return false;
  }
  const bool recapture = paramValue(*instance, "recapture", frame, 0, 0.0) != 0.0;
  const double minConfidence = paramValue(*instance, "minConfidence", frame, 0, 0.7);
  const ImagePtr plate = plateFor(nodeId, next);
  if (!plate) {
    tracking.trackMessage = "Couldn't read frame " + frameText(next) +
                            (tracking.plateProblem.empty() ? "." : ": " + tracking.plateProblem + ".");
    return false;
  }

  TrackData track = trackOf(*node, *instance);
  if (std::none_of(track.points.begin(), track.points.end(),
                   [](const TrackPoint& p) { return !p.samples.empty(); }))
    track.referenceFrame = frame;
  const int n = int(track.points.size());
  const ProjectSettings& project = renderer.project();
  std::vector<PointStep> steps(static_cast<std::size_t>(n));
  std::vector<int> searched;

  for (int i = 0; i < n; ++i) {
    TrackPoint& point = track.points[std::size_t(i)];
    PointStep& step = steps[std::size_t(i)];
    const Vec2 patternHalf = boxHalf(*instance, "patternSize", i, n, frame, 31.0);
    const Vec2 searchHalf = boxHalf(*instance, "searchSize", i, n, frame, 91.0);

    Vec2 pos = defaultBoxPosition(i, n, project.width, project.height);
    const std::optional<TrackSample> here = point.sampleAt(frame);
    if (here)
      pos = here->position;
    else if (Vec2 at; point.positionAt(frame, at))
      pos = at;
    if (!here) point.set(TrackSample{double(frame), pos, 1.0f, point.samples.empty()});

    double refTime = frame;
    Vec2 refPos = pos;
    if (!recapture)
      if (const std::optional<TrackSample> ref = point.referenceFor(frame, direction)) {
        refTime = ref->time;
        refPos = ref->position;
      }

    CachedPatch& cached = tracking.patternCache[{nodeId, i}];
    const int width = 2 * std::max(int(std::lround(patternHalf.x)), 1) + 1;
    const int height = 2 * std::max(int(std::lround(patternHalf.y)), 1) + 1;
    if (recapture || cached.time != refTime || !(cached.centre == refPos) || cached.patch.width != width ||
        cached.patch.height != height) {
      const ImagePtr refPlate = plateFor(nodeId, int(std::lround(refTime)));
      if (!refPlate) {
        step.step = NoPattern;
        continue;
      }
      cached = CachedPatch{refTime, refPos, capturePatch(*refPlate, refPos, patternHalf)};
    }
    if (const std::optional<TrackSample> ahead = point.sampleAt(next); ahead && ahead->reference) {
      step.step = Keyed;
      continue;
    }
    step.predicted = pos;
    if (const std::optional<TrackSample> before = point.sampleAt(frame - direction))
      step.predicted = {2.0 * pos.x - before->position.x, 2.0 * pos.y - before->position.y};
    step.patch = &cached.patch;
    step.search = searchHalf;
    searched.push_back(i);
  }

  std::vector<PatternSearch> searches;
  for (const int i : searched) {
    const PointStep& step = steps[std::size_t(i)];
    searches.push_back({step.patch, step.predicted, step.search, {}});
  }
  runSearches(*plate, searches);
  for (std::size_t k = 0; k < searched.size(); ++k) {
    PointStep& step = steps[std::size_t(searched[k])];
    const PatchMatch& match = searches[k].match;
    step.step = match.found ? Matched : NotFound;
    step.found = match.position;
    step.score = match.score;
  }

  bool failed = false;
  double minScore = 1.0;
  std::vector<std::int32_t> lost;
  for (int i = 0; i < n; ++i) {
    const PointStep& step = steps[std::size_t(i)];
    if (step.step == NoPattern || step.step == NotFound) {
      failed = true;
      if (step.step == NotFound) minScore = 0.0;
      lost.push_back(i);
    } else if (step.step == Matched) {
      if (step.score < minConfidence) {
        failed = true;
        lost.push_back(i);
      }
      minScore = std::min(minScore, double(step.score));
    }
  }

  if (!failed) {
    if (tracking.lostPoints.node == nodeId) tracking.lostPoints.reset();
    for (const int i : searched) {
      const PointStep& step = steps[std::size_t(i)];
      track.points[std::size_t(i)].set(TrackSample{double(next), step.found, step.score, false});
    }
    setTrack(*node, *instance, track);
    setFrame(next);
    tracking.trackMessage = tracking.trackPrefix + "Frame " + frameText(next) + " tracked (confidence " +
                            fixedText(minScore, 2) + ").";
    return true;
  }

  setTrack(*node, *instance, track);
  tracking.lostPoints.node = nodeId;
  tracking.lostPoints.frame = frame;
  tracking.lostPoints.points = lost;
  const std::string nextText = frameText(next);
  if (n < 4) {
    tracking.trackStopReason = "lost at frame " + nextText + ", confidence " + fixedText(minScore, 2);
    tracking.trackMessage = tracking.trackPrefix + "Lost the track at frame " + nextText + " (confidence " +
                            fixedText(minScore, 2) + "). Stopped on frame " + frameText(frame) +
                            ", the last good one: correct the tracker here (or on frame " + nextText +
                            ") and track on.";
    return false;
  }
  std::string lostList, shortList, keptList;
  for (std::size_t k = 0; k < lost.size(); ++k) {
    const int i = lost[k];
    const std::string letter(1, char('A' + i));
    const std::string word = stepWord(steps[std::size_t(i)]);
    lostList += separatorBefore(k, lost.size()) + letter + " (" + kCornerWords[i & 3] + ") " + word;
    shortList += separatorBefore(k, lost.size()) + letter + " " + word;
  }
  for (int i = 0; i < n; ++i) {
    if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
    if (!keptList.empty()) keptList += ", ";
    keptList += std::string(1, char('A' + i)) + " " + stepWord(steps[std::size_t(i)]);
  }
  const bool one = lost.size() == 1;
  tracking.trackStopReason = "lost at frame " + nextText + ", " + (one ? "corner " : "corners ") + shortList;
  tracking.trackMessage =
      tracking.trackPrefix + "Lost the track at frame " + nextText + ": " + (one ? "corner " : "corners ") +
      lostList + (keptList.empty() ? "" : " (" + keptList + ")") + ". Stopped on frame " + frameText(frame) +
      ", the last good one: correct " + (one ? "that corner" : "those corners") + " here (or on frame " +
      nextText + ") and track on.";
  return false;
}

bool GraphEditor::motionStep(std::uint32_t nodeId, int direction) {
  Node* node = graph.findNode(nodeId);
  EffectInstance* instance = renderer.instance(nodeId);
  if (!node || !instance) return false;
  const std::vector<Vec2> shape = parsePoints(detail::text(*instance, "qmShape"));
  if (shape.size() < 3) {
    tracking.trackMessage = "Draw a shape in the viewer first.";
    return false;
  }
  TrackData track = trackOf(*node, *instance);
  if (track.points[0].samples.empty()) {
    closeShape(*node, *instance, shape, currentFrame, true);
    track = trackOf(*node, *instance);
  } else if (parsePoints(detail::text(*instance, "qmFeatures")).empty()) {
    closeShape(*node, *instance, shape, int(std::lround(track.referenceFrame)), false);
    track = trackOf(*node, *instance);
  }

  if (!planeTrackedAt(track, currentFrame)) {
    const int from = currentFrame;
    const int o = nearestTrackedFrame(track, from, direction, source.frameCount() - 1);
    if (o < 0 || !planeTrackedAt(track, o)) {
      tracking.trackMessage = "Nothing tracked to start from. Draw the shape again (Redraw shape).";
      return false;
    }
    const char* word = o < from ? "before" : "after";
    setFrame(o);
    if (TrackAllRun& run = tracking.trackAllRun; run.node == nodeId) {
      run.startFrame = run.runStart = o;
      for (auto& pass : run.passes) pass.first = o;
    }
    char text[200];
    if (tracking.trackingDirection != 0) {
      std::snprintf(
          text, sizeof text,
          "Frame %d isn't tracked, so tracking started from frame %d, the nearest tracked frame %s it. ",
          from, o, word);
      tracking.trackPrefix = tracking.trackMessage = text;
      return true;
    }
    std::snprintf(
        text, sizeof text,
        "Frame %d isn't tracked: went to frame %d, the nearest tracked frame %s it. Track from here.", from,
        o, word);
    tracking.trackMessage = text;
    return false;
  }

  const int frame = currentFrame;
  const int next = frame + direction;
  if (stopsAtClipEnd(tracking, next, direction, source.frameCount())) return false;
  const ImagePtr current = plateFor(nodeId, frame);
  const ImagePtr following = plateFor(nodeId, next);
  if (!current || !following) {
    tracking.trackMessage = "Couldn't read the plate. Connect one to the Plate input.";
    return false;
  }

  PlaneStepSettings settings;
  settings.model =
      MotionModel(std::clamp(int(std::lround(paramValue(*instance, "motion", frame, 0, 3.0))), 0, 3));
  settings.patchRadius = {paramValue(*instance, "patternSize", frame, 0, 15.0) / 2.0,
                          paramValue(*instance, "patternSize", frame, 1, 15.0) / 2.0};
  settings.searchRadius = {paramValue(*instance, "searchSize", frame, 0, 41.0) / 2.0,
                           paramValue(*instance, "searchSize", frame, 1, 41.0) / 2.0};
  settings.minConfidence = paramValue(*instance, "minConfidence", frame, 0, 0.75);
  settings.maxPoints = std::int32_t(std::lround(paramValue(*instance, "maxPoints", frame, 0, 80.0)));
  settings.detail = paramValue(*instance, "detail", frame, 0, 0.03);
  settings.addPoints = true;
  const std::vector<ShapeKey> keys = shapeKeysOf(*instance, track);
  const PlaneStepResult result =
      trackPlaneStep(track, keys, *current, *following, frame, direction, settings);

  PlaneStepRecord& record = tracking.lastPlaneStep;
  record.direction = direction;
  if (!result.enough) {
    tracking.trackMessage =
        "Not enough points in the shape to track. Draw a bigger shape or lower Point confidence.";
    return false;
  }
  record.status = result.status;
  record.newPoints = result.newPoints;
  record.newStatus = result.newStatus;
  record.node = nodeId;
  record.frame = result.ok ? next : frame;
  record.keyTime = result.keyTime;
  const int points = result.tried >= 1 ? result.tried : result.keyPoints;
  const int agree = result.agree;

  char text[400];
  if (result.ok) {
    setTrack(*node, *instance, track);
    setFrame(next);
    std::string note;
    if (!result.newPoints.empty()) {
      const std::size_t added = result.newPoints.size();
      note += " " + std::to_string(added) + (added == 1 ? " new point" : " new points") +
              " where the shape is still in the frame.";
    }
    if (result.model < int(settings.model))
      note += std::string(" Mostly out of the frame: this step measured ") +
              kModels[std::clamp(result.model, 0, 3)] + " (the rest carries on as it was).";
    std::snprintf(text, sizeof text, "Frame %d tracked: %d of %d points agree.%s", next, agree, points,
                  note.c_str());
    tracking.trackMessage = tracking.trackPrefix + text;
    return true;
  }
  std::snprintf(text, sizeof text, "lost at frame %d: %d of %d points agree", next, agree, points);
  tracking.trackStopReason = text;
  std::snprintf(
      text, sizeof text,
      "Lost the surface at frame %d: only %d of %d points agree. Stopped on frame %d, the last good "
      "one: change the shape here (it is keyed on this frame), try a larger Point search area, a "
      "lower Match confidence or a simpler Motion.",
      next, agree, points, frame);
  tracking.trackMessage = tracking.trackPrefix + text;
  return false;
}

}  // namespace nuvrel::editor
