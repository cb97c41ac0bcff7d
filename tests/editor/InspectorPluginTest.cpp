// Outside plug-ins in the inspector: a test bundle with pages, a closed group inside a group, every
// parameter type and strings in every mode lays out as it declares them, and each control's change
// reaches the instance and the graph; the parameter test plug-in's every type shows its control.

#include <gtest/gtest.h>

#include <filesystem>

#include "../model/CommaLocale.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/editor/inspector/ParamValues.h"

namespace nuvrel::editor::testing {
namespace {

PluginCatalog& outsideCatalog() {
  static PluginCatalog* catalog = [] {
    auto* made = new PluginCatalog;
    const std::filesystem::path bundles(ZELVO_OFX_TEST_BUNDLES);
    made->scan({bundles / "inspector", bundles / "main", bundles / "quirks"});
    return made;
  }();
  return *catalog;
}

class InspectorPluginTest : public EditorFixture {
 protected:
  // A tall window whose inspector holds every row without scrolling.
  void SetUp() override { ImGui::GetIO().DisplaySize = ImVec2(1400.0f, 2600.0f); }
  // The demo graph with one node of the outside plug-in after its input, selected.
  void openWith(const std::string& plugin) {
    Graph graph = zelvhost::demoGraph();
    Node node;
    node.kind = NodeKind::Effect;
    node.name = plugin;
    node.plugin = PluginRef{plugin, 1, 0, "", ""};
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    id = graph.insertAfter(input, std::move(node));
    editor.reset();
    editor = std::make_unique<GraphEditor>(outsideCatalog(), std::move(graph), source, 0);
    ASSERT_NE(editor->renderer.instance(id), nullptr) << plugin;
    editor->viewerHeightRatio = 0.25f;
    editor->pendingSelect = id;
    frames(3);
    ASSERT_EQ(editor->selectedNode, id);
    // The first render may put a status line over the rows: the rows settle after it.
    ASSERT_TRUE(framesUntil([&] { return !editor->viewerPending(0); }));
    frames(3);
  }
  bool drawn(const std::string& anchor) const {
    const auto found = editor->uiPositions.find(anchor);
    return found != editor->uiPositions.end() && found->second.second == ImGui::GetFrameCount();
  }
  ImVec2 at(const std::string& anchor) {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, anchor, centre)) << anchor;
    return centre;
  }
  Param& param(const std::string& name) {
    return *editor->renderer.instance(id)->handle->paramSet.find(name);
  }
  const ParamValue& stored(const std::string& name) { return editor->graph.findNode(id)->params.at(name); }
  void drag(ImVec2 from, float dx) {
    ui.mouseMove(from);
    frames();
    ui.mouseButton(0, true);
    frames();
    for (int i = 1; i <= 4; ++i) {
      ui.mouseMove(ImVec2(from.x + dx * float(i) / 4.0f, from.y));
      frames();
    }
    ui.mouseButton(0, false);
    frames();
  }

  std::uint32_t id = 0;
};

TEST_F(InspectorPluginTest, ParametersLayOutAsThePluginDeclaresThem) {
  openWith("com.zelvo.test.InspectorLayout");
  // Top to bottom in definition order; pages are not rows, the secret one is not shown.
  const char* order[] = {
      "group.look",  "param.amount", "group.detail",     "param.enabled", "param.mode",   "param.flavour",
      "param.tint",  "param.wash",   "param.origin",     "param.grid",    "param.axis",   "param.cube",
      "param.title", "param.notes",  "param.lutFile",    "param.outFile", "param.folder", "param.caption",
      "param.blob",  "param.press",  "param.pressCount", "param.shape"};
  float previous = -1e9f;
  for (const char* anchor : order) {
    ASSERT_TRUE(drawn(anchor)) << anchor;
    EXPECT_GT(at(anchor).y, previous) << anchor;
    previous = at(anchor).y;
  }
  for (const char* absent : {"param.hidden", "group.basics", "group.advanced", "param.basics"})
    EXPECT_FALSE(drawn(absent)) << absent;
  // The inner group starts closed; the command to open every group opens it once.
  EXPECT_FALSE(drawn("param.radius"));
  editor->queueKeyCommands("open-groups");
  frames(3);
  EXPECT_TRUE(drawn("param.radius"));
  EXPECT_FALSE(editor->inspector.openGroupsRequest);
}

TEST_F(InspectorPluginTest, EveryControlsChangeReachesTheInstanceAndTheGraph) {
  openWith("com.zelvo.test.InspectorLayout");
  // Fields with numbers are dragged to the right from inside their first field: the first
  // component grows, whatever the drag speed.
  for (const char* name : {"tint", "wash", "origin", "grid", "axis", "cube"}) {
    const double before = param(name).values().at(0);
    drag(at(std::string("param.") + name + ".left"), 40.0f);
    EXPECT_GT(param(name).values().at(0), before) << name;
    EXPECT_EQ(stored(name).values, param(name).values()) << name;
  }
  ASSERT_TRUE(click("param.enabled"));
  frames();
  EXPECT_EQ(param("enabled").values(), std::vector<double>{1});
  EXPECT_EQ(stored("enabled").values, std::vector<double>{1});

  const std::string mode = "choice." + std::to_string(id) + ":mode";
  ASSERT_TRUE(click(mode));
  frames();  // a list is placed in the frame after it opens
  ASSERT_TRUE(click(mode + ".2"));
  frames();
  EXPECT_EQ(param("mode").values(), std::vector<double>{2});
  EXPECT_EQ(stored("mode").values, std::vector<double>{2});
  EXPECT_EQ(editor->inspector.hoverPreview.node, 0u) << "an outside plug-in's choice never previews";

  const std::string flavour = "choice." + std::to_string(id) + ":flavour";
  ASSERT_TRUE(click(flavour));
  frames();
  ASSERT_TRUE(click(flavour + ".1"));
  frames();
  EXPECT_EQ(param("flavour").text(), "sour");
  EXPECT_EQ(stored("flavour").text, "sour");

  ui.click(at("param.title"), drawer());
  ui.typeText("!");
  frames();
  EXPECT_TRUE(editor->inspectorEditInProgress()) << "a text field being typed in holds undo back";
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  EXPECT_NE(param("title").text().find('!'), std::string::npos);
  EXPECT_EQ(stored("title").text, param("title").text());

  // The button is a user's edit the plug-in sees: it counts it in another parameter.
  ASSERT_TRUE(click("param.press"));
  frames();
  EXPECT_EQ(param("pressCount").values(), std::vector<double>{1});
  EXPECT_EQ(stored("pressCount").values, std::vector<double>{1});
}

// The plug-in answers a press by counting it in another parameter of its own, inside its
// instance-changed action: nothing of the editor's writes that count, yet each count is in the
// graph and its history from the commit after the press, and undo and redo bring back each
// count to the graph and the instance alike.
TEST_F(InspectorPluginTest, AValueThePlugInSetsInItsOwnChangeActionIsCommittedUndoneAndRedone) {
  openWith("com.zelvo.test.InspectorLayout");
  const auto committed = [&] {
    return editor->undoHistory.history.back().state->findNode(id)->params.at("pressCount").values;
  };
  const auto both = [&](double count) {
    EXPECT_EQ(param("pressCount").values(), std::vector<double>{count});
    EXPECT_EQ(stored("pressCount").values, std::vector<double>{count});
  };
  for (double count : {1.0, 2.0}) {
    ASSERT_TRUE(click("param.press"));
    frames(2);
    both(count);
    EXPECT_EQ(committed(), std::vector<double>{count});
  }
  struct Step {
    im::KeyChord chord;
    double count;
  };
  const im::KeyChord undo = im::Mod_Ctrl | im::Key_Z, redo = im::Mod_Ctrl | im::Mod_Shift | im::Key_Z;
  for (const Step& step : {Step{undo, 1}, Step{undo, 0}, Step{redo, 1}, Step{redo, 2}}) {
    ui.pressChord(step.chord, drawer());
    frames(2);
    both(step.count);
  }
  EXPECT_EQ(committed(), std::vector<double>{2.0});
}

TEST_F(InspectorPluginTest, AChoiceListsItsOptionsInItsMakersOrderAndKeepsTheirStoredPositions) {
  openWith("com.zelvo.test.LayoutHints");
  const std::string green = "choice." + std::to_string(id) + ":green";
  ASSERT_TRUE(click(green));
  frames();  // a list is placed in the frame after it opens
  // Stored as none, lots, some; the order numbers 0, 2, 1 show "some" before "lots".
  EXPECT_NE(drawnText(ui, drawer()).find("nonesomelots"), std::string::npos);
  struct Case {
    std::string row;  // clicked in the open list, or an arrow key on the armed list
    im::Key key;
    double stored;
  };
  for (const Case& c : {Case{green + ".1", im::Key_None, 2}, Case{"", im::Key_DownArrow, 1},
                        Case{"", im::Key_UpArrow, 2}, Case{"", im::Key_UpArrow, 0}}) {
    if (!c.row.empty()) {
      ASSERT_TRUE(click(c.row)) << c.row;
    } else {
      ui.pressChord(c.key, drawer());
    }
    frames();
    EXPECT_EQ(param("green").values(), std::vector<double>{c.stored}) << c.row << " " << int(c.key);
    EXPECT_EQ(stored("green").values, std::vector<double>{c.stored}) << c.row << " " << int(c.key);
  }
}

TEST_F(InspectorPluginTest, ParametersAskedToShareALineShareIt) {
  openWith("com.zelvo.test.LayoutHints");
  // R, G and B ask for no new line after them: the four ticks are one row, left to right.
  const float row = at("param.r").y;
  float left = -1e9f;
  for (const char* tick : {"param.r", "param.g", "param.b", "param.a"}) {
    ASSERT_TRUE(drawn(tick)) << tick;
    EXPECT_NEAR(at(tick).y, row, 0.5f) << tick;
    EXPECT_GT(at(tick).x, left) << tick;
    left = at(tick).x;
  }
  EXPECT_GT(at("param.mix").y, row + 1.0f) << "A asks for nothing: the next row has a line of its own";
  EXPECT_GT(at("param.r").y, at("param.green").y + 1.0f);
  // Each tick still works on its own line share.
  ASSERT_TRUE(click("param.b"));
  frames();
  EXPECT_EQ(param("b").values(), std::vector<double>{1});
  EXPECT_EQ(param("g").values(), std::vector<double>{0});
}

TEST_F(InspectorPluginTest, BrowseButtonsOpenTheRightPanelAndTakeItsAnswer) {
  openWith("com.zelvo.test.InspectorLayout");
  struct Case {
    const char* name;
    PanelKind kind;
    const char* answer;
  };
  for (const Case& c :
       {Case{"lutFile", PanelKind::OpenFile, "/tmp/look.cube"},
        Case{"outFile", PanelKind::SaveFile, "/tmp/out.txt"}, Case{"folder", PanelKind::Folder, "/tmp"}}) {
    platform.panelAnswer = c.answer;
    const std::size_t panels = platform.panels.size();
    ASSERT_TRUE(click(std::string("browse.") + c.name)) << c.name;
    frames();
    ASSERT_EQ(platform.panels.size(), panels + 1) << c.name;
    EXPECT_EQ(platform.panels.back().kind, c.kind) << c.name;
    EXPECT_EQ(param(c.name).text(), c.answer);
    EXPECT_EQ(stored(c.name).text, c.answer);
  }
  // A cancelled panel changes nothing.
  platform.panelAnswer.clear();
  ASSERT_TRUE(click("browse.folder"));
  frames();
  EXPECT_EQ(param("folder").text(), "/tmp");
}

TEST_F(InspectorPluginTest, NewNodeValuesOfAnOutsidePluginReadTheSameInACommaLocale) {
  nuvrel::testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  openWith("com.zelvo.test.InspectorLayout");
  editor->applyNewNodeValues(id);
  EXPECT_EQ(param("origin").values(), (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(stored("origin").values, (std::vector<double>{0.5, 0.25}));
}

TEST_F(InspectorPluginTest, EveryTypeOfTheParameterTestPluginShowsItsControl) {
  openWith("com.zelvo.test.ParamFilter");
  for (const char* anchor :
       {"group.controls", "param.gain", "param.count", "param.enabled", "param.mode", "param.look",
        "param.tint", "param.lift", "param.centre", "param.size", "param.axis", "param.cells", "param.note",
        "param.state", "param.reset", "param.curves"})
    EXPECT_TRUE(drawn(anchor)) << anchor;
  EXPECT_FALSE(drawn("param.main")) << "a page is not a row";

  // The typed field of the gain slider, held to its range 0..4.
  ui.click(at("param.gain.field"), drawer());
  ui.typeText("9");
  frames();
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  EXPECT_EQ(param("gain").values(), std::vector<double>{4});
  EXPECT_EQ(stored("gain").values, std::vector<double>{4});

  const double count = param("count").values().at(0);
  drag(at("param.count.left"), 40.0f);
  EXPECT_GT(param("count").values().at(0), count);
  EXPECT_EQ(stored("count").values, param("count").values());
}

}  // namespace
}  // namespace nuvrel::editor::testing
