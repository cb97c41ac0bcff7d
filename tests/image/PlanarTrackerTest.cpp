#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/image/Homography.h"
#include "engine/image/PlanarTracker.h"
#include "tests/image/TrackingPictures.h"

namespace nuvrel {
namespace {

constexpr int kWidth = 320, kHeight = 240;

using Quad = std::array<Vec2, 4>;

double distanceBetween(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
const Quad kCorners = {{{100, 70}, {220, 75}, {215, 170}, {105, 165}}};
const Vec2 kCentre{160, 120};

// A planar track with reference samples of the corners and the centre at frame 0.
TrackData planeTrackAt0() {
  TrackData track;
  track.kind = "planar";
  for (const Vec2& c : kCorners) {
    track.points.emplace_back();
    track.points.back().set({0, c, 1, true});
  }
  track.points.emplace_back();
  track.points.back().set({0, kCentre, 1, true});
  return track;
}

// The plane's motion from frame 0 to frame k: drift, turn, zoom and a little perspective.
Matrix3 planeMotion(int k) {
  const double a = 0.004 * k, s = 1 + 0.003 * k;
  const Matrix3 about = {s * std::cos(a), -s * std::sin(a), 0, s * std::sin(a), s * std::cos(a), 0,
                         2e-6 * k,        -1.5e-6 * k,      1};
  const Matrix3 toOrigin = {1, 0, -kCentre.x, 0, 1, -kCentre.y, 0, 0, 1};
  const Matrix3 back = {1, 0, kCentre.x + 1.3 * k, 0, 1, kCentre.y - 0.8 * k, 0, 0, 1};
  Matrix3 tmp, m;
  multiply3x3(about, toOrigin, tmp);
  multiply3x3(back, tmp, m);
  return m;
}

ImageBuffer planeFrame(const Matrix3& motion, double (*luma)(double, double) = testing::blobLuma) {
  Matrix3 inv;
  EXPECT_TRUE(invert3x3(motion, inv));
  return testing::pictureOf(
      kWidth, kHeight, [inv](Vec2 p) { return applyHomography(inv, p); }, luma);
}

ShapeKey keyAt0(const ImageBuffer& frame0, int maxPoints,
                std::vector<Vec2> shape = {kCorners.begin(), kCorners.end()}) {
  ShapeKey key;
  key.time = 0;
  key.shape = std::move(shape);
  key.features = detectFeatures(frame0, key.shape, maxPoints, 0.03, 9, 7.5);
  return key;
}

TEST(PlanarTrackerTest, FollowsAWarpedSurfaceOverTwentyFrames) {
  // Each step measures the motion afresh between two frames, so the matches' sub-pixel errors add
  // up; the surface is tracked over a wider area than the pinned corners, as a user tracks a wall
  // to pin a poster on it, which keeps the corners between the points rather than beyond them.
  TrackData track = planeTrackAt0();
  ImageBuffer current = planeFrame(planeMotion(0));
  const std::vector<ShapeKey> keys = {keyAt0(current, 30, {{30, 25}, {290, 25}, {290, 215}, {30, 215}})};
  ASSERT_GE(keys[0].features.size(), 20u);
  PlaneStepSettings settings;
  settings.searchRadius = {10.5, 10.5};  // the surface moves under 3 pixels a frame
  for (int k = 0; k < 20; ++k) {
    ImageBuffer next = planeFrame(planeMotion(k + 1));
    const PlaneStepResult r = trackPlaneStep(track, keys, current, next, k, +1, settings);
    ASSERT_TRUE(r.ok) << "frame " << k;
    EXPECT_EQ(r.model, 3);
    for (int i = 0; i < 4; ++i) {
      const auto sample = track.points[i].sampleAt(k + 1);
      ASSERT_TRUE(sample.has_value());
      const Vec2 want = applyHomography(planeMotion(k + 1), kCorners[i]);
      EXPECT_NEAR(sample->position.x, want.x, 0.5) << "frame " << k + 1 << " corner " << i;
      EXPECT_NEAR(sample->position.y, want.y, 0.5) << "frame " << k + 1 << " corner " << i;
      EXPECT_FALSE(sample->reference);
    }
    current = std::move(next);
  }
}

TEST(PlanarTrackerTest, AStillSurfaceKeepsItsCornersWithScoreOne) {
  TrackData track = planeTrackAt0();
  const ImageBuffer frame = planeFrame(planeMotion(0));
  const std::vector<ShapeKey> keys = {keyAt0(frame, 30)};
  const PlaneStepResult r = trackPlaneStep(track, keys, frame, frame, 0, +1, PlaneStepSettings{});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.agree, r.keyPoints);
  for (std::size_t i = 0; i < 5; ++i) {
    const auto sample = track.points[i].sampleAt(1);
    ASSERT_TRUE(sample.has_value());
    // Matches of a pattern in its own picture score 1; their sub-pixel correction is not exactly 0.
    EXPECT_LT(distanceBetween(sample->position, track.points[i].samples[0].position), 0.1);
    EXPECT_EQ(sample->score, 1.0f);
  }
  // Backwards the step stores frame -1.
  const PlaneStepResult back = trackPlaneStep(track, keys, frame, frame, 0, -1, PlaneStepSettings{});
  ASSERT_TRUE(back.ok);
  EXPECT_TRUE(track.points[0].sampleAt(-1).has_value());
}

// The corners' largest distance from where the plane's motion puts them on frame `k`.
double cornerError(const TrackData& track, int k, const Matrix3& motion) {
  double worst = 0.0;
  for (int i = 0; i < 4; ++i)
    worst = std::max(
        worst, distanceBetween(track.points[i].sampleAt(k)->position, applyHomography(motion, kCorners[i])));
  return worst;
}

TEST(PlanarTrackerTest, OtherKeysPointsSteadyTheStepWithoutChangingItsCounts) {
  // A strong turn, zoom and tilt; the governing key holds eight points bunched in the middle, so
  // alone it measures the motion well there and poorly at the corners. A second key spread over
  // the whole surface lends its agreeing points to the fit.
  const Matrix3 toOrigin = {1, 0, -kCentre.x, 0, 1, -kCentre.y, 0, 0, 1};
  const Matrix3 warp = {1.01 * std::cos(0.01),
                        -1.01 * std::sin(0.01),
                        0,
                        1.01 * std::sin(0.01),
                        1.01 * std::cos(0.01),
                        0,
                        1e-4,
                        -8e-5,
                        1};
  const Matrix3 back = {1, 0, kCentre.x + 1.3, 0, 1, kCentre.y - 0.8, 0, 0, 1};
  Matrix3 tmp, motion;
  multiply3x3(warp, toOrigin, tmp);
  multiply3x3(back, tmp, motion);
  const ImageBuffer first = planeFrame(planeMotion(0)), second = planeFrame(motion);
  ShapeKey bunched;
  bunched.shape = {{140, 100}, {180, 100}, {180, 140}, {140, 140}};
  bunched.features = detectFeatures(first, bunched.shape, 8, 0.03, 6, 5);
  ASSERT_EQ(bunched.features.size(), 8u);
  const ShapeKey spread = keyAt0(first, 40, {{40, 30}, {280, 30}, {280, 210}, {40, 210}});

  TrackData alone = planeTrackAt0(), helped = planeTrackAt0();
  const std::vector<ShapeKey> one = {bunched}, two = {bunched, spread};
  const PlaneStepResult a = trackPlaneStep(alone, one, first, second, 0, +1, PlaneStepSettings{});
  const PlaneStepResult b = trackPlaneStep(helped, two, first, second, 0, +1, PlaneStepSettings{});
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.agree, a.agree);
  EXPECT_EQ(b.tried, a.tried);
  EXPECT_LT(cornerError(helped, 1, motion), 0.3);
  EXPECT_LT(cornerError(helped, 1, motion), cornerError(alone, 1, motion));
}

TEST(PlanarTrackerTest, FreshPointsAreFoundWhereTheKeysPointsLeftTheFrame) {
  TrackData track = planeTrackAt0();
  const ImageBuffer frame = planeFrame(planeMotion(0));
  ShapeKey key;
  key.shape = {{20, 20}, {600, 20}, {600, 220}, {20, 220}};
  key.features = {{60, 60}, {90, 150}};
  for (int i = 0; i < 10; ++i) key.features.push_back({400.0 + 15 * i, 100});  // beyond the right edge
  const std::vector<ShapeKey> keys = {key};
  PlaneStepSettings settings;
  settings.maxPoints = 20;
  const PlaneStepResult r = trackPlaneStep(track, keys, frame, frame, 0, +1, settings);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.status.size(), 12u);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(r.status[i], -1) << i;
  ASSERT_FALSE(r.newPoints.empty());
  EXPECT_LE(r.newPoints.size(), 18u);  // up to maxPoints with the two inside points
  EXPECT_EQ(r.newStatus.size(), r.newPoints.size());
  const double minDistance = 1.2 * settings.patchRadius.x;
  for (const Vec2& p : r.newPoints) {
    // Inside the outline clipped to the searchable part of the frame, clear of the kept points.
    EXPECT_GE(p.x, settings.searchRadius.x - 0.5);
    EXPECT_LE(p.x, kWidth - settings.searchRadius.x + 0.5);
    EXPECT_GE(p.y, settings.searchRadius.y - 0.5);
    for (const Vec2& kept : {key.features[0], key.features[1]})
      EXPECT_GE(distanceBetween(p, kept), minDistance - 0.5);
  }
  EXPECT_EQ(r.agree, 2 + int(std::count(r.newStatus.begin(), r.newStatus.end(), std::int8_t(1))));
}

TEST(PlanarTrackerTest, AKeyNeedsAsManyPointsAsTheModel) {
  TrackData track = planeTrackAt0();
  const ImageBuffer frame = planeFrame(planeMotion(0));
  std::vector<ShapeKey> keys = {keyAt0(frame, 5)};
  ASSERT_EQ(keys[0].features.size(), 5u);
  PlaneStepSettings settings;
  settings.model = MotionModel::Perspective;  // needs 6
  const PlaneStepResult perspective = trackPlaneStep(track, keys, frame, frame, 0, +1, settings);
  EXPECT_FALSE(perspective.enough);
  EXPECT_FALSE(perspective.ok);
  EXPECT_EQ(perspective.status, std::vector<std::int8_t>(5, -1));
  EXPECT_FALSE(track.points[0].sampleAt(1).has_value());

  settings.model = MotionModel::Affine;  // needs 5
  const PlaneStepResult affine = trackPlaneStep(track, keys, frame, frame, 0, +1, settings);
  EXPECT_TRUE(affine.enough);
  EXPECT_TRUE(affine.ok);
  EXPECT_EQ(affine.model, 2);

  // Without a tracked key there is nothing to govern the step.
  keys[0].time = 7;
  EXPECT_FALSE(trackPlaneStep(track, keys, frame, frame, 0, +1, settings).ok);
}

// One fitPlaneStep with everything it writes.
struct StepFit {
  bool ok = false;
  Matrix3 motion{};
  std::vector<std::int8_t> status;
  std::vector<Vec2> from, to;
  PlaneFitInfo info;
};

StepFit fitStep(const ImageBuffer& current, const ImageBuffer& next, const std::vector<Vec2>& points,
                const PlaneStepSettings& settings, const PlaneReach* reach = nullptr) {
  StepFit f;
  f.ok =
      fitPlaneStep(current, next, points, {}, settings, f.motion, f.status, &f.from, &f.to, &f.info, reach);
  return f;
}

TEST(PlanarTrackerTest, PointsLostAtTheEdgeLowerTheModel) {
  const ImageBuffer frame = planeFrame(planeMotion(0));
  // Four well-spread points remain; three sit within the pattern margin of the left edge.
  const std::vector<Vec2> points = {{110, 80}, {210, 85}, {205, 160}, {115, 155},
                                    {3, 100},  {4, 130},  {2, 60}};
  const PlaneReach reach{kCorners, planeReach(points, kCorners)};
  PlaneStepSettings settings;
  settings.model = MotionModel::Perspective;
  const StepFit lowered = fitStep(frame, frame, points, settings, &reach);
  ASSERT_TRUE(lowered.ok);
  EXPECT_EQ(lowered.info.model, 1);
  EXPECT_EQ(lowered.info.lost, 3);
  EXPECT_EQ(lowered.info.tried, 4);
  EXPECT_EQ(lowered.status, (std::vector<std::int8_t>{1, 1, 1, 1, -1, -1, -1}));

  // Points bunched in one corner reach far past the plane: the motion is held to a translation.
  const std::vector<Vec2> bunched = {{110, 80}, {118, 80}, {110, 88}, {119, 87}, {3, 100}};
  const PlaneReach wide{kCorners, 1.0};
  settings.model = MotionModel::Similarity;
  const StepFit capped = fitStep(frame, frame, bunched, settings, &wide);
  ASSERT_TRUE(capped.ok);
  EXPECT_EQ(capped.info.model, 0);
}

TEST(PlanarTrackerTest, AMatchThatLandsInTheEdgeMarginCountsAsLost) {
  // The picture moves 15 pixels left: a point at x = 20 is found at x = 5, inside the margin.
  const ImageBuffer current = testing::shiftedTexture(kWidth, kHeight, 0, 0);
  const ImageBuffer next = testing::shiftedTexture(kWidth, kHeight, -15, 0);
  const std::vector<Vec2> points = {
      {20.5, 120.5}, {100.5, 60.5}, {200.5, 90.5}, {150.5, 180.5}, {250.5, 150.5}};
  PlaneStepSettings settings;
  settings.model = MotionModel::Translation;
  const StepFit f = fitStep(current, next, points, settings);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.info.lost, 1);
  EXPECT_EQ(f.info.tried, 4);
  EXPECT_EQ(f.status[0], -1);
  EXPECT_NEAR(f.motion[2], -15, 0.1);
}

TEST(PlanarTrackerTest, WithEveryPointInsideTheModelIsNeverLowered) {
  const ImageBuffer frame = planeFrame(planeMotion(0));
  const std::vector<Vec2> points = {{110, 80}, {118, 80}, {110, 88}, {119, 87}, {114, 84}, {121, 92}};
  const PlaneReach tiny{kCorners, 1e-3};
  const StepFit f = fitStep(frame, frame, points, PlaneStepSettings{}, &tiny);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.info.model, 3);
  EXPECT_EQ(f.info.lost, 0);
}

TEST(PlanarTrackerTest, TooFewInliersForThePointsTriedFailsTheStep) {
  // Five textured points and 43 in a flat area: the flat ones are tried but never found, so the
  // 5 inliers are far too small a share of the 48 tried.
  const ImageBuffer frame = testing::pictureOf(
      kWidth, kHeight, [](Vec2 p) { return p; },
      [](double x, double y) { return x < 150 ? testing::blobLuma(x, y) : 0.5; });
  std::vector<Vec2> points = {{40, 40}, {100, 50}, {60, 120}, {110, 180}, {30, 200}};
  for (int i = 0; i < 43; ++i) points.push_back({200 + (i % 5) * 20.0, 30 + (i / 5) * 20.0});
  PlaneStepSettings settings;
  settings.model = MotionModel::Affine;
  const StepFit f = fitStep(frame, frame, points, settings);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.info.tried, 48);
  EXPECT_EQ(f.from.size(), 5u);
  // The same five alone are enough.
  points.resize(5);
  EXPECT_TRUE(fitStep(frame, frame, points, settings).ok);
}

// The texture turned, zoomed, tilted and moved about the middle of a 480 × 320 frame.
Matrix3 aboutTheMiddle(double turn, double zoom, double tiltX, double tiltY, double dx, double dy) {
  const Matrix3 warp = {zoom * std::cos(turn),
                        -zoom * std::sin(turn),
                        0,
                        zoom * std::sin(turn),
                        zoom * std::cos(turn),
                        0,
                        tiltX,
                        tiltY,
                        1};
  const Matrix3 toOrigin = {1, 0, -240, 0, 1, -160, 0, 0, 1},
                back = {1, 0, 240 + dx, 0, 1, 160 + dy, 0, 0, 1};
  Matrix3 tmp, m;
  multiply3x3(warp, toOrigin, tmp);
  multiply3x3(back, tmp, m);
  return m;
}

ImageBuffer wideFrame(const Matrix3& motion, const std::function<double(double, double)>& luma) {
  Matrix3 inv;
  EXPECT_TRUE(invert3x3(motion, inv));
  return testing::pictureOf(
      480, 320, [inv](Vec2 p) { return applyHomography(inv, p); }, luma);
}

TEST(PlanarTrackerTest, SmoothMotionIsTrackedAndAHardCutIsNot) {
  const Matrix3 still = aboutTheMiddle(0, 1, 0, 0, 0, 0);
  const ImageBuffer current = wideFrame(still, testing::blobLuma);
  const std::vector<Vec2> outline = {{90, 60}, {390, 70}, {380, 260}, {100, 250}};
  const struct {
    const char* name;
    Matrix3 motion;
    MotionModel model;
  } moves[] = {
      {"a move", aboutTheMiddle(0, 1, 0, 0, 6.5, -3.25), MotionModel::Translation},
      {"a turn of one degree", aboutTheMiddle(0.0175, 1, 0, 0, 0, 0), MotionModel::Similarity},
      {"a zoom of 3 %", aboutTheMiddle(0, 1.03, 0, 0, 0, 0), MotionModel::Similarity},
      {"a tilt", aboutTheMiddle(0, 1, 1e-4, -6e-5, 0, 0), MotionModel::Perspective},
      {"all at once", aboutTheMiddle(0.01, 1.015, 5e-5, 3e-5, 4, -2), MotionModel::Perspective},
  };
  // Pictures that share nothing with the current one: the same kind of texture from elsewhere,
  // and a stretched one.
  const std::function<double(double, double)> cuts[] = {
      [](double x, double y) { return testing::blobLuma(x + 3000, y + 3000); },
      [](double x, double y) { return testing::blobLuma(x - 777, y - 777); },
      [](double x, double y) { return testing::blobLuma(x * 1.3 + 5000, y * 0.9 - 7000); },
  };
  std::vector<ImageBuffer> moved, cutTo;
  for (const auto& move : moves) moved.push_back(wideFrame(move.motion, testing::blobLuma));
  for (const auto& luma : cuts) cutTo.push_back(wideFrame(still, luma));
  // The fewer the points, the more easily a few chance matches made up the share once asked for.
  for (const int count : {27, 50}) {
    const std::vector<Vec2> points = detectFeatures(current, outline, count, 0.03, 9, 7.5);
    ASSERT_EQ(int(points.size()), count);
    for (std::size_t m = 0; m < std::size(moves); ++m) {
      const auto& move = moves[m];
      PlaneStepSettings settings;
      settings.model = move.model;
      const StepFit f = fitStep(current, moved[m], points, settings);
      EXPECT_TRUE(f.ok) << move.name << ", " << count << " points";
      for (const Vec2& corner : outline)
        EXPECT_LT(distanceBetween(applyHomography(f.motion, corner), applyHomography(move.motion, corner)),
                  0.5)
            << move.name << ", " << count << " points";
    }
    for (int model = 0; model <= 3; ++model)
      for (std::size_t c = 0; c < std::size(cuts); ++c) {
        PlaneStepSettings settings;
        settings.model = MotionModel(model);
        const StepFit f = fitStep(current, cutTo[c], points, settings);
        EXPECT_FALSE(f.ok) << "cut " << c << ", model " << model << ", " << count
                           << " points: " << f.from.size() << " of " << f.info.tried << " agree";
      }
  }
}

// Matches of a cut as they were measured: a few land within the inlier threshold (2 px) of some
// motion, spread over its disc, while tracked points sit a fraction of a pixel from it. Here 24
// points are tried: 15 go far astray, one lands on the motion (5, -2) exactly and 8 on a ring of
// radius r about it, at every 45 degrees. The translation taken from the one on the motion has all
// 9 within the threshold, the most any sample gives; refitted, their mean is (5, -2) again. Nine of
// 24 passes the agreeing share (9 × 3 = 27 ≥ 24), so only the scatter can tell: the residuals are 0
// once and r eight times, with 2 × 9 − 2 degrees of freedom, so the scatter is √(8 r² / 16) = r / √2
// against a limit of half the threshold, 1 px: r = 1.8 scatters by 1.27 and is no step, r = 1.2 by
// 0.85 and is one. With 28 tried, 9 fall short of the share whatever r.
TEST(PlanarTrackerTest, AStepWhoseAgreeingMatchesScatterAsChanceOnesDoIsNoStep) {
  const double pi = std::acos(-1.0);
  auto matches = [&](double r, std::vector<Vec2>& from, std::vector<Vec2>& to) {
    from.clear(), to.clear();
    for (int k = 0; k < 24; ++k) {
      const Vec2 p{40.0 + 30.0 * (k % 6), 40.0 + 30.0 * (k / 6)};
      Vec2 d{0, 0};
      if (k >= 1 && k <= 8) d = {r * std::cos((k - 1) * pi / 4), r * std::sin((k - 1) * pi / 4)};
      if (k > 8) d = {6.0 + 7.0 * ((k - 9) % 5), -6.0 - 7.0 * ((k - 9) / 5)};
      from.push_back(p);
      to.push_back({p.x + 5 + d.x, p.y - 2 + d.y});
    }
  };
  const struct {
    double r;
    int tried;
    bool step;
  } cases[] = {{1.8, 24, false}, {1.2, 24, true}, {0.0, 24, true}, {1.2, 28, false}, {1.8, 28, false}};
  for (const auto& c : cases) {
    std::vector<Vec2> from, to;
    matches(c.r, from, to);
    Matrix3 motion;
    std::vector<bool> inliers;
    EXPECT_EQ(judgePlaneStep(MotionModel::Translation, from, to, c.tried, motion, inliers), c.step)
        << "r " << c.r << ", " << c.tried << " tried";
    ASSERT_EQ(inliers.size(), from.size());
    for (std::size_t k = 0; k < inliers.size(); ++k)
      EXPECT_EQ(inliers[k], k <= 8) << "r " << c.r << ", " << k;
    EXPECT_NEAR(motion[2], 5, 1e-9) << "r " << c.r;
    EXPECT_NEAR(motion[5], -2, 1e-9) << "r " << c.r;
  }
}

TEST(PlanarTrackerTest, DamagedSettingsAreHeldToUsableValues) {
  const ImageBuffer frame = planeFrame(planeMotion(0));
  const std::vector<Vec2> points = {{110, 80}, {210, 85}, {205, 160}, {115, 155}, {160, 120}, {140, 100}};
  PlaneStepSettings settings;
  settings.patchRadius = {NAN, 1e30};
  settings.searchRadius = {INFINITY, NAN};
  settings.minConfidence = NAN;
  settings.model = MotionModel(9);
  const StepFit f = fitStep(frame, frame, points, settings);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.info.model, 3);
}

TEST(PlanarTrackerTest, AReferenceSampleOnTheNewFrameIsKept) {
  TrackData track = planeTrackAt0();
  track.points[2].set({1, {300, 10}, 0.5f, true});
  const ImageBuffer frame = planeFrame(planeMotion(0));
  const std::vector<ShapeKey> keys = {keyAt0(frame, 30)};
  PlaneStepSettings settings;
  settings.searchRadius = {6.5, 6.5};  // a still picture: no need to search far
  ASSERT_TRUE(trackPlaneStep(track, keys, frame, frame, 0, +1, settings).ok);
  const auto kept = track.points[2].sampleAt(1);
  EXPECT_EQ(kept->position, (Vec2{300, 10}));
  EXPECT_EQ(kept->score, 0.5f);
  EXPECT_TRUE(kept->reference);
}

TrackData trackedAt(std::initializer_list<double> times) {
  TrackData track = planeTrackAt0();
  for (double t : times)
    for (TrackPoint& p : track.points) p.set({t, p.samples[0].position, 1, false});
  return track;
}

TEST(PlanarTrackerTest, TheGoverningKeyComesFromTheSideTrackingStartsFrom) {
  const TrackData track = trackedAt({10, 20});
  std::vector<ShapeKey> keys(3);
  keys[0].time = 10;
  keys[1].time = 20;
  keys[2].time = 30;  // never tracked: never chosen
  EXPECT_EQ(activeShapeKey(keys, track, 15, +1), &keys[0]);
  EXPECT_EQ(activeShapeKey(keys, track, 15, -1), &keys[1]);
  EXPECT_EQ(activeShapeKey(keys, track, 5, +1), &keys[0]);
  EXPECT_EQ(activeShapeKey(keys, track, 35, -1), &keys[1]);
  EXPECT_EQ(activeShapeKey(std::span<const ShapeKey>(keys).last(1), track, 15, +1), nullptr);
}

TEST(PlanarTrackerTest, PlaneMotionNeedsFourCornersWithSamples) {
  TrackData track = planeTrackAt0();
  for (int i = 0; i < 4; ++i)
    track.points[i].set({5, applyHomography(planeMotion(5), kCorners[i]), 1, false});
  Matrix3 m;
  ASSERT_TRUE(planarMotionAt(track, 5, m));
  for (const Vec2& p : {Vec2{0, 0}, Vec2{300, 200}, kCentre}) {
    const Vec2 got = applyHomography(m, p), want = applyHomography(planeMotion(5), p);
    EXPECT_NEAR(got.x, want.x, 1e-6);
    EXPECT_NEAR(got.y, want.y, 1e-6);
  }
  Matrix3 self;
  ASSERT_TRUE(planeTransfer(track, 5, 5, self));
  const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(self[i], identity[i], 1e-12);

  TrackData three = track;
  three.points.resize(3);
  EXPECT_FALSE(planarMotionAt(three, 5, m));
  EXPECT_EQ(m, identity);
  TrackData bare = track;
  bare.points[3].samples.clear();
  EXPECT_FALSE(planarMotionAt(bare, 5, m));
  EXPECT_FALSE(planeTransfer(bare, 0, 5, m));
}

TEST(PlanarTrackerTest, ReachIsSmallForAnEvenSpreadAndLargeForABunch) {
  const Quad square = {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}};
  std::vector<Vec2> even, bunched;
  for (int y = 0; y <= 100; y += 2)
    for (int x = 0; x <= 100; x += 2) even.push_back({double(x), double(y)});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) bunched.push_back({double(x), double(y)});
  // A uniform square has variance side² / 12 per axis, so its corners lie √6 deviations out.
  EXPECT_NEAR(planeReach(even, square), std::sqrt(6.0), 0.05);
  EXPECT_GT(planeReach(bunched, square), 30);
  EXPECT_EQ(planeReach(std::vector<Vec2>{{5, 5}}, square), 1e9);
}

TEST(PlanarTrackerTest, AdjustingACornerSlidesItOverThePlaneOnEveryFrame) {
  TrackData track = planeTrackAt0();
  for (int k = 1; k <= 3; ++k)
    for (int i = 0; i < 4; ++i)
      track.points[i].set({double(k), applyHomography(planeMotion(k), kCorners[i]), 0.8f, false});
  const TrackData before = track;

  adjustPlaneCorners(track, {});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(track.points[i].samples.size(), before.points[i].samples.size());
  adjustPlaneCorners(track, {{{NAN, 0}, {0, 0}, {0, 0}, {0, 0}}});
  for (int k = 0; k <= 3; ++k)
    EXPECT_EQ(track.points[0].samples[k].position, before.points[0].samples[k].position);

  adjustPlaneCorners(track, {{{5, 0}, {0, 0}, {0, 0}, {0, 0}}});
  const Vec2 moved{kCorners[0].x + 5, kCorners[0].y};
  for (int k = 0; k <= 3; ++k) {
    const TrackSample& s = track.points[0].samples[k];
    const Vec2 want = applyHomography(planeMotion(k), moved);
    EXPECT_NEAR(s.position.x, want.x, 1e-6) << k;
    EXPECT_NEAR(s.position.y, want.y, 1e-6) << k;
    EXPECT_EQ(s.score, before.points[0].samples[k].score);
    EXPECT_EQ(s.reference, k == 0);
  }
  for (int i = 1; i < 5; ++i)
    for (std::size_t k = 0; k < before.points[i].samples.size(); ++k)
      EXPECT_NEAR(distanceBetween(track.points[i].samples[k].position, before.points[i].samples[k].position),
                  0, 1e-9)
          << i;
}

}  // namespace
}  // namespace nuvrel
