#include "engine/gpu/DriverShaderCache.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/model/FolderReach.h"
#include "engine/model/PrintableText.h"
#include "engine/model/SupportDirectory.h"
#include "platform/window/MesaShaderCache.h"

namespace nuvrel::gpu {

namespace {

namespace fs = std::filesystem;

using window::mesa::kDriverFolder;
using window::mesa::kFolderVariables;
using window::mesa::variable;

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
  if (!kept || !madeForTheDriver(kernelFolder)) return window::mesa::turnShaderCacheOff();
  for (const char* name : kFolderVariables) ::setenv(name, kernelFolder.c_str(), 1);
}

std::string driverCacheOffLine(const window::DriverCacheShortage& shortage) {
  return "Zelvo window: the graphics driver's shader cache is off for this session: " +
         shownSize(shortage.freeBytes) + " are free on the disk of " + printablePath(shortage.folder) +
         ", and it needs " + shownSize(shortage.neededBytes);
}

}  // namespace nuvrel::gpu
