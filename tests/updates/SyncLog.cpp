#include "tests/updates/SyncLog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace nuvrel::testing {
namespace {

std::mutex g_mutex;
std::atomic<bool> g_recording{false};
std::vector<std::string> g_paths;

std::string pathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, std::size_t(n)) : "fd " + std::to_string(fd);
}

}  // namespace

void startSyncLog() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_paths.clear();
  g_recording = true;
}

std::vector<std::string> takeSyncLog() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recording = false;
  return std::move(g_paths);
}

}  // namespace nuvrel::testing

// Takes the place of the C library's fsync in this program and hands each call on to it.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  if (nuvrel::testing::g_recording) {
    std::lock_guard<std::mutex> lock(nuvrel::testing::g_mutex);
    nuvrel::testing::g_paths.push_back(nuvrel::testing::pathOf(fd));
  }
  return next(fd);
}
