#pragma once

// What the editor's benchmarks share: a HOME of their own (preferences, recovery files and the
// crash trail go below it, never into the real one), one catalog of the built-ins and their
// windows.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/ofxhost/PluginCatalog.h"
#include "platform/window/GlWindow.h"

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

// A window for a benchmark's OpenGL work. The first call also opens a small one that stays open
// until the process ends: the X server then keeps this program as a client from one benchmark's
// window to the next. A server started by a plain `xvfb-run` resets when its last client leaves
// and refuses connections for a moment while it does ("Failed to open display").
inline std::unique_ptr<window::GlWindow> openBenchWindow(std::string* error) {
  [[maybe_unused]] static const window::GlWindow* const kept =
      window::GlWindow::open({"bench display", 64, 64, 0, 0}, nullptr).release();
  return window::GlWindow::open({"bench", 320, 200, 0, 0}, error);
}

}  // namespace nuvrel::bench
