#include "engine/gpu/DriverShaderCache.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/trust/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::gpu {

namespace {

namespace fs = std::filesystem;

// The driver reads the first of these that is set; the second is its older name. The window
// layer, which checks the room on the disk of the folder, reads the same variables.
constexpr const char* kFolderVariables[] = {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"};
constexpr const char* kOffVariables[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};
// The folder the driver makes in the one it is given and writes into.
constexpr const char* kDriverFolder = "mesa_shader_cache";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void turnOff() {
  for (const char* name : kOffVariables) ::setenv(name, "true", 1);
}

// The driver makes its folder itself, with links followed: it is made here first, without another
// user's links, and checked once it exists.
bool madeForTheDriver(const fs::path& folder) {
  if (folder.empty() || untrustedPathReason(folder)) return false;
  makeFolders(folder / kDriverFolder);
  return !untrustedPathReason(folder / kDriverFolder);
}

std::string shownSize(std::uintmax_t bytes) {
  if (bytes >= (std::uintmax_t(1) << 20)) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes >> 10) + " KB";
}

}  // namespace

void chooseDriverShaderCache(const fs::path& kernelFolder, bool kept) {
  for (const char* name : kFolderVariables) {
    const std::string given = variable(name);
    if (given.empty()) continue;
    if (madeForTheDriver(given)) return;
    break;
  }
  if (!kept || !madeForTheDriver(kernelFolder)) return turnOff();
  for (const char* name : kFolderVariables) ::setenv(name, kernelFolder.c_str(), 1);
}

std::string driverCacheOffLine(const fs::path& folder, std::uintmax_t freeBytes, std::uintmax_t neededBytes) {
  return "Zelvo window: the graphics driver's shader cache is off for this session: " + shownSize(freeBytes) +
         " are free on the disk of " + printablePath(folder) + ", and it needs " + shownSize(neededBytes);
}

}  // namespace nuvrel::gpu
