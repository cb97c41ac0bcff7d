/*
 * Combines one process-wide mutex with a per-thread depth count, so that nested guards on a thread
 * lock it once, and uses that count to spot host calls made under the lock.
 */
#include "engine/avx/ComputeLock.h"

#include <atomic>
#include <mutex>
#include <string>

#include "engine/avx/AvxLog.h"

namespace nuvrel {

namespace {

std::mutex& computeMutex() {
  static std::mutex m;
  return m;
}

thread_local int t_depth = 0;

}  // namespace

ComputeLock::ComputeLock() {
  if (t_depth == 0) computeMutex().lock();
  ++t_depth;
  owns_ = true;
}

ComputeLock::ComputeLock(TryTag) {
  // A nested try succeeds without touching the mutex, as try_lock on a std::mutex its own thread
  // holds is undefined.
  if (t_depth == 0 && !computeMutex().try_lock()) return;
  ++t_depth;
  owns_ = true;
}

ComputeLock::~ComputeLock() { unlock(); }

void ComputeLock::unlock() {
  if (!owns_) return;
  owns_ = false;
  // Only the outermost level releases the mutex; the count is per thread, so a guard must end on
  // the thread that took it.
  if (--t_depth == 0) computeMutex().unlock();
}

bool ComputeLock::held() { return t_depth > 0; }

int ComputeLock::depth() { return t_depth; }

}  // namespace nuvrel

namespace zelv {

namespace {

thread_local bool t_hostCallsAllowed = false;
std::atomic<bool> g_hostCallUnderLockLogged{false};

}  // namespace

HostCallsAllowed::HostCallsAllowed() : previous_(t_hostCallsAllowed) { t_hostCallsAllowed = true; }

HostCallsAllowed::~HostCallsAllowed() { t_hostCallsAllowed = previous_; }

void checkHostCall(const char* name) {
  if (!nuvrel::ComputeLock::held() || t_hostCallsAllowed) return;
  if (g_hostCallUnderLockLogged.exchange(true)) return;
  logAvx(std::string("BUG: Media Composer called under the compute lock, in ") + (name ? name : "?"));
}

}  // namespace zelv
