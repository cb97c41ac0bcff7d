// An editor over a graph whose plug-in crashed the host in an earlier session: it opens, its
// renders leave that plug-in out while the crash report stands, the viewer says why, and
// "Clear crash report" in the inspector lets the plug-in run again.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/model/SupportDirectory.h"
#include "tests/support/CrashProbe.h"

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

class CrashedPluginTest : public EditorFixture {
 protected:
  // Input, then a node of the plug-in, then the output, opened over the probe catalog.
  void openThrough(const std::string& pluginId) {
    Graph graph = Graph::makeFilterGraph();
    Node node;
    node.kind = NodeKind::Effect;
    node.name = "Probe";
    node.plugin = PluginRef{pluginId, 1, 0, "", ""};
    std::uint32_t input = 0;
    for (const Node& n : graph.nodes)
      if (n.kind == NodeKind::Input) input = n.id;
    probe = graph.insertAfter(input, node);
    editor.reset();
    editor = std::make_unique<GraphEditor>(crashProbeCatalog(), std::move(graph), source, 0);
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
};

TEST_F(CrashedPluginTest, APluginWithACertainCrashRecordIsNotRunUntilItsReportIsCleared) {
  source.fill[0] = 0.25f;
  source.fill[1] = 0.5f;
  source.fill[2] = 0.875f;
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

    // The node's inspector shows the record and the way out.
    editor->viewerHeightRatio = 0.25f;
    editor->pendingSelect = probe;
    frames(3);
    ASSERT_EQ(editor->selectedNode, probe);
    ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "inspector.clearCrash", drawer()));
    EXPECT_FALSE(crashtrail::lastCrash("com.zelvo.test.Counted"));
    EXPECT_NE(editor->renderer.instance(probe), nullptr) << "no instance once the report was cleared";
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
  writeCrashListOf("com.zelvo.test.Segfault", CrashRecord::Certain);
  openThrough("com.zelvo.test.Segfault");
  ASSERT_TRUE(waitForFailure());
  frames(2);
  ASSERT_NE(editor->selectedNode, probe);
  EXPECT_NE(drawnGlyphs().find(withoutSpaces("crashed the host")), std::string::npos) << drawnGlyphs();
  editor->viewerHeightRatio = 0.25f;
  editor->pendingSelect = probe;
  frames(3);
  ASSERT_EQ(editor->selectedNode, probe);
  EXPECT_NE(drawnGlyphs().find(withoutSpaces("This plug-in crashed the host")), std::string::npos);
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

}  // namespace
}  // namespace nuvrel::editor::testing
