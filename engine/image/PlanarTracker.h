#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/image/Geometry.h"
#include "engine/image/MotionFit.h"
#include "engine/model/ImageBuffer.h"
#include "engine/model/ShapeKeys.h"
#include "engine/model/TrackData.h"

namespace nuvrel {

// How one plane step tracks; the editor fills it from the Motion Tracker node's parameters.
// Values out of range are held to sane bounds before use, non-finite ones take the defaults.
struct PlaneStepSettings {
  MotionModel model = MotionModel::Perspective;
  Vec2 patchRadius{7.5, 7.5};     // half size of each point's pattern
  Vec2 searchRadius{20.5, 20.5};  // how far each point is searched, each way
  double minConfidence = 0.75;    // a match counts only with at least this score
  std::int32_t maxPoints = 80;    // most points tracked at once
  double detail = 0.03;           // quality of new feature points, relative to the strongest
  bool addPoints = true;          // fresh points may be added where the key's points left the frame
};

struct PlaneFitInfo {
  std::int32_t model = 0;  // the model actually fitted
  std::int32_t tried = 0;  // points whose match was attempted and landed inside the frame, or was not found
  std::int32_t lost = 0;   // points skipped or lost at the picture's edges
};

// The plane's corners in the current frame and the reach of the full point set measured against
// them: a step that keeps only part of its points compares their reach with this one.
struct PlaneReach {
  std::array<Vec2, 4> corners{};
  double reach = 0.0;
};

struct PlaneStepResult {
  bool ok = false;             // the step succeeded and the new frame's samples are stored
  bool enough = true;          // false when the governing key has fewer points than the model needs
  double keyTime = 0.0;        // time of the governing shape key
  std::int32_t agree = 0;      // points whose status is 1
  std::int32_t keyPoints = 0;  // number of the governing key's points
  std::int32_t tried = 0;
  std::int32_t model = 3;           // the model fitted
  std::vector<std::int8_t> status;  // per key point: -1 not measured, 0 rejected, 1 agrees
  std::vector<Vec2> newPoints;      // points added by this step, on the new frame
  std::vector<std::int8_t> newStatus;
};

// Matches a model needs in one plane step: model + 3, 6 at most.
int planeStepNeed(MotionModel model);

// The homography from the corners at the track's reference frame to the corners at `time`;
// the identity and false when the track has fewer than four corners with samples.
bool planarMotionAt(const TrackData& track, double time, Matrix3& motion);
// At least four points, the first with a sample at `time`.
bool planeTrackedAt(const TrackData& track, double time);
// The plane's motion from frame `from` to frame `to`.
bool planeTransfer(const TrackData& track, double from, double to, Matrix3& motion);

// The shape key that governs tracking from `time` in `direction`: the nearest tracked key on the
// side tracking comes from, else the nearest on the other side; null when none is tracked.
const ShapeKey* activeShapeKey(std::span<const ShapeKey> keys, const TrackData& track, double time,
                               int direction);

// How far the corners lie outside the spread of the points, in standard deviations of it
// (1e9 when the points cannot measure a spread).
double planeReach(std::span<const Vec2> points, const std::array<Vec2, 4>& corners);

// Matches the points from `current` into `next` near their predictions and fits the step motion
// robustly. `status` receives −1, 0 or 1 per point; the inliers' positions go to the optional lists.
// True only when the agreeing points are a real share of those tried and sit closer to the motion
// than chance matches would: a hard cut to an unrelated picture is never taken for a step.
bool fitPlaneStep(const ImageBuffer& current, const ImageBuffer& next, std::span<const Vec2> points,
                  std::span<const Vec2> predicted, const PlaneStepSettings& settings, Matrix3& motion,
                  std::vector<std::int8_t>& status, std::vector<Vec2>* inliersFrom,
                  std::vector<Vec2>* inliersTo, PlaneFitInfo* info, const PlaneReach* reach);

// The verdict on a step's matches: pattern from[i] was found at to[i], out of `tried` points
// searched. Fits `model` robustly (`inliers` gets one entry per pair; empty, with the identity,
// when no fit was made) and is true only when the agreeing pairs are at least the model's need and
// a third of those tried, and scatter about the motion less than chance agreement would.
bool judgePlaneStep(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to, int tried,
                    Matrix3& motion, std::vector<bool>& inliers);

// Tracks the plane one frame from `time` to time + direction and stores the five points' samples
// there; a failed step leaves the track as it was.
PlaneStepResult trackPlaneStep(TrackData& track, std::span<const ShapeKey> keys, const ImageBuffer& current,
                               const ImageBuffer& next, double time, int direction,
                               const PlaneStepSettings& settings);

// Slides the four corners over the tracked plane by `moves` (measured at the reference frame):
// the corners change on every tracked frame, the motion between frames does not.
void adjustPlaneCorners(TrackData& track, const std::array<Vec2, 4>& moves);

}  // namespace nuvrel
