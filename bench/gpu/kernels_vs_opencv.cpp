// The box blur, warp and grow kernels on the CPU device against their nearest OpenCV peers and
// against the engine/image operation they mirror, all on the same picture in the same loop, at HD
// and UHD. With "cores" 1 the kernel, OpenCV and the operation each run one frame on the calling
// thread alone. With "cores" 0 the device splits a run over the worker pool and the operation gets
// as many threads; OpenCV's warp splits itself over as many threads, but its blur and dilate run on
// one thread whatever setNumThreads says, so there OpenCV filters as many whole frames side by side
// as the pool has threads, one a thread, each a copy of its own (the throughput of the machine, as
// a pipeline of frames would use it), and the kernel and the operation filter as many frames one
// after another on all threads. Bands of one frame would each filter the 2r rows around them as
// well, work that neither the kernels nor the operation do. The "_ms" figures are a frame's share.
// "ratio" is kernel / OpenCV and "operation_ratio" operation / OpenCV (below 1 means faster than
// OpenCV); the grow adds "kernel_vs_before", kernel / the per-window fold it replaced.
#include <benchmark/benchmark.h>

#ifdef ZELVO_HAVE_OPENCV

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "assets/kernels/qm_kernels.h"
#include "bench/BenchSupport.h"
#include "bench/gpu/KernelRuns.h"
#include "engine/image/Filters.h"
#include "engine/image/Keying.h"
#include "engine/image/Perspective.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel::gpu {
namespace {

struct Setup {
  int w, h;
  bool oneBand;
  ImageBuffer picture;
  DeviceImagePtr source, out, scratch;
};

Setup setUp(const benchmark::State& state) {
  Setup s{int(state.range(0)), int(state.range(1)), state.range(2) == 1, {}, {}, {}, {}};
  s.picture = bench::opaquePicture(s.w, s.h, 1);
  s.source = onDevice(s.picture);
  s.out = cpu()->allocate(s.w, s.h, false);
  s.scratch = cpu()->allocate(s.w, s.h, false);
  cv::setNumThreads(s.oneBand ? 1 : int(std::max(1u, std::thread::hardware_concurrency())));
  return s;
}

cv::Mat matOf(const ImageBuffer& p) {
  return cv::Mat(p.height, p.width, CV_32FC4, const_cast<float*>(p.pixels.data()));
}

// The whole frames each side filters an iteration where OpenCV runs a frame a thread: one for
// "cores" 1, else one a thread of the worker pool. OpenCV then keeps to the thread it is called on.
unsigned wholeFrames(const Setup& s) {
  cv::setNumThreads(1);
  return s.oneBand ? 1u : WorkerPool::shared().threads();
}

// How the engine/image operations get their threads: none besides the caller's for "cores" 1, the
// worker pool's for "cores" 0, as the kernels.
RowParallel operationRows(bool oneBand) {
  if (oneBand) return {};
  return [](int n, const RowBody& body) { bench::poolRows(n, body); };
}

// The kernel, OpenCV and the operation each filter `frames` frames a run; `before`, the fold the
// grow kernels replaced, filters one.
void compare(benchmark::State& state, unsigned frames, const std::function<void()>& kernel,
             const std::function<void()>& opencv, const std::function<void()>& operation,
             const std::function<void()>& before = {}) {
  const std::vector<double> totals =
      before ? bench::timeInAlternation(state, {kernel, opencv, operation, before})
             : bench::timeInAlternation(state, {kernel, opencv, operation});
  const double n = double(state.iterations()), perFrame = 1e3 / n / double(frames);
  state.counters["kernel_ms"] = totals[0] * perFrame;
  state.counters["opencv_ms"] = totals[1] * perFrame;
  state.counters["operation_ms"] = totals[2] * perFrame;
  state.counters["ratio"] = totals[0] / totals[1];
  state.counters["operation_ratio"] = totals[2] / totals[1];
  state.counters["frames"] = double(frames);
  if (before) {
    state.counters["before_ms"] = 1e3 * totals[3] / n;
    state.counters["kernel_vs_before"] = totals[0] / double(frames) / totals[3];
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(frames) * state.range(0) * state.range(1));
}

// The largest difference between two pictures of one size, channel by channel.
float largestDifference(const float* a, const float* b, std::size_t floats) {
  float most = 0.0f;
  for (std::size_t i = 0; i < floats; ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// The Blur node's soft blur of radius 3r: three horizontal and three vertical box passes of r.
void BM_BoxBlurVsOpenCV(benchmark::State& state) {
  Setup s = setUp(state);
  const unsigned frames = wholeFrames(s);
  const int r = int(state.range(3));
  QmBoxParams p{};
  p.w = s.w;
  p.h = s.h;
  p.r = r;
  // Each OpenCV frame reads a picture of its own and writes buffers of its own.
  std::vector<cv::Mat> pictures(frames), a(frames), b(frames);
  for (cv::Mat& picture : pictures) picture = matOf(s.picture).clone();
  ImageBuffer blurred;
  // Six passes from the source end in the scratch picture.
  const auto kernel = [&] {
    const DeviceImage* from = s.source.get();
    for (int k = 0; k < 6; ++k) {
      DeviceImage* to = k % 2 == 0 ? s.out.get() : s.scratch.get();
      runOn(k < 3 ? qmBoxHId : qmBoxVId, k < 3 ? s.h : s.w, 1, to, from, nullptr, nullptr, p, s.oneBand);
      from = to;
    }
  };
  // Three square box means: each is a pass across and a pass down, the same work as ours.
  const auto opencv = [&] {
    bench::framesSideBySide(frames, [&](unsigned k) {
      const cv::Size square(2 * r + 1, 2 * r + 1);
      const cv::Point centre(-1, -1);
      cv::blur(pictures[k], a[k], square, centre, cv::BORDER_REPLICATE);
      cv::blur(a[k], b[k], square, centre, cv::BORDER_REPLICATE);
      cv::blur(b[k], a[k], square, centre, cv::BORDER_REPLICATE);
    });
  };
  const auto operation = [&] { blurImage(s.picture, blurred, 3.0 * r, 3.0 * r, operationRows(s.oneBand)); };
  // All three give the same picture to within a few steps of a float at 1 (each sums in its own
  // order and precision): a side that does less work would not be a peer.
  kernel();
  opencv();
  operation();
  const float* ours = static_cast<const float*>(s.scratch->buffer);
  const std::size_t floats = s.picture.pixels.size();
  float most = largestDifference(ours, blurred.pixels.data(), floats);
  for (unsigned k = 0; k < frames; ++k)
    most = std::max(most, largestDifference(ours, a[k].ptr<float>(), floats));
  if (most > 1e-6f) {
    state.SkipWithError("the box passes, the blur operation and OpenCV's blur disagree");
    return;
  }
  compare(state, frames, bench::framesInTurn(frames, kernel), opencv, bench::framesInTurn(frames, operation));
}

// A turn of 10 degrees about the centre, as the Position node's 2D path.
void BM_WarpVsOpenCV(benchmark::State& state) {
  Setup s = setUp(state);
  QmWarpParams p{};
  p.w = p.sw = s.w;
  p.h = p.sh = s.h;
  p.haveSrc = 1;
  const double angle = 10.0 * std::numbers::pi / 180.0, c = std::cos(angle), sn = std::sin(angle);
  const double cx = s.w * 0.5, cy = s.h * 0.5;
  // Output centre to source position: turn back about the centre, then into pixel-index space.
  const double m[9] = {c, sn, cx - c * cx - sn * cy - 0.5, -sn, c, cy + sn * cx - c * cy - 0.5, 0, 0, 1};
  for (int k = 0; k < 9; ++k) p.m[k] = float(m[k]);
  Transform2D t;
  t.rotation = 10.0;
  const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), 10.0, 1.0);
  cv::Mat out;
  ImageBuffer turned;
  compare(
      state, 1,
      [&] { runOn(qmWarpId, s.w, s.h, s.out.get(), s.source.get(), nullptr, nullptr, p, s.oneBand); },
      [&] {
        cv::warpAffine(matOf(s.picture), out, turn, cv::Size(s.w, s.h), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
      },
      [&] { transformImageParallel(s.picture, turned, t, 1.0, operationRows(s.oneBand)); });
}

// The grow passes as the CPU device ran them before: every window folded whole, runs of 16
// neighbouring pixels side by side, so the time grows with r. Rows y0 .. y1 of one pass, grow only.
template <bool AlongY>
void foldWholeWindows(float* dst, const float* a, int w, int h, int r, int y0, int y1) {
  constexpr int kRun = 16;
  const auto at = [w](int x, int y) { return (std::size_t(y) * w + x) * 4; };
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; x += kRun) {
      const int n = std::min(kRun, w - x);
      const int first = AlongY ? std::max(0, y - r) : x - r, last = AlongY ? std::min(h - 1, y + r) : x + r;
      float v[kRun];
      for (int k = 0; k < n; ++k) v[k] = a[at(x + k, y)];
      if (!AlongY && (first < 0 || last + n - 1 > w - 1)) {  // windows cut by the row's ends
        for (int k = 0; k < n; ++k)
          for (int q = std::max(0, x + k - r); q <= std::min(w - 1, x + k + r); ++q)
            v[k] = v[k] > a[at(q, y)] ? v[k] : a[at(q, y)];
      } else {
        for (int q = first; q <= last; ++q) {
          const float* s = a + (AlongY ? at(x, q) : at(q, y));
          for (int k = 0; k < n; ++k) v[k] = v[k] > s[4 * k] ? v[k] : s[4 * k];
        }
      }
      for (int k = 0; k < n; ++k) std::fill_n(dst + at(x + k, y), 4, v[k]);
    }
}

// The keyer's grow of a matte by r. A matte is one value a pixel: OpenCV dilates that plane, the
// operation grows it as the keyer's CPU path does, and the kernels grow it as the keyer's device
// path keeps it, in all four channels of a device picture; the plain fold of every window does the
// kernels' work the way the device did it before.
void BM_GrowVsOpenCV(benchmark::State& state) {
  Setup s = setUp(state);
  const int r = int(state.range(3));
  QmMinMaxParams p{};
  p.w = s.w;
  p.h = s.h;
  p.r = r;
  p.grow = 1;
  ImageBuffer matte = s.picture;
  for (std::size_t i = 0; i < matte.pixelCount(); ++i)
    std::fill_n(&matte.pixels[i * 4], 4, matte.pixels[i * 4 + 1]);
  const DeviceImagePtr source = onDevice(matte);
  const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
  std::vector<float> plane(matte.pixelCount());
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = matte.pixels[i * 4];
  const cv::Mat planeMat(s.h, s.w, CV_32FC1, plane.data());
  const unsigned frames = wholeFrames(s);
  std::vector<cv::Mat> planes(frames), grown(frames);
  for (cv::Mat& copy : planes) copy = planeMat.clone();
  const RowParallel rows = operationRows(s.oneBand);
  std::vector<float> across(matte.pixels.size()), folded(matte.pixels.size());
  const auto kernel = [&] {
    runOn(qmMinMaxHId, s.w, s.h, s.scratch.get(), source.get(), nullptr, nullptr, p, s.oneBand);
    runOn(qmMinMaxVId, s.w, s.h, s.out.get(), s.scratch.get(), nullptr, nullptr, p, s.oneBand);
  };
  const auto fold = [&] {
    forEachRowRange(rows, s.h, [&](int y0, int y1) {
      foldWholeWindows<false>(across.data(), matte.pixels.data(), s.w, s.h, r, y0, y1);
    });
    forEachRowRange(rows, s.h, [&](int y0, int y1) {
      foldWholeWindows<true>(folded.data(), across.data(), s.w, s.h, r, y0, y1);
    });
  };
  const auto opencv = [&] {
    bench::framesSideBySide(frames, [&](unsigned k) {
      cv::dilate(planes[k], grown[k], square, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    });
  };
  // The operation grows the plane in place, so each timed run grows the last one's result: the cost
  // does not depend on the values.
  const auto operation = [&] { growShrink(plane.data(), s.w, s.h, r, rows); };
  // All four give the same matte: a side that does less work would not be a peer.
  kernel();
  fold();
  opencv();
  std::vector<float> growing = plane;
  growShrink(growing.data(), s.w, s.h, r, rows);
  const float* ours = static_cast<const float*>(s.out->buffer);
  bool same = std::equal(folded.begin(), folded.end(), ours);
  for (unsigned k = 0; same && k < frames; ++k)
    for (std::size_t i = 0; same && i < plane.size(); ++i)
      same = ours[i * 4] == grown[k].ptr<float>()[i] && growing[i] == grown[k].ptr<float>()[i];
  if (!same) {
    state.SkipWithError("the grow passes, the whole-window fold, the plane's grow and dilate disagree");
    return;
  }
  compare(state, frames, bench::framesInTurn(frames, kernel), opencv, bench::framesInTurn(frames, operation),
          fold);
}

void sizesAndCores(benchmark::internal::Benchmark* b, std::initializer_list<int> params) {
  for (int cores : {1, 0})
    for (int p : params) b->Args({1920, 1080, cores, p})->Args({3840, 2160, cores, p});
  b->ArgNames({"w", "h", "cores", "r"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BoxBlurVsOpenCV)->Apply([](benchmark::internal::Benchmark* b) { sizesAndCores(b, {2, 50}); });
BENCHMARK(BM_WarpVsOpenCV)->Apply([](benchmark::internal::Benchmark* b) { sizesAndCores(b, {0}); });
BENCHMARK(BM_GrowVsOpenCV)->Apply([](benchmark::internal::Benchmark* b) { sizesAndCores(b, {2, 10, 50}); });

}  // namespace
}  // namespace nuvrel::gpu

#endif
