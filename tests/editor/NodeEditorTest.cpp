#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "engine/editor/core/HeadlessUi.h"
#include "engine/editor/nodes/NodeEditor.h"

namespace nuvrel::editor {
namespace {

using nodes::Id;

constexpr Id inputPin(Id node) { return node * 64; }
constexpr Id outputPin(Id node) { return node * 64 + 63; }

// Three nodes, each with one input row and one output, on a canvas filling an 800 × 600 window:
// Alpha and Gamma in the left column, Beta to the right of Alpha, Alpha's output wired to Beta.
struct Scene {
  nodes::Context* context = nodes::createContext();
  std::vector<std::pair<Id, ImVec2>> placements{
      {1, ImVec2(60, 60)}, {2, ImVec2(420, 60)}, {3, ImVec2(60, 330)}};
  bool placed = false;
  bool linked = true;
  bool miniMap = false;
  std::optional<ImU32> betaTitle;
  bool ctrlHeld = false;
  // Nodes outside the view are skipped, as the graph panel skips them; `far` more nodes, wired
  // in a chain, stand well right of the canvas.
  bool cull = false;
  int far = 0;
  std::vector<Id> skipped;

  // What the layer reported, over all frames.
  std::vector<std::pair<Id, Id>> created;
  std::vector<Id> started, destroyed, droppedAny, droppedPlain;
  std::optional<Id> hoveredPin, hoveredNode, hoveredLink;

  Scene() {
    nodes::setCurrentContext(context);
    nodes::styleColorsDark();
    ui::applyNodeEditorStyle(nodes::getStyle());
    nodes::getIo().linkDetachModifier = &ctrlHeld;
  }
  ~Scene() { nodes::destroyContext(context); }

  void node(Id id, const char* title) {
    if (!placed)
      for (const auto& [node, at] : placements)
        if (node == id) nodes::setNodeGridSpacePos(id, at);
    if (id == 2 && betaTitle) nodes::pushColorStyle(ui::NodeCol_TitleBar, *betaTitle);
    nodes::beginNode(id);
    nodes::beginNodeTitleBar();
    ImGui::TextUnformatted(title);
    nodes::endNodeTitleBar();
    nodes::beginInputAttribute(inputPin(id), nodes::PinShape::Circle);
    ImGui::TextUnformatted("Source");
    nodes::endInputAttribute();
    nodes::beginOutputAttribute(outputPin(id), nodes::PinShape::CircleFilled);
    ImGui::Indent(80);
    ImGui::TextUnformatted("Out");
    nodes::endOutputAttribute();
    nodes::endNode();
    if (id == 2 && betaTitle) nodes::popColorStyle();
  }

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("canvas", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    nodes::setCurrentContext(context);
    nodes::beginNodeEditor();
    skipped.clear();
    const auto submit = [&](Id id, const char* title) {
      if (!placed && id > 3)
        nodes::setNodeGridSpacePos(id, ImVec2(3000.0f + 200.0f * float(id % 30), 60.0f * float(id / 30)));
      if (cull && !nodes::isNodeInView(id)) {
        nodes::skipNode(id);
        skipped.push_back(id);
      } else {
        node(id, title);
      }
    };
    submit(1, "Alpha");
    submit(2, "Beta");
    submit(3, "Gamma");
    for (Id id = 4; id < 4 + far; ++id) submit(id, "Far");
    placed = true;
    if (linked) nodes::link(7, outputPin(1), inputPin(2));
    for (Id id = 5; id < 4 + far; ++id) nodes::link(100 + id, outputPin(id - 1), inputPin(id));
    if (miniMap) nodes::miniMap(0.25f, nodes::MiniMapLocation::BottomRight);
    nodes::endNodeEditor();
    Id a = 0, b = 0;
    if (nodes::isLinkCreated(&a, &b)) created.emplace_back(a, b);
    if (nodes::isLinkStarted(&a)) started.push_back(a);
    if (nodes::isLinkDestroyed(&a)) destroyed.push_back(a);
    if (nodes::isLinkDropped(&a, true)) droppedAny.push_back(a);
    if (nodes::isLinkDropped(&a, false)) droppedPlain.push_back(a);
    hoveredPin = nodes::isPinHovered(&a) ? std::optional<Id>(a) : std::nullopt;
    hoveredNode = nodes::isNodeHovered(&a) ? std::optional<Id>(a) : std::nullopt;
    hoveredLink = nodes::isLinkHovered(&a) ? std::optional<Id>(a) : std::nullopt;
    ImGui::End();
  }

  ImVec2 screen(Id node) { return nodes::getNodeScreenSpacePos(node); }
  ImVec2 size(Id node) { return nodes::getNodeDimensions(node); }
  // Pins sit on the node's edges, level with the middle of their row; the row of each node's only
  // input is the second text line under the title, the output the third.
  ImVec2 pin(Id node, bool output) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 padding = nodes::getStyle().NodePadding;
    const float line = ImGui::GetTextLineHeight();
    const float titleBottom = screen(node).y + padding.y + line + padding.y;
    const float rowTop = titleBottom + padding.y + (output ? line + style.ItemSpacing.y : 0.0f);
    const float x = output ? screen(node).x + size(node).x : screen(node).x;
    return ImVec2(x, rowTop + line * 0.5f);
  }
};

struct NodeEditorTest : ::testing::Test {
  HeadlessUi ui{ImVec2(1000, 700)};
  Scene scene;
  HeadlessUi::Draw draw = [this] { scene.draw(); };

  void SetUp() override { ui.frames(2, draw); }

  void drag(ImVec2 from, ImVec2 to, int button = 0) {
    ui.mouseMove(from);
    ui.frame(draw);
    ui.mouseButton(button, true);
    ui.frame(draw);
    for (int step = 1; step <= 4; ++step) {
      ui.mouseMove(ImVec2(from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4));
      ui.frame(draw);
    }
    ui.mouseButton(button, false);
    ui.frame(draw);
  }
  // Inside a node, right of its title and above its rows: no pin is in reach there.
  ImVec2 body(Id node) {
    return ImVec2(scene.screen(node).x + scene.size(node).x * 0.6f, scene.screen(node).y + 8);
  }
};

TEST_F(NodeEditorTest, NodesSitAtTheirGridPositionsShiftedByThePanning) {
  const ImVec2 origin = scene.screen(1);
  EXPECT_NEAR(scene.screen(2).x - origin.x, 360.0f, 1e-3);
  EXPECT_NEAR(scene.screen(3).y - origin.y, 270.0f, 1e-3);
  const ImVec2 padding = nodes::getStyle().NodePadding;
  EXPECT_GE(scene.size(1).x, ImGui::CalcTextSize("Source").x + 2 * padding.x);
  EXPECT_NEAR(scene.size(1).y,
              3 * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y + 4 * padding.y, 1.0);

  nodes::editorContextResetPanning(ImVec2(50, -20));
  ui.frame(draw);
  EXPECT_NEAR(scene.screen(1).x - origin.x, 50.0f, 1e-3);
  EXPECT_NEAR(scene.screen(1).y - origin.y, -20.0f, 1e-3);
  EXPECT_NEAR(nodes::getNodeGridSpacePos(1).x, 60.0f, 1e-3) << "panning moves the view, not the node";
}

TEST_F(NodeEditorTest, PinsNodesAndLinksAreHoveredWherePointedAt) {
  struct Case {
    const char* where;
    ImVec2 at;
    std::optional<Id> pin, node, link;
  };
  const ImVec2 out1 = scene.pin(1, true), in2 = scene.pin(2, false);
  const ImVec2 middle((out1.x + in2.x) * 0.5f, (out1.y + in2.y) * 0.5f);
  const Case cases[] = {
      // A wire counts as hovered on its own pins, not on others.
      {"Alpha's output pin", ImVec2(out1.x + 3, out1.y), outputPin(1), std::nullopt, Id(7)},
      {"Beta's input pin", ImVec2(in2.x - 5, in2.y + 2), inputPin(2), std::nullopt, Id(7)},
      {"Gamma's input pin", scene.pin(3, false), inputPin(3), std::nullopt, std::nullopt},
      {"Gamma's body", body(3), std::nullopt, Id(3), std::nullopt},
      {"the wire half way", middle, std::nullopt, std::nullopt, Id(7)},
      {"empty canvas", ImVec2(700, 500), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ui.mouseMove(c.at);
    ui.frame(draw);
    EXPECT_EQ(scene.hoveredPin, c.pin) << c.where;
    EXPECT_EQ(scene.hoveredNode, c.node) << c.where;
    EXPECT_EQ(scene.hoveredLink, c.link) << c.where;
  }
}

TEST_F(NodeEditorTest, DraggingANodeMovesTheWholeSelectionAndAClickSelectsOnlyOne) {
  // Box-select Alpha and Gamma, then drag Gamma: both move by the drag.
  drag(ImVec2(scene.screen(1).x - 20, scene.screen(1).y - 20),
       ImVec2(scene.screen(3).x + 40, scene.screen(3).y + 40));
  ASSERT_EQ(nodes::numSelectedNodes(), 2);
  drag(body(3), ImVec2(body(3).x + 30, body(3).y + 45));
  EXPECT_NEAR(nodes::getNodeGridSpacePos(1).x, 90.0f, 1e-3);
  EXPECT_NEAR(nodes::getNodeGridSpacePos(1).y, 105.0f, 1e-3);
  EXPECT_NEAR(nodes::getNodeGridSpacePos(3).x, 90.0f, 1e-3);
  EXPECT_NEAR(nodes::getNodeGridSpacePos(3).y, 375.0f, 1e-3);
  EXPECT_NEAR(nodes::getNodeGridSpacePos(2).x, 420.0f, 1e-3) << "Beta was not selected";

  ui.click(body(2), draw);
  EXPECT_EQ(nodes::selectedNodes(), std::vector<Id>{2});
  ui.click(ImVec2(700, 500), draw);
  EXPECT_EQ(nodes::numSelectedNodes(), 0) << "a click on empty canvas clears the selection";
}

TEST_F(NodeEditorTest, BoxSelectionTakesTheNodesTheBoxTouchesAndNothingElse) {
  // Around Alpha and Beta's top rows, not down to Gamma.
  drag(ImVec2(scene.screen(1).x - 15, scene.screen(1).y - 15),
       ImVec2(scene.screen(2).x + 20, scene.screen(1).y + 30));
  std::vector<Id> selected = nodes::selectedNodes();
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<Id>{1, 2}));
  EXPECT_EQ(nodes::selectedLinks(), std::vector<Id>{}) << "the wire runs below the box";
}

TEST_F(NodeEditorTest, ALinkDraggedFromAnOutputIsCreatedOnACompatiblePinAndDroppedElsewhere) {
  struct Case {
    const char* where;
    Id start;
    std::optional<Id> target;  // pin let go on; none: empty canvas
    bool created;
  };
  const Case cases[] = {
      {"output onto another node's input", outputPin(1), inputPin(3), true},
      {"input onto another node's output", inputPin(3), outputPin(2), true},
      {"output onto its own node's input", outputPin(3), inputPin(3), false},
      {"output onto another output", outputPin(1), outputPin(3), false},
      {"output onto empty canvas", outputPin(3), std::nullopt, false},
  };
  for (const Case& c : cases) {
    scene.created.clear();
    scene.started.clear();
    scene.droppedAny.clear();
    const auto where = [&](Id pin) { return scene.pin(pin / 64, pin % 64 == 63); };
    drag(where(c.start), c.target ? where(*c.target) : ImVec2(700, 520));
    EXPECT_EQ(scene.started, std::vector<Id>{c.start}) << c.where;
    if (c.created) {
      EXPECT_EQ(scene.created, (std::vector<std::pair<Id, Id>>{{c.start, *c.target}})) << c.where;
      EXPECT_TRUE(scene.droppedAny.empty()) << c.where;
    } else {
      EXPECT_TRUE(scene.created.empty()) << c.where;
      EXPECT_EQ(scene.droppedAny, std::vector<Id>{c.start}) << c.where;
    }
  }
}

TEST_F(NodeEditorTest, AClickOnALinkSelectsItAndWithTheModifierDetachesTheNearerEnd) {
  const ImVec2 out1 = scene.pin(1, true), in2 = scene.pin(2, false);
  const ImVec2 middle((out1.x + in2.x) * 0.5f, (out1.y + in2.y) * 0.5f);
  ui.click(middle, draw);
  EXPECT_EQ(nodes::selectedLinks(), std::vector<Id>{7});
  EXPECT_TRUE(scene.destroyed.empty());

  // Near the input end, with the modifier: the wire comes off Beta and is carried from Alpha.
  scene.ctrlHeld = true;
  scene.linked = true;
  const ImVec2 nearInput(in2.x - (in2.x - out1.x) * 0.2f, in2.y);
  ui.mouseMove(nearInput);
  ui.frame(draw);
  ASSERT_EQ(scene.hoveredLink, Id(7));
  ui.mouseButton(0, true);
  ui.frame(draw);
  scene.linked = false;  // the caller removes the wire it was told of
  scene.ctrlHeld = false;
  EXPECT_EQ(scene.destroyed, std::vector<Id>{7});
  EXPECT_EQ(scene.started, std::vector<Id>{outputPin(1)});
  ui.mouseMove(ImVec2(650, 520));
  ui.frame(draw);
  ui.mouseButton(0, false);
  ui.frame(draw);
  EXPECT_EQ(scene.droppedAny, std::vector<Id>{outputPin(1)});
  EXPECT_TRUE(scene.droppedPlain.empty()) << "a detached wire counts only when asked for";
}

TEST_F(NodeEditorTest, TheMiddleButtonPansAndTheMiniMapCentresWhereClicked) {
  const ImVec2 before = nodes::editorContextGetPanning();
  drag(ImVec2(700, 300), ImVec2(740, 270), ImGuiMouseButton_Middle);
  EXPECT_NEAR(nodes::editorContextGetPanning().x - before.x, 40.0f, 1e-3);
  EXPECT_NEAR(nodes::editorContextGetPanning().y - before.y, -30.0f, 1e-3);
  EXPECT_EQ(nodes::getNodeGridSpacePos(1).x, 60.0f);

  // The mini-map fits the nodes' bounds; a click in its middle looks at their middle.
  scene.miniMap = true;
  ui.click(body(2), draw);
  ASSERT_EQ(nodes::selectedNodes(), std::vector<Id>{2});
  const ImVec2 min = nodes::getNodeGridSpacePos(1);
  const ImVec2 max(nodes::getNodeGridSpacePos(2).x + scene.size(2).x,
                   nodes::getNodeGridSpacePos(3).y + scene.size(3).y);
  // The canvas fills the window inside its padding; the map is a quarter of it, 4 points off the corner.
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 canvas(800 - 2 * pad.x, 600 - 2 * pad.y);
  const ImVec2 offset = nodes::getStyle().MiniMapOffset;
  const ImVec2 mapCentre(pad.x + canvas.x - offset.x - canvas.x * 0.125f,
                         pad.y + canvas.y - offset.y - canvas.y * 0.125f);
  ui.click(mapCentre, draw);
  const ImVec2 panning = nodes::editorContextGetPanning();
  EXPECT_NEAR(panning.x, canvas.x / 2 - (min.x + max.x) / 2, 1.0);
  EXPECT_NEAR(panning.y, canvas.y / 2 - (min.y + max.y) / 2, 1.0);
  EXPECT_EQ(nodes::selectedNodes(), std::vector<Id>{2})
      << "the click went to the map, not to the canvas under it";
}

TEST_F(NodeEditorTest, ANodeIsDrawnInTheTitleColourPushedForIt) {
  const ImU32 title = IM_COL32(108, 80, 46, 255);
  const auto drawnIn = [](ImU32 colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer)
        if (vertex.col == colour) return true;
    return false;
  };
  ui.frame(draw);
  EXPECT_FALSE(drawnIn(title));
  scene.betaTitle = title;
  ui.frame(draw);
  EXPECT_TRUE(drawnIn(title));
  EXPECT_EQ(nodes::getStyle().Colors[ui::NodeCol_TitleBar], IM_COL32(64, 64, 64, 255))
      << "popped after the node";
}

// The canvas lays out and draws what is in view: a node outside it is skipped yet keeps its place,
// size, selection and wire, and comes back where it was.
TEST_F(NodeEditorTest, ANodeOutOfViewIsSkippedButKeepsItsPlaceSelectionAndWire) {
  scene.cull = true;
  ui.click(body(2), draw);
  ASSERT_EQ(nodes::selectedNodes(), std::vector<Id>{2});
  const ImVec2 betaAt = scene.screen(2), betaSize = scene.size(2);
  ASSERT_TRUE(scene.skipped.empty()) << "all three nodes are in view at first";

  // 400 points to the right: Beta (at 420) leaves the 800-point canvas, Alpha and Gamma stay.
  const ImVec2 panning = nodes::editorContextGetPanning();
  nodes::editorContextResetPanning(ImVec2(panning.x + 400, panning.y));
  ui.mouseMove(ImVec2(20, 580));
  ui.frames(2, draw);
  EXPECT_EQ(scene.skipped, std::vector<Id>{2});
  EXPECT_EQ(nodes::selectedNodes(), std::vector<Id>{2}) << "a skipped node stays selected";
  EXPECT_NEAR(scene.screen(2).x, betaAt.x + 400, 1e-3);
  EXPECT_NEAR(scene.size(2).x, betaSize.x, 1e-3) << "its size is the one measured when last drawn";

  // The wire from Alpha still ends on Beta's input pin: it is hovered half way to that pin.
  const ImVec2 out1 = scene.pin(1, true), in2 = scene.pin(2, false);
  ASSERT_GT(in2.x, 800.0f);
  ui.mouseMove(ImVec2((out1.x + in2.x) * 0.5f, (out1.y + in2.y) * 0.5f));
  ui.frame(draw);
  EXPECT_EQ(scene.hoveredLink, Id(7));

  nodes::editorContextResetPanning(panning);
  ui.frame(draw);
  EXPECT_TRUE(scene.skipped.empty());
  EXPECT_NEAR(scene.screen(2).x, betaAt.x, 1e-3);
  EXPECT_EQ(nodes::selectedNodes(), std::vector<Id>{2});
}

// A node just outside the canvas whose pin reaches into it is still drawn: the part of the pin
// inside the canvas shows, so the wire's end can be seen and grabbed there. Each case pans the
// pin's centre 3 points beyond one edge of the canvas; the pin's circle (radius 7) reaches 4
// points in.
TEST_F(NodeEditorTest, APinReachingIntoTheCanvasFromANodeOutsideItIsDrawn) {
  scene.cull = true;
  const float canvasLeft = ImGui::GetStyle().WindowPadding.x, canvasRight = 800.0f - canvasLeft;
  const ImU32 pinColours[] = {IM_COL32(184, 184, 184, 255), IM_COL32(74, 160, 242, 255)};
  const struct {
    const char* what;
    Id node;
    bool output;
    float pinAt;
  } cases[] = {
      {"Beta's input pin, Beta just right of the canvas", 2, false, canvasRight + 3.0f},
      {"Alpha's output pin, Alpha just left of the canvas", 1, true, canvasLeft - 3.0f},
  };
  const ImVec2 panning = nodes::editorContextGetPanning();
  ui.mouseMove(ImVec2(400, 590));
  for (const auto& c : cases) {
    nodes::editorContextResetPanning(panning);
    ui.frame(draw);
    const float shift = c.pinAt - scene.pin(c.node, c.output).x;
    nodes::editorContextResetPanning(ImVec2(panning.x + shift, panning.y));
    ui.frames(2, draw);
    const ImVec2 pin = scene.pin(c.node, c.output);
    ASSERT_NEAR(pin.x, c.pinAt, 1e-3) << c.what;
    int inside = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
        const bool pinColour =
            std::find(std::begin(pinColours), std::end(pinColours), vertex.col) != std::end(pinColours);
        if (pinColour && std::abs(vertex.pos.x - pin.x) <= 8.0f && std::abs(vertex.pos.y - pin.y) <= 8.0f &&
            vertex.pos.x > canvasLeft && vertex.pos.x < canvasRight)
          ++inside;
      }
    EXPECT_GT(inside, 0) << c.what << ": nothing of the pin is drawn inside the canvas";
  }
}

// What lies outside the canvas costs no drawing: nodes and wires far to the right add no vertex.
TEST_F(NodeEditorTest, NodesAndWiresOutOfViewAddNothingToTheDrawing) {
  scene.cull = true;
  const auto canvasVertices = [] {
    int vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) vertices += data->CmdLists[l]->VtxBuffer.Size;
    return vertices;
  };
  ui.frames(2, draw);
  const int alone = canvasVertices();
  scene.far = 300;
  scene.placed = false;
  ui.frames(2, draw);  // the first frame measures the new nodes, the second skips them
  EXPECT_EQ(scene.skipped.size(), 300u);
  EXPECT_EQ(canvasVertices(), alone);
}

// A zoom scales the kept layouts of skipped nodes, so that whether they are in view is judged at
// the new size until they are drawn again.
TEST_F(NodeEditorTest, AZoomScalesTheLayoutKeptForSkippedNodes) {
  const ImVec2 before = scene.size(2);
  nodes::scaleLayout(2.0f);
  EXPECT_NEAR(scene.size(2).x, 2.0f * before.x, 1e-3);
  EXPECT_NEAR(scene.size(2).y, 2.0f * before.y, 1e-3);
  ui.frame(draw);
  EXPECT_NEAR(scene.size(2).x, before.x, 1e-3) << "measured again once drawn";
}

}  // namespace
}  // namespace nuvrel::editor
