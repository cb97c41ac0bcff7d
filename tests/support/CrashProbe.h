#pragma once

// The crash probe test bundle (tests/ofx-plugins) as the crash tests meet it: one plug-in that counts
// the render actions it is asked for, one that takes its process down in every render, and the crash
// list that says one of them crashed the host.

#include <dlfcn.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/crashtrail/CrashList.h"
#include "engine/model/SupportDirectory.h"

namespace nuvrel::testing {

// How many render actions the counting plug-in has had in this process, as it counts them itself;
// -1 while its binary, in the folder of bundles given, is not loaded.
inline int countedPluginCalls(const std::filesystem::path& bundles) {
  const std::filesystem::path binary =
      bundles / "CrashProbe.ofx.bundle" / "Contents" / "Linux-x86-64" / "CrashProbe.ofx";
  void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  using Count = int (*)();
  const auto count = reinterpret_cast<Count>(dlsym(handle, "ZelvoTestCountedCalls"));
  const int calls = count ? count() : -1;
  dlclose(handle);
  return calls;
}

enum class CrashRecord { None, Certain, Uncertain };

// The crash list as the crash trail keeps it, one tab-separated record a line: the plug-in crashed
// the host in its render an hour ago (or only may have, beside another plug-in).
inline void writeCrashListOf(const std::string& pluginId, CrashRecord record) {
  const std::int64_t anHourAgo = std::int64_t(std::time(nullptr)) - 3600;
  {
    std::ofstream list(quenmarkSupportDirectory() / "crashes.txt");
    if (record != CrashRecord::None)
      list << pluginId << "\tOfxImageEffectActionRender\t2026-12-24 10:00:00\t\tclipGetImage Source\tt3\t"
           << (record == CrashRecord::Certain ? "1\t" : "0\tcom.example.Other") << "\t0.29.0\t1.0\t"
           << anHourAgo << "\n";
  }
  // The list is kept in memory for a few seconds; rewriting it through the crash trail refreshes that.
  crashtrail::forgetCrash("com.example.none");
}

}  // namespace nuvrel::testing
