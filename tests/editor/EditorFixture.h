#pragma once

// A whole editor without a screen: the built-in plug-ins, a fake clip, a texture host that keeps
// what it was given, a headless UI and one GraphEditor over the demo graph (or any graph). HOME
// points into a fresh folder for the fixture's life, so settings, preferences and recovery files
// never touch the user's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EditorFakes.h"
#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/HeadlessUi.h"
#include "tools/zelvo-host/DemoGraph.h"

namespace nuvrel::editor::testing {

// How long a test waits for a picture the editor renders on its background threads: far beyond a
// render's time on a machine busy with other work, so that reaching it means the picture never came.
inline constexpr double kPictureWaitSeconds = 180.0;

// One catalog of the built-ins for the whole test process: background workers may outlive an
// editor for a moment and still use it.
inline PluginCatalog& builtinCatalog() {
  static PluginCatalog* catalog = [] {
    auto* made = new PluginCatalog;
    made->addBuiltins();
    return made;
  }();
  return *catalog;
}

#ifdef ZELVO_OFX_TEST_BUNDLES
// One catalog of the test bundles in one folder of ZELVO_OFX_TEST_BUNDLES ("graph", "crashes", ...)
// for the whole test process, for the same reason.
inline PluginCatalog& testBundleCatalog(const std::string& folder) {
  static std::mutex lock;
  // Never destroyed, like the catalogs: the leak check finds them still held at exit.
  static auto* catalogs = new std::map<std::string, PluginCatalog*>;
  std::lock_guard<std::mutex> hold(lock);
  PluginCatalog*& catalog = (*catalogs)[folder];
  if (catalog == nullptr) {
    catalog = new PluginCatalog;
    catalog->scan({std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / folder});
  }
  return *catalog;
}
#endif

// Remembers every picture uploaded, converted exactly as the window's textures convert it.
class RecordingTextureHost final : public TextureHost {
 public:
  std::uint64_t upload(const ImageBuffer& picture, std::uint64_t previous,
                       const ViewerTransform& transform) override {
    const std::uint64_t handle = previous != 0 ? previous : ++lastHandle;
    pixels[handle] = toDisplayRGBA8(picture, transform);
    sizes[handle] = {picture.width, picture.height};
    ++uploads;
    return handle;
  }
  void release(std::uint64_t handle) override {
    pixels.erase(handle);
    sizes.erase(handle);
  }

  std::map<std::uint64_t, std::vector<std::uint8_t>> pixels;
  std::map<std::uint64_t, std::pair<int, int>> sizes;
  std::uint64_t lastHandle = 0;
  int uploads = 0;
};

// Points HOME at a fresh folder until destroyed.
class TemporaryHome {
 public:
  TemporaryHome() {
    std::random_device random;
    path = std::filesystem::temp_directory_path() / ("zelvo-editor-home-" + std::to_string(random()));
    std::filesystem::create_directories(path);
    if (const char* home = std::getenv("HOME")) saved = home;
    setenv("HOME", path.c_str(), 1);
  }
  ~TemporaryHome() {
    setenv("HOME", saved.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  std::filesystem::path path;
  std::string saved;
};

class EditorFixture : public ::testing::Test {
 protected:
  // Builds the editor; call again to reopen over another graph (the previous editor ends first).
  void open(Graph graph = zelvhost::demoGraph(), int startFrame = 0) {
    editor.reset();
    editor = std::make_unique<GraphEditor>(builtinCatalog(), std::move(graph), source, startFrame);
  }
  // UI frames of the editor; the input set on `ui` so far applies.
  void frames(int count = 1) { ui.frames(count, drawer()); }
  // Clicks a named item of the editor as a user would; false when it was not drawn last frame.
  bool click(const std::string& anchor, int button = 0) {
    return ui.clickAnchor(editor->uiPositions, anchor, drawer(), button);
  }
  HeadlessUi::Draw drawer() {
    return [this] { editor->draw(textures); };
  }
  // Draws frames until `done` holds after one (the renderer and the frame source work on threads of
  // their own, so it may take many under load); false when that takes longer than `seconds`.
  bool framesUntil(const std::function<bool()>& done, double seconds = 120.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Draws frames until every shown viewer holds its wanted picture, uploaded (the renderer works
  // on its own thread); false when that takes longer than `seconds`.
  bool waitForViewers(double seconds = kPictureWaitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      bool ready = true;
      for (int i = 0; i < (editor->dual ? 2 : 1); ++i) {
        const ViewerSlot& slot = editor->viewerSlots[i];
        ready &= slot.picture && slot.shown == slot.wanted && slot.texture != 0 && !slot.needsUpload;
      }
      if (ready) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return false;
  }

  void TearDown() override {
    if (editor) editor->releaseUiResources(textures);
    editor.reset();
  }

  TemporaryHome home;
  FakePlatform platform;
  FakeFrameSource source;
  RecordingTextureHost textures;
  HeadlessUi ui;
  std::unique_ptr<GraphEditor> editor;
};

}  // namespace nuvrel::editor::testing
