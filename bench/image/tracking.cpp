// Point tracking as the planar tracker runs it: 80 patterns of 17 × 17 samples searched ±21 pixels
// in a 1920 × 1080 frame. Where OpenCV is installed, cv::matchTemplate (TM_CCOEFF_NORMED) does the
// same searches in the same loop; both sides run on one thread and "ratio" is ours / OpenCV (below 1
// means we are faster). OpenCV is handed ready-made luma planes; ours samples the RGBA pictures.
//
// Feature finding as a roto tracking step runs it on a 1080p frame inside the roto panel's Circle
// preset (a 560-point outline around 540 × 540 pixels): 80 points, detail 0.03, 9 pixels apart and
// 7.5 from the outline. cv::goodFeaturesToTrack (minimum eigenvalue of the same 5 × 5 tensor) finds
// its 80 in the same box under a mask of the outline; both get the worker pool's thread count
// ("threads"), and "ratio" is ours / OpenCV.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PointTracker.h"
#include "engine/image/Roto.h"
#include "engine/model/WorkerPool.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/OpenCvPlanes.h"
#endif

namespace nuvrel {
namespace {

constexpr int kTrackWidth = 1920, kTrackHeight = 1080, kTracks = 80, kPatternRadius = 8, kSearchRadius = 21;

// Smooth random texture: noise blurred by a few box passes, so that every pattern has one clear match.
ImageBuffer trackingFrame(int shiftX, int shiftY) {
  static const std::vector<float> texture = [] {
    const int w = kTrackWidth + 64, h = kTrackHeight + 64;
    std::vector<float> v(std::size_t(w) * h);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& x : v) x = unit(rng);
    std::vector<float> tmp(v.size());
    for (int pass = 0; pass < 3; ++pass) {
      for (int y = 0; y < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
          tmp[std::size_t(y) * w + x] =
              (v[std::size_t(y) * w + x - 1] + v[std::size_t(y) * w + x] + v[std::size_t(y) * w + x + 1]) / 3;
      for (int y = 1; y + 1 < h; ++y)
        for (int x = 0; x < w; ++x)
          v[std::size_t(y) * w + x] = (tmp[std::size_t(y - 1) * w + x] + tmp[std::size_t(y) * w + x] +
                                       tmp[std::size_t(y + 1) * w + x]) /
                                      3;
    }
    return v;
  }();
  ImageBuffer p(kTrackWidth, kTrackHeight);
  const int tw = kTrackWidth + 64;
  for (int y = 0; y < kTrackHeight; ++y)
    for (int x = 0; x < kTrackWidth; ++x) {
      const float v = texture[std::size_t(y + 32 - shiftY) * tw + (x + 32 - shiftX)];
      float* px = p.at(x, y);
      px[0] = px[1] = px[2] = v;
      px[3] = 1.0f;
    }
  return p;
}

struct TrackingWork {
  ImageBuffer first = trackingFrame(0, 0);
  ImageBuffer second = trackingFrame(5, -3);
  std::vector<Vec2> points;
  TrackingWork() {
    // A 10 × 8 grid of pixel centres well inside the frame.
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 10; ++i) points.push_back({100.5 + i * 190, 80.5 + j * 130});
  }
};

const TrackingWork& trackingWork() {
  static const TrackingWork work;
  return work;
}

void trackAll(const TrackingWork& w, int maxThreads) {
  for (const Vec2& p : w.points) {
    const TrackPatch patch = capturePatch(w.first, p, {kPatternRadius, kPatternRadius});
    benchmark::DoNotOptimize(matchPatch(patch, w.second, p, {kSearchRadius, kSearchRadius}, maxThreads));
  }
}

void BM_TrackPoints(benchmark::State& state) {
  const TrackingWork& w = trackingWork();
  const int threads = int(state.range(0));
  for (auto _ : state) trackAll(w, threads);
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_TrackPoints)->Arg(1)->Arg(kMaxCorrelationThreads)->Unit(benchmark::kMillisecond);

// The roto panel's Circle preset on a 1080p frame, as the step hands it to the detector.
struct FeatureWork {
  ImageBuffer frame = trackingFrame(0, 0);
  std::vector<Vec2> outline;
  FeatureWork() {
    for (const RotoPoint& p : rotoOutline(rotoEllipse({960, 540}, 270, 270, 16), 1.0))
      outline.push_back(p.pos);
  }
};

const FeatureWork& featureWork() {
  static const FeatureWork work;
  return work;
}

constexpr int kFeatures = 80;
constexpr double kFeatureQuality = 0.03, kFeatureSpacing = 9.0, kFeatureMargin = 7.5;

void findFeatures(const FeatureWork& w) {
  benchmark::DoNotOptimize(
      detectFeatures(w.frame, w.outline, kFeatures, kFeatureQuality, kFeatureSpacing, kFeatureMargin));
}

void BM_DetectFeatures(benchmark::State& state) {
  const FeatureWork& w = featureWork();
  for (auto _ : state) findFeatures(w);
  state.counters["outline_points"] = double(w.outline.size());
}
BENCHMARK(BM_DetectFeatures)->Unit(benchmark::kMillisecond);

#ifdef ZELVO_HAVE_OPENCV

void BM_TrackPointsVsOpenCV(benchmark::State& state) {
  const TrackingWork& w = trackingWork();
  static const cv::Mat first = bench::lumaPlane(w.first), second = bench::lumaPlane(w.second);
  cv::setNumThreads(0);
  const int side = 2 * kPatternRadius + 1, searchSide = side + 2 * kSearchRadius;
  cv::Mat scores;
  auto theirs = [&] {
    for (const Vec2& p : w.points) {
      const int cx = int(p.x), cy = int(p.y);
      const cv::Mat templ = first(cv::Rect(cx - kPatternRadius, cy - kPatternRadius, side, side));
      const cv::Mat region = second(cv::Rect(cx - kPatternRadius - kSearchRadius,
                                             cy - kPatternRadius - kSearchRadius, searchSide, searchSide));
      cv::matchTemplate(region, templ, scores, cv::TM_CCOEFF_NORMED);
      double best = 0.0;
      cv::Point at;
      cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
      benchmark::DoNotOptimize(at);
    }
  };
  bench::pairedRun(
      state, "opencv", [&] { trackAll(w, 1); }, theirs);
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_TrackPointsVsOpenCV)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DetectFeaturesVsOpenCV(benchmark::State& state) {
  const FeatureWork& w = featureWork();
  static const cv::Mat luma = bench::lumaPlane(w.frame);
  const int threads = int(WorkerPool::shared().threads());
  cv::setNumThreads(threads);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const Vec2& v : w.outline)
    x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  const cv::Rect box(int(x0) - 3, int(y0) - 3, int(x1 - x0) + 7, int(y1 - y0) + 7);
  std::vector<cv::Point> outline;
  for (const Vec2& v : w.outline)
    outline.push_back(cv::Point(int(std::lround(v.x)) - box.x, int(std::lround(v.y)) - box.y));
  cv::Mat mask;
  std::vector<cv::Point2f> corners;
  auto theirs = [&] {
    mask = cv::Mat::zeros(box.size(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(255));
    cv::goodFeaturesToTrack(luma(box), corners, kFeatures, kFeatureQuality, kFeatureSpacing, mask, 5, false);
    benchmark::DoNotOptimize(corners.data());
  };
  bench::pairedRun(
      state, "opencv", [&] { findFeatures(w); }, theirs);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_DetectFeaturesVsOpenCV)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace
}  // namespace nuvrel
