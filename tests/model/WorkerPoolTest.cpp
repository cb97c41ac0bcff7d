#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/WorkerPool.h"
#include "tests/support/ThreadStats.h"

extern char** environ;

namespace nuvrel {
namespace {

constexpr const char* kExpectedVariable = "ZELVO_TEST_POOL_THREADS";

// The thread sanitizer starts a thread of its own beside the first one the process starts.
#ifdef __SANITIZE_THREAD__
constexpr std::size_t kCheckerThreads = 1;
#else
constexpr std::size_t kCheckerThreads = 0;
#endif

// The processors the kernel lets this process run on, read from its own account of the process
// ("Cpus_allowed_list:\t0-3,6"), not through the call the pool makes.
std::vector<int> allowedProcessors() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::vector<int> cpus;
  while (std::getline(status, line)) {
    if (!line.starts_with("Cpus_allowed_list:")) continue;
    std::istringstream ranges(line.substr(line.find(':') + 1));
    std::string range;
    while (std::getline(ranges, range, ',')) {
      const std::size_t dash = range.find('-');
      const int first = std::stoi(range),
                last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
      for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    }
  }
  return cpus;
}

std::size_t threadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::size_t(std::distance(begin(tasks), end(tasks)));
}

// Every index is called exactly once, whatever the pool's size and however many indices there are.
TEST(WorkerPool, ForEachCallsEveryIndexOnce) {
  for (const unsigned workers : {0u, 1u, 3u}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.threads(), workers + 1);
    for (const unsigned count : {0u, 1u, 2u, 7u, 1000u}) {
      std::vector<std::atomic<int>> calls(count);
      pool.forEach(count, [&](unsigned i) { calls[i].fetch_add(1); });
      for (unsigned i = 0; i < count; ++i)
        ASSERT_EQ(calls[i].load(), 1) << workers << " " << count << " " << i;
    }
  }
}

// A share that is still running on a worker when the caller's own share ends holds up the return:
// what the caller reads afterwards is complete.
TEST(WorkerPool, RunReturnsOnlyWhenEveryStartedShareHasReturned) {
  WorkerPool pool(3);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0}, finished{0};
    const std::thread::id caller = std::this_thread::get_id();
    pool.run(3, [&] {
      started.fetch_add(1);
      if (std::this_thread::get_id() != caller) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      finished.fetch_add(1);
    });
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_GE(started.load(), 1);
    EXPECT_LE(started.load(), 4);
  }
}

// Parallel work started from inside parallel work finishes even when every worker is taken, and
// so does work that several threads hand to the one pool at once.
TEST(WorkerPool, NestedAndConcurrentCallersFinish) {
  WorkerPool pool(2);
  std::atomic<int> leaves{0};
  const auto nested = [&] {
    pool.forEach(8, [&](unsigned) { pool.forEach(8, [&](unsigned) { leaves.fetch_add(1); }); });
  };
  std::vector<std::thread> callers;
  for (int k = 0; k < 4; ++k) callers.emplace_back(nested);
  nested();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(leaves.load(), 5 * 8 * 8);
}

// Waits for `done` to hold; false only when it never does (a stuck pool), after a generous while.
template <class Done>
bool eventually(Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// The one worker helps a long run of other work; work started under an urgent scope gets it after
// the unit in hand, not after the whole run, and the run it left still calls every index once.
TEST(WorkerPool, UrgentWorkTakesAWorkerFromOtherWork) {
  WorkerPool pool(1);
  std::atomic<bool> workerInOther{false}, urgentOnWorker{false}, urgentDone{false}, stuck{false};
  constexpr unsigned kCount = 1000;
  std::vector<std::atomic<int>> calls(kCount);
  std::thread other([&] {
    const std::thread::id caller = std::this_thread::get_id();
    pool.forEach(kCount, [&](unsigned i) {
      calls[i].fetch_add(1);
      if (urgentDone) return;
      if (std::this_thread::get_id() == caller) {
        // The caller holds its unit until the urgent work is done: only the worker can do it.
        if (!eventually([&] { return urgentDone.load(); })) stuck = true;
      } else if (!workerInOther.exchange(true)) {
        if (!eventually([&] { return pool.urgentWaiting(); })) stuck = true;
      } else {
        // A second unit on the worker before the urgent work ran: the worker stayed.
        if (!eventually([&] { return urgentDone.load(); })) stuck = true;
      }
    });
  });
  ASSERT_TRUE(eventually([&] { return workerInOther.load(); }));
  {
    WorkerPool::UrgentScope urgent;
    const std::thread::id caller = std::this_thread::get_id();
    pool.forEach(2, [&](unsigned) {
      if (std::this_thread::get_id() != caller)
        urgentOnWorker = true;
      else if (!eventually([&] { return urgentOnWorker.load(); }))
        stuck = true;
    });
  }
  urgentDone = true;
  other.join();
  EXPECT_FALSE(stuck) << "the worker stayed with the other work";
  EXPECT_TRUE(urgentOnWorker);
  for (unsigned i = 0; i < kCount; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
  EXPECT_FALSE(pool.urgentWaiting());
}

TEST(WorkerPool, SharedPoolMatchesTheProcessorsAllowed) {
  const std::vector<int> allowed = allowedProcessors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(WorkerPool::shared().threads(), unsigned(allowed.size()));
  EXPECT_EQ(WorkerPool::usableProcessors(), unsigned(allowed.size()));
  EXPECT_EQ(&WorkerPool::shared(), &WorkerPool::shared());
}

int niceOf(pid_t thread) { return testing::threadStat(thread).nice; }

// Who starts parallel work, and where its pool's workers stand: their name and how many steps
// below the starting thread's priority they run.
struct PriorityCase {
  const char* who;
  bool background;
  bool awaited;
  const char* workerName;
  int workerSteps;
};

// What one forEach saw: every thread that ran a unit, with its name and nice value while it ran it.
struct PriorityRun {
  pid_t caller = 0;
  int callerNiceBefore = 0;
  int callerNiceAfter = 0;
  WorkerPool* pool = nullptr;
  std::map<pid_t, testing::ThreadStat> threads;
  bool workerJoined = false;
};

// Runs units on a thread of its own, so that the background mark leaves the test's thread as it
// was; a unit on the caller waits until a worker has joined.
PriorityRun runFor(const PriorityCase& c) {
  PriorityRun out;
  std::thread([&] {
    out.caller = ::gettid();
    out.callerNiceBefore = niceOf(out.caller);
    if (c.background) WorkerPool::becomeBackgroundThread();
    const WorkerPool::AwaitedScope awaited(c.awaited);
    out.pool = &WorkerPool::shared();
    std::mutex mutex;
    out.pool->forEach(64, [&](unsigned) {
      const pid_t self = ::gettid();
      {
        std::lock_guard<std::mutex> lock(mutex);
        out.threads[self] = testing::threadStat(self);
      }
      const auto joined = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return out.threads.size() >= 2;
      };
      if (self == out.caller) eventually(joined);
    });
    out.callerNiceAfter = niceOf(out.caller);
  }).join();
  out.workerJoined = std::any_of(out.threads.begin(), out.threads.end(),
                                 [&out](const auto& t) { return t.first != out.caller; });
  return out;
}

// Who starts work, and where it goes: the editor's cache renders on a background thread. What the
// viewer waits for (awaited work) runs in the process's pool; the rest goes to the background pool.
const PriorityCase kPriorityCases[] = {
    {"a foreground thread", false, false, "zelvo-pool", 0},
    {"a background thread", true, false, "zelvo-bg-pool", 1},
    {"a background thread's awaited work", true, true, "zelvo-pool", 0},
    {"a foreground thread in an awaited scope", false, true, "zelvo-pool", 0},
    {"a background thread again", true, false, "zelvo-bg-pool", 1},
};

// Each case's work goes to the pool named for it, on workers of that pool alone, and the threads
// starting the work keep their own priority, whatever priority the process runs at.
TEST(WorkerPool, BackgroundWorkGoesToTheBackgroundPoolAndAwaitedWorkToTheProcesssPool) {
  if (WorkerPool::usableProcessors() < 2) GTEST_SKIP() << "the pools have no workers";
  const int base = niceOf(::gettid());
  WorkerPool& processPool = WorkerPool::shared();
  std::set<pid_t> processWorkers, backgroundWorkers;
  for (const PriorityCase& c : kPriorityCases) {
    const PriorityRun run = runFor(c);
    EXPECT_EQ(run.callerNiceBefore, base) << c.who;
    EXPECT_EQ(run.callerNiceAfter, base) << c.who << ": the caller keeps its priority";
    EXPECT_EQ(run.pool == &processPool, std::string(c.workerName) == "zelvo-pool") << c.who;
    EXPECT_TRUE(run.workerJoined) << c.who << ": no worker joined the caller";
    for (const auto& [thread, stat] : run.threads) {
      if (thread == run.caller) {
        EXPECT_EQ(stat.nice, base) << c.who << ": the caller keeps its priority";
        continue;
      }
      EXPECT_EQ(stat.name, c.workerName) << c.who << ", thread " << thread;
      (stat.name == std::string("zelvo-pool") ? processWorkers : backgroundWorkers).insert(thread);
    }
  }
  for (pid_t thread : processWorkers) EXPECT_EQ(backgroundWorkers.count(thread), 0u) << thread;
  // Every worker of the background pool, also those that took no unit here.
  EXPECT_EQ(testing::threadsNamed("zelvo-bg-pool").size(), std::size_t(WorkerPool::usableProcessors() - 1));
  EXPECT_EQ(niceOf(::gettid()), base);
}

// Awaited work runs at the priority of the thread that waits; the background pool's workers run
// exactly one step lower: never more, however the threads were started, so that frames ahead still
// progress on a machine that other processes keep busy. Nice values are the kernel's, read from
// /proc.
TEST(WorkerPool, BackgroundWorkRunsOneStepBelowItsCallerAndAwaitedWorkAtItsCallersPriority) {
  if (WorkerPool::usableProcessors() < 2) GTEST_SKIP() << "the pools have no workers";
  const int base = niceOf(::gettid());
  if (base > 18)
    GTEST_SKIP() << "the process runs at nice " << base << ", the lowest priority: no step below it shows";
  for (const PriorityCase& c : kPriorityCases) {
    const PriorityRun run = runFor(c);
    for (const auto& [thread, stat] : run.threads)
      if (thread != run.caller) {
        EXPECT_EQ(stat.nice, base + c.workerSteps) << c.who << ", " << stat.name << " thread " << thread;
      }
  }
  for (const auto& [thread, nice] : testing::threadsNamed("zelvo-bg-pool"))
    EXPECT_EQ(nice, base + 1) << "zelvo-bg-pool thread " << thread;
}

std::set<pid_t> threadIdsOfThisProcess() {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(pid_t(std::stoi(task.path().filename().string())));
  return ids;
}

// The pools made, eight rounds of a process pool and a background pool of three workers each, with
// what each worker was (its name and nice value) when its pool was handed out. The pools are made on
// a thread held to one processor: the workers it starts share that processor, and on it a worker
// has not run yet when the thread that started it goes on, unless the pool waited for it.
struct HandedOutPool {
  std::string what;  // the kind and round
  bool background = false;
  std::map<pid_t, testing::ThreadStat> started;
};
constexpr unsigned kHandedOutWorkers = 3;

std::vector<HandedOutPool> poolsAsHandedOut() {
  std::vector<HandedOutPool> pools;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    for (int round = 0; round < 8; ++round) {
      for (const bool background : {false, true}) {
        HandedOutPool out;
        out.what =
            std::string(background ? "background" : "process") + " pool, round " + std::to_string(round);
        out.background = background;
        const std::set<pid_t> before = threadIdsOfThisProcess();
        WorkerPool pool(kHandedOutWorkers, background);
        for (const pid_t thread : threadIdsOfThisProcess())
          if (before.count(thread) == 0) out.started[thread] = testing::threadStat(thread);
        pools.push_back(std::move(out));
      }
    }
  }).join();
  return pools;
}

// A pool is handed out only once each of its workers has its name, so that whoever looks at the
// process's threads sees each worker as what it is.
TEST(WorkerPool, APoolIsHandedOutOnlyOnceEveryWorkerHasItsName) {
  const std::vector<HandedOutPool> pools = poolsAsHandedOut();
  ASSERT_EQ(pools.size(), 16u);
  for (const HandedOutPool& pool : pools) {
    EXPECT_EQ(pool.started.size(), kHandedOutWorkers) << pool.what;
    for (const auto& [thread, stat] : pool.started)
      EXPECT_EQ(stat.name, pool.background ? "zelvo-bg-pool" : "zelvo-pool")
          << pool.what << ", thread " << thread;
  }
}

// ... and its priority: the process pool's workers at the priority of the thread that made it, the
// background pool's one step below.
TEST(WorkerPool, APoolIsHandedOutOnlyOnceEveryWorkerHasItsPriority) {
  const int base = niceOf(::gettid());
  if (base > 18)
    GTEST_SKIP() << "the process runs at nice " << base << ", the lowest priority: no step below it shows";
  const std::vector<HandedOutPool> pools = poolsAsHandedOut();
  ASSERT_EQ(pools.size(), 16u);
  for (const HandedOutPool& pool : pools) {
    EXPECT_EQ(pool.started.size(), kHandedOutWorkers) << pool.what;
    for (const auto& [thread, stat] : pool.started)
      EXPECT_EQ(stat.nice, base + (pool.background ? 1 : 0)) << pool.what << ", thread " << thread;
  }
  EXPECT_EQ(niceOf(::gettid()), base);
}

// While a foreground thread's urgent parallel work runs (the UI's, converting a 4K frame), the
// background pool's workers step aside after the unit in hand, leaving the processors and the
// memory's bandwidth to it; the background work's own caller goes on alone. Once the urgent work
// ends the workers come back to the background work, and all of it is done once.
TEST(WorkerPool, BackgroundWorkersStepAsideWhileUrgentForegroundWorkRunsAndComeBackAfter) {
  if (WorkerPool::usableProcessors() < 2) GTEST_SKIP() << "the pools have no workers";
  std::mutex mutex;
  std::vector<pid_t> starts;  // the thread of every background unit, in the order they started
  pid_t caller = 0;
  // More units than the test can use up: it tells the work when to end.
  constexpr unsigned kUnits = 1000000;
  std::vector<std::atomic<std::uint8_t>> calls(kUnits);
  std::atomic<bool> finish{false};
  std::thread background([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      caller = ::gettid();
    }
    WorkerPool::becomeBackgroundThread();
    WorkerPool::shared().forEach(kUnits, [&](unsigned i) {
      calls[i].fetch_add(1);
      if (finish) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(::gettid());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
  });
  // Whether a thread other than the caller started a unit at or after `mark`.
  const auto workerSince = [&](std::size_t mark) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(starts.begin() + std::ptrdiff_t(std::min(mark, starts.size())), starts.end(),
                       [&](pid_t t) { return t != caller; });
  };
  const bool joinedBefore = eventually([&] { return workerSince(0); });

  std::size_t mark = 0;
  std::vector<pid_t> during;
  bool callerWentOn = false;
  {
    const WorkerPool::UrgentScope urgent;
    WorkerPool::shared().forEach(2, [&](unsigned index) {
      if (index != 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        mark = starts.size();
      }
      // The background work's caller runs on: wait for 30 more of its units.
      callerWentOn = eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::count(starts.begin() + std::ptrdiff_t(mark), starts.end(), caller) < 30) return false;
        during.assign(starts.begin() + std::ptrdiff_t(mark), starts.end());
        return true;
      });
    });
  }
  std::size_t after = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    after = starts.size();
  }
  const bool cameBack = eventually([&] { return workerSince(after); });
  finish = true;
  background.join();

  EXPECT_TRUE(joinedBefore) << "no worker joined the background work before the urgent work";
  EXPECT_TRUE(callerWentOn) << "the background work's caller stopped while the urgent work ran";
  std::map<pid_t, int> byWorker;
  for (pid_t thread : during)
    if (thread != caller) ++byWorker[thread];
  // A worker may have started one unit just before it saw the urgent work begin.
  for (const auto& [thread, units] : byWorker) EXPECT_LE(units, 1) << "worker " << thread;
  EXPECT_TRUE(cameBack) << "no worker came back to the background work after the urgent work";
  for (unsigned i = 0; i < kUnits; ++i) ASSERT_EQ(calls[i].load(), 1) << "unit " << i;
}

// Under `taskset -c 2` (or a container's CPU set) a worker for every processor of the machine
// would only queue for the processors allowed: the pool is as large as the mask. The test starts
// its own program again under a narrowed mask, to run this test there: in that process the pool
// has the threads the first expects, and the process gains exactly its workers.
TEST(WorkerPool, SharedPoolFollowsTheAffinityMask) {
  if (const char* expected = std::getenv(kExpectedVariable)) {
    const std::size_t before = threadsOfThisProcess();
    EXPECT_EQ(WorkerPool::shared().threads(), unsigned(std::atoi(expected)));
    EXPECT_EQ(threadsOfThisProcess() - before, std::size_t(std::atoi(expected) - 1) + kCheckerThreads);
    return;
  }
  const std::vector<int> allowed = allowedProcessors();
  ASSERT_FALSE(allowed.empty());
  // Two processors where there are more, so that the count differs from the machine's and from one.
  const std::size_t narrowed = std::min<std::size_t>(2, allowed.size());
  cpu_set_t mask, own;
  CPU_ZERO(&mask);
  for (std::size_t i = 0; i < narrowed; ++i) CPU_SET(allowed[i], &mask);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  // A spawned process takes the mask of the thread that spawns it.
  ASSERT_EQ(::sched_setaffinity(0, sizeof mask, &mask), 0);
  std::vector<std::string> env = {std::string(kExpectedVariable) + "=" + std::to_string(narrowed)};
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=WorkerPool.SharedPoolFollowsTheAffinityMask";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data());
  ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the pool under " << narrowed << " processors";
}

}  // namespace
}  // namespace nuvrel
