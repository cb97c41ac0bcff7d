#include "engine/gpu/OpenClCache.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/model/SupportDirectory.h"

namespace nuvrel::gpu {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCacheVariable = "POCL_CACHE_DIR";
constexpr const char* kKeepVariable = "POCL_KERNEL_CACHE";
constexpr const char* kFolderName = "OpenCL Kernels";
// Where nothing can ever be made: the runtime then opens no device rather than write elsewhere.
constexpr const char* kNowhere = "/dev/null/Zelvo OpenCL Kernels";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool trusted(const fs::path& path) { return !path.empty() && !untrustedPathReason(path); }

// The runtime's own folder when POCL_CACHE_DIR is not set. Without either variable it would take a
// fixed folder of the shared temporary folder, which another user can make first: none here.
fs::path runtimesOwnFolder() {
  if (const std::string cache = variable("XDG_CACHE_HOME"); !cache.empty()) return fs::path(cache) / "pocl";
  if (const std::string home = variable("HOME"); !home.empty()) return fs::path(home) / ".cache" / "pocl";
  return {};
}

// A folder of this process alone, under a name nobody can know before it exists, removed at exit.
fs::path processFolder() {
  static std::string* made = nullptr;
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "Zelvo-OpenCL-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr || !trusted(pattern)) return kNowhere;
  made = new std::string(pattern);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*made, ignored);
  });
  return pattern;
}

void choose() {
  // The runtime stops the process on an empty folder name; unset, it takes its own.
  if (const char* set = std::getenv(kCacheVariable); set && set[0] == '\0') ::unsetenv(kCacheVariable);
  const std::string given = variable(kCacheVariable);
  if (given.empty() ? trusted(runtimesOwnFolder()) : trusted(given)) return;
  fs::path folder;
  if (const std::optional<fs::path> support = trustedSupportDirectory()) {
    folder = *support / kFolderName;
    createPrivateFolders(folder);
    if (!trusted(folder)) folder.clear();
  }
  if (folder.empty()) {
    folder = processFolder();
    ::setenv(kKeepVariable, "0", 0);
  }
  ::setenv(kCacheVariable, folder.c_str(), 1);
}

}  // namespace

void chooseOpenClKernelCache() {
  static const bool chosen = [] {
    choose();
    return true;
  }();
  (void)chosen;
}

}  // namespace nuvrel::gpu
