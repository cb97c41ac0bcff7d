#include "engine/image/TrackedTransforms.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/image/Homography.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel {

namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// How a motion carries a one-pixel step along x and along y at a point, read as a turn, two
// scales along the turned axes and the symmetric shear left over.
struct LocalMotion {
  double angle = 0.0;  // counterclockwise, radians
  double scaleX = 1.0;
  double scaleY = 1.0;
  double shearX = 0.0;
  double shearY = 0.0;
};

Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }

LocalMotion localMotion(const Matrix3& m, Vec2 c) {
  const Vec2 dx = applyHomography(m, c + Vec2{0.5, 0}) - applyHomography(m, c - Vec2{0.5, 0});
  const Vec2 dy = applyHomography(m, c + Vec2{0, 0.5}) - applyHomography(m, c - Vec2{0, 0.5});
  LocalMotion l;
  l.angle = std::atan2(dx.y - dy.x, dx.x + dy.y);
  const double s = std::sin(l.angle), k = std::cos(l.angle);
  l.scaleX = k * dx.x + s * dx.y;
  l.scaleY = -s * dy.x + k * dy.y;
  const double q = 0.5 * (-s * dx.x + k * dx.y + k * dy.x + s * dy.y);
  l.shearX = std::abs(l.scaleY) > 1e-9 ? q / l.scaleY : 0.0;
  l.shearY = std::abs(l.scaleX) > 1e-9 ? q / l.scaleX : 0.0;
  return l;
}

// The four corners' positions at two times; false when one of them has no samples.
bool cornersAt(const TrackData& track, double a, double b, std::array<Vec2, 4>& atA,
               std::array<Vec2, 4>& atB) {
  for (int i = 0; i < 4; ++i)
    if (!track.points[i].positionAt(a, atA[i]) || !track.points[i].positionAt(b, atB[i])) return false;
  return true;
}

// 2 × 2 row-major products and the affine map p ↦ L·p + t.
using Linear = std::array<double, 4>;

Linear mul(const Linear& a, const Linear& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

Vec2 mul(const Linear& a, Vec2 p) { return {a[0] * p.x + a[1] * p.y, a[2] * p.x + a[3] * p.y}; }

Linear rotation(double angle) {
  const double s = std::sin(angle), k = std::cos(angle);
  return {k, -s, s, k};
}

struct AffineMap {
  Linear linear{1, 0, 0, 1};
  Vec2 offset;
  Vec2 apply(Vec2 p) const { return mul(linear, p) + offset; }
};

// The tracked part of trackAffine before the parts are chosen.
struct TrackedPart {
  Vec2 centre;
  Vec2 translation;
  LocalMotion local;
};

TrackedPart trackedPart(const TrackData& track, double time, Vec2 centre) {
  TrackedPart part{centre, {}, {}};
  Matrix3 m;
  if (track.points.size() >= 4 && planarMotionAt(track, time, m)) {
    Vec2 c;
    if (!(track.points.size() >= 5 && track.points[4].positionAt(track.referenceFrame, c))) {
      c = {};
      for (int i = 0; i < 4; ++i) {
        Vec2 corner;
        track.points[i].positionAt(track.referenceFrame, corner);
        c = c + Vec2{corner.x / 4, corner.y / 4};
      }
    }
    part.centre = c;
    part.translation = applyHomography(m, c) - c;
    part.local = localMotion(m, c);
    return part;
  }
  Vec2 now, then;
  if (!track.points.empty() && track.points[0].positionAt(time, now) &&
      track.points[0].positionAt(track.referenceFrame, then)) {
    part.centre = then;
    part.translation = now - then;
  }
  return part;
}

}  // namespace

TrackedMotion trackedMotion(const TrackData& track, TrackFollow follow, double time, Vec2 centre) {
  TrackedMotion result;
  const bool stabilize = follow == TrackFollow::Stabilize;
  if ((follow != TrackFollow::Follow && !stabilize) || track.points.empty()) return result;
  if (track.points.size() < 4) {
    Vec2 cur, ref;
    if (!track.points[0].positionAt(time, cur) || !track.points[0].positionAt(track.referenceFrame, ref))
      return result;
    result.translation = stabilize ? ref - cur : cur - ref;
    return result;
  }
  std::array<Vec2, 4> ref, cur;
  if (!cornersAt(track, track.referenceFrame, time, ref, cur)) return result;
  Matrix3 m;
  if (!(stabilize ? homography(cur, ref, m) : homography(ref, cur, m))) return result;
  const LocalMotion l = localMotion(m, centre);
  result.translation = applyHomography(m, centre) - centre;
  result.rotation = -l.angle * kDegrees;
  result.scale = std::sqrt(std::abs(l.scaleX * l.scaleY));
  result.shear = {100.0 * l.shearX, 100.0 * l.shearY};
  return result;
}

void trackAffine(const TrackData& track, double time, bool stabilize, const MotionParts& parts,
                 const MotionOffsets& offsets, Vec2 centre, Affine2x3& out) {
  const TrackedPart tracked = trackedPart(track, time, centre);
  const Vec2 c = tracked.centre;
  const Vec2 t{parts.useX ? tracked.translation.x : 0.0, parts.useY ? tracked.translation.y : 0.0};
  const double angle = parts.useRotation ? tracked.local.angle : 0.0;
  const double sx = parts.useScale ? tracked.local.scaleX : 1.0;
  const double sy = parts.useScale ? tracked.local.scaleY : 1.0;
  const double hx = parts.useShearX ? tracked.local.shearX : 0.0;
  const double hy = parts.useShearY ? tracked.local.shearY : 0.0;

  // P(p) = A·(p − c) + c + T
  AffineMap p;
  p.linear = mul(mul(rotation(angle), Linear{1, hx, hy, 1}), Linear{sx, 0, 0, sy});
  p.offset = c + t - mul(p.linear, c);
  if (stabilize) {
    const Linear& a = p.linear;
    const double det = a[0] * a[3] - a[1] * a[2];
    if (std::abs(det) >= 1e-12) {
      const Linear inv{a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
      p.linear = inv;
      p.offset = mul(inv, Vec2{-p.offset.x, -p.offset.y});
    }
  }

  // Q(p) = O·(p − e) + e + offset, about where the centre lands.
  const double phi = -offsets.offsetRotation / kDegrees;
  const double sigma = 1.0 + offsets.offsetScale / 100.0;
  const Linear o =
      mul(Linear{sigma, 0, 0, sigma},
          mul(rotation(phi), Linear{1, offsets.offsetShearX / 100.0, offsets.offsetShearY / 100.0, 1}));
  const Vec2 e = p.apply(c);
  AffineMap q;
  q.linear = mul(o, p.linear);
  q.offset = mul(o, p.offset - e) + e + Vec2{offsets.offsetX, offsets.offsetY};
  out = {q.linear[0], q.linear[1], q.offset.x, q.linear[2], q.linear[3], q.offset.y};
}

MotionReadout decomposeMotion(const Matrix3& m, Vec2 c, double focalLength) {
  MotionReadout r;
  const LocalMotion l = localMotion(m, c);
  r.translation = applyHomography(m, c) - c;
  r.rotation = -l.angle * kDegrees;
  r.scale = 100.0 * std::sqrt(std::abs(l.scaleX * l.scaleY));
  r.scaleX = 100.0 * l.scaleX;
  r.scaleY = 100.0 * l.scaleY;
  r.shearX = 100.0 * l.shearX;
  r.shearY = 100.0 * l.shearY;
  const double w = m[6] * c.x + m[7] * c.y + m[8];
  if (std::abs(w) > 1e-12) {
    r.rotationX = std::asin(std::clamp(-focalLength * m[7] / w, -1.0, 1.0)) * kDegrees;
    r.rotationY = std::asin(std::clamp(focalLength * m[6] / w, -1.0, 1.0)) * kDegrees;
  }
  return r;
}

}  // namespace nuvrel
