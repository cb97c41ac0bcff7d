// What the benchmark programs share: a stopwatch, a noise picture and the loop that times our
// operation against a peer in the same run. Timing both sides in alternation within one loop keeps
// the ratio honest when the machine's speed drifts (other jobs, clock changes) during the run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/model/ImageBuffer.h"
#include "engine/model/WorkerPool.h"

namespace nuvrel::bench {

// Wall time of one call, in seconds.
inline double secondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opaque noise: every pixel differs, so no operation finds a shortcut. The same seed gives the same
// picture, so two pictures of one size can be told apart by their seeds.
inline ImageBuffer opaquePicture(int w, int h, unsigned seed) {
  ImageBuffer p(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (std::size_t i = 0; i < p.pixelCount(); ++i) {
    float* px = p.pixels.data() + i * 4;
    for (int c = 0; c < 3; ++c) px[c] = unit(rng);
    px[3] = 1.0f;
  }
  return p;
}

// Runs body(first, end) over rows 0 .. rows in bands, `bandsPerThread` a thread of the engine's
// worker pool, every band finished on return: for a peer that runs on one thread, so that it gets
// as many threads as ours. Not for a peer whose band would read many rows around it (a filter of
// a large radius): see framesSideBySide.
inline void poolRows(int rows, const std::function<void(int, int)>& body, unsigned bandsPerThread = 4) {
  WorkerPool& pool = WorkerPool::shared();
  const unsigned bands = unsigned(std::max(1, std::min(rows, int(bandsPerThread * pool.threads()))));
  pool.forEach(bands, [&](unsigned i) {
    body(int(std::int64_t(i) * rows / bands), int(std::int64_t(i + 1) * rows / bands));
  });
}

// For a peer that keeps to one thread and filters with a large radius, where bands of one frame
// would each filter the rows around them too, work ours does not do. The peer filters whole frames
// side by side instead, frame k on thread k of the worker pool, each frame's data its own (the
// throughput of the machine, as a pipeline of frames would use it); ours filters as many frames one
// after another, each on all threads, so both sides do the same work in one stretch of time.
inline void framesSideBySide(unsigned frames, const std::function<void(unsigned)>& frame) {
  if (frames == 1)
    frame(0);
  else
    WorkerPool::shared().forEach(frames, frame);
}

inline std::function<void()> framesInTurn(unsigned frames, const std::function<void()>& frame) {
  return [frames, frame] {
    for (unsigned k = 0; k < frames; ++k) frame();
  };
}

// Runs every side once per iteration, in turn, and returns each side's total seconds. The
// benchmark's own time is the first side's, so register the benchmark with UseManualTime().
// Each side runs once untimed first: a first call faults fresh outputs' pages in, which would
// otherwise weigh on the side that happens to allocate, most of all in runs of one iteration.
inline std::vector<double> timeInAlternation(benchmark::State& state,
                                             std::initializer_list<std::function<void()>> sides) {
  for (const auto& side : sides) side();
  std::vector<double> totals(sides.size(), 0.0);
  for (auto _ : state) {
    std::size_t k = 0;
    double first = 0.0;
    for (const auto& side : sides) {
      const double s = secondsOf(side);
      if (k == 0) first = s;
      totals[k++] += s;
    }
    state.SetIterationTime(first);
  }
  return totals;
}

// Times ours and the peer in alternation and reports "<oursName>_ms", "<peerName>_ms" and
// "ratio" = ours / peer (below 1 means ours is faster).
inline void pairedRun(benchmark::State& state, const std::string& peerName, const std::function<void()>& ours,
                      const std::function<void()>& peer, const std::string& oursName = "ours") {
  const std::vector<double> totals = timeInAlternation(state, {ours, peer});
  const double n = double(state.iterations());
  state.counters[oursName + "_ms"] = 1e3 * totals[0] / n;
  state.counters[peerName + "_ms"] = 1e3 * totals[1] / n;
  state.counters["ratio"] = totals[0] / totals[1];
}

}  // namespace nuvrel::bench
