#include "platform/window/DriverCacheRoom.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/MesaShaderCache.h"

namespace nuvrel::window {

namespace {

namespace fs = std::filesystem;

using mesa::kDriverFolder;
using mesa::variable;

// As the driver reads a yes-or-no variable.
bool saysYes(std::string_view value) { return value == "1" || value == "true" || value == "yes"; }

// The home folder of the user the process runs as, from the user database as the driver has it.
fs::path userHome() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

}  // namespace

fs::path driverShaderCacheFolder() {
  for (const char* name : mesa::kOffVariables)
    if (saysYes(variable(name))) return {};
  for (const char* name : mesa::kFolderVariables)
    if (const std::string folder = variable(name); !folder.empty()) return fs::path(folder) / kDriverFolder;
  if (const std::string cache = variable("XDG_CACHE_HOME"); !cache.empty())
    return fs::path(cache) / kDriverFolder;
  const fs::path home = userHome();
  if (home.empty()) return {};
  return home / ".cache" / kDriverFolder;
}

std::optional<DriverCacheShortage> keepDriverCacheOffAFullDisk() {
  const fs::path folder = driverShaderCacheFolder();
  if (folder.empty()) return {};
  // The driver makes what is missing of the path; its disk is that of the nearest part there.
  fs::path there = folder;
  struct statvfs disk {};
  while (::statvfs(there.c_str(), &disk) != 0) {
    if (errno != ENOENT || !there.has_relative_path()) return {};
    there = there.parent_path();
  }
  const std::uintmax_t free = std::uintmax_t(disk.f_bavail) * disk.f_frsize;
  if (free >= kDriverCacheRoom) return {};
  // Set only here, where the disk is short of room: another thread reading the environment at
  // that moment is a lesser risk than a window that ends the process at its first draw.
  mesa::turnShaderCacheOff();
  return DriverCacheShortage{folder, free, kDriverCacheRoom};
}

}  // namespace nuvrel::window
