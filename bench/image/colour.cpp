// Colour operations and keyers on float RGBA pictures, and the keyer's matte helpers against
// OpenCV's nearest equivalents where it is installed: both sides on one thread in the same loop,
// "ratio" is ours / OpenCV (below 1 means we are faster).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/image/Curves.h"
#include "engine/image/HsvSaturation.h"
#include "engine/image/HueCurves.h"
#include "engine/image/Keying.h"
#include "engine/image/LumaKey.h"

#ifdef ZELVO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace nuvrel {
namespace {

// A picture with colour everywhere, partly transparent, so no operation takes its shortcut.
ImageBuffer testPicture(int w, int h) {
  ImageBuffer p(w, h);
  // The fixed seed gives the same pixels to every call of one size, so runs and benchmarks work on
  // the same input.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (std::size_t i = 0; i < p.pixelCount(); ++i) {
    float* px = p.pixels.data() + i * 4;
    // Alpha lies between 0.25 and 1, and the colour below is multiplied by it, so no channel
    // exceeds its pixel's alpha. With an alpha of 0.5, a drawn 0.8 is stored as 0.4.
    const float a = 0.25f + 0.75f * unit(rng);
    for (int c = 0; c < 3; ++c) px[c] = unit(rng) * a;
    px[3] = a;
  }
  return p;
}

// One float per pixel with no alpha. The seed is fixed, so two calls of the same size return equal
// planes; the OpenCV pairs rely on this to start both sides from the same values.
std::vector<float> testMatte(int w, int h) {
  std::vector<float> m(std::size_t(w) * std::size_t(h));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (float& v : m) v = unit(rng);
  return m;
}

// Call this after the timing loop, when the iteration count is final. One HD iteration counts 1920
// * 1080 = 2,073,600 items, so the reported rate is pixels per second and can be compared between
// the two sizes.
void setPixels(benchmark::State& state, std::int64_t w, std::int64_t h) {
  state.SetItemsProcessed(state.iterations() * w * h);
}

// The floor every in-place pass stands on: copying the picture once.
void BM_CopyPicture(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  ImageBuffer dst = src;
  for (auto _ : state) {
    // This is the same memcpy that the in-place benchmarks below time along with their pass, so
    // subtracting this result from theirs leaves roughly the pass alone.
    std::memcpy(dst.pixels.data(), src.pixels.data(), src.pixels.size() * sizeof(float));
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  setPixels(state, w, h);
}

void BM_Curves(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  // Channels not assigned below keep a default-constructed Curve. The tables are built once before
  // the loop, so their cost is not part of the result.
  std::array<Curve, kCurveChannelCount> curves;
  curves[int(CurveChannel::Rgb)] = {{0, 0.05}, {0.4, 0.5}, {1, 0.95}};
  curves[int(CurveChannel::Red)] = {{0, 0}, {0.5, 0.6}, {1, 1}};
  curves[int(CurveChannel::Luminance)] = {{0, 0}, {0.3, 0.25}, {1, 1}};
  const CurveTables tables = curveTables(curves, true, 4096);
  ImageBuffer work = src;
  for (auto _ : state) {
    // applyCurves overwrites its input. Without this restore, the second iteration would grade an
    // already graded picture and the values would drift from run to run.
    std::memcpy(work.pixels.data(), src.pixels.data(), src.pixels.size() * sizeof(float));
    applyCurves(work, tables);
    benchmark::DoNotOptimize(work.pixels.data());
  }
  setPixels(state, w, h);
}

void BM_HueCurves(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  // Three curves with three, two and one points. As in BM_Curves, the tables are made ahead of the
  // loop and only their application is timed.
  std::array<Curve, kHueCurveCount> curves;
  curves[0] = {{0.0, 0.55}, {0.33, 0.45}, {0.66, 0.5}};
  curves[1] = {{0.1, 0.7}, {0.6, 0.4}};
  curves[2] = {{0.5, 0.6}};
  const HueCurveTables tables = hueCurveTables(curves, 4096);
  ImageBuffer work = src;
  for (auto _ : state) {
    std::memcpy(work.pixels.data(), src.pixels.data(), src.pixels.size() * sizeof(float));
    applyHueCurves(work, tables);
    benchmark::DoNotOptimize(work.pixels.data());
  }
  setPixels(state, w, h);
}

void BM_HsvSaturation(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  ImageBuffer work = src;
  for (auto _ : state) {
    // The restore matters here because a factor of 1.4 applied again and again to the same buffer
    // would compound: 1.4, 1.96, 2.74 and so on.
    std::memcpy(work.pixels.data(), src.pixels.data(), src.pixels.size() * sizeof(float));
    applyHsvSaturation(work, 1.4);
    benchmark::DoNotOptimize(work.pixels.data());
  }
  setPixels(state, w, h);
}

// range(2): 0 plain colour difference, 1 with matte cleaning and softening.
void BM_Keyer(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  // With range(2) at 0 the settings stay at their defaults. The four values below are set
  // together, so the difference between the two variants is the cost of all of them, not of one
  // step.
  KeySettings s;
  if (state.range(2) == 1) {
    s.cleanBlack = 2;
    s.shrinkGrow = -1;
    s.soften = 4;
    s.inOutRatio = 0.5;
  }
  // The keyer reads a const source and writes elsewhere, so no restoring copy is timed. dst is
  // declared outside the loop so that its storage can carry over between iterations.
  ImageBuffer dst;
  for (auto _ : state) {
    keyImage(src, dst, s);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  setPixels(state, w, h);
}

// range(2): blur of the matte in pixels.
void BM_LumaKey(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const ImageBuffer src = testPicture(w, h);
  LumaKeySettings s;
  s.blackLevel = 0.2;
  s.range = 0.2;
  // Registered with 0 and 10; the gap between those two results shows what blurring the matte
  // adds.
  s.blur = double(state.range(2));
  ImageBuffer dst;
  for (auto _ : state) {
    lumaKeyImage(src, dst, s);
    benchmark::DoNotOptimize(dst.pixels.data());
  }
  setPixels(state, w, h);
}

void BM_GrowShrink(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), r = int(state.range(2));
  const std::vector<float> src = testMatte(w, h);
  // Repeated in place: the cost does not depend on the values, and no copy is timed.
  std::vector<float> work = src;
  for (auto _ : state) {
    growShrink(work.data(), w, h, r);
    benchmark::DoNotOptimize(work.data());
  }
  setPixels(state, w, h);
}

void BM_BlurPlane(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), r = int(state.range(2));
  const std::vector<float> src = testMatte(w, h);
  // The plane is blurred again in each iteration without being restored, so its values flatten as
  // the loop goes on while the timing stays free of a copy.
  std::vector<float> work = src;
  for (auto _ : state) {
    blurPlane(work.data(), w, h, 1, r);
    benchmark::DoNotOptimize(work.data());
  }
  setPixels(state, w, h);
}

#ifdef ZELVO_HAVE_OPENCV
// Against the same square maximum in OpenCV: a (2r + 1) rectangle, the picture's edge repeated
// (which leaves the maximum unchanged, as clipping the window does).
void BM_GrowShrinkVsOpenCV(benchmark::State& state) {
  // Zero makes OpenCV run its functions sequentially. The setting is global to the process and
  // stays in force after this benchmark.
  cv::setNumThreads(0);
  const int w = int(state.range(0)), h = int(state.range(1)), r = int(state.range(2));
  std::vector<float> ours = testMatte(w, h);
  const std::vector<float> src = testMatte(w, h);
  // The Mat is only a header over src's memory, with rows before columns, so src must outlive it.
  // The const_cast is needed because the constructor takes a mutable pointer; dilate only reads
  // its input.
  const cv::Mat in(h, w, CV_32F, const_cast<float*>(src.data()));
  cv::Mat out(h, w, CV_32F);
  // A radius of r covers r pixels on both sides plus the centre: r = 2 gives a 5 x 5 window, r =
  // 40 gives 81 x 81.
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
  bench::pairedRun(
      state, "opencv",
      [&] {
        // Our side works in place on its own plane, while OpenCV reads the untouched input and
        // writes to a separate output.
        growShrink(ours.data(), w, h, r);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        cv::dilate(in, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
      });
  setPixels(state, w, h);
}

// blurPlane is three box passes per axis, so the peer is three normalised box filters.
void BM_BlurPlaneVsOpenCV(benchmark::State& state) {
  cv::setNumThreads(0);
  const int w = int(state.range(0)), h = int(state.range(1)), r = int(state.range(2));
  std::vector<float> ours = testMatte(w, h);
  const std::vector<float> src = testMatte(w, h);
  const cv::Mat in(h, w, CV_32F, const_cast<float*>(src.data()));
  // Two buffers let the three passes run in to a, a to b, b to a. The input is never overwritten,
  // and the final result ends up in a.
  cv::Mat a(h, w, CV_32F), b(h, w, CV_32F);
  const cv::Size box(2 * r + 1, 2 * r + 1);
  bench::pairedRun(
      state, "opencv",
      [&] {
        blurPlane(ours.data(), w, h, 1, r);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        cv::blur(in, a, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(a, b, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        cv::blur(b, a, box, cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(a.data);
      });
  setPixels(state, w, h);
}
#endif

void pictureSizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

// Registers both sizes for each third value, so {2, 10, 40} makes six runs. The value reaches the
// benchmark as range(2).
void pictureSizesWith(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> thirds) {
  for (std::int64_t t : thirds) b->Args({1920, 1080, t})->Args({3840, 2160, t});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CopyPicture)->Apply(pictureSizes);
BENCHMARK(BM_Curves)->Apply(pictureSizes);
BENCHMARK(BM_HueCurves)->Apply(pictureSizes);
BENCHMARK(BM_HsvSaturation)->Apply(pictureSizes);
// Apply hands over just the benchmark pointer, so a lambda supplies the list of third values.
BENCHMARK(BM_Keyer)->Apply([](benchmark::internal::Benchmark* b) { pictureSizesWith(b, {0, 1}); });
BENCHMARK(BM_LumaKey)->Apply([](benchmark::internal::Benchmark* b) { pictureSizesWith(b, {0, 10}); });
BENCHMARK(BM_GrowShrink)->Apply([](benchmark::internal::Benchmark* b) { pictureSizesWith(b, {2, 10, 40}); });
BENCHMARK(BM_BlurPlane)->Apply([](benchmark::internal::Benchmark* b) { pictureSizesWith(b, {2, 10, 40}); });
#ifdef ZELVO_HAVE_OPENCV
// The paired benchmarks need manual time: the library's own clock would count both sides of an
// iteration together.
BENCHMARK(BM_GrowShrinkVsOpenCV)
    ->Apply([](benchmark::internal::Benchmark* b) {
      pictureSizesWith(b, {2, 5, 10, 40});
    })
    ->UseManualTime();
BENCHMARK(BM_BlurPlaneVsOpenCV)
    ->Apply([](benchmark::internal::Benchmark* b) {
      pictureSizesWith(b, {2, 10, 40});
    })
    ->UseManualTime();
#endif

}  // namespace
}  // namespace nuvrel
