// An editor over a graph whose plug-in crashed the host in an earlier session: it opens, its
// renders leave that plug-in out while the crash report stands, the viewer says why, and
// "Clear crash report" in the inspector lets the plug-in run again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/crashtrail/BundleRecord.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/crashtrail/CrashListFile.h"
#include "engine/model/PrintableText.h"
#include "engine/trust/SupportDirectory.h"
#include "engine/ofxhost/search/SearchRecords.h"
#include "tests/support/CrashProbe.h"
#include "tools/zelvo-host/DemoGraph.h"

namespace nuvrel::editor::testing {
namespace {

// The crash probe's plug-ins: one that counts the render actions it is asked for and one that
// takes its process down in every render.
PluginCatalog& crashProbeCatalog() { return testBundleCatalog("crashes"); }

using nuvrel::testing::CrashRecord;
using nuvrel::testing::writeCrashListOf;

int countedPluginCalls() {
  return nuvrel::testing::countedPluginCalls(std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "crashes");
}

// A catalog of its own over the bundles of `folders`, which has loaded none of them yet. Never
// destroyed, like the shared ones.
PluginCatalog& freshCatalog(const std::vector<std::string>& folders) {
  static auto* made = new std::vector<std::unique_ptr<PluginCatalog>>;
  made->push_back(std::make_unique<PluginCatalog>());
  std::vector<std::filesystem::path> roots;
  for (const std::string& folder : folders)
    roots.push_back(std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / folder);
  made->back()->scan(roots);
  return *made->back();
}

class CrashedPluginTest : public EditorFixture {
 protected:
  // Input, then a node of each plug-in in turn, then the output, opened over `catalog`; `probe`
  // is the first of them.
  void openThrough(const std::vector<std::string>& pluginIds, PluginCatalog& catalog = crashProbeCatalog()) {
    Graph graph = Graph::makeFilterGraph();
    std::uint32_t after = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) after = n.id;
    probes.clear();
    for (const std::string& pluginId : pluginIds) {
      Node node;
      node.kind = NodeKind::Effect;
      node.name = "Probe";
      node.plugin = PluginRef{pluginId, 1, 0, "", ""};
      after = graph.insertAfter(after, node);
      probes.push_back(after);
    }
    probe = probes.front();
    editor.reset();
    editor = std::make_unique<GraphEditor>(catalog, std::move(graph), source, 0);
  }
  void openThrough(const std::string& pluginId) { openThrough(std::vector<std::string>{pluginId}); }
  // The plug-in list's entry of the plug-in.
  const GraphEditor::PluginEntry* entryOf(const std::string& pluginId) const {
    for (const GraphEditor::PluginEntry& entry : editor->plugins)
      if (entry.info->identifier == pluginId) return &entry;
    return nullptr;
  }
  // The node selected and its inspector drawn: the glyphs of the inspector alone.
  std::string inspectorOf(std::uint32_t node) {
    editor->viewerHeightRatio = 0.25f;
    editor->pendingSelect = node;
    frames(3);
    EXPECT_EQ(editor->selectedNode, node);
    return drawnGlyphsIn("params");
  }
  // A colour whose inverse differs from it in every channel.
  void fillSource() {
    source.fill[0] = 0.25f;
    source.fill[1] = 0.5f;
    source.fill[2] = 0.875f;
  }
  // The output viewer's picture is the source as it came in: the nodes passed it on.
  bool showsSource() const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    if (!slot.picture || slot.picture->pixels.size() < 4) return false;
    const float* p = slot.picture->pixels.data();
    return std::fabs(p[0] - source.fill[0]) < 1e-3f && std::fabs(p[1] - source.fill[1]) < 1e-3f &&
           std::fabs(p[2] - source.fill[2]) < 1e-3f;
  }
  // Draws frames until the background renderer has told the node's state as failed.
  bool waitForFailure() {
    return framesUntil([&] {
      const auto found = editor->backgroundStatuses.find(probe);
      return found != editor->backgroundStatuses.end() && found->second.state == NodeState::RenderFailed;
    });
  }
  // The output viewer's picture is the source inverted: the plug-in rendered it.
  bool showsInverted() const {
    const ViewerSlot& slot = editor->viewerSlots[0];
    if (!slot.picture || slot.picture->pixels.size() < 4) return false;
    const float* p = slot.picture->pixels.data();
    return std::fabs(p[0] - (1.0f - source.fill[0])) < 1e-3f &&
           std::fabs(p[1] - (1.0f - source.fill[1])) < 1e-3f &&
           std::fabs(p[2] - (1.0f - source.fill[2])) < 1e-3f;
  }

  std::uint32_t probe = 0;
  std::vector<std::uint32_t> probes;
};

// The key of the counting plug-in's clear, as the node's version 1.0 runs.
const std::string countedKey = GraphEditor::crashClearKey("com.zelvo.test.Counted", 1, 0);

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

TEST_F(CrashedPluginTest, APluginWithACertainCrashRecordIsNotRunUntilItsReportIsCleared) {
  fillSource();
  const struct {
    const char* what;
    CrashRecord record;
    bool heldBack;
  } cases[] = {
      {"no crash record", CrashRecord::None, false},
      {"a record that it only may have crashed the host", CrashRecord::Uncertain, false},
      {"a record that it crashed the host", CrashRecord::Certain, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeCrashListOf("com.zelvo.test.Counted", c.record);
    openThrough("com.zelvo.test.Counted");
    const int before = countedPluginCalls();
    ASSERT_GE(before, 0) << "the crash probe's binary is loaded by the catalog";
    if (!c.heldBack) {
      ASSERT_TRUE(waitForViewers());
      EXPECT_TRUE(showsInverted());
      EXPECT_GT(countedPluginCalls(), before);
      continue;
    }
    ASSERT_TRUE(waitForFailure()) << "the viewer never told why the node shows no picture of its own";
    frames(2);
    EXPECT_EQ(countedPluginCalls(), before) << "a render ran the plug-in";
    EXPECT_EQ(editor->renderer.instance(probe), nullptr) << "the editor made an instance of the plug-in";
    // The viewer's reason names the crash, before the node is selected, so the inspector is not
    // what tells it.
    ASSERT_NE(editor->selectedNode, probe);
    const std::string drawn = drawnGlyphs();
    EXPECT_NE(drawn.find(withoutSpaces("crashed the host")), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(withoutSpaces("OfxImageEffectActionRender")), std::string::npos) << drawn;
    EXPECT_FALSE(showsInverted());
    // Its node in the graph is marked as one held back at its loading is, with the way out.
    const std::string graph = drawnGlyphsIn("nodeEditor");
    EXPECT_NE(graph.find(withoutSpaces("Probe (HELD BACK)")), std::string::npos) << graph;
    EXPECT_NE(graph.find(withoutSpaces("Crashed the host: select it to clear")), std::string::npos) << graph;

    // The node's inspector shows the record and the way out.
    editor->viewerHeightRatio = 0.25f;
    editor->pendingSelect = probe;
    frames(3);
    ASSERT_EQ(editor->selectedNode, probe);
    ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "inspector.clearCrash", drawer()));
    // Nothing runs it at the click, nor until the editor is opened again: one that still crashes
    // would take the editor down with the user's work.
    ASSERT_TRUE(framesUntil([&] { return editor->crashClearDone(countedKey); }));
    frames(2);
    EXPECT_TRUE(crashtrail::readCrashes().empty()) << "the record is still in the list";
    EXPECT_EQ(editor->renderer.instance(probe), nullptr) << "an instance was made at the click";
    EXPECT_EQ(countedPluginCalls(), before) << "a render ran the plug-in at the click";
    openThrough("com.zelvo.test.Counted");
    EXPECT_NE(editor->renderer.instance(probe), nullptr) << "no instance at the next opening";
    ASSERT_TRUE(framesUntil([&] { return showsInverted(); }, kPictureWaitSeconds))
        << "the plug-in never rendered after its report was cleared";
    EXPECT_GT(countedPluginCalls(), before);
    ASSERT_TRUE(framesUntil([&] {
      const auto found = editor->backgroundStatuses.find(probe);
      return found == editor->backgroundStatuses.end() || found->second.state == NodeState::Ok;
    }));
  }
}

// A plug-in that takes the process down in its render, with the record of having done so: the
// editor opens on its graph and draws it, telling why the node shows no picture. Were its render
// called, this test's process would die with it.
TEST_F(CrashedPluginTest, TheEditorOpensOnAGraphWhosePluginCrashesInEveryRender) {
  fillSource();
  writeCrashListOf("com.zelvo.test.Segfault", CrashRecord::Certain);
  openThrough("com.zelvo.test.Segfault");
  ASSERT_TRUE(waitForFailure());
  // The viewer shows the input passed on, as the inspector says and as for a plug-in not
  // installed, and names why above it.
  ASSERT_TRUE(waitForViewers());
  EXPECT_TRUE(showsSource()) << "the viewer shows no picture of the node's input";
  ASSERT_NE(editor->selectedNode, probe);
  EXPECT_NE(drawnGlyphs().find(withoutSpaces("crashed the host")), std::string::npos) << drawnGlyphs();
  const std::string inspector = inspectorOf(probe);
  EXPECT_EQ(occurrences(inspector, withoutSpaces("crashed the host")), 1u)
      << "the record told more than once: " << inspector;
  EXPECT_NE(inspector.find(withoutSpaces("This plug-in crashed the host")), std::string::npos) << inspector;
  EXPECT_NE(inspector.find(withoutSpaces("its input passes through")), std::string::npos) << inspector;
  // Selected, the node is what the viewer shows: its own picture is its input too.
  ASSERT_EQ(editor->viewTarget(0), probe);
  ASSERT_TRUE(waitForViewers());
  EXPECT_TRUE(showsSource()) << "the node's own viewer shows no picture of its input";
}

// A plug-in that takes the process down whenever an instance of it is made, with the record of
// having done so: the editor opens on its graph without making one (this test's process would die
// with it), the viewer and the inspector tell why, and the inspector offers to clear the report.
TEST_F(CrashedPluginTest, TheEditorOpensOnAGraphWhosePluginCrashesWhileItsInstanceIsMade) {
  writeCrashListOf("com.zelvo.test.SegfaultAtCreate", CrashRecord::Certain, "OfxActionCreateInstance");
  openThrough("com.zelvo.test.SegfaultAtCreate");
  EXPECT_EQ(editor->renderer.instance(probe), nullptr);
  ASSERT_TRUE(waitForFailure());
  frames(2);
  ASSERT_NE(editor->selectedNode, probe);
  std::string drawn = drawnGlyphs();
  EXPECT_NE(drawn.find(withoutSpaces("crashed the host")), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(withoutSpaces("OfxActionCreateInstance")), std::string::npos) << drawn;
  editor->viewerHeightRatio = 0.25f;
  editor->pendingSelect = probe;
  frames(3);
  ASSERT_EQ(editor->selectedNode, probe);
  drawn = drawnGlyphs();
  EXPECT_NE(drawn.find(withoutSpaces("This plug-in crashed the host")), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(withoutSpaces("while its crash report stands")), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(withoutSpaces("Clear crash report")), std::string::npos) << drawn;
  EXPECT_EQ(editor->uiPositions.count("inspector.clearCrash"), 1u) << "no way to clear the report";
  EXPECT_EQ(editor->renderer.instance(probe), nullptr);
}

// Plug-ins that take the process down in their load and in their describe, with the records of
// having done so: the editor opens over them (were either loaded, this test's process would die with
// it), says above the viewers that they are not loaded, lists them in Add Node with the record and
// Clear crash report, and the nodes of them pass their input on and tell the record once.
TEST_F(CrashedPluginTest, TheEditorOpensOverPlugInsThatCrashedTheHostWhileTheyWereSetUp) {
  fillSource();
  const std::pair<const char*, const char*> crashing[] = {
      {"com.zelvo.test.SegfaultAtLoadInHost", "OfxActionLoad"},
      {"com.zelvo.test.SegfaultAtDescribeInHost", "OfxActionDescribe"}};
  std::vector<nuvrel::testing::RecordedCrash> records;
  for (const auto& [id, action] : crashing) records.push_back({id, CrashRecord::Certain, action});
  nuvrel::testing::writeCrashList(records);
  PluginCatalog& catalog = freshCatalog({"hostloadcrash", "hostdescribecrash"});
  for (const bool onTheGraph : {false, true}) {
    SCOPED_TRACE(onTheGraph ? "a graph using them" : "the demo graph");
    if (onTheGraph) {
      openThrough({crashing[0].first, crashing[1].first}, catalog);
    } else {
      editor.reset();
      editor = std::make_unique<GraphEditor>(catalog, zelvhost::demoGraph(), source, 0);
    }
    for (const auto& [id, action] : crashing) {
      SCOPED_TRACE(id);
      const GraphEditor::PluginEntry* entry = entryOf(id);
      ASSERT_NE(entry, nullptr) << "Add Node does not list it";
      EXPECT_NE(entry->heldBack.find(std::string("in ") + action), std::string::npos) << entry->heldBack;
    }
    ASSERT_TRUE(waitForViewers());
    std::string drawn = drawnGlyphs();
    EXPECT_NE(drawn.find(withoutSpaces("Not loaded, since they crashed the host while Zelvo set them up")),
              std::string::npos)
        << drawn;
    ASSERT_TRUE(click("toolbar:addNode"));
    frames(2);
    drawn = drawnGlyphs();
    for (const auto& [id, action] : crashing) {
      EXPECT_NE(drawn.find(withoutSpaces(std::string(id) + " v1.0: this plug-in crashed the host")),
                std::string::npos)
          << drawn;
      EXPECT_EQ(editor->uiPositions.count(std::string("addNode:clearCrash:") + id + " v1.0"), 1u)
          << "no way to clear it";
    }
    // Found by a search, each row says it is held back.
    ui.typeText("segfault");
    frames(2);
    EXPECT_EQ(occurrences(drawnGlyphs(), withoutSpaces("held back: it crashed")), 2u)
        << drawnGlyphs();
    ui.pressChord(im::Key_Escape, drawer());
    frames(2);
    if (!onTheGraph) continue;

    EXPECT_TRUE(showsSource()) << "the nodes held back did not pass their input on";
    for (const std::uint32_t node : probes) {
      EXPECT_EQ(editor->renderer.instance(node), nullptr);
      const std::string inspector = inspectorOf(node);
      EXPECT_EQ(occurrences(inspector, withoutSpaces("crashed the host")), 1u) << inspector;
      EXPECT_NE(inspector.find(withoutSpaces("while its crash report stands")), std::string::npos)
          << inspector;
      EXPECT_NE(inspector.find(withoutSpaces("Clear crash report")), std::string::npos) << inspector;
    }
    EXPECT_NE(drawnGlyphs().find(withoutSpaces("(HELD BACK)")), std::string::npos) << drawnGlyphs();
  }
}

// A plug-in held back from loading for its record (Counted here, which loads fine), cleared where
// the editor offers it: in Add Node, and in the inspector of a node of it. While another session
// holds the crash list the clear can't get through: it says why there and above the viewers, the
// window goes on drawing, and the job tries again; once the lock is free the record goes and the
// line with it, untouched. The plug-in is loaded at the next opening of the editor, not at the
// click, and its node renders then.
TEST_F(CrashedPluginTest, AClearWaitsForTheCrashListOffTheWindowAndTakesEffectAtTheNextOpening) {
  fillSource();
  const struct {
    const char* where;
    std::function<bool()> show;  // opens the place; false when it could not
    std::string anchor;
    std::function<std::string()> glyphs;  // what the place drew
  } places[] = {
      // A popup's window goes by a name of ImGui's own: everything drawn but the viewer's panel.
      {"Add Node", [&] { return click("toolbar:addNode"); }, "addNode:clearCrash:com.zelvo.test.Counted v1.0",
       [] {
         std::string all = drawnGlyphs();
         const std::string viewer = drawnGlyphsIn("viewer");
         if (const std::size_t at = all.find(viewer); !viewer.empty() && at != std::string::npos)
           all.erase(at, viewer.size());
         return all;
       }},
      {"the node's inspector",
       [&] {
         inspectorOf(probe);
         return editor->selectedNode == probe;
       },
       "inspector.clearCrash", [] { return drawnGlyphsIn("params"); }},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.where);
    writeCrashListOf("com.zelvo.test.Counted", CrashRecord::Certain, "OfxActionLoad");
    openThrough({"com.zelvo.test.Counted"}, freshCatalog({"crashes"}));
    ASSERT_NE(entryOf("com.zelvo.test.Counted"), nullptr);
    EXPECT_FALSE(entryOf("com.zelvo.test.Counted")->heldBack.empty());
    ASSERT_TRUE(waitForViewers());
    EXPECT_TRUE(showsSource());

    const std::string why = withoutSpaces(
        "the crash report could not be cleared: the crash list can't be changed now: another Zelvo session "
        "holds its lock");
    {
      crashtrail::CrashListLock otherSession(quenmarkSupportDirectory());
      ASSERT_TRUE(otherSession.held());
      ASSERT_TRUE(place.show());
      frames(2);
      ASSERT_TRUE(click(place.anchor));
      // Told while the lock is still held: the frames go on meanwhile.
      ASSERT_TRUE(framesUntil([&] { return place.glyphs().find(why) != std::string::npos; }))
          << "not said where it was clicked: " << place.glyphs();
      EXPECT_NE(drawnGlyphsIn("viewer").find(why), std::string::npos) << "not said above the viewers";
      EXPECT_NE(crashtrail::readCrashes().size(), 0u) << "the list changed under another session's lock";
      EXPECT_FALSE(editor->crashClearDone(countedKey));
    }
    // Once the lock is free the job gets through on its own, and the line goes.
    ASSERT_TRUE(framesUntil([&] { return editor->crashClearDone(countedKey); }));
    frames(2);
    EXPECT_TRUE(crashtrail::readCrashes().empty());
    EXPECT_TRUE(editor->crashClearFailures.empty());
    EXPECT_EQ(drawnGlyphs().find(withoutSpaces("could not be cleared")), std::string::npos) << drawnGlyphs();
    EXPECT_NE(place.glyphs().find(withoutSpaces("Crash report cleared")), std::string::npos)
        << place.glyphs();
    EXPECT_FALSE(entryOf("com.zelvo.test.Counted")->heldBack.empty()) << "loaded at the click";
    EXPECT_EQ(editor->renderer.instance(probe), nullptr) << "an instance was made at the click";
    ui.pressChord(im::Key_Escape, drawer());
    frames(1);

    openThrough({"com.zelvo.test.Counted"}, freshCatalog({"crashes"}));
    EXPECT_TRUE(entryOf("com.zelvo.test.Counted")->heldBack.empty());
    EXPECT_NE(editor->renderer.instance(probe), nullptr) << "no instance at the next opening";
    ASSERT_TRUE(framesUntil([&] { return showsInverted(); }, kPictureWaitSeconds))
        << "the plug-in never rendered after its report was cleared";
  }
}

// A node of a bundle that took the plug-in search down, and one of a bundle left out for what it
// would load: the inspector of the first says its code took the search down and offers to clear
// that, so that it is searched again; the second says another user could change what it loads, and
// offers nothing, since nothing the user clears would change that.
TEST_F(CrashedPluginTest, TheInspectorTellsABundleThatTookTheSearchDownFromOneLeftOutForWhatItLoads) {
  std::string made = (std::filesystem::temp_directory_path() / "zelvo-inspector-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path distrusted = made;
  std::filesystem::copy(std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "pulled", distrusted,
                        std::filesystem::copy_options::recursive);
  std::filesystem::permissions(distrusted / "PullsIn.ofx.bundle" / "Contents" / "Libraries",
                               std::filesystem::perms::all);
  PluginCatalog& catalog = freshCatalog({"opencrash"});
  catalog.scan({std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "opencrash", distrusted});
  ASSERT_EQ(catalog.leftOut.size(), 2u);
  openThrough({"com.zelvo.test.SegfaultAtOpen", "com.zelvo.test.PullsIn"}, catalog);
  ASSERT_TRUE(waitForViewers());
  const std::string crashed = inspectorOf(probes[0]);
  EXPECT_NE(crashed.find(withoutSpaces("its code took the search down")), std::string::npos) << crashed;
  EXPECT_EQ(crashed.find(withoutSpaces("another user could have put there")), std::string::npos) << crashed;
  ImVec2 clear;
  EXPECT_TRUE(uiPosition(editor->uiPositions, "inspector.clearBundleCrash", clear)) << "no way back from the crash";
  const std::filesystem::path bundle =
      std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "opencrash" / "SegfaultAtOpen.ofx.bundle";
  ASSERT_TRUE(click("inspector.clearBundleCrash"));
  ASSERT_TRUE(framesUntil([&] { return editor->crashClearDone(GraphEditor::bundleClearKey(bundle)); }));
  // The search's answer is gone: the next start searches the bundle again.
  std::string damaged;
  const std::optional<SearchRecords> kept = readSearchRecords(&damaged);
  ASSERT_TRUE(kept) << damaged;
  EXPECT_TRUE(std::none_of(kept->bundles.begin(), kept->bundles.end(),
                           [&](const SearchedBundle& b) { return b.bundle == bundle.string(); }));

  const std::string refused = inspectorOf(probes[1]);
  EXPECT_NE(refused.find(withoutSpaces("another user could have put there")), std::string::npos) << refused;
  EXPECT_EQ(refused.find(withoutSpaces("its code took the search down")), std::string::npos) << refused;
  EXPECT_FALSE(uiPosition(editor->uiPositions, "inspector.clearBundleCrash", clear))
      << "a clear that would change nothing";
  editor.reset();
  std::error_code ignored;
  std::filesystem::remove_all(distrusted, ignored);
}

// Bundles left out for what their libraries did, each said as it happened above the viewers: one
// whose record says it crashed the host, one that crashed the plug-in search and one that ended it
// before it answered. Were every one said to have crashed the host, the user would look for a crash
// record of the host that was never made.
TEST_F(CrashedPluginTest, TheLineAboveTheViewersSaysWhatEachBundleLeftOutDid) {
  const std::filesystem::path folder = ZELVO_OFX_TEST_BUNDLES;
  const std::filesystem::path recorded = folder / "abortopen" / "AbortAtOpen.ofx.bundle";
  const std::filesystem::path crashed = folder / "opencrash" / "SegfaultAtOpen.ofx.bundle";
  const std::filesystem::path ended = folder / "exitopen" / "ExitAtOpen.ofx.bundle";
  struct stat st;
  ASSERT_EQ(::stat(bundleBinaryPath(recorded).c_str(), &st), 0);
  const std::string identity = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  std::ofstream(quenmarkSupportDirectory() / "crashes.txt")
      << "\tits own code, outside plug-in actions\t2026-12-24 10:00:00\t" << recorded.string()
      << "\t\t\t1\t\t0.30.0\t\t" << std::time(nullptr) - 600 << "\t" << identity << "\n";
  crashtrail::forgetCrash("com.example.none");
  PluginCatalog& catalog = freshCatalog({"abortopen", "opencrash", "exitopen"});
  ASSERT_EQ(catalog.crashedBundles.size(), 3u);
  editor.reset();
  editor = std::make_unique<GraphEditor>(catalog, zelvhost::demoGraph(), source, 0);
  ASSERT_TRUE(waitForViewers());
  EXPECT_NE(drawnGlyphs().find(withoutSpaces(
                "Left out of the plug-in search, since its library crashed the host: " + printablePath(recorded) +
                "; since its library crashed the plug-in search: " + printablePath(crashed) +
                "; since its library ended the plug-in search before it answered: " + printablePath(ended) +
                ". Add Node\xE2\x80\xA6 lists them with Clear crash report.")),
            std::string::npos)
      << drawnGlyphs();
  editor.reset();
  std::filesystem::remove(quenmarkSupportDirectory() / "crashes.txt");
}

// A bundle whose library crashed the host before it named any plug-in, with the record of having
// done so for its library as the system knows it (stat): the search leaves it out (were it opened,
// this test's process would die with it), the line above the viewers names it, Add Node lists it
// with the record and Clear crash report, and the clear says when it takes effect.
TEST_F(CrashedPluginTest, TheEditorOffersToClearTheRecordOfABundleLeftOutOfTheSearch) {
  const std::filesystem::path bundle =
      std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "opencrash" / "SegfaultAtOpen.ofx.bundle";
  const std::filesystem::path library = bundleBinaryPath(bundle);
  struct stat st;
  ASSERT_EQ(::stat(library.c_str(), &st), 0);
  const std::string identity = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                               std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
  std::ofstream(quenmarkSupportDirectory() / "crashes.txt")
      << "\tdlopen\t2026-12-24 10:00:00\t" << bundle.string() << "\t\tt1\t1\t\t0.29.0\t\t"
      << std::time(nullptr) - 600 << "\t" << identity << "\n";
  crashtrail::forgetCrash("com.example.none");
  PluginCatalog& catalog = freshCatalog({"opencrash"});
  ASSERT_EQ(catalog.crashedBundles.size(), 1u);
  editor.reset();
  editor = std::make_unique<GraphEditor>(catalog, zelvhost::demoGraph(), source, 0);
  ASSERT_TRUE(waitForViewers());
  const std::string path = withoutSpaces(printablePath(bundle));
  EXPECT_NE(drawnGlyphs().find(
                withoutSpaces("Left out of the plug-in search, since its library crashed the host: ") + path),
            std::string::npos)
      << drawnGlyphs();
  ASSERT_TRUE(click("toolbar:addNode"));
  frames(2);
  EXPECT_NE(drawnGlyphs().find(withoutSpaces("Plug-in bundle ") + path +
                               withoutSpaces(": its library crashed the host less than an hour ago")),
            std::string::npos)
      << drawnGlyphs();
  const std::string anchor = "addNode:clearBundleCrash:" + printablePath(bundle);
  ASSERT_TRUE(click(anchor));
  ASSERT_TRUE(framesUntil([&] { return editor->crashClearDone(GraphEditor::bundleClearKey(bundle)); }));
  frames(2);
  EXPECT_TRUE(crashtrail::readCrashes().empty());
  EXPECT_NE(drawnGlyphs().find(
                withoutSpaces("Crash report cleared: the bundle is searched again at the next start")),
            std::string::npos)
      << drawnGlyphs();
  ui.pressChord(im::Key_Escape, drawer());
  frames(1);
}

}  // namespace
}  // namespace nuvrel::editor::testing
