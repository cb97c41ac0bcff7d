// Advice that large pixel blocks be backed by huge pages: a fresh block is then faulted in 2 MiB at
// a time instead of 4 KiB, which matters most for the frames a cache or a render touches first.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace nuvrel {

// Advises the whole huge pages inside [data, data + bytes) only: advice past the block's ends would
// reach other allocations. Blocks smaller than a huge page get none.
inline void adviseHugePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (begin + bytes) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Faults a fresh block's pages in on the worker pool, a share of the block a thread, before its
// first writer touches them: the system clears every new page, and on one thread that costs a 4K
// frame far more than the write itself. Where the system cannot prefault on request, the first
// write faults the pages in as before.
void faultIn(void* data, std::size_t bytes);

}  // namespace nuvrel
