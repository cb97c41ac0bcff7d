// Point tracking as the planar tracker runs it: 80 patterns of 17 × 17 samples searched ±21 pixels
// in a 1920 × 1080 frame. Where OpenCV is installed, cv::matchTemplate (TM_CCOEFF_NORMED) does the
// same searches in the same loop; both sides run on one thread and "ratio" is ours / OpenCV (below 1
// means we are faster). OpenCV is handed ready-made luma planes; ours samples the RGBA pictures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/image/PointTracker.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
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

#ifdef ZELVO_HAVE_OPENCV

cv::Mat lumaPlane(const ImageBuffer& p) {
  cv::Mat m(p.height, p.width, CV_32FC1);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const float* px = p.at(x, y);
      m.at<float>(y, x) = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
    }
  return m;
}

void BM_TrackPointsVsOpenCV(benchmark::State& state) {
  const TrackingWork& w = trackingWork();
  static const cv::Mat first = lumaPlane(w.first), second = lumaPlane(w.second);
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

#endif

}  // namespace
}  // namespace nuvrel
