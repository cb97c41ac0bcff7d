// Blur at two very different sizes, Glow and Camera Shake rendered through the OpenFX host at 1080p
// and UHD: the compute pass on the CPU device (all cores) against the CPU pass and a frame copy
// (see BuiltinRenders.h). Where OpenCV is installed the Blur is also timed against three
// cv::blur passes of the same box on every axis. OpenCV 4.6 blurs float on one thread whatever
// setNumThreads says, and bands of one frame would each blur the 2r rows around them as well (at
// size 200 a band of a quarter of a thread's share of HD is 34 rows, its halo 134), so OpenCV
// blurs as many whole frames side by side as the worker pool has threads, and the compute pass
// renders as many one after another. "opencv_ms" is a frame's share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/builtins/BuiltinRenders.h"
#include "engine/model/WorkerPool.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nuvrel {
namespace {

ParamValue size2(double v) { return {kOfxParamTypeDouble2D, {v, v}, "", {}}; }

// The node's work done another way, from the source picture the node renders.
using PeerOf = std::function<bench::RenderPeer(const ImageBuffer& source)>;

void renderNode(benchmark::State& state, const char* id, const ParamMap& values,
                const PeerOf& peerOf = nullptr) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto fx = bench::builtinInstance(id, w, h, values);
  if (!fx) {
    state.SkipWithError("the built-in did not load");
    return;
  }
  auto source = std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, 1));
  const std::map<std::string, EffectInstance::InputFetch> inputs = {
      {"Source", [source](double) { return source; }}};
  const bench::RenderPeer peer = peerOf ? peerOf(*source) : bench::RenderPeer{};
  bench::timeAgainstCpuAndCopy(state, *fx, inputs, *source, peerOf ? &peer : nullptr);
}

#ifdef ZELVO_HAVE_OPENCV
cv::Mat matOf(const ImageBuffer& p) {
  return cv::Mat(p.height, p.width, CV_32FC4, const_cast<float*>(p.pixels.data()));
}

// The node's soft blur as three square box means of radius r, a frame a thread of the worker
// pool, each from a copy of the source of its own into buffers of its own.
bench::RenderPeer opencvBlur(const ImageBuffer& source, int r) {
  struct Frame {
    cv::Mat picture, a, b;
  };
  cv::setNumThreads(1);
  auto frames = std::make_shared<std::vector<Frame>>(WorkerPool::shared().threads());
  for (Frame& f : *frames) f.picture = matOf(source).clone();
  bench::RenderPeer peer{"opencv", unsigned(frames->size()), {}, {}};
  peer.run = [frames, r] {
    bench::framesSideBySide(unsigned(frames->size()), [&](unsigned k) {
      Frame& f = (*frames)[k];
      const cv::Size box(2 * r + 1, 2 * r + 1);
      const cv::Point centre(-1, -1);
      cv::blur(f.picture, f.a, box, centre, cv::BORDER_REPLICATE);
      cv::blur(f.a, f.b, box, centre, cv::BORDER_REPLICATE);
      cv::blur(f.b, f.a, box, centre, cv::BORDER_REPLICATE);
    });
  };
  // The same picture to within a few steps of a float at 1: each side sums in its own order and
  // precision.
  peer.agrees = [frames](const ImageBuffer& rendered) {
    const cv::Mat ours = matOf(rendered);
    return std::all_of(frames->begin(), frames->end(), [&](const Frame& f) {
      return f.a.size() == ours.size() && cv::norm(ours, f.a, cv::NORM_INF) <= 1e-6;
    });
  };
  return peer;
}
#endif

void BM_Blur(benchmark::State& state) {
  const double size = double(state.range(2));
  PeerOf peerOf;
#ifdef ZELVO_HAVE_OPENCV
  // The node's three boxes of radius size / 3 on both axes.
  const int r = int(std::lround(size / 3.0));
  peerOf = [r](const ImageBuffer& source) { return opencvBlur(source, r); };
#endif
  renderNode(state, "com.quenmark.Blur", {{"size", size2(size)}}, peerOf);
}

void BM_Glow(benchmark::State& state) { renderNode(state, "com.quenmark.Glow", {}); }

void BM_CameraShake(benchmark::State& state) { renderNode(state, "com.quenmark.CameraShake", {}); }

BENCHMARK(BM_Blur)
    ->Args({1920, 1080, 10})
    ->Args({1920, 1080, 200})
    ->Args({3840, 2160, 10})
    ->Args({3840, 2160, 200})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glow)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraShake)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
