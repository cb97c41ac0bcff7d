#include "engine/model/WorkerPool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace nuvrel {

// One run's place in the queue: how many more workers may join it and how many are in it now.
struct WorkerPool::Job {
  const std::function<void()>* share;
  unsigned open;
  bool urgent = false;
  unsigned running = 0;
  // The caller's share has returned: nobody joins any more.
  bool closed = false;
  std::condition_variable finished;
};

namespace {

// Whether work this thread starts is urgent.
thread_local bool t_urgent = false;
// The job this thread helps with as a worker; null on a caller's own share.
thread_local const void* t_helping = nullptr;
thread_local bool t_helpingUrgent = false;
// Set when this worker left the job it helped with for urgent work.
thread_local bool t_leftEarly = false;
// Whether this thread does background work.
thread_local bool t_background = false;
// Urgent parallel work running in the pools of foreground threads. The background pool's workers
// step aside while there is any: beyond the processors, the UI's work then has the memory's
// bandwidth to itself (converting a 4K frame moves a hundred megabytes or more).
std::atomic<int> g_foregroundUrgent{0};
// How often a background worker that stepped aside looks again.
constexpr auto kBackgroundRecheck = std::chrono::milliseconds(1);

// Set while the work this thread starts is awaited by a thread of normal priority.
thread_local bool t_awaited = false;

// How far below the thread that starts it the background pool's workers run: one step, about four
// fifths of a normal thread's share of a processor it shares with one. Any further and the frames
// ahead stall on a machine that other processes keep busy; keeping the UI smooth is the step-aside's
// task, within the process, not the priority's.
constexpr int kBackgroundNiceSteps = 1;

// The calling thread's nice value (on Linux a nice value is per thread), or `fallback`.
int niceOfThisThread(int fallback) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
  return errno == 0 ? nice : fallback;
}

// Lowers the calling thread's priority to `nice`, never raising it: a thread may always lower its
// own priority, and only a privileged one may raise it again.
void lowerThisThreadTo(int nice) {
  const int now = niceOfThisThread(nice);
  if (nice > now) ::setpriority(PRIO_PROCESS, id_t(::gettid()), std::min(19, nice));
}

}  // namespace

WorkerPool::UrgentScope::UrgentScope() : was_(t_urgent) { t_urgent = true; }

WorkerPool::UrgentScope::~UrgentScope() { t_urgent = was_; }

WorkerPool::AwaitedScope::AwaitedScope(bool awaited) : was_(t_awaited) { t_awaited = was_ || awaited; }

WorkerPool::AwaitedScope::~AwaitedScope() { t_awaited = was_; }

bool WorkerPool::leaveForUrgentWork() const {
  if (t_helping == nullptr || t_helpingUrgent) return false;
  if (!urgentWaiting() && !(background_ && g_foregroundUrgent.load(std::memory_order_relaxed) > 0))
    return false;
  t_leftEarly = true;
  return true;
}

WorkerPool::WorkerPool(unsigned workers, bool background) : background_(background) {
  // Taken from this thread, not from each worker's own: a step never adds to another.
  const int backgroundNice = background ? niceOfThisThread(0) + kBackgroundNiceSteps : 0;
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this, backgroundNice] { work(backgroundNice); });
    } catch (const std::system_error&) {
      break;  // fewer workers only means the callers do more of the work
    }
  }
  // Handed out only once every worker has its name and its priority: whoever looks at the
  // process's threads then sees each worker as what it is, and no unit runs above its step.
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [this] { return settledWorkers_ == workers_.size(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

WorkerPool& WorkerPool::shared() {
  // Never destroyed: a worker may still be parked when static destructors run at exit.
  if (t_background && !t_awaited) {
    static WorkerPool* const background = new WorkerPool(usableProcessors() - 1, true);
    return *background;
  }
  static WorkerPool* const pool = new WorkerPool(usableProcessors() - 1);
  return *pool;
}

void WorkerPool::becomeBackgroundThread() { t_background = true; }

bool WorkerPool::onBackgroundThread() { return t_background; }

unsigned WorkerPool::usableProcessors() {
  // hardware_concurrency counts the machine's processors, not the ones this process is allowed:
  // under a narrowed mask a worker for each would only queue for the same few.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
    return unsigned(CPU_COUNT(&mask));
  return std::max(1u, std::thread::hardware_concurrency());
}

void WorkerPool::run(unsigned helpers, const std::function<void()>& share) {
  helpers = std::min(helpers, unsigned(workers_.size()));
  if (helpers == 0) {
    share();
    return;
  }
  Job job{&share, helpers, t_urgent, 0, false, {}};
  const bool foregroundUrgent = job.urgent && !background_;
  if (foregroundUrgent) g_foregroundUrgent.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (job.urgent) {
      // After the urgent jobs already waiting, ahead of everything else.
      queue_.insert(std::find_if(queue_.begin(), queue_.end(), [](const Job* j) { return !j->urgent; }),
                    &job);
      urgentQueued_.fetch_add(1, std::memory_order_relaxed);
    } else {
      queue_.push_back(&job);
    }
  }
  if (helpers == 1)
    wake_.notify_one();
  else
    wake_.notify_all();
  // The caller's own share always runs to the end, also on a worker that started work of its own.
  const void* const helping = t_helping;
  t_helping = nullptr;
  share();
  t_helping = helping;
  std::unique_lock<std::mutex> lock(mutex_);
  // The work is done once this share returns, bar what the joined workers still hold: no worker
  // may join from now on.
  if (job.open > 0) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    if (job.urgent) urgentQueued_.fetch_sub(1, std::memory_order_relaxed);
  }
  job.open = 0;
  job.closed = true;
  job.finished.wait(lock, [&job] { return job.running == 0; });
  if (foregroundUrgent) g_foregroundUrgent.fetch_sub(1, std::memory_order_relaxed);
}

void WorkerPool::forSlices(std::size_t n, std::size_t minSlice,
                           const std::function<void(std::size_t, std::size_t)>& slice) {
  if (minSlice == 0 || n < 4 * minSlice || threads() < 2) {
    slice(0, n);
    return;
  }
  const std::size_t slices = std::min<std::size_t>(n / minSlice, 4 * std::size_t(threads()));
  forEach(unsigned(slices), [&](unsigned i) { slice(n * i / slices, n * (i + 1) / slices); });
}

void WorkerPool::forEach(unsigned count, const std::function<void(unsigned)>& task) {
  if (count == 0) return;
  std::atomic<unsigned> next{0};
  run(count - 1, [&] {
    for (unsigned i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      task(i);
      if (leaveForUrgentWork()) break;
    }
  });
}

void WorkerPool::work(int backgroundNice) {
  const bool background = background_;
  // Named for whoever looks at the process's threads (a profiler, top).
  ::pthread_setname_np(::pthread_self(), background ? "zelvo-bg-pool" : "zelvo-pool");
  if (background) {
    becomeBackgroundThread();
    lowerThisThreadTo(backgroundNice);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ++settledWorkers_;
  settled_.notify_all();
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    if (background && g_foregroundUrgent.load(std::memory_order_relaxed) > 0) {
      wake_.wait_for(lock, kBackgroundRecheck);
      continue;
    }
    Job& job = *queue_.front();
    if (--job.open == 0) {
      queue_.erase(queue_.begin());
      if (job.urgent) urgentQueued_.fetch_sub(1, std::memory_order_relaxed);
    }
    ++job.running;
    lock.unlock();
    t_helping = &job;
    t_helpingUrgent = job.urgent;
    t_urgent = job.urgent;  // what urgent work starts in turn is urgent too
    t_leftEarly = false;
    (*job.share)();
    t_helping = nullptr;
    t_helpingUrgent = false;
    t_urgent = false;
    lock.lock();
    --job.running;
    if (t_leftEarly && !job.closed) {
      // Left for urgent work: the job takes a worker again once that is served.
      if (job.open++ == 0) queue_.push_back(&job);
      if (job.urgent) urgentQueued_.fetch_add(1, std::memory_order_relaxed);
    } else if (job.running == 0 && job.open == 0) {
      job.finished.notify_all();
    }
  }
}

}  // namespace nuvrel
