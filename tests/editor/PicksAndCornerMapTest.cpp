// The corner map's drag and drop, the hue curves' quick hues and the Keyer's picks on real
// instances, played with the mouse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OverlayTestSupport.h"

namespace nuvrel::editor::testing {
namespace {

class PicksTest : public OverlayFixture {
 public:
  void SetUp() override {
    source.width = 96;
    source.height = 54;
  }

  // Draws `panel` in a window of its own and leaves the node unselected, so the inspector does not
  // draw a second copy.
  void panelWindow(std::function<void(const Node&)> panel) {
    editor->selectedNode = editor->pendingSelect = 0;
    extra = [this, panel] {
      ImGui::SetNextWindowPos(ImVec2(20, 60));
      ImGui::SetNextWindowSize(ImVec2(520, 420));
      ImGui::Begin("Panel under test", nullptr,
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
      panel(*editor->graph.findNode(nodeId));
      ImGui::End();
    };
    frames(2);
  }

  ImVec2 anchor(const std::string& name) {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, name, centre)) << name;
    return centre;
  }
};

TEST_F(PicksTest, DroppingACornersLetterOnAnotherSwapsTheirPoints) {
  openWithNode("com.quenmark.CornerPin");
  // The map shows only while a tracker feeds the Pins input.
  Graph graph = editor->graph;
  Node tracker;
  tracker.kind = NodeKind::Effect;
  tracker.plugin.id = "com.quenmark.CornerPinTracker";
  tracker.plugin.major = 1;
  tracker.name = tracker.plugin.label = "Tracker";
  const std::uint32_t trackerId = graph.addNode(tracker);
  ASSERT_TRUE(graph.connect(trackerId, nodeId, "data:Pins"));
  const std::uint32_t pin = nodeId;
  open(graph);
  nodeId = pin;
  panelWindow([this](const Node& node) { editor->drawCornerMap(node, instance(), param("cornerMap")); });
  const std::string base = "cornermap." + std::to_string(nodeId) + ".";
  struct Case {
    const char* name;
    std::function<void()> gesture;
    std::string expected;
  };
  const ImVec2 bottomLeft = anchor(base + "0"), topRight = anchor(base + "2");
  const auto dropAOnTopRight = [&] {
    ui.mouseMove(bottomLeft);
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    for (int i = 1; i <= 6; ++i) {
      ui.mouseMove(ImVec2(bottomLeft.x + (topRight.x - bottomLeft.x) * float(i) / 6.0f,
                          bottomLeft.y + (topRight.y - bottomLeft.y) * float(i) / 6.0f));
      frames(1);
    }
    ui.mouseButton(0, false);
    frames(2);
  };
  const Case cases[] = {
      {"A dropped on the top right corner", dropAOnTopRight, "2103"},
      {"Reset", [&] { clickNamed(base + "Reset"); }, "0123"},
      {"Flip H", [&] { clickNamed(base + "Flip H"); }, "1032"},
      {"Flip H again", [&] { clickNamed(base + "Flip H"); }, "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.gesture();
    EXPECT_EQ(param("cornerMap").text(), c.expected);
  }
  // Reset on the identity map writes nothing: the graph keeps the text it had.
  const ParamMap before = instance().captureParams();
  clickNamed(base + "Reset");
  EXPECT_EQ(instance().captureParams().at("cornerMap").text, before.at("cornerMap").text);
}

TEST_F(PicksTest, QuickHuesPutThreePointsOnTheShownCurve) {
  openWithNode("com.quenmark.ColorWarper");
  panelWindow([this](const Node& node) { editor->drawHueCurvesParam(node, instance(), param("hueCurves")); });
  const std::string id = std::to_string(nodeId);
  ASSERT_TRUE(clickNamed("huecurves.tab." + id + ".1"));
  frames(1);
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press == 0 ? "first press" : "second press");
    ASSERT_TRUE(clickNamed("huecurves.quick." + id + ".Cyan"));
    const ParamCurveSet set = param("hueCurves").curves();
    ASSERT_GE(set.size(), 2u);
    const ParamCurve& sat = set[1];
    ASSERT_EQ(sat.size(), 3u);
    const double expected[3] = {160.0 / 360.0, 180.0 / 360.0, 200.0 / 360.0};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(sat[i].first, expected[i], 1e-12);
      EXPECT_NEAR(sat[i].second, 0.5, 1e-12);
    }
    EXPECT_TRUE(set[0].empty()) << "Hue vs Hue untouched";
    EXPECT_EQ(editor->hueCurvesViews[nodeId].selected, 1) << "the middle point";
  }
}

TEST_F(PicksTest, AKeyerClickPicksTheKeyColourFromItsInput) {
  openWithNode("com.quenmark.Keyer");
  setValues("method", "OfxParamTypeChoice", {0.0});
  ASSERT_TRUE(waitForViewer());
  const ImVec2 at = screenOf(40.5, 20.5);
  ui.mouseMove(ImVec2(std::floor(at.x), std::floor(at.y)));
  frames(1);
  ui.mouseButton(0, true);
  frames(1);
  ui.mouseButton(0, false);
  frames(1);
  // The fake clip is grey 0.5 everywhere.
  EXPECT_EQ(valuesOf("keyColor"), (std::vector<double>{0.5, 0.5, 0.5}));
}

TEST_F(PicksTest, QualifierChannelsReadAndWriteOnlyWhatDiffers) {
  openWithNode("com.quenmark.Keyer");
  const double t = 0.0;
  const QualifierRange declared = qualifierRange(instance(), "hue", t, true);
  // The Keyer declares a hue range of 90 to 150 degrees with 20 of softness each side, on.
  EXPECT_TRUE(declared.enabled);
  EXPECT_EQ(declared.low, 90.0);
  EXPECT_EQ(declared.high, 150.0);
  EXPECT_EQ(declared.lowSoft, 20.0);
  QualifierRange moved = declared;
  moved.low = 340.0;
  moved.high = 20.0;
  const Node node = *editor->graph.findNode(nodeId);
  editor->setQualifier(node, instance(), "hue", declared, moved);
  const QualifierRange read = qualifierRange(instance(), "hue", t, false);
  EXPECT_EQ(read.low, 340.0);
  EXPECT_EQ(read.high, 20.0);
  EXPECT_EQ(read.highSoft, 20.0);
  // Equal ranges write nothing, even where the instance differs.
  setValues("hueLow", "OfxParamTypeDouble", {10.0});
  editor->setQualifier(node, instance(), "hue", moved, moved);
  EXPECT_EQ(valuesOf("hueLow"), std::vector<double>{10.0});
  // A node without the channel's parameters reads on, from 0 to 0.
  openWithNode("com.quenmark.Crop");
  const QualifierRange missing = qualifierRange(instance(), "sat", t, false);
  EXPECT_TRUE(missing.enabled);
  EXPECT_EQ(missing.low, 0.0);
  EXPECT_EQ(missing.high, 0.0);
}

}  // namespace
}  // namespace nuvrel::editor::testing
