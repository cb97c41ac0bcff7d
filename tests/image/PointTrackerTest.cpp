#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "engine/image/PointTracker.h"
#include "tests/image/TrackingPictures.h"

namespace nuvrel {
namespace {

using testing::shiftedTexture;

// Plain per-position correlation straight from its definition: the oracle for the fast one.
std::vector<double> referenceScores(const std::vector<float>& patch, int pw, int ph,
                                    const std::vector<float>& region, int rw, int nx, int ny) {
  const double n = double(pw) * ph;
  double s = 0, q = 0;
  for (float a : patch) s += a, q += double(a) * a;
  q -= s * s / n;
  std::vector<double> out(std::size_t(nx) * ny, -1.0);
  for (int v = 0; v < ny; ++v)
    for (int u = 0; u < nx; ++u) {
      double sr = 0, srr = 0, sar = 0;
      for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) {
          const double a = patch[std::size_t(j) * pw + i], r = region[std::size_t(v + j) * rw + u + i];
          sr += r, srr += r * r, sar += a * r;
        }
      const double var = srr - sr * sr / n;
      if (var > 1e-12) out[std::size_t(v) * nx + u] = (sar - sr * s / n) / std::sqrt(var * q);
    }
  return out;
}

std::vector<float> lumaRegion(const ImageBuffer& picture, int x0, int y0, int w, int h) {
  std::vector<float> out;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) out.push_back(picture.at(x, y)[1]);
  return out;
}

const Vec2 kShifts[] = {{0.3, -0.2}, {2.5, 1.25}, {-7.7, 4.1}, {15.4, -12.6}, {-0.45, 0.45}, {20.1, 19.8}};

TEST(PointTrackerTest, FindsATextureMovedBySubPixelAmounts) {
  // The woven texture's peak separates along the axes, so what is left is the tracker's own error.
  const ImageBuffer first = shiftedTexture(320, 240, 0, 0, testing::weaveLuma);
  for (const Vec2& s : kShifts) {
    const ImageBuffer next = shiftedTexture(320, 240, s.x, s.y, testing::weaveLuma);
    for (const Vec2& centre : {Vec2{150.5, 120.5}, Vec2{61.5, 190.5}, Vec2{250.5, 44.5}}) {
      const TrackPatch patch = capturePatch(first, centre, {8, 8});
      ASSERT_EQ(patch.width, 17);
      const PatchMatch m = matchPatch(patch, next, centre, {21, 21});
      ASSERT_TRUE(m.found) << s.x << "," << s.y;
      EXPECT_NEAR(m.position.x, centre.x + s.x, 0.1) << s.x << "," << s.y << " at " << centre.x;
      EXPECT_NEAR(m.position.y, centre.y + s.y, 0.1) << s.x << "," << s.y << " at " << centre.x;
      EXPECT_GT(m.score, 0.95f);
    }
  }
}

TEST(PointTrackerTest, SubPixelCorrectionOfAnyTextureStaysWithinHalfAPixel) {
  // Round blobs correlate in tilted peaks, which a per-axis parabola reads less exactly; the
  // whole-pixel position must still be right and the correction below half a pixel.
  const ImageBuffer first = shiftedTexture(320, 240, 0, 0);
  for (const Vec2& s : kShifts) {
    const ImageBuffer next = shiftedTexture(320, 240, s.x, s.y);
    for (const Vec2& centre : {Vec2{150.5, 120.5}, Vec2{61.5, 190.5}, Vec2{250.5, 44.5}}) {
      const PatchMatch m = matchPatch(capturePatch(first, centre, {8, 8}), next, centre, {21, 21});
      ASSERT_TRUE(m.found);
      EXPECT_LT(std::abs(m.position.x - centre.x - s.x), 0.5) << s.x << "," << s.y;
      EXPECT_LT(std::abs(m.position.y - centre.y - s.y), 0.5) << s.x << "," << s.y;
    }
  }
}

TEST(PointTrackerTest, LargeSearchesGoCoarseFirstAndStillLandOnTheShift) {
  // 121 × 121 placements of a 17 × 17 pattern exceed the work that triggers the half-size pass.
  const ImageBuffer first = shiftedTexture(400, 300, 0, 0);
  const Vec2 centre{200.5, 150.5};
  const TrackPatch patch = capturePatch(first, centre, {8, 8});
  for (const auto& s : {Vec2{37, -22}, Vec2{-51.3, 44.6}, Vec2{58, 3.5}}) {
    const PatchMatch m = matchPatch(patch, shiftedTexture(400, 300, s.x, s.y), centre, {60, 60});
    ASSERT_TRUE(m.found);
    EXPECT_LT(std::abs(m.position.x - centre.x - s.x), 0.5) << s.x;
    EXPECT_LT(std::abs(m.position.y - centre.y - s.y), 0.5) << s.x;
  }
}

TEST(PointTrackerTest, APatternIsFoundWhereItWasCutWithScoreOne) {
  const ImageBuffer picture = shiftedTexture(200, 160, 0, 0);
  const Vec2 centre{90.5, 70.5};
  const PatchMatch same = matchPatch(capturePatch(picture, centre, {7.5, 7.5}), picture, centre, {10, 10});
  ASSERT_TRUE(same.found);
  EXPECT_FLOAT_EQ(same.score, 1.0f);
  EXPECT_LT(std::abs(same.position.x - centre.x), 0.5);
  EXPECT_LT(std::abs(same.position.y - centre.y), 0.5);

  // A whole-pixel move is found at the moved centre.
  const PatchMatch moved = matchPatch(capturePatch(picture, centre, {7.5, 7.5}),
                                      shiftedTexture(200, 160, 6, -3), centre, {10, 10});
  ASSERT_TRUE(moved.found);
  EXPECT_NEAR(moved.position.x, centre.x + 6, 0.5);
  EXPECT_NEAR(moved.position.y, centre.y - 3, 0.5);
}

TEST(PointTrackerTest, FlatPatternsAndFlatRegionsAreNotFound) {
  const ImageBuffer textured = shiftedTexture(100, 100, 0, 0);
  const ImageBuffer flat = testing::pictureOf(
      100, 100, [](Vec2 p) { return p; }, [](double, double) { return 0.4; });
  EXPECT_FALSE(matchPatch(capturePatch(flat, {50, 50}, {5, 5}), textured, {50, 50}, {8, 8}).found);
  const PatchMatch inFlat = matchPatch(capturePatch(textured, {50, 50}, {5, 5}), flat, {50, 50}, {8, 8});
  EXPECT_FALSE(inFlat.found);
  EXPECT_EQ(inFlat.score, 0.0f);
  EXPECT_EQ(inFlat.position, (Vec2{0, 0}));

  EXPECT_EQ(capturePatch(ImageBuffer(), {5, 5}, {3, 3}).width, 0);
  EXPECT_FALSE(matchPatch(TrackPatch{}, textured, {50, 50}, {8, 8}).found);
  // A patch whose sample count does not match its size is refused, not read past its end.
  EXPECT_FALSE(matchPatch(TrackPatch{5, 5, std::vector<float>(3, 1.0f)}, textured, {50, 50}, {8, 8}).found);
}

TEST(PointTrackerTest, RadiiAreHeldToTheirBounds) {
  const ImageBuffer picture = shiftedTexture(120, 120, 0, 0);
  const struct {
    double radius;
    int width;
  } patches[] = {{0, 3}, {1.4, 3}, {1.5, 5}, {-20, 3}, {NAN, 3}, {INFINITY, 129}, {1e12, 129}};
  for (const auto& c : patches) {
    const TrackPatch p = capturePatch(picture, {60, 60}, {c.radius, c.radius});
    EXPECT_EQ(p.width, c.width) << c.radius;
    EXPECT_EQ(p.height, c.width) << c.radius;
  }
  // A search radius below 1.5 still searches one pixel each way, and never more: a two-pixel move is
  // out of reach, a three-pixel search finds it.
  const TrackPatch patch = capturePatch(picture, {60.5, 60.5}, {6, 6});
  const ImageBuffer moved = shiftedTexture(120, 120, 2, 0);
  for (double r : {0.0, 0.4, 1.4, double(NAN)}) {
    const PatchMatch m = matchPatch(patch, moved, {60.5, 60.5}, {r, r});
    ASSERT_TRUE(m.found) << r;
    EXPECT_LE(std::abs(m.position.x - 60.5), 1.5) << r;
  }
  const PatchMatch wide = matchPatch(patch, moved, {60.5, 60.5}, {2.6, 2.6});
  EXPECT_NEAR(wide.position.x, 62.5, 0.1);
  EXPECT_FALSE(matchPatch(patch, moved, {NAN, 60}, {5, 5}).found);
}

TEST(PointTrackerTest, EdgesRepeatAndInvertedPatternsScoreZero) {
  const ImageBuffer picture = shiftedTexture(80, 80, 0, 0);
  // Half the pattern lies outside the picture; the same cut is still found where it was taken.
  const Vec2 corner{2.5, 3.5};
  const PatchMatch edge = matchPatch(capturePatch(picture, corner, {6, 6}), picture, corner, {4, 4});
  ASSERT_TRUE(edge.found);
  EXPECT_NEAR(edge.position.x, corner.x, 0.5);
  EXPECT_NEAR(edge.position.y, corner.y, 0.5);

  TrackPatch inverted = capturePatch(picture, {40.5, 40.5}, {6, 6});
  for (float& s : inverted.samples) s = 1.0f - s;
  const PatchMatch neg = matchPatch(inverted, picture, {40.5, 40.5}, {3, 3});
  ASSERT_TRUE(neg.found);
  EXPECT_EQ(neg.score, 0.0f);
}

TEST(PointTrackerTest, CorrelationMatchesItsDefinitionInlineAndThreaded) {
  const ImageBuffer picture = shiftedTexture(120, 120, 0.37, -0.61);
  // Uneven sizes, and work above the threading threshold: 41 × 38 placements of a 17 × 15 pattern.
  const int pw = 17, ph = 15, nx = 41, ny = 38, rw = nx + pw - 1, rh = ny + ph - 1;
  const std::vector<float> region = lumaRegion(picture, 5, 9, rw, rh);
  const std::vector<float> patch = lumaRegion(picture, 30, 33, pw, ph);
  double s = 0, q = 0;
  for (float a : patch) s += a, q += double(a) * a;
  q -= s * s / (pw * ph);
  std::vector<double> inlineScores, threaded;
  correlate(patch, pw, ph, s, q, region, rw, nx, ny, inlineScores, 1);
  correlate(patch, pw, ph, s, q, region, rw, nx, ny, threaded);
  EXPECT_EQ(threaded, inlineScores);
  const std::vector<double> want = referenceScores(patch, pw, ph, region, rw, nx, ny);
  ASSERT_EQ(inlineScores.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(inlineScores[i], want[i], 1e-9) << i;
  // The window the pattern was cut from scores 1.
  EXPECT_NEAR(inlineScores[std::size_t(33 - 9) * nx + (30 - 5)], 1.0, 1e-9);
}

TEST(PointTrackerTest, FlatWindowsInsideATexturedRegionScoreMinusOne) {
  // Left half flat, right half textured: placements wholly on the flat half measure nothing.
  const int pw = 5, ph = 5, nx = 20, ny = 6, rw = nx + pw - 1, rh = ny + ph - 1;
  std::vector<float> region(std::size_t(rw) * rh);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      region[std::size_t(y) * rw + x] = x < 12 ? 0.3f : float(testing::blobLuma(x * 3.0, y * 3.0));
  const std::vector<float> patch = {0.1f, 0.5f, 0.2f, 0.9f, 0.4f, 0.3f, 0.8f, 0.6f, 0.7f,
                                    0.2f, 0.5f, 0.5f, 0.1f, 0.3f, 0.9f, 0.2f, 0.6f, 0.4f,
                                    0.8f, 0.7f, 0.3f, 0.2f, 0.6f, 0.1f, 0.4f};
  double s = 0, q = 0;
  for (float a : patch) s += a, q += double(a) * a;
  q -= s * s / 25;
  std::vector<double> scores;
  correlate(patch, pw, ph, s, q, region, rw, nx, ny, scores);
  const std::vector<double> want = referenceScores(patch, pw, ph, region, rw, nx, ny);
  for (int v = 0; v < ny; ++v)
    for (int u = 0; u < nx; ++u) {
      const std::size_t i = std::size_t(v) * nx + u;
      if (u + pw <= 12)
        EXPECT_EQ(scores[i], -1.0) << u << "," << v;
      else
        EXPECT_NEAR(scores[i], want[i], 1e-9) << u << "," << v;
    }
}

TEST(PointTrackerTest, AThreadThatCannotStartLeavesNoJoinableThreads) {
  std::atomic<int> ran{0};
  int starts = 0;
  const detail::ThreadStarter failOnThird = [&](std::function<void()> work) {
    if (++starts == 3)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  // Leaving a joinable thread behind would end the test program; reaching the checks shows it did not.
  EXPECT_THROW(detail::runBands(
                   6, [&](int) { ++ran; }, failOnThird),
               std::system_error);
  EXPECT_EQ(ran.load(), 2);  // the two started bands ran to the end before the error came out

  // Through the correlation itself, on work large enough to be threaded.
  if (std::thread::hardware_concurrency() > 1) {
    const ImageBuffer picture = shiftedTexture(100, 100, 0, 0);
    const std::vector<float> region = lumaRegion(picture, 0, 0, 60, 60);
    const std::vector<float> patch = lumaRegion(picture, 20, 20, 17, 17);
    std::vector<double> scores;
    starts = 0;
    EXPECT_THROW(
        detail::correlateWith(patch, 17, 17, 100.0, 1.0, region, 60, 44, 44, scores, 16, failOnThird),
        std::system_error);
  }
}

TEST(PointTrackerTest, HalvingAveragesBlocksAndDropsOddEdges) {
  const std::vector<float> values = {1, 2, 3, 4, 5,  //
                                     5, 6, 7, 8, 9,  //
                                     9, 9, 9, 9, 9};
  int w = 0, h = 0;
  const std::vector<float> half = halve(values, 5, 3, w, h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(half, (std::vector<float>{3.5f, 5.5f}));
}

TrackData pointTrack(std::initializer_list<TrackSample> samples) {
  TrackData track;
  track.points.emplace_back();
  for (const TrackSample& s : samples) track.points[0].set(s);
  return track;
}

TEST(PointTrackerTest, SmoothingWidthFollowsAmountAndRate) {
  EXPECT_NEAR(trackSmoothingSigma(100, 25), 10.0, 1e-12);
  EXPECT_NEAR(trackSmoothingSigma(50, 25), 10.0 * std::pow(0.5, 1.3), 1e-12);
  EXPECT_NEAR(trackSmoothingSigma(500, 25), 10.0, 1e-12);
  EXPECT_EQ(trackSmoothingSigma(-3, 25), 0.0);
  EXPECT_NEAR(trackSmoothingSigma(100, 0.2), 0.4, 1e-12);  // rates below 1 count as 1
  EXPECT_EQ(trackSmoothingSigma(NAN, 25), 0.0);
}

TEST(PointTrackerTest, SmoothingKeepsSteadyMotionAndFlattensASpike) {
  TrackData steady;
  steady.points.emplace_back();
  for (int f = 0; f < 30; ++f) steady.points[0].set({double(f), {10 + 2.5 * f, 40 - 1.25 * f}, 0.9f, f == 0});
  const TrackData same = smoothTrack(steady, 80, 25);
  for (std::size_t k = 0; k < 30; ++k) {
    EXPECT_NEAR(same.points[0].samples[k].position.x, steady.points[0].samples[k].position.x, 1e-9);
    EXPECT_NEAR(same.points[0].samples[k].position.y, steady.points[0].samples[k].position.y, 1e-9);
    EXPECT_EQ(same.points[0].samples[k].score, 0.9f);
    EXPECT_EQ(same.points[0].samples[k].reference, k == 0);
  }

  TrackData spiky = steady;
  spiky.points[0].samples[15].position.y += 20;
  const TrackData smoothed = smoothTrack(spiky, 60, 25);
  const double line = 40 - 1.25 * 15;
  EXPECT_LT(std::abs(smoothed.points[0].samples[15].position.y - line), 10.0);
  EXPECT_GT(smoothed.points[0].samples[15].position.y, line);

  // Amount 0 (sigma under 0.05) is an exact copy.
  const TrackData copy = smoothTrack(spiky, 0, 25);
  EXPECT_EQ(copy.points[0].samples[15].position, spiky.points[0].samples[15].position);

  // A lone sample has no line to fit: it is its own weighted mean.
  const TrackData lone = smoothTrack(pointTrack({{4, {7, 8}, 1, false}}), 100, 25);
  EXPECT_EQ(lone.points[0].samples[0].position, (Vec2{7, 8}));
}

TEST(PointTrackerTest, ClearingAllLeavesOneReferenceAtTheFrame) {
  TrackData track = pointTrack({{10, {100, 200}, 1, true}, {12, {110, 220}, 0.8f, false}});
  track.points[0].offset = {3, 3};
  track.points.emplace_back();  // a point never tracked takes its fallback
  const std::vector<Vec2> fallback = {{0, 0}, {55, 66}};
  clearTrack(track, 11, TrackClear::All, fallback);
  EXPECT_EQ(track.referenceFrame, 11);
  ASSERT_EQ(track.points[0].samples.size(), 1u);
  const TrackSample& s = track.points[0].samples[0];
  EXPECT_EQ(s.time, 11);
  EXPECT_EQ(s.position, (Vec2{105, 210}));  // interpolated, without the offset
  EXPECT_TRUE(s.reference);
  EXPECT_EQ(s.score, 1.0f);
  ASSERT_EQ(track.points[1].samples.size(), 1u);
  EXPECT_EQ(track.points[1].samples[0].position, (Vec2{55, 66}));
}

TEST(PointTrackerTest, ClearingAheadAndBehindKeepsTheOtherSide) {
  TrackData track = pointTrack({{8, {8, 0}, 1, true},
                                {10, {10, 0}, 1, false},
                                {10.5, {10.5, 0}, 1, false},
                                {10.6, {10.6, 0}, 1, false},
                                {14, {14, 0}, 1, false}});
  track.referenceFrame = 8;
  clearTrack(track, 10, TrackClear::Ahead, {});
  std::vector<double> times;
  for (const TrackSample& s : track.points[0].samples) times.push_back(s.time);
  EXPECT_EQ(times, (std::vector<double>{8, 10, 10.5}));  // the reference at 8 remains: nothing added
  EXPECT_EQ(track.referenceFrame, 8);

  TrackData noReference =
      pointTrack({{5, {5, 0}, 1, false}, {10, {10, 1}, 0.5f, false}, {20, {20, 0}, 1, false}});
  noReference.referenceFrame = 20;
  clearTrack(noReference, 10, TrackClear::Ahead, {});
  ASSERT_EQ(noReference.points[0].samples.size(), 2u);
  EXPECT_TRUE(noReference.points[0].samples[1].reference);  // replaces the sample at 10
  EXPECT_EQ(noReference.points[0].samples[1].position, (Vec2{10, 1}));
  EXPECT_EQ(noReference.referenceFrame, 10);  // it lay ahead of the frame

  TrackData behind = pointTrack({{2, {2, 0}, 1, true}, {9.6, {9, 0}, 1, false}, {12, {12, 0}, 1, false}});
  clearTrack(behind, 10, TrackClear::Behind, {});
  ASSERT_EQ(behind.points[0].samples.size(), 3u);
  EXPECT_EQ(behind.points[0].samples[0].time, 9.6);
  EXPECT_EQ(behind.points[0].samples[1].time, 10);
  EXPECT_EQ(behind.referenceFrame, 10);
}

TEST(PointTrackerTest, ClearingAPlanarTrackKeepsOnlyReferenceSamples) {
  TrackData track;
  track.kind = "planar";
  track.referenceFrame = 3;
  for (int p = 0; p < 5; ++p) {
    track.points.emplace_back();
    for (int f = 0; f < 6; ++f) track.points.back().set({double(f), {double(p), double(f)}, 1, f == 3});
  }
  clearTrack(track, 0, TrackClear::All, {});
  for (const TrackPoint& p : track.points) {
    ASSERT_EQ(p.samples.size(), 1u);
    EXPECT_EQ(p.samples[0].time, 3);
  }
  EXPECT_EQ(track.referenceFrame, 3);
}

TEST(PointTrackerTest, NearestTrackedFrameComesFromTheSideTrackingStartsFrom) {
  const struct {
    std::vector<double> times;
    int frame, direction, want;
  } cases[] = {
      {{5, 18, 25}, 20, 1, 18}, {{25, 30}, 20, 1, 25}, {{20}, 20, 1, -1},      {{5, 18, 25}, 20, -1, 25},
      {{5, 18}, 20, -1, 18},    {{150, 7}, 20, 1, 7},  {{-3, 101}, 20, 1, -1}, {{19.6, 21.4}, 20, 1, 21},
  };
  for (const auto& c : cases) {
    TrackData track;
    track.points.emplace_back();
    for (double t : c.times) track.points[0].set({t, {0, 0}, 1, false});
    EXPECT_EQ(nearestTrackedFrame(track, c.frame, c.direction, 100), c.want) << c.times.size();
  }
  EXPECT_EQ(nearestTrackedFrame(TrackData{}, 5, 1, 100), -1);
}

TEST(PointTrackerTest, TimecodesCountFramesWithDropFrameAtThirtyAndSixty) {
  const struct {
    const char* text;
    int rate;
    bool ok;
    double want;
  } cases[] = {
      {"01:00:00:00", 25, true, 90000},    {"00:01:00;02", 30, true, 1800},
      {"00:10:00;00", 30, true, 17982},    {"00:01:00:02", 30, true, 1802},
      {"00:01:00;04", 60, true, 3604 - 4}, {"00:01:00;02", 25, true, 1502},
      {"10:00:00:00:05", 25, true, 5},     {"1:2:3", 25, false, 0},
      {"01:00:00:00", 0, false, 0},
  };
  for (const auto& c : cases) {
    double frames = -7;
    EXPECT_EQ(timecodeFrames(c.text, c.rate, frames), c.ok) << c.text;
    EXPECT_EQ(frames, c.ok ? c.want : -7) << c.text;
  }
}

}  // namespace
}  // namespace nuvrel
