/*
 * Admits one thread at a time to render-unsafe work, along two paths picked by the render's
 * control. A background render polls for the mutex in short slices and backs out when the waiting
 * count rises. A foreground render raises that count, cancels the background holder if there is
 * one, then waits with a limit. `unlockUnsafe` undoes either path, and the per-thread depth tells
 * a nested hold from a first one.
 */
#include "engine/ofxhost/RenderLock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace nuvrel {

namespace {

struct UnsafeLock {
  std::recursive_timed_mutex mutex;
  std::atomic<std::int32_t> foregroundWaiting{0};
  std::atomic<std::int32_t> holders{0};
  std::mutex holderGuard;
  RenderControl* holder = nullptr;  // the background render holding the mutex
};

// Made on first use and never destroyed: renders may still run while the process exits.
UnsafeLock& unsafeLock() {
  static UnsafeLock* lock = new UnsafeLock;
  return *lock;
}

thread_local int t_unsafeDepth = 0;

bool isBackground(const RenderControl* control) { return control && control->yieldToForeground.load(); }

void giveWay(RenderControl& control) {
  control.gaveWay = true;
  control.cancel = true;
}

bool lockBackground(UnsafeLock& l, RenderControl& control) {
  for (;;) {
    if (control.cancel.load()) return false;
    if (l.foregroundWaiting.load() > 0) {
      giveWay(control);
      return false;
    }
    if (l.mutex.try_lock_for(std::chrono::milliseconds(5))) break;
  }
  // The guard closes the race with `lockForeground`, which raises its count before taking this
  // same guard. Either the count is seen here and this render backs out, or `holder` is set first
  // and the foreground render finds it and cancels it.
  std::lock_guard<std::mutex> guard(l.holderGuard);
  // A foreground render may have begun waiting while this one took the mutex.
  if (l.foregroundWaiting.load() != 0) {
    l.mutex.unlock();
    giveWay(control);
    return false;
  }
  l.holder = &control;
  t_unsafeDepth = 1;
  ++l.holders;
  return true;
}

bool lockForeground(UnsafeLock& l, RenderControl* control, bool* timedOut) {
  if (!l.mutex.try_lock()) {
    ++l.foregroundWaiting;
    bool locked = false;
    try {
      {
        std::lock_guard<std::mutex> guard(l.holderGuard);
        if (l.holder) giveWay(*l.holder);
      }
      std::int32_t limit = control ? control->unsafeWaitMs.load() : 0;
      if (limit <= 0 || limit > kUnsafeWaitCapMs) limit = kUnsafeWaitCapMs;
      locked = l.mutex.try_lock_for(std::chrono::milliseconds(limit));
    } catch (...) {
      --l.foregroundWaiting;
      throw;
    }
    --l.foregroundWaiting;
    if (!locked) {
      if (timedOut) *timedOut = true;
      if (control) {
        control->waitTimedOut = true;
        control->cancel = true;
      }
      return false;
    }
  }
  t_unsafeDepth = 1;
  ++l.holders;
  return true;
}

}  // namespace

bool lockUnsafe(RenderControl* control, bool* timedOut) {
  UnsafeLock& l = unsafeLock();
  if (timedOut) *timedOut = false;
  if (t_unsafeDepth >= 1) {
    // This thread already owns the mutex, so the lock can't block. Cancellation is not checked: a
    // nested hold succeeds even in a cancelled render.
    l.mutex.lock();
    ++t_unsafeDepth;
    return true;
  }
  return isBackground(control) ? lockBackground(l, *control) : lockForeground(l, control, timedOut);
}

void unlockUnsafe() {
  UnsafeLock& l = unsafeLock();
  if (t_unsafeDepth <= 0) return;
  if (--t_unsafeDepth == 0) {
    --l.holders;
    // `holder` is cleared before the mutex is released and under the guard, so no foreground
    // render can reach a control whose render has moved on.
    std::lock_guard<std::mutex> guard(l.holderGuard);
    l.holder = nullptr;
  }
  l.mutex.unlock();
}

bool unsafeLockHeld() { return unsafeLock().holders.load() > 0; }

int unsafeForegroundWaiting() { return unsafeLock().foregroundWaiting.load(); }

}  // namespace nuvrel
