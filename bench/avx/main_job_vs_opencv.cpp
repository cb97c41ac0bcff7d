// The main job's workloads on host RGBA 8-bit frames at HD and UHD, ours against OpenCV doing
// the same steps in float, timed in alternation in the same loop:
//   Demo         8-bit -> float -> Color Correction -> Blur -> Glow (the demo graph) -> 8-bit
//   PassThrough  the default graph as the shell runs it: 8-bit -> float, the graph hands the picture
//                back untouched, and the source's own lines are copied to the output; OpenCV
//                converts to float and copies the source's bytes, the same steps
//   ReadWrite    8-bit -> float -> 8-bit through the picture exchange (what a graph that changes
//                the picture costs around it); OpenCV converts both ways
// Ours renders one frame at a time with every thread the process has. OpenCV renders as many
// frames side by side as the process has threads, each on one thread (OpenCV 4.6 runs its float
// blur on one thread anyway), and its figure is the time of that batch divided by the frames in it:
// the throughput of the same machine. "ratio" is ours / OpenCV a frame (below 1: ours is faster).
// For one core, run the program under `taskset -c 0`: both sides then share that core.
#include <benchmark/benchmark.h>

#ifdef ZELVO_HAVE_OPENCV

#include <cmath>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/builtins/BuiltinRenders.h"
#include "engine/avx/PictureExchange.h"
#include "engine/model/WorkerPool.h"
#include "engine/render/GraphRenderer.h"
#include "tools/zelvo-host/DemoGraph.h"
#include "tools/zelvo-host/RenderHost.h"

namespace {

using zelvhost::HostImage;

AcfRef<HostImage> hostFrame(int w, int h, unsigned seed) {
  zelvhost::ImageSpec spec;
  spec.kind = zelvhost::PixelKind::Rgba8;
  spec.width = w;
  spec.height = h;
  return zelvhost::imageOf(spec, nuvrel::bench::opaquePicture(w, h, seed).pixels);
}

// The demo graph's grade in float as one affine map of RGBA: warmth and gain on the diagonal,
// contrast about the pivot, then saturation about Rec.709 luma.
cv::Matx<float, 4, 5> demoGrade() {
  const float warm[3] = {1.0f + 0.4f * 0.25f, 1.0f, 1.0f - 0.4f * 0.25f};
  const float gain = 1.05f, contrast = 1.15f, pivot = 0.33f, saturation = 1.3f;
  const float luma[3] = {0.2126f, 0.7152f, 0.0722f};
  cv::Matx<float, 4, 5> m = cv::Matx<float, 4, 5>::zeros();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const float mix = (r == c ? saturation : 0.0f) + luma[c] * (1.0f - saturation);
      m(r, c) = mix * warm[c] * gain * contrast;
    }
    m(r, 4) = pivot * (1.0f - contrast);
  }
  m(3, 3) = 1.0f;
  return m;
}

// One frame of the demo graph's steps in OpenCV, float RGBA all the way. As a pipeline of its own
// would, every step writes a buffer of its own, each pyramid level and its enlargement included,
// and keeps it for the next frame: nothing is made again a frame, and no filter reads what it is
// writing. Steps that work value by value run in place, which is the same work.
class OpenCvDemo {
 public:
  OpenCvDemo() : grade_(demoGrade()) {}

  void run(const cv::Mat& in8, cv::Mat& out8) {
    const cv::Size box(5, 5);
    in8.convertTo(f_, CV_32F, 1.0 / 255.0);
    cv::transform(f_, graded_, grade_);
    cv::blur(graded_, blurred_, box);
    cv::blur(blurred_, graded_, box);
    cv::blur(graded_, blurred_, box);
    // Glow: light in linear light above the threshold, spread over a pyramid, added back.
    cv::max(blurred_, 0.0, lin_);
    cv::pow(lin_, 2.4, lin_);
    cv::subtract(lin_, cv::Scalar::all(0.8), levels_[0]);
    cv::max(levels_[0], 0.0, levels_[0]);
    for (std::size_t k = 1; k < kLevels; ++k) cv::pyrDown(levels_[k - 1], levels_[k]);
    for (std::size_t k = kLevels - 1; k > 0; --k) {
      cv::pyrUp(levels_[k], ups_[k - 1], levels_[k - 1].size());
      cv::addWeighted(levels_[k - 1], 1.0, ups_[k - 1], 0.8, 0.0, levels_[k - 1]);
    }
    cv::add(lin_, levels_[0], lin_);
    cv::pow(lin_, 1.0 / 2.4, lin_);
    lin_.convertTo(out8, CV_8U, 255.0);
  }

 private:
  static constexpr std::size_t kLevels = 5;
  cv::Matx<float, 4, 5> grade_;
  cv::Mat f_, graded_, blurred_, lin_;
  cv::Mat levels_[kLevels], ups_[kLevels - 1];
};

cv::Mat matOf(HostImage& image) {
  return cv::Mat(image.spec.height, image.spec.width, CV_8UC4, image.buffer.data(),
                 std::size_t(image.stride));
}

enum class Work { Demo, PassThrough, ReadWrite };

void mainJobVsOpenCv(benchmark::State& state, Work work) {
  const bool demo = work == Work::Demo;
  const int w = int(state.range(0)), h = int(state.range(1));
  nuvrel::WorkerPool& pool = nuvrel::WorkerPool::shared();
  const unsigned side = pool.threads();
  cv::setNumThreads(1);

  const AcfRef<HostImage> source = hostFrame(w, h, 3);
  const AcfRef<HostImage> output = hostFrame(w, h, 4);
  nuvrel::GraphRenderer renderer(nuvrel::bench::builtinCatalog());
  renderer.setProject(nuvrel::ProjectSettings{w, h, 1.0, 24.0, 100.0});
  renderer.setComputeAllowed(false);
  renderer.setGraph(demo ? zelvhost::demoGraph() : nuvrel::Graph::makeFilterGraph());
  bool failed = false;
  const auto ours = [&] {
    auto picture = std::make_shared<nuvrel::ImageBuffer>();
    failed |= !zelv::readImage(source.get(), *picture, w, h, 0, 0, true, nullptr);
    const nuvrel::ImagePtr rendered = renderer.render(0.0, {{"Source", picture}});
    // As the shell writes a result: the source untouched goes back as the host's own lines.
    if (rendered && rendered == picture && work == Work::PassThrough)
      zelv::copyImage(source.get(), output.get(), {});
    else
      failed |= !rendered || !zelv::writeImage(*rendered, output.get(), source.get(), {});
  };

  std::vector<AcfRef<HostImage>> sources, outputs;
  std::vector<std::unique_ptr<OpenCvDemo>> demos;
  for (unsigned k = 0; k < side; ++k) {
    sources.push_back(hostFrame(w, h, 10 + k));
    outputs.push_back(hostFrame(w, h, 40 + k));
    demos.push_back(std::make_unique<OpenCvDemo>());
  }
  std::vector<cv::Mat> floats(side);
  const auto opencv = [&] {
    pool.forEach(side, [&](unsigned k) {
      cv::Mat in = matOf(*sources[k]), out = matOf(*outputs[k]);
      if (demo) {
        demos[k]->run(in, out);
      } else if (work == Work::PassThrough) {
        in.convertTo(floats[k], CV_32F, 1.0 / 255.0);
        in.copyTo(out);
      } else {
        in.convertTo(floats[k], CV_32F, 1.0 / 255.0);
        floats[k].convertTo(out, CV_8U, 255.0);
      }
    });
  };
  const std::vector<double> totals = nuvrel::bench::timeInAlternation(state, {ours, opencv});
  if (failed) state.SkipWithError("the frame did not render");
  const double n = double(state.iterations());
  state.counters["ours_ms"] = 1e3 * totals[0] / n;
  state.counters["opencv_ms"] = 1e3 * totals[1] / n / side;
  state.counters["ratio"] = totals[0] / (totals[1] / side);
  state.counters["threads"] = side;
}

void BM_DemoVsOpenCv(benchmark::State& state) { mainJobVsOpenCv(state, Work::Demo); }
void BM_PassThroughVsOpenCv(benchmark::State& state) { mainJobVsOpenCv(state, Work::PassThrough); }
void BM_ReadWriteVsOpenCv(benchmark::State& state) { mainJobVsOpenCv(state, Work::ReadWrite); }

BENCHMARK(BM_DemoVsOpenCv)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassThroughVsOpenCv)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteVsOpenCv)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // ZELVO_HAVE_OPENCV
