// The motion tracker's shape: drawn on one frame, keyed on later ones, each key with the feature
// points placed inside it; and the surface corners kept where the user put them.

#include "engine/editor/tracking/MotionShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PlanarTracker.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel::editor {

namespace tracking {

std::vector<Vec2> parsePoints(std::string_view text) {
  std::vector<Vec2> points;
  double x = 0.0, y = 0.0;
  while (readLeadingNumber(text, x) && readLeadingNumber(text, y)) points.push_back({x, y});
  return points;
}

std::string formatPoints(const std::vector<Vec2>& points) {
  std::string text;
  for (const Vec2& p : points) {
    if (!text.empty()) text += ' ';
    appendFixed(text, p.x, 3);
    text += ' ';
    appendFixed(text, p.y, 3);
  }
  return text;
}

std::vector<Vec2> placeShapePoints(const EffectInstance& instance, const ImageBuffer& picture,
                                   const std::vector<Vec2>& shape, double time) {
  const double pw = paramValue(instance, "patternSize", time, 0, 15.0);
  const double ph = paramValue(instance, "patternSize", time, 1, 15.0);
  const double maxPoints = paramValue(instance, "maxPoints", time, 0, 80.0);
  const double detail = paramValue(instance, "detail", time, 0, 0.03);
  const double r = std::max(pw, ph) / 2.0;
  const int count = std::isfinite(maxPoints) ? int(std::clamp(std::round(maxPoints), 0.0, 100000.0)) : 80;
  return detectFeatures(picture, shape, count, detail, std::max(1.2 * r, 4.0), r);
}

double shapeFrame(const TrackData& track) {
  if (!track.points.empty())
    for (const TrackSample& sample : track.points[0].samples)
      if (sample.reference) return sample.time;
  return track.referenceFrame;
}

std::vector<ShapeKey> shapeKeysOf(const EffectInstance& instance, const TrackData& track) {
  const double first = shapeFrame(track);
  std::vector<ShapeKey> keys;
  ShapeKey atShapeFrame{first, parsePoints(detail::text(instance, "qmShape")),
                        parsePoints(detail::text(instance, "qmFeatures"))};
  if (atShapeFrame.shape.size() >= 3) keys.push_back(std::move(atShapeFrame));
  for (ShapeKey& key : decodeShapeKeys(detail::text(instance, "qmShapeKeys")))
    if (std::abs(key.time - first) > 0.5) keys.push_back(std::move(key));
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ShapeKey& a, const ShapeKey& b) { return a.time < b.time; });
  return keys;
}

ImVec2 SurfaceView::toScreen(Vec2 p) const {
  const double w = std::max(width, 1.0), h = std::max(height, 1.0);
  return ImVec2(float(min.x + p.x / w * (max.x - min.x)), float(max.y - p.y / h * (max.y - min.y)));
}

Vec2 SurfaceView::toFrame(ImVec2 s) const {
  const double sw = std::max(double(max.x - min.x), 1e-6), sh = std::max(double(max.y - min.y), 1e-6);
  return {(s.x - min.x) / sw * width, (max.y - s.y) / sh * height};
}

Vec2 SurfaceView::deltaToFrame(ImVec2 d) const {
  const double sw = std::max(double(max.x - min.x), 1e-6), sh = std::max(double(max.y - min.y), 1e-6);
  return {d.x * width / sw, -d.y * height / sh};
}

void drawSurfaceGrid(ImDrawList* list, const SurfaceView& view, const std::array<Vec2, 4>& corners,
                     ImU32 colour) {
  Matrix3 h;
  if (!homography({Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}}, corners, h)) {
    ImVec2 outline[4];
    for (int k = 0; k < 4; ++k) outline[k] = view.toScreen(corners[std::size_t(k)]);
    list->AddPolyline(outline, 4, 0xa0000000u, ImDrawFlags_Closed, 3.5f);
    list->AddPolyline(outline, 4, colour, ImDrawFlags_Closed, 1.5f);
    return;
  }
  for (int i = 0; i <= 4; ++i) {
    const double u = i / 4.0;
    const float width = i == 0 || i == 4 ? 1.5f : 1.0f;
    list->AddLine(view.toScreen(applyHomography(h, {u, 0})), view.toScreen(applyHomography(h, {u, 1})),
                  colour, width);
    list->AddLine(view.toScreen(applyHomography(h, {0, u})), view.toScreen(applyHomography(h, {1, u})),
                  colour, width);
  }
}

}  // namespace tracking

using namespace tracking;

namespace {

constexpr const char* kNoPlate = "Connect a plate to the Motion Tracker's Plate input first.";
constexpr std::size_t kFewPoints = 8;

// A plane track that starts on `frame` at the corners and centre of the shape's bounding box.
TrackData freshPlaneTrack(const std::vector<Vec2>& shape, int frame) {
  double x0 = shape[0].x, y0 = shape[0].y, x1 = x0, y1 = y0;
  for (const Vec2& p : shape) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  TrackData track;
  track.kind = "planar";
  track.referenceFrame = frame;
  for (const Vec2 at :
       {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x1, y1}, Vec2{x0, y1}, Vec2{(x0 + x1) / 2, (y0 + y1) / 2}}) {
    TrackPoint point;
    point.set(TrackSample{double(frame), at, 1.0f, true});
    track.points.push_back(std::move(point));
  }
  return track;
}

// The feature points inside `shape` on the plate of `frame`; none, with the status line saying
// why, when there is no plate.
std::optional<std::vector<Vec2>> featuresOn(GraphEditor& editor, const Node& node, EffectInstance& instance,
                                            const std::vector<Vec2>& shape, int frame, double time) {
  editor.tracking.trackMessageNode = node.id;
  const ImagePtr plate = editor.plateFor(node.id, frame);
  if (!plate) {
    editor.tracking.trackMessage = kNoPlate;
    return std::nullopt;
  }
  return placeShapePoints(instance, *plate, shape, time);
}

}  // namespace

void GraphEditor::closeShape(const Node& node, EffectInstance& instance, const std::vector<Vec2>& shape,
                             int frame, bool fresh) {
  const std::optional<std::vector<Vec2>> found = featuresOn(*this, node, instance, shape, frame, frame);
  if (!found) return;
  const std::vector<Vec2>& features = *found;
  setParam(node, instance, "qmShape", textValue(formatPoints(shape)));
  setParam(node, instance, "qmFeatures", textValue(formatPoints(features)));
  tracking.lastPlaneStep.status.clear();
  if (fresh && !shape.empty()) {
    setParam(node, instance, "qmShapeKeys", textValue(""));
    setTrack(node, instance, freshPlaneTrack(shape, frame));
  }
  char text[200];
  if (features.size() < kFewPoints)
    std::snprintf(
        text, sizeof text,
        "Only %zu points found inside the shape: there isn't much detail. Try a bigger shape or lower "
        "Point confidence.",
        features.size());
  else
    std::snprintf(text, sizeof text, "%zu points placed. Track forward or back.", features.size());
  tracking.trackMessage = text;
}

void GraphEditor::placeActiveShapePoints(const Node& node, EffectInstance& instance) {
  const TrackData track = trackOf(node, instance);
  const std::vector<ShapeKey> keys = shapeKeysOf(instance, track);
  if (keys.empty()) return;
  const double first = shapeFrame(track);
  const ShapeKey* key = activeShapeKey(keys, track, currentFrame, tracking.lastPlaneStep.direction);
  if (!key)
    for (const ShapeKey& k : keys)
      if (std::abs(k.time - first) < 0.5) key = &k;
  if (!key) return;
  const int frame = int(std::lround(key->time));
  const std::optional<std::vector<Vec2>> found =
      featuresOn(*this, node, instance, key->shape, frame, key->time);
  if (!found) return;
  const std::vector<Vec2>& features = *found;
  if (std::abs(key->time - first) < 0.5) {
    setParam(node, instance, "qmFeatures", textValue(formatPoints(features)));
  } else {
    std::vector<ShapeKey> stored = decodeShapeKeys(detail::text(instance, "qmShapeKeys"));
    for (ShapeKey& k : stored)
      if (std::abs(k.time - key->time) < 0.5) k.features = features;
    setParam(node, instance, "qmShapeKeys", textValue(encodeShapeKeys(stored)));
  }
  tracking.lastPlaneStep.status.clear();
  tracking.lastPlaneStep.newPoints.clear();
  char text[200];
  std::snprintf(text, sizeof text, "%zu points in the shape on frame %d.%s", features.size(), frame,
                features.size() < kFewPoints ? " Few points: lower Point confidence to find more." : "");
  tracking.trackMessage = text;
}

void GraphEditor::keyShape(const Node& node, EffectInstance& instance, const std::vector<Vec2>& edited,
                           int frame) {
  std::vector<Vec2> shape = edited;
  // An edit on an untracked frame lands once on the governing key's frame; a key whose frame is no
  // longer tracked there stops the chase instead of handing the edit on for ever.
  for (int hop = 0; hop < 2; ++hop) {
    const TrackData track = trackOf(node, instance);
    const double first = shapeFrame(track);
    const std::vector<TrackSample>& samples = track.points[0].samples;
    if (samples.empty() ||
        std::all_of(samples.begin(), samples.end(), [](const TrackSample& s) { return s.reference; })) {
      closeShape(node, instance, shape, frame, true);
      return;
    }
    if (planeTrackedAt(track, frame)) {
      const std::optional<std::vector<Vec2>> found = featuresOn(*this, node, instance, shape, frame, frame);
      if (!found) return;
      const std::vector<Vec2>& features = *found;
      if (std::abs(frame - first) < 0.5) {
        setParam(node, instance, "qmShape", textValue(formatPoints(shape)));
        setParam(node, instance, "qmFeatures", textValue(formatPoints(features)));
      } else {
        std::vector<ShapeKey> stored = decodeShapeKeys(detail::text(instance, "qmShapeKeys"));
        if (!setShapeKey(stored, ShapeKey{double(frame), shape, features})) {
          tracking.trackMessage = "The shape was not keyed: one of its points is not a finite number.";
          return;
        }
        setParam(node, instance, "qmShapeKeys", textValue(encodeShapeKeys(stored)));
      }
      tracking.lastPlaneStep.status.clear();
      tracking.lastPlaneStep.newPoints.clear();
      char text[300];
      std::snprintf(
          text, sizeof text,
          "Shape keyed on frame %d with %zu new points. Tracking on from here uses it; the tracked "
          "surface doesn't move or jump.%s",
          frame, features.size(),
          features.size() < kFewPoints ? " Few points: try a bigger shape or lower Point confidence." : "");
      tracking.trackMessage = text;
      return;
    }
    if (hop > 0) return;
    const std::vector<ShapeKey> keys = shapeKeysOf(instance, track);
    const ShapeKey* key = activeShapeKey(keys, track, frame, tracking.lastPlaneStep.direction);
    if (!key) return;
    Matrix3 transfer;
    if (!planeTransfer(track, frame, key->time, transfer)) identity3x3(transfer);
    for (Vec2& p : shape) p = applyHomography(transfer, p);
    frame = int(std::lround(key->time));
  }
}

bool GraphEditor::deleteShapePoints(const Node& node, EffectInstance& instance,
                                    const std::vector<Vec2>& shape, int index) {
  std::set<std::int32_t> doomed = tracking.shapeSelection;
  if (doomed.empty() && index >= 0) doomed.insert(index);
  std::erase_if(doomed, [&](std::int32_t i) { return i < 0 || std::size_t(i) >= shape.size(); });
  if (doomed.empty()) return false;
  tracking.trackMessageNode = node.id;
  if (shape.size() - doomed.size() < 3) {
    tracking.trackMessage =
        "A shape needs at least three points: that would leave fewer. Redraw shape starts a new one.";
    return false;
  }
  tracking.trackingDirection = 0;
  std::vector<Vec2> remaining;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (!doomed.count(std::int32_t(i))) remaining.push_back(shape[i]);
  clearShapeSelection();
  tracking.shapeSelectionCount = remaining.size();
  keyShape(node, instance, remaining, currentFrame);
  return true;
}

void GraphEditor::clearShapeSelection() {
  tracking.shapeSelection.clear();
  tracking.shapeBoxShown = false;
  tracking.shapeLasso.clear();
  tracking.shapeLassoSlot = -1;
}

void GraphEditor::keepSurfaceCorners(const Node& node, EffectInstance& instance, const TrackData& before,
                                     const TrackData& after) {
  Vec2 offsets[4];
  surfaceDeltas(instance, offsets);
  if (std::all_of(offsets, offsets + 4, [](Vec2 v) { return v.x == 0.0 && v.y == 0.0; })) return;
  TrackData a = after, b = before;
  for (TrackPoint& p : a.points) p.offset = {};
  for (TrackPoint& p : b.points) p.offset = {};
  adjustPlaneCorners(b, {offsets[0], offsets[1], offsets[2], offsets[3]});
  if (a.points.size() < 4 || b.points.size() < 4) return;
  Vec2 moved[4];
  for (std::size_t k = 0; k < 4; ++k) {
    Vec2 p, q;
    if (!b.points[k].positionAt(after.referenceFrame, p) || !a.points[k].positionAt(after.referenceFrame, q))
      return;
    moved[k] = {p.x - q.x, p.y - q.y};
  }
  for (int k = 0; k < 4; ++k) setParam(node, instance, kSurfaceParams[k], double2DValue(moved[k]));
}

}  // namespace nuvrel::editor
