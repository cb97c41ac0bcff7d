// The lock shared by render-unsafe plug-ins: one render at a time, recursion on one thread, and
// foreground renders before background ones without ever waiting for good.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/ofxhost/RenderLock.h"

namespace nuvrel {
namespace {

void waitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(RenderLock, ForegroundRendersOnTwoThreadsRunOneAfterTheOther) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> ready{0};
  auto renderMany = [&] {
    ++ready;
    waitUntil([&] { return ready.load() == 2; });
    for (int i = 0; i < 200; ++i) {
      UnsafeRenderHold hold(nullptr);
      ASSERT_TRUE(hold.held());
      if (inside.fetch_add(1) != 0) overlapped = true;
      for (int k = 0; k < 50; ++k) std::this_thread::yield();
      inside.fetch_sub(1);
    }
  };
  std::thread a(renderMany), b(renderMany);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(unsafeLockHeld());
}

TEST(RenderLock, IsRecursiveOnOneThreadAndHeldUntilTheLastRelease) {
  ASSERT_TRUE(lockUnsafe(nullptr));
  ASSERT_TRUE(lockUnsafe(nullptr));
  unlockUnsafe();
  EXPECT_TRUE(unsafeLockHeld());
  RenderControl other;
  other.unsafeWaitMs = 1;
  bool otherGot = true;
  std::thread([&] { otherGot = lockUnsafe(&other); }).join();
  EXPECT_FALSE(otherGot);
  EXPECT_TRUE(other.waitTimedOut.load());
  EXPECT_TRUE(other.cancel.load());
  unlockUnsafe();
  EXPECT_FALSE(unsafeLockHeld());
  // A release too many is ignored rather than unlocking a mutex this thread does not hold.
  unlockUnsafe();
  EXPECT_FALSE(unsafeLockHeld());
}

TEST(RenderLock, AWaitingForegroundRenderStopsTheBackgroundHolder) {
  RenderControl background;
  background.yieldToForeground = true;
  std::atomic<bool> release{false};
  std::thread holder([&] {
    UnsafeRenderHold hold(&background);
    ASSERT_TRUE(hold.held());
    // The background render checks its cancel flag between steps, as a render does.
    waitUntil([&] { return background.cancel.load() || release.load(); });
  });
  waitUntil([] { return unsafeLockHeld(); });
  RenderControl foreground;
  foreground.unsafeWaitMs = kUnsafeWaitCapMs;
  EXPECT_TRUE(lockUnsafe(&foreground));
  release = true;
  holder.join();
  EXPECT_TRUE(background.gaveWay.load());
  EXPECT_FALSE(foreground.cancel.load());
  unlockUnsafe();
}

TEST(RenderLock, ABackgroundRenderNeverStartsWhileAForegroundOneWaits) {
  ASSERT_TRUE(lockUnsafe(nullptr));
  RenderControl waiting;
  waiting.unsafeWaitMs = kUnsafeWaitCapMs;
  bool waiterGot = false;
  std::thread waiter([&] {
    waiterGot = lockUnsafe(&waiting);
    if (waiterGot) unlockUnsafe();
  });
  waitUntil([] { return unsafeForegroundWaiting() == 1; });

  RenderControl background;
  background.yieldToForeground = true;
  bool backgroundGot = true;
  std::thread([&] { backgroundGot = lockUnsafe(&background); }).join();
  EXPECT_FALSE(backgroundGot);
  EXPECT_TRUE(background.gaveWay.load());
  EXPECT_TRUE(background.cancel.load());

  unlockUnsafe();
  waiter.join();
  EXPECT_TRUE(waiterGot);
  EXPECT_EQ(unsafeForegroundWaiting(), 0);

  RenderControl cancelled;
  cancelled.yieldToForeground = true;
  cancelled.cancel = true;
  EXPECT_FALSE(lockUnsafe(&cancelled));
  EXPECT_FALSE(cancelled.gaveWay.load());
  EXPECT_FALSE(unsafeLockHeld());
}

}  // namespace
}  // namespace nuvrel
