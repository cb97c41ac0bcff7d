// The tone curves editor on a real Curves node, played with the mouse and keys: the curve each
// gesture leaves in the node's parametric parameter.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DrawnText.h"
#include "OverlayTestSupport.h"

namespace nuvrel::editor::testing {
namespace {

using Points = std::vector<std::pair<double, double>>;

constexpr double L(int level) { return level / 255.0; }

class CurvesEditorTest : public OverlayFixture {
 public:
  void SetUp() override {
    source.width = 96;
    source.height = 54;
    openWithNode("com.quenmark.Curves");
    // Not selected, so the inspector leaves the node to the window below: one editor of the curves.
    editor->selectedNode = editor->pendingSelect = 0;
    // The editor stands in its own window beside the rest, as the inspector would show it.
    extra = [this] {
      ImGui::SetNextWindowPos(ImVec2(20, 60));
      ImGui::SetNextWindowSize(ImVec2(520, 420));
      ImGui::Begin("Curves under test", nullptr,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
      const Node node = *editor->graph.findNode(nodeId);
      editor->drawCurvesParam(node, instance(), param("curves"));
      ImGui::End();
    };
    frames(2);
    ImVec2 centre;
    ASSERT_TRUE(uiPosition(editor->uiPositions, "curves.graph." + std::to_string(nodeId), centre));
    // A 500-point column at scale 1 gives a 224-point graph.
    p0 = ImVec2(centre.x - 112.0f, centre.y - 112.0f);
  }

  // A point of the graph (0..1 both ways) on screen.
  ImVec2 at(double x, double y) const {
    return ImVec2(float(p0.x + x * 224.0), float(p0.y + 224.0 - y * 224.0));
  }

  void click(ImVec2 p, int button = 0) {
    ui.mouseMove(p);
    frames(1);
    ui.mouseButton(button, true);
    frames(1);
    ui.mouseButton(button, false);
    frames(1);
  }
  void withKey(im::Key key, const std::function<void()>& action) {
    ui.keyState(key, true);
    frames(1);
    action();
    ui.keyState(key, false);
    frames(1);
  }
  void press(im::Key key) {
    ui.keyState(key, true);
    frames(1);
    ui.keyState(key, false);
    frames(1);
  }

  // The curve as the node's parameter stores it, through the working graph.
  Points stored(int channel) {
    const auto& params = editor->graph.findNode(nodeId)->params;
    const auto found = params.find("curves");
    // Before the first edit the graph may hold no value: the plug-in's own curves stand.
    const ParamCurveSet set =
        found != params.end() ? Param::decodeCurveSet(found->second.values) : param("curves").curves();
    return channel < int(set.size()) ? set[std::size_t(channel)] : Points{};
  }
  void store(int channel, const Points& points) {
    Curve curve;
    for (const auto& [x, y] : points) curve.push_back({x, y});
    editor->setCurve(*editor->graph.findNode(nodeId), instance(), param("curves"), channel, curve);
    frames(1);
  }
  int selected() { return editor->curvesViews[nodeId].selected; }
  // Point by point, to the last bits a level's arithmetic can leave.
  static void expectCurve(const Points& got, const Points& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, expected[i].first, 1e-12) << "point " << i;
      EXPECT_NEAR(got[i].second, expected[i].second, 1e-12) << "point " << i;
    }
  }

  ImVec2 p0;
};

const Points kIdentity = {{0.0, 0.0}, {1.0, 1.0}};
const Points kMiddle = {{0.0, 0.0}, {L(128), L(128)}, {1.0, 1.0}};

TEST_F(CurvesEditorTest, GesturesLeaveTheirCurvesInTheParameter) {
  struct Case {
    const char* name;
    Points start;  // the RGB curve before the gesture
    std::function<void(CurvesEditorTest&)> gesture;
    Points expected;
    int selected;
  };
  const Case cases[] = {
      {"a click mid-graph adds 128/255", kIdentity, [](CurvesEditorTest& t) { t.click(t.at(0.5, 0.5)); },
       kMiddle, 1},
      // Grabbed 0.44 points off the new point's centre; 56 points up is 63.75 levels.
      {"the new point drags in the same press",
       kIdentity,
       [](CurvesEditorTest& t) {
         const ImVec2 m = t.at(0.5, 0.5);
         t.dragThrough(m, {ImVec2(m.x, m.y - 20), ImVec2(m.x, m.y - 56)});
       },
       {{0, 0}, {L(128), L(192)}, {1, 1}},
       1},
      {"a click 1/255 beside a point adds nothing", kMiddle,
       [](CurvesEditorTest& t) { t.click(t.at(L(129), 0.2)); }, kMiddle, -1},
      {"the end point moves only up and down",
       kIdentity,
       [](CurvesEditorTest& t) {
         const ImVec2 e = t.at(1, 1);
         t.dragThrough(e, {ImVec2(e.x - 50, e.y + 56)});
       },
       {{0, 0}, {1.0, L(191)}},
       1},
      {"dragged 13 points below the graph the point goes", kMiddle,
       [](CurvesEditorTest& t) {
         const ImVec2 m = t.at(L(128), L(128));
         t.dragThrough(m, {ImVec2(m.x, t.at(0, 0).y + 13.5f)});
       },
       kIdentity, -1},
      {"and comes back under the mouse",
       kMiddle,
       [](CurvesEditorTest& t) {
         const ImVec2 m = t.at(L(128), L(128));
         t.dragThrough(m, {ImVec2(m.x, t.at(0, 0).y + 20.0f), t.at(L(128), L(64))});
       },
       {{0, 0}, {L(128), L(64)}, {1, 1}},
       1},
      {"Cmd-click removes a point", kMiddle,
       [](CurvesEditorTest& t) { t.withKey(im::Key_LeftCtrl, [&] { t.click(t.at(L(128), L(128))); }); },
       kIdentity, -1},
      {"Cmd-click on an end point keeps it", kMiddle,
       [](CurvesEditorTest& t) { t.withKey(im::Key_LeftSuper, [&] { t.click(t.at(0, 0)); }); }, kMiddle, -1},
      {"Option-click resets",
       {{0, 0}, {L(40), L(90)}, {L(200), L(160)}, {1, 1}},
       [](CurvesEditorTest& t) { t.withKey(im::Key_LeftAlt, [&] { t.click(t.at(0.7, 0.1)); }); },
       kIdentity,
       -1},
      {"right-click resets",
       {{0, 0}, {L(40), L(90)}, {1, 1}},
       [](CurvesEditorTest& t) { t.click(t.at(0.7, 0.1), 1); },
       kIdentity,
       -1},
      {"Shift + Right moves the selected point 10 levels",
       kMiddle,
       [](CurvesEditorTest& t) {
         t.click(t.at(L(128), L(128)));
         t.withKey(im::Key_LeftShift, [&] { t.press(im::Key_RightArrow); });
       },
       {{0, 0}, {L(138), L(128)}, {1, 1}},
       1},
      {"a neighbour stops the nudge 2 levels short",
       {{0, 0}, {L(128), L(128)}, {L(133), L(140)}, {1, 1}},
       [](CurvesEditorTest& t) {
         t.click(t.at(L(128), L(128)));
         t.withKey(im::Key_LeftShift, [&] { t.press(im::Key_RightArrow); });
       },
       {{0, 0}, {L(131), L(128)}, {L(133), L(140)}, {1, 1}},
       1},
      {"Up and Down nudge by one level, Delete removes", kMiddle,
       [](CurvesEditorTest& t) {
         t.click(t.at(L(128), L(128)));
         t.press(im::Key_UpArrow);
         t.press(im::Key_UpArrow);
         t.press(im::Key_DownArrow);
         expectCurve(t.stored(0), Points{{0, 0}, {L(128), L(129)}, {1, 1}});
         t.press(im::Key_Delete);
       },
       kIdentity, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(0, c.start);
    editor->curvesViews[nodeId].selected = -1;
    c.gesture(*this);
    expectCurve(stored(0), c.expected);
    EXPECT_EQ(selected(), c.selected);
    EXPECT_EQ(editor->curvesDrag.node, 0u) << "the release ends the drag";
  }
}

TEST_F(CurvesEditorTest, ASixteenthPointIsTheLast) {
  Points full = {{0, 0}};
  for (int i = 1; i <= 14; ++i) full.emplace_back(L(i * 16), L(i * 16));
  full.emplace_back(1, 1);
  ASSERT_EQ(full.size(), 16u);
  store(0, full);
  click(at(L(8), 0.5));
  EXPECT_EQ(stored(0), full);
}

TEST_F(CurvesEditorTest, EachTabEditsItsOwnCurveAndLeavesTheOthers) {
  const Points before = stored(0);
  ASSERT_TRUE(clickNamed("curves.tab." + std::to_string(nodeId) + ".1"));
  frames(1);
  click(at(0.5, 0.5));
  EXPECT_EQ(stored(1), kMiddle) << "the Red curve";
  EXPECT_EQ(stored(0), before) << "RGB untouched";
  ASSERT_TRUE(clickNamed("curves.tab." + std::to_string(nodeId) + ".4"));
  frames(1);
  EXPECT_EQ(editor->curvesViews[nodeId].channel, 4);
  EXPECT_EQ(selected(), -1) << "a new tab starts without a selection";
  ASSERT_TRUE(clickNamed("curves.reset." + std::to_string(nodeId)));
  EXPECT_EQ(stored(1), kMiddle) << "Reset only touches the curve shown";
}

TEST_F(CurvesEditorTest, ArrowsFollowTheLastClickedGraphUntilAClickElsewhere) {
  store(0, kMiddle);
  click(at(L(128), L(128)));
  // Over the inspector, off the graph.
  const ImVec2 aside(p0.x + 300.0f, p0.y + 40.0f);
  ui.mouseMove(aside);
  frames(1);
  press(im::Key_UpArrow);
  EXPECT_EQ(stored(0), (Points{{0, 0}, {L(128), L(129)}, {1, 1}}));
  click(aside);
  press(im::Key_UpArrow);
  EXPECT_EQ(stored(0), (Points{{0, 0}, {L(128), L(129)}, {1, 1}})) << "a click elsewhere ends the keys";
}

TEST_F(CurvesEditorTest, TheHistogramCountsTheNodesInput) {
  ASSERT_TRUE(waitForViewer());
  frames(2);
  const ImageHistogram* histogram = editor->curvesHistogram(nodeId);
  ASSERT_NE(histogram, nullptr);
  ASSERT_GT(histogram->samples, 0);
  // The fake clip is grey 0.5 everywhere: every sample in level 128 (0.5 x 255 rounded).
  for (int block = 0; block < 4; ++block)
    EXPECT_EQ(histogram->counts[block][128], histogram->samples) << block;
}

// In the inspector itself the graph sits at the panel's left edge: the output bar drawn left of it
// must still be inside what the panel shows.
class CurvesInTheInspectorTest : public OverlayFixture {};

TEST_F(CurvesInTheInspectorTest, TheOutputBarBesideTheGraphIsInsideThePanel) {
  openWithNode("com.quenmark.Curves");
  frames(3);
  ImGuiWindow* panel = drawnWindow("params");
  ASSERT_NE(panel, nullptr);
  // The bar runs from the curve's colour (white for RGB) at its top to black at its bottom, and is
  // taller than wide; the bar under the graph runs from left to right instead.
  const ImU32 white = IM_COL32(255, 255, 255, 255), black = IM_COL32(0, 0, 0, 255);
  const ImVector<ImDrawVert>& v = panel->DrawList->VtxBuffer;
  int bars = 0;
  for (int i = 0; i + 3 < v.Size; ++i) {
    if (v[i].col != white || v[i + 1].col != white || v[i + 2].col != black || v[i + 3].col != black)
      continue;
    if (v[i + 3].pos.y - v[i].pos.y <= v[i + 1].pos.x - v[i].pos.x) continue;
    ++bars;
    EXPECT_GE(v[i].pos.x, panel->InnerClipRect.Min.x) << "the panel cuts the bar off";
  }
  EXPECT_EQ(bars, 1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
