// One step of Track All on a 1080p clip, timed in the same loop as one copy of a 1080p float RGBA
// frame (the least a viewer refresh costs). "ratio" is the step / the copy:
//   TrackStep/1, /4     the editor's whole step of a Tracker 2D and a Tracker Corner Pin: the next
//                       frame's plate rendered through the graph, the patterns (kept from the first
//                       step), every point searched, the track written into the node, the frame moved
//   TrackSearches/N     the searches of one step for N points (31 px patterns, 91 px search areas),
//                       as the step runs them: side by side on the persistent worker pool
//   TrackSearchesThreadedEach/N   the same searches one after another, each one splitting its own
//                       correlation over threads started for it (the trackers' default)
//   RotoTrackStepCircle1080p   the editor's whole roto tracking step of a Roto node holding the roto
//                       panel's Circle preset (560 outline points): features found inside the shape,
//                       followed to the next frame, the plane fitted, the track written, the frame
//                       moved. All of it holds the UI thread, so "of_budget" is the step's share of
//                       one UI frame at the editor's 60 frames a second. Where OpenCV is installed
//                       the peer is the same work in OpenCV (goodFeaturesToTrack in the shape, then
//                       matchTemplate of each feature's 15 px pattern over its 41 px search area,
//                       side by side on the worker pool) with the same threads, else the 1080p copy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "bench/BenchSupport.h"
#include "bench/editor/EditorBench.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/Roto.h"
#include "engine/model/WorkerPool.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/OpenCvPlanes.h"
#endif

namespace nuvrel {
namespace {

const bool kHomeChosen = bench::useBenchHome("zelvo-bench-tracking-step");

constexpr int kWidth = 1920, kHeight = 1080;

// Soft texture, the odd frames moved by (3, 1) pixels from the even ones.
ImagePtr texturedFrame(int shift) {
  auto picture = std::make_shared<ImageBuffer>(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double u = x - 3.0 * shift, v = y - shift;
      const float value = float(0.5 + 0.2 * std::sin(u * 0.21) * std::cos(v * 0.17) +
                                0.15 * std::sin((u + v) * 0.07) + 0.1 * std::cos(u * 0.05 - v * 0.11));
      float* px = &picture->pixels[(std::size_t(y) * kWidth + x) * 4];
      px[0] = px[1] = px[2] = value;
      px[3] = 1.0f;
    }
  return picture;
}

// A long clip the host already holds: two pictures, taken in turn.
class SwayingClip final : public editor::FrameSource {
 public:
  SwayingClip() : frames_{texturedFrame(0), texturedFrame(1)} {}
  int frameCount() const override { return 1000000; }
  ImagePtr frame(int index) override { return frames_[index & 1]; }
  ImagePtr inputFrame(const std::string&, int index) override { return frames_[index & 1]; }
  double frameRate() const override { return 25.0; }
  std::pair<int, int> frameSize() const override { return {kWidth, kHeight}; }
  double displayAspect() const override { return 16.0 / 9.0; }
  std::string info() const override { return "held"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return -1; }
  void setFetchMode(int) override {}
  int frameGeneration() const override { return 0; }
  std::string frameWarning() const override { return {}; }
  std::string projectName() const override { return "bench"; }
  std::string clipLutName() const override { return {}; }
  std::string sessionKey() const override { return "bench-tracking-step"; }
  void storeLiveSave(editor::LiveSave) override {}

  ImagePtr frames_[2];
};

struct Copy {
  ImageBuffer source = bench::opaquePicture(kWidth, kHeight, 3);
  ImageBuffer copy{kWidth, kHeight};
  void operator()() {
    std::memcpy(copy.pixels.data(), source.pixels.data(), copy.pixels.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
};

void BM_TrackStep(benchmark::State& state) {
  const bool corners = state.range(0) == 4;
  SwayingClip clip;
  Graph graph = Graph::makeFilterGraph();
  Node tracker;
  tracker.name = corners ? "Tracker Corner Pin" : "Tracker 2D";
  tracker.plugin = PluginRef{corners ? "com.quenmark.CornerPinTracker" : "com.quenmark.PointTracker", 1, 0,
                             tracker.name, "Quenmark"};
  const std::uint32_t node = graph.insertAfter(1, tracker);
  editor::GraphEditor graphEditor(bench::builtinCatalog(), graph, clip, 100);
  // Tracking forward as Track All does; a lost point would end the run, so every step must hold.
  graphEditor.beginTracking(node, +1, true);
  bool held = true;
  Copy copy;
  bench::pairedRun(
      state, "copy1080p",
      [&] {
        held = held && graphEditor.tracking.trackingDirection != 0;
        graphEditor.stepTracking();
      },
      copy, "step");
  if (!held || graphEditor.tracking.trackingDirection == 0)
    state.SkipWithError(("tracking stopped: " + graphEditor.tracking.trackMessage).c_str());
}

// The patterns of `count` points spread over the frame, and their searches on the next frame.
struct Searches {
  explicit Searches(int count) : current(texturedFrame(0)), next(texturedFrame(1)) {
    for (int i = 0; i < count; ++i) {
      const Vec2 at{200.0 + 1500.0 * ((i % 4) + 0.5) / 4.0, 150.0 + 750.0 * ((i / 4) + 0.5) / 4.0};
      patches.push_back(capturePatch(*current, at, {15.5, 15.5}));
      centres.push_back(at);
    }
  }
  std::vector<editor::tracking::PatternSearch> searches() const {
    std::vector<editor::tracking::PatternSearch> made;
    for (std::size_t i = 0; i < patches.size(); ++i)
      made.push_back({&patches[i], centres[i], {45.5, 45.5}, {}});
    return made;
  }
  ImagePtr current, next;
  std::vector<TrackPatch> patches;
  std::vector<Vec2> centres;
};

void BM_TrackSearches(benchmark::State& state) {
  const Searches setup(int(state.range(0)));
  Copy copy;
  bench::pairedRun(
      state, "copy1080p",
      [&] {
        auto searches = setup.searches();
        editor::tracking::runSearches(*setup.next, searches);
        benchmark::DoNotOptimize(searches.data());
      },
      copy, "searches");
}

void BM_TrackSearchesThreadedEach(benchmark::State& state) {
  const Searches setup(int(state.range(0)));
  Copy copy;
  bench::pairedRun(
      state, "copy1080p",
      [&] {
        for (const auto& s : setup.searches())
          benchmark::DoNotOptimize(matchPatch(*s.patch, *setup.next, s.predicted, s.search));
      },
      copy, "searches");
}

#ifdef ZELVO_HAVE_OPENCV
// The step's work in OpenCV: the features of the first frame inside the shape, each one's pattern
// searched for in the second frame.
struct OpenCvStep {
  explicit OpenCvStep(const std::vector<Vec2>& outline)
      : first(bench::lumaPlane(*texturedFrame(0))), second(bench::lumaPlane(*texturedFrame(1))) {
    std::vector<cv::Point> polygon;
    for (const Vec2& v : outline) polygon.push_back(cv::Point(int(std::lround(v.x)), int(std::lround(v.y))));
    mask = cv::Mat::zeros(first.size(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    box = cv::boundingRect(polygon);
  }
  void operator()() {
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(first(box), corners, 80, 0.03, 9.0, mask(box), 5, false);
    // Side by side on the worker pool, as ours searches.
    WorkerPool::shared().forEach(unsigned(corners.size()), [&](unsigned k) {
      const int x = box.x + int(corners[k].x), y = box.y + int(corners[k].y);
      const cv::Rect pattern(x - 7, y - 7, 15, 15), area(x - 27, y - 27, 55, 55);
      if ((area & cv::Rect(0, 0, first.cols, first.rows)) != area) return;
      cv::Mat scores;
      cv::matchTemplate(second(area), first(pattern), scores, cv::TM_CCOEFF_NORMED);
      double best = 0.0;
      cv::Point at;
      cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
      benchmark::DoNotOptimize(at);
    });
  }
  cv::Mat first, second, mask;
  cv::Rect box;
};
#endif

void BM_RotoTrackStepCircle1080p(benchmark::State& state) {
  SwayingClip clip;
  Graph graph = Graph::makeFilterGraph();
  Node roto;
  roto.name = "Roto";
  roto.plugin = PluginRef{"com.quenmark.Roto", 1, 0, roto.name, "Quenmark"};
  const std::uint32_t node = graph.insertAfter(1, roto);
  editor::GraphEditor graphEditor(bench::builtinCatalog(), graph, clip, 100);
  graphEditor.addRotoPreset(*graphEditor.graph.findNode(node), *graphEditor.rotoInstance(node), true);
  graphEditor.beginTracking(node, +1, true);
  bool held = true;
  const auto ours = [&] {
    held = held && graphEditor.tracking.trackingDirection != 0;
    graphEditor.stepTracking();
  };
#ifdef ZELVO_HAVE_OPENCV
  cv::setNumThreads(int(WorkerPool::shared().threads()));
  std::vector<Vec2> outline;
  for (const RotoPoint& p : rotoOutline(rotoEllipse({kWidth / 2.0, kHeight / 2.0}, 270, 270, 16), 1.0))
    outline.push_back(p.pos);
  OpenCvStep peer(outline);
  bench::pairedRun(state, "opencv", ours, peer, "step");
#else
  Copy peer;
  bench::pairedRun(state, "copy1080p", ours, peer, "step");
#endif
  state.counters["of_budget"] = state.counters["step_ms"] / (1000.0 / 60.0);
  state.counters["threads"] = WorkerPool::shared().threads();
  if (!held || graphEditor.tracking.trackingDirection == 0)
    state.SkipWithError(("tracking stopped: " + graphEditor.tracking.trackMessage).c_str());
}

BENCHMARK(BM_RotoTrackStepCircle1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TrackStep)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackSearches)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackSearchesThreadedEach)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
