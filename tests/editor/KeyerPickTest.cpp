// Strokes of the Keyer's qualifier pick over a real picture, red on its left half and green on its
// right: what a stroke replaces, adds or takes away, and how much of a long scribble is read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OverlayTestSupport.h"
#include "engine/editor/overlays/OverlayState.h"

namespace nuvrel::editor::testing {
namespace {

constexpr double kRedHue = 0.0, kGreenHue = 120.0;

Node builtinNode(const std::string& name, ParamMap params = {}) {
  Node node;
  node.kind = NodeKind::Effect;
  node.plugin.id = "com.quenmark." + name;
  for (const PluginInfo& info : builtinCatalog().plugins)
    if (info.identifier == node.plugin.id) {
      node.plugin.major = info.versionMajor;
      node.plugin.minor = info.versionMinor;
    }
  node.plugin.label = node.name = name;
  node.params = std::move(params);
  return node;
}

// Whether the hue lies in the range, which runs across 360 when its high end is below its low.
bool holds(const QualifierRange& range, double hue) {
  return range.low <= range.high ? range.low <= hue && hue <= range.high
                                 : hue >= range.low || hue <= range.high;
}

class KeyerPickTest : public OverlayFixture {
 protected:
  void SetUp() override {
    source.width = 640;
    source.height = 360;
    source.fill[0] = 0.8f, source.fill[1] = 0.2f, source.fill[2] = 0.2f;
    Graph graph = Graph::makeFilterGraph();
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    const std::uint32_t merge = graph.insertAfter(input, builtinNode("Merge"));
    nodeId = graph.insertAfter(merge, builtinNode("Keyer"));
    const std::uint32_t green = graph.addNode(
        builtinNode("SolidColor", {{"color", ParamValue{"OfxParamTypeRGB", {0.2, 0.8, 0.2}, {}, {}}}}));
    const std::uint32_t half =
        graph.addNode(builtinNode("Crop", {{"left", ParamValue{"OfxParamTypeDouble", {320.0}, {}, {}}}}));
    ASSERT_TRUE(graph.connect(green, half, "Source"));
    ASSERT_TRUE(graph.connect(half, merge, "Foreground"));
    open(graph);
    editor->selectedNode = editor->pendingSelect = nodeId;
    ASSERT_TRUE(waitForViewer());
  }

  QualifierRange hue() { return qualifierRange(instance(), "hue", double(editor->currentFrame), false); }

  // Presses at the first frame pixel, moves through the others a frame each and releases at the
  // last; `modifier` is held from before the press until after the second point.
  void stroke(const std::vector<Vec2>& path, im::Key modifier = im::Key(0)) {
    if (modifier != im::Key(0)) ui.keyState(modifier, true);
    ui.mouseMove(screenOf(path.front().x, path.front().y));
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    for (std::size_t i = 1; i < path.size(); ++i) {
      ui.mouseMove(screenOf(path[i].x, path[i].y));
      frames(1);
      if (i == 1 && modifier != im::Key(0)) ui.keyState(modifier, false);
    }
    ui.mouseButton(0, false);
    frames(2);
    if (modifier != im::Key(0)) ui.keyState(modifier, false);
  }
};

TEST_F(KeyerPickTest, AStrokeReplacesAddsOrTakesAwayAsItsStartSays) {
  const std::vector<Vec2> onRed = {{100, 180}, {140, 180}, {180, 180}};
  const std::vector<Vec2> onGreen = {{460, 180}, {500, 180}, {540, 180}};
  stroke(onRed);
  ASSERT_TRUE(holds(hue(), kRedHue));
  ASSERT_FALSE(holds(hue(), kGreenHue));
  const std::vector<double> pickedColour = valuesOf("keyColor");
  EXPECT_NEAR(pickedColour[0], 0.8, 1e-4) << "a replacing pick also sets the key colour";

  // Shift is let go during the stroke: the stroke still adds.
  stroke(onGreen, im::Key_LeftShift);
  EXPECT_TRUE(holds(hue(), kRedHue)) << "red stays in after adding green";
  EXPECT_TRUE(holds(hue(), kGreenHue));
  EXPECT_EQ(valuesOf("keyColor"), pickedColour) << "adding leaves the key colour";

  stroke(onRed, im::Key_LeftAlt);
  EXPECT_FALSE(holds(hue(), kRedHue)) << "Alt takes red out again";
  EXPECT_TRUE(holds(hue(), kGreenHue));

  stroke(onGreen);
  EXPECT_TRUE(holds(hue(), kGreenHue));
  EXPECT_FALSE(holds(hue(), kRedHue)) << "a plain stroke replaces";
}

TEST_F(KeyerPickTest, ALongScribbleStopsReadingAfterSixtyThousandPixels) {
  // Rows three pixels apart over the red half, then across into the green half. Each row covers a
  // band three pixels high and 290 long: 870 new pixels. 40 rows stay well under 60,000; 110 rows
  // pass it (about 69 rows reach it) before the stroke ever gets to the green.
  struct Case {
    int rows;
    bool greenRead;
  };
  ASSERT_GE(3.0 * pointsPerPixelY(), 2.5) << "rows must lie far enough apart on screen to be stroke points";
  for (const Case c : {Case{40, true}, Case{110, false}}) {
    SCOPED_TRACE(c.rows);
    std::vector<Vec2> path;
    for (int row = 0; row < c.rows; ++row) {
      const double y = 20.0 + 3.0 * row;
      path.push_back({row % 2 ? 300.0 : 10.0, y});
      path.push_back({row % 2 ? 10.0 : 300.0, y});
    }
    path.push_back({500.0, path.back().y});
    stroke(path);
    EXPECT_TRUE(holds(hue(), kRedHue));
    EXPECT_EQ(holds(hue(), kGreenHue), c.greenRead);
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
