// Row-parallel bands: every row once, at least 32 rows a band, at most 16 bands, failures
// reported after every band has ended; and the picture transform run over them.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "engine/avx/ParallelRows.h"
#include "engine/model/WorkerPool.h"

namespace {

using namespace nuvrel;

TEST(ParallelRows, BandPlans) {
  const struct {
    int rows, minimum;
    unsigned threads;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {0, 32, 8, {}},
      {-5, 32, 8, {}},
      {63, 32, 8, {{0, 63}}},
      {64, 32, 8, {{0, 32}, {32, 64}}},
      {20, 32, 8, {{0, 20}}},    // fewer rows than the minimum: one band
      {100, 32, 0, {{0, 100}}},  // a machine that reports no threads counts as one
      {10, 1, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
  };
  for (const auto& c : cases) EXPECT_EQ(planBands(c.rows, c.minimum, c.threads), c.expected) << c.rows;

  const auto wide = planBands(1000, 32, 24);
  ASSERT_EQ(wide.size(), 16u);
  EXPECT_EQ(wide.front(), std::make_pair(0, 62));
  EXPECT_EQ(wide.back(), std::make_pair(937, 1000));
}

TEST(ParallelRows, EveryRowOnceInBandsOfAtLeast32) {
  for (const unsigned threads : {1u, 2u, 7u, 16u, 64u})
    for (int rows = 1; rows <= 2200; rows += 37) {
      const auto bands = planBands(rows, kMinRowsPerBand, threads);
      ASSERT_FALSE(bands.empty());
      EXPECT_LE(bands.size(), std::size_t(kMaxBands));
      EXPECT_LE(bands.size(), std::size_t(std::max(1u, threads)));
      int next = 0;
      for (const auto& [first, end] : bands) {
        EXPECT_EQ(first, next) << rows;
        if (bands.size() > 1) {
          EXPECT_GE(end - first, kMinRowsPerBand) << rows << " on " << threads;
        }
        next = end;
      }
      EXPECT_EQ(next, rows);
    }
}

TEST(ParallelRows, RunsEveryRowOnce) {
  for (const int rows : {0, 1, 63, 64, 1000, 4321}) {
    std::vector<std::atomic<int>> seen(std::size_t(std::max(rows, 1)));
    std::atomic<int> calls{0};
    parallelRows(
        rows,
        [&](int first, int end) {
          ++calls;
          for (int r = first; r < end; ++r) ++seen[std::size_t(r)];
        },
        kMinRowsPerBand);
    for (int r = 0; r < rows; ++r) ASSERT_EQ(seen[std::size_t(r)].load(), 1) << rows << " row " << r;
    if (rows == 0) {
      EXPECT_EQ(calls.load(), 0);
    }
    if (rows > 0 && rows < 64) {
      EXPECT_EQ(calls.load(), 1);
    }
  }
}

TEST(ParallelRows, OneFailureReachesTheCallerAfterEveryBand) {
  // parallelRows plans its bands for the processors this process may use (its affinity mask, as
  // under taskset or a CPU-pinned container), not for every processor of the machine.
  const unsigned threads = WorkerPool::shared().threads();
  if (threads < 2) GTEST_SKIP() << "one usable processor: no bands to compare";
  const int rows = 64 * 16;
  const int bands = int(planBands(rows, kMinRowsPerBand, threads).size());
  std::atomic<int> finished{0};
  int caught = 0;
  try {
    parallelRows(
        rows,
        [&](int first, int) {
          // Bands 0 and 1 fail; every band counts itself first.
          ++finished;
          if (first < 2 * (rows / bands)) throw std::runtime_error("band failed");
        },
        kMinRowsPerBand);
  } catch (const std::runtime_error&) {
    ++caught;
    EXPECT_EQ(finished.load(), bands);
  }
  EXPECT_EQ(caught, 1);
}

ImageBuffer ramp(int w, int h) {
  ImageBuffer p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) p.at(x, y)[c] = float(x * 3 + y * 7 + c) / 500.0f;
  return p;
}

TEST(ParallelRows, TransformedPicture) {
  const ImageBuffer source = ramp(40, 90);
  ImageBuffer out;
  transformImageParallel(source, out, Transform2D{0, 0, 0, 0, 12.0, -7.0, 0, 0}, 1.0);
  EXPECT_EQ(out.pixels, source.pixels);  // the anchor alone moves nothing

  transformImageParallel(source, out, Transform2D{0, 0, -100, 0, 0, 0, 0, 0}, 1.0);
  for (const float v : out.pixels) ASSERT_EQ(v, 0.0f);

  transformImageParallel(source, out, Transform2D{0.5, 0, 0, 0, 0, 0, 0, 0}, 1.0);
  for (int y = 0; y < source.height; ++y)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(out.at(0, y)[c], 0.5f * source.at(0, y)[c], 1e-6f);
      for (int x = 1; x < source.width; ++x)
        ASSERT_NEAR(out.at(x, y)[c], 0.5f * (source.at(x - 1, y)[c] + source.at(x, y)[c]), 1e-6f);
    }
}

}  // namespace
