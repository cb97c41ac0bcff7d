// The span power against the C library raising the same values one at a time, in the same loop:
//   GammaPow    Color Correction's gamma: v^(1/1.7) over doubles above 0
//   GlowPow     Glow's working space: floats to the power 2.4 (/0) and 1/2.4 (/1), the sign kept,
//               on one thread (/1) or split over the worker pool on both sides (/0)
// "ratio" is spans / library (below 1: the spans are faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/image/FastPow.h"

namespace nuvrel {
namespace {

constexpr std::size_t kValues = 3840 * 4 * 64;

void BM_GammaPow(benchmark::State& state) {
  std::mt19937 rng(10);
  std::uniform_real_distribution<double> values(0.001, 3.0);
  std::vector<double> source(kValues), ours(kValues), library(kValues);
  for (double& v : source) v = values(rng);
  bench::pairedRun(
      state, "libm",
      [&] {
        ours = source;
        powPositiveSpan(ours.data(), ours.size(), 1.0 / 1.7);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        for (std::size_t i = 0; i < kValues; ++i) library[i] = std::pow(source[i], 1.0 / 1.7);
        benchmark::DoNotOptimize(library.data());
      },
      "spans");
}

BENCHMARK(BM_GammaPow)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GlowPow(benchmark::State& state) {
  const float e = state.range(0) == 0 ? 2.4f : 1.0f / 2.4f;
  const bool oneThread = state.range(1) == 1;
  // Picture values and their powers: mostly 0..1, some light above, a few negatives.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> values(-0.1f, 2.0f);
  std::vector<float> source(kValues), ours(kValues), library(kValues);
  for (float& v : source) v = values(rng);
  // Blocks of 4096 values, as rows of a picture.
  const int blocks = int(kValues / 4096);
  const auto run = [&](const std::function<void(std::size_t, std::size_t)>& body) {
    const auto rows = [&](int begin, int end) { body(std::size_t(begin) * 4096, std::size_t(end) * 4096); };
    if (oneThread)
      rows(0, blocks);
    else
      bench::poolRows(blocks, rows);
  };
  bench::pairedRun(
      state, "powf",
      [&] {
        run([&](std::size_t first, std::size_t end) {
          powSignedSpan(source.data() + first, ours.data() + first, end - first, e);
        });
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        run([&](std::size_t first, std::size_t end) {
          for (std::size_t i = first; i < end; ++i)
            library[i] = std::copysign(std::pow(std::fabs(source[i]), e), source[i]);
        });
        benchmark::DoNotOptimize(library.data());
      },
      "spans");
}

BENCHMARK(BM_GlowPow)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"inverse", "oneThread"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nuvrel
