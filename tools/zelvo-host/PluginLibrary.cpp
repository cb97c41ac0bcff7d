#include "tools/zelvo-host/PluginLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/model/PrintableText.h"
#include "engine/trust/LibraryTrust.h"
#include "engine/trust/LoaderGate.h"

namespace zelvhost {

namespace {

template <class Function>
Function lookUp(void* handle, const char* name) {
  return reinterpret_cast<Function>(::dlsym(handle, name));
}

}  // namespace

std::filesystem::path defaultPluginPath() {
  if (const char* overridden = std::getenv("ZELV_ENGINE_PATH"); overridden && *overridden) return overridden;
  return ZELVO_BUNDLE_SHELL;
}

std::optional<PluginLibrary> openPluginLibrary(const std::filesystem::path& path, std::string* error) {
  // Opened by the path judged, whole: a bare name would send the loader looking for it elsewhere.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  // Loading runs its code, and that of what it pulls in, at once: it is loaded first in the search
  // process of the bundle it belongs to, each step judged before any of it runs, then here. That is
  // the bundle the library stands in (a shell in Contents/<platform>, its search process in
  // Contents/Frameworks), wherever it was put, a copy made for another user to run included; the
  // build's own bundle serves a library that stands in none.
  const std::filesystem::path bundled = absolute.parent_path().parent_path() / "Frameworks";
  struct stat helper;
  const bool inItsBundle = ::lstat((bundled / nuvrel::kSearchProgramName).c_str(), &helper) == 0;
  nuvrel::setSearchHelperFolder(
      inItsBundle ? bundled
                  : std::filesystem::path(ZELVO_BUNDLE_SHELL).parent_path().parent_path() / "Frameworks");
  struct stat st;
  if (::stat(absolute.c_str(), &st) != 0) {
    if (error) *error = "cannot load " + nuvrel::printablePath(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  void* handle = nullptr;
  std::string why;
  if (!nuvrel::loadTrusted(absolute, RTLD_NOW | RTLD_LOCAL, handle, why)) {
    if (error) *error = "not loading " + nuvrel::printablePath(path) + ": " + why;
    return std::nullopt;
  }
  PluginLibrary library;
  library.handle = handle;
  library.path = path;
  library.registerPlugin = lookUp<ACFRegisterPluginFn>(handle, "ACFRegisterPlugin");
  library.registerComponent = lookUp<ACFRegisterComponentFn>(handle, "ACFRegisterComponent");
  library.getClassFactory = lookUp<ACFGetClassFactoryFn>(handle, "ACFGetClassFactory");
  library.canUnloadNow = lookUp<ACFCanUnloadNowFn>(handle, "ACFCanUnloadNow");
  library.getInfo = lookUp<ZelvEngineGetInfoFn>(handle, "ZelvEngineGetInfo");
  library.attach = lookUp<ZelvEngineAttachFn>(handle, "ZelvEngineAttach");
  if (!library.registerPlugin || !library.registerComponent || !library.getClassFactory ||
      !library.canUnloadNow) {
    if (error) *error = nuvrel::printablePath(path) + " lacks one of the four ACF entry points";
    return std::nullopt;
  }
  return library;
}

bool checkEngineInfo(const PluginLibrary& library, std::string* error) {
  if (!library.getInfo) return true;
  const ZelvEngineInfo* info = library.getInfo();
  const auto fail = [&](const char* reason) {
    if (error) *error = reason;
    return false;
  };
  if (!info) return fail("the engine gave no info record");
  if (info->size < sizeof(ZelvEngineInfo)) return fail("the engine's info record is too small");
  if (info->shellApi > kZelvShellApi) return fail("the engine needs a newer shell API");
  if (!info->version || !info->build || !info->commit) return fail("the engine's info record lacks a text");
  return true;
}

}  // namespace zelvhost
