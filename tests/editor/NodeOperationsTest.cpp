// Adding, splitting, replacing and promoting nodes, the toolbar with its Add Node popup, and the
// node menu, driven as a user drives them over real built-in plug-ins (and outside test bundles).

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "ClosingWindow.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/editor/graph/TakenSpots.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor::testing {
namespace {

constexpr const char* kBlur = "com.quenmark.Blur";
constexpr const char* kGlow = "com.quenmark.Glow";
constexpr const char* kColor = "com.quenmark.Color";
constexpr const char* kMerge = "com.quenmark.Merge";
constexpr const char* kMixer = "com.quenmark.Mixer";

ParamValue number(double value, const char* type = "OfxParamTypeDouble") {
  return ParamValue{type, {value}, "", {}};
}

// A Blur node of the demo graph's kind, placed by the test.
Node effectNode(const char* pluginId, const std::string& label, float x, float y) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = label;
  node.plugin = PluginRef{pluginId, 1, 0, label, "Quenmark"};
  node.x = x;
  node.y = y;
  return node;
}

class NodeOperationsTest : public EditorFixture {
 protected:
  void openSettled(Graph graph) {
    open(std::move(graph));
    settle();
  }
  void settle() {
    ui.mouseMove(ImVec2(-100, -100));
    frames(8);
  }
  const GraphEditor::PluginEntry& entry(const std::string& pluginId) const {
    const GraphEditor::PluginEntry* found = editor->pluginEntry(pluginId);
    EXPECT_NE(found, nullptr) << pluginId;
    static const GraphEditor::PluginEntry none;
    return found ? *found : none;
  }
  std::uint32_t idOf(const std::string& pluginId) const {
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == pluginId) return node.id;
    ADD_FAILURE() << "no node of " << pluginId;
    return 0;
  }
  std::optional<std::uint32_t> feeder(std::uint32_t node, const std::string& clip) const {
    const Edge* edge = editor->graph.inputEdge(node, clip);
    return edge ? std::optional<std::uint32_t>(edge->from) : std::nullopt;
  }
  std::vector<Edge> edgesFrom(std::uint32_t node) const {
    std::vector<Edge> out;
    for (const Edge& edge : editor->graph.edges)
      if (edge.from == node) out.push_back(edge);
    return out;
  }
  ImVec2 title(std::uint32_t node) const {
    ImVec2 at;
    EXPECT_TRUE(editor->nodeTitlePosition(node, at)) << node;
    return at;
  }
  // Selected as a click on its title selects it.
  void select(std::uint32_t node) {
    ui.click(title(node), drawer());
    frames();
    ASSERT_EQ(editor->selectedNode, node);
  }
  // A picture of the project's size, each value from `value` of its index.
  ImagePtr picture(const std::function<float(std::size_t)>& value) const {
    const ProjectSettings& project = editor->renderer.project();
    auto made = std::make_shared<ImageBuffer>(project.width, project.height);
    for (std::size_t i = 0; i < made->pixels.size(); ++i) made->pixels[i] = value(i);
    return made;
  }
  void rightClick(std::uint32_t node) {
    ui.click(title(node), drawer(), 1);
    frames();
  }
  bool menuOpen() { return ImGui::IsPopupOpen("NodeMenu", ImGuiPopupFlags_AnyPopupId); }
  // Opens the Add Node popup from the toolbar and types into its search field.
  void searchAddNode(const std::string& text) {
    ASSERT_TRUE(click("toolbar:addNode"));
    frames(2);
    ui.typeText(text);
    frames(2);
  }
  void pressKey(im::Key key) { ui.pressChord(key, drawer()); }
  bool addNodeOpen() { return ImGui::IsPopupOpen("AddNode", ImGuiPopupFlags_AnyPopupId); }

  // Every frame may snapshot, so any in-between state an operation left for a frame would become an
  // undo step of its own.
  void snapshotEveryFrame() {
    editor->undoHistory.clock = [this] { return clockNow += 2.0; };
  }
  double clockNow = 1000.0;
};

// ---- where added nodes go

TEST_F(NodeOperationsTest, AddingFollowsTheSelectionOrGoesBetweenInputAndOutput) {
  struct Case {
    const char* what;
    bool demo;             // the demo graph, else Input -> Output
    const char* selected;  // plug-in of the selected node; "output"; null: nothing
    const char* fedBy;     // plug-in feeding the new node; "input"; null: nothing
    const char* feeds;     // plug-in fed by the new node; "output"; null: nothing
  };
  const Case cases[] = {
      {"nothing selected in a bare chain", false, nullptr, "input", "output"},
      {"the Output selected in a bare chain", false, "output", "input", "output"},
      {"a node selected", true, kColor, kColor, kBlur},
      {"the Output selected", true, "output", kGlow, "output"},
      {"nothing selected beside other nodes", true, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    openSettled(c.demo ? zelvhost::demoGraph() : Graph::makeFilterGraph());
    const auto idFor = [&](const char* what) -> std::uint32_t {
      if (what == nullptr) return 0;
      for (const Node& node : editor->graph.nodes) {
        if (std::string(what) == "output" && node.kind == NodeKind::Output) return node.id;
        if (std::string(what) == "input" && node.kind == NodeKind::Input) return node.id;
        if (node.plugin.id == what) return node.id;
      }
      return 0;
    };
    editor->selectedNode = idFor(c.selected);
    const std::uint32_t fedBy = idFor(c.fedBy), feeds = idFor(c.feeds);
    const std::size_t count = editor->graph.nodes.size();
    editor->addNode(entry("com.quenmark.Sharpen"));
    ASSERT_EQ(editor->graph.nodes.size(), count + 1) << c.what;
    const Node added = editor->graph.nodes.back();
    EXPECT_EQ(added.plugin.id, "com.quenmark.Sharpen") << c.what;
    EXPECT_EQ(added.name, entry("com.quenmark.Sharpen").label) << c.what;
    EXPECT_EQ(editor->selectedNode, added.id) << c.what;
    EXPECT_EQ(feeder(added.id, "Source"), fedBy ? std::optional<std::uint32_t>(fedBy) : std::nullopt)
        << c.what;
    const std::vector<Edge> out = edgesFrom(added.id);
    if (feeds == 0) {
      EXPECT_TRUE(out.empty()) << c.what << ": placed on its own";
    } else {
      ASSERT_EQ(out.size(), 1u) << c.what;
      EXPECT_EQ(out[0].to, feeds) << c.what;
    }
    // In view and clear of every other node (unplaced nodes count as 160 x 70, 24 apart).
    EXPECT_TRUE(editor->spotVisible(added.x, added.y)) << c.what << " at " << added.x << ", " << added.y;
    for (const Node& other : editor->graph.nodes) {
      if (other.id == added.id) continue;
      ImVec2 size = editor->nodeSize(other.id);
      if (size.x <= 1) size.x = 160;
      if (size.y <= 1) size.y = 70;
      const bool apart = added.x >= other.x + size.x + 24 || other.x >= added.x + 180 + 24 ||
                         added.y >= other.y + size.y + 24 || other.y >= added.y + 80 + 24;
      EXPECT_TRUE(apart) << c.what << ": on top of node " << other.id;
    }
  }
}

TEST_F(NodeOperationsTest, ANewNodeGoesRightOfItsAnchorOnItsRowThenBelow) {
  // A lone node: the new one goes one column step (240) to its right (cost 0). With that spot taken,
  // two steps right on the same row (cost 1) comes before the row below (1.3) and the row above
  // (1.5); with both taken, the row below.
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  graph.nodes[0].x = graph.nodes[1].x = -3000;  // far out of the way
  const std::uint32_t anchor = graph.addNode(effectNode(kBlur, "Blur", 0, 0));
  openSettled(graph);
  editor->setGraphZoom(0.5f);
  frames(2);
  // Near the view's top-left corner, with room to the right and below.
  const ImVec2 v = editor->graphViewMin(), size = editor->graphViewSize();
  ASSERT_GT(size.x, 700);
  ASSERT_GT(size.y, 300);
  Node& node = *editor->graph.findNode(anchor);
  node.x = std::round(v.x + 40);
  node.y = std::round(v.y + 40);
  const ImVec2 a(node.x, node.y);
  editor->graphView.placedNodes.erase(anchor);  // measured sizes no longer count: 160 x 70
  const ImVec2 first = editor->freeSpotNear(a, ImVec2(0, 0), false);
  EXPECT_FLOAT_EQ(first.x, a.x + 240);
  EXPECT_FLOAT_EQ(first.y, a.y);
  editor->graph.addNode(effectNode(kGlow, "Glow", first.x, first.y));
  const ImVec2 second = editor->freeSpotNear(a, ImVec2(0, 0), false);
  EXPECT_FLOAT_EQ(second.x, a.x + 480);
  EXPECT_FLOAT_EQ(second.y, a.y);
  editor->graph.addNode(effectNode(kGlow, "Glow", second.x, second.y));
  const ImVec2 third = editor->freeSpotNear(a, ImVec2(0, 0), false);
  EXPECT_FLOAT_EQ(third.x, a.x + 240);
  EXPECT_FLOAT_EQ(third.y, a.y + 110);
}

// A graph may have 5000 nodes, and a larger one would not read back: adding or pasting past that
// is refused with a notice and leaves the graph as it was.
// The spots a new node's box (180 x 80) may not take: within 24 of a node's box on both axes.
TEST(TakenSpots, ASpotIsTakenWithinTheGapOfABoxWhereverTheBoxIsFiled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    TakenSpots::Box box;
    float x, y;
    bool taken;
  };
  // A 160 x 70 box at (0, 0) takes corners with -204 < x < 184 and -104 < y < 94.
  const Case cases[] = {
      {"on the box", {0, 0, 160, 70}, 0, 0, true},
      {"just inside its right gap", {0, 0, 160, 70}, 183.5f, 0, true},
      {"at its right gap's edge", {0, 0, 160, 70}, 184, 0, false},
      {"just inside its left gap", {0, 0, 160, 70}, -203.5f, 0, true},
      {"at its left gap's edge", {0, 0, 160, 70}, -204, 0, false},
      {"just inside its lower gap", {0, 0, 160, 70}, 0, 93.5f, true},
      {"at its lower gap's edge", {0, 0, 160, 70}, 0, 94, false},
      {"at its upper gap's edge", {0, 0, 160, 70}, 0, -104, false},
      {"just inside its upper gap", {0, 0, 160, 70}, 0, -103.5f, true},
      {"a corner off both gaps", {0, 0, 160, 70}, 184, 94, false},
      // Filed under cells 512 wide: the spot's corner lies in another cell than the box.
      {"across a cell's edge to the right", {500, 500, 160, 70}, 683, 500, true},
      {"past it to the right", {500, 500, 160, 70}, 684, 500, false},
      {"across a cell's edge above and left", {500, 500, 160, 70}, 297, 397, true},
      {"across the origin", {-10, -10, 160, 70}, -213, -113, true},
      {"below the origin, off the gap", {-10, -10, 160, 70}, -214, -113, false},
      {"a large box far from its corner", {0, 0, 4000, 3000}, 3900, 2900, true},
      {"a box past the cells' reach", {1.5e9f, 1.5e9f, 160, 70}, 1.5e9f, 1.5e9f, true},
      {"the spot near the origin beside it", {1.5e9f, 1.5e9f, 160, 70}, 0, 0, false},
      {"a box wider than the cells may file", {0, 0, 1e8f, 70}, 9e7f, 0, true},
      {"a box without a position", {nan, 0, 160, 70}, 0, 0, false},
      {"a spot without a position", {0, 0, 160, 70}, nan, 0, false},
  };
  for (const Case& c : cases) {
    const TakenSpots spots({c.box});
    EXPECT_EQ(spots.taken(c.x, c.y), c.taken) << c.what;
  }

  // Many boxes at once, against the rule applied to each box in turn, at corners placed right on
  // and beside the gaps' edges, where filing by cell could go wrong.
  std::mt19937 random(73);
  std::uniform_real_distribution<float> where(-3000.0f, 3000.0f), wide(1.0f, 400.0f), high(1.0f, 300.0f);
  std::vector<TakenSpots::Box> boxes;
  for (int i = 0; i < 300; ++i) boxes.push_back({where(random), where(random), wide(random), high(random)});
  const TakenSpots spots(boxes);
  const auto rule = [&](float x, float y) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const TakenSpots::Box& b) {
      return x < b.x + b.width + 24.0f && b.x < x + 204.0f && y < b.y + b.height + 24.0f && b.y < y + 104.0f;
    });
  };
  std::uniform_int_distribution<std::size_t> pick(0, boxes.size() - 1);
  std::uniform_real_distribution<float> nudge(-1.0f, 1.0f);
  int takenSeen = 0;
  for (int i = 0; i < 20000; ++i) {
    const TakenSpots::Box& b = boxes[pick(random)];
    const float edgesX[] = {b.x - 204.0f, b.x + b.width + 24.0f, where(random)};
    const float edgesY[] = {b.y - 104.0f, b.y + b.height + 24.0f, where(random)};
    float x = edgesX[i % 3], y = edgesY[(i / 3) % 3];
    if (i % 2 == 0) {
      x += nudge(random);
      y += nudge(random);
    }
    const bool expected = rule(x, y);
    takenSeen += expected ? 1 : 0;
    ASSERT_EQ(spots.taken(x, y), expected) << x << ", " << y;
  }
  EXPECT_GT(takenSeen, 2000) << "the sweep hardly met a box";
  EXPECT_LT(takenSeen, 18000) << "the sweep hardly missed a box";
}

// A block's search down the diagonal finds the first corner where none of its nodes is taken, as
// asking for each node at each corner in turn finds it, also where far from the origin a step of
// 40 rounds to another (1e9 + 40 is 1e9 + 64 as a float).
TEST(TakenSpots, ABlocksFirstFreeCornerIsTheOneEachSpotInTurnGives) {
  std::mt19937 random(5000);
  int blockedSeen = 0, cappedSeen = 0;
  for (const float start : {0.0f, 3.0e7f, 1.0e9f}) {
    std::uniform_real_distribution<float> near(start - 600.0f, start + 2600.0f), wide(1.0f, 300.0f),
        high(1.0f, 200.0f), offset(0.0f, 400.0f);
    for (int round = 0; round < 60; ++round) {
      std::vector<TakenSpots::Box> boxes;
      const int count = 5 + round % 40;
      for (int i = 0; i < count; ++i)
        boxes.push_back({near(random), near(random), wide(random), high(random)});
      // The first round's diagonal is full past the last corner.
      for (int m = 0; round == 0 && m <= 35; ++m)
        boxes.push_back({start + 80.0f * float(m), start + 80.0f * float(m), 160, 70});
      std::vector<TakenSpots::Point> offsets = {{0, 0}};
      for (int i = 0; i < round % 3; ++i) offsets.push_back({offset(random), offset(random)});
      std::vector<TakenSpots::Point> corners;
      TakenSpots::Point at{start, start};
      for (int move = 0; move < 60; ++move) {
        corners.push_back(at);
        at = {at.x + 40.0f, at.y + 40.0f};
      }
      const TakenSpots spots(boxes);
      std::size_t expected = corners.size();
      for (std::size_t k = 0; k < corners.size() && expected == corners.size(); ++k)
        if (std::none_of(offsets.begin(), offsets.end(), [&](const TakenSpots::Point& o) {
              return spots.taken(o.x + corners[k].x, o.y + corners[k].y);
            }))
          expected = k;
      blockedSeen += expected > 0 ? 1 : 0;
      cappedSeen += expected == corners.size() ? 1 : 0;
      ASSERT_EQ(spots.firstFree(offsets, corners), expected) << "from " << start << ", round " << round;
    }
  }
  EXPECT_GT(blockedSeen, 30) << "hardly a first corner was taken";
  EXPECT_GT(cappedSeen, 0) << "no block met a node at every corner";

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TakenSpots one({{0, 0, 160, 70}});
  EXPECT_EQ(one.firstFree({{0, 0}}, {}), 0u) << "no corners";
  EXPECT_EQ(one.firstFree({}, {{0, 0}}), 0u) << "no nodes";
  EXPECT_EQ(one.firstFree({{nan, 0}}, {{0, 0}, {40, 40}}), 0u) << "a node without a position is never taken";
  EXPECT_EQ(TakenSpots({{nan, 0, 160, 70}}).firstFree({{0, 0}}, {{0, 0}}), 0u) << "nor taken by such a box";
}

// A large graph's edit costs its frame the renderer's update, and the hand-over to the background
// renderer as much again: from 1000 nodes that hand-over waits for the next frame, never longer, so
// that an edit in that next frame goes over with it in that frame. Below 1000, an edit is handed
// over in its own frame. Input -> Blur -> Output and Blurs beside them, 997 and 999 nodes: a
// duplicate of the Blur makes 998 and 1000, and a paste in the next frame 999 and 1001.
TEST_F(NodeOperationsTest, ALargeGraphsEditIsHandedToTheBackgroundRendererInTheNextFrameAtTheLatest) {
  for (const std::size_t count : {std::size_t(997), std::size_t(999)}) {
    const bool large = count + 1 >= 1000;
    Graph graph = Graph::makeFilterGraph();
    const std::uint32_t blur = graph.insertAfter(1, effectNode(kBlur, "Blur", 200.0f, 0.0f));
    for (std::size_t i = graph.nodes.size(); i < count; ++i)
      graph.addNode(effectNode(kBlur, "Blur", 300.0f + 200.0f * float(i % 40), 200.0f * float(i / 40)));
    openSettled(graph);
    nodes::clearNodeSelection();
    nodes::selectNode(blur);
    const GraphViewState& v = editor->graphView;
    ui.mouseMove(ImVec2(v.canvasOrigin.x + 30, v.canvasOrigin.y + v.panelSize.y - 30));
    ui.pressChord(im::Mod_Ctrl | im::Key_C, drawer());
    ASSERT_TRUE(framesUntil([&] { return !editor->previewDirty; })) << count;
    const std::uint64_t before = editor->previewGeneration;

    ui.keyState(im::Key_LeftCtrl, true);
    ui.keyState(im::Key_D, true);
    frames();
    ASSERT_EQ(editor->graph.nodes.size(), count + 1) << count;
    EXPECT_EQ(editor->previewGeneration, before + (large ? 0 : 1))
        << count << " nodes, the duplicate's frame";
    EXPECT_EQ(editor->previewDirty, large) << count;
    ui.keyState(im::Key_D, false);
    ui.keyState(im::Key_V, true);
    frames();
    ASSERT_EQ(editor->graph.nodes.size(), count + 2) << count;
    EXPECT_EQ(editor->previewGeneration, before + (large ? 1 : 2)) << count << " nodes, the paste's frame";
    EXPECT_FALSE(editor->previewDirty) << count << ": the paste went over with the duplicate";
    ui.keyState(im::Key_V, false);
    ui.keyState(im::Key_LeftCtrl, false);
    frames(3);
    EXPECT_EQ(editor->previewGeneration, before + (large ? 1 : 2)) << count;
  }
}

// The hand-over a large graph's edit leaves to the next frame needs that frame even when nothing
// else asks for one: an idle window waits for input otherwise, and the viewers would show the graph
// before the edit until the user moves the pointer. 1001 nodes (1000 after a removal), Input ->
// Blur -> Output and Blurs beside them, the editor left until it asks for no frame; the keys that edit are
// held down, as they are between their press and their release, so that no input comes after the edit's
// frame.
TEST_F(NodeOperationsTest, ALargeGraphsHeldBackHandOverAsksForTheFrameThatMakesIt) {
  struct Case {
    const char* what;
    bool ctrl;
    im::Key key;
    std::ptrdiff_t nodesAdded;
  };
  const Case cases[] = {
      {"Ctrl+D duplicates", true, im::Key_D, 1},
      {"Ctrl+V pastes", true, im::Key_V, 1},
      {"Delete removes", false, im::Key_Delete, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph graph = Graph::makeFilterGraph();
    const std::uint32_t blur = graph.insertAfter(1, effectNode(kBlur, "Blur", 200.0f, 0.0f));
    for (std::size_t i = graph.nodes.size(); i < 1001; ++i)
      graph.addNode(effectNode(kBlur, "Blur", 300.0f + 200.0f * float(i % 40), 200.0f * float(i / 40)));
    openSettled(graph);
    // A Blur beside the chain: removing it leaves the viewed chain as it is.
    const std::uint32_t chosen = c.key == im::Key_Delete ? graph.nodes.back().id : blur;
    nodes::clearNodeSelection();
    nodes::selectNode(chosen);
    const GraphViewState& v = editor->graphView;
    ui.mouseMove(ImVec2(v.canvasOrigin.x + 30, v.canvasOrigin.y + v.panelSize.y - 30));
    ui.pressChord(im::Mod_Ctrl | im::Key_C, drawer());
    ASSERT_TRUE(framesUntil([&] { return !editor->previewDirty && !editor->wantsFrames(); }))
        << "the editor comes to rest";
    const std::uint64_t before = editor->previewGeneration;
    const std::size_t nodesBefore = editor->graph.nodes.size();

    if (c.ctrl) ui.keyState(im::Key_LeftCtrl, true);
    ui.keyState(c.key, true);
    frames();
    ASSERT_EQ(std::ptrdiff_t(editor->graph.nodes.size()), std::ptrdiff_t(nodesBefore) + c.nodesAdded);
    ASSERT_TRUE(editor->previewDirty) << "the hand-over waits for the next frame";
    EXPECT_EQ(editor->previewGeneration, before);
    EXPECT_TRUE(editor->wantsFrames()) << "and asks for it";
    frames();
    EXPECT_FALSE(editor->previewDirty);
    EXPECT_EQ(editor->previewGeneration, before + 1) << "that frame made it";
    ui.keyState(c.key, false);
    if (c.ctrl) ui.keyState(im::Key_LeftCtrl, false);
    frames(2);
  }
}

// Ctrl+D and Ctrl+V slide the new block down the diagonal, 40 at a time, until no node of it comes
// within 24 of a node there (nodes count as 160 x 70 here, unmeasured, new ones as 180 x 80), and
// stop after 60 tries. A duplicate's first try is 40 right and down of the original; a paste's is
// 40 left and 60 above the pointer over the view, or the block centred in the view. The view shows
// where each slide stops here, but for a view with no room for the block anywhere (one smaller
// than a node), where the block stays where the 60th move put it.
TEST_F(NodeOperationsTest, DuplicatesAndPastesSlideDownTheDiagonalPastCrowdedNodes) {
  enum class Op { Duplicate, PasteAtPointer, PasteInView };
  struct Case {
    const char* what;
    Op op;
    // Relative to the duplicate's graph origin, or to a paste's first try.
    std::vector<ImVec2> nodes;
    std::vector<std::size_t> block;
    ImVec2 expected;  // the new block's top-left corner
    bool roomInView = true;
  };
  std::vector<ImVec2> diagonal = {{0, 0}};
  for (int m = 1; m <= 35; ++m) diagonal.push_back(ImVec2(80.0f * float(m), 80.0f * float(m)));
  const Case cases[] = {
      // Its own box takes the tries at 40 and 80 (y < 94); at 120 it is clear.
      {"a lone node", Op::Duplicate, {{0, 0}}, {0}, {120, 120}},
      // (120, 120) takes 120..200 (y < 214), (400, 300) takes 240..360 (y < 394); (0, 400) is
      // beside the path (x < 184).
      {"past two nodes on the diagonal",
       Op::Duplicate,
       {{0, 0}, {120, 120}, {400, 300}, {0, 400}},
       {0},
       {400, 400}},
      // Alone the left node would fit at 120; the right one's copy meets (560, 200) until y reaches
      // 320 (y < 294 before).
      {"a block of two", Op::Duplicate, {{0, 0}, {300, 0}, {560, 200}}, {0, 1}, {320, 320}},
      // Every try up to the 60th lands on a node: the block stays where the last move put it.
      {"a diagonal full for sixty tries", Op::Duplicate, diagonal, {0}, {40 + 60 * 40, 40 + 60 * 40}, false},
      {"at the pointer, room there", Op::PasteAtPointer, {{-1500, -1500}}, {0}, {0, 0}},
      // A node right at the first try takes 0..80 (y < 94).
      {"at the pointer, past a node there", Op::PasteAtPointer, {{-1500, -1500}, {0, 0}}, {0}, {120, 120}},
      // The right copy (300 + k, k) meets (420, 60) until y reaches 160 (y < 154); the left copy
      // never does (x < 216).
      {"in the view, a block of two",
       Op::PasteInView,
       {{-1500, -1500}, {-1200, -1500}, {420, 60}},
       {0, 1},
       {160, 160}},
      // (-150, 30) takes the first try only (x < 34).
      {"in the view, past a node", Op::PasteInView, {{-1500, -1500}, {-150, 30}}, {0}, {40, 40}},
  };
  for (const Case& c : cases) {
    Graph graph = Graph::makeFilterGraph();
    graph.edges.clear();
    graph.nodes[0].x = graph.nodes[1].x = -8000;  // far out of the way
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < c.nodes.size(); ++i)
      ids.push_back(graph.addNode(effectNode(kBlur, "Blur", 0, 0)));
    openSettled(graph);
    GraphViewState& v = editor->graphView;
    editor->graphZoom = 1;
    nodes::editorContextResetPanning(ImVec2(0, 0));
    // Over the graph, off the mini-map, or away from the panel.
    ui.mouseMove(c.op == Op::PasteAtPointer ? ImVec2(v.canvasOrigin.x + 200, v.canvasOrigin.y + 150)
                                            : ImVec2(-100, -100));
    frames();
    ASSERT_EQ(v.graphHovered, c.op == Op::PasteAtPointer) << c.what;
    // From the view's corner (-40, -60): 4000 x 3000, its mini-map far off at the bottom right; or
    // 40 x 20, where no node shows.
    v.panelSize = c.roomInView ? ImVec2(4000, 3000) : ImVec2(40, 20);

    ImVec2 origin(0, 0);
    if (c.op == Op::PasteAtPointer) {
      const ImVec2 at = editor->screenToGraph(ImGui::GetIO().MousePos);
      origin = ImVec2(at.x - 40, at.y - 60);
    } else if (c.op == Op::PasteInView) {
      float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
      for (const std::size_t i : c.block) {
        minX = std::min(minX, c.nodes[i].x), minY = std::min(minY, c.nodes[i].y);
        maxX = std::max(maxX, c.nodes[i].x + 180), maxY = std::max(maxY, c.nodes[i].y + 80);
      }
      const ImVec2 view = editor->graphViewMin(), size = editor->graphViewSize();
      origin = ImVec2(view.x + (size.x - (maxX - minX)) / 2, view.y + (size.y - (maxY - minY)) / 2);
    }
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      Node& node = *editor->graph.findNode(ids[i]);
      node.x = origin.x + c.nodes[i].x;
      node.y = origin.y + c.nodes[i].y;
    }
    editor->graphView.placedNodes.clear();  // measured sizes no longer count: 160 x 70

    std::vector<std::uint32_t> block;
    for (const std::size_t i : c.block) block.push_back(ids[i]);
    const std::size_t before = editor->graph.nodes.size();
    if (c.op == Op::Duplicate)
      editor->duplicateNodes(block);
    else
      editor->pasteClipboard(nodesToClipboard(editor->graph, block));
    ASSERT_EQ(editor->graph.nodes.size(), before + block.size()) << c.what;

    // The copies keep their places in the block; its corner is where the slide stopped.
    const Node& first = editor->graph.nodes[before];
    const float dx = first.x - editor->graph.findNode(block[0])->x,
                dy = first.y - editor->graph.findNode(block[0])->y;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const Node& copy = editor->graph.nodes[before + i];
      const Node& original = *editor->graph.findNode(block[i]);
      EXPECT_NEAR(copy.x - original.x, dx, 0.01) << c.what;
      EXPECT_NEAR(copy.y - original.y, dy, 0.01) << c.what;
    }
    float cornerX = FLT_MAX, cornerY = FLT_MAX;
    for (std::size_t i = before; i < editor->graph.nodes.size(); ++i) {
      cornerX = std::min(cornerX, editor->graph.nodes[i].x);
      cornerY = std::min(cornerY, editor->graph.nodes[i].y);
    }
    EXPECT_NEAR(cornerX - origin.x, c.expected.x, 0.01) << c.what;
    EXPECT_NEAR(cornerY - origin.y, c.expected.y, 0.01) << c.what;
  }
}

// The mini-map is drawn over a corner of the graph panel: new nodes, duplicated, duplicated four
// times in a row, added or pasted, go where they show whole, inside the view and clear of the
// mini-map, wherever the map is, however large the view and wherever in it their anchor stands.
// The map's rectangle is worked out by hand: 12 % of the panel, 4 points in from its corner, in
// graph units from the view's corner (-40, -60) at no panning. A duplicate's first free place on
// the diagonal is 120 points down and right of its original (its own box takes the tries at 40 and
// 80), and so is a paste's with the pointer 40 right of and 60 below the anchor's corner (the
// paste's first try is the anchor itself); each of four duplicates in a row is a copy of the one
// before, as Ctrl+D copies the selection it left. An added node's first choice is 240 to the right
// of its anchor. Anchors are put so that, where the diagonal can reach the map (the bottom right),
// the duplicate's first free place, and for every corner the added node's first choice, lies in
// the view but under the map; and at each corner of the view so that the first tries of a
// duplicate and a paste lie past the view's edge (all but the top left), off the bottom edge and
// under the map at the bottom right. On a panel narrower than 500 points there is no map and the
// first new node goes to its first place.
TEST_F(NodeOperationsTest, NewNodesGoWhereTheyShowInTheViewClearOfTheMiniMap) {
  using Corner = nodes::MiniMapLocation;
  enum class Op { Duplicate, FourDuplicates, Add, Paste };
  struct Case {
    const char* what;
    ImVec2 panel;
    float zoom;
    Corner corner;
    bool shown;
    ImVec2 mapMin, mapMax;
    ImVec2 duplicated, added;  // the anchor for each operation; a paste's is the duplicate's
    // Whether the view has room for four copies beside the anchor (a view of 450 x 300 at twice the
    // zoom holds three nodes of these): the ones it has no room for go on down the diagonal.
    bool roomForFour = true;
  };
  const Case cases[] = {
      {"bottom right",
       {900, 600},
       1,
       Corner::BottomRight,
       true,
       {748, 464},
       {856, 536},
       {480, 280},
       {360, 400}},
      {"top left", {900, 600}, 1, Corner::TopLeft, true, {-36, -56}, {72, 16}, {100, 60}, {-200, -40}},
      {"top right", {900, 600}, 1, Corner::TopRight, true, {748, -56}, {856, 16}, {480, 100}, {360, -40}},
      {"bottom left",
       {900, 600},
       1,
       Corner::BottomLeft,
       true,
       {-36, 464},
       {72, 536},
       {100, 200},
       {-260, 400}},
      {"a larger panel",
       {1500, 1000},
       1,
       Corner::BottomRight,
       true,
       {1276, 816},
       {1456, 936},
       {1080, 680},
       {960, 800}},
      {"zoomed in twice",
       {900, 600},
       2,
       Corner::BottomRight,
       true,
       {354, 202},
       {408, 238},
       {80, 20},
       {-40, 140},
       false},
      {"a panel too narrow for the map",
       {499, 600},
       1,
       Corner::BottomRight,
       false,
       {},
       {},
       {130, 300},
       {10, 300}},
      // The view spans -40..860 by -60..540; a node shows 8 in from its edges, so within -32..852
      // by -52..532 (a new one is 180 x 80).
      {"a node at the view's top left",
       {900, 600},
       1,
       Corner::BottomRight,
       true,
       {748, 464},
       {856, 536},
       {-30, -50},
       {-30, -50}},
      // First try (730, -10): its right edge at 910.
      {"a node at the view's top right",
       {900, 600},
       1,
       Corner::BottomRight,
       true,
       {748, 464},
       {856, 536},
       {690, -50},
       {690, -50}},
      // First try (10, 500): its bottom edge at 580.
      {"a node at the view's bottom left",
       {900, 600},
       1,
       Corner::BottomRight,
       true,
       {748, 464},
       {856, 536},
       {-30, 460},
       {-30, 460}},
      // Beside the map, which starts at x 748: first try (620, 500), under the map and off the bottom.
      {"a node at the view's bottom right, by the map",
       {900, 600},
       1,
       Corner::BottomRight,
       true,
       {748, 464},
       {856, 536},
       {580, 460},
       {580, 460}},
  };
  const struct {
    Op op;
    const char* what;
    std::size_t made;
  } ops[] = {{Op::Duplicate, "duplicated", 1},
             {Op::FourDuplicates, "duplicated four times in a row", 4},
             {Op::Add, "added", 1},
             {Op::Paste, "pasted at the pointer", 1}};
  ASSERT_EQ(graphUiScale(), 1.0f) << "the rectangles below are worked out at scale 1";
  for (const auto& op : ops)
    for (const Case& c : cases) {
      if (op.op == Op::FourDuplicates && !c.roomForFour) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + op.what);
      Graph graph = Graph::makeFilterGraph();
      graph.edges.clear();
      graph.nodes[0].x = graph.nodes[1].x = -8000;  // far out of the way
      const ImVec2 anchor = op.op == Op::Add ? c.added : c.duplicated;
      const std::uint32_t id = graph.addNode(effectNode(kBlur, "Blur", anchor.x, anchor.y));
      openSettled(graph);
      GraphViewState& v = editor->graphView;
      editor->graphZoom = c.zoom;
      nodes::editorContextResetPanning(ImVec2(0, 0));
      // The pointer 40 right of and 60 below the anchor's corner.
      const ImVec2 corner = editor->screenToGraph(v.canvasOrigin);
      ui.mouseMove(ImVec2(v.canvasOrigin.x + (anchor.x + 40 - corner.x) * c.zoom,
                          v.canvasOrigin.y + (anchor.y + 60 - corner.y) * c.zoom));
      frames();
      v.panelSize = c.panel;
      v.miniMapCorner = c.corner;
      editor->graphZoom = c.zoom;
      nodes::editorContextResetPanning(ImVec2(0, 0));
      v.placedNodes.clear();  // measured sizes no longer count: 160 x 70
      // Over the panel of the case's size, which no frame has drawn.
      v.graphHovered = true;

      ImVec2 mapMin, mapMax;
      ASSERT_EQ(editor->graphMiniMapArea(mapMin, mapMax), c.shown);
      if (c.shown) {
        EXPECT_NEAR(mapMin.x, c.mapMin.x, 0.01);
        EXPECT_NEAR(mapMin.y, c.mapMin.y, 0.01);
        EXPECT_NEAR(mapMax.x, c.mapMax.x, 0.01);
        EXPECT_NEAR(mapMax.y, c.mapMax.y, 0.01);
      }

      const std::size_t before = editor->graph.nodes.size();
      switch (op.op) {
        case Op::Duplicate:
          editor->duplicateNodes({id});
          break;
        case Op::FourDuplicates:
          for (int k = 0; k < 4; ++k) editor->duplicateNodes({editor->graph.nodes.back().id});
          break;
        case Op::Add:
          editor->selectedNode = id;
          editor->addNode(entry(kBlur));
          break;
        case Op::Paste:
          editor->pasteClipboard(nodesToClipboard(editor->graph, {id}));
          break;
      }
      ASSERT_EQ(editor->graph.nodes.size(), before + op.made);
      const float m = 8.0f / c.zoom;
      const float viewX1 = -40 + c.panel.x / c.zoom, viewY1 = -60 + c.panel.y / c.zoom;
      for (std::size_t i = before; i < editor->graph.nodes.size(); ++i) {
        const Node& made = editor->graph.nodes[i];
        SCOPED_TRACE("new node " + std::to_string(i - before + 1) + " at " + std::to_string(made.x) + ", " +
                     std::to_string(made.y));
        const float x0 = made.x, y0 = made.y, x1 = made.x + kNewNodeWidth, y1 = made.y + kNewNodeHeight;
        EXPECT_TRUE(x0 >= -40 + m && y0 >= -60 + m && x1 <= viewX1 - m && y1 <= viewY1 - m)
            << "out of the view";
        if (c.shown) {
          EXPECT_TRUE(x1 <= c.mapMin.x - m || x0 >= c.mapMax.x + m || y1 <= c.mapMin.y - m ||
                      y0 >= c.mapMax.y + m)
              << "under the mini-map";
        }
        // Off the box of 160 x 70 of every node that stood before it, by the gap of 24.
        for (std::size_t j = 0; j < i; ++j) {
          const Node& other = editor->graph.nodes[j];
          EXPECT_TRUE(x0 >= other.x + 160 + 24 || x1 + 24 <= other.x || y0 >= other.y + 70 + 24 ||
                      y1 + 24 <= other.y)
              << "on node " << other.id << " at " << other.x << ", " << other.y;
        }
      }
      if (!c.shown) {
        const Node& first = editor->graph.nodes[before];
        EXPECT_NEAR(first.x, anchor.x + (op.op == Op::Add ? 240 : 120), 0.01);
        EXPECT_NEAR(first.y, anchor.y + (op.op == Op::Add ? 0 : 120), 0.01);
      }
    }
}

// A graph of 4,990 nodes packed on a lattice with no room between them, as far as the view goes
// and beyond: the copies Ctrl+D or Ctrl+V make find no free place in the view, and land far down
// the diagonal. The view goes to them, so that they show in the graph panel as drawn.
TEST_F(NodeOperationsTest, CopiesInACrowdedGraphOfNearlyFiveThousandNodesComeIntoView) {
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  std::vector<Node> nodes = graph.nodes;
  nodes[0].x = nodes[1].x = -8000;  // far out of the way
  // Boxes of 160 x 70 every 200 x 100: a new node's 180 x 80 with its gap of 24 fits nowhere.
  Node spare = effectNode("org.example.NotHere", "Spare", 0, 0);
  for (std::size_t i = 0; nodes.size() < 4990; ++i) {
    spare.id = std::uint32_t(nodes.size() + 1);
    spare.x = float(i % 70) * 200.0f;
    spare.y = float(i / 70) * 100.0f;
    nodes.push_back(spare);
  }
  graph.restore(std::move(nodes), std::vector<Edge>(graph.edges));
  const struct {
    const char* what;
    std::vector<im::KeyChord> chords;
  } cases[] = {
      {"Ctrl+D", {im::Mod_Ctrl | im::Key_D}},
      {"Ctrl+C, then Ctrl+V", {im::Mod_Ctrl | im::Key_C, im::Mod_Ctrl | im::Key_V}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    openSettled(graph);
    const ImGuiWindow* panel = drawnWindow("graph");
    ASSERT_NE(panel, nullptr);
    const ImRect shown = panel->InnerRect;
    // The node drawn nearest the panel's middle.
    const ImVec2 middle = shown.GetCenter();
    std::uint32_t original = 0;
    float nearest = FLT_MAX;
    for (const Node& node : editor->graph.nodes) {
      ImVec2 at;
      if (!editor->nodeTitlePosition(node.id, at)) continue;
      const float d = std::hypot(at.x - middle.x, at.y - middle.y);
      if (d < nearest) nearest = d, original = node.id;
    }
    ASSERT_NE(original, 0u);
    select(original);
    const std::size_t before = editor->graph.nodes.size();
    for (const im::KeyChord chord : c.chords) ui.pressChord(chord, drawer());
    frames(3);
    ASSERT_EQ(editor->graph.nodes.size(), before + 1);
    const std::uint32_t copy = editor->graph.nodes.back().id;
    const Node& made = editor->graph.nodes.back();
    const Node& from = *editor->graph.findNode(original);
    SCOPED_TRACE("the copy is " + std::to_string(std::hypot(made.x - from.x, made.y - from.y)) +
                 " units from the original");
    ImVec2 at;
    ASSERT_TRUE(editor->nodeTitlePosition(copy, at)) << "the copy was never drawn";
    EXPECT_TRUE(shown.Contains(at)) << "the copy's title at " << at.x << ", " << at.y
                                    << " is out of the panel " << shown.Min.x << ", " << shown.Min.y << " to "
                                    << shown.Max.x << ", " << shown.Max.y;
  }
}

TEST_F(NodeOperationsTest, NoNodeIsAddedOrPastedPastFiveThousand) {
  // Input -> Output and nodes of a plug-in that is not installed, which make no instance, so that
  // a full graph stays light.
  const auto graphOf = [](std::size_t count) {
    Graph graph = Graph::makeFilterGraph();
    std::vector<Node> nodes = graph.nodes;
    Node spare = effectNode("org.example.NotHere", "Spare", 0, 0);
    while (nodes.size() < count) {
      spare.id = std::uint32_t(nodes.size() + 1);
      nodes.push_back(spare);
    }
    graph.restore(std::move(nodes), std::vector<Edge>(graph.edges));
    return graph;
  };
  const Graph spares = graphOf(3);
  const std::string copied = nodesToClipboard(spares, {3});
  const struct {
    const char* what;
    std::size_t nodes;
    std::function<void()> add;
    const char* notice;
  } cases[] = {
      // The graph's Input and Output count towards the bound; the footer's "4998 nodes" does not
      // count them, and the notice says both.
      {"a node", 5000, [&] { editor->addNode(entry(kBlur)); },
       "Couldn't add 1 node: a graph may have at most 5000 nodes, counting its Input and Output nodes (it "
       "has 4998 nodes and 2 Input and Output nodes)"},
      {"a pasted node", 5000, [&] { editor->pasteClipboard(copied); },
       "Couldn't add 1 node: a graph may have at most 5000 nodes, counting its Input and Output nodes (it "
       "has 4998 nodes and 2 Input and Output nodes)"},
      {"an RGB split, three separators and their combiner", 4997,
       [&] { editor->addNode(entry("com.quenmark.RGBSeparator")); },
       "Couldn't add 4 nodes: a graph may have at most 5000 nodes, counting its Input and Output nodes (it "
       "has 4995 nodes and 2 Input and Output nodes)"},
  };
  for (const auto& c : cases) {
    open(graphOf(c.nodes));
    frames();
    const Graph full = editor->graph;
    c.add();
    EXPECT_TRUE(editor->graph.sameAs(full)) << c.what;
    EXPECT_EQ(editor->graphView.notice, c.notice) << c.what;
    // The footer's count is the notice's.
    bool warn = false;
    const std::string footer = editor->footerSummary(warn);
    EXPECT_NE(std::string(c.notice).find("(it has " + footer.substr(0, footer.find(',')) + " and "),
              std::string::npos)
        << c.what << ": " << footer;
  }
}

TEST_F(NodeOperationsTest, AGeneratorAddedAfterANodeKeepsNoInputButFeedsItsConsumers) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t blur = idOf(kBlur), glow = idOf(kGlow);
  editor->selectedNode = blur;
  editor->addNode(entry("com.quenmark.SolidColor"));
  const std::uint32_t added = editor->graph.nodes.back().id;
  EXPECT_FALSE(feeder(added, "Source"));
  EXPECT_EQ(feeder(glow, "Source"), added);
}

TEST_F(NodeOperationsTest, TheRgbSplitAddsThreeSeparatorsAndSelectsTheCombiner) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t color = idOf(kColor), blur = idOf(kBlur);
  editor->selectedNode = color;
  const std::size_t count = editor->graph.nodes.size();
  editor->addNode(entry("com.quenmark.RGBSeparator"));
  ASSERT_EQ(editor->graph.nodes.size(), count + 4);
  const Node* channels[3];
  const char* names[3] = {"Red", "Green", "Blue"};
  for (int k = 0; k < 3; ++k) {
    channels[k] = &editor->graph.nodes[count + std::size_t(k)];
    EXPECT_EQ(channels[k]->name, names[k]);
    EXPECT_EQ(channels[k]->plugin.id, "com.quenmark.RGBSeparator");
    EXPECT_EQ(channels[k]->params.at("channel").values, std::vector<double>{double(k)});
    EXPECT_EQ(feeder(channels[k]->id, "Source"), color);
  }
  const Node& combiner = editor->graph.nodes[count + 3];
  EXPECT_EQ(combiner.plugin.id, "com.quenmark.RGBCombiner");
  EXPECT_EQ(editor->selectedNode, combiner.id);
  EXPECT_EQ(feeder(combiner.id, "Source"), channels[0]->id);
  EXPECT_EQ(feeder(combiner.id, "Green"), channels[1]->id);
  EXPECT_EQ(feeder(combiner.id, "Blue"), channels[2]->id);
  EXPECT_EQ(feeder(blur, "Source"), combiner.id) << "the chain goes on from the combiner";
  // One column of separators 125 apart, the combiner beside the middle one.
  EXPECT_FLOAT_EQ(channels[0]->x, channels[2]->x);
  EXPECT_FLOAT_EQ(channels[1]->y - channels[0]->y, 125.0f);
  EXPECT_FLOAT_EQ(channels[2]->y - channels[1]->y, 125.0f);
  EXPECT_FLOAT_EQ(combiner.y, channels[1]->y);
  EXPECT_GT(combiner.x, channels[1]->x);

  // The split renders: the combined channels give back the colour node's picture.
  frames(2);
  const ImagePtr source =
      picture([](std::size_t i) { return i % 4 == 3 ? 1.0f : 0.1f + 0.2f * float(i % 4); });
  std::string error;
  const ImagePtr before = editor->renderer.render(0.0, {{"Source", source}}, &error, color);
  ASSERT_TRUE(before) << error;
  const ImagePtr after = editor->renderer.render(0.0, {{"Source", source}}, &error, combiner.id);
  ASSERT_TRUE(after) << error;
  ASSERT_EQ(after->pixels.size(), before->pixels.size());
  for (std::size_t i = 0; i < before->pixels.size(); ++i)
    ASSERT_NEAR(after->pixels[i], before->pixels[i], 1e-5) << i;
}

// ---- replacing and promoting

TEST_F(NodeOperationsTest, ReplacingByAnotherPluginKeepsOnlyTheMaskAndTheWires) {
  Graph graph = zelvhost::demoGraph();
  for (Node& node : graph.nodes)
    if (node.plugin.id == kBlur) {
      node.name = "Soft look";
      node.bypass = true;
      node.params["qmMask:on"] = number(1.0, "OfxParamTypeBoolean");
      node.params["qmMask:feather"] = number(12.0);
    }
  openSettled(graph);
  const std::uint32_t blur = idOf(kBlur), color = idOf(kColor), glow = idOf(kGlow);
  editor->replaceNode(blur, entry("com.quenmark.Sharpen"));
  const Node& node = *editor->graph.findNode(blur);
  EXPECT_EQ(node.plugin.id, "com.quenmark.Sharpen");
  EXPECT_EQ(node.name, entry("com.quenmark.Sharpen").label);
  EXPECT_FALSE(node.bypass);
  EXPECT_EQ(node.params.at("qmMask:feather").values, std::vector<double>{12.0});
  for (const auto& [name, value] : node.params)
    if (name.rfind("qmMask:", 0) != 0) {
      EXPECT_NE(editor->renderer.instance(blur)->handle->paramSet.find(name), nullptr)
          << name << " is not the Blur's left behind";
    }
  EXPECT_EQ(feeder(blur, "Source"), color);
  EXPECT_EQ(feeder(glow, "Source"), blur);
  EXPECT_EQ(editor->selectedNode, blur);
}

TEST_F(NodeOperationsTest, ReplacingAnUnavailableNodeByItsOwnPluginKeepsItsSettings) {
  // A Blur stored by a Zelvo whose Blur had another major version: unavailable here.
  Graph graph = zelvhost::demoGraph();
  ParamMap stored;
  for (Node& node : graph.nodes)
    if (node.plugin.id == kBlur) {
      node.plugin.major = 7;
      node.params["size"] = number(33.0);
      stored = node.params;
    }
  openSettled(graph);
  const std::uint32_t blur = idOf(kBlur);
  ASSERT_TRUE(isUnavailable(editor->nodeStatus(blur).state));
  EXPECT_EQ(editor->unavailableNote(*editor->graph.findNode(blur)), "Unavailable");
  editor->replaceNode(blur, entry(kBlur));
  // The node's state comes with the background's first render of the new graph.
  ASSERT_TRUE(waitForViewers());
  const Node& node = *editor->graph.findNode(blur);
  EXPECT_EQ(node.plugin.major, entry(kBlur).info->versionMajor);
  EXPECT_FALSE(isUnavailable(editor->nodeStatus(blur).state));
  EXPECT_EQ(node.params.at("size").values, std::vector<double>{33.0});
  for (const auto& [name, value] : stored) EXPECT_TRUE(node.params.count(name)) << name;
}

TEST_F(NodeOperationsTest, PromotingAMergeGivesAMixerWithTheSamePicture) {
  Graph graph = Graph::makeCompositeGraph();
  for (Node& node : graph.nodes)
    if (node.plugin.id == kMerge) {
      node.name = "Sky over plate";
      node.params["opacity"] = number(0.6);
      node.params["mode"] = number(3.0, "OfxParamTypeChoice");
    }
  openSettled(graph);
  const std::uint32_t merge = idOf(kMerge);
  const ImagePtr background =
      picture([](std::size_t i) { return i % 4 == 3 ? 1.0f : 0.2f + 0.05f * float(i % 7); });
  const ImagePtr foreground =
      picture([](std::size_t i) { return i % 4 == 3 ? 0.8f : 0.5f - 0.04f * float(i % 5); });
  const std::map<std::string, ImagePtr> inputs{{"Background", background}, {"Foreground", foreground}};
  std::string error;
  const ImagePtr merged = editor->renderer.render(0.0, inputs, &error);
  ASSERT_TRUE(merged) << error;

  editor->promoteToMixer(merge);
  const Node& node = *editor->graph.findNode(merge);
  ASSERT_EQ(node.plugin.id, kMixer);
  EXPECT_EQ(node.name, "Sky over plate") << "a name of the user's own stays";
  EXPECT_EQ(node.params.at("layer1_opacity").values, std::vector<double>{0.6});
  EXPECT_EQ(node.params.at("layer1_mode").values, std::vector<double>{3.0});
  EXPECT_EQ(feeder(merge, "Source"), 1u);
  EXPECT_EQ(feeder(merge, "Layer1"), 2u) << "the foreground lands on the first layer";
  const ImagePtr mixed = editor->renderer.render(0.0, inputs, &error);
  ASSERT_TRUE(mixed) << error;
  ASSERT_EQ(mixed->pixels.size(), merged->pixels.size());
  for (std::size_t i = 0; i < merged->pixels.size(); ++i)
    ASSERT_NEAR(mixed->pixels[i], merged->pixels[i], 1e-5) << i;

  // Anything but a Merge is left alone.
  const Graph before = editor->graph;
  editor->promoteToMixer(merge);
  EXPECT_TRUE(editor->graph.sameAs(before));
}

// ---- one undo step each

TEST_F(NodeOperationsTest, EachOperationIsOneUndoStepThatRestoresTheGraph) {
  struct Case {
    const char* what;
    std::function<Graph()> graph;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"add after the selection", zelvhost::demoGraph,
       [this] {
         editor->selectedNode = idOf(kBlur);
         editor->addNode(entry("com.quenmark.Sharpen"));
       }},
      {"add through the popup", Graph::makeFilterGraph,
       [this] {
         searchAddNode("blur");
         pressKey(im::Key_Enter);
       }},
      {"RGB split", zelvhost::demoGraph,
       [this] {
         editor->selectedNode = idOf(kColor);
         editor->addNode(entry("com.quenmark.RGBSeparator"));
       }},
      {"replace", zelvhost::demoGraph,
       [this] { editor->replaceNode(idOf(kGlow), entry("com.quenmark.Lens")); }},
      {"promote", Graph::makeCompositeGraph, [this] { editor->promoteToMixer(idOf(kMerge)); }},
      {"bypass from the menu", zelvhost::demoGraph,
       [this] {
         rightClick(idOf(kBlur));
         ASSERT_TRUE(click("nodeMenu:bypass"));
       }},
      {"delete from the menu", zelvhost::demoGraph,
       [this] {
         rightClick(idOf(kBlur));
         ASSERT_TRUE(click("nodeMenu:delete"));
       }},
      {"duplicate from the menu", zelvhost::demoGraph,
       [this] {
         rightClick(idOf(kBlur));
         ASSERT_TRUE(click("nodeMenu:duplicate"));
       }},
      {"swap a Merge's inputs", Graph::makeCompositeGraph, [this] { click("graph:swap:3"); }},
  };
  for (const Case& c : cases) {
    openSettled(c.graph());
    snapshotEveryFrame();
    frames(2);
    const Graph before = editor->capturedGraph();
    const std::size_t steps = editor->undoHistory.history.size();
    c.run();
    settle();
    EXPECT_FALSE(editor->graph.sameAs(before)) << c.what << ": nothing changed";
    EXPECT_EQ(editor->undoHistory.history.size(), steps + 1) << c.what;
    ASSERT_TRUE(click("toolbar:undo")) << c.what;
    settle();
    EXPECT_TRUE(editor->graph.sameAs(before)) << c.what << ": undo did not restore the graph";
  }
}

// ---- the Add Node popup

TEST_F(NodeOperationsTest, TypingBlurAndEnterAddsABlur) {
  openSettled(Graph::makeFilterGraph());
  searchAddNode("blur");
  EXPECT_TRUE(addNodeOpen());
  pressKey(im::Key_Enter);
  frames(2);
  EXPECT_FALSE(addNodeOpen());
  ASSERT_EQ(editor->graph.nodes.size(), 3u);
  const Node& added = editor->graph.nodes.back();
  EXPECT_EQ(added.plugin.id, kBlur);
  EXPECT_EQ(feeder(added.id, "Source"), 1u);
  EXPECT_EQ(feeder(2, "Source"), added.id);
}

// Typing that comes right after the popup is asked for, while it opens and its search field takes
// the focus, reaches the field whole and in order, on frames of 300 ms as at 4K: from the toolbar's
// button, or asked for from elsewhere (the node menu asks for it), and Enter typed right behind.
TEST_F(NodeOperationsTest, TypingRightAfterAddNodeOpensReachesItsSearchOnSlowFrames) {
  struct Case {
    const char* what;
    bool fromToolbar;
    const char* typed;
    bool enter;
  };
  const Case cases[] = {
      {"the toolbar's button", true, "Lens Distortion", false},
      {"asked for by the node menu", false, "Lens Distortion", false},
      {"the toolbar's button, then Enter", true, "blur", true},
      {"asked for by the node menu, then Enter", false, "blur", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openSettled(Graph::makeFilterGraph());
    ui.setFrameTime(0.3f);
    if (c.fromToolbar)
      ASSERT_TRUE(click("toolbar:addNode"));
    else
      editor->openAddNode("", 0);
    ui.typeText(c.typed);
    if (c.enter) {
      ui.keyState(im::Key_Enter, true);
      ui.keyState(im::Key_Enter, false);
    }
    frames(6);
    ui.setFrameTime(1.0f / 60.0f);
    EXPECT_STREQ(editor->addNodePopup.searchBuffer, c.typed);
    if (c.enter) {
      EXPECT_FALSE(addNodeOpen());
      ASSERT_EQ(editor->graph.nodes.size(), 3u);
      EXPECT_EQ(editor->graph.nodes.back().plugin.id, kBlur);
    } else {
      EXPECT_TRUE(addNodeOpen());
      pressKey(im::Key_Escape);
      frames(2);
    }
  }
}

TEST_F(NodeOperationsTest, ApplyTrackingIsNeverOffered) {
  openSettled(Graph::makeFilterGraph());
  EXPECT_EQ(editor->pluginEntry("com.quenmark.ApplyTracking"), nullptr);
  searchAddNode("applytracking");
  pressKey(im::Key_Enter);
  frames(2);
  EXPECT_EQ(editor->graph.nodes.size(), 2u);
  EXPECT_TRUE(addNodeOpen()) << "with no match Enter chooses nothing";
  EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "and the search field keeps the keyboard";
}

TEST_F(NodeOperationsTest, ArrowKeysMoveTheHighlightWithinTheMatches) {
  openSettled(Graph::makeFilterGraph());
  // "key" finds the keyers (and whatever else mentions keys), in catalog order.
  std::vector<std::string> matches;
  for (const GraphEditor::PluginEntry& e : editor->plugins)
    if (e.search.find("key") != std::string::npos) matches.push_back(e.info->identifier);
  ASSERT_GE(matches.size(), 2u);
  const auto chooseAfter = [&](std::vector<im::Key> keys, const char* typedAfter) {
    openSettled(Graph::makeFilterGraph());
    searchAddNode("key");
    for (im::Key key : keys) pressKey(key);
    if (typedAfter != nullptr) {
      ui.typeText(typedAfter);
      frames(2);
    }
    pressKey(im::Key_Enter);
    frames(2);
    return editor->graph.nodes.size() == 3 ? editor->graph.nodes.back().plugin.id : std::string();
  };
  EXPECT_EQ(chooseAfter({im::Key_UpArrow}, nullptr), matches.front()) << "Up on the first stays there";
  EXPECT_EQ(chooseAfter({im::Key_DownArrow}, nullptr), matches[1]);
  std::vector<im::Key> past(matches.size() + 2, im::Key_DownArrow);
  EXPECT_EQ(chooseAfter(past, nullptr), matches.back()) << "Down past the last stays on the last";
  // A new letter starts again from the first match of the new text.
  std::string firstOfKeye;
  for (const GraphEditor::PluginEntry& e : editor->plugins)
    if (firstOfKeye.empty() && e.search.find("keye") != std::string::npos) firstOfKeye = e.info->identifier;
  EXPECT_EQ(chooseAfter({im::Key_DownArrow, im::Key_DownArrow}, "e"), firstOfKeye);
}

TEST_F(NodeOperationsTest, TheGroupedListOpensAGroupAndAClickAddsItsEntry) {
  openSettled(Graph::makeFilterGraph());
  ASSERT_TRUE(click("toolbar:addNode"));
  frames(2);
  const std::string grouping = entry(kGlow).grouping.empty() ? "Other" : entry(kGlow).grouping;
  ASSERT_TRUE(click("addNode:group:" + grouping));
  frames();
  ASSERT_TRUE(click(std::string("addNode:entry:") + kGlow));
  frames(2);
  ASSERT_EQ(editor->graph.nodes.size(), 3u);
  EXPECT_EQ(editor->graph.nodes.back().plugin.id, kGlow);
}

// ---- the toolbar

TEST_F(NodeOperationsTest, ToolbarButtonsAndSwitches) {
  openSettled(zelvhost::demoGraph());
  // Undo has nothing to take back right after opening, redo nothing to bring back.
  const Graph opened = editor->graph;
  EXPECT_TRUE(click("toolbar:undo"));
  EXPECT_TRUE(click("toolbar:redo"));
  settle();
  EXPECT_TRUE(editor->graph.sameAs(opened));
  EXPECT_EQ(editor->undoHistory.history.size(), 1u);

  // Delete works on the selected effect node only.
  select(editor->graph.outputNode()->id);
  ASSERT_TRUE(click("toolbar:delete"));
  settle();
  EXPECT_EQ(editor->graph.nodes.size(), opened.nodes.size());
  const std::uint32_t blur = idOf(kBlur);
  select(blur);
  ASSERT_TRUE(click("toolbar:delete"));
  settle();
  EXPECT_EQ(editor->graph.findNode(blur), nullptr);

  // Dual viewer on with both viewers on the Output: viewer 1 shows the selection.
  const std::uint32_t glow = idOf(kGlow);
  select(glow);
  ASSERT_TRUE(click("toolbar:dual"));
  EXPECT_TRUE(editor->dual);
  EXPECT_EQ(editor->viewerNode[0], glow);
  EXPECT_EQ(editor->viewerNode[1], 0u);
  frames();
  EXPECT_TRUE(click("toolbar:followSelection"));
  EXPECT_FALSE(editor->autoV1);

  // The Render list names what this machine's platform has: the CPU and OpenCL, no Metal.
  ASSERT_TRUE(click("toolbar:render"));
  frames();
  ImVec2 at;
  EXPECT_TRUE(uiPosition(editor->uiPositions, "toolbar:render:cpu", at));
  EXPECT_TRUE(uiPosition(editor->uiPositions, "toolbar:render:opencl", at));
  EXPECT_FALSE(uiPosition(editor->uiPositions, "toolbar:render:metal", at));
  EXPECT_EQ(drawnGlyphs().find("Metal"), std::string::npos) << drawnGlyphs();
  EXPECT_EQ(gpuBackendFromName(editor->graph.settings.backend), GpuBackend::Cpu);
}

TEST_F(NodeOperationsTest, ANarrowWindowWrapsTheToolbarGroupsInsteadOfCuttingThem) {
  const char* items[] = {"toolbar:addNode", "toolbar:undo", "toolbar:dual", "toolbar:render",
                         "toolbar:version"};
  const auto centre = [&](const char* item) {
    ImVec2 at;
    EXPECT_TRUE(uiPosition(editor->uiPositions, item, at)) << item;
    return at;
  };
  openSettled(zelvhost::demoGraph());
  const float line = centre("toolbar:addNode").y;
  for (const char* item : items) EXPECT_FLOAT_EQ(centre(item).y, line) << item << ": one line when wide";

  // The smallest window the editor opens at.
  ImGui::GetIO().DisplaySize = ImVec2(800, 860);
  frames(3);
  EXPECT_GT(centre("toolbar:version").y, line);
  bool wrapped = false;
  for (const char* item : items) {
    wrapped = wrapped || centre(item).y > line;
    EXPECT_LT(centre(item).x, 800.0f) << item << " is off the window";
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(NodeOperationsTest, TheRealtimeDotFollowsTheGraph) {
  // Only built-ins: real-time; an outside plug-in needs a render unless forced.
  Graph graph = zelvhost::demoGraph();
  openSettled(graph);
  EXPECT_TRUE(editor->graph.realtime());
  editor->graph.addNode(effectNode("org.example.Outside", "Outside", 900, 0));
  editor->syncRenderer();
  EXPECT_FALSE(editor->graph.realtime());
  frames();
  ASSERT_TRUE(click("toolbar:forceRealtime"));
  EXPECT_TRUE(editor->graph.settings.forceRealtime);
  EXPECT_TRUE(editor->graph.realtime());
}

// ---- the node menu

TEST_F(NodeOperationsTest, InputAndOutputHaveAMenuOnlyForTheViewers) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t output = editor->graph.outputNode()->id;
  rightClick(output);
  EXPECT_FALSE(menuOpen());
  editor->dual = true;
  frames(2);
  rightClick(output);
  ASSERT_TRUE(menuOpen());
  ImVec2 unused;
  EXPECT_FALSE(uiPosition(editor->uiPositions, "nodeMenu:bypass", unused)) << "only the View items";
  editor->viewerNode[0] = idOf(kBlur);
  frames();
  ASSERT_TRUE(click("nodeMenu:viewer1"));
  EXPECT_EQ(editor->viewerNode[0], 0u) << "the Output's key is 0";
}

TEST_F(NodeOperationsTest, TheMenuCopiesTheSelectionWhenOpenedOnAPartOfIt) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t color = idOf(kColor), blur = idOf(kBlur), glow = idOf(kGlow);
  for (const std::uint32_t id : {color, blur, glow}) nodes::selectNode(id);
  frames();
  rightClick(blur);
  // The right click must not have changed the selection.
  ASSERT_EQ(editor->selectedEffectNodes().size(), 3u);
  ASSERT_TRUE(click("nodeMenu:copy"));
  EXPECT_EQ(editor->graphView.notice, "Copied 3 nodes");

  nodes::clearNodeSelection();
  nodes::selectNode(color);
  frames();
  rightClick(glow);
  ASSERT_TRUE(click("nodeMenu:copy"));
  EXPECT_EQ(editor->graphView.notice, "Copied 1 node");
  EXPECT_NE(std::string(ImGui::GetClipboardText()).find(kGlow), std::string::npos);
}

TEST_F(NodeOperationsTest, MenuItemsActOnTheirNode) {
  Graph graph = zelvhost::demoGraph();
  graph.addNode(effectNode("com.quenmark.PointTracker", "Tracker", 0, 400));
  openSettled(graph);
  const std::uint32_t blur = idOf(kBlur);

  rightClick(blur);
  ASSERT_TRUE(click("nodeMenu:bypass"));
  EXPECT_TRUE(editor->graph.findNode(blur)->bypass);

  // Replace opens the popup over this node; choosing an entry puts it in the node's place.
  rightClick(blur);
  ASSERT_TRUE(click("nodeMenu:replace"));
  frames(2);
  ASSERT_TRUE(addNodeOpen());
  EXPECT_EQ(editor->addNodePopup.replaceTarget, blur);
  ui.typeText("sharpen");
  frames(2);
  pressKey(im::Key_Enter);
  frames(2);
  EXPECT_EQ(editor->graph.findNode(blur)->plugin.id, "com.quenmark.Sharpen");

  // A tracker cannot take a roto shape.
  rightClick(idOf("com.quenmark.PointTracker"));
  ImVec2 unused;
  ASSERT_TRUE(uiPosition(editor->uiPositions, "nodeMenu:pasteRoto", unused));
  ImGui::SetClipboardText("");
  ASSERT_TRUE(click("nodeMenu:pasteRoto"));
  EXPECT_EQ(editor->graph.nodes.size(), graph.nodes.size());
  ui.keyState(im::Key_Escape, true);
  frames();
  ui.keyState(im::Key_Escape, false);
  frames();

  rightClick(idOf("com.quenmark.Sharpen"));
  ASSERT_TRUE(click("nodeMenu:delete"));
  EXPECT_EQ(editor->graph.findNode(blur), nullptr);
  EXPECT_EQ(editor->graph.nodes.size(), graph.nodes.size() - 1);
}

TEST_F(NodeOperationsTest, ReplaceOnAnUnavailableNodeSearchesForItsPlugin) {
  Graph graph = zelvhost::demoGraph();
  for (Node& node : graph.nodes)
    if (node.plugin.id == kBlur) node.plugin.major = 7;
  openSettled(graph);
  rightClick(idOf(kBlur));
  ASSERT_TRUE(click("nodeMenu:replace"));
  frames(2);
  ASSERT_TRUE(addNodeOpen());
  EXPECT_STREQ(editor->addNodePopup.searchBuffer, "Blur");
}

// ---- plug-ins that are not installed, and outside plug-ins

TEST_F(NodeOperationsTest, ANodeWhosePluginIsMissingShowsItAndCanBeCopiedAndPasted) {
  Graph graph = Graph::makeFilterGraph();
  Node missing = effectNode("org.example.NotHere", "Not Here", 200, 0);
  missing.name = "My look";
  missing.plugin.grouping = "Elsewhere";
  missing.params["amount"] = number(0.25);
  missing.params["label"] = ParamValue{"OfxParamTypeString", {}, "kept text", {}};
  const std::uint32_t id = graph.insertAfter(1, missing);
  openSettled(graph);
  EXPECT_EQ(editor->nodeStatus(id).state, NodeState::NotInstalled);
  EXPECT_EQ(editor->unavailableNote(*editor->graph.findNode(id)), "Not installed");

  editor->copyNodes({id});
  EXPECT_EQ(editor->graphView.notice, "Copied 1 node");
  const Node original = *editor->graph.findNode(id);

  // Another editor, another graph: the node comes over whole with an id of its own.
  Graph other = zelvhost::demoGraph();
  openSettled(other);
  std::set<std::uint32_t> taken;
  for (const Node& node : editor->graph.nodes) taken.insert(node.id);
  editor->pasteClipboard(ImGui::GetClipboardText());
  frames(3);
  ASSERT_EQ(editor->graph.nodes.size(), other.nodes.size() + 1);
  const Node& pasted = editor->graph.nodes.back();
  EXPECT_EQ(taken.count(pasted.id), 0u);
  EXPECT_NE(pasted.id, 0u);
  EXPECT_EQ(pasted.name, original.name);
  EXPECT_EQ(pasted.plugin, original.plugin);
  EXPECT_EQ(pasted.params, original.params);
  EXPECT_EQ(editor->nodeStatus(pasted.id).state, NodeState::NotInstalled);
}

// Pasting nodes whose text was damaged on the way changes nothing and says why in the graph's
// notice, in the reader's own words with the place it names, rather than doing nothing silently.
TEST_F(NodeOperationsTest, DamagedPastedNodesSayWhyTheyCantBePasted) {
  Graph graph = Graph::makeFilterGraph();
  openSettled(graph);
  const std::string cannot = "The nodes on the clipboard can't be pasted: ";
  const std::string blur = R"({"id":0,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur"}})";
  const std::string glow = R"({"id":0,"kind":"effect","name":"Glow","plugin":{"id":"com.quenmark.Glow"}})";
  const auto clipboard = [](const std::string& graphText) {
    return R"({"quenmarkNodes":1,"graph":)" + graphText + "}";
  };
  const struct {
    const char* what;
    std::string text, notice;
  } cases[] = {
      {"a graph of another format", clipboard(R"({"format":"other","version":1,"nodes":[],"edges":[]})"),
       cannot + "not a Zelvo graph."},
      {"a node's id that is no number",
       clipboard(R"({"format":"nuvrel.graph","version":1,"nodes":[{"id":"x","kind":"effect"}],"edges":[]})"),
       cannot +
           R"(at graph.nodes[0].id: expected a whole number from 0 to 4294967295, found a string ("x").)"},
      // Column 40 is just past the text's end, where the closing brace it lacks would be (counted by hand).
      {"text cut short", R"({"quenmarkNodes":1,"graph":{"nodes":[]})",
       cannot + R"(the JSON does not read at line 1, column 40 ()"},
      {"two nodes stored as 0 and an edge naming 0",
       clipboard(R"({"format":"nuvrel.graph","version":1,"nodes":[)" + blur + "," + glow +
                 R"(],"edges":[{"from":0,"to":0,"clip":"Mask"}]})"),
       cannot +
           R"(at graph.edges[0]: the edge names node 0, and nodes "Blur" and "Glow" are both stored with )"
           R"(that id: which of them the edge means can't be told.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Graph before = editor->graph;
    editor->graphView.notice.clear();
    editor->pasteClipboard(c.text);
    frames(1);
    EXPECT_TRUE(editor->graph.sameAs(before)) << "nothing pasted";
    if (c.notice.back() == '(')
      EXPECT_EQ(editor->graphView.notice.rfind(c.notice, 0), 0u) << editor->graphView.notice;
    else
      EXPECT_EQ(editor->graphView.notice, c.notice);
  }
}

// A node whose plug-in is in a bundle the search left out (its Contents/Libraries open to every
// user) reads LEFT OUT, not NOT INSTALLED, and says so under its title and with the reason in its
// status; a plug-in that no bundle holds still reads NOT INSTALLED.
TEST_F(NodeOperationsTest, ANodeOfALeftOutBundleSaysItWasLeftOut) {
  std::string made = (std::filesystem::temp_directory_path() / "zelvo-left-out-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path folder = made;
  std::filesystem::copy(std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "pulled", folder,
                        std::filesystem::copy_options::recursive);
  const std::filesystem::path libraries = folder / "PullsIn.ofx.bundle" / "Contents" / "Libraries";
  std::filesystem::permissions(libraries, std::filesystem::perms::all);
  static PluginCatalog* catalog = new PluginCatalog;
  catalog->scan({folder});
  Graph graph = Graph::makeFilterGraph();
  const std::uint32_t leftOut =
      graph.insertAfter(1, effectNode("com.zelvo.test.PullsIn", "Pulls In", 200, 0));
  const std::uint32_t missing =
      graph.insertAfter(leftOut, effectNode("org.example.NotHere", "Not Here", 400, 0));
  editor = std::make_unique<GraphEditor>(*catalog, graph, source, 0);
  settle();
  const NodeStatus status = editor->nodeStatus(leftOut);
  EXPECT_EQ(status.state, NodeState::NotInstalled);
  EXPECT_TRUE(status.message.starts_with("Left out of the plug-in search: ")) << status.message;
  EXPECT_NE(status.message.find(libraries.string() + " is writable by every user"), std::string::npos)
      << status.message;
  EXPECT_EQ(editor->unavailableNote(*editor->graph.findNode(leftOut)), "Left out of the plug-in search");
  EXPECT_EQ(editor->unavailableNote(*editor->graph.findNode(missing)), "Not installed");
  frames(2);
  // The drawn text comes without its spaces.
  const std::string shown = drawnText(ui, drawer());
  EXPECT_NE(shown.find("PullsIn(LEFTOUT)Leftoutoftheplug-insearch"), std::string::npos) << shown;
  EXPECT_NE(shown.find("NotHere(NOTINSTALLED)Notinstalled"), std::string::npos) << shown;
  // The footer counts them apart: the left-out one is installed.
  bool warn = false;
  EXPECT_EQ(editor->footerSummary(warn),
            "2 nodes, 1 plug-in not installed on this machine, 1 plug-in left out of the plug-in search");
  EXPECT_TRUE(warn);
  std::filesystem::remove_all(folder);
}

// Outside bundles found the way the editor finds them: through OFX_PLUGIN_PATH.
PluginCatalog& outsideCatalog() {
  static PluginCatalog* catalog = [] {
    const char* saved = std::getenv("OFX_PLUGIN_PATH");
    const std::string before = saved ? saved : "";
    setenv("OFX_PLUGIN_PATH", (std::string(ZELVO_OFX_TEST_BUNDLES) + "/main").c_str(), 1);
    auto* made = new PluginCatalog;
    made->scanDefault();
    if (saved)
      setenv("OFX_PLUGIN_PATH", before.c_str(), 1);
    else
      unsetenv("OFX_PLUGIN_PATH");
    return made;
  }();
  return *catalog;
}

TEST_F(NodeOperationsTest, OutsidePluginsAreListedByLabelAndGroupingAndOneAddedRenders) {
  editor = std::make_unique<GraphEditor>(outsideCatalog(), Graph::makeFilterGraph(), source, 0);
  settle();
  const GraphEditor::PluginEntry* filter = editor->pluginEntry("com.zelvo.test.ParamFilter");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->label, "Param Filter");
  EXPECT_EQ(filter->grouping, "Zelvo Tests");
  EXPECT_NE(editor->pluginEntry(kBlur), nullptr) << "the built-ins are there too";

  // Listed under its grouping, by its label, and found by a search for either.
  ASSERT_TRUE(click("toolbar:addNode"));
  frames(2);
  ASSERT_TRUE(click("addNode:group:Zelvo Tests"));
  frames();
  ImVec2 unused;
  EXPECT_TRUE(uiPosition(editor->uiPositions, "addNode:entry:com.zelvo.test.ParamFilter", unused));
  ui.keyState(im::Key_Escape, true);
  frames();
  ui.keyState(im::Key_Escape, false);
  frames(2);
  searchAddNode("zelvo tests");
  pressKey(im::Key_Enter);
  frames(2);
  ASSERT_EQ(editor->graph.nodes.size(), 3u);
  const Node& added = editor->graph.nodes.back();
  EXPECT_EQ(added.plugin.id, "com.zelvo.test.ParamFilter");
  EXPECT_EQ(added.name, "Param Filter");
  EXPECT_EQ(added.plugin.grouping, "Zelvo Tests");
  EXPECT_EQ(editor->nodeStatus(added.id).state, NodeState::Ok);

  // It renders in the chain: the picture times its gain.
  editor->graph.findNode(added.id)->params["gain"] = number(0.5);
  editor->syncRenderer();
  const ImagePtr source = picture([](std::size_t i) { return 0.1f * float(i % 9); });
  std::string error;
  const ImagePtr out = editor->renderer.render(0.0, {{"Source", source}}, &error);
  ASSERT_TRUE(out) << error;
  ASSERT_EQ(out->pixels.size(), source->pixels.size());
  for (std::size_t i = 0; i < out->pixels.size(); ++i)
    ASSERT_NEAR(out->pixels[i], 0.5f * source->pixels[i], 1e-6) << i;
}

// Outside plug-ins that declare a grouping "Other" beside one without any, and two versions of one
// plug-in under one label, the older first in its binary.
PluginCatalog& quirksCatalog() { return testBundleCatalog("quirks"); }

TEST_F(NodeOperationsTest, OneOtherGroupAndTheNewestOfTwoVersionsFirstWithItsVersionShown) {
  editor = std::make_unique<GraphEditor>(quirksCatalog(), Graph::makeFilterGraph(), source, 0);
  settle();
  ASSERT_TRUE(click("toolbar:addNode"));
  frames(2);
  // The plug-in without a grouping and the one grouped "Other" are in the same group.
  ASSERT_TRUE(click("addNode:group:Other"));
  frames();
  ImVec2 unused;
  for (const char* id : {"com.zelvo.test.Loose", "com.zelvo.test.OddOne"})
    EXPECT_TRUE(uiPosition(editor->uiPositions, std::string("addNode:entry:") + id, unused)) << id;

  ASSERT_TRUE(click("addNode:group:Zelvo Tests"));
  frames();
  const std::string shown = drawnText(ui, drawer());
  const std::size_t newer = shown.find("Twicev4.0"), older = shown.find("Twicev3.0");
  ASSERT_NE(newer, std::string::npos) << shown;
  ASSERT_NE(older, std::string::npos) << shown;
  EXPECT_LT(newer, older) << "the newest version is offered first";
  EXPECT_EQ(shown.find("LayoutHintsv"), std::string::npos) << "a label of its own needs no version";

  ui.keyState(im::Key_Escape, true);
  frames();
  ui.keyState(im::Key_Escape, false);
  frames(2);
  searchAddNode("twice");
  pressKey(im::Key_Enter);
  frames(2);
  ASSERT_EQ(editor->graph.nodes.size(), 3u);
  EXPECT_EQ(editor->graph.nodes.back().plugin.id, "com.zelvo.test.Twice");
  EXPECT_EQ(editor->graph.nodes.back().plugin.major, 4);
}

// The window's content over one editor: once the viewer shows its picture the Add Node popup is
// opened from the toolbar's request and "blur" is typed into it, key by key as the window's input
// would deliver it; the last frame, with the matches listed, is the screenshot.
class AddNodeWindow final : public EditorWindowContent {
 public:
  explicit AddNodeWindow(GraphEditor& editor) : editor_(editor) {}
  bool draw(TextureHost& host) override {
    // Typed characters last one frame: they must be there before the field reads them.
    if (step_ >= 4 && step_ < 4 + int(typed_.size()))
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(typed_[std::size_t(step_ - 4)]));
    if (editor_.draw(host)) return true;
    if (step_ == 0 && !editor_.viewerPending(0) && editor_.viewerSlots[0].texture != 0) step_ = 1;
    if (step_ == 1) editor_.openAddNode("", 0);
    if (step_ > 0) ++step_;
    if (step_ > 12) {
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

  bool finished() const { return step_ > 12; }

 private:
  GraphEditor& editor_;
  std::string typed_ = "blur";
  int step_ = 0;
};

// Drawn into a real window under a virtual X server; check_add_node_screenshot.py reads the
// picture with where the popup drew its search field and its highlighted match.
TEST(OnDisplayAddNode, ThePopupListsTheMatchesOfATypedSearch) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  GraphEditor editor(builtinCatalog(), zelvhost::demoGraph(), source, 0);
  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const std::filesystem::path shot = folder / "add-node-screenshot.png";
  const std::filesystem::path where = folder / "add-node-screenshot.json";
  std::filesystem::remove(shot);
  std::filesystem::remove(where);
  AddNodeWindow window(editor);
  EditorWindowOptions options;
  options.width = 1280, options.height = 720;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the search was not typed within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  ASSERT_TRUE(window.finished()) << "the window closed before the search was typed";
  EXPECT_STREQ(editor.addNodePopup.searchBuffer, "blur");

  // The first match is highlighted; every match of "blur" is listed.
  std::vector<std::string> matches;
  for (const GraphEditor::PluginEntry& e : editor.plugins)
    if (e.search.find("blur") != std::string::npos) matches.push_back(e.info->identifier);
  ASSERT_FALSE(matches.empty());
  nlohmann::json report{{"rows", nlohmann::json::array()}};
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const auto row = editor.uiPositions.find("addNode:entry:" + matches[i]);
    ASSERT_NE(row, editor.uiPositions.end()) << matches[i];
    report["rows"].push_back(
        {{"x", row->second.first.x}, {"y", row->second.first.y}, {"highlighted", i == 0}});
  }
  // The window and its UI are gone: the centres are read as the last frame left them.
  const auto search = editor.uiPositions.find("addNode:search");
  ASSERT_NE(search, editor.uiPositions.end());
  report["search"] = {{"x", search->second.first.x}, {"y", search->second.first.y}};
  std::ofstream(where) << report.dump(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
