// CubeLut::applyRgba on a UHD float RGBA frame, against the plain lookup that divides into the
// domain for every channel of every pixel and sums the eight weighted corners. Compare the
// programs' times within one run: the ratio is what counts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/image/CubeLut.h"
#include "tests/image/PlainLutLookup.h"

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

BENCHMARK(BM_CubeLutApplyRgba)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubeLutApplyPerPixel)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLutApply)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

}  // namespace
