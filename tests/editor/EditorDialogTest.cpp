#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AvxHostFakes.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "engine/avx/GraphParam.h"
#include "engine/editor/core/EditorDialog.h"
#include "engine/model/StateBlob.h"
#include "tests/avx/BrokenGraphs.h"

namespace nuvrel::editor::testing {
namespace editor_dialog_test {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The user's side of the modal window, played in a headless UI.
enum class Script {
  Ok,
  Cancel,
  EditThenCancelAndDiscard,
  CloseButton,
  NeverOpens,
  LiveSaveThenCancel,
  EditThenOk,
  EditThenHostEnds
};

// A settled parameter edit as every panel makes it: on the instance, captured into the graph.
void editBlur(GraphEditor& editor) {
  for (const Node& node : editor.graph.nodes)
    if (node.plugin.id == "com.quenmark.Blur") {
      EffectInstance* instance = editor.renderer.instance(node.id);
      ASSERT_NE(instance, nullptr);
      ASSERT_TRUE(instance->editParam("size", ParamValue{"OfxParamTypeDouble2D", {21.0, 21.0}, {}, {}},
                                      double(editor.currentFrame)));
      editor.renderer.captureParams(editor.graph);
      editor.previewDirty = true;
      return;
    }
  FAIL() << "no blur in the graph";
}

// An edit, settled, and the live save it started (if the effect takes one) landed: the save's text
// is made on a thread of its own and lands at the frame after it is ready, however busy the machine.
template <typename Draw>
void editAndLandItsLiveSave(GraphEditor& editor, HeadlessUi& ui, const Draw& draw) {
  editBlur(editor);
  ui.frames(2, draw);
  editor.liveSaver.wait();
  ui.frames(1, draw);
}

bool play(Script script, GraphEditor& editor) {
  if (script == Script::NeverOpens) return false;
  HeadlessUi ui;
  RecordingTextureHost textures;
  const auto draw = [&] { editor.draw(textures); };
  ui.frames(2, draw);
  switch (script) {
    case Script::EditThenHostEnds:
      editAndLandItsLiveSave(editor, ui, draw);
      editor.cancel(Closed::HostEnded);
      break;
    case Script::EditThenOk:
      editAndLandItsLiveSave(editor, ui, draw);
      [[fallthrough]];
    case Script::Ok:
      EXPECT_TRUE(ui.clickAnchor(editor.uiPositions, "footer:ok", draw));
      break;
    case Script::EditThenCancelAndDiscard:
      editAndLandItsLiveSave(editor, ui, draw);
      EXPECT_TRUE(ui.clickAnchor(editor.uiPositions, "footer:cancel", draw));
      EXPECT_FALSE(editor.closed) << "an edit asks first";
      ui.frames(2, draw);
      EXPECT_TRUE(ui.clickAnchor(editor.uiPositions, "prompt:discard", draw));
      break;
    case Script::LiveSaveThenCancel: {
      Graph saved = editor.graph;
      saved.nodes.back().x += 50.0f;
      editor.source.storeGraph(saved);
      [[fallthrough]];
    }
    case Script::Cancel:
      EXPECT_TRUE(ui.clickAnchor(editor.uiPositions, "footer:cancel", draw));
      break;
    case Script::CloseButton:
      EXPECT_TRUE(editor.requestCancel(Closed::CloseButton));
      break;
    case Script::NeverOpens:
      break;
  }
  EXPECT_TRUE(editor.closed);
  editor.releaseUiResources(textures);
  return editor.accepted;
}

class EditorDialogTest : public ::testing::Test {
 protected:
  EditorDialogTest() { effect->addInputs(1); }

  ACFRESULT run(Script script) {
    ran = false;
    return runEditorDialog(effect.get(), effect.get(), effect.get(), builtinCatalog(),
                           [&](GraphEditor& editor, const EditorWindowOptions& options) {
                             ran = true;
                             EXPECT_EQ(options.title, "Zelvo - Quenmark");
                             EXPECT_TRUE(options.rememberSize);
                             EXPECT_EQ(options.maxFrames, 0);
                             return play(script, editor);
                           });
  }

  TemporaryHome home;
  FakePlatform platform;
  AcfRef<ScriptedEffect> effect{new ScriptedEffect()};
  bool ran = false;
};

TEST_F(EditorDialogTest, OutcomesResultCodesAndLogLines) {
  const std::string demo = zelvhost::graphBlob(zelvhost::demoGraph());
  const std::string filterDefault = zelv::defaultGraphBlob(zelv::EffectKind::Filter);
  struct Case {
    const char* what;
    std::string stored;
    Script script;
    std::function<void(GraphParameter&)> host;
    ACFRESULT result;
    std::vector<std::string> lines;  // each in the log exactly once
    enum { Untouched, Opened, Edited, Default } holds;
  };
  const Case cases[] = {
      {"an empty effect cancelled",
       "",
       Script::Cancel,
       nullptr,
       1,
       {"Zelvo window: the effect holds no graph (the default)", "Zelvo window closed: Cancel (",
        " min, 0 nodes, 0 live saves), nothing saved"},
       Case::Untouched},
      {"OK kept on the second write",
       demo,
       Script::Ok,
       [](GraphParameter& p) { p.dropWrites = 1; },
       0,
       {"Zelvo window: Media Composer gave back something else after the graph was written (" +
            describeBlob(demo) + " instead of NUVREL",
        "); writing it again", "Zelvo window closed: OK, saved 3 nodes (NUVREL", ", read back the same; ",
        " open, 0 live saves before, was " + describeBlob(demo) + ")"},
       Case::Edited},
      {"OK never kept",
       demo,
       Script::Ok,
       [](GraphParameter& p) { p.neverKeep = true; },
       ACF_E_UNEXPECTED,
       {"Zelvo window: saving the edited graph into the effect failed: Media Composer didn't keep the graph "
        "(wrote ",
        " bytes, read back " + std::to_string(demo.size()) + ")"},
       Case::Untouched},
      {"OK with a failing write",
       demo,
       Script::Ok,
       [](GraphParameter& p) { p.failWrites = ACF_E_INVALIDARG; },
       ACF_E_INVALIDARG,
       {"Zelvo window: saving the edited graph into the effect failed: error 0x80000003"},
       Case::Untouched},
      // The settled edit was live-saved at once: discarding it puts the graph as opened back.
      {"an edit discarded",
       demo,
       Script::EditThenCancelAndDiscard,
       nullptr,
       0,
       {"Zelvo window closed: Cancel (",
        " min, 3 nodes, 1 live saves), the graph as opened put back (" + describeBlob(demo) + ")"},
       Case::Untouched},
      {"the close button",
       demo,
       Script::CloseButton,
       nullptr,
       1,
       {"Zelvo window closed: the window's close button (", " min, 3 nodes, 0 live saves), nothing saved"},
       Case::Untouched},
      // Nothing was shown, so nothing was edited: the effect keeps what it held.
      {"no window",
       demo,
       Script::NeverOpens,
       nullptr,
       1,
       {"Zelvo window closed: still open (",
        " min, 3 nodes, 0 live saves), the window never opened: nothing edited, nothing saved"},
       Case::Untouched},
      {"live saves on an empty effect, then Cancel",
       "",
       Script::LiveSaveThenCancel,
       nullptr,
       0,
       {"Zelvo window closed: Cancel (",
        " min, 0 nodes, 1 live saves), the graph as opened put back (" + describeBlob(filterDefault) + ")"},
       Case::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryHome fresh;  // a log of this case's own
    effect->graph = AcfRef<GraphParameter>(new GraphParameter());
    effect->graph->bytes = c.stored;
    if (c.host) c.host(*effect->graph);
    platform.alerts.clear();
    EXPECT_EQ(run(c.script), c.result);
    EXPECT_TRUE(ran);
    for (const std::string& line : c.lines)
      EXPECT_EQ(avxLogCount(line), 1) << line << "\nin\n" << avxLogText();
    EXPECT_EQ(
        avxLogCount("Zelvo window opened: Avid frame 96x54, display aspect 1.778, project 96x54, quality 0, "
                    "render field 3"),
        1);
    const std::string& holds = effect->graph->bytes;
    switch (c.holds) {
      case Case::Untouched:
        EXPECT_EQ(holds, c.stored);
        break;
      case Case::Default:
        EXPECT_EQ(holds, filterDefault);
        break;
      case Case::Opened:
        EXPECT_EQ(holds, c.stored);
        break;
      case Case::Edited: {
        ASSERT_FALSE(effect->graph->written.empty());
        EXPECT_EQ(holds, effect->graph->written.back());
        const std::optional<Graph> graph = decodeStateBlob(holds);
        ASSERT_TRUE(graph.has_value());
        EXPECT_EQ(graph->nodes.size(), zelvhost::demoGraph().nodes.size());
        break;
      }
    }
    const bool failedSave = c.result != 0 && c.result != 1;
    ASSERT_EQ(platform.alerts.size(), failedSave ? 1u : 0u);
    if (failedSave) {
      EXPECT_EQ(platform.alerts[0].first, "Zelvo");
      EXPECT_TRUE(has(platform.alerts[0].second, "Zelvo couldn't save your changes into this effect ("));
      EXPECT_TRUE(
          has(platform.alerts[0].second, ").\n\nThey are kept: open the effect again and choose Restore."));
    }
  }
}

TEST_F(EditorDialogTest, NeverKeptPutsTheOpenedGraphBack) {
  const std::string demo = zelvhost::graphBlob(zelvhost::demoGraph());
  effect->graph->bytes = demo;
  effect->graph->neverKeep = true;
  EXPECT_EQ(run(Script::EditThenOk), ACF_E_UNEXPECTED);
  // The edit's live save, two tries of the edited graph at OK, then the graph as opened.
  ASSERT_EQ(effect->graph->written.size(), 4u);
  EXPECT_EQ(effect->graph->written[1], effect->graph->written[2]);
  EXPECT_NE(effect->graph->written[1], demo);
  EXPECT_EQ(effect->graph->written[3], demo);
  EXPECT_EQ(avxLogCount("Media Composer didn't keep the graph (wrote " +
                        std::to_string(effect->graph->written[1].size()) + " bytes, read back " +
                        std::to_string(demo.size()) + ")"),
            1);
}

// When the effect can't be given the edits, they stay in the recovery record and the next opening
// of the effect offers them back: with OK noted when OK was what failed.
TEST_F(EditorDialogTest, EditsTheEffectDidNotKeepAreOfferedAtTheNextOpening) {
  const std::string demo = zelvhost::graphBlob(zelvhost::demoGraph());
  const std::string lostSave =
      "Zelvo window: LOST SAVE? An effect at this place in the clip, holding this graph, was saved with OK "
      "and never rendered or opened with the new graph since; it is offered back";
  struct Case {
    const char* what;
    Script script;
    ACFRESULT result;
    std::string line;
    bool okNoted;
  };
  const Case cases[] = {
      {"OK never kept", Script::EditThenOk, ACF_E_UNEXPECTED,
       "Zelvo window: saving the edited graph into the effect failed: Media Composer didn't keep the graph",
       true},
      {"ended by the host, the edits never kept", Script::EditThenHostEnds, 1,
       " live saves), writing the edits failed; they are kept for next time", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryHome fresh;  // recovery files and a log of this case's own
    effect->graph = AcfRef<GraphParameter>(new GraphParameter());
    effect->graph->bytes = demo;
    effect->graph->neverKeep = true;
    platform.alerts.clear();
    EXPECT_EQ(run(c.script), c.result);
    EXPECT_EQ(avxLogCount(c.line), 1) << avxLogText();
    if (c.okNoted) {
      ASSERT_EQ(platform.alerts.size(), 1u);
      EXPECT_TRUE(
          has(platform.alerts[0].second, ").\n\nThey are kept: open the effect again and choose Restore."));
    }
    ASSERT_EQ(effect->graph->bytes, demo) << "the effect still holds the graph as opened";

    std::optional<RecoveryRecord> offered;
    runEditorDialog(effect.get(), effect.get(), effect.get(), builtinCatalog(),
                    [&](GraphEditor& editor, const EditorWindowOptions&) {
                      offered = editor.recovery.offer;
                      editor.cancel(Closed::Cancel);
                      return false;
                    });
    ASSERT_TRUE(offered.has_value()) << "nothing was kept to offer";
    EXPECT_EQ(!offered->okAt.empty(), c.okNoted);
    EXPECT_EQ(avxLogCount(lostSave), c.okNoted ? 1 : 0);
    bool edited = false;
    for (const Node& node : offered->graph.nodes)
      if (node.plugin.id == "com.quenmark.Blur")
        edited =
            node.params.count("size") && node.params.at("size").values == std::vector<double>{21.0, 21.0};
    EXPECT_TRUE(edited) << "the record holds the edit";
  }
}

TEST_F(EditorDialogTest, AGraphThatDoesNotDecodeIsLeftAloneWithoutAWindow) {
  for (const std::string stored : {"NUVREL1:!!!not base64!!!", "NUVREL9:abcd", "plain text, no blob"}) {
    SCOPED_TRACE(stored);
    effect->graph = AcfRef<GraphParameter>(new GraphParameter());
    effect->graph->bytes = stored;
    platform.alerts.clear();
    EXPECT_EQ(run(Script::Ok), 1);
    EXPECT_FALSE(ran) << "no window opens";
    EXPECT_TRUE(effect->graph->written.empty());
    ASSERT_EQ(platform.alerts.size(), 1u);
    EXPECT_EQ(platform.alerts[0].first, "Zelvo");
    std::string reason;
    ASSERT_FALSE(decodeStateBlob(stored, &reason).has_value());
    EXPECT_EQ(platform.alerts[0].second,
              "This effect's node graph can't be opened, so it was left untouched: " + reason + ".");
  }
}

// The editor opens the effect's graph through the reader every stored graph goes through: one
// that breaks a rule of the graph model opens no window and stays as it was, the user told why.
TEST_F(EditorDialogTest, AGraphThatBreaksTheModelsRulesIsLeftAloneWithoutAWindow) {
  for (const avxtest::BrokenGraph& broken : avxtest::brokenGraphs())
    for (const avxtest::StoredForm& form : avxtest::storedForms(broken.json)) {
      if (form.text.rfind("NUVREL", 0) != 0) continue;  // an effect stores blobs only
      if (!broken.refusedInEffects) continue;
      SCOPED_TRACE(std::string(broken.what) + " in " + form.what);
      effect->graph = AcfRef<GraphParameter>(new GraphParameter());
      effect->graph->bytes = form.text;
      platform.alerts.clear();
      EXPECT_EQ(run(Script::Ok), 1);
      EXPECT_FALSE(ran) << "no window opens";
      EXPECT_TRUE(effect->graph->written.empty());
      ASSERT_EQ(platform.alerts.size(), 1u);
      EXPECT_EQ(platform.alerts[0].second,
                std::string("This effect's node graph ") +
                    (broken.aRule ? "breaks a rule of the node graph" : "can't be opened") +
                    ", so it was left untouched: " + broken.says + ".");
    }
}

// An effect saved by an earlier version may hold nodes that share an id: it opens, the later of
// them read without the edges, and the window, avx.log and the console say which they are.
TEST_F(EditorDialogTest, NodesThatShareAnIdOpenAndTheWindowTheLogAndTheConsoleSaySo) {
  const std::string json =
      avxtest::graphJson(R"(,{"id":3,"kind":"effect","name":"Soft","plugin":{"id":"com.quenmark.Blur"}},)"
                         R"({"id":3,"kind":"effect","name":"Bright","plugin":{"id":"com.quenmark.Glow"}})",
                         R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})");
  const std::string said =
      R"(graph was stored by an earlier version with nodes sharing ids: "Soft" and "Bright" share the id 3: )"
      R"(the edges that name it go to "Soft", and "Bright" is left with none, out of the picture)";
  for (const avxtest::StoredForm& form : avxtest::storedForms(json)) {
    if (form.text.rfind("NUVREL", 0) != 0) continue;  // an effect stores blobs only
    SCOPED_TRACE(form.what);
    TemporaryHome fresh;
    effect->graph = AcfRef<GraphParameter>(new GraphParameter());
    effect->graph->bytes = form.text;
    std::string drawn;
    ::testing::internal::CaptureStderr();
    const ACFRESULT result = runEditorDialog(effect.get(), effect.get(), effect.get(), builtinCatalog(),
                                             [&](GraphEditor& editor, const EditorWindowOptions&) {
                                               HeadlessUi ui;
                                               RecordingTextureHost textures;
                                               ui.frames(2, [&] { editor.draw(textures); });
                                               drawn = testing::drawnGlyphs();
                                               EXPECT_EQ(editor.graph.nodes.size(), 4u) << "every node opens";
                                               EXPECT_TRUE(editor.requestCancel(Closed::CloseButton));
                                               editor.releaseUiResources(textures);
                                               return false;
                                             });
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_NE(drawn.find(testing::withoutSpaces("This effect's " + said + ".")), std::string::npos) << drawn;
    EXPECT_EQ(avxLogCount("Zelvo window: the " + said), 1) << avxLogText();
    EXPECT_NE(console.find("Zelvo: the " + said + "\n"), std::string::npos) << console;
  }
}

TEST_F(EditorDialogTest, HostFramesRatesOutsideTheRangeBecomeTwentyFour) {
  for (const double rate : {0.0, 1.0, 241.0, 500.0}) {
    effect->rate = rate;
    double seen = 0.0;
    runEditorDialog(effect.get(), effect.get(), nullptr, builtinCatalog(),
                    [&](GraphEditor& editor, const EditorWindowOptions&) {
                      seen = editor.renderer.project().frameRate;
                      editor.cancel(Closed::Cancel);
                      return false;
                    });
    EXPECT_DOUBLE_EQ(seen, 24.0) << rate;
  }
  effect->rate = 29.97;
  double seen = 0.0;
  effect->currentFrame = 500;
  int frame = -1;
  runEditorDialog(effect.get(), effect.get(), nullptr, builtinCatalog(),
                  [&](GraphEditor& editor, const EditorWindowOptions&) {
                    seen = editor.renderer.project().frameRate;
                    frame = editor.currentFrame;
                    editor.cancel(Closed::Cancel);
                    return false;
                  });
  EXPECT_DOUBLE_EQ(seen, 29.97);
  EXPECT_EQ(frame, 47) << "the host's position, clamped to the clip";
}

TEST(DescribeBlobTest, NamesTheFormLengthAndHash) {
  // FNV-1a 64 of "a" is af63dc4c8601ec8c and of "foobar" 85944171f73967e8 (the algorithm's published values).
  EXPECT_EQ(describeBlob(""), "no graph (the default)");
  EXPECT_EQ(describeBlob("a"), "unknown form 1 bytes #af63dc4c");
  EXPECT_EQ(describeBlob("foobar"), "unknown form 6 bytes #85944171");
  const std::string blob = describeBlob("NUVREL2:eJzz");
  EXPECT_EQ(blob.substr(0, 18), "NUVREL2 12 bytes #");
  EXPECT_EQ(blob.size(), 26u);
  EXPECT_EQ(describeBlob("123456789:x").substr(0, 13), "unknown form ")
      << "a colon from index 9 on is no magic word";
  EXPECT_EQ(describeBlob("12345678:x").substr(0, 9), "12345678 ");
}

TEST(EditorComponentTest, AnswersTheModalFaceAndRefusesNull) {
  AcfRef<IAVXModalUI> dialog;
  EXPECT_EQ(ZelvEditor::ACFCreate(nullptr, nullptr, IID_IAVXModalUI, dialog.put()), ACF_E_INVALIDARG);
  EXPECT_FALSE(dialog);
  AcfRef<ScriptedEffect> host(new ScriptedEffect());
  IACFUnknown* unknown = static_cast<IAVXEffectContext*>(host.get());
  ASSERT_EQ(ZelvEditor::ACFCreate(unknown, nullptr, IID_IAVXModalUI, dialog.put()), ACF_OK);
  ASSERT_TRUE(dialog);
  AcfRef<IAVXModalUI> again;
  EXPECT_EQ(dialog->QueryInterface(IID_IAVXModalUI, again.put()), ACF_OK);
  EXPECT_EQ(again.get(), dialog.get());
  EXPECT_EQ(dialog->QueryInterface(IID_IAVXModalUI, nullptr), ACF_E_INVALIDARG);
}

}  // namespace editor_dialog_test
}  // namespace nuvrel::editor::testing
