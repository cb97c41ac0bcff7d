// The span power against the C library raising the same values one at a time, in the same loop:
//   GammaPow    Color Correction's gamma: v^(1/1.7) over doubles above 0
// "ratio" is spans / library (below 1: the spans are faster).
#include <benchmark/benchmark.h>

#include <cmath>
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

}  // namespace
}  // namespace nuvrel
