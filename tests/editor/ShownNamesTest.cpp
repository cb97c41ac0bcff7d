// Stored texts as the editor's window shows them: a node's name, a missing plug-in's label and
// identifier, a clip name, an autosave's time. A graph or an autosave may hold any bytes in them;
// every panel shows a control or an invisible reordering character as an escape, so that a name
// never breaks its line, never reads backwards and never draws as a bare "?".

#include <gtest/gtest.h>

#include <string>

#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/model/RecoveryRecord.h"

namespace nuvrel::editor {
namespace {

using ShownNamesTest = testing::EditorFixture;

// U+202E (right-to-left override) and U+2028 (line separator) in UTF-8.
const std::string kOverride = "\xe2\x80\xae";
const std::string kLineSeparator = "\xe2\x80\xa8";

Node effect(const std::string& name, const PluginRef& plugin) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = name;
  node.plugin = plugin;
  return node;
}

// Input -> Blur named with controls -> a tracker, named likewise, with nothing in its Source ->
// Output; beside them a node whose plug-in is not installed, known by its label and identifier.
Graph namedGraph(std::uint32_t& tracker, std::uint32_t& missing) {
  Graph graph = Graph::makeFilterGraph();
  std::uint32_t input = 0;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input) input = n.id;
  const std::uint32_t blur =
      graph.insertAfter(input, effect("Bl\x01ur\nTwo" + kOverride, {"com.quenmark.Blur", 1, 0, "Blur", ""}));
  tracker = graph.insertAfter(blur, effect("Track\x01"
                                           "er" +
                                               kLineSeparator,
                                           {"com.quenmark.MotionTracker", 1, 0, "Tracker Motion", ""}));
  graph.disconnect(tracker, "Source");
  missing = graph.addNode(effect("", {"com.example.Go\x1b[2Jne", 1, 0, "Go\x07ne", ""}));
  return graph;
}

TEST_F(ShownNamesTest, EveryPanelShowsStoredTextsEscaped) {
  RecoveryRecord autosave;
  autosave.key = source.key;
  autosave.time = "14:00\x1b]0;x\x07" + kOverride;
  autosave.graph = zelvhost::demoGraph();
  ASSERT_TRUE(writeRecoveryFile(autosave, recoveryDirectory() / keyFileName(source.key, 0)));
  std::uint32_t tracker = 0, missing = 0;
  open(namedGraph(tracker, missing));
  // Room for the inspector under the viewer.
  editor->viewerHeightRatio = 0.25f;
  editor->pendingSelect = tracker;
  // The tracker's render fails for want of a Source: its warning names it above the pictures.
  ASSERT_TRUE(framesUntil([&] {
    const auto found = editor->backgroundStatuses.find(tracker);
    return found != editor->backgroundStatuses.end() && found->second.state == NodeState::RenderFailed;
  }));
  frames(2);
  std::string drawn = testing::drawnGlyphs();
  // The inspector of the node whose plug-in is missing, with its diagnostics.
  editor->pendingSelect = missing;
  frames(3);
  ASSERT_EQ(editor->selectedNode, missing);
  drawn += testing::drawnGlyphs();
  const struct {
    const char* where;
    std::string shown;
  } cases[] = {
      {"the graph's title of a node", R"(Bl\x01ur\x0aTwo\u202e)"},
      {"the inspector's warning of the tracker",
       R"(Track\x01er\u2028:nothingisconnectedtoitsinput"Plate",whichitneedstorenderBypass)"},
      {"the warning above the pictures", R"(Track\x01er\u2028:nothingisconnected)"},
      {"the label of a plug-in that is not installed", R"(Go\x07ne)"},
      {"the identifier of a plug-in that is not installed", R"(com.example.Go\x1b[2Jnev1.0)"},
      {"the inspector's note on a plug-in that is not installed", R"(onceGo\x07nev1.0isinstalled)"},
      {"the diagnostics of a plug-in that is not installed", R"(plug-in:com.example.Go\x1b[2Jnev1.0)"},
      {"the autosave's time in the recovery banner", R"(14:00\x1b]0;x\x07\u202e)"},
  };
  for (const auto& c : cases) EXPECT_NE(drawn.find(c.shown), std::string::npos) << c.where << "\n" << drawn;
  // Raw, a control draws as "?" or breaks the line, and the override turns the text around.
  for (const std::string& raw : {std::string("Bl?ur"), std::string("urTwo"), std::string("Track?er"),
                                 kOverride, kLineSeparator, std::string("Go?ne")})
    EXPECT_EQ(drawn.find(raw), std::string::npos) << raw;
}

// Wherever the editor shows what the renderer says of a node, the node has the name the graph
// gives it: of three nodes named "Glow", the third is "Glow 3" in the warnings and boxes too.
TEST_F(ShownNamesTest, ARenderersMessageNamesANodeAsTheGraphShowsIt) {
  Graph graph = Graph::makeFilterGraph();
  const PluginRef glow{"com.quenmark.Glow", 1, 0, "Glow", ""};
  std::uint32_t ids[3] = {};
  for (std::uint32_t& id : ids) id = graph.addNode(effect("Glow", glow));
  const std::uint32_t unnamed = graph.addNode(effect("", {"com.quenmark.Blur", 1, 0, "Blur", ""}));
  open(graph);
  frames(1);
  const std::string third = "node " + std::to_string(ids[2]);
  const struct {
    std::string said;
    std::string shown;
  } cases[] = {
      {"Glow (com.quenmark.Glow) v1.0: " + third + " \"Glow\": the test asked to fail",
       "Glow 3: the test asked to fail"},
      {"the edge from " + third + " \"Glow\" goes into its input \"Nope\"",
       "the edge from Glow 3 goes into its input \"Nope\""},
      {"node " + std::to_string(ids[0]) + " and " + third + " \"Glow\" failed", "Glow 1 and Glow 3 failed"},
      {"node " + std::to_string(unnamed) + ": stopped", "Blur: stopped"},
      // Not a node of the graph, not a mention of one, or a number no id reaches: as said.
      {"node 9999 is not in the graph", "node 9999 is not in the graph"},
      {"subnode " + std::to_string(ids[2]) + " stays", "subnode " + std::to_string(ids[2]) + " stays"},
      {"node 123456789012 is too large", "node 123456789012 is too large"},
      {"a node of its own", "a node of its own"},
  };
  for (const auto& c : cases) EXPECT_EQ(editor->inGraphWords(c.said), c.shown) << c.said;
  // The inspector's and the graph's warnings say it in the same words.
  const NodeStatus failed{NodeState::LoadFailed, cases[0].said};
  EXPECT_EQ(editor->statusText(ids[2], failed), cases[0].shown);
}

}  // namespace
}  // namespace nuvrel::editor
