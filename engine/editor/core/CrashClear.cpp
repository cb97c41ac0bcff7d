#include "engine/editor/core/CrashClear.h"

#include <chrono>
#include <utility>

namespace nuvrel::editor {

namespace {

// A try waits this long for the lock, so that the window's end never waits longer for a job.
constexpr int kTryWaitMs = 200;
// Between tries that failed for another reason than the lock (a folder that can't be written).
constexpr auto kRetryPause = std::chrono::seconds(1);

}  // namespace

CrashClearJob::CrashClearJob(Attempt attempt, std::function<void()> wake)
    : attempt_(std::move(attempt)), wake_(std::move(wake)) {
  thread_ = std::thread([this] { run(); });
}

CrashClearJob::~CrashClearJob() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string CrashClearJob::failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void CrashClearJob::run() {
  while (true) {
    std::string why;
    const auto started = std::chrono::steady_clock::now();
    bool cleared = false;
    try {
      cleared = attempt_(&why, kTryWaitMs);
    } catch (...) {
      why = "the crash report could not be cleared: out of memory";
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const bool changed = failure_ != (cleared ? std::string() : why);
      failure_ = cleared ? std::string() : why;
      if (cleared) done_ = true;
      if (cleared || changed) {
        lock.unlock();
        if (wake_) wake_();
        lock.lock();
      }
      if (cleared || stop_) return;
      // A try that came back at once failed for a reason of its own, not the lock: the next waits.
      if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kTryWaitMs / 2))
        stopped_.wait_for(lock, kRetryPause, [this] { return stop_; });
      if (stop_) return;
    }
  }
}

}  // namespace nuvrel::editor
