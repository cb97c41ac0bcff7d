#pragma once

// What the tracking tools keep between UI frames: the run in progress, its status line, the
// pictures and patterns it reuses, and the motion tracker's shape editing. All of it belongs to
// the UI thread.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/PointTracker.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/PixelPool.h"
#include "engine/model/Points.h"
#include "engine/model/RotoShape.h"

namespace nuvrel::editor {

// The pattern captured for one point, and where and when it was captured.
struct CachedPatch {
  double time = -1e9;  // a fresh entry never matches a reference time, so its first use captures
  Vec2 centre;
  TrackPatch patch;
};

// The points that failed at the last failed step, and the last good frame they failed from.
struct LostPoints {
  std::uint32_t node = 0;
  std::int32_t frame = -1;
  std::vector<std::int32_t> points;

  void reset() { *this = LostPoints{}; }
};

// Track All: forward from the start frame until the track stops, then the queued passes.
struct TrackAllRun {
  std::uint32_t node = 0;
  std::int32_t startFrame = 0;
  std::int32_t runStart = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> passes;  // (frame, direction), next first
  std::string summary;

  void reset() { *this = TrackAllRun{}; }
};

// The tracked node's own output at the tracked frame, shown while roto tracking runs.
struct TrackPicture {
  std::uint32_t node = 0;
  std::int32_t frame = -1;
  ImagePtr picture;

  TrackPicture() = default;
  TrackPicture(std::uint32_t n, std::int32_t f, ImagePtr p) : node(n), frame(f), picture(std::move(p)) {}
  TrackPicture(const TrackPicture&) = delete;
  TrackPicture& operator=(const TrackPicture&) = delete;
  TrackPicture& operator=(TrackPicture&& other) noexcept {
    node = other.node;
    frame = other.frame;
    picture = std::move(other.picture);
    other.picture.reset();
    return *this;
  }
  void reset() {
    node = 0;
    frame = -1;
    picture.reset();
  }
};

// The outcome of the last motion-tracker step, for its overlay.
struct PlaneStepRecord {
  std::uint32_t node = 0;
  std::int32_t frame = -1;
  std::int32_t direction = 1;
  double keyTime = 0.0;
  std::vector<std::int8_t> status;
  std::vector<Vec2> newPoints;
  std::vector<std::int8_t> newStatus;

  void reset() { *this = PlaneStepRecord{}; }
};

// A drag of the motion tracker's shape: the points at the press, the working points, what moves.
struct ShapeDrag {
  std::uint32_t node = 0;
  std::vector<Vec2> pressPoints;
  std::vector<Vec2> points;
  std::vector<std::int32_t> moved;
  RotoBox box;
  bool inserted = false;
};

using PlateKey = std::pair<std::uint32_t, std::int32_t>;  // (node, frame)
using PointKey = std::pair<std::uint32_t, std::int32_t>;  // (node, point index)

struct TrackingState {
  // ---- the run
  std::uint32_t trackingNode = 0;
  std::int32_t trackingDirection = 0;  // +1 forward, -1 backward, 0 no continuous tracking
  std::string trackMessage;
  std::uint32_t trackMessageNode = 0;
  std::string trackPrefix;
  std::string trackStopReason;
  std::map<PointKey, CachedPatch> patternCache;
  LostPoints lostPoints;
  TrackAllRun trackAllRun;
  PlaneStepRecord lastPlaneStep;

  // ---- pictures rendered for the tools
  std::map<PlateKey, ImagePtr> plateCache;
  TrackPicture trackPicture;
  // What the two above keep, stated against the render cache's memory budget.
  HeldPictures heldPlates;
  // Why the last render for the tools gave no picture; empty when it gave one.
  std::string plateProblem;

  // ---- the panel, overlay and graph
  std::uint32_t adjustCornersNode = 0;
  std::int32_t trackGraphMode = 0;

  // ---- the motion tracker's shape in the viewer
  std::vector<Vec2> shapeDraft;
  std::uint32_t shapeDraftNode = 0;
  std::set<std::int32_t> shapeSelection;
  std::uint32_t shapeSelectionNode = 0;
  std::size_t shapeSelectionCount = 0;
  bool shapeBoxShown = false;
  std::vector<ImVec2> shapeLasso;
  std::int32_t shapeLassoSlot = -1;
  ShapeDrag shapeDrag;
  ImVec2 shapeBoxHandles[10];
  int shapeBoxFrame = -1;

  // ---- the loupe as last drawn
  int loupeFrame = -1;
  ImVec2 loupeMin{0, 0}, loupeMax{0, 0};

  // ---- the track graph
  std::set<std::pair<std::int32_t, double>> trackGraphSelection;
  std::vector<ImVec2> trackGraphLasso;
  bool trackGraphLassoActive = false;
  std::uint32_t trackGraphShownFor = 0;
  std::int32_t trackGraphShownMode = -1;
  ImVec2 trackGraphMin{0, 0}, trackGraphMax{0, 0};  // where the graph was last drawn
};

}  // namespace nuvrel::editor
