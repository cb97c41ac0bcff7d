#pragma once

#include <atomic>
#include <cstdint>

namespace nuvrel {

// The lock-free line between a render and whoever owns it. The owner keeps it alive while any
// renderer or effect instance points to it; every field is read and written on its own. A flag
// telling why a render stopped is always stored before `cancel`, so an owner that sees `cancel`
// also sees the reason.
struct RenderControl {
  std::atomic<bool> cancel{false};
  // 0 to 1 while a plug-in reports progress, -1 when none is known.
  std::atomic<double> progress{-1.0};
  std::atomic<std::uint32_t> currentNode{0};
  std::atomic<bool> yieldToForeground{false};
  // How long a foreground render waits for the render-unsafe lock, in milliseconds. 0 or less, or
  // anything above kUnsafeWaitCapMs (10 s), waits that cap: a plug-in hanging in another render
  // must not hang this one for good.
  std::atomic<std::int32_t> unsafeWaitMs{0};
  std::atomic<bool> gaveWay{false};
  std::atomic<bool> waitTimedOut{false};
  std::atomic<bool> cancelOnUndeclaredRead{false};
  std::atomic<bool> undeclaredRead{false};
};

}  // namespace nuvrel
