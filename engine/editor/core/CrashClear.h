#pragma once

// Clearing a crash report off the window's thread: the crash list is changed under a lock another
// session may hold for seconds, and a frame never waits for it. The job keeps trying until the
// lock is free, telling why it has not got through meanwhile.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace nuvrel::editor {

class CrashClearJob {
 public:
  // One try of the clear: true once the records are gone; else false with the sentence in `why`.
  // It waits for the lock `waitMs` milliseconds at most.
  using Attempt = std::function<bool(std::string* why, int waitMs)>;

  // Starts at once; `wake` is called (from the job's thread) whenever there is news to show.
  CrashClearJob(Attempt attempt, std::function<void()> wake);
  // Stops trying and waits for the try under way, which is short.
  ~CrashClearJob();
  CrashClearJob(const CrashClearJob&) = delete;
  CrashClearJob& operator=(const CrashClearJob&) = delete;

  bool done() const { return done_.load(); }
  // Why the last try failed; empty before the first failure and once it got through.
  std::string failure() const;

 private:
  void run();

  Attempt attempt_;
  std::function<void()> wake_;
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::string failure_;
  std::thread thread_;
};

}  // namespace nuvrel::editor
