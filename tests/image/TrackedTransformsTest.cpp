#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/image/Homography.h"
#include "engine/image/TrackedTransforms.h"

namespace nuvrel {
namespace tracked_transforms_test {

const Vec2 kCentre{200, 150};
const std::array<Vec2, 4> kCorners = {{{150, 100}, {250, 100}, {250, 200}, {150, 200}}};

// A plane track whose corners sit at kCorners on the reference frame 0 and at motion(corner) on
// frame 10; with `centre`, a fifth point follows the same motion.
TrackData planeTrack(const std::function<Vec2(Vec2)>& motion, bool withCentre, Vec2 centre = kCentre) {
  TrackData track;
  track.kind = withCentre ? "planar" : "cornerpin";
  std::vector<Vec2> points(kCorners.begin(), kCorners.end());
  if (withCentre) points.push_back(centre);
  for (const Vec2& p : points) {
    track.points.emplace_back();
    track.points.back().set({0, p, 1, true});
    track.points.back().set({10, motion(p), 1, false});
  }
  return track;
}

TrackData pointTrack(Vec2 at0, Vec2 at10) {
  TrackData track;
  track.points.emplace_back();
  track.points[0].set({0, at0, 1, true});
  track.points[0].set({10, at10, 1, false});
  return track;
}

Vec2 applyAffine(const Affine2x3& m, Vec2 p) {
  return {m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]};
}

void expectAffine(const Affine2x3& got, const Affine2x3& want, double tolerance) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "entry " << i;
}

const Affine2x3 kIdentity = {1, 0, 0, 0, 1, 0};

TEST(TrackedTransformsTest, AStillTrackIsTheIdentityEitherWay) {
  const TrackData still = planeTrack([](Vec2 p) { return p; }, true);
  for (TrackFollow f : {TrackFollow::Follow, TrackFollow::Stabilize}) {
    const TrackedMotion m = trackedMotion(still, f, 10, kCentre);
    EXPECT_NEAR(m.translation.x, 0, 1e-9);
    EXPECT_NEAR(m.translation.y, 0, 1e-9);
    EXPECT_NEAR(m.rotation, 0, 1e-9);
    EXPECT_NEAR(m.scale, 1, 1e-9);
    EXPECT_NEAR(m.shear.x, 0, 1e-9);
    EXPECT_NEAR(m.shear.y, 0, 1e-9);
    Affine2x3 a;
    trackAffine(still, 10, f == TrackFollow::Stabilize, {}, {}, kCentre, a);
    expectAffine(a, kIdentity, 1e-9);
  }
  // No follow, or no points, is the identity whatever the track does.
  const TrackedMotion none = trackedMotion(pointTrack({0, 0}, {9, 9}), TrackFollow::None, 10, kCentre);
  EXPECT_EQ(none.translation, (Vec2{0, 0}));
  EXPECT_EQ(trackedMotion(TrackData{}, TrackFollow::Follow, 10, kCentre).scale, 1.0);
}

TEST(TrackedTransformsTest, AOnePointTrackMovesByItsDisplacement) {
  const TrackData track = pointTrack({100, 100}, {110, 96});
  EXPECT_EQ(trackedMotion(track, TrackFollow::Follow, 10, kCentre).translation, (Vec2{10, -4}));
  EXPECT_EQ(trackedMotion(track, TrackFollow::Stabilize, 10, kCentre).translation, (Vec2{-10, 4}));
  EXPECT_EQ(trackedMotion(track, TrackFollow::Follow, 5, kCentre).translation, (Vec2{5, -2}));

  Affine2x3 a;
  trackAffine(track, 10, false, {}, {}, kCentre, a);
  expectAffine(a, {1, 0, 10, 0, 1, -4}, 1e-12);
  trackAffine(track, 10, true, {}, {}, kCentre, a);
  expectAffine(a, {1, 0, -10, 0, 1, 4}, 1e-12);
  MotionParts onlyX;
  onlyX.useY = false;
  trackAffine(track, 10, false, onlyX, {}, kCentre, a);
  expectAffine(a, {1, 0, 10, 0, 1, 0}, 1e-12);
}

TEST(TrackedTransformsTest, APlaneTurnedAQuarterCounterclockwiseReadsMinusNinetyDegrees) {
  const TrackData turned = planeTrack(
      [](Vec2 p) {
        return Vec2{kCentre.x - (p.y - kCentre.y), kCentre.y + (p.x - kCentre.x)};
      },
      false);
  const TrackedMotion m = trackedMotion(turned, TrackFollow::Follow, 10, kCentre);
  EXPECT_NEAR(m.rotation, -90, 1e-9);
  EXPECT_NEAR(m.scale, 1, 1e-9);
  EXPECT_NEAR(m.shear.x, 0, 1e-9);
  EXPECT_NEAR(m.shear.y, 0, 1e-9);
  EXPECT_NEAR(m.translation.x, 0, 1e-9);
  // Stabilizing turns it back.
  EXPECT_NEAR(trackedMotion(turned, TrackFollow::Stabilize, 10, kCentre).rotation, 90, 1e-9);

  // The affine matrix is the quarter turn about the corners' mean.
  Affine2x3 a;
  trackAffine(turned, 10, false, {}, {}, {0, 0}, a);
  expectAffine(a, {0, -1, kCentre.x + kCentre.y, 1, 0, kCentre.y - kCentre.x}, 1e-9);
}

TEST(TrackedTransformsTest, APlaneScaledTwiceReadsScaleTwo) {
  const TrackData zoomed = planeTrack(
      [](Vec2 p) {
        return Vec2{kCentre.x + 2 * (p.x - kCentre.x), kCentre.y + 2 * (p.y - kCentre.y)};
      },
      true);
  EXPECT_NEAR(trackedMotion(zoomed, TrackFollow::Follow, 10, kCentre).scale, 2, 1e-9);
  EXPECT_NEAR(trackedMotion(zoomed, TrackFollow::Stabilize, 10, kCentre).scale, 0.5, 1e-9);

  Matrix3 m;
  ASSERT_TRUE(homography(kCorners, {{{100, 50}, {300, 50}, {300, 250}, {100, 250}}}, m));
  const MotionReadout r = decomposeMotion(m, kCentre, 1920);
  EXPECT_NEAR(r.scale, 200, 1e-9);
  EXPECT_NEAR(r.scaleX, 200, 1e-9);
  EXPECT_NEAR(r.scaleY, 200, 1e-9);
  EXPECT_NEAR(r.rotation, 0, 1e-9);
  EXPECT_NEAR(r.rotationX, 0, 1e-9);
  EXPECT_NEAR(r.rotationY, 0, 1e-9);

  // Without its scale part the zoom is ignored; with no part and no offsets nothing moves.
  MotionParts noScale;
  noScale.useScale = false;
  Affine2x3 a;
  trackAffine(zoomed, 10, false, noScale, {}, kCentre, a);
  expectAffine(a, kIdentity, 1e-9);
  const MotionParts nothing{false, false, false, false, false, false};
  const TrackData wild = planeTrack([](Vec2 p) { return Vec2{0.3 * p.y + 40, 1.7 * p.x - 9}; }, true);
  trackAffine(wild, 10, true, nothing, {}, kCentre, a);
  expectAffine(a, kIdentity, 1e-12);
}

TEST(TrackedTransformsTest, TheMeasuringCentreIsTheFifthPointOrTheCornersMean) {
  // A perspective motion: about any centre its affine reading carries that centre exactly.
  const Matrix3 persp = {1.1, 0.05, 12, -0.02, 0.95, -7, 4e-4, -2e-4, 1};
  const auto motion = [&](Vec2 p) { return applyHomography(persp, p); };
  const Vec2 fifth{230, 120};
  Affine2x3 a;
  trackAffine(planeTrack(motion, true, fifth), 10, false, {}, {}, {0, 0}, a);
  const Vec2 got5 = applyAffine(a, fifth), want5 = motion(fifth);
  EXPECT_NEAR(got5.x, want5.x, 1e-9);
  EXPECT_NEAR(got5.y, want5.y, 1e-9);

  trackAffine(planeTrack(motion, false), 10, false, {}, {}, {0, 0}, a);
  const Vec2 got4 = applyAffine(a, kCentre), want4 = motion(kCentre);  // kCentre is the corners' mean
  EXPECT_NEAR(got4.x, want4.x, 1e-9);
  EXPECT_NEAR(got4.y, want4.y, 1e-9);
}

TEST(TrackedTransformsTest, OffsetsActAboutTheMovedCentre) {
  const TrackData track = pointTrack({100, 100}, {110, 96});
  MotionOffsets o;
  o.offsetRotation = 90;  // clockwise
  o.offsetScale = 100;    // twice the size
  o.offsetX = 3;
  Affine2x3 a;
  trackAffine(track, 10, false, {}, o, kCentre, a);
  // The track's point is the centre: it lands at (110, 96) and then moves only by the offset.
  const Vec2 c = applyAffine(a, {100, 100});
  EXPECT_NEAR(c.x, 113, 1e-9);
  EXPECT_NEAR(c.y, 96, 1e-9);
  // A point one pixel right of the centre turns clockwise and doubles: two pixels below.
  const Vec2 right = applyAffine(a, {101, 100});
  EXPECT_NEAR(right.x, 113, 1e-9);
  EXPECT_NEAR(right.y, 94, 1e-9);
}

TEST(TrackedTransformsTest, OutOfPlaneTurnsComeFromThePerspectiveRow) {
  const Matrix3 affine = {1.2, 0.3, 5, -0.1, 0.9, 2, 0, 0, 1};
  const MotionReadout flat = decomposeMotion(affine, kCentre, 1920);
  EXPECT_EQ(flat.rotationX, 0);
  EXPECT_EQ(flat.rotationY, 0);

  const Matrix3 tilted = {1, 0, 0, 0, 1, 0, 2e-5, 1e-4, 1};
  const double f = 1000, w = 2e-5 * kCentre.x + 1e-4 * kCentre.y + 1;
  const MotionReadout r = decomposeMotion(tilted, kCentre, f);
  EXPECT_NEAR(r.rotationX, std::asin(-f * 1e-4 / w) * 180 / M_PI, 1e-9);
  EXPECT_NEAR(r.rotationY, std::asin(f * 2e-5 / w) * 180 / M_PI, 1e-9);
  // Far past the camera the sine is held at one.
  EXPECT_NEAR(decomposeMotion(tilted, kCentre, 1e6).rotationX, -90, 1e-9);
}

// Builds the motion with linear part L about the centre, which stays in place.
Matrix3 aboutCentre(double a, double b, double c, double d) {
  return {a, b, kCentre.x - a * kCentre.x - b * kCentre.y, c, d, kCentre.y - c * kCentre.x - d * kCentre.y, 0,
          0, 1};
}

TEST(TrackedTransformsTest, ReadoutSeparatesTurnAxisScalesAndShear) {
  // A turn of 30 degrees counterclockwise after scaling x by 1.5 and y by 0.8.
  const double t = M_PI / 6, k = std::cos(t), s = std::sin(t);
  const MotionReadout turned =
      decomposeMotion(aboutCentre(1.5 * k, -0.8 * s, 1.5 * s, 0.8 * k), kCentre, 1920);
  EXPECT_NEAR(turned.rotation, -30, 1e-9);
  EXPECT_NEAR(turned.scaleX, 150, 1e-9);
  EXPECT_NEAR(turned.scaleY, 80, 1e-9);
  EXPECT_NEAR(turned.scale, 100 * std::sqrt(1.5 * 0.8), 1e-9);
  EXPECT_NEAR(turned.shearX, 0, 1e-9);
  EXPECT_NEAR(turned.translation.x, 0, 1e-9);

  // A symmetric shear of 0.2 has no turn and reads 20 percent on both axes.
  const MotionReadout sheared = decomposeMotion(aboutCentre(1, 0.2, 0.2, 1), kCentre, 1920);
  EXPECT_NEAR(sheared.rotation, 0, 1e-9);
  EXPECT_NEAR(sheared.shearX, 20, 1e-9);
  EXPECT_NEAR(sheared.shearY, 20, 1e-9);
  EXPECT_NEAR(sheared.scaleX, 100, 1e-9);
}

}  // namespace tracked_transforms_test
}  // namespace nuvrel
