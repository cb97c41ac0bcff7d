// The inspector driven as a user drives it, over real built-in instances: typed value fields,
// undo steps of edits, hover previews of choices, visibility rules, the colour wheels and colour
// entry, the crash banner and the diagnostics of a plug-in that is not installed.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ClosingWindow.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/image/AvidLuts.h"
#include "engine/trust/SupportDirectory.h"

namespace nuvrel::editor::testing {
namespace {

class InspectorTest : public EditorFixture {
 protected:
  // A tall window whose inspector holds every row without scrolling.
  void SetUp() override { ImGui::GetIO().DisplaySize = ImVec2(1400.0f, 2600.0f); }
  // A node of the built-in plug-in `id` after the input, with `params` stored.
  std::uint32_t addBuiltin(Graph& graph, const std::string& id, ParamMap params = {}) {
    Node node;
    node.kind = NodeKind::Effect;
    node.name = id.substr(id.rfind('.') + 1);
    node.plugin = PluginRef{id, 1, 0, "", ""};
    node.params = std::move(params);
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    return graph.insertAfter(input, std::move(node));
  }
  std::uint32_t nodeOf(const std::string& plugin) const {
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == plugin) return node.id;
    return 0;
  }
  void select(std::uint32_t node) {
    editor->viewerHeightRatio = 0.25f;
    editor->pendingSelect = node;
    frames(3);
    ASSERT_EQ(editor->selectedNode, node);
  }
  // Draws frames until the renderer has told the state of the nodes and has nothing in hand.
  bool waitForRenderTold(double seconds = 120.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frames(1);
      if (!editor->background->statuses().empty() && !editor->background->activity().rendering) {
        frames(2);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return false;
  }
  // Drawn in the last frame.
  bool drawn(const std::string& anchor) const {
    const auto found = editor->uiPositions.find(anchor);
    return found != editor->uiPositions.end() && found->second.second == ImGui::GetFrameCount();
  }
  ImVec2 at(const std::string& anchor) {
    ImVec2 centre;
    EXPECT_TRUE(uiPosition(editor->uiPositions, anchor, centre)) << anchor;
    return centre;
  }
  std::vector<double> live(std::uint32_t node, const std::string& name) {
    return detail::values(*editor->renderer.instance(node), name, double(editor->currentFrame));
  }
  std::vector<double> stored(std::uint32_t node, const std::string& name) {
    const Node* found = editor->graph.findNode(node);
    const auto it = found->params.find(name);
    return it == found->params.end() ? std::vector<double>() : it->second.values;
  }
  // Types into the field at the anchor; Enter ends the entry when asked.
  void typeInto(const std::string& anchor, const std::string& text, bool enter) {
    ui.click(at(anchor), drawer());
    ui.typeText(text);
    frames();
    if (enter) {
      ui.keyState(im::Key_Enter, true);
      frames();
      ui.keyState(im::Key_Enter, false);
      frames();
    }
  }
  // Lets the history see a settled editor.
  void settle() {
    ui.mouseMove(ImVec2(2, 2));
    frames(3);
    editor->undoHistory.lastCommitCheck = -10.0;
    frames(2);
  }
};

TEST_F(InspectorTest, ANumberTypedIntoAnIntegerFieldIsCommittedWhenAnotherNodeIsSelected) {
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t shake = addBuiltin(graph, "com.quenmark.CameraShake");
  open(graph);
  const std::uint32_t color = nodeOf("com.quenmark.Color");
  struct Case {
    const char* typed;
    double committed;
  };
  // Rounded halves away from zero, then held to the range 0..9999 the node declares.
  for (const Case& c : {Case{"2.6", 3}, Case{"-2.5", 0}, Case{"12000.4", 9999}}) {
    select(shake);
    typeInto("param.variation.field", c.typed, false);
    editor->pendingSelect = color;
    frames(4);
    EXPECT_EQ(live(shake, "variation"), std::vector<double>{c.committed}) << c.typed;
    EXPECT_EQ(stored(shake, "variation"), std::vector<double>{c.committed}) << c.typed;
    EXPECT_EQ(editor->inspector.pendingValueField.node, 0u);
  }
}

TEST_F(InspectorTest, EachCommittedEditIsOneUndoStep) {
  open();
  const std::uint32_t color = nodeOf("com.quenmark.Color");
  select(color);
  settle();
  const std::size_t before = editor->undoHistory.history.size();
  typeInto("param.saturation.field", "0.5", true);
  settle();
  EXPECT_EQ(live(color, "saturation"), std::vector<double>{0.5});
  EXPECT_EQ(stored(color, "saturation"), std::vector<double>{0.5});
  EXPECT_EQ(editor->undoHistory.history.size(), before + 1);

  // A wheel dragged over many frames writes on each of them but is one step once let go.
  const ImVec2 wheel = at("wheel.gain");
  ui.mouseMove(wheel);
  frames();
  ui.mouseButton(0, true);
  for (int i = 1; i <= 6; ++i) {
    ui.mouseMove(ImVec2(wheel.x + 4.0f * float(i), wheel.y));
    frames();
  }
  ui.mouseButton(0, false);
  settle();
  EXPECT_GT(live(color, "gain")[0], 0.0);
  EXPECT_EQ(editor->undoHistory.history.size(), before + 2);

  editor->undo();
  frames();
  EXPECT_EQ(live(color, "gain"), (std::vector<double>{0, 0}));
  EXPECT_EQ(live(color, "saturation"), std::vector<double>{0.5});
}

TEST_F(InspectorTest, WheelsFollowThePointerInsideTheRimAndResetOnDoubleClick) {
  open();
  const std::uint32_t color = nodeOf("com.quenmark.Color");
  select(color);
  const ImVec2 centre = at("wheel.lift");
  struct Case {
    ImVec2 offset;
    double x, y;
  };
  // Screen y grows downwards, the wheel's y upwards; outside the rim the point stays on it.
  const double d = std::sqrt(0.5);
  for (const Case& c : {Case{{400, 0}, 1, 0}, Case{{-300, -300}, -d, d}, Case{{0, 500}, 0, -1}}) {
    ui.mouseMove(centre);
    frames();
    ui.mouseButton(0, true);
    frames();
    ui.mouseMove(ImVec2(centre.x + c.offset.x, centre.y + c.offset.y));
    frames();
    ui.mouseButton(0, false);
    frames();
    const std::vector<double> v = live(color, "lift");
    ASSERT_EQ(v.size(), 2u);
    // The wheel's centre lies between pixels: the direction is the pointer's within a pixel's
    // angle, the length exactly the rim's.
    EXPECT_NEAR(v[0], c.x, 2e-3);
    EXPECT_NEAR(v[1], c.y, 2e-3);
    EXPECT_NEAR(std::hypot(v[0], v[1]), 1.0, 1e-9);
    EXPECT_EQ(stored(color, "lift"), v);
  }
  // Apart from the last drag's press by more than a double-click's time.
  frames(30);
  ui.click(centre, drawer());
  ui.click(centre, drawer());
  frames();
  EXPECT_EQ(live(color, "lift"), (std::vector<double>{0, 0}));
}

TEST_F(InspectorTest, ColourEntryShowsHexAndTakesHexAndHsv) {
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t solid = addBuiltin(graph, "com.quenmark.SolidColor");
  open(graph);
  select(solid);
  EffectInstance& instance = *editor->renderer.instance(solid);
  editor->setParam(*editor->graph.findNode(solid), instance, "color",
                   ParamValue{"OfxParamTypeRGB", {1.5, 0.5, -0.2}, "", {}});
  // The Solid Color node has no clip for the input's edge, which its status says from the start:
  // the inspector's rows stay where they are when the render reports.
  const float rowBefore = at("colorentry.hex").y;
  ASSERT_TRUE(waitForRenderTold());
  EXPECT_EQ(at("colorentry.hex").y, rowBefore);
  ASSERT_TRUE(click("colorentry.hex"));
  frames();
  ui.click(at("colorentry.hexfield"), drawer());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.ActiveId, g.InputTextState.ID);
  std::string shown;
  for (int i = 0; i < g.InputTextState.CurLenW; ++i) shown += char(g.InputTextState.TextW[i]);
  EXPECT_EQ(shown, "FF8000");

  ui.typeText("00ff88");
  frames();
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  std::vector<double> v = live(solid, "color");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 0.0, 1e-6);
  EXPECT_NEAR(v[1], 1.0, 1e-6);
  EXPECT_NEAR(v[2], 136.0 / 255.0, 1e-6);

  // Four digits are not a colour: nothing is written.
  typeInto("colorentry.hexfield", "FF88", true);
  EXPECT_NEAR(live(solid, "color")[2], 136.0 / 255.0, 1e-6);

  // V typed as 250 on (0.2, 0.4, 0.8), whose V is 80: the hue and saturation stay, the largest
  // component becomes 2.5.
  editor->setParam(*editor->graph.findNode(solid), instance, "color",
                   ParamValue{"OfxParamTypeRGB", {0.2, 0.4, 0.8}, "", {}});
  ASSERT_TRUE(click("colorentry.hsv"));
  frames();
  const ImVec2 field = at("colorentry.hsv2");
  ui.click(field, drawer());
  ui.click(field, drawer());
  ui.typeText("250");
  frames();
  ui.keyState(im::Key_Enter, true);
  frames();
  ui.keyState(im::Key_Enter, false);
  frames();
  v = live(solid, "color");
  EXPECT_NEAR(v[0], 0.625, 1e-3);
  EXPECT_NEAR(v[1], 1.25, 1e-3);
  EXPECT_NEAR(v[2], 2.5, 1e-3);
  EXPECT_EQ(editor->inspector.colorEntryMode, 1) << "the mode stays for every colour entry";
}

TEST_F(InspectorTest, VisibilityFollowsTheModeAtTheCurrentFrame) {
  open();
  const std::uint32_t blur = nodeOf("com.quenmark.Blur");
  select(blur);
  EXPECT_TRUE(drawn("param.size"));
  EXPECT_FALSE(drawn("param.angle"));
  EXPECT_FALSE(drawn("param.mosaicSize"));

  // Mode keyed: Horizontal / vertical on frame 0, Mosaic from frame 10.
  EffectInstance& instance = *editor->renderer.instance(blur);
  Param& mode = *instance.handle->paramSet.find("mode");
  editor->setKeys(instance, mode, {{0.0, {0.0}}, {10.0, {3.0}}}, nullptr);
  editor->setFrame(12);
  frames(2);
  EXPECT_FALSE(drawn("param.size"));
  EXPECT_TRUE(drawn("param.mosaicSize"));
  editor->setFrame(0);
  frames(2);
  EXPECT_TRUE(drawn("param.size"));
  EXPECT_FALSE(drawn("param.mosaicSize"));
}

TEST_F(InspectorTest, HoveringAModeOptionPreviewsItWithoutAnUndoStepAndLeavingPutsItBack) {
  open(Graph::makeCompositeGraph());
  const std::uint32_t merge = nodeOf("com.quenmark.Merge");
  select(merge);
  // The viewer shows the merge of two grey (0.5) pictures: Normal gives 0.5, Multiply 0.25. The red
  // of its first pixel once it shows what the frames so far asked for (a preview asked for while a
  // frame draws the inspector is rendered from the next frame on).
  const auto viewerRed = [&] {
    EXPECT_TRUE(framesUntil([&] { return !editor->previewDirty; }));
    EXPECT_TRUE(waitForViewers());
    const auto shown = textures.pixels.find(editor->viewerSlots[0].texture);
    if (shown == textures.pixels.end() || shown->second.empty()) {
      ADD_FAILURE() << "the viewer shows no picture";
      return -1;
    }
    return int(shown->second[0]);
  };
  const int normal = viewerRed();
  settle();
  const std::size_t steps = editor->undoHistory.history.size();
  const Param& mode = *editor->renderer.instance(merge)->handle->paramSet.find("mode");
  const std::vector<std::string> options = mode.props.getStrings("OfxParamPropChoiceOption");
  const int multiply = int(std::find(options.begin(), options.end(), "Multiply") - options.begin());
  ASSERT_LT(multiply, int(options.size()));

  const std::string list = "choice." + std::to_string(merge) + ":mode";
  ui.click(at(list), drawer());
  frames();  // a list is placed in the frame after it opens
  const std::string option = list + "." + std::to_string(multiply);
  ui.mouseMove(at(option));
  ASSERT_TRUE(framesUntil([&] { return editor->inspector.hoverPreview.shown == multiply; }));
  const int previewed = viewerRed();
  EXPECT_EQ(editor->inspector.hoverPreview.node, merge);
  EXPECT_EQ(live(merge, "mode"), std::vector<double>{double(multiply)});
  EXPECT_NE(stored(merge, "mode"), std::vector<double>{double(multiply)})
      << "the graph keeps the committed value";
  EXPECT_LT(previewed, normal - 40) << normal << " " << previewed;
  editor->undoHistory.lastCommitCheck = -10.0;
  frames(2);
  EXPECT_EQ(editor->undoHistory.history.size(), steps);

  // Away from the list and the list closed: the previous option is back, and still no step.
  ui.mouseMove(ImVec2(5, 5));
  frames();
  ui.keyState(im::Key_Escape, true);
  frames();
  ui.keyState(im::Key_Escape, false);
  ASSERT_TRUE(framesUntil([&] { return editor->inspector.hoverPreview.node == 0; }));
  const int restored = viewerRed();
  EXPECT_EQ(editor->inspector.hoverPreview.node, 0u);
  EXPECT_EQ(live(merge, "mode"), std::vector<double>{0.0});
  EXPECT_NEAR(restored, normal, 2);
  settle();
  EXPECT_EQ(editor->undoHistory.history.size(), steps);

  // Clicking the option commits it as one step.
  ui.click(at(list), drawer());
  frames();
  ui.mouseMove(at(option));
  frames();
  ui.click(at(option), drawer());
  settle();
  EXPECT_EQ(stored(merge, "mode"), std::vector<double>{double(multiply)});
  EXPECT_EQ(editor->undoHistory.history.size(), steps + 1);
}

TEST_F(InspectorTest, AnArmedChoiceStepsWithTheArrowKeysAndStopsAtItsEnds) {
  open();
  const std::uint32_t blur = nodeOf("com.quenmark.Blur");
  select(blur);
  const std::string list = "choice." + std::to_string(blur) + ":mode";
  ui.click(at(list), drawer());         // opens and arms
  ui.click(at(list + ".0"), drawer());  // picks the option it has; closed, still armed
  EXPECT_EQ(editor->armedChoice, std::to_string(blur) + ":mode");
  const auto press = [&](im::Key key) {
    ui.keyState(key, true);
    frames();
    ui.keyState(key, false);
    frames();
  };
  for (double expected : {1.0, 2.0, 3.0, 3.0}) {
    press(im::Key_DownArrow);
    EXPECT_EQ(live(blur, "mode"), std::vector<double>{expected});
  }
  press(im::Key_UpArrow);
  EXPECT_EQ(stored(blur, "mode"), std::vector<double>{2.0});
  press(im::Key_Escape);
  EXPECT_TRUE(editor->armedChoice.empty());
  press(im::Key_DownArrow);
  EXPECT_EQ(live(blur, "mode"), std::vector<double>{2.0});
}

TEST_F(InspectorTest, ACrashOfThePluginShowsItsBannerUntilCleared) {
  // The crash list as the crash trail keeps it: one tab-separated record a line.
  const std::int64_t eightDaysAgo = std::int64_t(std::time(nullptr)) - 8 * 86400;
  std::ofstream(quenmarkSupportDirectory() / "crashes.txt")
      << "com.quenmark.Blur\tRender\t2026-12-08 10:00:00\t\tfirst call | second call\tt2\t1\t\t0.29.0\t1.0\t"
      << eightDaysAgo << "\n";
  open();
  const std::uint32_t blur = nodeOf("com.quenmark.Blur");
  select(blur);
  EXPECT_TRUE(drawn("inspector.clearCrash"));
  EXPECT_TRUE(drawn("inspector.diagnostics")) << "a built-in shows diagnostics when it crashed";
  EXPECT_TRUE(drawn("inspector.copyDiagnostics")) << "open by default";
  select(nodeOf("com.quenmark.Glow"));
  EXPECT_FALSE(drawn("inspector.clearCrash"));
  EXPECT_FALSE(drawn("inspector.diagnostics")) << "a built-in without gaps or crash has none";
  // The renders leave the plug-in out and the viewer says so above the inspector: the button is
  // clicked where it stays once that is told.
  ASSERT_TRUE(waitForRenderTold());
  select(blur);
  ASSERT_TRUE(click("inspector.clearCrash"));
  // The list is changed off the window's thread; the plug-in stays held back in this opening.
  ASSERT_TRUE(framesUntil(
      [&] { return editor->crashClearDone(GraphEditor::crashClearKey("com.quenmark.Blur", 1, 0)); }));
  frames(1);
  EXPECT_FALSE(drawn("inspector.clearCrash"));
  EXPECT_NE(
      drawnGlyphs().find(withoutSpaces("Crash report cleared: the plug-in runs again at the next opening")),
      std::string::npos)
      << drawnGlyphs();
  EXPECT_TRUE(crashtrail::readCrashes().empty()) << "the record is still in the list";
  EXPECT_TRUE(crashtrail::lastCrash("com.quenmark.Blur")) << "it took effect before the next opening";
  open();
  select(nodeOf("com.quenmark.Blur"));
  EXPECT_FALSE(crashtrail::lastCrash("com.quenmark.Blur"));
  EXPECT_FALSE(drawn("inspector.clearCrash"));
}

TEST_F(InspectorTest, ACrashBannerIsOrangeForAWeekThenGrey) {
  struct Case {
    const char* what;
    double daysAgo;
    ImU32 colour;
  };
  const ImU32 orange = IM_COL32(255, 153, 77, 255), grey = IM_COL32(214, 214, 214, 255);
  const Case cases[] = {{"an hour ago", 1.0 / 24, orange},
                        {"six and a half days ago", 6.5, orange},
                        {"seven and a half days ago", 7.5, grey},
                        {"a month ago", 30.0, grey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto when = std::int64_t(std::time(nullptr)) - std::int64_t(c.daysAgo * 86400);
    std::ofstream(quenmarkSupportDirectory() / "crashes.txt")
        << "com.quenmark.Blur\tRender\t2026-12-08 10:00:00\t\tfirst call | second "
           "call\tt2\t1\t\t0.29.0\t1.0\t"
        << when << "\n";
    // The list is kept in memory for a few seconds; rewriting it through the crash trail refreshes that.
    crashtrail::forgetCrash("com.example.none");
    open();
    select(nodeOf("com.quenmark.Blur"));
    frames(1);
    // The banner's own words: the viewer names the crash too, in its own colour.
    const std::optional<ImU32> colour = drawnColour("This plug-in crashed the host");
    ASSERT_TRUE(colour.has_value()) << "no banner";
    EXPECT_EQ(*colour, c.colour);
  }
}

TEST_F(InspectorTest, ANodeWhosePluginIsMissingShowsItsDiagnosticsToCopy) {
  Graph graph = zelvhost::demoGraph();
  Node missing;
  missing.kind = NodeKind::Effect;
  missing.name = "Flare";
  missing.plugin = PluginRef{"com.maker.Flare", 2, 1, "Flare", ""};
  std::uint32_t input = 0;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input) input = n.id;
  const std::uint32_t id = graph.insertAfter(input, missing);
  open(graph);
  select(id);
  EXPECT_FALSE(drawn("inspector.diagnostics")) << "not collapsible without an instance";
  ASSERT_TRUE(click("inspector.copyDiagnostics"));
  const std::string copied = ImGui::GetClipboardText();
  const std::string head = "Zelvo diagnostics\nplug-in: com.maker.Flare v2.1\nstatus: ";
  EXPECT_EQ(copied.substr(0, head.size()), head);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 3) << copied;
  EXPECT_FALSE(drawn("inspector.copyMakerNote"));
}

TEST_F(InspectorTest, InputAndOutputNodesAndNoSelectionShowNoSwitches) {
  open();
  frames(2);
  EXPECT_FALSE(drawn("inspector.bypass"));
  for (const Node& node : editor->graph.nodes) {
    if (node.kind == NodeKind::Effect) continue;
    select(node.id);
    EXPECT_FALSE(drawn("inspector.bypass"));
    EXPECT_FALSE(drawn("inspector.copyDiagnostics"));
  }
  const std::uint32_t glow = nodeOf("com.quenmark.Glow");
  select(glow);
  EXPECT_TRUE(drawn("inspector.bypass"));
  ASSERT_TRUE(click("inspector.bypass"));
  frames();
  EXPECT_TRUE(editor->graph.findNode(glow)->bypass);
}

TEST_F(InspectorTest, TickingRotoShowsTheMaskSectionBesideTheNodesOwnTools) {
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t position = addBuiltin(graph, "com.quenmark.Transform2D");
  const std::uint32_t roto = addBuiltin(graph, "com.quenmark.Roto");
  open(graph);
  const std::uint32_t color = nodeOf("com.quenmark.Color");
  struct Case {
    std::uint32_t node;
    bool tick;          // the user ticks "Roto" first
    bool shape;         // the roto panel: its presets
    bool viewerSwitch;  // the switch between the shape and the node's own viewer controls
    const char* own;    // a row of the node's own that stays
  };
  // Position and Colour Correction with their mask on show the roto section; only Position has
  // viewer controls of its own to switch to. The Roto node is its own shape, without a mask section.
  for (const Case& c :
       {Case{position, false, false, false, "param.rotation"},
        Case{position, true, true, true, "param.rotation"},
        Case{color, true, true, false, "param.saturation"}, Case{roto, false, true, false, nullptr}}) {
    select(c.node);
    if (c.tick) {
      ASSERT_TRUE(click("inspector.roto")) << c.node;
      frames(2);
      ASSERT_TRUE(Graph::maskOn(*editor->graph.findNode(c.node))) << c.node;
    }
    EXPECT_EQ(drawn("roto:circle"), c.shape) << c.node;
    EXPECT_EQ(drawn("roto:viewerShape"), c.viewerSwitch) << c.node;
    EXPECT_EQ(drawn("roto:viewerControls"), c.viewerSwitch) << c.node;
    if (c.own) {
      EXPECT_TRUE(drawn(c.own)) << c.node << " " << c.own;
    }
  }

  // On Position the user switches the viewer to the node's controls and back to the shape.
  select(position);
  ASSERT_TRUE(click("roto:viewerControls"));
  frames();
  EXPECT_EQ(editor->nodeControls.count(position), 1u);
  ASSERT_TRUE(click("roto:viewerShape"));
  frames();
  EXPECT_EQ(editor->nodeControls.count(position), 0u);
}

TEST_F(InspectorTest, NewNodesTakeTheValuesTheirPluginAsksFor) {
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t pin = addBuiltin(graph, "com.quenmark.CornerPin");
  open(graph);
  const std::uint32_t color = nodeOf("com.quenmark.Color");
  // Stored graphs keep their values: only an explicit call for a new node changes them.
  EXPECT_EQ(live(color, "tempTintRange"), std::vector<double>{0.0});
  editor->previewDirty = false;
  editor->applyNewNodeValues(color);
  editor->applyNewNodeValues(pin);
  EXPECT_TRUE(editor->previewDirty);
  EXPECT_EQ(stored(color, "tempTintRange"), std::vector<double>{1.0});
  const Param& start = *editor->renderer.instance(pin)->handle->paramSet.find("cornerStart");
  const auto options = start.props.getStrings("OfxParamPropChoiceOption");
  const auto picture = std::find(options.begin(), options.end(), "Picture edges") - options.begin();
  EXPECT_EQ(stored(pin, "cornerStart"), std::vector<double>{double(picture)});

  // A node whose plug-in asks for nothing is left alone, the viewers too.
  editor->previewDirty = false;
  editor->applyNewNodeValues(nodeOf("com.quenmark.Glow"));
  editor->applyNewNodeValues(9999);
  EXPECT_FALSE(editor->previewDirty);
}

// A LUT file of the smallest size; the list is built from the files' names.
void writeCube(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file);
  out << "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) out << (i & 1) << " " << ((i >> 1) & 1) << " " << ((i >> 2) & 1) << "\n";
}

class AvidLutRowTest : public InspectorTest {
 protected:
  void SetUp() override {
    InspectorTest::SetUp();
    const std::filesystem::path root = home.path / "luts";
    writeCube(root / "projects" / "Film" / "LUTs" / "Warm.cube");
    writeCube(root / "shared" / "Warm.cube");
    writeCube(root / "system" / "Cool.cube");
    writeCube(root / "elsewhere" / "LUTs" / "Other.cube");
    setAvidLutRoots(
        AvidLutRoots{{root / "projects"}, {root / "shared"}, {root / "system"}, home.path / "projects.ini"});
    setAvidProject("Film", {});
    rescanAvidLuts();
  }
  void TearDown() override {
    InspectorTest::TearDown();
    setAvidProject("", {});
    resetAvidLutRoots();
  }
  std::string text(std::uint32_t node, const char* name) {
    return detail::text(*editor->renderer.instance(node), name);
  }
  // Draws frames until the node's last render has come to `state`.
  bool lutNodeIs(std::uint32_t node, NodeState state) {
    return framesUntil([&] { return editor->nodeStatus(node).state == state; });
  }
  // Picks an item of the LUT list. The node's render answers the choice on its own thread, and
  // its diagnostics come or go with a failure, moving the rows below: the next click waits for
  // the answer, `settles`, and the frame laid out after it.
  void pick(std::uint32_t node, const std::string& item, NodeState settles = NodeState::Ok) {
    ASSERT_TRUE(click("avidlut.list"));
    frames();  // a list is placed in the frame after it opens
    ASSERT_TRUE(click(item)) << item;
    ASSERT_TRUE(lutNodeIs(node, settles)) << item << ": " << editor->nodeStatus(node).message;
    frames();
  }
};

TEST_F(AvidLutRowTest, LutsAreChosenByScopeAndTheClipsLutLeadsTheList) {
  source.lut = "warm";
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t lut = addBuiltin(graph, "com.quenmark.AvidLut");
  open(graph);
  select(lut);
  // With no LUT chosen the node's render fails; the failure files its message in the diagnostics
  // section, which moves the row: the rows are clicked once it is in, laid out in the frame after.
  ASSERT_TRUE(lutNodeIs(lut, NodeState::RenderFailed));
  frames();
  EXPECT_NE(editor->nodeStatus(lut).message.find("No LUT chosen"), std::string::npos)
      << editor->nodeStatus(lut).message;
  EXPECT_NE(testing::drawnGlyphs().find(testing::withoutSpaces("No LUT chosen")), std::string::npos);
  // The same name in two scopes: each is its own choice.
  pick(lut, "avidlut.Shared.Warm");
  EXPECT_EQ(text(lut, "lutScope"), "Shared");
  EXPECT_EQ(text(lut, "lutName"), "Warm");
  pick(lut, "avidlut.System.Cool");
  EXPECT_EQ(text(lut, "lutScope"), "System");
  EXPECT_EQ(text(lut, "lutName"), "Cool");
  // The clip names "warm": the first LUT of that name in any case, the project's.
  pick(lut, "avidlut.clip");
  EXPECT_EQ(text(lut, "lutScope"), "Project");
  EXPECT_EQ(text(lut, "lutName"), "Warm");
  const Node* node = editor->graph.findNode(lut);
  EXPECT_EQ(node->params.at("lutName").text, "Warm");
  EXPECT_EQ(node->params.at("lutScope").text, "Project");
  pick(lut, "avidlut.none", NodeState::RenderFailed);
  EXPECT_EQ(text(lut, "lutName"), "");
  EXPECT_FALSE(drawn("avidlut.locate")) << "the project's folder was found";
}

TEST_F(AvidLutRowTest, AProjectFolderThatWasNotFoundCanBeLocatedOnce) {
  setAvidProject("Elsewhere", {});
  rescanAvidLuts();
  Graph graph = zelvhost::demoGraph();
  const std::uint32_t lut = addBuiltin(graph, "com.quenmark.AvidLut");
  open(graph);
  select(lut);
  ASSERT_TRUE(lutNodeIs(lut, NodeState::RenderFailed));
  frames();
  ASSERT_TRUE(drawn("avidlut.locate"));
  platform.panelAnswer = (home.path / "luts" / "elsewhere").string();
  ASSERT_TRUE(click("avidlut.locate"));
  frames();
  ASSERT_FALSE(platform.panels.empty());
  EXPECT_EQ(platform.panels.back().kind, PanelKind::Folder);
  EXPECT_EQ(platform.panels.back().title, "Locate the folder of the Media Composer project \"Elsewhere\"");
  EXPECT_EQ(avidProjectFolder(), home.path / "luts" / "elsewhere");
  EXPECT_FALSE(drawn("avidlut.locate"));
  pick(lut, "avidlut.Project.Other");
  EXPECT_EQ(text(lut, "lutName"), "Other");
}

// Kept beside the test program with where the three wheels were drawn, for
// check_inspector_screenshot.py.
TEST(OnDisplayInspector, ColorCorrectionShowsItsWheels) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
  TemporaryHome home;
  FakeFrameSource source;
  GraphEditor editor(builtinCatalog(), zelvhost::demoGraph(), source, 0);
  for (const Node& node : editor.graph.nodes)
    if (node.plugin.id == "com.quenmark.Color") editor.pendingSelect = node.id;
  // Room for the wheels under the viewer.
  editor.viewerHeightRatio = 0.3f;
  const std::filesystem::path folder = std::filesystem::path(ZELVO_BINARY_DIR) / "tests" / "editor";
  const std::filesystem::path shot = folder / "inspector-screenshot.png";
  const std::filesystem::path where = folder / "inspector-screenshot.json";
  std::filesystem::remove(shot);
  std::filesystem::remove(where);
  ClosingWindow window(editor, [&] {
    return !editor.viewerPending(0) && editor.viewerSlots[0].texture != 0 &&
           editor.uiPositions.count("wheel.gain") != 0;
  });
  EditorWindowOptions options;
  options.width = 1400, options.height = 860;
  options.screenshotPath = shot.string();
  EXPECT_TRUE(runTestWindow(window, options))
      << "the wheels and the picture were not shown within " << kWindowWait.count() << " s";
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_TRUE(window.shown) << "the window closed before the wheels and the picture were shown";
  std::ofstream report(where);
  report << "{\"wheels\": [";
  const char* names[] = {"lift", "gamma", "gain"};
  for (int i = 0; i < 3; ++i) {
    const auto found = editor.uiPositions.find(std::string("wheel.") + names[i]);
    ASSERT_NE(found, editor.uiPositions.end()) << names[i];
    report << (i ? ", " : "") << "{\"x\": " << found->second.first.x << ", \"y\": " << found->second.first.y
           << "}";
  }
  report << "]}\n";
}

}  // namespace
}  // namespace nuvrel::editor::testing
