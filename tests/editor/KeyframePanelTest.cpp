// The keyframe panel driven as a user drives it, over the demo graph's built-in nodes: dragging,
// marquee, the key menu, double-click, the filter kept in viewer.ini, Delete, and the picture of
// the panel in a real window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ClosingWindow.h"
#include "DrawnText.h"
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
  ImVec2 keyAt(double t, const std::string& setting = "saturation") {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, keyAnchor(color, setting, t), centre))
        << setting << " key " << t;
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
    for (const auto& key : saturation().keys()) out.push_back(key.first);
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
  EXPECT_EQ(saturation().keys().at(13), std::vector<double>{0.5});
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
  EXPECT_DOUBLE_EQ(saturation().keys().at(15)[0], 1.0) << "the value the setting had there";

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

TEST_F(KeyframePanelTest, DeletingKeysOfTwoSettingsIsOneUndoStep) {
  double now = 1000.0;
  editor->undoHistory.clock = [&now] { return now; };
  frames(2);
  Param& contrast = *findParam(*editor->renderer.instance(color), "contrast");
  const KeyMap saturationKeys{{10, {0.5}}, {20, {1.5}}, {30, {1.0}}};
  const KeyMap contrastKeys{{10, {0.8}}, {20, {1.2}}, {30, {1.4}}};
  const EaseMap contrastEases{{10, 1}, {20, 2}};
  keySaturation(saturationKeys);
  editor->setKeys(*editor->renderer.instance(color), contrast, contrastKeys, &contrastEases);
  now += 1.5;  // the user settles: the keyed state becomes a step of its own
  frames(2);

  // A marquee over frames 10 and 20 of both rows, then Delete.
  const float dx = perFrame(10, 20);
  const float top = std::min(keyAt(10).y, keyAt(10, "contrast").y) - 4;
  const float bottom = std::max(keyAt(10).y, keyAt(10, "contrast").y) + 4;
  drag({keyAt(10).x - 2 * dx, top}, {keyAt(20).x + dx, bottom});
  ASSERT_EQ(editor->keyState.selectedKeys.size(), 4u);
  ui.keyState(im::Key_Delete, true);
  frames();
  ui.keyState(im::Key_Delete, false);
  frames();
  ASSERT_EQ(keyTimes(), (std::vector<double>{30}));
  ASSERT_EQ(contrast.keys().size(), 1u);
  EXPECT_EQ(editor->keyState.keyNotice, "Deleted 4 keys");

  ui.pressChord(im::Mod_Ctrl | im::Key_Z, drawer());
  Param& contrastBack = *findParam(*editor->renderer.instance(color), "contrast");
  EXPECT_EQ(saturation().keys(), saturationKeys);
  EXPECT_EQ(contrastBack.keys(), contrastKeys);
  for (const double t : {10.0, 20.0, 30.0}) {
    EXPECT_EQ(contrastBack.easeAt(t), t == 10 ? 1 : t == 20 ? 2 : 0) << t;
    EXPECT_EQ(saturation().easeAt(t), 0) << t;
  }
  const ParamMap& stored = editor->graph.findNode(color)->params;
  EXPECT_EQ(stored.at("saturation").keys.size(), 3u);
  EXPECT_EQ(stored.at("contrast").keys.size(), 3u);

  // The step before the deletion is the opened graph, with neither setting keyed.
  ui.pressChord(im::Mod_Ctrl | im::Key_Z, drawer());
  EXPECT_TRUE(saturation().keys().empty());
  EXPECT_TRUE(findParam(*editor->renderer.instance(color), "contrast")->keys().empty());
  EXPECT_TRUE(editor->capturedGraph().sameAs(editor->openedGraph));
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

TEST_F(KeyframePanelTest, EmptyRowsSayWhyInWholeSentencesInsideANarrowPanel) {
  struct Case {
    const char* what;
    bool nodes;   // the demo graph, else Input -> Output only
    bool filter;  // "Selected Node Only" with nothing selected
    const char* text;
  };
  const Case cases[] = {
      {"nodes without keys", true, false,
       "No keyframes. Click the diamond next to a setting in the inspector, or press '."},
      {"no node at all", false, false,
       "Add a node to the graph, then key its settings with the diamonds in the inspector."},
      {"only the selected node, none selected", true, true, "Select a node to see its keyframes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.nodes ? zelvhost::demoGraph() : Graph::makeFilterGraph());
    editor->keyframesOpen = true;
    editor->keyFilter = c.filter;
    editor->graphWidthRatio = 0.2f;
    frames(3);
    const std::string text = drawnText(ui, drawer());
    EXPECT_NE(text.find(withoutSpaces(c.text)), std::string::npos) << "not all drawn: " << text;
    ImGuiWindow* rows = drawnWindow("##keyrows");
    ASSERT_NE(rows, nullptr);
    EXPECT_LE(rows->DC.CursorMaxPos.x, rows->WorkRect.Max.x + 0.5f) << "a line runs past the panel's edge";
  }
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

// A window's content over one editor, as the dialog gives it, that closes itself once the viewer
// has shown its rendered picture for a whole frame: the screenshot is that frame.
class PanelWindow final : public EditorWindowContent {
 public:
  explicit PanelWindow(GraphEditor& editor) : editor_(editor) {}
  bool draw(TextureHost& host) override {
    if (editor_.draw(host)) return true;
    // The tab's "Rendering…" is drawn before the viewer takes a finished picture, so the frame
    // after the one that took it is the first to show neither.
    const bool shown = !editor_.viewerPending(0) && editor_.viewerSlots[0].texture != 0;
    if (shown && pictureShown) {
      editor_.cancel(Closed::SmokeTest);
      return true;
    }
    pictureShown = shown;
    return false;
  }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }

  bool pictureShown = false;

 private:
  GraphEditor& editor_;
};

// Drawn into a real window under a virtual X server: the picture is kept beside the test program,
// with where the panel drew each key, row and node header, for check_keyframes_screenshot.py.
TEST(OnDisplayKeyframes, ThePanelShowsKeysOnSeveralRowsOfSeveralNodes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.count = 48;
  GraphEditor editor(builtinCatalog(), zelvhost::demoGraph(), source, 12);
  editor.keyframesOpen = true;
  struct Line {
    std::uint32_t node;
    std::string anchor;
  };
  std::vector<Line> lines;
  std::vector<std::pair<std::string, bool>> keys;  // anchor, selected
  std::uint32_t blur = 0;
  int rows = 0;
  for (const Node& node : editor.graph.nodes) {
    EffectInstance* instance = editor.renderer.instance(node.id);
    if (!instance) continue;
    int keyed = 0;
    for (const auto& param : instance->handle->paramSet.params) {
      // Two settings a node keep every row inside the panel at this window size.
      if (!keyable(*param) || keyed == 2) continue;
      if (keyed == 0) lines.push_back({node.id, "keys.node." + std::to_string(node.id)});
      const std::vector<double> v = param->valueAt(0);
      const KeyMap times{{4.0 + 2 * rows, v}, {18.0 + 3 * rows, v}, {40, v}};
      editor.setKeys(*instance, *param, times, nullptr);
      editor.keyState.selectedKeys.insert({node.id, param->name, 40});
      for (const auto& key : times)
        keys.emplace_back(keyAnchor(node.id, param->name, key.first), key.first == 40);
      lines.push_back({node.id, "keys.row." + std::to_string(node.id) + "." + param->name});
      ++keyed;
      ++rows;
    }
    if (node.plugin.id == "com.quenmark.Blur") blur = node.id;
  }
  ASSERT_GE(rows, 6);
  ASSERT_NE(blur, 0u);
  // Selected as a click on its header in the panel asks for it: the graph view takes the request
  // once it has placed the node, and from then on its own selection is the editor's.
  editor.pendingSelect = blur;
  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const std::filesystem::path shot = folder / "keyframes-screenshot.png";
  const std::filesystem::path where = folder / "keyframes-screenshot.json";
  std::filesystem::remove(shot);
  std::filesystem::remove(where);
  PanelWindow window(editor);
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the viewer showed no picture within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_TRUE(window.pictureShown) << "the window closed before the viewer showed its picture";
  EXPECT_EQ(editor.selectedNode, blur);

  // The centres the last frame drew them at, in window points (the window's pixels at scale 1).
  const auto centre = [&](const std::string& anchor) {
    const auto found = editor.uiPositions.find(anchor);
    EXPECT_NE(found, editor.uiPositions.end()) << anchor;
    return found == editor.uiPositions.end()
               ? nlohmann::json()
               : nlohmann::json{{"x", found->second.first.x}, {"y", found->second.first.y}};
  };
  nlohmann::json report{{"keys", nlohmann::json::array()}, {"lines", nlohmann::json::array()}};
  for (const auto& [anchor, selected] : keys) {
    nlohmann::json key = centre(anchor);
    key["selected"] = selected;
    report["keys"].push_back(key);
  }
  for (const Line& line : lines) {
    nlohmann::json entry = centre(line.anchor);
    entry["header"] = line.anchor.rfind("keys.node.", 0) == 0;
    entry["selectedNode"] = line.node == blur;
    report["lines"].push_back(entry);
  }
  const ViewerSlot& viewer = editor.viewerSlots[0];
  report["picture"] = {viewer.imageMin.x, viewer.imageMin.y, viewer.imageMax.x, viewer.imageMax.y};
  std::ofstream(where) << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
