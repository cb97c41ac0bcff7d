// The search process's side of the plug-in search (PluginSearch.h): it reads the bundles to search,
// one record each, and opens, asks and describes each in turn, saying before each step what it is
// about to do, so that the process that started it can name the bundle and the step that took it
// down. A crash, on any thread, is said from the signal handler; an exit, from an exit handler; a
// hang the parent sees for itself.

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashTrail.h"
#include "engine/trust/LoaderGate.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/HostedPlugin.h"
#include "engine/ofxhost/search/PluginSearch.h"
#include "platform/ofx/ofx_api.h"

namespace nuvrel {

namespace {

int g_results = -1;
std::atomic<int> g_current{-1};
std::atomic<bool> g_finished{false};
std::mutex g_sayMutex;

// The threads that appeared while a bundle was being searched, each with that bundle: read by the
// signal handler, so fixed in size and written only before the entry counts.
constexpr std::size_t kWatchedThreads = 4096;
std::array<std::atomic<pid_t>, kWatchedThreads> g_threadIds;
std::array<std::atomic<int>, kWatchedThreads> g_threadBundles;
std::atomic<std::size_t> g_threadCount{0};
std::set<pid_t> g_knownThreads;

void say(char channel, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_sayMutex);
  if (!writeRecord(g_results, channel, text)) ::_exit(1);
}

void sayStep(const std::string& step) { say('N', "step\n" + std::to_string(g_current.load()) + "\n" + step); }

std::vector<pid_t> threadsNow() {
  std::vector<pid_t> threads;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') threads.push_back(pid_t(std::atoi(entry->d_name)));
    ::closedir(tasks);
  }
  return threads;
}

// Threads new since the last look belong to the bundle being searched: looked for as each bundle
// has answered, since a crash while it is searched is its own whichever thread it is on.
void noteNewThreads(int bundle) {
  for (const pid_t tid : threadsNow()) {
    if (!g_knownThreads.insert(tid).second) continue;
    const std::size_t at = g_threadCount.load();
    if (at >= kWatchedThreads) continue;
    g_threadIds[at].store(tid);
    g_threadBundles[at].store(bundle);
    g_threadCount.store(at + 1);
  }
}

// The bundle whose thread `tid` is, or -1.
int bundleOfThread(pid_t tid) {
  const std::size_t count = g_threadCount.load();
  for (std::size_t i = 0; i < count; ++i)
    if (g_threadIds[i].load() == tid) return g_threadBundles[i].load();
  return -1;
}

// Said from a signal handler: the text is made by hand into a buffer and written in one frame.
void sayNow(const char* kind, int bundle, int value, bool ownThread) {
  char text[96];
  std::size_t n = 0;
  const auto put = [&](const char* s) {
    while (*s != '\0' && n < sizeof text) text[n++] = *s++;
  };
  const auto putNumber = [&](long value) {
    char digits[24];
    std::size_t d = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? (unsigned long)(-value) : (unsigned long)(value);
    do digits[d++] = char('0' + v % 10);
    while ((v /= 10) != 0 && d < sizeof digits);
    if (negative && n < sizeof text) text[n++] = '-';
    while (d > 0 && n < sizeof text) text[n++] = digits[--d];
  };
  put(kind);
  put("\n");
  putNumber(bundle);
  put("\n");
  putNumber(value);
  put("\n");
  put(ownThread ? "own" : "main");
  char frame[128];
  const std::uint32_t length = std::uint32_t(n + 2);
  for (int i = 0; i < 4; ++i) frame[i] = char((length >> (8 * i)) & 0xff);
  frame[4] = 'F';
  frame[5] = 'E';
  std::memcpy(frame + 6, text, n);
  [[maybe_unused]] const ssize_t written = ::write(g_results, frame, 6 + n);
}

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

void onFault(int signal, siginfo_t*, void*) {
  const pid_t tid = pid_t(::syscall(SYS_gettid));
  const int owner = bundleOfThread(tid);
  sayNow("fault", owner >= 0 ? owner : g_current.load(), signal, owner >= 0);
  // Dies of the signal as it would have, so that its parent sees the signal too.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void onExit() {
  if (g_finished.load()) return;
  const int owner = bundleOfThread(pid_t(::syscall(SYS_gettid)));
  sayNow("exit", owner >= 0 ? owner : g_current.load(), 0, owner >= 0);
}

void watchFaults() {
  static std::array<char, 1 << 16> stack;
  stack_t alternate{};
  alternate.ss_sp = stack.data();
  alternate.ss_size = stack.size();
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFaultSignals) ::sigaction(signal, &action, nullptr);
  std::atexit(onExit);
}

void observeAction(const HostedPlugin& plugin, const char* action) {
  sayStep(std::string(action != nullptr ? action : "") + " of " + plugin.identifier());
}

nlohmann::json describedPlugin(const OfxPlugin& record, int index, HostedPlugin& hosted) {
  nlohmann::json plugin;
  plugin["id"] = record.pluginIdentifier;
  plugin["major"] = record.pluginVersionMajor;
  plugin["minor"] = record.pluginVersionMinor;
  plugin["api"] = record.pluginApi;
  plugin["apiVersion"] = record.apiVersion;
  plugin["index"] = index;
  const bool usable = hosted.loaded && hosted.descriptor && hosted.loadError.empty();
  plugin["label"] = usable ? hosted.label() : std::string(record.pluginIdentifier);
  plugin["grouping"] = usable ? hosted.grouping() : std::string();
  plugin["description"] = usable ? hosted.description() : std::string();
  plugin["contexts"] = usable ? hosted.supportedContexts() : std::vector<std::string>{};
  plugin["loadError"] = usable ? std::string()
                               : (hosted.loadError.empty() ? std::string("plugin failed to load") : hosted.loadError);
  return plugin;
}

// Everything the search does with one bundle, each step said first.
void searchOne(const nlohmann::json& command) {
  const int bundle = command.at("bundle").get<int>();
  const std::string binary = command.at("binary").get<std::string>();
  const std::string folder = command.at("folder").get<std::string>();
  const bool handHost = command.value("host", true);
  g_current.store(bundle);
  nlohmann::json result;
  result["bundle"] = bundle;
  result["errors"] = nlohmann::json::array();
  result["plugins"] = nlohmann::json::array();
  result["setHost"] = false;
  const auto answer = [&] {
    noteNewThreads(bundle);
    say('N', "bundle\n" + result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  sayStep("dlopen");
  ::dlerror();
  void* library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* said = ::dlerror();
    result["errors"].push_back(std::string("dlopen failed: ") + (said != nullptr ? said : "it can't be loaded"));
    return answer();
  }
  auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(::dlsym(library, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxGetPluginFunc>(::dlsym(library, "OfxGetPlugin"));
  if (count == nullptr || get == nullptr) {
    result["errors"].push_back("missing OfxGetNumberOfPlugins/OfxGetPlugin");
    return answer();
  }
  if (auto setHost = reinterpret_cast<OfxSetHostFunc>(::dlsym(library, "OfxSetHost")); setHost && handHost) {
    result["setHost"] = true;
    sayStep("OfxSetHost");
    const OfxStatus status = setHost(&Host::get().ofxHost);
    if (status == kOfxStatFailed) {
      result["errors"].push_back("OfxSetHost returned Failed (its plug-ins are not for this host)");
      return answer();
    }
  }
  sayStep("OfxGetNumberOfPlugins");
  const int n = count();
  std::vector<std::pair<OfxPlugin*, int>> effects;
  nlohmann::json named = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    sayStep("OfxGetPlugin");
    OfxPlugin* record = get(i);
    if (record == nullptr || record->pluginApi == nullptr || record->pluginIdentifier == nullptr) continue;
    named.push_back(record->pluginIdentifier);
    if (std::string(record->pluginApi) != kOfxImageEffectPluginApi) {
      result["errors"].push_back(std::string("skipping non image-effect plugin ") + record->pluginIdentifier);
      continue;
    }
    effects.emplace_back(record, i);
  }
  say('N', "named\n" + std::to_string(bundle) + "\n" +
               named.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  for (const auto& [record, index] : effects) {
    // Kept for the life of the process, which ends without unloading anything: an unload is
    // one more thing a plug-in could crash in, for nothing.
    auto* hosted = new HostedPlugin(record, folder, bool(result["setHost"]));
    result["plugins"].push_back(describedPlugin(*record, index, *hosted));
  }
  answer();
}

// Once every bundle has answered, the threads they started are given a moment to crash before the
// process ends, and no more than that: a thread that lives on is a worker, not a fault.
void watchThreads() {
  timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    bool alive = false;
    const std::size_t count = g_threadCount.load();
    const std::vector<pid_t> now = threadsNow();
    for (std::size_t i = 0; i < count && !alive; ++i)
      alive = g_threadBundles[i].load() >= 0 &&
              std::find(now.begin(), now.end(), g_threadIds[i].load()) != now.end();
    timespec at;
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    const long long waited = (at.tv_sec - start.tv_sec) * 1000LL + (at.tv_nsec - start.tv_nsec) / 1000000;
    if (!alive || waited >= kThreadWatchMs) return;
    timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

std::uint32_t frameLength(const std::string& buffer) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(buffer[std::size_t(i)])) << (8 * i);
  return n;
}

// The next command, as the parent writes records (LoaderGate.h); false once no more come.
bool readRecord(int fd, std::string& buffer, std::string& record) {
  std::string parts;
  for (;;) {
    while (buffer.size() < 4 || buffer.size() < 4 + std::size_t(frameLength(buffer))) {
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, std::size_t(n));
    }
    const std::uint32_t n = frameLength(buffer);
    if (n < 2) return false;
    const bool last = buffer[5] == 'E';
    parts.append(buffer, 6, n - 2);
    buffer.erase(0, 4 + std::size_t(n));
    if (last) {
      record = std::move(parts);
      return true;
    }
  }
}

}  // namespace

int runPluginSearch(int commands, int results) {
  // The session's crash trail is the host's: this process neither collects it nor adds to it.
  crashtrail::keepNoTrail();
  // The host it hands the bundles renders nothing, so it starts no GPU: what a plug-in says of its
  // GPU renders is asked again where it runs, by the host that loads it. What the search keeps is
  // how the plug-in is listed.
  ::setenv("ZELV_GPU", "0", 1);
  g_results = results;
  g_knownThreads.clear();
  watchFaults();
  // The host, and whatever threads it starts, are the search's own, not a bundle's.
  Host::get();
  noteNewThreads(-1);
  setActionObserver(observeAction);
  std::string buffer, record;
  while (readRecord(commands, buffer, record)) {
    nlohmann::json command;
    try {
      command = nlohmann::json::parse(record);
      searchOne(command);
    } catch (const std::exception& error) {
      say('N', std::string("failed\nthe search process was handed something it can't read: ") + error.what());
      return 1;
    }
  }
  g_current.store(-1);
  say('N', "done");
  watchThreads();
  g_finished.store(true);
  say('N', "over");
  return 0;
}

}  // namespace nuvrel
