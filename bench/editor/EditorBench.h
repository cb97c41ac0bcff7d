#pragma once

// What the editor's benchmarks share: a HOME of their own (preferences, recovery files and the
// crash trail go below it, never into the real one) and one catalog of the built-ins.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ofxhost/PluginCatalog.h"

namespace nuvrel::bench {

inline bool useBenchHome(const std::string& name) {
  const auto home = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("ZELV_NO_CRASH_HANDLER", "1", 1);
  return true;
}

// Background workers may outlive an editor for a moment: the catalog lives as long as the process.
inline PluginCatalog& builtinCatalog() {
  static PluginCatalog* made = [] {
    auto* catalog = new PluginCatalog;
    catalog->addBuiltins();
    return catalog;
  }();
  return *made;
}

}  // namespace nuvrel::bench
