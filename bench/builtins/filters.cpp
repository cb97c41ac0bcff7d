// Blur at two very different sizes, Glow and Camera Shake rendered through the OpenFX host at 1080p
// and UHD: the compute pass on the CPU device (all cores) against the CPU pass and a frame copy
// (see BuiltinRenders.h). Where OpenCV is installed the Blur is also timed against three
// cv::blur passes of the same box on every axis, on as many threads as the CPU device uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "bench/builtins/BuiltinRenders.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nuvrel {
namespace {

ParamValue size2(double v) { return {kOfxParamTypeDouble2D, {v, v}, "", {}}; }

void renderNode(benchmark::State& state, const char* id, const ParamMap& values,
                const std::function<void(const ImageBuffer&)>& peer = nullptr,
                const std::string& peerName = "") {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto fx = bench::builtinInstance(id, w, h, values);
  if (!fx) {
    state.SkipWithError("the built-in did not load");
    return;
  }
  auto source = std::make_shared<ImageBuffer>(bench::opaquePicture(w, h, 1));
  const std::map<std::string, EffectInstance::InputFetch> inputs = {
      {"Source", [source](double) { return source; }}};
  std::function<void()> peerRun;
  if (peer) peerRun = [&] { peer(*source); };
  bench::timeAgainstCpuAndCopy(state, *fx, inputs, *source, peerRun, peerName);
}

void BM_Blur(benchmark::State& state) {
  const double size = double(state.range(2));
  std::function<void(const ImageBuffer&)> peer;
#ifdef ZELVO_HAVE_OPENCV
  // The same three boxes of radius size / 3 on both axes. OpenCV 4.6 blurs float on one thread
  // whatever setNumThreads says: its rows are split into bands over the engine's worker pool, as
  // the node's are (a band reads the rows around it from the whole picture, a submatrix not being
  // isolated from its parent).
  const int r = int(std::lround(size / 3.0));
  cv::Mat a, b;
  peer = [&, r](const ImageBuffer& p) {
    const cv::Mat in(p.height, p.width, CV_32FC4, const_cast<float*>(p.pixels.data()));
    const cv::Size box(2 * r + 1, 2 * r + 1);
    const auto pass = [&](const cv::Mat& from, cv::Mat& to) {
      to.create(from.size(), from.type());
      bench::poolRows(from.rows, [&](int first, int end) {
        cv::Mat rows = to.rowRange(first, end);
        cv::blur(from.rowRange(first, end), rows, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
      });
    };
    pass(in, a);
    pass(a, b);
    pass(b, a);
    benchmark::DoNotOptimize(a.data);
  };
#endif
  renderNode(state, "com.quenmark.Blur", {{"size", size2(size)}}, peer, "opencv");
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
