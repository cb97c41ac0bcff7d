// The hue curves editor on a real Color Warper node, played with the mouse: a hue curve runs round
// the colour circle, so its points cross the graph's left and right edges, and leaving the graph
// above or below takes a point off until the mouse comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "OverlayTestSupport.h"

namespace nuvrel::editor::testing {
namespace {

using Points = std::vector<std::pair<double, double>>;

class HueCurvesEditorTest : public OverlayFixture {
 public:
  void SetUp() override {
    openWithNode("com.quenmark.ColorWarper");
    // Not selected, so the inspector leaves the node to the window below: one editor of the curves.
    editor->selectedNode = editor->pendingSelect = 0;
    extra = [this] {
      ImGui::SetNextWindowPos(ImVec2(20, 60));
      ImGui::SetNextWindowSize(ImVec2(520, 420));
      ImGui::Begin("Hue curves under test", nullptr,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
      width = ImGui::GetContentRegionAvail().x;
      const Node node = *editor->graph.findNode(nodeId);
      editor->drawHueCurvesParam(node, instance(), param("hueCurves"));
      ImGui::End();
    };
    frames(2);
    // The graph is as wide as the row and 0.42 of that high, between 84 and 150 points (scale 1).
    GW = std::max(width, 96.0f);
    GH = std::max(84.0f, std::min(150.0f, std::round(0.42f * GW)));
    ImVec2 centre;
    ASSERT_TRUE(uiPosition(editor->uiPositions, "huecurves.graph." + std::to_string(nodeId), centre));
    p0 = ImVec2(centre.x - GW / 2.0f, centre.y - GH / 2.0f);
  }

  // A point of the graph (hue 0..1 across, value 0..1 up) on screen.
  ImVec2 at(double x, double y) const { return ImVec2(float(p0.x + x * GW), float(p0.y + GH - y * GH)); }

  void click(ImVec2 p) { dragThrough(p, {}); }

  // The Hue vs Hue curve as the parameter holds it now.
  Points stored() {
    Points out;
    const Param& p = param("hueCurves");
    if (!p.curves().empty())
      for (const auto& [x, y] : p.curves()[0]) out.emplace_back(x, y);
    return out;
  }
  static void expectCurve(const Points& got, const Points& expected, double tolerance) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, expected[i].first, tolerance) << "point " << i;
      EXPECT_NEAR(got[i].second, expected[i].second, tolerance) << "point " << i;
    }
  }

  float width = 0.0f, GW = 0.0f, GH = 0.0f;
  ImVec2 p0;
};

TEST_F(HueCurvesEditorTest, APointDraggedPastTheLeftEdgeComesBackAtTheRightAsTheLastPoint) {
  click(at(0.5, 0.5));
  expectCurve(stored(), {{0.5, 0.5}}, 1.0 / GW);
  // A press at the left edge adds red (hue 0) as the first point and drags it 30 points further left.
  const ImVec2 edge = at(0.0, 0.5);
  dragThrough(edge, {ImVec2(edge.x - 10.0f, edge.y), ImVec2(edge.x - 30.0f, edge.y)});
  expectCurve(stored(), {{0.5, 0.5}, {1.0 - 30.0 / GW, 0.5}}, 1.0 / GW);
  EXPECT_EQ(editor->hueCurvesViews[nodeId].selected, 1) << "the selection follows the point round";
  EXPECT_EQ(editor->warperDrag.node, 0u) << "the release ends the drag";
}

TEST_F(HueCurvesEditorTest, LeavingTheGraphAboveTakesThePointOffUntilTheMouseComesBack) {
  click(at(0.5, 0.5));
  const ImVec2 point = at(0.5, 0.5);
  // 13 points above the graph: beyond the 12 that a drag may stray.
  const ImVec2 above(point.x, p0.y - 13.0f);
  ui.mouseMove(point);
  frames(1);
  ui.mouseButton(0, true);
  frames(1);
  ui.mouseMove(ImVec2(point.x, p0.y - 6.0f));
  frames(1);
  ASSERT_EQ(stored().size(), 1u) << "6 points above the graph the point stays";
  ui.mouseMove(above);
  frames(1);
  EXPECT_TRUE(stored().empty()) << "13 points above the graph the point is off";
  ui.mouseMove(at(0.5, 0.75));
  frames(1);
  ui.mouseButton(0, false);
  frames(1);
  expectCurve(stored(), {{0.5, 0.75}}, 1.0 / GH);
}

// Ctrl held over the viewer shows the pick reticle; a click puts points at the hue under it.
class WarperPickTest : public OverlayFixture {};

TEST_F(WarperPickTest, ACtrlClickOnTheViewerAddsPointsAtThePickedHue) {
  struct Case {
    const char* what;
    float rgb[3];
    Points expected;  // on the Hue vs Hue curve, by hue as a fraction of the circle
  };
  const Case cases[] = {
      {"red: its hue and 20 degrees each side",
       {0.8f, 0.2f, 0.2f},
       {{0.0, 0.5}, {20.0 / 360, 0.5}, {340.0 / 360, 0.5}}},
      {"cyan", {0.2f, 0.8f, 0.8f}, {{160.0 / 360, 0.5}, {180.0 / 360, 0.5}, {200.0 / 360, 0.5}}},
      {"grey has no hue to pick", {0.5f, 0.5f, 0.5f}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::copy(c.rgb, c.rgb + 3, source.fill);
    openWithNode("com.quenmark.ColorWarper");
    ASSERT_TRUE(waitForViewer());
    const ImVec2 middle = screenOf(32, 18);
    ui.keyState(im::Key_LeftCtrl, true);
    ui.mouseMove(middle);
    frames(2);
    ui.mouseButton(0, true);
    frames(1);
    ui.mouseButton(0, false);
    frames(1);
    ui.keyState(im::Key_LeftCtrl, false);
    frames(1);
    Points got;
    const Param& curves = param("hueCurves");
    if (!curves.curves().empty())
      for (const auto& [x, y] : curves.curves()[0]) got.emplace_back(x, y);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.expected[i].first, 1e-6) << "point " << i;
      EXPECT_NEAR(got[i].second, c.expected[i].second, 1e-9) << "point " << i;
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(editor->hueCurvesKeyNode, nodeId) << "the arrow keys go to the new point";
    }
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
