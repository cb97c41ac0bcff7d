#pragma once

#include <sys/resource.h>

#include <csignal>

namespace nuvrel::testing {

// Stands in for a full disk: while one lives, this process's files can grow to `bytes` at most,
// and a write past that fails with EFBIG instead of the signal ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
    set_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    if (!set_) return;
    rlimit small = saved_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set: the test can then prove nothing.
  bool set() const { return set_; }

  // Lifts the limit before the test looks at what was written.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    if (set_) ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int);
  bool set_ = false;
  bool lifted_ = false;
};

}  // namespace nuvrel::testing
