/*
 * Drives the node-graph editor through simulated mouse and keyboard input, then checks both the
 * graph it edits and what the panel reports about it. A typical test opens a graph, lets several
 * frames settle the layout, asks the editor for the screen position of a pin, row or title, and
 * plays a gesture there. Screen positions hold only for the current pan, zoom and layout, so they
 * are looked up just before use. Edits and drawing take effect as frames run, which is why input
 * is followed by frames before the next check wherever the result depends on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "EditorFixture.h"
#include "engine/editor/graph/GraphTitles.h"
#include "engine/editor/graph/GraphZoom.h"
#include "engine/model/StateBlob.h"

namespace nuvrel::editor::testing {
namespace {

// Returns the first match in node order. A missing plug-in records a failure without stopping the
// test, so the caller goes on with id 0.
std::uint32_t nodeOf(const Graph& graph, const std::string& pluginId) {
  for (const Node& node : graph.nodes)
    if (node.plugin.id == pluginId) return node.id;
  ADD_FAILURE() << "no node of " << pluginId;
  return 0;
}

// Keeps the filter graph's nodes and their ids but drops the wires, so that any edge found later
// was made by the test.
Graph unwiredFilterGraph() {
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  return graph;
}

// Gestures are split into press, moveTo and release so that a test can look at the editor while
// the button is still down. The position helpers report a failed lookup as a non-fatal failure and
// still return a point, so a wrong position can cause further failures after the first.
class GraphViewTest : public EditorFixture {
 protected:
  // Opens the editor and lets the opening frames place, measure and fit the graph.
  void openSettled(Graph graph) {
    open(std::move(graph));
    // The pointer waits outside the window so that it rests on no node while the layout settles.
    ui.mouseMove(ImVec2(-100, -100));
    frames(8);
  }

  std::uint32_t idOf(const std::string& pluginId) const { return nodeOf(editor->graph, pluginId); }
  // An input without a wire gives nullopt, so one comparison can tell "not connected" from
  // "connected to the wrong node".
  std::optional<std::uint32_t> feeder(std::uint32_t node, const std::string& clip) const {
    const Edge* edge = editor->graph.inputEdge(node, clip);
    return edge ? std::optional<std::uint32_t>(edge->from) : std::nullopt;
  }
  // An empty clip name asks for the node's output pin; the input pins go by their clip's name.
  ImVec2 outputPin(std::uint32_t node) const {
    ImVec2 at;
    EXPECT_TRUE(editor->pinScreenPosition(node, "", at)) << node;
    return at;
  }
  ImVec2 inputPin(std::uint32_t node, const std::string& clip) const {
    ImVec2 at;
    EXPECT_TRUE(editor->pinScreenPosition(node, clip, at)) << node << " " << clip;
    return at;
  }
  // A point on the row's label, well inside the node: a wire dropped there joins the row.
  ImVec2 rowMiddle(std::uint32_t node, const std::string& clip) const {
    for (const InputRow& row : editor->graphView.inputRows)
      if (row.node == node && row.clip == clip)
        return ImVec2(row.min.x + 0.4f * (row.max.x - row.min.x), row.pin.y);
    ADD_FAILURE() << "no row " << clip << " on " << node;
    return ImVec2();
  }
  ImVec2 title(std::uint32_t node) const {
    ImVec2 at;
    EXPECT_TRUE(editor->nodeTitlePosition(node, at)) << node;
    return at;
  }
  // Inside the graph panel, off every node and away from the mini-map's corner.
  ImVec2 emptyCanvas() const {
    const GraphViewState& v = editor->graphView;
    // The point is 30 pixels in from the left edge and 30 up from the bottom: an origin of (0, 50)
    // and a panel height of 600 give (30, 620).
    return ImVec2(v.canvasOrigin.x + 30, v.canvasOrigin.y + v.panelSize.y - 30);
  }

  // The move gets its own frames before the button goes down, so the editor already knows what
  // lies under the pointer when the press arrives.
  void press(ImVec2 at) {
    ui.mouseMove(at);
    frames();
    ui.mouseButton(0, true);
    frames();
  }
  // Travels in five equal steps with frames after each, so the editor sees a drag and not a jump.
  // From x = 100 to x = 200 the stops are 120, 140, 160, 180 and 200; the last step lands on the
  // target.
  void moveTo(ImVec2 to) {
    const ImVec2 from = ImGui::GetIO().MousePos;
    for (int step = 1; step <= 5; ++step) {
      ui.mouseMove(ImVec2(from.x + (to.x - from.x) * step / 5, from.y + (to.y - from.y) * step / 5));
      frames();
    }
  }
  void release() {
    ui.mouseButton(0, false);
    frames(2);
  }
  // Both points are worked out by the caller before the press, so the target is where it stood
  // before the gesture changed anything.
  void drag(ImVec2 from, ImVec2 to) {
    press(from);
    moveTo(to);
    release();
  }
};

TEST_F(GraphViewTest, AWireDraggedFromOutOntoTheSourceRowConnects) {
  openSettled(unwiredFilterGraph());
  // Starting unconnected proves that the wire found below came from the drag.
  ASSERT_FALSE(feeder(2, "Source"));
  drag(outputPin(1), rowMiddle(2, "Source"));
  EXPECT_EQ(feeder(2, "Source"), 1u) << "dropped on the row's label, not on its pin";
  ASSERT_EQ(editor->graph.edges.size(), 1u);

  // The renderer and the rows follow the new wire.
  frames();
  const auto row = std::find_if(editor->graphView.inputRows.begin(), editor->graphView.inputRows.end(),
                                [](const InputRow& r) { return r.node == 2; });
  // Fatal, because the next line dereferences the iterator.
  ASSERT_NE(row, editor->graphView.inputRows.end());
  EXPECT_TRUE(row->connected);
}

TEST_F(GraphViewTest, AConnectedInputPinGivesItsWireToTheHand) {
  // Composite: Background (1) and Foreground (2) inputs into Merge (3), Merge into Output (4).
  struct Case {
    const char* what;
    const char* dropClip;  // null: a click without moving; "": empty canvas
    // The expected feeders of the Merge's two inputs after the gesture; nullopt means the input
    // ends up unwired.
    std::optional<std::uint32_t> source, foreground;
  };
  // Source starts fed by 1 and Foreground by 2. Moving the wire from Source to Foreground must
  // replace the one already there, so the third case ends with Source empty and Foreground fed by
  // 1, while the first two leave Foreground at 2.
  const Case cases[] = {
      {"a click removes the wire", nullptr, std::nullopt, 2u},
      {"dropped on empty canvas it is gone", "", std::nullopt, 2u},
      {"dropped on the other row it moves there", "Foreground", std::nullopt, 1u},
  };
  for (const Case& c : cases) {
    // Each case opens a fresh graph, since the gestures change the wiring.
    openSettled(Graph::makeCompositeGraph());
    const ImVec2 pin = inputPin(3, "Source");
    if (c.dropClip == nullptr) {
      ui.click(pin, drawer());
      frames();
    } else {
      press(pin);
      // Pulls the wire clear of its pin, with the button still down, so the checks below see the
      // state in the middle of the gesture.
      moveTo(ImVec2(pin.x - 40, pin.y + 30));
      EXPECT_TRUE(editor->graphView.heldWire) << c.what;
      EXPECT_FALSE(feeder(3, "Source")) << c.what << ": carried, not connected";
      EXPECT_TRUE(editor->graphEditInProgress()) << c.what;
      // The test reads the first character: an empty string starts with its terminator, which is
      // false, and so selects the empty canvas.
      moveTo(*c.dropClip ? rowMiddle(3, c.dropClip) : emptyCanvas());
      release();
    }
    EXPECT_EQ(feeder(3, "Source"), c.source) << c.what;
    EXPECT_EQ(feeder(3, "Foreground"), c.foreground) << c.what;
    EXPECT_FALSE(editor->graphView.heldWire) << c.what;
    EXPECT_EQ(feeder(4, "Source"), 3u) << c.what << ": other wires stay";
  }
}

TEST_F(GraphViewTest, AWireIntoAnInputThePlugInLacksShowsOnAMissingRowAndComesOff) {
  // Input (1) into Blur (3) on a clip Blur does not have; Blur into the output (2).
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  Node blur;
  blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "", ""};
  const std::uint32_t id = graph.addNode(blur);
  // The edges are written straight into the list, which lets the graph hold a wire to a clip the
  // plug-in does not declare.
  graph.edges = {{1, id, "Nope"}, {id, 2, "Source"}};
  openSettled(graph);

  // The pointer leads into the editor's row list, which changes as wires come and go, so rows are
  // looked up again after each gesture and not kept.
  const auto rowOf = [&](const std::string& clip) -> const InputRow* {
    for (const InputRow& row : editor->graphView.inputRows)
      if (row.node == id && row.clip == clip) return &row;
    return nullptr;
  };
  const InputRow* nope = rowOf("Nope");
  ASSERT_NE(nope, nullptr) << "the wire into Nope has a row to show on";
  EXPECT_TRUE(nope->missing);
  EXPECT_TRUE(nope->connected);
  ASSERT_NE(rowOf("Source"), nullptr);
  EXPECT_FALSE(rowOf("Source")->missing);
  EXPECT_EQ(
      editor->statusText(id, editor->nodeStatus(id)),
      "Blur: the wire from Input goes into \"Nope\", which is not one of its inputs (\"Source\"); click "
      "that pin to remove the wire");

  // Wiring the real input leaves the bad wire where it is; a click on its pin takes it off.
  drag(outputPin(1), rowMiddle(id, "Source"));
  ASSERT_EQ(feeder(id, "Source"), 1u);
  ASSERT_TRUE(feeder(id, "Nope"));
  ui.click(inputPin(id, "Nope"), drawer());
  frames();
  EXPECT_FALSE(feeder(id, "Nope"));
  EXPECT_EQ(rowOf("Nope"), nullptr) << "the row went with its wire";
  // Two wires at the start, one added to Source and one taken off Nope: 2 + 1 - 1 = 2, the wires 1
  // to Blur and Blur to 2.
  EXPECT_EQ(editor->graph.edges.size(), 2u);

  // The mended graph renders: Blur passes the picture on, and nothing failed.
  ASSERT_TRUE(waitForViewers());
  const ImagePtr shown = editor->viewerSlots[0].picture;
  ASSERT_TRUE(shown);
  // One value above 0.01 is enough; the check is for a picture that is not blank, not for
  // particular pixels.
  EXPECT_TRUE(std::any_of(shown->pixels.begin(), shown->pixels.end(), [](float v) { return v > 0.01f; }))
      << "the viewer shows the source, not a blank picture";
  frames();
  const auto failed = editor->backgroundStatuses.find(id);
  // The message is streamed only when the expectation fails, and it can fail only if an entry was
  // found, so the end iterator is never dereferenced here.
  EXPECT_TRUE(failed == editor->backgroundStatuses.end() || failed->second.state != NodeState::RenderFailed)
      << failed->second.message;
  EXPECT_EQ(editor->renderer.status(id).state, NodeState::Ok) << editor->renderer.status(id).message;
}

// Dropping a node's output on its own input would close a loop, so the drop must change nothing.
// Foreground keeps its wire from 2, where a drop from another node would have replaced it.
TEST_F(GraphViewTest, APictureWireDoesNotJoinTheNodeItComesFrom) {
  openSettled(Graph::makeCompositeGraph());
  drag(outputPin(3), rowMiddle(3, "Foreground"));
  EXPECT_EQ(feeder(3, "Foreground"), 2u);
}

TEST_F(GraphViewTest, BoxSelectionSelectsTheNodesInsideAndTheEditorFollows) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t color = idOf("com.quenmark.Color"), blur = idOf("com.quenmark.Blur");
  const ImVec2 a = nodes::getNodeScreenSpacePos(color), b = nodes::getNodeScreenSpacePos(blur);
  const ImVec2 size = nodes::getNodeDimensions(blur);
  // The box starts 8 pixels outside Color's corner, so the press misses that node and does not
  // drag it. It ends 8 pixels short of Blur's right edge, so a node need not be wholly enclosed to
  // be selected.
  drag(ImVec2(a.x - 8, a.y - 8), ImVec2(b.x + size.x - 8, b.y + size.y + 8));
  std::vector<std::uint32_t> selected = editor->selectedEffectNodes();
  // The order in which the selection lists its nodes is not under test; sorting makes it
  // comparable with the expected ids, which are in ascending order.
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::uint32_t>{color, blur}));
  EXPECT_TRUE(editor->selectedNode == color || editor->selectedNode == blur);

  ui.click(emptyCanvas(), drawer());
  EXPECT_TRUE(editor->selectedEffectNodes().empty());
  // Id 0 stands for no selected node.
  EXPECT_EQ(editor->selectedNode, 0u);
}

// A graph far wider than the panel: only the nodes in view are laid out (their titles have a place
// on screen), the others are skipped, and panning brings the far end in.
TEST_F(GraphViewTest, OnlyTheNodesInViewAreLaidOut) {
  Graph graph = Graph::makeFilterGraph();
  std::uint32_t last = 0;
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Input) last = node.id;
  std::vector<std::uint32_t> blurs;
  for (int i = 0; i < 60; ++i) {
    Node blur;
    blur.name = "Blur";
    blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
    blur.x = 300.0f * float(i);
    // insertAfter returns the new node's id, which becomes the next insertion point, so the Blurs
    // form one chain. They stand 300 apart, which puts the last at x = 59 * 300 = 17700.
    last = graph.insertAfter(last, blur);
    blurs.push_back(last);
  }
  openSettled(std::move(graph));
  // Which nodes the panel shows follows from the view's rectangle in graph units and each node's box.
  const auto shows = [&](std::uint32_t id) {
    const Node* node = editor->graph.findNode(id);
    const ImVec2 min = editor->graphViewMin(), size = editor->graphViewSize(), box = editor->nodeSize(id);
    return node->x + box.x >= min.x && node->x <= min.x + size.x && node->y + box.y >= min.y &&
           node->y <= min.y + size.y;
  };
  const auto laidOut = [&](std::uint32_t id) {
    ImVec2 at;
    return editor->nodeTitlePosition(id, at);
  };
  const auto check = [&](const char* when) {
    int shown = 0;
    for (const std::uint32_t id : blurs) {
      // A node outside the view whose width is still 1 or less does not enter this branch: it is
      // expected to be laid out and is counted like one in view.
      if (!shows(id) && editor->nodeSize(id).x > 1.0f) {
        const Node* node = editor->graph.findNode(id);
        const ImVec2 min = editor->graphViewMin(), size = editor->graphViewSize();
        // Well away from the view (a node's width and more): not laid out.
        if (node->x > min.x + size.x + 400.0f || node->x + 400.0f < min.x) {
          EXPECT_FALSE(laidOut(id)) << when << ": node " << id << " lies outside the view";
        }
        // Between the view's edge and the 400 margin either outcome passes. With a view from 0 to
        // 1200, a node at 1500 is not judged, while one at 1800 must be skipped.
        continue;
      }
      ++shown;
      EXPECT_TRUE(laidOut(id)) << when << ": node " << id << " shows";
    }
    EXPECT_GT(shown, 0) << when;
    EXPECT_LT(shown, 30) << when << ": 60 Blurs 300 apart do not fit the panel at any zoom";
  };
  check("opened");
  ASSERT_FALSE(laidOut(blurs.back())) << "the far end starts outside the view";
  // Panning so that the view's middle lies on the row's far end brings that end in.
  const ImVec2 panning = nodes::editorContextGetPanning();
  // The distance in graph units from the view's middle to the last Blur. With a view from 0 to
  // 1200 and the node at 17700, it is 17700 - 600 = 17100.
  const float shift =
      editor->graph.findNode(blurs.back())->x - (editor->graphViewMin().x + editor->graphViewSize().x / 2.0f);
  // Panning is in scaled pixels, hence the factor: at a scale of 0.5, a shift of 17100 units moves
  // the canvas 8550 pixels to the left.
  nodes::editorContextResetPanning(ImVec2(panning.x - shift * editor->graphScale(), panning.y));
  frames(2);
  check("panned");
  EXPECT_TRUE(laidOut(blurs.back()));
  EXPECT_FALSE(laidOut(blurs.front()));
}

TEST_F(GraphViewTest, ZoomRequestsRoundToTwentiethsWithinTheRange) {
  openSettled(zelvhost::demoGraph());
  struct Case {
    float asked, shown;
  };
  // Times twenty, 1.024 is 20.48 and rounds to 20, giving 1.0, while 1.026 is 20.52 and rounds to
  // 21, giving 1.05. Requests outside 0.3 to 2.0 take the nearer limit, and a NaN falls back to
  // 1.0.
  const Case cases[] = {
      {1.024f, 1.0f}, {1.026f, 1.05f}, {0.5f, 0.5f},   {2.5f, 2.0f},
      {0.1f, 0.3f},   {1.975f, 2.0f},  {0.324f, 0.3f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const Case& c : cases) {
    editor->setGraphZoom(c.asked);
    EXPECT_FLOAT_EQ(editor->graphZoom, c.shown) << c.asked;
    EXPECT_FLOAT_EQ(editor->savedGraphZoom, c.shown) << c.asked;
  }
  for (const Case& c : cases) {
    if (!std::isfinite(c.asked)) continue;
    // Each request starts from 1.0, so a result cannot depend on the case before it.
    editor->setGraphZoom(1.0f);
    editor->zoomGraph(c.asked, ImVec2(300, 300));
    EXPECT_FLOAT_EQ(editor->graphZoom, c.shown) << c.asked;
  }
}

TEST_F(GraphViewTest, ZoomingKeepsThePointUnderThePointerAndSmallWheelStepsAddUp) {
  openSettled(zelvhost::demoGraph());
  editor->setGraphZoom(1.0f);
  const GraphViewState& v = editor->graphView;
  // The point lies off the panel's centre, so a zoom about the centre would move it and fail the
  // check.
  const ImVec2 p(v.canvasOrigin.x + v.panelSize.x * 0.3f, v.canvasOrigin.y + v.panelSize.y * 0.4f);
  const ImVec2 before = editor->screenToGraph(p);
  editor->zoomGraph(1.5f, p);
  const ImVec2 after = editor->screenToGraph(p);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);

  // Each notch of 0.2 asks for 1.1^0.2 ≈ 1.019 times the last request: the first rounds back to
  // 1.0, the second (≈ 1.039) reaches 1.05.
  editor->setGraphZoom(1.0f);
  ui.mouseMove(p);
  frames();
  ImGui::GetIO().MouseWheel = 0.2f;
  frames();
  // Only the zoom shown is rounded; the unrounded request has to survive until the next notch, or
  // steps this small would never leave 1.0.
  EXPECT_FLOAT_EQ(editor->graphZoom, 1.0f);
  // ImGui clears the wheel value at the end of a frame, so the second notch has to be set again.
  ImGui::GetIO().MouseWheel = 0.2f;
  frames();
  EXPECT_FLOAT_EQ(editor->graphZoom, 1.05f);
}

TEST_F(GraphViewTest, RepeatedTitlesAreNumberedWithoutClashing) {
  struct Case {
    std::vector<std::string> titles, labels;
  };
  // Titles that occur once stay as they are. Repeated ones count up from 1 in list order and skip
  // labels already taken: with "Blur 2" present, the two Blurs become 1 and 3.
  const Case cases[] = {
      {{"Blur", "Blur", "Blur 2"}, {"Blur 1", "Blur 3", "Blur 2"}},
      {{"Blur", "Glow"}, {"Blur", "Glow"}},
      {{"Key", "Key", "Key"}, {"Key 1", "Key 2", "Key 3"}},
      {{"Key 1", "Key", "Glow", "Key"}, {"Key 1", "Key 2", "Glow", "Key 3"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(numberDuplicates(c.titles), c.labels) << c.titles.size();
}

TEST_F(GraphViewTest, NodeTitlesComeFromKindNameAndPlugin) {
  struct Case {
    NodeKind kind;
    std::string name, label, id, title;
  };
  // An effect shows its own name first, then the plug-in's label, then the plug-in's id. An input
  // adds its name after a colon, unless that name is empty or "Source".
  const Case cases[] = {
      {NodeKind::Output, "Output", "", "", "Output"},
      {NodeKind::Input, "", "", "", "Input"},
      {NodeKind::Input, "Source", "", "", "Input"},
      {NodeKind::Input, "Plate", "", "", "Input: Plate"},
      {NodeKind::Effect, "Sky key", "Keyer", "com.quenmark.Keyer", "Sky key"},
      {NodeKind::Effect, "Keyer", "Keyer", "com.quenmark.Keyer", "Keyer"},
      {NodeKind::Effect, "", "Keyer", "com.quenmark.Keyer", "Keyer"},
      {NodeKind::Effect, "", "", "org.example.Thing", "org.example.Thing"},
  };
  for (const Case& c : cases) {
    Node node;
    node.kind = c.kind;
    node.name = c.name;
    node.plugin.label = c.label;
    node.plugin.id = c.id;
    EXPECT_EQ(detail::nodeTitle(node), c.title) << c.name << "/" << c.label;
  }

  // In the editor two Blur nodes are told apart by id order.
  Graph graph = zelvhost::demoGraph();
  Node second = *graph.findNode(nodeOf(graph, "com.quenmark.Blur"));
  // Moves the copy aside so that it does not lie on the original.
  second.x += 300;
  const std::uint32_t id = graph.addNode(second);
  openSettled(graph);
  EXPECT_EQ(editor->nodeLabel(*editor->graph.findNode(idOf("com.quenmark.Blur"))), "Blur 1");
  EXPECT_EQ(editor->nodeLabel(*editor->graph.findNode(id)), "Blur 2");
}

// The numbering is kept per title and made again only where an edit touched it; after each edit
// every node's label must still be what numbering the whole graph gives, worked out by hand.
TEST_F(GraphViewTest, LabelsStayRightAfterDuplicateRenameDeleteReplaceAndUndo) {
  // Input 1 -> Blur 3 -> Blur 4 -> Glow 5 -> Output 2, spread out so that clicks find each title.
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  const auto effect = [&](const char* pluginId, const char* label, float x) {
    Node node;
    node.name = label;
    node.plugin = PluginRef{pluginId, 1, 0, label, "Quenmark"};
    node.x = x;
    node.y = 0;
    return graph.addNode(node);
  };
  const std::uint32_t a = effect("com.quenmark.Blur", "Blur", 240),
                      b = effect("com.quenmark.Blur", "Blur", 480),
                      g = effect("com.quenmark.Glow", "Glow", 720);
  graph.findNode(2)->x = 960;
  graph.connect(1, a, "Source");
  graph.connect(a, b, "Source");
  graph.connect(b, g, "Source");
  graph.connect(g, 2, "Source");
  openSettled(graph);
  double now = 1000.0;
  // The clock jumps two seconds at every reading, so no two edits carry the same time; the steps
  // below need each undo to take back exactly one edit.
  editor->undoHistory.clock = [&now] { return now += 2.0; };
  frames(2);
  // Read before any edit, because the expected labels in the table need the duplicate's id before
  // the duplicate exists.
  const std::uint32_t d = editor->graph.nextId;  // the duplicate's id

  using Labels = std::map<std::uint32_t, std::string>;
  const auto labels = [&] {
    Labels shown;
    for (const Node& node : editor->graph.nodes) shown[node.id] = editor->nodeLabel(node);
    return shown;
  };
  // A failed ASSERT leaves only this lambda, so the label comparison for the step still runs.
  const auto undo = [&] {
    ASSERT_TRUE(click("toolbar:undo"));
    frames(2);
  };
  struct Step {
    const char* what;
    std::function<void()> edit;
    Labels labels;
  };
  // The steps build on each other and cannot be reordered: four edits, then four undos that take
  // them back last first, each returning to the labels of an earlier step.
  const Step steps[] = {
      {"opened", [] {}, {{1, "Input"}, {2, "Output"}, {a, "Blur 1"}, {b, "Blur 2"}, {g, "Glow"}}},
      {"the second Blur duplicated",
       [&] {
         ui.click(title(b), drawer());
         // The pointer leaves the node but stays over the graph, since the graph's keys work only
         // while the pointer is there.
         ui.mouseMove(emptyCanvas());
         frames();
         ui.pressChord(im::Mod_Ctrl | im::Key_D, drawer());
       },
       {{1, "Input"}, {2, "Output"}, {a, "Blur 1"}, {b, "Blur 2"}, {g, "Glow"}, {d, "Blur 3"}}},
      // "Blur 1" is now a title of its own: the Blurs' numbering steps over it.
      {"the Glow named Blur 1",
       [&] { editor->graph.findNode(g)->name = "Blur 1"; },
       {{1, "Input"}, {2, "Output"}, {a, "Blur 2"}, {b, "Blur 3"}, {g, "Blur 1"}, {d, "Blur 4"}}},
      {"the first Blur deleted",
       [&] {
         ui.click(title(a), drawer());
         ui.pressChord(im::Key_Delete, drawer());
       },
       {{1, "Input"}, {2, "Output"}, {b, "Blur 2"}, {g, "Blur 1"}, {d, "Blur 3"}}},
      // The duplicate is the one Blur left: its title alone.
      {"the second Blur replaced by a Glow",
       [&] {
         const GraphEditor::PluginEntry* glow = editor->pluginEntry("com.quenmark.Glow");
         ASSERT_NE(glow, nullptr);
         // The replacement keeps the node's id, so the expected map still lists it under b.
         editor->replaceNode(b, *glow);
       },
       {{1, "Input"}, {2, "Output"}, {b, "Glow"}, {g, "Blur 1"}, {d, "Blur"}}},
      {"the replacement undone",
       undo,
       {{1, "Input"}, {2, "Output"}, {b, "Blur 2"}, {g, "Blur 1"}, {d, "Blur 3"}}},
      {"the deletion undone",
       undo,
       {{1, "Input"}, {2, "Output"}, {a, "Blur 2"}, {b, "Blur 3"}, {g, "Blur 1"}, {d, "Blur 4"}}},
      {"the name undone",
       undo,
       {{1, "Input"}, {2, "Output"}, {a, "Blur 1"}, {b, "Blur 2"}, {g, "Glow"}, {d, "Blur 3"}}},
      {"the duplicate undone",
       undo,
       {{1, "Input"}, {2, "Output"}, {a, "Blur 1"}, {b, "Blur 2"}, {g, "Glow"}}},
  };
  for (const Step& step : steps) {
    step.edit();
    // The rename writes to the graph directly, yet a later undo takes it back as a step of its
    // own, so the editor has to pick up the change by itself as frames run.
    frames(2);
    EXPECT_EQ(labels(), step.labels) << step.what;
  }

  // A title held by one node gets numbers once a later node shares it: the first one too.
  ui.click(title(g), drawer());
  ui.mouseMove(emptyCanvas());
  frames();
  ui.pressChord(im::Mod_Ctrl | im::Key_D, drawer());
  frames(2);
  const std::uint32_t copy = editor->graph.nodes.back().id;
  // Numbers follow id order, so the copy can be "Glow 2" only if its id is above the original's.
  ASSERT_GT(copy, g);
  EXPECT_EQ(
      labels(),
      (Labels{{1, "Input"}, {2, "Output"}, {a, "Blur 1"}, {b, "Blur 2"}, {g, "Glow 1"}, {copy, "Glow 2"}}));
}

// An undo places again only the nodes that moved; whatever it keeps, the node layer must hold every
// node where the restored graph has it (its grid position is the graph's, 40 and 60 in, scaled).
TEST_F(GraphViewTest, UndoAndRedoLeaveEveryNodeWhereTheRestoredGraphHasIt) {
  openSettled(zelvhost::demoGraph());
  double now = 1000.0;
  editor->undoHistory.clock = [&now] { return now += 2.0; };
  frames(2);
  const std::uint32_t blur = idOf("com.quenmark.Blur"), glow = idOf("com.quenmark.Glow"),
                      color = idOf("com.quenmark.Color");
  const Node opened = *editor->graph.findNode(blur);
  // A node at x = 100 with a scale of 0.5 must sit at (100 + 40) * 0.5 = 70 in the layer's grid.
  const auto layerHoldsTheGraph = [&](const char* what) {
    frames(2);
    const float s = editor->graphScale();
    for (const Node& node : editor->graph.nodes) {
      const ImVec2 grid = nodes::getNodeGridSpacePos(node.id);
      EXPECT_NEAR(grid.x, (node.x + 40) * s, 0.01) << what << ": node " << node.id;
      EXPECT_NEAR(grid.y, (node.y + 60) * s, 0.01) << what << ": node " << node.id;
    }
  };
  const auto duplicate = [&](std::uint32_t node) {
    ui.click(title(node), drawer());
    ui.mouseMove(emptyCanvas());
    frames();
    ui.pressChord(im::Mod_Ctrl | im::Key_D, drawer());
    frames(2);
    return editor->graph.nodes.back().id;
  };

  const float s = editor->graphScale();
  drag(title(blur), ImVec2(title(blur).x + 60, title(blur).y + 36));
  frames(2);
  // The drag is in pixels and the graph in its own units: at a scale of 0.5, 60 pixels are 120
  // units.
  ASSERT_NEAR(editor->graph.findNode(blur)->x, opened.x + 60 / s, 0.01);
  ASSERT_TRUE(click("toolbar:undo"));
  EXPECT_FLOAT_EQ(editor->graph.findNode(blur)->x, opened.x);
  EXPECT_FLOAT_EQ(editor->graph.findNode(blur)->y, opened.y);
  layerHoldsTheGraph("the drag undone");
  ASSERT_TRUE(click("toolbar:redo"));
  EXPECT_NEAR(editor->graph.findNode(blur)->x, opened.x + 60 / s, 0.01);
  EXPECT_NEAR(editor->graph.findNode(blur)->y, opened.y + 36 / s, 0.01);
  layerHoldsTheGraph("the drag redone");

  // The id of a node an undo took out comes back with the next new node, somewhere else.
  const std::uint32_t first = duplicate(glow);
  ASSERT_TRUE(click("toolbar:undo"));
  EXPECT_EQ(editor->graph.findNode(first), nullptr);
  layerHoldsTheGraph("the duplicate undone");
  // Color stands elsewhere than Glow, so a position still remembered under the reused id would put
  // this copy in the wrong place and fail the check.
  const std::uint32_t second = duplicate(color);
  EXPECT_EQ(second, first);
  layerHoldsTheGraph("another node with the same id");
}

TEST_F(GraphViewTest, NodesDraggedOnScreenAreStoredInTheGraphAndSurviveTheBlob) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t blur = idOf("com.quenmark.Blur");
  const Node before = *editor->graph.findNode(blur);
  const float s = editor->graphScale();

  // A click that does not drag leaves the node where it is.
  ui.click(title(blur), drawer());
  // Compared exactly: a plain click must not write back a position that went through screen
  // coordinates and picked up rounding.
  EXPECT_EQ(editor->graph.findNode(blur)->x, before.x);
  EXPECT_EQ(editor->selectedNode, blur);

  drag(title(blur), ImVec2(title(blur).x + 60, title(blur).y + 36));
  const Node& moved = *editor->graph.findNode(blur);
  EXPECT_NEAR(moved.x, before.x + 60 / s, 0.01);
  EXPECT_NEAR(moved.y, before.y + 36 / s, 0.01);

  // Sends the moved graph through the saved form and back; decoding gives an optional, so it must
  // be checked before the nodes are read.
  const std::optional<Graph> read = decodeStateBlob(encodeStateBlob(editor->graph, 32768));
  ASSERT_TRUE(read);
  EXPECT_FLOAT_EQ(read->findNode(blur)->x, moved.x);
  EXPECT_FLOAT_EQ(read->findNode(blur)->y, moved.y);
}

TEST_F(GraphViewTest, GraphKeysDeleteCopyCutPasteAndDuplicate) {
  openSettled(zelvhost::demoGraph());
  const std::uint32_t color = idOf("com.quenmark.Color");
  const std::uint32_t blur = idOf("com.quenmark.Blur");
  const std::uint32_t glow = idOf("com.quenmark.Glow");
  // The baseline for the counts below: delete gives count - 1, paste count, duplicate count + 1,
  // and cut count again.
  const std::size_t count = editor->graph.nodes.size();

  // Delete takes the node out and bridges its wires.
  ui.click(title(blur), drawer());
  ui.pressChord(im::Key_Delete, drawer());
  EXPECT_EQ(editor->graph.findNode(blur), nullptr);
  // Blur sat between Color and Glow, so bridging joins Glow's input to Color.
  EXPECT_EQ(feeder(glow, "Source"), color);
  EXPECT_EQ(editor->graph.nodes.size(), count - 1);

  ui.click(title(glow), drawer());
  ui.pressChord(im::Mod_Ctrl | im::Key_C, drawer());
  EXPECT_EQ(editor->graphView.notice, "Copied 1 node");
  EXPECT_NE(std::string(ImGui::GetClipboardText()).find("quenmarkNodes"), std::string::npos);
  ui.pressChord(im::Mod_Ctrl | im::Key_V, drawer());
  frames(3);
  ASSERT_EQ(editor->graph.nodes.size(), count);
  // A reference into the node list, used only before the duplication below, because adding a node
  // may move the list's storage.
  const Node& pasted = editor->graph.nodes.back();
  EXPECT_EQ(pasted.plugin.id, "com.quenmark.Glow");
  EXPECT_EQ(editor->selectedNode, pasted.id) << "the pasted node is selected once placed";

  ui.pressChord(im::Mod_Ctrl | im::Key_D, drawer());
  frames(3);
  ASSERT_EQ(editor->graph.nodes.size(), count + 1);
  EXPECT_EQ(editor->graph.nodes.back().plugin.id, "com.quenmark.Glow");
  const std::uint32_t duplicate = editor->graph.nodes.back().id;
  EXPECT_EQ(editor->selectedNode, duplicate);

  // The copy went down the diagonal, out of view: the pointer only has to be over the graph.
  ui.mouseMove(emptyCanvas());
  frames();
  ui.pressChord(im::Mod_Ctrl | im::Key_X, drawer());
  EXPECT_EQ(editor->graph.findNode(duplicate), nullptr);
  EXPECT_EQ(editor->graphView.notice, "Cut 1 node");

  // Keys belong to the graph only while the pointer is over it.
  ui.mouseMove(ImVec2(-50, -50));
  frames();
  // The clipboard still holds the node just cut, so only the pointer's position keeps this paste
  // from adding one.
  ui.pressChord(im::Mod_Ctrl | im::Key_V, drawer());
  EXPECT_EQ(editor->graph.nodes.size(), count);
}

TEST_F(GraphViewTest, TheMergeSwapButtonExchangesItsInputsAndTwiceRestoresThem) {
  openSettled(Graph::makeCompositeGraph());
  ASSERT_TRUE(click("graph:swap:3"));
  EXPECT_EQ(feeder(3, "Source"), 2u);
  EXPECT_EQ(feeder(3, "Foreground"), 1u);
  // Draws the graph again after the swap, so the second click works from the button's current
  // position.
  frames();
  ASSERT_TRUE(click("graph:swap:3"));
  EXPECT_EQ(feeder(3, "Source"), 1u);
  EXPECT_EQ(feeder(3, "Foreground"), 2u);

  // A Merge with only a background ends with only a foreground.
  editor->graph.disconnect(3, "Foreground");
  // The wire was removed directly in the graph, not through an editor action, so the renderer has
  // to be brought up to date by hand.
  editor->syncRenderer();
  frames();
  ASSERT_TRUE(click("graph:swap:3"));
  EXPECT_FALSE(feeder(3, "Source"));
  EXPECT_EQ(feeder(3, "Foreground"), 1u);
}

TEST_F(GraphViewTest, ArrangeSpreadsNodesThatSatOnTopOfEachOther) {
  Graph graph = zelvhost::demoGraph();
  // With every node at the origin, any spacing found at the end comes from the arranging.
  for (Node& node : graph.nodes) node.x = node.y = 0.0f;
  openSettled(graph);
  // Setting the flag only asks for the arrangement; it is carried out while the frames run, and
  // the editor then clears the flag.
  editor->arrangeRequested = true;
  frames(3);
  EXPECT_FALSE(editor->arrangeRequested);
  const auto& nodesNow = editor->graph.nodes;
  for (std::size_t i = 0; i < nodesNow.size(); ++i)
    for (std::size_t j = i + 1; j < nodesNow.size(); ++j) {
      const ImVec2 a = editor->nodeSize(nodesNow[i].id), b = editor->nodeSize(nodesNow[j].id);
      // Two boxes are apart if one ends before the other begins on either axis, and touching is
      // allowed: a box at x = 0 that is 150 wide is apart from one at x = 150.
      const bool apart = nodesNow[i].x + a.x <= nodesNow[j].x || nodesNow[j].x + b.x <= nodesNow[i].x ||
                         nodesNow[i].y + a.y <= nodesNow[j].y || nodesNow[j].y + b.y <= nodesNow[i].y;
      EXPECT_TRUE(apart) << nodesNow[i].id << " and " << nodesNow[j].id << " overlap";
    }
}

}  // namespace
}  // namespace nuvrel::editor::testing
