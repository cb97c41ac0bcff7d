// Position turned 10 degrees at UHD, rendered through the OpenFX host as a compute pass on the CPU
// device (kernel bands on all cores), against a plain copy of the frame and, where OpenCV is
// installed, against cv::warpAffine with the same number of threads doing the same bilinear
// resampling into a transparent border, all in one loop. "*_in_copies" is how many frame copies
// one warp costs; "position_vs_opencv" below 1 means Position is faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "bench/builtins/BuiltinRenders.h"

#if defined(ZELVO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nuvrel::bench {
namespace {

constexpr double kTurn = 10.0;

void PositionTurnedAtUhd(benchmark::State& state) {
  const int w = 3840, h = 2160;
  const ImageBuffer source = opaquePicture(w, h, 17);
  const auto shared = std::make_shared<ImageBuffer>(source);
  auto fx = builtinInstance("com.quenmark.Transform2D", w, h,
                            {{"rotation", ParamValue{kOfxParamTypeDouble, {kTurn}, "", {}}}});
  if (!fx) {
    state.SkipWithError("Position could not be created");
    return;
  }
  const std::map<std::string, EffectInstance::InputFetch> inputs = {
      {"Source", [shared](double) { return shared; }}};
  bool failed = false;
  auto position = [&] {
    gpu::overrideGpu(gpu::cpu());
    fx->computeAllowed = true;
    ImagePtr out = fx->render(1.0, inputs);
    failed = failed || !out || !fx->lastRenderOnGpu;
    benchmark::DoNotOptimize(out.get());
  };
  std::vector<float> copy(source.pixels.size());
  auto frameCopy = [&] {
    std::copy(source.pixels.begin(), source.pixels.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
  };
#if defined(ZELVO_HAVE_OPENCV)
  // The same turn about the frame centre, clockwise on screen with y up: counter-clockwise in
  // OpenCV's rows-down picture, which is this buffer read as it lies in memory.
  const int threads = int(std::min(32u, std::max(1u, std::thread::hardware_concurrency())));
  cv::setNumThreads(threads);
  const cv::Mat in(h, w, CV_32FC4, const_cast<float*>(source.pixels.data()));
  cv::Mat out(h, w, CV_32FC4);
  const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f - 0.5f, h / 2.0f - 0.5f), kTurn, 1.0);
  auto opencv = [&] {
    cv::warpAffine(in, out, turn, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    benchmark::DoNotOptimize(out.data);
  };
  const std::vector<double> totals = timeInAlternation(state, {position, opencv, frameCopy});
  state.counters["opencv_ms"] = 1e3 * totals[1] / double(state.iterations());
  state.counters["position_vs_opencv"] = totals[0] / totals[1];
  state.counters["opencv_in_copies"] = totals[1] / totals[2];
  state.counters["threads"] = threads;
  const double copyTotal = totals[2];
#else
  const std::vector<double> totals = timeInAlternation(state, {position, frameCopy});
  const double copyTotal = totals[1];
#endif
  gpu::overrideGpu(nullptr);
  if (failed) state.SkipWithError("a render failed or left the CPU device");
  const double n = double(state.iterations());
  state.counters["position_ms"] = 1e3 * totals[0] / n;
  state.counters["copy_ms"] = 1e3 * copyTotal / n;
  state.counters["position_in_copies"] = totals[0] / copyTotal;
}
BENCHMARK(PositionTurnedAtUhd)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace nuvrel::bench
