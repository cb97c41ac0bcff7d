#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

#include "EditorFakes.h"
#include "engine/editor/core/EditorWindow.h"
#include "engine/editor/core/GlTextures.h"
#include "engine/editor/core/PlatformServices.h"
#include "platform/window/GlWindow.h"

namespace nuvrel::editor {
namespace {

// An editor that counts its frames and closes when told to.
class CountingEditor final : public EditorWindowContent {
 public:
  bool draw(TextureHost&) override {
    ++frames;
    ImGui::Begin("counting");
    ImGui::Text("frame %d", frames);
    ImGui::End();
    return closed;
  }
  void cancel(Closed r) override {
    if (closed) return;
    closed = true;
    reason = r;
  }
  bool requestCancel(Closed r) override {
    cancel(r);
    return true;
  }
  bool savedWindowSize(int& w, int& h) override {
    w = 3000, h = 2000;
    return true;
  }
  void saveWindowSize(int w, int h) override { saved = {w, h}; }
  void releaseUiResources(TextureHost&) override { ++releases; }
  bool accepted() const override { return false; }

  int frames = 0;
  int releases = 0;
  bool closed = false;
  Closed reason = Closed::Open;
  std::pair<int, int> saved{0, 0};
};

TEST(WindowTest, ClosedReasonsReadAsTheLogWritesThem) {
  const std::pair<int, const char*> cases[] = {{0, "still open"},
                                               {1, "OK"},
                                               {2, "Cancel"},
                                               {3, "the window's close button"},
                                               {4, "ended by Media Composer (no OK or Cancel)"},
                                               {5, "closed by a smoke test"},
                                               {9, "?"}};
  for (const auto& [value, text] : cases) EXPECT_STREQ(closedText(Closed(value)), text) << value;
}

TEST(WindowTest, InitialSizeFitsTheScreenAndTheMinimum) {
  struct Case {
    bool remember;
    std::optional<WindowSize> saved, screen;
    WindowSize expected;
  };
  const Case cases[] = {
      {true, WindowSize{3000, 2000}, WindowSize{1920, 1050}, {1920, 1050}},
      {true, WindowSize{600, 400}, WindowSize{1920, 1050}, {800, 500}},
      {true, std::nullopt, WindowSize{1000, 700}, {1000, 700}},
      {true, std::nullopt, std::nullopt, {1400, 860}},
      {false, WindowSize{3000, 2000}, WindowSize{1000, 700}, {1400, 860}},
      {false, std::nullopt, std::nullopt, {1400, 860}},
  };
  for (const Case& c : cases) {
    EditorWindowOptions options;
    options.rememberSize = c.remember;
    const WindowSize size = initialWindowSize(options, c.saved, c.screen);
    EXPECT_EQ(size.width, c.expected.width);
    EXPECT_EQ(size.height, c.expected.height);
  }
  EditorWindowOptions small;
  small.width = 640, small.height = 480;
  EXPECT_EQ(initialWindowSize(small, std::nullopt, std::nullopt).width, 640) << "exact without rememberSize";
}

TEST(WindowTest, WithoutADisplayNoWindowOpensAndTheEditorStaysOpen) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  CountingEditor editor;
  EditorWindowOptions options;
  options.maxFrames = 3;
  EXPECT_FALSE(runEditorWindow(editor, options));
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(editor.frames, 0);
  EXPECT_EQ(editor.reason, Closed::Open);
}

// The tests below draw into a real window; ctest runs them under a virtual X server.
class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  }
};

TEST_F(OnDisplay, SmokeTestLimitClosesAfterItsFramesAndWritesTheScreenshot) {
  const std::filesystem::path shot = std::filesystem::temp_directory_path() / "zelvo-window-test.png";
  std::filesystem::remove(shot);
  CountingEditor editor;
  EditorWindowOptions options;
  options.maxFrames = 3;
  options.width = 900, options.height = 600;
  options.screenshotPath = shot.string();
  EXPECT_FALSE(runEditorWindow(editor, options));
  EXPECT_EQ(editor.frames, 3);
  EXPECT_EQ(editor.reason, Closed::SmokeTest);
  EXPECT_EQ(editor.releases, 1);
  EXPECT_EQ(editor.saved, std::make_pair(0, 0)) << "no size is stored without rememberSize";
  EXPECT_GT(std::filesystem::file_size(shot), std::uintmax_t(900 * 600 * 4));
  std::filesystem::remove(shot);
}

TEST_F(OnDisplay, RememberedSizeIsFittedToTheScreenAndStoredAgain) {
  CountingEditor editor;
  EditorWindowOptions options;
  options.rememberSize = true;
  options.maxFrames = 1;
  window::Rect area;
  ASSERT_TRUE(window::GlWindow::monitorWorkArea(area));
  runEditorWindow(editor, options);
  EXPECT_LE(editor.saved.first, area.width);
  EXPECT_LE(editor.saved.second, area.height);
  EXPECT_GE(editor.saved.first, kMinWindowWidth);
  EXPECT_LT(editor.saved.first, 3000);
}

// A panel opened from inside a frame runs frames of its own and hands the editor's frame back.
class PanelOpeningEditor final : public EditorWindowContent {
 public:
  bool draw(TextureHost&) override {
    ++frames;
    ImGui::Begin("outer");
    if (frames == 2) {
      ImGuiContext* before = ImGui::GetCurrentContext();
      ranModal = runModalFrames([this] {
        ImGui::Begin("panel");
        ImGui::Button("Choose");
        ImGui::End();
        nestedContext = ImGui::GetCurrentContext();
        return ++panelFrames == 3;
      });
      contextRestored = ImGui::GetCurrentContext() == before && nestedContext != before;
    }
    ImGui::Text("frame %d", frames);
    ImGui::End();
    return frames == 4;
  }
  void cancel(Closed) override {}
  bool requestCancel(Closed) override { return true; }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost&) override {}
  bool accepted() const override { return true; }

  int frames = 0;
  int panelFrames = 0;
  bool ranModal = false;
  bool contextRestored = false;
  ImGuiContext* nestedContext = nullptr;
};

TEST_F(OnDisplay, PanelFramesRunInsideAnEditorFrame) {
  PanelOpeningEditor editor;
  EXPECT_TRUE(runEditorWindow(editor, EditorWindowOptions{}));
  EXPECT_TRUE(editor.ranModal);
  EXPECT_EQ(editor.panelFrames, 3);
  EXPECT_EQ(editor.frames, 4);
  EXPECT_TRUE(editor.contextRestored);
  EXPECT_FALSE(runModalFrames([] { return true; })) << "no window runs any more";
}

TEST_F(OnDisplay, TexturesAreReusedForTheSameSizeAndReplacedForAnother) {
  std::string error;
  auto win = window::GlWindow::open({"textures", 320, 200, 0, 0}, &error);
  ASSERT_NE(win, nullptr) << error;
  GlTextures textures;
  const ViewerTransform plain;
  const std::uint64_t first = textures.upload(ImageBuffer(16, 8), 0, plain);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(textures.upload(ImageBuffer(16, 8), first, plain), first);
  const std::uint64_t other = textures.upload(ImageBuffer(8, 8), first, plain);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(textures.liveCount(), 1u) << "the old texture was released";
  EXPECT_EQ(textures.upload(ImageBuffer(0, 0), other, plain), 0u) << "nothing to show gives no texture";
  EXPECT_EQ(textures.liveCount(), 0u);
  const std::uint64_t last = textures.upload(ImageBuffer(4, 4), 0, plain);
  textures.release(last);
  textures.release(0);
  EXPECT_EQ(textures.liveCount(), 0u);
}

}  // namespace
}  // namespace nuvrel::editor
