#include "engine/gpu/DriverShaderCache.h"

#include <cstdlib>
#include <string>

#include "engine/model/FolderReach.h"
#include "engine/model/SupportDirectory.h"

namespace nuvrel::gpu {

namespace {

namespace fs = std::filesystem;

// The driver reads the first of these that is set; the second is its older name.
constexpr const char* kFolderVariables[] = {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"};
constexpr const char* kOffVariables[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};
// The folder the driver makes in the one it is given and writes into.
constexpr const char* kDriverFolder = "mesa_shader_cache";

// The driver makes its folder itself, with links followed: it is made here first, without another
// user's links, and checked once it exists.
bool madeForTheDriver(const fs::path& folder) {
  if (folder.empty() || untrustedPathReason(folder)) return false;
  makeFolders(folder / kDriverFolder);
  return !untrustedPathReason(folder / kDriverFolder);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void turnOff() {
  for (const char* name : kOffVariables) ::setenv(name, "true", 1);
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

}  // namespace nuvrel::gpu
