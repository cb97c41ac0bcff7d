#include "engine/image/PlanarTracker.h"

#include <algorithm>
#include <cmath>

#include "engine/image/Homography.h"
#include "engine/image/PointTracker.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel {

namespace {

constexpr double kSameTime = 1e-6;
// Stored settings may ask for more points than any surface has; this bounds a step's work.
constexpr std::int32_t kMaxPlanePoints = 2000;

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

Vec2 radiusWithin(Vec2 r, double fallback, double limit) {
  return {std::clamp(finiteOr(r.x, fallback), 0.0, limit), std::clamp(finiteOr(r.y, fallback), 0.0, limit)};
}

// Settings as the step uses them: radii, thresholds and counts from stored parameters held to
// what the tracker can do, so that a damaged value neither runs away nor poisons a comparison.
PlaneStepSettings usableSettings(const PlaneStepSettings& s) {
  const PlaneStepSettings defaults;
  PlaneStepSettings u = s;
  u.model = MotionModel(std::clamp(int(s.model), 0, 3));
  u.patchRadius = radiusWithin(s.patchRadius, defaults.patchRadius.x, kMaxPatchRadius);
  u.searchRadius = radiusWithin(s.searchRadius, defaults.searchRadius.x, kMaxSearchRadius);
  u.minConfidence = finiteOr(s.minConfidence, defaults.minConfidence);
  u.maxPoints = std::clamp(s.maxPoints, 0, kMaxPlanePoints);
  u.detail = finiteOr(s.detail, defaults.detail);
  return u;
}

bool insideFrame(const ImageBuffer& picture, Vec2 p, Vec2 margin) {
  return p.x >= margin.x && p.x <= picture.width - margin.x && p.y >= margin.y &&
         p.y <= picture.height - margin.y;
}

Vec2 extrapolated(Vec2 now, Vec2 before) { return {2 * now.x - before.x, 2 * now.y - before.y}; }

double distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The model a step can afford when points were lost at the edges: lowered until the accepted
// matches suffice, then capped by how little of the plane the remaining points span.
MotionModel affordableModel(MotionModel wanted, std::span<const Vec2> accepted, const PlaneReach* reach) {
  int model = int(wanted);
  while (int(accepted.size()) < planeStepNeed(MotionModel(model)) && model > 0) --model;
  if (reach && reach->reach > 0.0) {
    const double r = planeReach(accepted, reach->corners) / reach->reach;
    if (r > 12)
      model = std::min(model, 0);
    else if (r > 3)
      model = std::min(model, 1);
    else if (r > 1.5)
      model = std::min(model, 2);
  }
  return MotionModel(model);
}

// How far a step's matches may lie from the fitted motion and still count as agreeing.
constexpr double kInlierThreshold = 2.0;

// A step counts as tracked only with agreement that chance cannot reach. Patterns searched in an
// unrelated picture (a hard cut) still find a few confident matches, and some motion always
// carries several of those to within the threshold: in the cuts we measured they were at most one
// in six of the points tried. A tracked step has most of its points agree, even under a model a
// little too simple for the motion.
constexpr int kAgreeingShareDivisor = 3;

// Chance agreement also spreads over the whole threshold, while tracked points sit a fraction of
// a pixel from the motion: matches spread evenly over the threshold's disc scatter by half the
// threshold along each axis, so a step that scatters more is no better than chance.
constexpr double kMostScatter = 0.5 * kInlierThreshold;

// The inliers' scatter about the fitted motion along each axis, the model's parameters discounted
// (a least-squares fit absorbs as much of the scatter as it has parameters to fit with).
double inlierScatter(const Matrix3& motion, std::span<const Vec2> from, std::span<const Vec2> to,
                     const std::vector<bool>& mask, MotionModel model) {
  double squares = 0.0;
  int count = 0;
  for (std::size_t k = 0; k < from.size() && k < mask.size(); ++k) {
    if (!mask[k]) continue;
    const Vec2 p = applyHomography(motion, from[k]);
    squares += (p.x - to[k].x) * (p.x - to[k].x) + (p.y - to[k].y) * (p.y - to[k].y);
    ++count;
  }
  const int freedom = 2 * count - 2 * minimalPoints(model);
  return freedom > 0 ? std::sqrt(squares / freedom) : 0.0;
}

}  // namespace

int planeStepNeed(MotionModel model) { return std::min(std::max(int(model), 0), 3) + 3; }

bool planarMotionAt(const TrackData& track, double time, Matrix3& motion) {
  identity3x3(motion);
  if (track.points.size() < 4) return false;
  std::array<Vec2, 4> from, to;
  for (int i = 0; i < 4; ++i)
    if (!track.points[i].positionAt(track.referenceFrame, from[i]) ||
        !track.points[i].positionAt(time, to[i]))
      return false;
  return homography(from, to, motion);
}

bool planeTrackedAt(const TrackData& track, double time) {
  return track.points.size() >= 4 && track.points[0].sampleAt(time).has_value();
}

bool planeTransfer(const TrackData& track, double from, double to, Matrix3& motion) {
  Matrix3 ma, mb, inv;
  if (!planarMotionAt(track, from, ma) || !planarMotionAt(track, to, mb) || !invert3x3(ma, inv)) return false;
  multiply3x3(mb, inv, motion);
  return true;
}

const ShapeKey* activeShapeKey(std::span<const ShapeKey> keys, const TrackData& track, double time,
                               int direction) {
  const ShapeKey* before = nullptr;
  const ShapeKey* after = nullptr;
  for (const ShapeKey& key : keys) {
    if (!planeTrackedAt(track, key.time)) continue;
    if (key.time <= time + kSameTime && (!before || key.time > before->time)) before = &key;
    if (key.time >= time - kSameTime && (!after || key.time < after->time)) after = &key;
  }
  if (direction < 0) return after ? after : before;
  return before ? before : after;
}

double planeReach(std::span<const Vec2> points, const std::array<Vec2, 4>& corners) {
  constexpr double kUnmeasured = 1e9;
  if (points.size() < 2) return kUnmeasured;
  const double n = double(points.size());
  Vec2 mean;
  for (const Vec2& p : points) mean.x += p.x / n, mean.y += p.y / n;
  double sxx = 0.25, syy = 0.25, sxy = 0.0;
  for (const Vec2& p : points) {
    const double dx = p.x - mean.x, dy = p.y - mean.y;
    sxx += dx * dx / n, syy += dy * dy / n, sxy += dx * dy / n;
  }
  const double det = sxx * syy - sxy * sxy;
  if (!(det > 1e-12)) return kUnmeasured;
  double reach = 0.0;
  for (const Vec2& c : corners) {
    const double dx = c.x - mean.x, dy = c.y - mean.y;
    const double q = (syy * dx * dx - 2 * sxy * dx * dy + sxx * dy * dy) / det;
    reach = std::max(reach, q > 0.0 ? std::sqrt(q) : 0.0);
  }
  return reach;
}

namespace {

// Each pattern of `current` around from[k] searched for in `next` around near[k]. A step has
// dozens of small searches: side by side on the worker pool, one thread each, they cost what the
// searching costs, where splitting each one over threads started for it costs more in starting
// threads than in searching (and holds the editor's UI thread while it does).
std::vector<PatchMatch> matchEach(const ImageBuffer& current, const ImageBuffer& next,
                                  std::span<const Vec2> from, std::span<const Vec2> near,
                                  const PlaneStepSettings& s) {
  std::vector<PatchMatch> found(from.size());
  WorkerPool::shared().forEach(unsigned(from.size()), [&](unsigned k) {
    found[k] = matchPatch(capturePatch(current, from[k], s.patchRadius), next, near[k], s.searchRadius, 1);
  });
  return found;
}

}  // namespace

bool fitPlaneStep(const ImageBuffer& current, const ImageBuffer& next, std::span<const Vec2> points,
                  std::span<const Vec2> predicted, const PlaneStepSettings& requested, Matrix3& motion,
                  std::vector<std::int8_t>& status, std::vector<Vec2>* inliersFrom,
                  std::vector<Vec2>* inliersTo, PlaneFitInfo* info, const PlaneReach* reach) {
  const PlaneStepSettings s = usableSettings(requested);
  identity3x3(motion);
  status.assign(points.size(), -1);
  int lost = 0, tried = 0;
  std::vector<Vec2> from, to;
  std::vector<std::size_t> acceptedIndex;
  std::vector<std::size_t> searched;
  std::vector<Vec2> searchFrom, searchNear;
  for (std::size_t j = 0; j < points.size(); ++j) {
    const Vec2 p = points[j], q = j < predicted.size() ? predicted[j] : points[j];
    if (!insideFrame(current, p, s.patchRadius) || !insideFrame(next, q, s.patchRadius)) {
      ++lost;
      continue;
    }
    searched.push_back(j), searchFrom.push_back(p), searchNear.push_back(q);
  }
  const std::vector<PatchMatch> matches = matchEach(current, next, searchFrom, searchNear, s);
  for (std::size_t k = 0; k < searched.size(); ++k) {
    const std::size_t j = searched[k];
    const Vec2 p = searchFrom[k];
    const PatchMatch& m = matches[k];
    if (!m.found) {
      ++tried;
    } else if (!insideFrame(next, m.position, s.patchRadius)) {
      ++lost;
    } else {
      ++tried;
      if (m.score < s.minConfidence) {
        status[j] = 0;
      } else {
        from.push_back(p);
        to.push_back(m.position);
        acceptedIndex.push_back(j);
      }
    }
  }
  const MotionModel model = lost > 0 ? affordableModel(s.model, from, reach) : s.model;
  if (info) *info = {std::int32_t(model), tried, lost};
  std::vector<bool> mask;
  const bool agreed = judgePlaneStep(model, from, to, tried, motion, mask);
  for (std::size_t k = 0; k < acceptedIndex.size() && k < mask.size(); ++k) {
    status[acceptedIndex[k]] = mask[k] ? 1 : 0;
    if (!mask[k]) continue;
    if (inliersFrom) inliersFrom->push_back(from[k]);
    if (inliersTo) inliersTo->push_back(to[k]);
  }
  return agreed;
}

bool judgePlaneStep(MotionModel model, std::span<const Vec2> from, std::span<const Vec2> to, int tried,
                    Matrix3& motion, std::vector<bool>& inliers) {
  identity3x3(motion);
  inliers.clear();
  const int need = planeStepNeed(model);
  if (int(std::min(from.size(), to.size())) < need) return false;
  if (!fitMotion(model, from, to, kInlierThreshold, motion, &inliers)) return false;
  const int agreeing = int(std::count(inliers.begin(), inliers.end(), true));
  return agreeing >= need && agreeing * kAgreeingShareDivisor >= tried &&
         inlierScatter(motion, from, to, inliers, model) <= kMostScatter;
}

namespace {

// Where the key's points lie now, and where they are expected on the next frame.
struct StepPoints {
  std::vector<Vec2> current;
  std::vector<Vec2> predicted;
};

StepPoints keyPointsNow(const ShapeKey& key, const Matrix3& transfer, const Matrix3* previous) {
  StepPoints pts;
  for (const Vec2& f : key.features) {
    const Vec2 p = applyHomography(transfer, f);
    pts.current.push_back(p);
    pts.predicted.push_back(previous ? extrapolated(p, applyHomography(*previous, f)) : p);
  }
  return pts;
}

// Fresh feature points where the key's points have left the frame, appended to `pts`.
std::vector<Vec2> addFreshPoints(const TrackData& track, const ShapeKey& key, const Matrix3& transfer,
                                 const ImageBuffer& current, double time, int direction, bool hasPrevious,
                                 const PlaneStepSettings& s, StepPoints& pts) {
  std::vector<Vec2> inside;
  for (const Vec2& p : pts.current)
    if (insideFrame(current, p, s.patchRadius)) inside.push_back(p);
  const int count = int(pts.current.size());
  if (!s.addPoints || !(inside.size() < 0.75 * count) || int(inside.size()) >= s.maxPoints) return {};
  std::vector<Vec2> outline;
  for (const Vec2& v : key.shape) outline.push_back(applyHomography(transfer, v));
  const std::vector<Vec2> clipped =
      clipPolygon(outline, s.searchRadius.x, s.searchRadius.y, current.width - s.searchRadius.x,
                  current.height - s.searchRadius.y);
  if (clipped.size() < 3) return {};
  const double r = std::max(s.patchRadius.x, s.patchRadius.y);
  const std::vector<Vec2> fresh = detectFeatures(current, clipped, s.maxPoints - int(inside.size()), s.detail,
                                                 std::max(1.2 * r, 4.0), r, inside);
  Matrix3 back;
  const bool canPredict = hasPrevious && planeTransfer(track, time, time - direction, back);
  for (const Vec2& n : fresh) {
    pts.current.push_back(n);
    pts.predicted.push_back(canPredict ? extrapolated(n, applyHomography(back, n)) : n);
  }
  return fresh;
}

// Matches of the other keys' points that agree with the step motion `h` to within half a pixel,
// appended to the inlier lists; true when any was added.
bool addOtherKeySupport(const TrackData& track, std::span<const ShapeKey> keys, const ShapeKey* governing,
                        const ImageBuffer& current, const ImageBuffer& next, double time, int direction,
                        bool hasPrevious, const Matrix3& h, const PlaneStepSettings& s,
                        std::vector<Vec2>& from, std::vector<Vec2>& to) {
  bool added = false;
  for (const ShapeKey& key : keys) {
    if (&key == governing || !planeTrackedAt(track, key.time)) continue;
    Matrix3 m2, m2p;
    if (!planeTransfer(track, key.time, time, m2)) continue;
    const bool hasPrevious2 = hasPrevious && planeTransfer(track, key.time, time - direction, m2p);
    std::vector<Vec2> searchFrom, searchNear, expectedAt;
    for (const Vec2& f : key.features) {
      const Vec2 p = applyHomography(m2, f);
      if (!insideFrame(current, p, s.patchRadius)) continue;
      const Vec2 expected = applyHomography(h, p);
      const Vec2 q = hasPrevious2 ? extrapolated(p, applyHomography(m2p, f)) : expected;
      if (!insideFrame(next, q, s.patchRadius)) continue;
      searchFrom.push_back(p), searchNear.push_back(q), expectedAt.push_back(expected);
    }
    const std::vector<PatchMatch> matches = matchEach(current, next, searchFrom, searchNear, s);
    for (std::size_t k = 0; k < matches.size(); ++k) {
      const PatchMatch& m = matches[k];
      if (!m.found || m.score < s.minConfidence || !insideFrame(next, m.position, s.patchRadius) ||
          !(distance(m.position, expectedAt[k]) < 0.5))
        continue;
      from.push_back(searchFrom[k]);
      to.push_back(m.position);
      added = true;
    }
  }
  return added;
}

}  // namespace

PlaneStepResult trackPlaneStep(TrackData& track, std::span<const ShapeKey> keys, const ImageBuffer& current,
                               const ImageBuffer& next, double time, int requestedDirection,
                               const PlaneStepSettings& requested) {
  const PlaneStepSettings s = usableSettings(requested);
  // A step always moves one frame; a direction of 0 would overwrite the frame it starts from.
  const int direction = requestedDirection < 0 ? -1 : 1;
  PlaneStepResult result;
  const ShapeKey* key = activeShapeKey(keys, track, time, direction);
  if (!key || track.points.size() < 5) return result;
  result.keyTime = key->time;
  result.keyPoints = std::int32_t(key->features.size());
  result.status.assign(key->features.size(), -1);
  if (int(key->features.size()) < planeStepNeed(s.model)) {
    result.enough = false;
    return result;
  }

  Matrix3 hc, transfer, previous;
  planarMotionAt(track, time, hc);  // the identity when it fails
  if (!planeTransfer(track, key->time, time, transfer)) identity3x3(transfer);
  const double prevTime = time - direction;
  const bool hasPrevious =
      planeTrackedAt(track, prevTime) && planeTransfer(track, key->time, prevTime, previous);

  StepPoints pts = keyPointsNow(*key, transfer, hasPrevious ? &previous : nullptr);
  const std::size_t keyCount = pts.current.size();
  const std::vector<Vec2> fresh =
      addFreshPoints(track, *key, transfer, current, time, direction, hasPrevious, s, pts);

  PlaneReach reach;
  for (int i = 0; i < 4; ++i) track.points[i].positionAt(time, reach.corners[i]);
  reach.reach = planeReach(std::span(pts.current).first(keyCount), reach.corners);

  Matrix3 h;
  std::vector<std::int8_t> status;
  std::vector<Vec2> from, to;
  PlaneFitInfo info;
  const bool fitted =
      fitPlaneStep(current, next, pts.current, pts.predicted, s, h, status, &from, &to, &info, &reach);
  result.status.assign(status.begin(), status.begin() + keyCount);
  result.newStatus.assign(status.begin() + keyCount, status.end());
  result.newPoints = fresh;
  result.agree = std::int32_t(std::count(status.begin(), status.end(), std::int8_t(1)));
  result.tried = info.tried;
  result.model = info.model;
  if (!fitted) return result;

  const std::size_t ownInliers = from.size();
  if (addOtherKeySupport(track, keys, key, current, next, time, direction, hasPrevious, h, s, from, to)) {
    const MotionModel model = info.lost > 0 ? affordableModel(s.model, from, &reach) : s.model;
    Matrix3 supported;
    if (fitMotion(model, from, to, 0.5, supported, nullptr)) {
      bool keepsOwn = true;
      for (std::size_t k = 0; k < ownInliers && keepsOwn; ++k)
        keepsOwn = distance(applyHomography(supported, from[k]), to[k]) < kInlierThreshold;
      if (keepsOwn) h = supported;
    }
  }

  Matrix3 hn;
  multiply3x3(h, hc, hn);
  for (Vec2& p : result.newPoints) p = applyHomography(h, p);
  const float score = float(result.agree) / float(std::max(1, result.tried));
  const double newTime = time + direction;
  for (std::size_t i = 0; i < 5; ++i) {
    TrackPoint& point = track.points[i];
    const auto existing = point.sampleAt(newTime);
    if (existing && existing->reference) continue;  // the user's own placement wins
    Vec2 atReference;
    if (!point.positionAt(track.referenceFrame, atReference)) continue;
    point.set({newTime, applyHomography(hn, atReference), score, false});
  }
  result.ok = true;
  return result;
}

void adjustPlaneCorners(TrackData& track, const std::array<Vec2, 4>& moves) {
  if (track.points.size() < 4) return;
  bool any = false;
  for (const Vec2& m : moves) {
    if (!std::isfinite(m.x) || !std::isfinite(m.y)) return;  // a damaged move must not reach every frame
    any = any || m.x != 0.0 || m.y != 0.0;
  }
  if (!any) return;
  const std::array<TrackPoint, 4> copies = {track.points[0], track.points[1], track.points[2],
                                            track.points[3]};
  std::array<Vec2, 4> ref;
  for (int i = 0; i < 4; ++i)
    if (!copies[i].positionAt(track.referenceFrame, ref[i])) return;
  std::vector<double> times;
  for (const TrackPoint& p : copies)
    for (const TrackSample& s : p.samples) times.push_back(s.time);
  std::sort(times.begin(), times.end());
  std::vector<double> distinct;
  for (double t : times)
    if (distinct.empty() || t - distinct.back() > kSameTime) distinct.push_back(t);

  for (double u : distinct) {
    std::array<Vec2, 4> now;
    for (int i = 0; i < 4; ++i) copies[i].positionAt(u, now[i]);
    Matrix3 hu;
    const bool mapped = homography(ref, now, hu);
    for (int i = 0; i < 4; ++i) {
      auto sample = copies[i].sampleAt(u);
      if (!sample) continue;
      sample->position = mapped ? applyHomography(hu, {ref[i].x + moves[i].x, ref[i].y + moves[i].y})
                                : Vec2{sample->position.x + moves[i].x, sample->position.y + moves[i].y};
      track.points[i].set(*sample);
    }
  }
}

}  // namespace nuvrel
