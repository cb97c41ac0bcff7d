// A program that uses the crash trail in a process of its own, for the tests in the folder above:
// it crashes for real inside a plug-in action, stays alive on request, or exits normally, and
// says what it saw on standard output. The first argument names the scenario.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/crashtrail/CodeRanges.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/crashtrail/CrashTrail.h"
#include "engine/crashtrail/SignalHandlers.h"
#include "engine/crashtrail/Trail.h"
#include "engine/trust/SupportDirectory.h"

namespace ct = nuvrel::crashtrail;

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_numerator = 7;  // both read at run time, so the division cannot be folded away

// The faults are meant to reach the signal handlers, not the sanitizers' checks.
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeNull() { *g_null = 1; }

__attribute__((noinline, no_sanitize("address", "undefined"))) int divideByZero() {
  return g_numerator / g_zero;
}

// Reading a mapped page that lies beyond the end of its file.
__attribute__((noinline, no_sanitize("address", "undefined"))) void busError() {
  const std::string path = nuvrel::quenmarkSupportDirectory() / "bus-error-file";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ::unlink(path.c_str());
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) std::_Exit(3);
  std::printf("%d\n", *static_cast<volatile char*>(page));
}

void crash(const std::string& kind) {
  if (kind == "segv") writeNull();
  if (kind == "segv-sent") ::raise(SIGSEGV);
  if (kind == "bus") busError();
  if (kind == "fpe") std::printf("%d\n", divideByZero());
  if (kind == "ill") __builtin_trap();
  if (kind == "trap") __asm__ volatile("int3");
  if (kind == "abort") std::abort();
  std::_Exit(2);  // the fault did not end the process
}

// Says "ready" and waits until the test has looked at the files and sends a line (or closes).
void checkpoint() {
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
}

int slotOf(std::uint32_t number) {
  const ct::Layout* layout = ct::g_layout.load();
  for (std::uint32_t i = 0; layout != nullptr && i < ct::kSlotCount; ++i)
    if (layout->slots[i].threadNumber == number) return int(i);
  return -1;
}

std::uint32_t ownNumber() { return std::uint32_t(std::stoul(ct::threadName().substr(1))); }

// t1 is the main thread; t2 enters a plug-in action and crashes in it.
int crashInAction(const std::string& kind) {
  ct::notePluginVersion("com.test.crasher", "2.5");
  ct::note("mainStarted");
  std::thread worker([&kind] {
    ct::note("loadPlugin", "Crasher");
    ct::enter("com.test.crasher", "/plugins/Crasher.ofx.bundle", "OfxImageEffectActionRender");
    ct::note("clipGetImage", "Source");
    crash(kind);
  });
  worker.join();
  return 1;
}

// t2 waits inside an action while t1, outside any action, crashes.
int crashOutside(const std::string& kind) {
  ct::note("mainStarted");
  std::atomic<bool> inside{false};
  std::thread worker([&inside] {
    ct::enter("com.test.waiter", "", "OfxImageEffectActionRender");
    inside = true;
    for (;;) ::pause();
  });
  while (!inside) std::this_thread::yield();
  crash(kind);
  return 1;
}

void hostHandler(int) {
  static const char text[] = "host handler\n";
  [[maybe_unused]] auto written = ::write(1, text, sizeof text - 1);
  ::_exit(77);
}

// The host had its own handler before the trail: after the trail marked the fault, the host's
// handler must still get it.
int chain() {
  struct sigaction action {};
  action.sa_handler = hostHandler;
  ::sigaction(SIGSEGV, &action, nullptr);
  return crashInAction("segv");
}

int live() {
  ct::enter("com.test.live", "/bundles/Live.ofx.bundle", "OfxImageEffectActionRender");
  checkpoint();
  ct::leave();
  return 0;
}

int record() {
  ct::note("first");
  ct::enter("com.test.outer", "/b/Outer.ofx.bundle", "OfxImageEffectActionRender");
  ct::enter("com.test.inner", "", "OfxActionCreateInstance");
  ct::note("paramGetValue", "gain");
  ct::notePluginVersion("com.test.outer", "1.2");
  ct::notePluginVersion("com.test.outer", "1.2");
  ct::notePluginVersion("com.test.outer", "1.2 (Outer\tPro)");
  ct::notePluginVersion("", "9");
  ct::notePluginVersion("com.test.empty", "");
  checkpoint();
  ct::leave();
  checkpoint();
  ct::leave();
  ct::enter("com.test.null", "", nullptr);
  ct::note("n");
  ct::leave();
  ct::enter(std::string(200, 'p'), "", "SetHost");
  ct::note(std::string(200, 'n').c_str());
  checkpoint();
  ct::leave();
  for (int i = 0; i < 70; ++i) ct::note("wrap", std::to_string(i).c_str());
  checkpoint();
  return 0;
}

void say(const std::string& key, long value) { std::cout << key << ' ' << value << std::endl; }

int slots() {
  ct::note("main");
  say("main", slotOf(ownNumber()));
  std::thread([] { say("first-worker", (ct::note("a"), slotOf(ownNumber()))); }).join();
  std::thread([] {
    const std::uint32_t number = ownNumber();
    say("second-worker-number", number);
    say("second-worker", slotOf(number));
  }).join();

  // Fill every slot, then watch a latecomer.
  std::mutex mutex;
  std::condition_variable changed;
  int registered = 0;
  int release = -1;
  std::vector<std::thread> holders;
  for (int i = 0; i < int(ct::kSlotCount) - 1; ++i) {
    holders.emplace_back([&, i] {
      ct::note("hold");
      std::unique_lock<std::mutex> lock(mutex);
      ++registered;
      changed.notify_all();
      changed.wait(lock, [&] { return release == i || release == -2; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return registered == int(ct::kSlotCount) - 1; });
  }
  std::thread([&] {
    const std::uint32_t number = ownNumber();  // the first trail call
    say("late-first", slotOf(number));
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = 4;
      changed.notify_all();
    }
    holders[4].join();
    say("freed", slotOf(0));
    for (int call = 2; call <= 256; ++call) ct::note("late");
    say("late-256", slotOf(number));
    ct::note("late");
    say("late-257", slotOf(number));
  }).join();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = -2;
    changed.notify_all();
  }
  for (std::size_t i = 0; i < holders.size(); ++i)
    if (i != 4) holders[i].join();
  say("handlers", ct::crashHandlersInstalled() ? 1 : 0);
  return 0;
}

void (*g_otherHandler)(int) = [](int) {};

void reportHandlersAtExit() {
  const char* names[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGTRAP"};
  for (int i = 0; i < 6; ++i) {
    struct sigaction current {};
    ::sigaction(ct::kCrashSignals[i], nullptr, &current);
    const char* owner = "foreign";
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == ct::onSignal)
      owner = "trail";
    else if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
      owner = "default";
    else if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == g_otherHandler)
      owner = "other";
    std::printf("%s %s\n", names[i], owner);
  }
  std::fflush(stdout);
}

// Registered before the trail starts, so it runs after the trail's closer.
int atExit(bool override) {
  std::atexit(reportHandlersAtExit);
  std::cout << "installed " << (ct::crashHandlersInstalled() ? 1 : 0) << std::endl;
  if (override) {
    struct sigaction action {};
    action.sa_handler = g_otherHandler;
    ::sigaction(SIGSEGV, &action, nullptr);
  }
  return 0;
}

// Merges `count` crashes one at a time, as many sessions starting in turn would.
int merge(const std::string& prefix, int count) {
  const auto folder = nuvrel::quenmarkSupportDirectory();
  for (int i = 0; i < count; ++i) {
    ct::Crash crash;
    crash.pluginId = prefix + std::to_string(i);
    crash.time = std::time(nullptr);
    crash.when = ct::formatTime(crash.time);
    ct::CrashListLock lock(folder);
    ct::mergeCrashesLocked(folder / "crashes.txt", {crash}, crash.time);
  }
  return 0;
}

// The bundle library of BundleCode.cpp loaded, and marked as the host's loader marks a bundle's:
// its folder as the trail names it, a made-up identity for its library. `number` gets its mark.
void* loadBundleCode(const std::string& library, std::uint32_t* number = nullptr) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::cerr << ::dlerror() << "\n";
    std::_Exit(4);
  }
  const std::string folder = std::filesystem::path(library).parent_path().parent_path().parent_path().string();
  const std::uint32_t mark = ct::markBundleCode(handle, folder, "2049 1234 6472 1766566800.5");
  if (mark == 0) std::_Exit(5);
  if (number != nullptr) *number = mark;
  return handle;
}

// The main thread waits inside a plug-in action while the bundle's own thread crashes `how`.
int bundleCode(const std::string& how, const std::string& library, bool mark) {
  ct::note("mainStarted");
  std::uint32_t number = 0;
  void* handle = loadBundleCode(library, &number);
  // Marked, then no longer: as the host unmarks a bundle before it unloads the library.
  if (!mark) ct::unmarkBundleCode(number);
  int trigger[2], report[2];
  if (::pipe(trigger) != 0 || ::pipe(report) != 0) return 6;
  using Start = void (*)(int, int, const char*);
  const auto start = reinterpret_cast<Start>(::dlsym(handle, "crashingStart"));
  start(trigger[0], report[1], how.c_str());
  ct::enter("com.test.busy", "/plugins/Busy.ofx.bundle", "OfxImageEffectActionRender");
  if (::write(trigger[1], "x", 1) != 1) return 7;
  // A thread that runs its own code for good says when it does; the test then sends its signal.
  char byte = 0;
  if (how == "spin" && ::read(report[0], &byte, 1) == 1) std::cout << "ready" << std::endl;
  for (;;) ::pause();
}

// A thread of the engine's own calls deep into the bundle, comes back and then crashes `how` in
// code of its own: the bundle's return addresses left on its stack are no frames of it.
int engineCode(const std::string& how, const std::string& library) {
  ct::note("mainStarted");
  void* handle = loadBundleCode(library);
  using Deep = int (*)(int);
  const auto deep = reinterpret_cast<Deep>(::dlsym(handle, "crashingCallDeep"));
  ct::enter("com.test.busy", "/plugins/Busy.ofx.bundle", "OfxImageEffectActionRender");
  std::thread([&] {
    std::printf("%d\n", deep(64));
    if (how == "libc") {
      static const char* volatile bad = reinterpret_cast<const char*>(16);
      char copy[64];
      std::memcpy(copy, bad, sizeof copy);
      std::printf("%d\n", copy[0]);
    }
    writeNull();
  }).join();
  return 1;
}

// Joins the control group whose process list is `procs`, starts the trail inside the Keyer's
// render and takes memory a mebibyte at a time, each page written, until the kernel ends it. Mapped
// directly, so that no allocator gives up first.
int eatMemory(const std::string& procs) {
  std::FILE* join = std::fopen(procs.c_str(), "w");
  if (join == nullptr || std::fprintf(join, "%d\n", int(::getpid())) < 0 || std::fclose(join) != 0) return 8;
  ct::enter("com.quenmark.Keyer", "", "OfxImageEffectActionRender");
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  for (;;) {
    void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) std::memset(block, 1, kBlock);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // As the engine does on entry, before anything starts the trail.
  ct::setEngineVersion("0.30.0", "83");
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string argument = argc > 2 ? argv[2] : "";
  if (scenario == "crash") return crashInAction(argument);
  if (scenario == "crash-outside") return crashOutside(argument);
  if (scenario == "chain") return chain();
  if (scenario == "bundle-code") return bundleCode(argument, argc > 3 ? argv[3] : "", true);
  if (scenario == "unmarked-code") return bundleCode(argument, argc > 3 ? argv[3] : "", false);
  if (scenario == "eat-memory") return eatMemory(argument);
  if (scenario == "engine-code") return engineCode(argument, argc > 3 ? argv[3] : "");
  if (scenario == "live") return live();
  if (scenario == "record") return record();
  if (scenario == "slots") return slots();
  if (scenario == "at-exit") return atExit(argument == "override");
  if (scenario == "merge") return merge(argument, argc > 3 ? std::atoi(argv[3]) : 1);
  // Starting the trail collects the trails of dead sessions, as a new host session does.
  if (scenario == "collect") return ct::recordedCrashes().empty() ? 1 : 0;
  std::cerr << "unknown scenario " << scenario << "\n";
  return 64;
}
