#pragma once

// The process-wide lock under which host renders do their graph work one at a time, re-entrant
// per thread, and the diagnostic that notices a host call made while it is held.

namespace nuvrel {

class ComputeLock {
 public:
  struct TryTag {};
  static constexpr TryTag tryOnly{};

  // Takes the lock, waiting as long as needed.
  ComputeLock();
  // Takes it only when it is free or this thread holds it already; `owns()` tells.
  explicit ComputeLock(TryTag);
  ~ComputeLock();

  ComputeLock(const ComputeLock&) = delete;
  ComputeLock& operator=(const ComputeLock&) = delete;

  bool owns() const { return owns_; }
  // Gives up this guard's level early.
  void unlock();

  static bool held();
  static int depth();

 private:
  bool owns_ = false;
};

}  // namespace nuvrel

namespace zelv {

// Declares, until it goes, that host calls on this thread are allowed even under the lock.
class HostCallsAllowed {
 public:
  HostCallsAllowed();
  ~HostCallsAllowed();

  HostCallsAllowed(const HostCallsAllowed&) = delete;
  HostCallsAllowed& operator=(const HostCallsAllowed&) = delete;

 private:
  bool previous_;
};

// Announces a call into the host. Under the lock, without HostCallsAllowed, the first such call
// in the process is logged as a fault; the call goes ahead in every case.
void checkHostCall(const char* name);

}  // namespace zelv
