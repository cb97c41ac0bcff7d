// The picture operations of the render path at HD and UHD float RGBA. Where OpenCV is installed the
// paired benchmarks time its nearest equivalent on the same picture in the same loop, both on one
// thread, and report ours / OpenCV as "ratio" (below 1 means we are faster).
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/BenchSupport.h"
#include "engine/image/BlendModes.h"
#include "engine/image/Filters.h"
#include "engine/image/Glow.h"
#include "engine/image/Perspective.h"
#include "engine/image/PixelFormats.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nuvrel {
namespace {

using bench::opaquePicture;

// Both picture sizes, created once per size.
const ImageBuffer& sharedPicture(int w, int h) {
  // Both pictures are built on the first call, whichever size is asked for, and then kept until
  // exit. Any size other than 1920 x 1080 gets the UHD one, so a newly registered size needs its
  // own picture here; otherwise countPixels would count pixels that were not processed.
  static const ImageBuffer hd = opaquePicture(1920, 1080, 1);
  static const ImageBuffer uhd = opaquePicture(3840, 2160, 1);
  return w == 1920 && h == 1080 ? hd : uhd;
}

void opsSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

void opsSizesWith(benchmark::internal::Benchmark* b, std::initializer_list<int> params) {
  for (int p : params) b->Args({1920, 1080, p})->Args({3840, 2160, p});
  b->Unit(benchmark::kMillisecond);
}

// Takes the size from the arguments, not from a picture, so range(0) and range(1) must be width
// and height in any benchmark that ends here.
void countPixels(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

// Runs op once per iteration. ClobberMemory makes the compiler treat the written pixels as
// observed, so the operations passed in need not name their outputs.
template <typename Op>
void runOps(benchmark::State& state, Op&& op) {
  for (auto _ : state) {
    op();
    benchmark::ClobberMemory();
  }
  countPixels(state);
}

Transform2D rotatedTen() {
  Transform2D t;
  t.rotation = 10.0;
  return t;
}

void BM_OpsBlurImage(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst;
  const double radius = double(state.range(2));
  runOps(state, [&] { blurImage(src, dst, radius, radius); });
}

void BM_OpsDirectionalBlur(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst;
  runOps(state, [&] { directionalBlur(src, dst, 30.0, 40.0); });
}

void BM_OpsRadialBlur(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst;
  // The middle of the picture, (960, 540) at HD.
  const Vec2 centre{src.width * 0.5, src.height * 0.5};
  runOps(state, [&] { radialBlur(src, dst, centre, 0.2); });
}

void BM_OpsTransformImage(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst;
  const Transform2D t = rotatedTen();
  runOps(state, [&] { transformImage(src, dst, t, 1.0); });
}

void BM_OpsScaleIntoHalf(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  // An HD source gives a 960 x 540 target. The reported rate still counts source pixels, four
  // times as many as are written.
  ImageBuffer dst(src.width / 2, src.height / 2);
  runOps(state, [&] { scaleInto(src, dst, 0.0, 0.0, 0.5, 0.5, {0, 0, 0, 0}, 0, -1); });
}

void BM_OpsGlow(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst;
  GlowSettings settings;
  settings.threshold = 0.8;
  runOps(state, [&] { glowImage(src, dst, settings); });
}

void BM_OpsFillFromEdges(benchmark::State& state) {
  // A picture turned by 10 degrees: transparent corners around an opaque middle.
  ImageBuffer turned;
  // The turning happens once, before the loop, and is not timed.
  transformImage(sharedPicture(int(state.range(0)), int(state.range(1))), turned, rotatedTen(), 1.0);
  ImageBuffer work;
  for (auto _ : state) {
    state.PauseTiming();
    // fillFromEdges works in place, so a second iteration without this copy would start from the
    // first one's result. Pausing the timer keeps the copy out of the figure, which is why this
    // loop does not go through runOps.
    work = turned;
    state.ResumeTiming();
    fillFromEdges(work, 8.0, {});
    benchmark::ClobberMemory();
  }
  countPixels(state);
}

void BM_OpsBlendScreen(benchmark::State& state) {
  const ImageBuffer& fg = sharedPicture(int(state.range(0)), int(state.range(1)));
  const ImageBuffer bg = opaquePicture(fg.width, fg.height, 2);
  ImageBuffer out(fg.width, fg.height);
  // Despite the benchmark's name, the mode comes from range(2); the registration below casts
  // Screen and Hue to int and this casts them back.
  const BlendMode mode = BlendMode(state.range(2));
  runOps(state, [&] {
    for (int y = 0; y < fg.height; ++y)
      blendRowPremultiplied(mode, bg.row(y), fg.row(y), 0.8f, out.row(y), fg.width, 0, y);
  });
}

BENCHMARK(BM_OpsBlurImage)->Apply([](benchmark::internal::Benchmark* b) { opsSizesWith(b, {6, 150}); });
BENCHMARK(BM_OpsDirectionalBlur)->Apply(opsSizes);
BENCHMARK(BM_OpsRadialBlur)->Apply(opsSizes);
BENCHMARK(BM_OpsTransformImage)->Apply(opsSizes);
BENCHMARK(BM_OpsScaleIntoHalf)->Apply(opsSizes);
BENCHMARK(BM_OpsGlow)->Apply(opsSizes);
BENCHMARK(BM_OpsFillFromEdges)->Apply(opsSizes);
BENCHMARK(BM_OpsBlendScreen)->Apply([](benchmark::internal::Benchmark* b) {
  opsSizesWith(b, {int(BlendMode::Screen), int(BlendMode::Hue)});
});

#ifdef ZELVO_HAVE_OPENCV

// Ours against OpenCV's on the same picture, OpenCV on one thread like ours.
void pairedRun(benchmark::State& state, const std::function<void()>& ours,
               const std::function<void()>& theirs) {
  // Unqualified calls below reach this wrapper, which puts OpenCV on one thread before the shared
  // pairedRun measures and adds the pixel count afterwards.
  cv::setNumThreads(0);
  bench::pairedRun(state, "opencv", ours, theirs);
  countPixels(state);
}

// Wraps the pixels as four-channel floats without copying. The picture must outlive the Mat, and
// the Mat must only be read, since writing through it would change the shared source for later
// benchmarks.
cv::Mat matOf(const ImageBuffer& p) {
  return cv::Mat(p.height, p.width, CV_32FC4, const_cast<float*>(p.pixels.data()));
}

void BM_OpsBlurVsOpenCV(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  const double radius = double(state.range(2));
  // Three passes of half-width box reach 3 * box pixels in total. Radius 6 gives box 2 and a 5 x 5
  // window; radius 150 gives box 50 and 101 x 101.
  const int box = int(std::lround(radius / 3.0));
  ImageBuffer dst;
  // Kept outside the timed lambda so that OpenCV allocates them on the first run and reuses them
  // later.
  cv::Mat a, b;
  pairedRun(
      state, [&] { blurImage(src, dst, radius, radius); },
      [&] {
        // Three square box means with repeated edges: each is a pass across and a pass down, so the
        // three do the same work as ours.
        const cv::Size square(2 * box + 1, 2 * box + 1);
        cv::blur(matOf(src), a, square, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(a, b, square, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(b, a, square, cv::Point(-1, -1), cv::BORDER_REPLICATE);
      });
}

void BM_OpsTransformVsOpenCV(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  const Transform2D t = rotatedTen();
  ImageBuffer dst;
  cv::Mat out;
  // The matrix is prepared outside the timed part: 10 degrees about the picture's centre at scale
  // 1, the angle that rotatedTen uses.
  const cv::Mat rotation =
      cv::getRotationMatrix2D(cv::Point2f(src.width * 0.5f, src.height * 0.5f), 10.0, 1.0);
  pairedRun(
      state, [&] { transformImage(src, dst, t, 1.0); },
      [&] {
        // The output keeps the source's size, and places that map outside the source become
        // transparent black.
        cv::warpAffine(matOf(src), out, rotation, matOf(src).size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
      });
}

// Both sides halve width and height. INTER_AREA at exactly half size averages blocks of 2 x 2
// source pixels, so OpenCV reads the whole picture too.
void BM_OpsScaleVsOpenCV(benchmark::State& state) {
  const ImageBuffer& src = sharedPicture(int(state.range(0)), int(state.range(1)));
  ImageBuffer dst(src.width / 2, src.height / 2);
  cv::Mat out;
  pairedRun(
      state,
      [&] {
        scaleInto(src, dst, 0.0, 0.0, 0.5, 0.5, {0, 0, 0, 0}, 0, -1);
      },
      [&] { cv::resize(matOf(src), out, cv::Size(src.width / 2, src.height / 2), 0, 0, cv::INTER_AREA); });
}

// Uses the same radii as BM_OpsBlurImage, so the ratio can be read next to the plain times.
BENCHMARK(BM_OpsBlurVsOpenCV)
    ->Apply([](benchmark::internal::Benchmark* b) {
      opsSizesWith(b, {6, 150});
    })
    ->UseManualTime();
BENCHMARK(BM_OpsTransformVsOpenCV)->Apply(opsSizes)->UseManualTime();
BENCHMARK(BM_OpsScaleVsOpenCV)->Apply(opsSizes)->UseManualTime();

#endif

}  // namespace
}  // namespace nuvrel
