#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace {

using testing::FakeDevice;

constexpr std::size_t kMiB = 1024 * 1024;

TEST(BufferPool, ReusesOnlyBuffersOfExactlyTheSize) {
  FakeDevice device(true);
  EXPECT_EQ(device.pooledBytes(), 0u);  // before the pool exists

  void* first = nullptr;
  void* second = nullptr;
  {
    auto a = device.allocate(100, 100, false);
    auto b = device.allocate(200, 50, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes(), 160000u);
    first = a->buffer;
    second = b->buffer;
  }
  EXPECT_EQ(device.allocations, 2);
  EXPECT_EQ(device.pooledBytes(), 320000u);

  auto again = device.allocate(100, 100, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(device.allocations, 2);
  EXPECT_TRUE(again->buffer == first || again->buffer == second);
  EXPECT_EQ(device.pooledBytes(), 160000u);

  // A pooled buffer that is larger than needed is never handed out.
  auto smaller = device.allocate(100, 99, false);
  auto larger = device.allocate(100, 101, false);
  EXPECT_EQ(device.allocations, 4);
  EXPECT_EQ(device.pooledBytes(), 160000u);

  // Sizes are bytes: a 100 x 100 half image fits the buffer of a 100 x 50 float image.
  { auto f = device.allocate(100, 50, false); }
  const int before = device.allocations;
  auto h = device.allocate(100, 100, true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bytes(), 80000u);
  EXPECT_EQ(device.allocations, before);
  EXPECT_EQ(device.callsUnderPoolLock, 0);
}

TEST(BufferPool, EqualSizesLeaveInOrderAndTrimmingTakesTheLargestLast) {
  FakeDevice device(true);
  void* older = nullptr;
  void* newer = nullptr;
  {
    auto a = device.allocate(8, 8, false);
    auto b = device.allocate(8, 8, false);
    auto big = device.allocate(64, 64, false);
    older = a->buffer;
    newer = b->buffer;
    a.reset();  // back first
  }
  const std::size_t small = 8 * 8 * 16, large = 64 * 64 * 16;
  EXPECT_EQ(device.pooledBytes(), 2 * small + large);

  device.trimPool(2 * small);  // the largest goes first
  ASSERT_EQ(device.frees, 1);
  EXPECT_EQ(device.pooledBytes(), 2 * small);

  device.trimPool(small + 1);  // then the last of the largest size
  ASSERT_EQ(device.frees, 2);
  EXPECT_EQ(device.freed.back(), newer);

  auto reused = device.allocate(8, 8, false);
  EXPECT_EQ(reused->buffer, older);
  EXPECT_EQ(device.pooledBytes(), 0u);
  EXPECT_EQ(device.callsUnderPoolLock, 0);
}

TEST(BufferPool, CapFreesWhatDoesNotFitAndTrimEmpties) {
  FakeDevice device(true);
  const int wide = int(760 * kMiB / 16);  // one row of float pixels, 760 MiB
  { auto big = device.allocate(wide, 1, false); }
  EXPECT_EQ(device.pooledBytes(), 760 * kMiB);

  // 760 + 16 MiB would pass the 768 MiB cap: freed at once, outside the pool's lock.
  { auto over = device.allocate(1024, 1024, false); }
  EXPECT_EQ(device.frees, 1);
  EXPECT_EQ(device.pooledBytes(), 760 * kMiB);

  // Exactly up to the cap is kept.
  { auto fits = device.allocate(int(8 * kMiB / 16), 1, false); }
  EXPECT_EQ(device.frees, 1);
  EXPECT_EQ(device.pooledBytes(), Device::kPoolCap);

  device.trimPool(0);
  EXPECT_EQ(device.pooledBytes(), 0u);
  EXPECT_EQ(device.frees, 3);
  EXPECT_EQ(device.callsUnderPoolLock, 0);
}

TEST(BufferPool, OutOfMemoryEmptiesThePoolAndTriesOnce) {
  FakeDevice device(true);
  { auto idle = device.allocate(32, 32, false); }
  ASSERT_GT(device.pooledBytes(), 0u);

  device.failAllocations = 1;
  auto image = device.allocate(10, 10, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(device.pooledBytes(), 0u);  // emptied before the second attempt
  EXPECT_EQ(device.frees, 1);

  device.failAllocations = 2;
  EXPECT_EQ(device.allocate(10, 11, false), nullptr);
  EXPECT_EQ(device.failAllocations, 0);
}

TEST(BufferPool, RefusesEmptyAndUnindexableSizesWithoutAllocating) {
  FakeDevice device(true);
  struct Case {
    int w, h;
  };
  for (const Case& c :
       {Case{0, 5}, Case{5, 0}, Case{-1, 5}, Case{5, -3}, Case{65536, 65536}, Case{23171, 23171}})
    EXPECT_EQ(device.allocate(c.w, c.h, false), nullptr) << c.w << "x" << c.h;
  EXPECT_EQ(device.allocations, 0);
  // The largest picture whose float index still fits a 32-bit int is accepted.
  EXPECT_NE(device.allocate(23170, 23170, true), nullptr);
}

}  // namespace
}  // namespace nuvrel::gpu
