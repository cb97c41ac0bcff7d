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
Graph namedGraph(std::uint32_t& tracker) {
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
  graph.addNode(effect("", {"com.example.Go\x1b[2Jne", 1, 0, "Go\x07ne", ""}));
  return graph;
}

TEST_F(ShownNamesTest, EveryPanelShowsStoredTextsEscaped) {
  RecoveryRecord autosave;
  autosave.key = source.key;
  autosave.time = "14:00\x1b]0;x\x07" + kOverride;
  autosave.graph = zelvhost::demoGraph();
  ASSERT_TRUE(writeRecoveryFile(autosave, recoveryDirectory() / keyFileName(source.key, 0)));
  std::uint32_t tracker = 0;
  open(namedGraph(tracker));
  editor->selectedNode = tracker;
  // The tracker's render fails for want of a Source: its warning names it above the pictures.
  ASSERT_TRUE(framesUntil([&] {
    const auto found = editor->backgroundStatuses.find(tracker);
    return found != editor->backgroundStatuses.end() && found->second.state == NodeState::RenderFailed;
  }));
  frames(2);
  const std::string drawn = testing::drawnGlyphs();
  const struct {
    const char* where;
    std::string shown;
  } cases[] = {
      {"the graph's title of a node", R"(Bl\x01ur\x0aTwo\u202e)"},
      {"the inspector's title and the warning above the pictures", R"(Track\x01er\u2028)"},
      {"the warning above the pictures", R"(Track\x01er\u2028:nothingisconnected)"},
      {"the label of a plug-in that is not installed", R"(Go\x07ne)"},
      {"the identifier of a plug-in that is not installed", R"(com.example.Go\x1b[2Jnev1.0)"},
      {"the autosave's time in the recovery banner", R"(14:00\x1b]0;x\x07\u202e)"},
  };
  for (const auto& c : cases) EXPECT_NE(drawn.find(c.shown), std::string::npos) << c.where << "\n" << drawn;
  // Raw, a control draws as "?" or breaks the line, and the override turns the text around.
  for (const std::string raw : {std::string("Bl?ur"), std::string("urTwo"), std::string("Track?er"),
                                kOverride, kLineSeparator, std::string("Go?ne")})
    EXPECT_EQ(drawn.find(raw), std::string::npos) << raw;
}

}  // namespace
}  // namespace nuvrel::editor
