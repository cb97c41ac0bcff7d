// The main of every benchmark program: the OpenCL kernel cache is chosen before Google Benchmark
// (or anything it runs) starts a thread, since choosing it sets the environment.

#include <benchmark/benchmark.h>

namespace nuvrel::gpu {
// Present in the programs that can start OpenCL (those that link its device), absent elsewhere.
[[gnu::weak]] void chooseOpenClKernelCache();
}  // namespace nuvrel::gpu

int main(int argc, char** argv) {
  if (nuvrel::gpu::chooseOpenClKernelCache != nullptr) nuvrel::gpu::chooseOpenClKernelCache();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
