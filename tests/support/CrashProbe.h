#pragma once

// The crash probe test bundle (tests/ofx-plugins) as the crash tests meet it: one plug-in that counts
// the render actions it is asked for and the instances made of it, one that takes its process down
// in every render, one that takes it down whenever an instance of it is made, and the crash list that
// says which plug-ins crashed the host (those crashing in their load and describe, in folders of
// their own, too).

#include <dlfcn.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/crashtrail/CrashList.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::testing {

// What the counting plug-in has counted in this process, as its binary's function `counter` tells
// it; -1 while its binary, in the folder of bundles given, is not loaded.
inline int countedPluginCount(const std::filesystem::path& bundles, const char* counter) {
  const std::filesystem::path binary =
      bundles / "CrashProbe.ofx.bundle" / "Contents" / "Linux-x86-64" / "CrashProbe.ofx";
  void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // Not loaded into this process (the plug-in search loads it in its own): nothing of it ran here.
  if (handle == nullptr) return 0;
  using Count = int (*)();
  const auto count = reinterpret_cast<Count>(dlsym(handle, counter));
  const int calls = count ? count() : -1;
  dlclose(handle);
  return calls;
}

// How many render actions the counting plug-in has had in this process.
inline int countedPluginCalls(const std::filesystem::path& bundles) {
  return countedPluginCount(bundles, "ZelvoTestCountedCalls");
}

// How many instances of the counting plug-in were made in this process.
inline int countedPluginInstances(const std::filesystem::path& bundles) {
  return countedPluginCount(bundles, "ZelvoTestCountedInstances");
}

enum class CrashRecord { None, Certain, Uncertain };

// One record of the crash list: the plug-in crashed the host in `action` an hour ago (or only may
// have, beside another plug-in), in the plug-in version `version` ("" for a record naming none).
struct RecordedCrash {
  std::string pluginId;
  CrashRecord record = CrashRecord::Certain;
  std::string action = "OfxImageEffectActionRender";
  std::string version = "1.0";
};

// The crash list as the crash trail keeps it, one tab-separated record a line.
inline void writeCrashList(const std::vector<RecordedCrash>& crashes) {
  const std::int64_t anHourAgo = std::int64_t(std::time(nullptr)) - 3600;
  {
    std::ofstream list(quenmarkSupportDirectory() / "crashes.txt");
    for (const RecordedCrash& c : crashes)
      if (c.record != CrashRecord::None)
        list << c.pluginId << "\t" << c.action << "\t2026-12-24 10:00:00\t\tclipGetImage Source\tt3\t"
             << (c.record == CrashRecord::Certain ? "1\t" : "0\tcom.example.Other") << "\t0.29.0\t"
             << c.version << "\t" << anHourAgo << "\n";
  }
  // The list is kept in memory for a few seconds; rewriting it through the crash trail refreshes that.
  crashtrail::forgetCrash("com.example.none");
  // Reports an earlier case cleared hold nothing back in this one.
  crashtrail::applyClearedReports();
}

inline void writeCrashListOf(const std::string& pluginId, CrashRecord record,
                             const std::string& action = "OfxImageEffectActionRender") {
  writeCrashList({{pluginId, record, action}});
}

}  // namespace nuvrel::testing
