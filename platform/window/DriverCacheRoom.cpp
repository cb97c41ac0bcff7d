#include "platform/window/DriverCacheRoom.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace nuvrel::window {

namespace {

namespace fs = std::filesystem;

// The driver reads the first of each pair that is set; the second is its older name.
constexpr const char* kFolderVariables[] = {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"};
constexpr const char* kOffVariables[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};
constexpr const char* kDriverFolder = "mesa_shader_cache";

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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

std::string shownSize(std::uintmax_t bytes) {
  if (bytes >= (std::uintmax_t(1) << 20)) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes >> 10) + " KB";
}

}  // namespace

fs::path driverShaderCacheFolder() {
  for (const char* name : kOffVariables)
    if (saysYes(variable(name))) return {};
  for (const char* name : kFolderVariables)
    if (const std::string_view folder = variable(name); !folder.empty())
      return fs::path(folder) / kDriverFolder;
  if (const std::string_view cache = variable("XDG_CACHE_HOME"); !cache.empty())
    return fs::path(cache) / kDriverFolder;
  const fs::path home = userHome();
  if (home.empty()) return {};
  return home / ".cache" / kDriverFolder;
}

std::string keepDriverCacheOffAFullDisk() {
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
  for (const char* name : kOffVariables) ::setenv(name, "true", 1);
  return "the graphics driver's shader cache is off for this session: " + shownSize(free) +
         " are free on the disk of " + folder.string() + ", and it needs " + shownSize(kDriverCacheRoom);
}

}  // namespace nuvrel::window
