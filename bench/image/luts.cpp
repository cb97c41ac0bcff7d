// CubeLut::applyRgba on a UHD float RGBA frame, against the plain lookup that divides into the
// domain for every channel of every pixel and sums the eight weighted corners. Compare the
// programs' times within one run: the ratio is what counts. Where OpenColorIO is installed,
// BM_CubeLutVsOpenColorIO times the same lattice through its CPU processor, trilinear as ours, both
// on one thread, in alternation in the same loop ("ratio" = ours / OpenColorIO).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/image/CubeLut.h"
#include "tests/image/PlainLutLookup.h"

#ifdef ZELVO_HAVE_OPENCOLORIO
#include <OpenColorIO/OpenColorIO.h>

#include "bench/BenchSupport.h"
#endif

namespace {

using nuvrel::CubeLut;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;

// A smooth grade with cross-talk between the channels, inside 0..1 like a real display LUT.
CubeLut gradeCube(int n) {
  CubeLut lut;
  lut.is3D = true;
  lut.size = n;
  lut.table.reserve(3 * std::size_t(n) * n * n);
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r) {
        const float x = float(r) / float(n - 1), y = float(g) / float(n - 1), z = float(b) / float(n - 1);
        lut.table.push_back(std::clamp(std::pow(x, 0.8f) * 0.9f + 0.05f * y, 0.0f, 1.0f));
        lut.table.push_back(std::clamp(0.1f * x + 0.85f * y + 0.05f * z * z, 0.0f, 1.0f));
        lut.table.push_back(std::clamp(std::sqrt(z) * 0.8f + 0.1f * x * y, 0.0f, 1.0f));
      }
  return lut;
}

// Straight colour in 0..1 that varies across the frame the way footage does: smoothly.
const std::vector<float>& sourceFrame() {
  static const std::vector<float> pixels = [] {
    std::vector<float> p(4 * kPixels);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        float* px = &p[4 * (std::size_t(y) * kWidth + x)];
        px[0] = float(x) / kWidth;
        px[1] = float(y) / kHeight;
        px[2] = 0.5f + 0.5f * std::sin(float(x) * 0.01f + float(y) * 0.013f);
        px[3] = 1.0f;
      }
    return p;
  }();
  return pixels;
}

template <typename Apply>
void runOnFrame(benchmark::State& state, Apply apply) {
  const CubeLut lut = gradeCube(int(state.range(0)));
  const std::vector<float>& source = sourceFrame();
  std::vector<float> pixels(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(pixels.data(), source.data(), source.size() * sizeof(float));
    state.ResumeTiming();
    apply(lut, pixels.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPixels));
}

void BM_CubeLutApplyRgba(benchmark::State& state) {
  runOnFrame(state, [](const CubeLut& lut, float* pixels) { lut.applyRgba(pixels, kPixels); });
}

void BM_CubeLutApplyPerPixel(benchmark::State& state) {
  runOnFrame(state, [](const CubeLut& lut, float* pixels) {
    for (std::size_t i = 0; i < kPixels; ++i) lut.apply(pixels + 4 * i);
  });
}

void BM_PlainLutApply(benchmark::State& state) {
  runOnFrame(state, [](const CubeLut& lut, float* pixels) {
    for (std::size_t i = 0; i < kPixels; ++i) nuvrel::testing::plainLutApply(lut, pixels + 4 * i);
  });
}

#ifdef ZELVO_HAVE_OPENCOLORIO
namespace OCIO = OCIO_NAMESPACE;

// The same lattice as OpenColorIO's 3D LUT, trilinear, with the processor that runs it on floats.
OCIO::ConstCPUProcessorRcPtr openColorIoLut(const CubeLut& lut) {
  const OCIO::Lut3DTransformRcPtr transform = OCIO::Lut3DTransform::Create(unsigned(lut.size));
  transform->setInterpolation(OCIO::INTERP_LINEAR);
  const std::size_t n = std::size_t(lut.size);
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) {
        const float* v = &lut.table[3 * (r + g * n + b * n * n)];
        transform->setValue(r, g, b, v[0], v[1], v[2]);
      }
  return OCIO::Config::CreateRaw()->getProcessor(transform)->getDefaultCPUProcessor();
}

void BM_CubeLutVsOpenColorIO(benchmark::State& state) {
  const CubeLut lut = gradeCube(int(state.range(0)));
  const OCIO::ConstCPUProcessorRcPtr processor = openColorIoLut(lut);
  const std::vector<float>& source = sourceFrame();
  std::vector<float> ours(source.size()), peer(source.size());
  // Each side starts from the source every time, so each copies it first: the same work.
  const auto runOurs = [&] {
    std::memcpy(ours.data(), source.data(), source.size() * sizeof(float));
    lut.applyRgba(ours.data(), kPixels);
  };
  const auto runPeer = [&] {
    std::memcpy(peer.data(), source.data(), source.size() * sizeof(float));
    OCIO::PackedImageDesc image(peer.data(), kWidth, kHeight, 4);
    processor->apply(image);
  };
  runOurs();
  runPeer();
  // A peer that gives another picture would not be doing the same work.
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (!(std::abs(ours[i] - peer[i]) <= 1e-4f)) {
      state.SkipWithError("CubeLut and OpenColorIO disagree on the same lattice");
      return;
    }
  nuvrel::bench::pairedRun(state, "opencolorio", runOurs, runPeer);
}

BENCHMARK(BM_CubeLutVsOpenColorIO)->Arg(33)->Arg(65)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_CubeLutApplyRgba)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubeLutApplyPerPixel)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLutApply)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

}  // namespace
