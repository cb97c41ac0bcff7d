#pragma once

#include <functional>

namespace nuvrel {

// The body of row-parallel work: handles rows [begin, end).
using RowBody = std::function<void(int begin, int end)>;

// A caller's way to spread rows over threads: it must call the body with ranges that together
// cover 0..n exactly once and return only when every call has finished.
using RowParallel = std::function<void(int n, const RowBody& body)>;

// Runs `body` over 0..n through `parallel`, or on the calling thread when it is empty.
inline void forEachRowRange(const RowParallel& parallel, int n, const RowBody& body) {
  if (n <= 0) return;
  if (parallel)
    parallel(n, body);
  else
    body(0, n);
}

}  // namespace nuvrel
