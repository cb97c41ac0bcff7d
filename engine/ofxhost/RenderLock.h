#pragma once

#include <cstdint>

#include "engine/ofxhost/RenderControl.h"

namespace nuvrel {

// The one process-wide lock that lets a single render at a time into the plug-ins that declare
// themselves render-unsafe. Recursive per thread: a render may fetch an input whose node renders
// another such plug-in on the same thread.
//
// Foreground renders (no RenderControl, or one without the yields-to-foreground flag) take
// precedence: a background render never takes the lock while a foreground one waits, gives way
// within 5 ms of one starting to wait, and is asked to stop when it holds the lock. A foreground
// render waits at most its control's limit, and never longer than kUnsafeWaitCapMs: a plug-in
// hanging in another render must not hang every render after it.
inline constexpr std::int32_t kUnsafeWaitCapMs = 10000;

// True when this thread now holds the lock. False when the render was cancelled while waiting,
// gave way to a foreground render (gave-way and cancel flags set) or waited too long
// (wait-timed-out and cancel flags set, where there is a control to set them on). `timedOut`
// tells the last case apart also for a render that has no control.
bool lockUnsafe(RenderControl* control, bool* timedOut = nullptr);
// Releases one hold of this thread.
void unlockUnsafe();
// Some thread holds the lock.
bool unsafeLockHeld();
// Foreground renders waiting for the lock now; background work polls this to give way.
int unsafeForegroundWaiting();

// Takes the lock for a render and releases it on every way out of the scope.
class UnsafeRenderHold {
 public:
  explicit UnsafeRenderHold(RenderControl* control) : held_(lockUnsafe(control, &timedOut_)) {}
  ~UnsafeRenderHold() {
    if (held_) unlockUnsafe();
  }
  UnsafeRenderHold(const UnsafeRenderHold&) = delete;
  UnsafeRenderHold& operator=(const UnsafeRenderHold&) = delete;
  bool held() const { return held_; }
  // Not held because the wait for another render's hold ran out.
  bool timedOut() const { return timedOut_; }

 private:
  bool timedOut_ = false;
  bool held_;
};

}  // namespace nuvrel
