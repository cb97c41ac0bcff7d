#pragma once

#include <array>
#include <cstdint>

#include "engine/image/Geometry.h"
#include "engine/model/TrackData.h"

namespace nuvrel {

// How a node takes a track's motion.
enum class TrackFollow : std::int32_t {
  None = 0,       // the identity
  Follow = 1,     // move with the tracked motion
  Stabilize = 2,  // the inverse: hold the tracked feature still
};

// What the Position node adds to its own transform.
struct TrackedMotion {
  Vec2 translation;       // pixels, x right, y up
  double rotation = 0.0;  // degrees, clockwise
  double scale = 1.0;     // uniform factor
  Vec2 shear;             // percent, x and y
};

// The parts of the tracked motion that the Apply Tracking node takes.
struct MotionParts {
  bool useX = true;
  bool useY = true;
  bool useRotation = true;
  bool useScale = true;
  bool useShearX = true;
  bool useShearY = true;
};

// Added on top of the tracked motion, about where the centre lands.
struct MotionOffsets {
  double offsetX = 0.0;         // pixels
  double offsetY = 0.0;         // pixels
  double offsetRotation = 0.0;  // degrees, clockwise
  double offsetScale = 0.0;     // percent, 0 = unchanged
  double offsetShearX = 0.0;    // percent
  double offsetShearY = 0.0;    // percent
};

// A 3 × 3 motion read out for the tracker panel and its graphs.
struct MotionReadout {
  Vec2 translation;        // where the centre moves, pixels
  double rotation = 0.0;   // degrees, clockwise
  double scale = 100.0;    // percent, geometric mean of the two axes
  double scaleX = 100.0;   // percent along the rotated x axis
  double scaleY = 100.0;   // percent along the rotated y axis
  double shearX = 0.0;     // percent
  double shearY = 0.0;     // percent
  double rotationX = 0.0;  // degrees of tilt about the horizontal axis
  double rotationY = 0.0;  // degrees of turn about the vertical axis
};

// (m0, m1, m2 / m3, m4, m5): (x, y) maps to (m0 x + m1 y + m2, m3 x + m4 y + m5).
using Affine2x3 = std::array<double, 6>;

// The motion of the track at `time` measured about `centre`: a plane's homography when the track
// has four corners, else its first point's displacement since the reference frame.
TrackedMotion trackedMotion(const TrackData& track, TrackFollow follow, double time, Vec2 centre);

// The Apply Tracking node's matrix: the chosen parts of the tracked motion, inverted when
// stabilizing, then the offsets about the moved centre.
void trackAffine(const TrackData& track, double time, bool stabilize, const MotionParts& parts,
                 const MotionOffsets& offsets, Vec2 centre, Affine2x3& out);

// Translation, rotation, scales, shears and the two out-of-plane turns of `motion` at `centre`,
// the turns for a camera `focalLength` pixels away.
MotionReadout decomposeMotion(const Matrix3& motion, Vec2 centre, double focalLength);

}  // namespace nuvrel
