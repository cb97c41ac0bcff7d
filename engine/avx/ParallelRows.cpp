#include "engine/avx/ParallelRows.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

#include "engine/model/WorkerPool.h"

namespace nuvrel {

namespace {

std::pair<int, int> bandRows(int rows, int band, int bands) {
  const auto at = [&](int i) { return int(std::int64_t(rows) * i / bands); };
  return {at(band), at(band + 1)};
}

int bandCount(int rows, int minRowsPerBand, unsigned hardwareThreads) {
  if (rows <= 0) return 0;
  const int threads = std::max(1, int(std::min<unsigned>(hardwareThreads, kMaxBands)));
  const int minHeight = minRowsPerBand < 2 ? 1 : minRowsPerBand;
  if (minRowsPerBand > rows) return 1;
  return std::max(1, std::min(threads, rows / minHeight));
}

// What the bands of one call share: the body, and the first exception any of them threw.
struct BandContext {
  int rows;
  int bands;
  const RowBody& body;
  std::mutex mutex;
  std::exception_ptr failure;

  void run(int band) {
    const auto [first, end] = bandRows(rows, band, bands);
    try {
      body(first, end);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  }
};

}  // namespace

std::vector<std::pair<int, int>> planBands(int rows, int minRowsPerBand, unsigned hardwareThreads) {
  std::vector<std::pair<int, int>> bands;
  const int n = bandCount(rows, minRowsPerBand, hardwareThreads);
  for (int i = 0; i < n; ++i) bands.push_back(bandRows(rows, i, n));
  return bands;
}

void parallelRows(int rows, const RowBody& body, int minRowsPerBand) {
  const int n = bandCount(rows, minRowsPerBand, WorkerPool::shared().threads());
  if (n <= 0) return;
  if (n == 1) {
    body(0, rows);
    return;
  }
  BandContext context{rows, n, body, {}, {}};
  WorkerPool::shared().forEach(unsigned(n), [&context](unsigned band) { context.run(int(band)); });
  if (context.failure) std::rethrow_exception(context.failure);
}

RowParallel rowParallel(int minRowsPerBand) {
  return [minRowsPerBand](int n, const RowBody& body) { parallelRows(n, body, minRowsPerBand); };
}

void transformImageParallel(const ImageBuffer& source, ImageBuffer& destination, const Transform2D& transform,
                            double pixelAspect) {
  transformImageParallel(source, destination, transform, pixelAspect, rowParallel(kMinRowsPerBand));
}

}  // namespace nuvrel
