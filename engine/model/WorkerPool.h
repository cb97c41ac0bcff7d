#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvrel {

// The process's one set of worker threads, started once and kept: every parallel-for of the
// engine (row bands, the OpenFX multithread suite, the CPU device's runs) borrows them instead of
// starting and joining threads of its own on every call.
//
// Work is handed over as a share: a function that takes units from a dispenser the caller owns
// until none are left. The calling thread always runs a share itself, so the work finishes even
// when every worker is busy elsewhere, and a share may start parallel work of its own (the nested
// call runs its own share in the same way): nothing ever waits for a worker that has not started.
class WorkerPool {
 public:
  // A pool of `workers` threads (0: everything runs on the callers). A background pool's workers
  // run one step below the priority of the thread that starts it.
  explicit WorkerPool(unsigned workers, bool background = false);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The pool for the parallel work the calling thread starts: the process's pool, or on a
  // background thread outside an AwaitedScope the background pool. Each has one worker fewer than
  // the processors the process may run on, is started on first use and never stopped.
  static WorkerPool& shared();

  // Marks the calling thread as doing background work (the editor's frame cache): the parallel
  // work it starts goes to the background pool, whose workers step aside while the UI's urgent
  // parallel work runs and run one step below this thread's priority, no lower: the machine is
  // usually kept busy by other processes (the host application decodes and plays media), and the
  // frames ahead must still progress then. The thread itself keeps its priority, since part of
  // what it does is awaited (see AwaitedScope).
  static void becomeBackgroundThread();
  static bool onBackgroundThread();

  // Marks the work a background thread starts while it lives as awaited: a thread of normal
  // priority waits for its outcome (the picture the viewer is to show, and the frames it reads).
  // It then goes to the process's pool, at the priority of the threads that wait for it; urgent
  // work still goes ahead of it there. With `awaited` false the scope changes nothing.
  class AwaitedScope {
   public:
    explicit AwaitedScope(bool awaited = true);
    ~AwaitedScope();
    AwaitedScope(const AwaitedScope&) = delete;
    AwaitedScope& operator=(const AwaitedScope&) = delete;

   private:
    bool was_;
  };

  // The processors the calling thread may run on (its affinity mask, as `taskset` or a container
  // narrows it), at least 1; the machine's hardware threads when the mask cannot be read.
  static unsigned usableProcessors();

  // Threads that can run a share at once: the workers and the caller.
  unsigned threads() const { return unsigned(workers_.size()) + 1; }

  // Runs `share` on the calling thread and on up to `helpers` workers that are free before the
  // calling thread's share returns; returns when every share that started has returned. A share
  // must not throw: an exception escaping it ends the process.
  void run(unsigned helpers, const std::function<void()>& share);

  // Calls `task` once for every index of 0 .. count, the indices handed out one at a time to the
  // calling thread and up to count - 1 workers; returns when every call has returned. `task` must
  // not throw.
  void forEach(unsigned count, const std::function<void(unsigned)>& task);

  // Calls `slice(first, end)` over 0 .. n in slices of at least `minSlice`, a few a thread so that a
  // busy worker holds nobody up for long; all of it on the calling thread when n is below four
  // slices or the pool has a single thread.
  void forSlices(std::size_t n, std::size_t minSlice,
                 const std::function<void(std::size_t, std::size_t)>& slice);

  // Marks the work a thread starts while it lives as urgent: the editor's UI thread, whose frame
  // waits for it. Urgent work goes ahead of the rest in the queue, and a worker helping with other
  // work through forEach or forSlices leaves it after the unit in hand to join the urgent work;
  // what it leaves is finished by that work's own caller and the workers still in it.
  class UrgentScope {
   public:
    UrgentScope();
    ~UrgentScope();
    UrgentScope(const UrgentScope&) = delete;
    UrgentScope& operator=(const UrgentScope&) = delete;

   private:
    bool was_;
  };

  // Whether urgent work waits in the queue for a worker.
  bool urgentWaiting() const { return urgentQueued_.load(std::memory_order_relaxed) > 0; }

  // For a share that hands out units of its own, asked between units: true when the calling thread
  // is a worker helping with work that is not urgent while urgent work waits, or a background
  // worker while urgent work of a foreground thread runs. The share then returns, leaving its
  // remaining units to the others in it (its caller's share at least); the work takes a worker
  // again later.
  bool leaveForUrgentWork() const;

 private:
  struct Job;

  void work(int backgroundNice);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job*> queue_;
  // Urgent jobs in the queue (which still take workers).
  std::atomic<int> urgentQueued_{0};
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // Workers that have named themselves and taken their priority; the constructor waits for all.
  std::size_t settledWorkers_ = 0;
  std::condition_variable settled_;
  const bool background_;
};

}  // namespace nuvrel
