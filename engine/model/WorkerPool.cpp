#include "engine/model/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace nuvrel {

// One run's place in the queue: how many more workers may join it and how many are in it now.
struct WorkerPool::Job {
  const std::function<void()>* share;
  unsigned open;
  unsigned running = 0;
  std::condition_variable finished;
};

WorkerPool::WorkerPool(unsigned workers) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers only means the callers do more of the work
    }
  }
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
  static WorkerPool* const pool = new WorkerPool(usableProcessors() - 1);
  return *pool;
}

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
  Job job{&share, helpers, 0, {}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&job);
  }
  if (helpers == 1)
    wake_.notify_one();
  else
    wake_.notify_all();
  share();
  std::unique_lock<std::mutex> lock(mutex_);
  // The work is done once this share returns, bar what the joined workers still hold: no worker
  // may join from now on.
  if (job.open > 0) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
  job.open = 0;
  job.finished.wait(lock, [&job] { return job.running == 0; });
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
    for (unsigned i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
  });
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job& job = *queue_.front();
    if (--job.open == 0) queue_.erase(queue_.begin());
    ++job.running;
    lock.unlock();
    (*job.share)();
    lock.lock();
    if (--job.running == 0 && job.open == 0) job.finished.notify_all();
  }
}

}  // namespace nuvrel
