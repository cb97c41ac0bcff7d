/*
 * Checks faultIn by asking the kernel which pages are resident, then follows an ImageBuffer's
 * serial, size and pixels through construction, copy, move and reset. The last test draws serials
 * from nextImageSerial on several threads and gathers them in one set, where a repeat would leave
 * the count short.
 */
#include "engine/model/ImageBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "engine/model/HugePages.h"

namespace nuvrel {
namespace {

// A fresh block's pages are faulted in before anything writes them (the kernel's own account of
// what is resident), over the whole pages inside the block only: the pages it shares with its
// neighbours at either end are left alone.
TEST(HugePages, FaultInMakesTheBlocksWholePagesResident) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = (std::size_t(40) << 20) / page;
  char* const map = static_cast<char*>(
      ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // Probes on the last page, outside the block. Success makes that page resident, so the loop
  // below stops before it.
  if (::madvise(map + (pages - 1) * page, page, MADV_POPULATE_WRITE) != 0) {
    ::munmap(map, pages * page);
    GTEST_SKIP() << "this system does not prefault on request";
  }
  // From 100 bytes into page 1 to 100 bytes before the end of page pages - 3.
  char* const block = map + page + 100;
  // With 4 KiB pages the mapping has 10240: the block covers pages 2 to 10236 whole and touches 1
  // and 10237 only in part.
  const std::size_t bytes = (pages - 3) * page - 200;
  faultIn(block, bytes);
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(::mincore(map, pages * page, resident.data()), 0);
  std::vector<std::size_t> wrong;
  for (std::size_t i = 0; i + 1 < pages; ++i) {
    const bool inside = i >= 2 && i < pages - 3;
    // Only the lowest bit of a mincore entry tells residency; the others are masked off.
    if (bool(resident[i] & 1) != inside) wrong.push_back(i);
  }
  ::munmap(map, pages * page);
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " pages wrong, the first " << wrong.front() << " of "
                             << pages;
}

TEST(ImageBuffer, SerialsAreNewOnConstructionCopyAndResetButNotOnMoveOrSelfAssignment) {
  ImageBuffer a(3, 2);
  ImageBuffer b;
  EXPECT_NE(a.serial, b.serial);
  EXPECT_GT(b.serial, a.serial);

  a.pixels[5] = 0.5f;
  b = a;
  EXPECT_NE(b.serial, a.serial);
  EXPECT_EQ(b.pixels, a.pixels);
  EXPECT_EQ(b.width, 3);
  EXPECT_EQ(b.height, 2);

  const auto before = a.serial;
  ImageBuffer& self = a;
  a = self;
  EXPECT_EQ(a.serial, before);

  ImageBuffer moved(std::move(a));
  // A move carries the serial along with the pixels, while the reset below draws a new one even
  // though the object stays the same.
  EXPECT_EQ(moved.serial, before);
  EXPECT_TRUE(a.pixels.empty());

  const auto movedSerial = moved.serial;
  moved.reset(4, 1);
  EXPECT_NE(moved.serial, movedSerial);
  EXPECT_EQ(moved.pixels, std::vector<float>(16, 0.0f));
}

TEST(ImageBuffer, SizesAndEmptyPictures) {
  struct Case {
    int w, h;
    std::size_t floats;
  };
  // Four floats per pixel: 7 x 3 x 4 is 84. One zero side is enough to leave no pixels.
  for (const Case& c : {Case{0, 5, 0}, Case{5, 0, 0}, Case{0, 0, 0}, Case{7, 3, 84}}) {
    ImageBuffer img(c.w, c.h);
    EXPECT_EQ(img.pixels.size(), c.floats) << c.w << "x" << c.h;
    EXPECT_EQ(img.device, nullptr);
  }
  ImageBuffer target(2, 2);
  target = ImageBuffer();
  EXPECT_EQ(target.width, 0);
  EXPECT_TRUE(target.pixels.empty());
  EXPECT_THROW(ImageBuffer(-1, 2), std::invalid_argument);
}

TEST(ImageBuffer, ConcurrentSerialsAreAllDifferent) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // `got` has its full size before the threads start and each appends to its own vector, so no
      // lock is needed.
      for (int i = 0; i < kEach; ++i) got[t].push_back(nextImageSerial());
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
}  // namespace nuvrel
