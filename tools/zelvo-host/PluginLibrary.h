#pragma once

// Opening the plug-in library the stand-in host talks to: the build's plug-in bundle, whose shell
// exports only the four entry points and finds the engine itself, as in Media Composer.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/avx/ZelvEngineRecords.h"
#include "platform/avx/acf_entry_points.h"

namespace zelvhost {

struct PluginLibrary {
  void* handle = nullptr;
  std::filesystem::path path;
  ACFRegisterPluginFn registerPlugin = nullptr;
  ACFRegisterComponentFn registerComponent = nullptr;
  ACFGetClassFactoryFn getClassFactory = nullptr;
  ACFCanUnloadNowFn canUnloadNow = nullptr;
  // Only an engine exports these two; null for a shell.
  ZelvEngineGetInfoFn getInfo = nullptr;
  ZelvEngineAttachFn attach = nullptr;
};

// The library to open: ZELV_ENGINE_PATH when set (an engine opened directly, without a shell),
// else the shell of the build tree's bundle, Zelvo/Contents/Linux-x86-64/Zelvo.so.
std::filesystem::path defaultPluginPath();

// Opens `path` and looks up its exports; the library is never closed (as the host never unloads
// a plug-in that could still hold objects). It is opened only when it and what it pulls in pass
// libraryDistrust (LibraryTrust.h), as a plug-in must. On failure: nothing, and the reason in
// `error`.
std::optional<PluginLibrary> openPluginLibrary(const std::filesystem::path& path, std::string* error);

// Checks an engine's info record: present, large enough, a shell API this host speaks, texts
// present. A shell (no info export) passes.
bool checkEngineInfo(const PluginLibrary& library, std::string* error);

}  // namespace zelvhost
