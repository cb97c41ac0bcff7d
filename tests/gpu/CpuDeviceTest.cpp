#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "assets/kernels/qm_kernels.h"
#include "engine/gpu/CpuDevice.h"
#include "engine/gpu/DeviceChoice.h"
#include "engine/model/ProcessMemory.h"
#include "tests/gpu/GpuTestSupport.h"

namespace nuvrel::gpu {
namespace {

using testing::download;
using testing::FakeDevice;
using testing::testPicture;
using testing::upload;

TEST(CpuBands, SplitsAsDocumented) {
  struct Case {
    std::int64_t cells;
    int n;
    unsigned threads;
    std::vector<std::pair<int, int>> bands;
  };
  const Case cases[] = {
      // A one-row grid of 100,000 cells on 8 threads: 8 bands of 12,500 cells.
      {100000,
       100000,
       8,
       {{0, 12500},
        {12500, 25000},
        {25000, 37500},
        {37500, 50000},
        {50000, 62500},
        {62500, 75000},
        {75000, 87500},
        {87500, 100000}}},
      {10000, 100, 8, {{0, 100}}},  // below 16,384 cells: inline
      {16383, 16383, 8, {{0, 16383}}},
      {30000, 3, 32, {{0, 1}, {1, 2}, {2, 3}}},  // 10,000 x 3 on 32 threads: the empty bands start nothing
      {50000, 50000, 1, {{0, 50000}}},           // one hardware thread: inline
      {16384, 10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(planBands(c.cells, c.n, c.threads), c.bands) << c.cells << "/" << c.threads;
}

TEST(CpuBands, EveryUnitExactlyOnceForAwkwardSizes) {
  for (unsigned threads : {2u, 3u, 7u, 8u, 31u, 32u, 33u, 64u, 1000u}) {
    for (int n : {1, 2, 31, 32, 33, 97, 1000, 1023, 4099, 100003}) {
      const auto bands = planBands(1 << 20, n, threads);
      std::vector<int> seen(std::size_t(n), 0);
      for (const auto& [first, end] : bands) {
        ASSERT_LT(first, end);
        for (int i = first; i < end; ++i) ++seen[std::size_t(i)];
      }
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n) << n << " on " << threads;
      EXPECT_LE(bands.size(), std::min<std::size_t>(threads, 32));
    }
  }
}

// Grids large enough to run in bands on threads, with both band forms.
TEST(CpuDevice, RunCoversEveryCellOfLargeGrids) {
  Device& device = *cpu();
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{100000, 1}, Case{10000, 3}, Case{3, 10007}, Case{129, 131}}) {
    auto image = upload(device, c.w, c.h, std::vector<float>(std::size_t(c.w) * c.h * 4, -1.0f));
    ASSERT_TRUE(image);
    QmFillParams p{};
    p.w = c.w;
    p.h = c.h;
    p.rgba[0] = 0.25f;
    p.rgba[1] = 0.5f;
    p.rgba[2] = 0.75f;
    p.rgba[3] = 1.0f;
    ASSERT_TRUE(
        device.run(qmFillId, c.w, c.h, image.get(), nullptr, nullptr, nullptr, nullptr, 0, &p, sizeof p));
    const auto out = download(device, *image);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != p.rgba[i % 4];
    EXPECT_EQ(wrong, 0u) << c.w << "x" << c.h;
  }
}

// Pictures of several MiB move between host and device in slices on the worker threads: every
// byte arrives, also when the size does not divide evenly between the slices.
TEST(CpuDevice, LargeUploadsAndDownloadsCarryEveryPixel) {
  Device& device = *cpu();
  struct Case {
    int w, h;
  };
  for (const Case& c : {Case{1031, 1027}, Case{1024, 1024}, Case{4099, 257}, Case{3, 5}}) {
    const std::vector<float> picture = testPicture(c.w, c.h, std::uint32_t(c.w + c.h));
    const auto image = upload(device, c.w, c.h, picture);
    ASSERT_TRUE(image) << c.w << "x" << c.h;
    const std::vector<float> back = download(device, *image);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) wrong += back[i] != picture[i];
    EXPECT_EQ(back.size(), picture.size()) << c.w << "x" << c.h;
    EXPECT_EQ(wrong, 0u) << c.w << "x" << c.h;
  }
}

TEST(CpuDevice, RefusesBadRunsAndWritesNothing) {
  Device& device = *cpu();
  FakeDevice other;
  const auto before = testPicture(4, 4, 1);
  auto dst = upload(device, 4, 4, before);
  auto src = upload(device, 4, 4, testPicture(4, 4, 2));
  auto foreign = upload(other, 4, 4, testPicture(4, 4, 3));
  QmImageParams p{};
  p.w = p.h = 4;
  struct Case {
    int kernel, gx, gy;
    DeviceImage* dst;
    const DeviceImage* a;
    const char* what;
  };
  const Case cases[] = {
      {qmKernelCount, 4, 4, dst.get(), src.get(), "id past the last kernel"},
      {-1, 4, 4, dst.get(), src.get(), "negative id"},
      {qmCopyId, 0, 4, dst.get(), src.get(), "empty grid"},
      {qmCopyId, 4, -2, dst.get(), src.get(), "negative grid"},
      {qmCopyId, 4, 4, nullptr, src.get(), "no output"},
      {qmCopyId, 4, 4, foreign.get(), src.get(), "output of another device"},
      {qmCopyId, 4, 4, dst.get(), foreign.get(), "input of another device"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(device.run(c.kernel, c.gx, c.gy, c.dst, c.a, nullptr, nullptr, nullptr, 0, &p, sizeof p))
        << c.what;
    EXPECT_EQ(download(device, *dst), before) << c.what;
  }
}

// A block shorter than the kernel's parameter type is read as if zero-filled to its full size:
// the crop sees no source flag and clears. Under the address sanitizer a kernel that read the
// caller's short block (or a buffer padded to only 8 bytes) would be caught here.
TEST(CpuDevice, ShortBlocksArePaddedToTheKernelsBlockAndTheGridIsWrittenIn) {
  Device& device = *cpu();
  auto src = upload(device, 6, 5, testPicture(6, 5, 4));
  auto dst = upload(device, 6, 5, testPicture(6, 5, 5));
  const int head[4] = {0, 0, 6, 5};  // only the grid and the size
  ASSERT_TRUE(
      device.run(qmCropId, 6, 5, dst.get(), src.get(), nullptr, nullptr, nullptr, 0, head, sizeof head));
  EXPECT_EQ(download(device, *dst), std::vector<float>(6 * 5 * 4, 0.0f));

  // Whatever grid the caller wrote into the block, the device writes the one it runs.
  QmImageParams p{};
  p.gx = 1000;
  p.gy = 1000;
  p.w = 6;
  p.h = 5;
  ASSERT_TRUE(device.run(qmCopyId, 6, 5, dst.get(), src.get(), nullptr, nullptr, nullptr, 0, &p, sizeof p));
  EXPECT_EQ(download(device, *dst), download(device, *src));

  // No block at all still gives every kernel a zeroed one.
  ASSERT_TRUE(device.run(qmFillId, 1, 1, dst.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0));
  EXPECT_EQ(download(device, *dst)[0], 0.0f);
}

TEST(CpuDevice, DescribesItselfAndCopiesFullFloatImagesOnly) {
  Device& device = *cpu();
  EXPECT_EQ(device.backend(), 0);
  EXPECT_EQ(device.name(), "CPU");
  EXPECT_EQ(device.failureCount(), 0u);
  EXPECT_TRUE(device.finish(0));
  EXPECT_FALSE(device.finish(1));

  // The machine's memory as the kernel reports it in /proc/meminfo, or less where the process runs
  // under a lower limit of its own.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
  ASSERT_TRUE(meminfo >> kib);
  EXPECT_GT(device.totalMemory(), 0u);
  EXPECT_LE(device.totalMemory(), kib * 1024);
  rlimit addressSpace{};
  std::ifstream cgroup("/proc/self/cgroup");
  const std::string membership{std::istreambuf_iterator<char>(cgroup), std::istreambuf_iterator<char>()};
  const std::uint64_t group = groupMemoryLimit(membership, "/sys/fs/cgroup");
  if (::getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur == RLIM_INFINITY &&
      (group == 0 || group >= kib * 1024)) {
    EXPECT_EQ(device.totalMemory(), kib * 1024) << "no limit of the process's own is lower";
  }
  EXPECT_EQ(device.freeMemory(), device.totalMemory() / 2);

  auto half = device.allocate(2, 2, true);
  std::vector<float> host(16, 1.0f);
  EXPECT_FALSE(device.upload(*half, host.data()));
  EXPECT_FALSE(device.download(*half, host.data()));
  auto floats = device.allocate(2, 2, false);
  EXPECT_FALSE(device.upload(*floats, nullptr));
  EXPECT_FALSE(device.download(*floats, nullptr));
}

}  // namespace
}  // namespace nuvrel::gpu
