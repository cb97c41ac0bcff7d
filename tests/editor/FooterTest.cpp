// The editor's bottom row beside the longest sentences it tells of a graph (plug-ins held back for
// their crash records, not installed, left out of the plug-in search): at every window width from
// the smallest the editor allows to 3840, Cancel and OK stand whole in the window, the sentence is
// cut to what is left and told whole on hover, and Return is OK when no other control takes it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/editor/core/EditorWindow.h"
#include "tests/support/CrashProbe.h"

namespace nuvrel::editor::testing {
namespace {

// A plug-in of a bundle that names no plug-in this catalog holds.
constexpr const char* kNotInstalled = "org.example.AnEffectThatIsNotInstalledOnThisMachine";

Node effectNode(const std::string& pluginId, const std::string& label) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = label;
  node.plugin = PluginRef{pluginId, 1, 0, "", ""};
  return node;
}

class FooterTest : public EditorFixture {
 protected:
  void SetUp() override {
    // Plug-ins that take the process down in their load and in their describe, with the records of
    // having done so: the catalog holds both back, and loading either would end this test.
    nuvrel::testing::writeCrashList(
        {{"com.zelvo.test.SegfaultAtLoadInHost", nuvrel::testing::CrashRecord::Certain, "OfxActionLoad"},
         {"com.zelvo.test.SegfaultAtDescribeInHost", nuvrel::testing::CrashRecord::Certain, "OfxActionDescribe"}});
    // A bundle the search leaves out: its libraries' folder is writable by every user.
    std::string made = (std::filesystem::temp_directory_path() / "zelvo-footer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    leftOutFolder = made;
    std::filesystem::copy(std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "pulled", leftOutFolder,
                          std::filesystem::copy_options::recursive);
    std::filesystem::permissions(leftOutFolder / "PullsIn.ofx.bundle" / "Contents" / "Libraries",
                                 std::filesystem::perms::all);
    catalog = std::make_unique<PluginCatalog>();
    catalog->scan({std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "hostloadcrash",
                   std::filesystem::path(ZELVO_OFX_TEST_BUNDLES) / "hostdescribecrash", leftOutFolder});
  }
  void TearDown() override {
    EditorFixture::TearDown();
    // The catalog's plug-ins stay loaded: the editor's workers that may outlive it use them.
    kept().push_back(std::move(catalog));
    std::error_code ignored;
    std::filesystem::remove_all(leftOutFolder, ignored);
  }
  void openThrough(const std::vector<std::string>& pluginIds) {
    Graph graph = Graph::makeFilterGraph();
    std::uint32_t after = 1;
    for (const std::string& id : pluginIds) after = graph.insertAfter(after, effectNode(id, "Probe"));
    editor.reset();
    editor = std::make_unique<GraphEditor>(*catalog, std::move(graph), source, 0);
  }
  // The anchor's centre, drawn in the last frame.
  std::optional<ImVec2> drawnAt(const std::string& anchor) const {
    const auto found = editor->uiPositions.find(anchor);
    if (found == editor->uiPositions.end() || found->second.second != ImGui::GetFrameCount())
      return std::nullopt;
    return found->second.first;
  }

  std::filesystem::path leftOutFolder;
  std::unique_ptr<PluginCatalog> catalog;
  // Never destroyed, like the fixture's shared catalogs.
  static std::vector<std::unique_ptr<PluginCatalog>>& kept() {
    static auto* all = new std::vector<std::unique_ptr<PluginCatalog>>;
    return *all;
  }
};

const struct Sentence {
  const char* what;
  std::vector<std::string> plugins;
  std::vector<std::string> told;  // what the footer's sentence says, each in these words
} kSentences[] = {
    {"a plug-in held back at load",
     {"com.zelvo.test.SegfaultAtLoadInHost"},
     {"could not be loaded", "crashed the host"}},
    {"two plug-ins held back, at load and in describe",
     {"com.zelvo.test.SegfaultAtLoadInHost", "com.zelvo.test.SegfaultAtDescribeInHost"},
     {"com.zelvo.test.SegfaultAtLoadInHost could not be loaded",
      "com.zelvo.test.SegfaultAtDescribeInHost could not be loaded", "OfxActionLoad", "OfxActionDescribe"}},
    {"not installed and left out of the search",
     {kNotInstalled, "com.zelvo.test.PullsIn"},
     {"1 plug-in not installed on this machine", "1 plug-in left out of the plug-in search"}},
    {"all of them",
     {"com.zelvo.test.SegfaultAtLoadInHost", "com.zelvo.test.SegfaultAtDescribeInHost", kNotInstalled,
      "com.zelvo.test.PullsIn"},
     {"not installed on this machine", "left out of the plug-in search", "could not be loaded"}},
};

// From the smallest window the editor allows to a 4K screen, with the 1910 of a full-HD screen's
// window beside its border.
const ImVec2 kWindows[] = {{float(kMinWindowWidth), float(kMinWindowHeight)},
                           {1024, 600},
                           {1280, 720},
                           {1600, 900},
                           {1910, 1040},
                           {2560, 1440},
                           {3840, 2160}};

TEST_F(FooterTest, CancelAndOkStandWholeInTheWindowBesideTheLongestSentencesAtEveryWidth) {
  for (const Sentence& sentence : kSentences) {
    SCOPED_TRACE(sentence.what);
    openThrough(sentence.plugins);
    for (const ImVec2 window : kWindows) {
      SCOPED_TRACE(std::to_string(int(window.x)) + " x " + std::to_string(int(window.y)));
      ImGui::GetIO().DisplaySize = window;
      ui.mouseMove(ImVec2(-100, -100));
      frames(3);
      bool warn = false;
      const std::string summary = editor->footerSummary(warn);
      for (const std::string& words : sentence.told)
        EXPECT_NE(summary.find(words), std::string::npos) << summary;
      EXPECT_TRUE(warn);

      // Drawn whole: a glyph the window's edge cuts, or one past it, is not drawn at all.
      const std::string drawn = drawnGlyphs();
      EXPECT_NE(drawn.find("CancelOK"), std::string::npos) << drawn;
      for (const char* anchor : {"footer:cancel", "footer:ok", "footer:settings"}) {
        const std::optional<ImVec2> at = drawnAt(anchor);
        ASSERT_TRUE(at.has_value()) << anchor << " not drawn";
        EXPECT_GT(at->x, 0.0f) << anchor;
        EXPECT_LT(at->x, window.x) << anchor;
        EXPECT_GT(at->y, 0.0f) << anchor;
        EXPECT_LT(at->y, window.y) << anchor;
      }

      // The sentence is the footer's whole, or its beginning cut with "..." just before the buttons;
      // hovered, a cut one is told whole.
      const std::string whole = withoutSpaces(summary);
      if (drawn.find(whole) != std::string::npos) continue;
      const std::size_t dots = drawn.find("...CancelOK");
      ASSERT_NE(dots, std::string::npos) << "the sentence is neither whole nor cut: " << drawn;
      const std::size_t start = drawn.find(whole.substr(0, 8));
      ASSERT_NE(start, std::string::npos) << drawn;
      ASSERT_LT(start, dots);
      EXPECT_EQ(whole.find(drawn.substr(start, dots - start)), 0u)
          << "the cut is not the sentence's beginning";
      const std::optional<ImVec2> text = drawnAt("footer:summary");
      ASSERT_TRUE(text.has_value());
      ui.mouseMove(*text);
      frames(2);
      EXPECT_NE(drawnGlyphs().find(whole), std::string::npos) << "hovered, the sentence is not told whole";
    }
    // The OK a user reaches keeps the edits.
    ui.mouseMove(ImVec2(-100, -100));
    ASSERT_TRUE(click("footer:ok"));
    EXPECT_TRUE(editor->closed);
    EXPECT_TRUE(editor->accepted);
  }
}

TEST_F(FooterTest, ReturnIsOkWhenNoOtherControlTakesIt) {
  const struct {
    const char* what;
    std::vector<std::string> plugins;
    bool addNodeOpen;    // the Add Node popup is open, whose search takes Return
    bool typingInField;  // the Color node's saturation field, outside any popup, has the keyboard
    bool closes;
  } cases[] = {
      {"a graph of plug-ins that run", {}, false, false, true},
      {"a graph with a plug-in held back at load", {"com.zelvo.test.SegfaultAtLoadInHost"}, false, false, true},
      {"an inspector field being typed into", {}, false, true, false},
      // Last: the popup stays open in the UI's context after its editor is gone.
      {"the Add Node popup open", {"com.zelvo.test.SegfaultAtLoadInHost"}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plugins.empty())
      open();
    else
      openThrough(c.plugins);
    // Tall enough for the Color node's rows in the inspector where a field is typed into.
    ImGui::GetIO().DisplaySize = c.typingInField ? ImVec2(1400.0f, 2600.0f) : kWindows[4];
    if (c.typingInField) editor->viewerHeightRatio = 0.25f;
    ui.mouseMove(ImVec2(-100, -100));
    frames(3);
    if (c.addNodeOpen) {
      ASSERT_TRUE(click("toolbar:addNode"));
      frames(2);
      ui.typeText("no plug-in is called this");
      frames(2);
    }
    std::uint32_t color = 0;
    if (c.typingInField) {
      for (const Node& node : editor->graph.nodes)
        if (node.plugin.id == "com.quenmark.Color") color = node.id;
      editor->pendingSelect = color;
      frames(3);
      ASSERT_TRUE(click("param.saturation.field"));
      frames(3);
      ui.typeText("0.5");
      frames(1);
      ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field has the keyboard";
      ASSERT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
    }
    ui.keyState(im::Key_Enter, true);
    ui.keyState(im::Key_Enter, false);
    frames(3);
    EXPECT_EQ(editor->closed, c.closes);
    EXPECT_EQ(editor->accepted, c.closes);
    if (c.closes) {
      EXPECT_EQ(editor->closedReason, Closed::Ok);
    }
    if (c.typingInField) {
      EXPECT_EQ(editor->graph.findNode(color)->params.at("saturation").values, std::vector<double>{0.5})
          << "Return ended the field's entry";
    }
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
