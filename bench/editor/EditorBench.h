#pragma once

// What the editor's benchmarks share: a HOME of their own (preferences, recovery files and the
// crash trail go below it, never into the real one), one catalog of the built-ins and their
// windows.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/editor/core/FrameSource.h"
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

// A clip of one grey frame: the graph panel never asks for pictures.
class StillSource final : public editor::FrameSource {
 public:
  int frameCount() const override { return 1; }
  ImagePtr frame(int index) override { return inputFrame("Source", index); }
  ImagePtr inputFrame(const std::string&, int) override { return std::make_shared<ImageBuffer>(64, 36); }
  double frameRate() const override { return 24.0; }
  std::pair<int, int> frameSize() const override { return {64, 36}; }
  double displayAspect() const override { return 0.0; }
  std::string info() const override { return "still"; }
  std::vector<std::string> fetchModes() const override { return {}; }
  int fetchMode() const override { return 0; }
  void setFetchMode(int) override {}
  int frameGeneration() const override { return 0; }
  std::string frameWarning() const override { return {}; }
  std::string projectName() const override { return "bench"; }
  std::string clipLutName() const override { return {}; }
  std::string sessionKey() const override { return "bench-editor"; }
  void storeLiveSave(editor::LiveSave) override {}
};

}  // namespace nuvrel::bench
