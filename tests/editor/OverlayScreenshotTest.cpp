// The curves editor over its histogram and the Corner Pin's handles over the viewer, drawn into a
// real window under a virtual X server. Each picture is kept beside the test program with where
// the test drew things, for check_overlays_screenshot.py.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "ClosingWindow.h"
#include "EditorFixture.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor::testing {
namespace {

// The editor's window, plus a panel of its own drawn over it, closed one frame after the viewer
// first shows its rendered picture (and the histogram has had time to be counted).
class ShotWindow final : public EditorWindowContent {
 public:
  ShotWindow(GraphEditor& editor, std::function<void()> panel) : editor_(editor), panel_(std::move(panel)) {}
  // Draws the editor first and the panel second, so the panel lands on top and can read the
  // positions the editor has just recorded. Returns true once the window is finished, either
  // because the editor ended by itself or because the picture has been up long enough.
  bool draw(TextureHost& host) override {
    if (editor_.draw(host)) return true;
    if (panel_) panel_();
    // A viewer that is not pending may still have no texture, so both conditions are needed.
    const bool shown = !editor_.viewerPending(0) && editor_.viewerSlots[0].texture != 0;
    // Counts consecutive frames only: if the viewer goes pending again at 12, the count restarts
    // from 0 and another 20 shown frames are needed.
    shownFrames = shown ? shownFrames + 1 : 0;
    if (shownFrames >= 20) {
      editor_.cancel(Closed::SmokeTest);
      return true;
    }
    return false;
  }
  void cancel(Closed reason) override { editor_.cancel(reason); }
  bool requestCancel(Closed reason) override { return editor_.requestCancel(reason); }
  bool savedWindowSize(int&, int&) override { return false; }
  void saveWindowSize(int, int) override {}
  void releaseUiResources(TextureHost& host) override { editor_.releaseUiResources(host); }
  bool accepted() const override { return editor_.accepted; }

  int shownFrames = 0;

 private:
  // Held by reference, so the editor must outlive this window.
  GraphEditor& editor_;
  std::function<void()> panel_;
};

// Splices a built-in effect in after the graph's Input node and returns the new node's id. The
// version comes from the catalog entry with the same identifier; without a match the node keeps
// its default version.
std::uint32_t addAfterInput(Graph& graph, const char* pluginId) {
  std::uint32_t input = 0;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input) input = n.id;
  Node node;
  node.kind = NodeKind::Effect;
  node.plugin.id = pluginId;
  for (const PluginInfo& info : builtinCatalog().plugins)
    if (info.identifier == pluginId) {
      node.plugin.major = info.versionMajor;
      node.plugin.minor = info.versionMinor;
    }
  node.plugin.label = node.name = pluginId;
  return graph.insertAfter(input, node);
}

std::filesystem::path shotFolder() { return std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor"; }

bool runShot(ShotWindow& window, const std::filesystem::path& shot) {
  // Clearing the previous picture first means the existence check below can only succeed on one
  // written by this run.
  std::filesystem::remove(shot);
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the viewer showed no picture within " << kWindowWait.count() << " s";
  return std::filesystem::exists(shot);
}

TEST(OnDisplayOverlays, TheCurvesEditorOverItsHistogram) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.width = 160;
  source.height = 90;
  Graph graph = Graph::makeFilterGraph();
  const std::uint32_t id = addAfterInput(graph, "com.quenmark.Curves");
  GraphEditor editor(builtinCatalog(), graph, source, 0);
  // Left unselected, the inspector does not draw a second editor of the same curves.
  EffectInstance& instance = *editor.renderer.instance(id);
  Param& curves = *instance.handle->paramSet.find("curves");
  // A copy, so it stays valid whatever the edits below do to the graph's nodes; the panel looks
  // the node up afresh on each frame instead.
  const Node node = *editor.graph.findNode(id);
  // An S curve on RGB, a lift on Red.
  editor.setCurve(node, instance, curves, 0, {{0, 0}, {0.25, 0.15}, {0.75, 0.85}, {1, 1}});
  editor.setCurve(node, instance, curves, 1, {{0, 0.2}, {1, 1}});
  nlohmann::json report;
  ShotWindow window(editor, [&] {
    // The panel spans 760 to 1260 across and 300 to 685 down, inside the 1280 by 720 window, and
    // the flags keep it there.
    ImGui::SetNextWindowPos(ImVec2(760, 300));
    ImGui::SetNextWindowSize(ImVec2(500, 385));
    ImGui::Begin("Curves", nullptr,
                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    editor.drawCurvesParam(*editor.graph.findNode(id), instance, curves);
    ImGui::End();
    ImVec2 centre;
    // The recorded position is a centre, so 112 points each way gives a 224 point square as left,
    // top, right, bottom. A centre of (900, 500) gives 788, 388, 1012, 612.
    if (uiPosition(editor.uiPositions, "curves.graph." + std::to_string(id), centre))
      report["graph"] = {centre.x - 112.0f, centre.y - 112.0f, centre.x + 112.0f, centre.y + 112.0f};
    // Overwritten on each frame, so the report ends with the state of the last one drawn.
    report["histogram"] = editor.curvesHistogram(id) != nullptr;
  });
  const std::filesystem::path shot = shotFolder() / "curves-screenshot.png";
  ASSERT_TRUE(runShot(window, shot));
  EXPECT_TRUE(report.value("histogram", false)) << "the histogram was counted";
  // Repeats the RGB points set above, which must be kept equal to them; the Red lift is not
  // reported.
  report["curve"] = {{0, 0}, {0.25, 0.15}, {0.75, 0.85}, {1, 1}};
  std::ofstream(shotFolder() / "curves-screenshot.json") << report.dump(1);
}

TEST(OnDisplayOverlays, TheCornerPinHandlesOverItsPicture) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  source.width = 160;
  source.height = 90;
  Graph graph = Graph::makeFilterGraph();
  const std::uint32_t id = addAfterInput(graph, "com.quenmark.CornerPin");
  GraphEditor editor(builtinCatalog(), graph, source, 0);
  editor.selectedNode = editor.pendingSelect = id;
  EffectInstance& instance = *editor.renderer.instance(id);
  // Offsets in frame pixels from each corner's resting place, in the same order as the names and
  // the frame corners below: bottom left, bottom right, top right, top left.
  const Vec2 offsets[4] = {{12, 8}, {-30, 14}, {-8, -10}, {20, -18}};
  const char* names[4] = {"cornerBL", "cornerBR", "cornerTR", "cornerTL"};
  for (int i = 0; i < 4; ++i)
    editor.setParam(*editor.graph.findNode(id), instance, names[i],
                    ParamValue{"OfxParamTypeDouble2D", {offsets[i].x, offsets[i].y}, {}, {}});
  nlohmann::json report;
  // This panel draws nothing; it only measures where the handles belong, from the picture
  // rectangle of the frame just drawn.
  ShotWindow window(editor, [&] {
    const ViewerSlot& slot = editor.viewerSlots[0];
    nlohmann::json corners = nlohmann::json::array();
    const Vec2 frame[4] = {{0, 0}, {160, 0}, {160, 90}, {0, 90}};
    for (int i = 0; i < 4; ++i) {
      // Frame y grows upwards and screen y downwards, hence the subtraction from imageMax.y. The
      // bottom right corner moves to (130, 14), which is 0.8125 of the picture's width from the
      // left and about 0.156 of its height above the bottom.
      const double x = frame[i].x + offsets[i].x, y = frame[i].y + offsets[i].y;
      corners.push_back({slot.imageMin.x + x / 160.0 * (slot.imageMax.x - slot.imageMin.x),
                         slot.imageMax.y - y / 90.0 * (slot.imageMax.y - slot.imageMin.y)});
    }
    report["corners"] = corners;
  });
  const std::filesystem::path shot = shotFolder() / "cornerpin-screenshot.png";
  ASSERT_TRUE(runShot(window, shot));
  std::ofstream(shotFolder() / "cornerpin-screenshot.json") << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
