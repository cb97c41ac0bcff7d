#include "engine/model/HugePages.h"

#include <unistd.h>

#include <algorithm>

#include "engine/model/WorkerPool.h"

namespace nuvrel {

void faultIn(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  // Below a few huge pages one thread does it as fast as a split would.
  constexpr std::size_t kLeastUnits = 8;
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  // Whole pages inside the block only: the ends share pages with other allocations.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + bytes) & ~(page - 1);
  if (end <= first) return;
  // Slices start on huge-page boundaries, so that no huge page is faulted by two threads.
  const std::uintptr_t firstHuge = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t units = end > firstHuge ? (end - firstHuge + kHugePage - 1) / kHugePage : 0;
  if (units < kLeastUnits) return;
  const auto populate = [](std::uintptr_t from, std::uintptr_t to) {
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  };
  populate(first, firstHuge);
  WorkerPool::shared().forSlices(units, 1, [&](std::size_t a, std::size_t b) {
    populate(firstHuge + a * kHugePage, std::min(end, firstHuge + b * kHugePage));
  });
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace nuvrel
