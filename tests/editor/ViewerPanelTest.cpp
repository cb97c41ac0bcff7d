#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/viewer/ViewerMaths.h"
#include "engine/ofxhost/OpenClSession.h"

namespace nuvrel::editor::testing {
namespace {

class ViewerPanelTest : public EditorFixture {
 protected:
  std::uint32_t openSleeper();

  std::uint32_t nodeOfKind(NodeKind kind) const {
    for (const Node& node : editor->graph.nodes)
      if (node.kind == kind) return node.id;
    return 0;
  }

  // The filter graph with one effect node between its input and output; the node's id in `id`.
  static Graph graphThrough(const std::string& name, const PluginRef& plugin, const ParamMap& params,
                            std::uint32_t& id) {
    Graph graph = Graph::makeFilterGraph();
    Node node;
    node.kind = NodeKind::Effect;
    node.name = name;
    node.plugin = plugin;
    node.params = params;
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    id = graph.insertAfter(input, node);
    return graph;
  }

  // The fraction of the drawn picture that lies under a screen point.
  static ImVec2 pictureFraction(const ViewerSlot& slot, ImVec2 point) {
    return ImVec2((point.x - slot.imageMin.x) / (slot.imageMax.x - slot.imageMin.x),
                  (point.y - slot.imageMin.y) / (slot.imageMax.y - slot.imageMin.y));
  }
};

TEST_F(ViewerPanelTest, PlaybackAdvancesAtTheClipsRateOnlyWhileThePictureIsThere) {
  source.count = 48;
  source.rate = 24.0;
  open(zelvhost::demoGraph(), 0);
  ASSERT_TRUE(waitForViewers());
  ASSERT_TRUE(click("viewer:play"));
  ASSERT_TRUE(editor->playing);
  // The harness's clock gives every UI frame 1/60 s; a frame still rendering gives none.
  int counted = editor->viewerSlots[0].pending ? 0 : 1;
  int waited = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (counted < 61 && std::chrono::steady_clock::now() < end) {
    frames(1);
    if (editor->viewerSlots[0].pending) {
      ++waited;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++counted;
    }
  }
  ASSERT_EQ(counted, 61);
  // 61 / 60 s at 24 frames a second is 24.4 frames.
  EXPECT_EQ(editor->currentFrame, 24) << waited << " frames waited for a render";
  EXPECT_TRUE(editor->playing);
  ASSERT_TRUE(click("viewer:play"));
  EXPECT_FALSE(editor->playing);
}

TEST_F(ViewerPanelTest, PlayOnTheLastFrameStartsOverAndLoopIsRemembered) {
  source.count = 10;
  open(zelvhost::demoGraph(), 9);
  frames(2);
  ASSERT_TRUE(editor->loop) << "viewer.ini's default";
  ASSERT_TRUE(click("viewer:play"));
  EXPECT_TRUE(editor->playing);
  EXPECT_EQ(editor->currentFrame, 0);
  ASSERT_TRUE(click("viewer:loop"));
  EXPECT_FALSE(editor->loop);
  EXPECT_FALSE(readViewerPrefs(viewerPrefsPath()).loop);
  ASSERT_TRUE(click("viewer:last"));
  EXPECT_EQ(editor->currentFrame, 9);
  ASSERT_TRUE(click("viewer:prev"));
  EXPECT_EQ(editor->currentFrame, 8);
  EXPECT_FALSE(editor->playing) << "stepping stops playback";
  ASSERT_TRUE(click("viewer:first"));
  EXPECT_EQ(editor->currentFrame, 0);
  ASSERT_TRUE(click("viewer:next"));
  EXPECT_EQ(editor->currentFrame, 1);
}

TEST_F(ViewerPanelTest, ArrowKeysStepAndSpaceTogglesUnlessItPanned) {
  open(zelvhost::demoGraph(), 5);
  frames(2);
  ImVec2 centre;
  ASSERT_TRUE(uiPosition(editor->uiPositions, "viewer:1", centre));
  ui.mouseMove(centre);
  frames(1);
  const auto tap = [&](im::Key key) {
    ui.keyState(key, true);
    frames(1);
    ui.keyState(key, false);
    frames(1);
  };
  tap(im::Key_RightArrow);
  EXPECT_EQ(editor->currentFrame, 6);
  tap(im::Key_LeftArrow);
  tap(im::Key_LeftArrow);
  EXPECT_EQ(editor->currentFrame, 4);
  tap(im::Key_Space);
  EXPECT_TRUE(editor->playing);
  tap(im::Key_Space);
  EXPECT_FALSE(editor->playing);
  // Space held while the picture is dragged pans; its release leaves playback alone.
  ui.keyState(im::Key_Space, true);
  frames(1);
  ui.mouseButton(0, true);
  frames(1);
  ui.mouseMove(ImVec2(centre.x + 30, centre.y + 10));
  frames(2);
  ui.mouseButton(0, false);
  frames(1);
  ui.keyState(im::Key_Space, false);
  frames(1);
  EXPECT_FALSE(editor->playing);
  EXPECT_FALSE(editor->spaceDragged);
}

TEST_F(ViewerPanelTest, ZoomButtonsWheelAndHundredPercent) {
  open();
  ASSERT_TRUE(waitForViewers());
  const ViewerSlot& slot = editor->viewerSlots[0];
  const ImVec2 fitMin = slot.imageMin, fitMax = slot.imageMax;
  const ImVec2 fitSize(fitMax.x - fitMin.x, fitMax.y - fitMin.y);
  // Fitted: the frame's 16:9 shape, touching the viewer on one axis, centred.
  EXPECT_NEAR(fitSize.x / fitSize.y, 16.0 / 9.0, 1e-3);
  const ImVec2 area(slot.rectMax.x - slot.rectMin.x, slot.rectMax.y - slot.rectMin.y);
  EXPECT_TRUE(std::fabs(fitSize.x - area.x) < 0.5f || std::fabs(fitSize.y - area.y) < 0.5f);
  EXPECT_NEAR(fitMin.x + fitMax.x, slot.rectMin.x + slot.rectMax.x, 0.5);
  ImVec2 anchor;
  EXPECT_FALSE(uiPosition(editor->uiPositions, "viewer:1:hscroll", anchor));

  // A button acts after the picture is placed: the next frame shows it.
  ASSERT_TRUE(click("viewer:1:zoomin"));
  frames(1);
  EXPECT_FLOAT_EQ(slot.zoom, 1.25f);
  EXPECT_NEAR(slot.imageMax.x - slot.imageMin.x, 1.25f * fitSize.x, 0.01);
  EXPECT_NEAR(slot.imageMin.x + slot.imageMax.x, fitMin.x + fitMax.x, 0.01) << "zoomed around the centre";
  EXPECT_TRUE(uiPosition(editor->uiPositions, "viewer:1:hscroll", anchor) ||
              uiPosition(editor->uiPositions, "viewer:1:vscroll", anchor))
      << "a picture larger than the viewer gets a scroll bar";

  // The wheel zooms around the pointer: the picture point under it stays under it.
  // Whole points: the UI takes the pointer's position floored.
  const ImVec2 point(std::floor(slot.rectMin.x + area.x * 0.3f), std::floor(slot.rectMin.y + area.y * 0.6f));
  ui.mouseMove(point);
  frames(1);
  const ImVec2 before = pictureFraction(slot, point);
  ImGui::GetIO().MouseWheel = 2.0f;
  frames(1);
  EXPECT_NEAR(slot.zoom, 1.25 * 1.15 * 1.15, 1e-4);
  EXPECT_NEAR(pictureFraction(slot, point).x, before.x, 1e-4);
  EXPECT_NEAR(pictureFraction(slot, point).y, before.y, 1e-4);

  for (int i = 0; i < 40; ++i) ASSERT_TRUE(click("viewer:1:zoomin"));
  EXPECT_FLOAT_EQ(slot.zoom, kMaxViewerZoom);
  ASSERT_TRUE(click("viewer:1:100%"));
  frames(1);
  EXPECT_FLOAT_EQ(slot.zoom, 1.0f);
  EXPECT_NEAR(slot.imageMin.x, fitMin.x, 0.01);
  EXPECT_NEAR(slot.imageMin.y, fitMin.y, 0.01);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(click("viewer:1:zoomout"));
  EXPECT_FLOAT_EQ(slot.zoom, kMinViewerZoom);
}

TEST_F(ViewerPanelTest, TheCacheBarDrawsTheFramesTheRendererHolds) {
  source.count = 60;
  open(zelvhost::demoGraph(), 5);
  ASSERT_TRUE(waitForViewers());
  editor->setFrame(40);
  ASSERT_TRUE(waitForViewers());
  editor->background->pause();
  frames(2);
  std::vector<std::int32_t> cached = editor->background->cachedFrames(0);
  ASSERT_FALSE(cached.empty());
  const auto runs = frameRuns(std::vector<int>(cached.begin(), cached.end()));
  // Every run is one line of the cached-frame green; its ends are the only x positions drawn.
  std::set<float> xs;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == IM_COL32(90, 200, 110, 230)) xs.insert(v.pos.x);
  ASSERT_EQ(xs.size(), 2 * runs.size()) << "one line a run";
  const std::vector<float> ends(xs.begin(), xs.end());
  // A run of n frames is n cells long, and runs lie as far apart as their frames.
  const float cell = (ends[1] - ends[0]) / float(runs[0].second - runs[0].first + 1);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    EXPECT_NEAR(ends[2 * r + 1] - ends[2 * r], cell * float(runs[r].second - runs[r].first + 1), 0.01);
    EXPECT_NEAR(ends[2 * r] - ends[0], cell * float(runs[r].first - runs[0].first), 0.01);
  }
  editor->background->resume();
}

TEST_F(ViewerPanelTest, DualViewersShowTheirOwnNodesSideBySide) {
  open();
  editor->dual = true;
  editor->viewerNode[0] = nodeOfKind(NodeKind::Input);
  editor->viewerNode[1] = 0;
  ASSERT_TRUE(waitForViewers());
  const ViewerSlot& one = editor->viewerSlots[0];
  const ViewerSlot& two = editor->viewerSlots[1];
  EXPECT_GT(two.rectMin.x, one.rectMax.x);
  EXPECT_NEAR(one.rectMax.x - one.rectMin.x, two.rectMax.x - two.rectMin.x, 0.5);
  EXPECT_EQ(one.rectMin.y, two.rectMin.y);
  ASSERT_NE(one.texture, two.texture);
  // Viewer 1 shows the untouched source, viewer 2 the graded output.
  const ImagePtr plain = source.frame(0);
  EXPECT_EQ(textures.pixels.at(one.texture), toDisplayRGBA8(*plain, editor->viewerTransform));
  EXPECT_NE(textures.pixels.at(one.texture), textures.pixels.at(two.texture));
}

// The pictures the viewers show are kept outside the render cache, which leaves room for them.
TEST_F(ViewerPanelTest, TheViewersPicturesCountAgainstTheRenderCacheBudget) {
  open();
  editor->dual = true;
  editor->viewerNode[0] = nodeOfKind(NodeKind::Input);
  editor->viewerNode[1] = 0;
  ASSERT_TRUE(waitForViewers());
  const ImagePtr plain = source.frame(0);
  const std::size_t picture = std::size_t(plain->width) * std::size_t(plain->height) * 4 * sizeof(float);
  EXPECT_EQ(editor->viewerSlots[0].held.bytes(), picture);
  EXPECT_EQ(editor->viewerSlots[1].held.bytes(), picture);
}

TEST_F(ViewerPanelTest, TheMenuSetsTheDisplayAndTheLutAndRemembersThem) {
  const std::filesystem::path luts = supportDirectory() / "LUTs";
  std::ofstream(luts / "broken.cube") << "this is no LUT\n";
  std::ofstream(luts / "invert.cube") << "TITLE \"Invert\"\nLUT_1D_SIZE 2\n1 1 1\n0 0 0\n";
  open();
  ASSERT_EQ(editor->lutFiles.size(), 2u);
  ASSERT_TRUE(waitForViewers());
  const auto shown = [&] { return textures.pixels.at(editor->viewerSlots[0].texture); };
  const auto menu = [&](const std::string& item) {
    ImVec2 drawn;
    if (!uiPosition(editor->uiPositions, item, drawn)) {
      EXPECT_TRUE(click("viewer:1", 1)) << "right-click opens the menu";
      frames(1);
    }
    EXPECT_TRUE(click(item)) << item;
    frames(1);
  };

  menu("viewermenu:gamma:1");
  EXPECT_EQ(editor->viewerTransform.gamma, 1);
  EXPECT_EQ(shown(), toDisplayRGBA8(*editor->viewerSlots[0].picture, editor->viewerTransform))
      << "converted again without a new render";
  EXPECT_EQ(editor->transformLabel(), "Rec.709->sRGB");

  menu("viewermenu:lut:1");
  ASSERT_NE(editor->viewerTransform.lut, nullptr);
  EXPECT_EQ(editor->lutPath, (luts / "invert.cube").string());
  EXPECT_EQ(editor->transformLabel(), "LUT Invert + Rec.709->sRGB");
  EXPECT_EQ(shown(), toDisplayRGBA8(*editor->viewerSlots[0].picture, editor->viewerTransform));
  const std::shared_ptr<const CubeLut> loaded = editor->viewerTransform.lut;
  menu("viewermenu:lut:1");
  EXPECT_EQ(editor->viewerTransform.lut, loaded) << "the chosen LUT is not loaded again";

  const ViewerPrefs stored = readViewerPrefs(viewerPrefsPath());
  EXPECT_EQ(stored.gamma, 1);
  EXPECT_EQ(stored.lut, (luts / "invert.cube").string());
  open();
  ASSERT_NE(editor->viewerTransform.lut, nullptr) << "the next window loads it again";
  EXPECT_EQ(editor->viewerTransform.gamma, 1);

  ASSERT_TRUE(waitForViewers());
  menu("viewermenu:lut:0");
  EXPECT_EQ(editor->viewerTransform.lut, nullptr);
  EXPECT_EQ(editor->lutError.rfind("LUT not loaded: ", 0), 0u) << editor->lutError;
  menu("viewermenu:lut:none");
  EXPECT_EQ(editor->viewerTransform.lut, nullptr);
  EXPECT_TRUE(editor->lutError.empty());
  EXPECT_TRUE(editor->lutPath.empty());
  menu("viewermenu:alpha:1");
  EXPECT_EQ(editor->viewerTransform.alphaView, 1);
  menu("viewermenu:aspect:5");
  EXPECT_EQ(editor->aspect, 5);
  EXPECT_NEAR(editor->viewerAspect(), 2.39, 1e-6);
  EXPECT_EQ(readViewerPrefs(viewerPrefsPath()).aspect, 5);
}

// Beside the editor's own LUT folder the menu lists Media Composer's shared one, found where the
// program finds the system's folders: below this process's root of them, which the test fills.
TEST_F(ViewerPanelTest, TheMenuListsTheSharedLutFolderAfterTheEditorsOwn) {
  const char* root = std::getenv("ZELVO_SYSTEM_ROOT");
  ASSERT_TRUE(root != nullptr && root[0] == '/')
      << "every test process reads the system's folders below its own root";
  const std::filesystem::path shared = std::filesystem::path(root) / "Users" / "Shared" / "AvidMediaComposer";
  struct Planted {
    std::filesystem::path top;
    ~Planted() {
      std::error_code ignored;
      std::filesystem::remove_all(top, ignored);
    }
  } planted{std::filesystem::path(root) / "Users"};
  std::filesystem::create_directories(shared / "Looks");
  const std::string invert = "LUT_1D_SIZE 2\n1 1 1\n0 0 0\n";
  std::ofstream(shared / "Looks" / "Shared Look.CUBE") << invert;
  std::ofstream(shared / "notes.txt") << "not a LUT\n";
  const std::filesystem::path own = supportDirectory() / "LUTs";
  std::filesystem::create_directories(own);
  std::ofstream(own / "own.cube") << invert;
  open();
  EXPECT_EQ(editor->lutFolders, (std::vector<std::filesystem::path>{own, shared}));
  EXPECT_EQ(editor->lutFiles,
            (std::vector<std::filesystem::path>{own / "own.cube", shared / "Looks" / "Shared Look.CUBE"}));
}

// The test plug-ins of the graph folder, among them one that sleeps in its render until aborted.
PluginCatalog& sleeperCatalog() { return testBundleCatalog("graph"); }

// Opens the editor over input -> a Sleeper that sleeps ten minutes -> output; the Sleeper's id.
std::uint32_t ViewerPanelTest::openSleeper() {
  std::uint32_t id = 0;
  const Graph graph =
      graphThrough("Sleeper", PluginRef{"com.zelvo.test.Sleeper", 1, 0, "Sleeper", ""},
                   {{"milliseconds", ParamValue{"OfxParamTypeDouble", {600000.0}, {}, {}}}}, id);
  editor = std::make_unique<GraphEditor>(sleeperCatalog(), graph, source, 0);
  return id;
}

TEST_F(ViewerPanelTest, AWaitOverAFewTenthsShowsProgressWhoseStopPausesUntilRender) {
  const std::uint32_t id = openSleeper();
  ASSERT_NE(id, 0u);
  ASSERT_EQ(editor->renderer.status(id).state, NodeState::Ok) << editor->renderer.status(id).message;
  frames(1);
  ImVec2 at;
  int waited = 1;
  while (!uiPosition(editor->uiPositions, "viewer:stop:1", at) && waited < 60) {
    frames(1);
    ++waited;
  }
  ASSERT_TRUE(editor->viewerSlots[0].pending);
  // The box shows once the wait passes 0.4 s, 24 UI frames of 1/60 s after the first: on the 25th
  // or, should the sum of the frames' times round below 0.4, the 26th.
  EXPECT_GE(waited, 25);
  EXPECT_LE(waited, 26);
  ASSERT_TRUE(click("viewer:stop:1"));
  EXPECT_TRUE(editor->background->paused());
  frames(2);
  EXPECT_FALSE(uiPosition(editor->uiPositions, "viewer:stop:1", at)) << "the pause box stands in its place";
  ASSERT_TRUE(click("footer:resume"));
  EXPECT_FALSE(editor->background->paused());
  frames(2);
  EXPECT_FALSE(uiPosition(editor->uiPositions, "footer:resume", at));
}

// The Stop button must not move under the user's pointer when the plug-in begins to tell its
// progress (the time then reads "0%  1.2 s" instead of "1.2 s"): a click aimed at it just before
// would miss.
TEST_F(ViewerPanelTest, TheStopButtonStaysPutWhenTheRenderBeginsToTellItsProgress) {
  const std::filesystem::path gate = home.path / "progress-gate";
  ::setenv("ZELVO_TEST_SLEEPER_PROGRESS_GATE", gate.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("ZELVO_TEST_SLEEPER_PROGRESS_GATE"); }
  } unset;
  const std::uint32_t id = openSleeper();
  ASSERT_NE(id, 0u);
  ImVec2 before;
  ASSERT_TRUE(framesUntil([&] {
    const BackgroundRenderer::Activity activity = editor->background->activity();
    return uiPosition(editor->uiPositions, "viewer:stop:1", before) && activity.rendering &&
           activity.frame >= 0 && activity.node == id;
  }));
  ASSERT_LT(editor->background->activity().progress, 0.0)
      << "the sleeper told its progress before the gate opened";
  std::ofstream(gate).put('\n');
  ASSERT_TRUE(framesUntil([&] { return editor->background->activity().progress >= 0.0; }));
  frames(1);
  ImVec2 after;
  ASSERT_TRUE(uiPosition(editor->uiPositions, "viewer:stop:1", after));
  EXPECT_FLOAT_EQ(after.x, before.x);
  EXPECT_FLOAT_EQ(after.y, before.y);
  ASSERT_TRUE(click("viewer:stop:1"));
  EXPECT_TRUE(editor->background->paused());
}

// The tenths of a second the progress box shows ("0%  1.3 s" reads 13), or -1 without the box.
int shownTenths() {
  static const std::regex kTime("[0-9]+%([0-9]+)\\.([0-9])s");
  const std::string drawn = drawnGlyphs();
  std::smatch found;
  if (!std::regex_search(drawn, found, kTime)) return -1;
  return std::stoi(found[1].str()) * 10 + std::stoi(found[2].str());
}

// A render that keeps the viewer waiting moves nothing on the screen but the box's seconds, in
// tenths: the window is asked for no frame at every tick, and for one at each change, which then
// shows. Each frame here takes as long as the editor asked it to wait, as the window's would.
TEST_F(ViewerPanelTest, AWaitingViewerAsksForAFrameAtEachTenthOfItsSecondsAndNoneBetween) {
  const std::uint32_t id = openSleeper();
  ASSERT_NE(id, 0u);
  // The render starts on threads of its own, in their time: the frames until then take next to
  // none of the editor's, so that the wait shown starts from its beginning.
  ui.setFrameTime(1e-5f);
  ASSERT_TRUE(framesUntil([&] {
    const BackgroundRenderer::Activity activity = editor->background->activity();
    return activity.rendering && activity.node == id && activity.progress >= 0.0 &&
           editor->background->wantedSources(1).empty();
  }));
  ASSERT_LT(ImGui::GetTime() - editor->slotStatus[0].pendingSince, 0.4) << "the box is up already";
  std::vector<int> tenths;
  for (int i = 0; i < 12; ++i) {
    ASSERT_FALSE(editor->wantsFrames()) << "frame " << i << ": the sleeper's progress stands still";
    const double wait = editor->secondsToNextChange();
    ASSERT_GT(wait, 0.0) << i;
    ASSERT_LE(wait, 0.4 + 0.01) << i << ": the box comes up 0.4 s into the wait";
    ui.setFrameTime(float(wait));
    frames(1);
    if (const int shown = shownTenths(); shown >= 0) tenths.push_back(shown);
  }
  ASSERT_GE(tenths.size(), 10u) << "the box came up late";
  EXPECT_EQ(tenths.front(), 4) << "the box comes up at 0.4 s";
  for (std::size_t i = 1; i < tenths.size(); ++i)
    EXPECT_EQ(tenths[i], tenths[i - 1] + 1) << "each frame asked for shows the next tenth";
}

// A render that tells no progress has a bar that sweeps to and fro: that moves at every tick.
TEST_F(ViewerPanelTest, AWaitingViewerWhoseRenderTellsNoProgressWantsEveryTick) {
  const std::filesystem::path gate = home.path / "progress-gate";
  ::setenv("ZELVO_TEST_SLEEPER_PROGRESS_GATE", gate.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("ZELVO_TEST_SLEEPER_PROGRESS_GATE"); }
  } unset;
  const std::uint32_t id = openSleeper();
  ASSERT_NE(id, 0u);
  ImVec2 at;
  ASSERT_TRUE(framesUntil([&] {
    const BackgroundRenderer::Activity activity = editor->background->activity();
    return uiPosition(editor->uiPositions, "viewer:stop:1", at) && activity.rendering &&
           activity.node == id && editor->background->wantedSources(1).empty();
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(editor->wantsFrames()) << i;
    frames(1);
  }
  ASSERT_TRUE(click("viewer:stop:1"));
  frames(2);
  EXPECT_FALSE(editor->wantsFrames()) << "paused, nothing moves";
  EXPECT_GT(editor->secondsToNextChange(), 1.0) << "nor with time";
}

TEST_F(ViewerPanelTest, ANodesFailedRenderIsToldOnceAndInWords) {
  std::uint32_t id = 0;
  Graph graph = graphThrough(
      "Tracker Motion", PluginRef{"com.quenmark.MotionTracker", 1, 0, "Tracker Motion", "Quenmark"}, {}, id);
  ASSERT_NE(id, 0u);
  // Nothing feeds the tracker; the output shows it.
  ASSERT_TRUE(graph.disconnect(id, "Source"));
  open(graph);
  const auto failedShown = [&] {
    const auto found = editor->backgroundStatuses.find(id);
    return found != editor->backgroundStatuses.end() && found->second.state == NodeState::RenderFailed &&
           editor->slotStatus[0].state == int(BackgroundRenderer::ResultState::Failed);
  };
  ASSERT_TRUE(framesUntil(failedShown));
  const std::string message = editor->backgroundStatuses[id].message;
  EXPECT_EQ(
      message,
      "Tracker Motion (com.quenmark.MotionTracker) v1.0: node " + std::to_string(id) +
          " \"Tracker Motion\": nothing is connected to its input \"Plate\" (clip \"Source\"), which it "
          "needs to render");
  frames(1);
  const std::string drawn = drawnGlyphs();
  // Told by the node's title and the input's label as the graph view shows them.
  const std::string told = withoutSpaces("Tracker Motion: nothing is connected to its input \"Plate\"");
  std::size_t times = 0;
  for (std::size_t at = drawn.find(told); at != std::string::npos; at = drawn.find(told, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << drawn;
}

TEST_F(ViewerPanelTest, ANodeWithNothingConnectedSaysSoByItsTitleAndItsInputsLabel) {
  const auto effect = [](const std::string& name, const std::string& plugin, const std::string& label) {
    Node node;
    node.name = name;
    node.plugin = PluginRef{plugin, 1, 0, label, ""};
    return node;
  };
  // The filter graph with its output fed by `fed`, which nothing feeds; `beside` stands unwired.
  const auto unfedInto = [](Node fed, std::vector<Node> beside, std::uint32_t& id) {
    Graph graph = Graph::makeFilterGraph();
    graph.edges.clear();
    for (Node& node : beside) graph.addNode(std::move(node));
    id = graph.addNode(std::move(fed));
    graph.edges.push_back({id, 2, "Source"});
    return graph;
  };
  const Node tracker = effect("Tracker Motion", "com.quenmark.MotionTracker", "Tracker Motion");
  struct Case {
    const char* what;
    Node fed;
    std::vector<Node> beside;
    std::string says;
  };
  const Case cases[] = {
      {"a Position",
       effect("Position", "com.quenmark.Transform2D", "Position"),
       {},
       "Position: nothing is connected to its input \"Source\", which it needs to render"},
      {"the second of two trackers",
       tracker,
       {tracker},
       "Tracker Motion 2: nothing is connected to its input \"Plate\", which it needs to render"},
      {"a Blur stored without a name or label",
       effect("", "com.quenmark.Blur", ""),
       {},
       "Blur: nothing is connected to its input \"Source\", which it needs to render"},
      {"a Merge, whose foreground may stay unconnected",
       effect("Merge", "com.quenmark.Merge", "Merge"),
       {},
       "Merge: nothing is connected to its input \"Background\", which it needs to render"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t id = 0;
    open(unfedInto(c.fed, c.beside, id));
    const auto failedShown = [&] {
      const auto found = editor->backgroundStatuses.find(id);
      return found != editor->backgroundStatuses.end() && found->second.state == NodeState::RenderFailed;
    };
    for (int frame = 0; frame < 20000 && !failedShown(); ++frame) {
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(failedShown()) << "the node renders black without a word";
    frames(1);
    const std::string drawn = drawnGlyphs();
    EXPECT_NE(drawn.find(withoutSpaces(c.says)), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find(withoutSpaces("node " + std::to_string(id))), std::string::npos) << drawn;
    EXPECT_EQ(drawn.find("(com.quenmark."), std::string::npos) << drawn;
  }
}

// Duplicated three times, a Blur gives three unconnected copies alike in content, of which the
// renderer renders one: each is told by its own title all the same, the viewer tells only of the
// node it shows, and each one's inspector shows its own warning.
TEST_F(ViewerPanelTest, EachDuplicateOfANodeThatCannotRenderIsToldByItsOwnTitle) {
  std::uint32_t blur = 0;
  open(graphThrough("Blur", PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"}, {}, blur));
  editor->viewerHeightRatio = 0.25f;  // room for the inspector
  editor->pendingSelect = blur;
  frames(3);
  ASSERT_EQ(editor->selectedNode, blur);
  std::vector<std::uint32_t> copies;
  for (int i = 0; i < 3; ++i) {
    editor->duplicateNodes({editor->selectedNode});
    frames(2);
    ASSERT_NE(editor->selectedNode, i == 0 ? blur : copies.back());
    copies.push_back(editor->selectedNode);
  }
  const auto said = [](int number) {
    return withoutSpaces("Blur " + std::to_string(number) +
                         ": nothing is connected to its input \"Source\", which it needs to render");
  };
  const auto times = [](const std::string& drawn, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = drawn.find(text); at != std::string::npos; at = drawn.find(text, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(framesUntil([&] {
    return std::all_of(copies.begin(), copies.end(), [&](std::uint32_t id) {
      return editor->nodeStatus(id).state == NodeState::RenderFailed;
    });
  })) << "a copy has no warning of its own";
  // The copies are Blur 2 to Blur 4; each selected in turn is the one viewed and inspected.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE("Blur " + std::to_string(i + 2));
    editor->pendingSelect = copies[i];
    frames(3);
    ASSERT_EQ(editor->selectedNode, copies[i]);
    const std::string drawn = drawnGlyphs();
    EXPECT_EQ(times(drawn, said(int(i) + 2)), 2u)
        << "once above the picture, once in the inspector: " << drawn;
    for (int other = 2; other <= 4; ++other)
      if (other != int(i) + 2) {
        EXPECT_EQ(times(drawn, said(other)), 0u) << "Blur " << other << ": " << drawn;
      }
  }
}

// Sleeper renders that have not returned yet, as the loaded test plug-in binary counts them; -1
// when the binary is not loaded.
int sleepersInside() {
  const std::filesystem::path binary = std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) /
                                       "graph/RenderGraph.ofx.bundle/Contents/Linux-x86-64/RenderGraph.ofx";
  void* library = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  auto* count = reinterpret_cast<int (*)()>(::dlsym(library, "zelvoTestSleepersInside"));
  const int inside = count ? count() : -1;
  ::dlclose(library);
  return inside;
}

// The output renders through a Sleeper that sleeps ten minutes unless cancelled. Its copy (Ctrl+D)
// is connected to nothing and selected, so viewed: the output's render is no longer waited for and
// is given up, the copy's own reason shows as soon as the renderer turns to it, and no box names
// the Sleeper the copy's picture is not made from meanwhile.
TEST_F(ViewerPanelTest, AViewerTurnedAwayFromTheRenderUnderWayShowsItsOwnNodesReasonWithoutWaitingForIt) {
  const std::uint32_t id = openSleeper();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(framesUntil([&] {
    const BackgroundRenderer::Activity activity = editor->background->activity();
    return activity.rendering && activity.frame >= 0 && activity.node == id && sleepersInside() == 1;
  }));
  editor->duplicateNodes({id});
  const std::uint32_t copy = editor->selectedNode;
  ASSERT_NE(copy, id);
  ASSERT_TRUE(editor->graph.edges.size() == 2u) << "the copy came with a wire";
  // "Rendering Sleeper", not followed by the copy's number.
  static const std::regex kNamesTheOriginal("RenderingSleeper(?!2)");
  bool named = false;
  ASSERT_TRUE(framesUntil([&] {
    named = named || std::regex_search(drawnGlyphs(), kNamesTheOriginal);
    return editor->slotStatus[0].state == int(BackgroundRenderer::ResultState::Failed);
  })) << "the viewer of the copy waited for the output's render";
  EXPECT_FALSE(named) << "a box named a node the viewed one is not made from";
  EXPECT_EQ(sleepersInside(), 0) << "the output's render went on";
  EXPECT_NE(editor->slotStatus[0].failure.find("nothing is connected"), std::string::npos)
      << editor->slotStatus[0].failure;
  frames(1);
  EXPECT_NE(drawnGlyphs().find(withoutSpaces("nothing is connected to its input")), std::string::npos);
}

// Two viewers on the input; then viewer 2 on a Sleeper beside the chain, whose render gets under
// way, and viewer 1 turned to the output, made through another Sleeper. Viewer 2 still waits for that render,
// so it goes on; viewer 1's progress box says whose picture is being made instead of naming a node its own
// picture is not made from.
TEST_F(ViewerPanelTest, AViewersProgressBoxNamesOnlyNodesItsPictureIsMadeFrom) {
  const auto sleeper = [](const std::string& name, double milliseconds) {
    Node node;
    node.kind = NodeKind::Effect;
    node.name = name;
    node.plugin = PluginRef{"com.zelvo.test.Sleeper", 1, 0, name, ""};
    node.params["milliseconds"] = ParamValue{"OfxParamTypeDouble", {milliseconds}, {}, {}};
    return node;
  };
  Graph graph = Graph::makeFilterGraph();
  std::uint32_t input = 0, output = 0;
  for (const Node& n : graph.nodes) {
    if (n.kind == NodeKind::Input) input = n.id;
    if (n.kind == NodeKind::Output) output = n.id;
  }
  graph.insertAfter(input, sleeper("Upstream", 600000.0));
  const std::uint32_t beside = graph.addNode(sleeper("Beside", 600001.0));
  graph.connect(input, beside, "Source");
  editor = std::make_unique<GraphEditor>(sleeperCatalog(), graph, source, 0);
  editor->dual = true;
  editor->viewerNode[0] = editor->viewerNode[1] = input;
  ASSERT_TRUE(waitForViewers());
  editor->viewerNode[1] = beside;
  ASSERT_TRUE(framesUntil([&] {
    const BackgroundRenderer::Activity activity = editor->background->activity();
    return activity.rendering && activity.frame >= 0 && activity.node == beside;
  }));
  editor->viewerNode[0] = output;
  ImVec2 at;
  ASSERT_TRUE(framesUntil([&] { return uiPosition(editor->uiPositions, "viewer:stop:1", at); }));
  const BackgroundRenderer::Activity activity = editor->background->activity();
  ASSERT_EQ(activity.node, beside) << "viewer 2's render was given up";
  ASSERT_EQ(activity.slot, 1);
  const std::string drawn = drawnGlyphs();
  EXPECT_EQ(drawn.find("RenderingBeside"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(withoutSpaces("Rendering viewer 2's picture first")), std::string::npos) << drawn;
  editor->background->pause();
}

// Right after a jump the viewer still shows the picture of the frame before while the new one is
// made: the mark beside the Viewer tab says which frame the picture is and which one is coming.
// The frame source is held back (not ready) so that the new frame cannot come.
TEST_F(ViewerPanelTest, TheViewerTabSaysWhichFrameThePictureShownIsWhileAnotherIsRendered) {
  struct Case {
    const char* what;
    int start;
    int jump;  // -1: no jump, and no picture before the source is held back
    std::string mark;
  };
  const Case cases[] = {
      {"a jump ahead", 18, 47, "Showing frame 18 \xC2\xB7 Rendering frame 47\xE2\x80\xA6"},
      {"a jump back", 47, 3, "Showing frame 47 \xC2\xB7 Rendering frame 3\xE2\x80\xA6"},
      {"nothing shown yet", 5, -1, "Rendering\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source.ready = c.jump >= 0;
    open(zelvhost::demoGraph(), c.start);
    if (c.jump >= 0) {
      ASSERT_TRUE(waitForViewers());
      ASSERT_EQ(editor->viewerSlots[0].shown.frame, c.start);
      // New frames from the host: the renderer's cache goes, the viewer's picture stays.
      source.ready = false;
      ++source.generation;
      editor->setFrame(c.jump);
    }
    ASSERT_TRUE(framesUntil([&] { return editor->viewerPending(0); }));
    frames(1);
    const std::string drawn = drawnGlyphs();
    EXPECT_NE(drawn.find(withoutSpaces(c.mark)), std::string::npos) << drawn;
    if (c.jump < 0) {
      EXPECT_EQ(drawn.find("Showingframe"), std::string::npos) << drawn;
    }
    source.ready = true;
    ASSERT_TRUE(waitForViewers());
    frames(1);
    EXPECT_EQ(drawnGlyphs().find(withoutSpaces("Rendering\xE2\x80\xA6")), std::string::npos)
        << "the picture came and the mark stayed";
  }
}

// A viewer keeps its last picture until a newer one comes while it shows the same node; it never
// shows the picture of the node viewed before under another node's name. On a node that cannot
// render, a Color Correction with nothing connected, it stands empty with the reason above.
TEST_F(ViewerPanelTest, AViewerKeepsOnlyItsOwnNodesLastPicture) {
  std::uint32_t blur = 0;
  Graph graph = graphThrough("Blur", PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"}, {}, blur);
  Node color;
  color.kind = NodeKind::Effect;
  color.name = "Color Correction";
  color.plugin = PluginRef{"com.quenmark.Color", 1, 0, "Color Correction", "Quenmark"};
  const std::uint32_t unconnected = graph.addNode(std::move(color));
  const std::string reason = withoutSpaces(
      "Color Correction: nothing is connected to its input \"Source\", which it needs to render");
  struct Case {
    const char* what;
    std::uint32_t viewedFirst;
    bool bypassBlur;  // else the unconnected node is viewed next
  };
  const Case cases[] = {{"the viewed Blur edited", blur, true},
                        {"the Output, then the unconnected node", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(graph);
    if (c.viewedFirst != 0) {
      editor->pendingSelect = c.viewedFirst;
      frames(3);
    }
    ASSERT_TRUE(waitForViewers());
    const ViewerSlot& slot = editor->viewerSlots[0];
    const std::uint32_t next = c.bypassBlur ? blur : unconnected;
    if (c.bypassBlur) {
      editor->graph.findNode(blur)->bypass = true;
      editor->syncRenderer();
    } else {
      editor->pendingSelect = unconnected;
    }
    bool wrongPicture = false, emptied = false;
    const auto settled = [&] {
      if (slot.texture != 0 && !editor->sameViewedNode(slot.shown.node, next)) wrongPicture = true;
      if (slot.texture == 0) emptied = true;
      return editor->selectedNode == next &&
             (c.bypassBlur ? slot.shown == slot.wanted && slot.texture != 0
                           : editor->nodeStatus(next).state == NodeState::RenderFailed);
    };
    ASSERT_TRUE(framesUntil(settled));
    frames(1);
    EXPECT_FALSE(wrongPicture) << "another node's picture under this one's name";
    if (c.bypassBlur) {
      EXPECT_FALSE(emptied) << "the node's last picture went before its new one came";
    } else {
      EXPECT_EQ(slot.texture, 0u);
      EXPECT_NE(drawnGlyphs().find(reason), std::string::npos) << drawnGlyphs();
    }
  }
}

TEST_F(ViewerPanelTest, TheFooterCountsNodesAndThoseThatCannotRun) {
  Graph graph = zelvhost::demoGraph();
  for (Node& node : graph.nodes)
    if (node.plugin.id == "com.quenmark.Glow") node.plugin.id = "com.example.NotHere";
  open(graph);
  frames(2);
  bool warn = false;
  EXPECT_EQ(editor->footerSummary(warn), "3 nodes, 1 plug-in not installed on this machine");
  EXPECT_TRUE(warn);
  open();
  EXPECT_EQ(editor->footerSummary(warn), "3 nodes");
  EXPECT_FALSE(warn);
}

// The test plug-ins the host turns down: one that takes only 8-bit pictures, and one that renders
// only through OpenCL.
PluginCatalog& refusedCatalog() {
  static PluginCatalog* catalog = [] {
    auto* made = new PluginCatalog;
    made->scan({std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "clips",
                std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "renders"});
    return made;
  }();
  return *catalog;
}

// Installed but turned down is no missing plug-in: the footer names the plug-in, by the label it
// gives itself when the node stores none, with the reason it was refused.
TEST_F(ViewerPanelTest, TheFooterNamesAPlugInTheHostRefusedWithWhy) {
  const struct {
    const char* what;
    PluginRef plugin;
    bool machineRefuses;  // whether this machine turns it down
    std::string says;     // the footer
    bool whole;           // false: the start of it; the machine's own reason follows
  } cases[] = {
      {"8-bit pictures only", PluginRef{"com.zelvo.test.ByteOnly", 1, 0, "", ""}, true,
       "1 node, Clips was refused: the plug-in supports only 8-bit pictures; Zelvo renders in float", true},
      // It gives itself no label: its identifier names it.
      {"OpenCL only", PluginRef{"com.zelvo.test.ClOnly", 1, 0, "", ""}, !opencl::available(),
       "1 node, com.zelvo.test.ClOnly was refused: the plug-in renders only on a GPU, through OpenCL, "
       "which Zelvo renders nothing on here: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.machineRefuses) continue;  // OpenCL renders here (a GPU, or ZELV_OPENCL_CPU=1)
    std::uint32_t id = 0;
    editor.reset();
    editor = std::make_unique<GraphEditor>(refusedCatalog(), graphThrough("", c.plugin, {}, id), source, 0);
    ASSERT_EQ(editor->renderer.status(id).state, NodeState::LoadFailed)
        << editor->renderer.status(id).message;
    bool warn = false;
    const std::string summary = editor->footerSummary(warn);
    if (c.whole) {
      EXPECT_EQ(summary, c.says);
    }
    EXPECT_EQ(summary.substr(0, c.says.size()), c.says);
    if (!c.whole) {
      EXPECT_GT(summary.size(), c.says.size()) << "the reason OpenCL renders nothing here";
    }
    EXPECT_TRUE(warn);
    EXPECT_EQ(summary.find("not installed"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
