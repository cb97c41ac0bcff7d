// The keyframe panel driven as a user drives it, over the demo graph's built-in nodes: dragging,
// marquee, the key menu, double-click, the filter kept in viewer.ini, Delete, and the picture of
// the panel in a real window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "EditorFixture.h"
#include "engine/editor/core/PngWriter.h"
#include "engine/editor/keys/KeyWriting.h"

namespace nuvrel::editor::testing {
namespace {

class KeyframePanelTest : public EditorFixture {
 protected:
  void SetUp() override {
    source.count = 48;
    open();
    editor->keyframesOpen = true;
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == "com.quenmark.Color") color = node.id;
    ASSERT_NE(color, 0u);
  }
  Param& saturation() { return *findParam(*editor->renderer.instance(color), "saturation"); }
  void keySaturation(const KeyMap& keys) {
    editor->setKeys(*editor->renderer.instance(color), saturation(), keys, nullptr);
  }
  ImVec2 keyAt(double t) {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, keyAnchor(color, "saturation", t), centre)) << "key " << t;
    return centre;
  }
  // Screen pixels per frame on the track, from two drawn keys.
  float perFrame(double a, double b) { return (keyAt(b).x - keyAt(a).x) / float(b - a); }
  // Presses at `from`, moves to `to` and lets go, a frame at each step.
  void drag(ImVec2 from, ImVec2 to) {
    ui.mouseMove(from);
    frames();
    ui.mouseButton(0, true);
    frames();
    ui.mouseMove(to);
    frames(2);
    ui.mouseButton(0, false);
    frames();
  }
  std::vector<double> keyTimes() {
    std::vector<double> out;
    for (const auto& key : saturation().keys) out.push_back(key.first);
    return out;
  }

  std::uint32_t color = 0;
};

TEST_F(KeyframePanelTest, DraggingAKeyMovesItByWholeFrames) {
  keySaturation({{10, {0.5}}, {20, {1.5}}});
  frames(2);
  const ImVec2 from = keyAt(10);
  const float dx = perFrame(10, 20);
  drag(from, {from.x + 3.3f * dx, from.y});
  EXPECT_EQ(keyTimes(), (std::vector<double>{13, 20}));
  EXPECT_EQ(saturation().keys.at(13), std::vector<double>{0.5});
  EXPECT_EQ(editor->keyState.selectedKeys, (std::set<KeyRef>{{color, "saturation", 13}}));
  EXPECT_EQ(editor->graph.findNode(color)->params.at("saturation").keys.front().time, 13);

  // Dropped onto another key of the row: both stay where they were.
  frames();
  const ImVec2 again = keyAt(13);
  drag(again, {again.x + 7 * dx, again.y});
  EXPECT_EQ(keyTimes(), (std::vector<double>{13, 20}));
}

TEST_F(KeyframePanelTest, AMarqueeSelectsTheKeysInsideIt) {
  keySaturation({{10, {0.5}}, {20, {1.5}}, {30, {1}}});
  frames(2);
  const float dx = perFrame(10, 20);
  const ImVec2 start{keyAt(10).x - 2 * dx, keyAt(10).y - 4};
  drag(start, {keyAt(20).x + dx, start.y + 8});
  EXPECT_EQ(editor->keyState.selectedKeys,
            (std::set<KeyRef>{{color, "saturation", 10}, {color, "saturation", 20}}));

  // A click on empty track without Shift empties the selection.
  ui.click(start, drawer());
  frames();
  EXPECT_TRUE(editor->keyState.selectedKeys.empty());
}

TEST_F(KeyframePanelTest, TheKeyMenuSetsTheEaseOfTheRightClickedKey) {
  keySaturation({{10, {0.5}}, {20, {1.5}}});
  frames(2);
  ui.click(keyAt(10), drawer(), 1);
  frames();
  ImVec2 item;
  ASSERT_TRUE(editor->keyMenuItemPosition("Ease In", &item));
  ui.click(item, drawer());
  frames();
  EXPECT_EQ(saturation().easeAt(10), 1);
  EXPECT_EQ(saturation().easeAt(20), 0);
  EXPECT_FALSE(editor->keyMenuItemPosition("Ease In", &item)) << "the menu closed";
}

TEST_F(KeyframePanelTest, DoubleClickOnARowAddsAKeyThereAndDeleteTakesSelectedKeysAway) {
  keySaturation({{10, {0.5}}, {20, {1.5}}});
  frames(2);
  const ImVec2 at{keyAt(10).x + 5 * perFrame(10, 20), keyAt(10).y};
  ui.click(at, drawer());
  ui.click(at, drawer());
  frames();
  EXPECT_EQ(keyTimes(), (std::vector<double>{10, 15, 20}));
  EXPECT_DOUBLE_EQ(saturation().keys.at(15)[0], 1.0) << "the value the setting had there";

  ui.click(keyAt(15), drawer());
  frames();
  EXPECT_EQ(editor->keyState.selectedKeys, (std::set<KeyRef>{{color, "saturation", 15}}));
  EXPECT_EQ(editor->currentFrame, 15);
  ui.keyState(im::Key_Delete, true);
  frames();
  ui.keyState(im::Key_Delete, false);
  frames();
  EXPECT_EQ(keyTimes(), (std::vector<double>{10, 20}));
  EXPECT_EQ(editor->keyState.keyNotice, "Deleted 1 key");
}

TEST_F(KeyframePanelTest, TheFilterSurvivesClosingAndReopening) {
  frames(2);
  ASSERT_TRUE(click("keys.filter"));
  frames();
  ASSERT_TRUE(click("keys.filter.Selected Node Only"));
  frames();
  EXPECT_TRUE(editor->keyFilter);
  open();
  EXPECT_TRUE(editor->keyFilter);
}

TEST_F(KeyframePanelTest, AKeyedColorCorrectionRendersItsKeyedValueOnEachFrame) {
  keySaturation({{0, {0.0}}, {10, {2.0}}});
  auto picture = std::make_shared<ImageBuffer>(8, 6);
  for (std::size_t i = 0; i < picture->pixels.size(); ++i)
    picture->pixels[i] = i % 4 == 3 ? 1.0f : 0.2f + 0.2f * float(i % 4);
  editor->renderer.setProject(ProjectSettings{8, 6, 1.0, 24.0, 48.0});
  std::string error;
  const ImagePtr grey = editor->renderer.render(0.0, {{"Source", picture}}, &error, color);
  ASSERT_TRUE(grey) << error;
  const ImagePtr vivid = editor->renderer.render(10.0, {{"Source", picture}}, &error, color);
  ASSERT_TRUE(vivid) << error;
  // Saturation 0 on frame 0 and 2 on frame 10: blue and red of the first pixel lie far further
  // apart on frame 10 than on frame 0, whatever the node's other settings add to both.
  const float* g = grey->pixels.data();
  const float* v = vivid->pixels.data();
  EXPECT_GT(std::abs(v[2] - v[0]), std::abs(g[2] - g[0]) + 0.2f)
      << g[0] << " " << g[2] << " / " << v[0] << " " << v[2];
}

// A window's content over one editor, as the dialog gives it.
class PanelWindow final : public EditorWindowContent {
 public:
  explicit PanelWindow(GraphEditor& editor) : editor_(editor) {}
  bool draw(TextureHost& host) override { return editor_.draw(host); }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }

 private:
  GraphEditor& editor_;
};

// Drawn into a real window under a virtual X server: the picture is kept beside the test program.
TEST(OnDisplayKeyframes, ThePanelShowsKeysOnSeveralRowsOfSeveralNodes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.count = 48;
  GraphEditor editor(builtinCatalog(), zelvhost::demoGraph(), source, 12);
  editor.keyframesOpen = true;
  int rows = 0;
  for (const Node& node : editor.graph.nodes) {
    EffectInstance* instance = editor.renderer.instance(node.id);
    if (!instance) continue;
    int keyed = 0;
    for (const auto& param : instance->handle->paramSet.params) {
      if (!keyable(*param) || keyed == 3) continue;
      const std::vector<double> v = param->valueAt(0);
      editor.setKeys(*instance, *param, {{4.0 + 2 * rows, v}, {20.0 + 3 * rows, v}, {40, v}}, nullptr);
      editor.keyState.selectedKeys.insert({node.id, param->name, 40});
      ++keyed;
      ++rows;
    }
    if (node.plugin.id == "com.quenmark.Blur") editor.selectedNode = node.id;
  }
  ASSERT_GE(rows, 6);
  const std::filesystem::path shot =
      std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor" / "keyframes-screenshot.png";
  std::filesystem::remove(shot);
  PanelWindow window(editor);
  EditorWindowOptions options;
  options.maxFrames = 8;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  runEditorWindow(window, options);
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), std::uintmax_t(10000));
}

}  // namespace
}  // namespace nuvrel::editor::testing
