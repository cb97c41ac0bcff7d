#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/model/WorkerPool.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/Suites.h"

// The object behind an OfxMutexHandle; the API declares the name, the host gives it a body.
struct OfxMutex {
  static constexpr std::uint32_t kTag = 0x4D555458;  // "MUTX"

  std::uint32_t tag = kTag;
  std::recursive_mutex mutex;

  ~OfxMutex() { tag = 0; }

  static OfxMutex* fromHandle(OfxMutexHandle handle) {
    return handle && handle->tag == kTag ? handle : nullptr;
  }
};

namespace nuvrel::suites {

namespace {

thread_local bool t_isSpawned = false;
thread_local std::uint32_t t_threadIndex = 0;

unsigned hardwareThreads() { return WorkerPool::shared().threads(); }

struct SharedRun {
  OfxThreadFunctionV1* function;
  unsigned count;
  void* argument;
  std::atomic<unsigned> next{0};
  std::atomic<bool> failed{false};
};

// One thread's share: indices are handed out one at a time so that uneven work still spreads.
void runShare(SharedRun& run) noexcept {
  t_isSpawned = true;
  for (unsigned i = run.next.fetch_add(1); i < run.count; i = run.next.fetch_add(1)) {
    t_threadIndex = i;
    try {
      run.function(i, run.count, run.argument);
    } catch (...) {
      run.failed.store(true);
      break;
    }
  }
  t_isSpawned = false;
  t_threadIndex = 0;
}

OfxStatus multiThread(OfxThreadFunctionV1 function, unsigned count, void* argument) {
  crashtrail::note("multiThread");
  if (!function) return kOfxStatFailed;
  if (t_isSpawned) return kOfxStatErrExists;
  if (count == 0) return kOfxStatOK;
  HostedPlugin* plugin = HostedPlugin::current();
  const char* action = HostedPlugin::currentAction();
  SharedRun run{function, count, argument};
  // The workers are the process's pool; the caller's share runs here, the others on free workers.
  const std::thread::id caller = std::this_thread::get_id();
  WorkerPool::shared().run(std::min(hardwareThreads(), count) - 1, [&run, plugin, action, caller] {
    if (std::this_thread::get_id() == caller) return runShare(run);
    // Work on a helper thread is the caller's action as far as the crash trail is concerned.
    HostedPlugin::ActionScope scope(plugin, action);
    runShare(run);
  });
  return run.failed.load() ? kOfxStatFailed : kOfxStatOK;
}

OfxStatus multiThreadNumCPUs(unsigned* out) {
  crashtrail::note("multiThreadNumCPUs");
  if (!out) return kOfxStatFailed;
  *out = hardwareThreads();
  return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned* out) {
  if (!out) return kOfxStatFailed;
  *out = t_threadIndex;
  return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return t_isSpawned ? 1 : 0; }

OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount) {
  crashtrail::note("mutexCreate");
  if (!out) return kOfxStatErrBadHandle;
  auto* m = new (std::nothrow) OfxMutex;
  if (!m) return kOfxStatErrMemory;
  try {
    for (int i = 0; i < lockCount; ++i) m->mutex.lock();
  } catch (...) {
    // The platform refused a lock (its recursion limit): hand back nothing half-locked.
    delete m;
    return kOfxStatFailed;
  }
  *out = m;
  return kOfxStatOK;
}

OfxStatus mutexDestroy(const OfxMutexHandle handle) {
  crashtrail::note("mutexDestroy");
  OfxMutex* m = OfxMutex::fromHandle(handle);
  if (!m) return kOfxStatErrBadHandle;
  delete m;
  return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle handle) {
  OfxMutex* m = OfxMutex::fromHandle(handle);
  if (!m) return kOfxStatErrBadHandle;
  try {
    m->mutex.lock();
  } catch (...) {
    return kOfxStatFailed;
  }
  return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle handle) {
  OfxMutex* m = OfxMutex::fromHandle(handle);
  if (!m) return kOfxStatErrBadHandle;
  m->mutex.unlock();
  return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle handle) {
  OfxMutex* m = OfxMutex::fromHandle(handle);
  if (!m) return kOfxStatErrBadHandle;
  return m->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate, mutexDestroy,
    mutexLock,   mutexUnLock,        mutexTryLock,
};

}  // namespace

const OfxMultiThreadSuiteV1* multiThread() { return &kMultiThreadSuite; }

}  // namespace nuvrel::suites
