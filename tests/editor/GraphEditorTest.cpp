/*
 * Tests a node graph editor by opening it on a made-up clip and graph, then reading the state it
 * holds. The clip's size, rate and length go into source before open(), since the checks right
 * after it already expect values taken from them. Some tests read only what opening made of the
 * graph: filled-in values, names, clip rows. Others act on the running editor, through its methods
 * or through clicks, keys and drags, and draw frames in between so that the interface takes each
 * action in. Edits written straight into the graph are followed by syncRenderer(), which the
 * editor's own actions need no help with here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "EditorFixture.h"

namespace nuvrel::editor::testing {
namespace {

class GraphEditorTest : public EditorFixture {
 protected:
  // Time in seconds for the undo history of tests that install a clock. Their lambdas add 2 before
  // returning, so the first reading is 1002. GoogleTest builds a new fixture for each test, so
  // each starts at 1000 again.
  double clockNow = 1000.0;
};

TEST_F(GraphEditorTest, StartFrameIsClampedToTheClip) {
  struct Case {
    int count, start, expected;
  };
  // Frames run from 0 to count - 1, so 500 in a clip of 48 becomes 47. An empty clip gives 0 too,
  // not the -1 that count - 1 would come to.
  const Case cases[] = {{48, -5, 0}, {48, 10, 10}, {48, 47, 47}, {48, 500, 47}, {1, 3, 0}, {0, 3, 0}};
  for (const Case& c : cases) {
    source.count = c.count;
    open(zelvhost::demoGraph(), c.start);
    EXPECT_EQ(editor->currentFrame, c.expected) << c.count << " frames, start " << c.start;
  }
  source.count = 48;
  open();
  // Cleared first, so that a set flag can only come from the setFrame() call that follows.
  editor->previewDirty = false;
  editor->setFrame(47);
  EXPECT_TRUE(editor->previewDirty);
  editor->previewDirty = false;
  editor->setFrame(300);
  EXPECT_EQ(editor->currentFrame, 47);
  EXPECT_FALSE(editor->previewDirty) << "clamped to the frame already shown";
}

// A node stored without its values gets its instance's at once, in the graph and in the
// renderer's copy of it alike, so that the first settled moment, which puts the instances' values
// into the graph, finds nothing the renderer lacks: else the first edit after it would find every
// such node changed, and at the node limit the renderer would copy the graph whole.
TEST_F(GraphEditorTest, ANodeStoredWithoutItsValuesHasTheInstancesInTheGraphAndTheRenderersCopyFromTheStart) {
  Graph graph = Graph::makeFilterGraph();
  Node blur;
  blur.kind = NodeKind::Effect;
  blur.name = "Blur";
  blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
  // The Blur goes in with no params, so whatever values it has after open() were put there by the
  // editor.
  const std::uint32_t id = graph.insertAfter(1, blur);
  open(graph);
  const Node* opened = editor->graph.findNode(id);
  ASSERT_NE(opened, nullptr);
  EXPECT_FALSE(opened->params.empty()) << "the instance's values";
  EXPECT_TRUE(editor->renderer.graph().sameAs(editor->graph));
  // Two seconds pass at each reading, so the history sees time go by without the test waiting.
  editor->undoHistory.clock = [this] { return clockNow += 2.0; };
  frames(3);
  EXPECT_EQ(editor->undoHistory.history.size(), 1u) << "nothing changed";
  EXPECT_TRUE(editor->renderer.graph().sameAs(editor->graph)) << "after the first settled moments";
}

TEST_F(GraphEditorTest, ProjectFollowsTheClip) {
  source.width = 720;
  source.height = 576;
  source.rate = 25.0;
  source.count = 100;
  source.aspect = 16.0 / 9.0;
  open();
  const ProjectSettings& project = editor->renderer.project();
  EXPECT_EQ(project.width, 720);
  EXPECT_EQ(project.height, 576);
  EXPECT_DOUBLE_EQ(project.frameRate, 25.0);
  // The duration counts frames, not seconds: 100 frames at 25 a second last 4 seconds, yet 100 is
  // expected.
  EXPECT_DOUBLE_EQ(project.duration, 100.0);
  // 16:9 shown on 720 x 576 pixels: each pixel is 1.4222 times as wide as high.
  EXPECT_NEAR(project.pixelAspect, 64.0 / 45.0, 1e-12);
}

// A stored tracker may have one size for all corners, or a size for just some of them. Opening
// fills in the missing corners from the shared size and leaves a corner's own size alone.
TEST_F(GraphEditorTest, CornerPinTrackerGainsPerCornerSizesWithoutLosingItsOwn) {
  Graph graph = zelvhost::demoGraph();
  Node tracker;
  tracker.name = "Corner Pin Tracker";
  tracker.plugin = PluginRef{"com.quenmark.CornerPinTracker", 1, 0, "Corner Pin Tracker", "Quenmark"};
  tracker.params["patternSize"] = ParamValue{"OfxParamTypeDouble", {21.0}, {}, {}};
  tracker.params["searchSize"] = ParamValue{"OfxParamTypeDouble", {61.0}, {}, {}};
  // Only corner 3 has a search size of its own, so 99 has to survive while corners 1, 2 and 4 take
  // 61.
  tracker.params["searchSize3"] = ParamValue{"OfxParamTypeDouble", {99.0}, {}, {}};
  const std::uint32_t id = graph.addNode(tracker);
  open(graph);
  const Node* node = editor->graph.findNode(id);
  ASSERT_NE(node, nullptr);
  for (const char* name : {"patternSize1", "patternSize2", "patternSize3", "patternSize4"})
    EXPECT_EQ(node->params.at(name).values, std::vector<double>{21.0}) << name;
  for (const char* name : {"searchSize1", "searchSize2", "searchSize4"})
    EXPECT_EQ(node->params.at(name).values, std::vector<double>{61.0}) << name;
  EXPECT_EQ(node->params.at("searchSize3").values, std::vector<double>{99.0});
}

TEST_F(GraphEditorTest, NodesFollowARenamedPluginUnlessTheUserRenamedThem) {
  Graph graph = zelvhost::demoGraph();
  // Both ids come from the loop below, so the demo graph has to hold a Blur and a Glow for the
  // lookups at the end to find their nodes.
  std::uint32_t plain = 0, renamed = 0;
  for (Node& node : graph.nodes) {
    if (node.plugin.id == "com.quenmark.Blur") {
      node.plugin.label = "Old Blur";
      node.name = "Old Blur";
      plain = node.id;
    } else if (node.plugin.id == "com.quenmark.Glow") {
      // The name differs from the stored label, which marks it as the user's. The Blur above has
      // the two equal, so its name follows the new label, while here only the label does.
      node.plugin.label = "Old Glow";
      node.name = "My glow";
      renamed = node.id;
    }
  }
  open(graph);
  // Gives the label in the editor's plug-in list, or an empty string when the identifier is not
  // listed.
  const auto label = [&](const char* id) {
    const auto it = std::find_if(editor->plugins.begin(), editor->plugins.end(),
                                 [&](const GraphEditor::PluginEntry& e) { return e.info->identifier == id; });
    return it == editor->plugins.end() ? std::string() : it->label;
  };
  const std::string blur = label("com.quenmark.Blur"), glow = label("com.quenmark.Glow");
  ASSERT_FALSE(blur.empty());
  ASSERT_NE(blur, "com.quenmark.Blur") << "the built-in loaded";
  EXPECT_EQ(editor->graph.findNode(plain)->name, blur);
  EXPECT_EQ(editor->graph.findNode(plain)->plugin.label, blur);
  EXPECT_EQ(editor->graph.findNode(renamed)->name, "My glow");
  EXPECT_EQ(editor->graph.findNode(renamed)->plugin.label, glow);
}

TEST_F(GraphEditorTest, PluginListIsSortedSearchableAndLeavesOutApplyTracking) {
  open();
  ASSERT_FALSE(editor->plugins.empty());
  // Comparing neighbours is enough to show the whole list is in order: by grouping, then by label,
  // with equal labels allowed.
  for (std::size_t i = 1; i < editor->plugins.size(); ++i) {
    const auto& a = editor->plugins[i - 1];
    const auto& b = editor->plugins[i];
    EXPECT_TRUE(a.grouping < b.grouping || (a.grouping == b.grouping && a.label <= b.label))
        << a.label << " before " << b.label;
  }
  for (const auto& entry : editor->plugins) {
    EXPECT_NE(entry.info->identifier, "com.quenmark.ApplyTracking");
    std::string identifier = entry.info->identifier;
    // The search text is lower case, so the identifier is lowered before looking for it. The
    // unsigned char parameter matters because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_NE(entry.search.find(identifier), std::string::npos) << entry.search;
    EXPECT_EQ(entry.search.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << entry.search;
  }
}

TEST_F(GraphEditorTest, InputClipsPerKindOfNode) {
  open();
  const Graph& graph = editor->graph;
  for (const Node& node : graph.nodes) {
    // at() throws for a missing key, so every node needs an entry, even an input whose list is
    // empty.
    const std::vector<std::string>& clips = editor->inputClipLists.at(node.id);
    if (node.kind == NodeKind::Input) {
      EXPECT_TRUE(clips.empty());
    }
    if (node.kind == NodeKind::Output) {
      EXPECT_EQ(clips, std::vector<std::string>{"Source"});
    }
    if (node.kind == NodeKind::Effect) {
      ASSERT_FALSE(clips.empty()) << node.name;
      EXPECT_EQ(clips.front(), "Source") << node.name;
    }
  }
  // A node whose plug-in is not installed lists "Source" and the clips its edges feed, each once.
  Graph missing = graph;
  Node ghost;
  ghost.name = "Ghost";
  ghost.plugin = PluginRef{"org.example.Missing", 1, 0, "Ghost", ""};
  const std::uint32_t id = missing.addNode(ghost);
  std::uint32_t input = 0;
  for (const Node& node : missing.nodes)
    if (node.kind == NodeKind::Input) input = node.id;
  // Matte is wired before Source, yet Source is expected first, and only once although an edge
  // feeds it as well.
  missing.edges.push_back(Edge{input, id, "Matte"});
  missing.edges.push_back(Edge{input, id, "Source"});
  open(missing);
  EXPECT_EQ(editor->inputClipLists.at(id), (std::vector<std::string>{"Source", "Matte"}));
}

// Rows are made again only for what an edit touched: each edit below changes one node's rows, and
// every node's list must then be what its plug-in's clips and its edges give, by hand.
TEST_F(GraphEditorTest, InputRowsFollowEditsThatChangeThem) {
  // Input 1 -> Blur 2 -> Corner Pin 3 -> Output 4, and a Ghost 5 whose plug-in is not installed.
  Graph graph = Graph::makeFilterGraph();
  graph.edges.clear();
  Node blur;
  blur.name = "Blur";
  blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
  Node pin;
  pin.name = "Corner Pin";
  pin.plugin = PluginRef{"com.quenmark.CornerPin", 1, 0, "Corner Pin", "Quenmark"};
  Node ghost;
  ghost.name = "Ghost";
  ghost.plugin = PluginRef{"org.example.Missing", 1, 0, "Ghost", ""};
  // Apart, so that a click on a title finds its node.
  blur.x = 240;
  pin.x = 480;
  ghost.y = 200;
  graph.nodes[1].x = 720;
  // The filter graph comes with its input as 1 and its output as 2; the other ids are whatever
  // addNode() returns.
  const std::uint32_t input = 1, output = 2;
  const std::uint32_t b = graph.addNode(blur), c = graph.addNode(pin), g = graph.addNode(ghost);
  graph.connect(input, b, "Source");
  graph.connect(b, c, "Source");
  graph.connect(c, output, "Source");
  open(graph);
  editor->undoHistory.clock = [this] { return clockNow += 2.0; };
  ui.frames(2, drawer());

  using Rows = std::vector<std::string>;
  const std::map<std::uint32_t, Rows> opened = {
      {input, {}}, {output, {"Source"}}, {b, {"Source"}}, {c, {"Source", "data:Pins"}}, {g, {"Source"}}};
  EXPECT_EQ(editor->inputClipLists, opened);

  // Each step starts from the graph the one before left, so their order matters: the second still
  // shows the Matte row the first added. The rows are those of all nodes, so a change to an
  // untouched node's list fails as well.
  struct Step {
    const char* what;
    std::function<void()> edit;
    std::map<std::uint32_t, Rows> rows;
  };
  // Takes the map by value, so opened stays as it was for the later steps.
  const auto changed = [&](std::map<std::uint32_t, Rows> rows, std::uint32_t id, Rows now) {
    rows[id] = std::move(now);
    return rows;
  };
  const auto pushEdge = [this](Edge edge) {
    editor->graph.edges.push_back(std::move(edge));
    editor->syncRenderer();
  };
  const auto disconnect = [this](std::uint32_t id, const char* clip) {
    // A failed ASSERT returns from this lambda only; the step loop carries on after it.
    ASSERT_TRUE(editor->graph.disconnect(id, clip));
    editor->syncRenderer();
  };
  const auto undo = [this] {
    // These frames let the last edit settle before the click, and those after it let the editor
    // act on the undo.
    ui.frames(2, drawer());
    ASSERT_TRUE(click("toolbar:undo"));
    ui.frames(2, drawer());
  };
  const Step steps[] = {
      // A wire into a clip the Blur lacks shows as a row of its own, after the plug-in's.
      {"a wire into a clip the plug-in lacks",
       [&] {
         pushEdge({input, b, "Matte"});
       },
       changed(opened, b, {"Source", "Matte"})},
      {"a wire into a clip it has adds nothing",
       [&] {
         // The old wire comes off first, so the clip ends with a single wire, now from the input
         // instead of the Blur.
         disconnect(c, "Source"), pushEdge({input, c, "Source"});
       },
       changed(opened, b, {"Source", "Matte"})},
      {"that wire taken off", [&] { disconnect(b, "Matte"); }, opened},
      {"a node without its plug-in keeps the clips its wires go into",
       [&] {
         // No frame is drawn between the two wires, so they count as one edit: a single undo
         // further down takes both away.
         pushEdge({b, g, "Extra"}), pushEdge({input, g, "Source"});
       },
       changed(opened, g, {"Source", "Extra"})},
      {"the Blur replaced by a Merge",
       [&] {
         const GraphEditor::PluginEntry* merge = editor->pluginEntry("com.quenmark.Merge");
         ASSERT_NE(merge, nullptr);
         editor->replaceNode(b, *merge);
       },
       changed(changed(opened, g, {"Source", "Extra"}), b, {"Source", "Foreground"})},
      {"undone", undo, changed(opened, g, {"Source", "Extra"})},
      {"the Ghost's wires undone too", undo, opened},
      {"the Corner Pin deleted",
       [&] {
         ImVec2 at;
         ASSERT_TRUE(editor->nodeTitlePosition(c, at));
         ui.click(at, drawer());
         ui.pressChord(im::Key_Delete, drawer());
       },
       [&] {
         // Only the deleted node's entry goes; the output keeps its Source row.
         std::map<std::uint32_t, Rows> rows = opened;
         rows.erase(c);
         return rows;
       }()},
      {"and undone", undo, opened},
  };
  for (const Step& step : steps) {
    step.edit();
    ui.frames(1, drawer());
    EXPECT_EQ(editor->inputClipLists, step.rows) << step.what;
  }
}

TEST_F(GraphEditorTest, OnlyTheFirstEndingCounts) {
  open();
  // 9 matches no named ending, and the text falls back to a question mark.
  EXPECT_STREQ(GraphEditor::closedText(static_cast<Closed>(9)), "?");
  EXPECT_STREQ(GraphEditor::closedText(Closed::HostEnded), "ended by Media Composer (no OK or Cancel)");
  editor->cancel(Closed::CloseButton);
  editor->cancel(Closed::Cancel);
  EXPECT_TRUE(editor->closed);
  EXPECT_FALSE(editor->accepted);
  EXPECT_EQ(editor->closedReason, Closed::CloseButton);
}

TEST_F(GraphEditorTest, DrawsFramesAndReportsWhenClosed) {
  open();
  // Starts as true, so that the false expected below can only have come from draw().
  bool closed = true;
  ui.frames(3, [&] { closed = editor->draw(textures); });
  EXPECT_FALSE(closed);
  editor->cancel(Closed::Cancel);
  ui.frame([&] { closed = editor->draw(textures); });
  EXPECT_TRUE(closed);
}

TEST_F(GraphEditorTest, SplittersStopAtTheirLimits) {
  struct Case {
    const char* id;
    ImVec2 drag;
    // A pointer to the ratio the splitter moves, so one loop can check both.
    float GraphEditor::*ratio;
    float expected;
  };
  // Drags of 5000 pixels go far past the window, so only the limits can stop them: 0.2 to 0.8
  // across, 0.25 to 0.85 down.
  const Case cases[] = {
      {"##vsplit", ImVec2(5000, 0), &GraphEditor::graphWidthRatio, 0.8f},
      {"##vsplit", ImVec2(-5000, 0), &GraphEditor::graphWidthRatio, 0.2f},
      {"##hsplit", ImVec2(0, 5000), &GraphEditor::viewerHeightRatio, 0.85f},
      {"##hsplit", ImVec2(0, -5000), &GraphEditor::viewerHeightRatio, 0.25f},
  };
  for (const Case& c : cases) {
    // Opened anew for each case, so that no drag starts from where the last one ended.
    open();
    frames(2);
    ImVec2 grip;
    ASSERT_TRUE(uiPosition(editor->uiPositions, c.id, grip)) << c.id;
    // Each mouse action gets its own frame: ImGui has to see the pointer over the grip before the
    // press, and the press before the move, for it to count as a drag.
    ui.mouseMove(grip);
    frames(1);
    ui.mouseButton(0, true);
    frames(1);
    ui.mouseMove(ImVec2(grip.x + c.drag.x, grip.y + c.drag.y));
    frames(1);
    ui.mouseButton(0, false);
    frames(1);
    EXPECT_FLOAT_EQ((*editor).*(c.ratio), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
