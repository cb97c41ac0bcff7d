// Texts that name a shortcut name the keys of this keyboard: here the Mac's Cmd is Ctrl and its
// Option is Alt. A user reads them in tooltips, menus and hints, and presses what they say.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DrawnText.h"
#include "OverlayTestSupport.h"

namespace nuvrel::editor::testing {
namespace {

class KeyNamesTest : public OverlayFixture {
 protected:
  std::uint32_t idOf(const std::string& pluginId) const {
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == pluginId) return node.id;
    ADD_FAILURE() << "no node of " << pluginId;
    return 0;
  }
  std::string text() { return drawnText(ui, drawer()); }
  double clock = 1000.0;
  // The Mac's names, alone, where a key is named for a chord or a click (glyphs come without spaces).
  static void expectNoMacKeys(const std::string& text) {
    for (const char* mac : {"Cmd+", "Cmd-", "Option-"})
      EXPECT_EQ(text.find(mac), std::string::npos) << mac << " in: " << text;
  }
};

TEST_F(KeyNamesTest, TipsMenusAndHintsNameTheKeysOfThisKeyboard) {
  struct Case {
    const char* what;
    std::function<void()> show;
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"the Undo button's tip",
       [this] {
         open();
         frames(3);
         ImVec2 undo;
         ASSERT_TRUE(uiPosition(editor->uiPositions, "toolbar:undo", undo));
         ui.mouseMove(undo);
         frames(30);
       },
       {"Undo (Ctrl+Z)"}},
      {"the Redo button's tip",
       [this] {
         open();
         frames(3);
         ImVec2 redo;
         ASSERT_TRUE(uiPosition(editor->uiPositions, "toolbar:redo", redo));
         ui.mouseMove(redo);
         frames(30);
       },
       {"Redo (Ctrl+R or Ctrl+Shift+Z)"}},
      {"the node menu",
       [this] {
         open();
         frames(3);
         ImVec2 title;
         ASSERT_TRUE(editor->nodeTitlePosition(idOf("com.quenmark.Blur"), title));
         ui.click(title, drawer(), 1);
         frames(2);
       },
       {"Ctrl+D", "Ctrl+C"}},
      {"the Color Warper's hint",
       [this] {
         openWithNode("com.quenmark.ColorWarper");
         // Room under the viewer for the whole curves editor, down to its hint.
         editor->viewerHeightRatio = 0.2f;
         frames(3);
       },
       {"or Ctrl-click a color in the viewer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.show();
    const std::string shown = text();
    for (const char* expected : c.expected)
      EXPECT_NE(shown.find(withoutSpaces(expected)), std::string::npos) << expected << " not in: " << shown;
    expectNoMacKeys(shown);
  }
}

TEST_F(KeyNamesTest, TheChordTheUndoTipNamesUndoes) {
  open();
  editor->undoHistory.clock = [this] { return clock += 2.0; };
  frames(3);
  const std::uint32_t blur = idOf("com.quenmark.Blur");
  editor->graph.findNode(blur)->bypass = true;
  editor->syncRenderer();
  frames(3);
  ASSERT_GE(editor->undoHistory.history.size(), 2u) << "the bypass is a step to undo";
  ui.mouseMove(ImVec2(-100, -100));
  frames(1);
  ui.pressChord(im::Mod_Ctrl | im::Key_Z, drawer());
  frames(1);
  EXPECT_FALSE(editor->graph.findNode(blur)->bypass) << "Ctrl+Z, as the tip says, undoes";
}

}  // namespace
}  // namespace nuvrel::editor::testing
