#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "AvxHostFakes.h"
#include "DrawnText.h"
#include "EditorFixture.h"
#include "ExactGraph.h"
#include "engine/editor/core/AvxFrameSource.h"
#include "engine/editor/core/RecoveryFiles.h"
#include "engine/model/GraphJson.h"
#include "engine/model/PrintableText.h"
#include "engine/model/StateBlob.h"
#include "engine/ofxhost/EffectHandle.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/Host.h"
#include "engine/trust/StoredFiles.h"
#include "tests/avx/BrokenGraphs.h"

extern char** environ;

namespace nuvrel::editor::testing {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The editor as a user meets it, with the history's clock in the test's hand.
class EditorHistoryTest : public EditorFixture {
 protected:
  const std::thread::id uiThread = std::this_thread::get_id();
  void openAt(Graph graph) {
    open(std::move(graph));
    editor->undoHistory.clock = [this] { return now; };
  }
  // An editor over Input -> ChangeOrder probe (gain 1) -> Output on the test's clock; the probe's id.
  std::uint32_t openWithChangeOrderProbe();
  // A structural edit as the node operations make one: the first effect node's bypass flips.
  void flipBypass() {
    for (Node& node : editor->graph.nodes) {
      if (node.kind != NodeKind::Effect) continue;
      node.bypass = !node.bypass;
      break;
    }
    editor->syncRenderer();
  }
  bool firstBypassed() const {
    for (const Node& node : editor->graph.nodes)
      if (node.kind == NodeKind::Effect) return node.bypass;
    return false;
  }
  // A frame a little later, when the user has settled; a live save it started is stored once its
  // text is made, at the next frame.
  void settle(double seconds = 1.5) {
    now += seconds;
    frames(1);
    if (!editor->liveSaver.busy()) return;
    editor->liveSaver.wait();
    frames(1);
  }
  void chord(im::KeyChord keys) { ui.pressChord(keys, drawer()); }
  fs::path slot(int which) const { return recoveryDirectory() / keyFileName(source.key, which); }
  std::vector<fs::path> recoveryFiles() const {
    std::vector<fs::path> files;
    std::error_code ignored;
    for (fs::directory_iterator it(recoveryDirectory(), ignored), end; !ignored && it != end;
         it.increment(ignored))
      files.push_back(it->path().filename());
    return files;
  }
  // The editor's session of one edit, left as the dialog leaves it when the host ended the window.
  Graph editAndEndWithoutOkOrCancel() {
    openAt(zelvhost::demoGraph());
    flipBypass();
    settle();
    const Graph edited = current();
    editor->cancel(Closed::HostEnded);
    editor->keepRecovery(false);
    editor.reset();
    return edited;
  }

  // The edited graph with every instance's values, as the history and the recovery files hold it.
  Graph current() const { return editor->capturedGraph(); }
  // The banner alone, as the node graph panel draws it at its top.
  HeadlessUi::Draw bannerDrawer() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 400));
      ImGui::Begin("graph");
      editor->drawRecoveryBanner();
      ImGui::End();
    };
  }

  double now = 1000.0;
};

TEST_F(EditorHistoryTest, UndoAndRedoFollowTheirKeyChords) {
  openAt(zelvhost::demoGraph());
  frames(2);
  flipBypass();
  chord(im::Mod_Ctrl | im::Key_Z);  // the edit not yet settled is committed first, then undone
  EXPECT_FALSE(firstBypassed());
  EXPECT_TRUE(editor->capturedGraph().sameAs(editor->openedGraph));
  chord(im::Mod_Ctrl | im::Mod_Shift | im::Key_Z);
  EXPECT_TRUE(firstBypassed());
  chord(im::Mod_Ctrl | im::Key_Z);
  EXPECT_FALSE(firstBypassed());
  chord(im::Mod_Ctrl | im::Key_R);
  EXPECT_TRUE(firstBypassed());
  chord(im::Mod_Ctrl | im::Key_R);  // nothing left to redo
  EXPECT_TRUE(firstBypassed());
  EXPECT_EQ(editor->undoHistory.history.size(), 2u);
}

// Undo and redo on frames that each take 300 ms, as while the cache renders after an edit: each
// press acts once, a key held over several frames acts again only on the window system's repeats,
// and presses and releases that all came within one frame are each seen. The script: "c" Ctrl,
// "s" Shift, "z" Z, each followed by "+" (pressed), "-" (released) or "*" (repeated by the window
// system); "|" a frame.
TEST_F(EditorHistoryTest, UndoAndRedoKeysActOncePerPressOnSlowFrames) {
  struct Case {
    const char* what;
    const char* script;
    int stepsBack;  // undos less redos
  };
  const Case cases[] = {
      {"Ctrl+Z held 120 ms over frames of 300 ms", "c+z+||z-c-|", 1},
      {"Ctrl+Shift+Z held after two undos", "c+z+|z-|z+|z-c-|c+s+z+|||z-s-c-|", 1},
      {"Ctrl+Z held with two repeats of the window system", "c+z+||z*||z*|z-c-|", 3},
      {"two Ctrl+Z taps within one frame", "c+z+z-c-c+z+z-c-|", 2},
      {"Ctrl+Z, Ctrl+Shift+Z, Ctrl+Z tapped within one frame", "c+z+z-c-c+s+z+z-s-c-c+z+z-c-|", 1},
      {"taps a frame apart", "c+z+|z-c-|c+z+|z-c-|c+s+z+|z-s-c-|c+z+|z-c-|c+z+|z-c-|", 3},
  };
  const GraphEditor::PluginEntry* blur = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openAt(zelvhost::demoGraph());
    blur = editor->pluginEntry("com.quenmark.Blur");
    ASSERT_NE(blur, nullptr);
    frames(2);
    // Four steps to go back through, each one more node.
    for (int step = 0; step < 4; ++step) {
      editor->addNode(*blur);
      settle();
    }
    const std::size_t top = editor->graph.nodes.size();
    ui.setFrameTime(0.3f);
    for (const char* at = c.script; *at != 0; ++at) {
      if (*at == '|') {
        frames(1);
        continue;
      }
      const im::Key key = at[0] == 'c' ? im::Key_LeftCtrl : at[0] == 's' ? im::Key_LeftShift : im::Key_Z;
      if (at[1] == '*')
        ui.keyRepeat(key);
      else
        ui.keyState(key, at[1] == '+');
      ++at;
    }
    frames(6);  // what is still queued
    ui.setFrameTime(1.0f / 60.0f);
    EXPECT_EQ(int(top) - int(editor->graph.nodes.size()), c.stepsBack);
  }
}

// What a restore puts in line with the graph it brings back: the viewers, and the plug-ins whose
// values it changed (told as after a user's edit, at the current frame).
TEST_F(EditorHistoryTest, UndoPointsAViewerOfAVanishedNodeAtTheOutput) {
  openAt(zelvhost::demoGraph());
  editor->dual = true;
  frames(2);
  const GraphEditor::PluginEntry* blur = editor->pluginEntry("com.quenmark.Blur");
  ASSERT_NE(blur, nullptr);
  editor->addNode(*blur);
  const std::uint32_t added = editor->selectedNode;
  ASSERT_NE(editor->graph.findNode(added), nullptr);
  settle();
  editor->viewerNode[1] = added;
  chord(im::Mod_Ctrl | im::Key_Z);
  ASSERT_EQ(editor->graph.findNode(added), nullptr) << "the undo took the new node away";
  EXPECT_EQ(editor->viewerNode[1], 0u);
  EXPECT_EQ(editor->viewTarget(1), 0u) << "Viewer 2 shows the Output";
}

PluginCatalog& probeCatalog() { return testBundleCatalog("instances"); }

std::uint32_t EditorHistoryTest::openWithChangeOrderProbe() {
  Graph graph = Graph::makeFilterGraph();
  Node probe;
  probe.kind = NodeKind::Effect;
  probe.plugin = PluginRef{"com.zelvo.test.ChangeOrder", 1, 0, "", ""};
  probe.params["gain"] = ParamValue{"OfxParamTypeDouble", {1.0}, {}, {}};
  std::uint32_t input = 0;
  for (const Node& n : graph.nodes)
    if (n.kind == NodeKind::Input) input = n.id;
  const std::uint32_t id = graph.insertAfter(input, std::move(probe));
  editor = std::make_unique<GraphEditor>(probeCatalog(), std::move(graph), source, 12);
  editor->undoHistory.clock = [this] { return now; };
  return id;
}

// The messages plug-ins post on this thread, where the editor's own instances act (the background
// renderer's copies act on threads of their own), for as long as it lives.
class MessagesOnThisThread {
 public:
  MessagesOnThisThread() {
    Host::get().setMessageHandler([this](const std::string&, const std::string& text) {
      if (std::this_thread::get_id() != thread_) return;
      std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back(text);
    });
  }
  ~MessagesOnThisThread() { Host::get().setMessageHandler(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(heard_, {});
  }

 private:
  const std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

TEST_F(EditorHistoryTest, UndoAndRedoTellThePlugInWhichValuesTheyChanged) {
  // The probe posts each instance-changed action it hears.
  MessagesOnThisThread messages;
  const std::uint32_t id = openWithChangeOrderProbe();
  EffectInstance* instance = editor->renderer.instance(id);
  ASSERT_NE(instance, nullptr) << editor->renderer.status(id).message;
  frames(2);
  ASSERT_TRUE(instance->editParam("gain", ParamValue{"OfxParamTypeDouble", {3.0}, {}, {}}, 12.0));
  editor->renderer.captureParams(editor->graph);
  settle();
  const std::vector<std::string> told{"Probe: Begin (OfxChangeUserEdited)",
                                      "Probe: Changed gain at 12 (OfxChangeUserEdited)",
                                      "Probe: End (OfxChangeUserEdited)"};
  messages.take();
  chord(im::Mod_Ctrl | im::Key_Z);
  EXPECT_EQ(editor->graph.findNode(id)->params.at("gain").values, std::vector<double>{1.0});
  EXPECT_EQ(messages.take(), told);
  chord(im::Mod_Ctrl | im::Key_R);
  EXPECT_EQ(editor->graph.findNode(id)->params.at("gain").values, std::vector<double>{3.0});
  EXPECT_EQ(messages.take(), told);
}

// The settled check sees every change however it was made: by the editor on the graph, by an
// instance to its own values, after an undo; a moment that changed nothing adds no state.
TEST_F(EditorHistoryTest, TheSettledCheckSeesEveryChangeAndOnlyChanges) {
  const std::uint32_t id = openWithChangeOrderProbe();
  EffectInstance* instance = editor->renderer.instance(id);
  ASSERT_NE(instance, nullptr) << editor->renderer.status(id).message;
  Param* gain = instance->handle->paramSet.find("gain");
  ASSERT_NE(gain, nullptr);
  const auto topGain = [&] {
    return editor->undoHistory.history.back().state->findNode(id)->params.at("gain").values;
  };
  const auto& history = editor->undoHistory.history;

  frames(2);
  settle();
  EXPECT_EQ(history.size(), 1u);
  // Written into the instance alone, as a plug-in's own setter does, the graph none the wiser.
  gain->setValues({5.0});
  settle();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(topGain(), std::vector<double>{5.0});
  // The inspector's way: an edit of the instance.
  ASSERT_TRUE(instance->editParam("gain", ParamValue{"OfxParamTypeDouble", {7.0}, {}, {}}, 12.0));
  settle();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(topGain(), std::vector<double>{7.0});
  settle();
  EXPECT_EQ(history.size(), 3u);
  // The editor's own edit of the graph.
  flipBypass();
  settle();
  EXPECT_EQ(history.size(), 4u);
  // Undone from the toolbar, then edited straight back to what the check just before the undo saw:
  // the history moved since, so that is a state to push again.
  const auto setGain = [&](double value) {
    EffectInstance* now = editor->renderer.instance(id);
    ASSERT_NE(now, nullptr);
    ASSERT_TRUE(now->editParam("gain", ParamValue{"OfxParamTypeDouble", {value}, {}, {}}, 12.0));
    editor->renderer.captureParams(editor->graph);
  };
  setGain(9.0);
  settle();
  ASSERT_EQ(history.size(), 5u);
  editor->undoHistory.pendingUndoRedo = -1;
  frames(1);
  ASSERT_NE(editor->graph.findNode(id)->params.at("gain").values, std::vector<double>{9.0});
  setGain(9.0);
  settle();
  EXPECT_EQ(history.size(), 5u);
  EXPECT_TRUE(editor->undoHistory.redoStack.empty());
  EXPECT_EQ(topGain(), std::vector<double>{9.0});
}

// Undo and redo through a table of edits, each made as the editor's parts make it, give back
// exactly each graph as the edit left it, built here by hand from the one before.
TEST_F(EditorHistoryTest, UndoAndRedoGiveBackExactlyEachEditedGraph) {
  const std::uint32_t probe = openWithChangeOrderProbe();
  ASSERT_NE(editor->renderer.instance(probe), nullptr) << editor->renderer.status(probe).message;
  frames(2);
  settle();
  ASSERT_EQ(editor->undoHistory.history.size(), 1u);
  const auto gainOf = [](double value) { return ParamValue{"OfxParamTypeDouble", {value}, {}, {}}; };
  Node added;
  added.kind = NodeKind::Effect;
  added.name = "Second";
  added.plugin = PluginRef{"com.zelvo.test.ChangeOrder", 1, 0, "", ""};
  added.params["gain"] = gainOf(2.5);
  added.x = 40.0f;
  std::uint32_t addedId = 0;
  struct Edit {
    const char* what;
    std::function<void()> make;          // on the editor, as its parts do
    std::function<void(Graph&)> expect;  // the same, by hand, on the graph before
  };
  const Edit table[] = {
      {"a parameter the inspector changes",
       [&] {
         ASSERT_TRUE(editor->renderer.instance(probe)->editParam("gain", gainOf(7.0), 12.0));
         editor->renderer.captureParams(editor->graph);
       },
       [&](Graph& g) { g.findNode(probe)->params["gain"] = gainOf(7.0); }},
      {"rename", [&] { editor->graph.findNode(probe)->name = "Renamed"; },
       [&](Graph& g) { g.findNode(probe)->name = "Renamed"; }},
      {"move", [&] { editor->graph.findNode(probe)->x = 321.5f; },
       [&](Graph& g) { g.findNode(probe)->x = 321.5f; }},
      {"add a node",
       [&] {
         addedId = editor->graph.addNode(added);
         editor->syncRenderer();
       },
       [&](Graph& g) { EXPECT_EQ(g.addNode(added), addedId); }},
      {"connect",
       [&] {
         ASSERT_TRUE(editor->graph.connect(probe, addedId, "Source"));
         editor->syncRenderer();
       },
       [&](Graph& g) { g.connect(probe, addedId, "Source"); }},
      {"bypass",
       [&] {
         editor->graph.findNode(probe)->bypass = true;
         editor->syncRenderer();
       },
       [&](Graph& g) { g.findNode(probe)->bypass = true; }},
      {"an instance changing its own values",
       [&] {
         EffectInstance* instance = editor->renderer.instance(addedId);
         ASSERT_NE(instance, nullptr);
         Param* gain = instance->handle->paramSet.find("gain");
         ASSERT_NE(gain, nullptr);
         gain->setValues({9.0});
       },
       [&](Graph& g) { g.findNode(addedId)->params["gain"] = gainOf(9.0); }},
      {"delete",
       [&] {
         ASSERT_TRUE(editor->graph.removeNode(probe));
         editor->syncRenderer();
       },
       [&](Graph& g) { g.removeNode(probe); }},
  };
  std::vector<Graph> expected{editor->capturedGraph()};
  for (const Edit& edit : table) {
    SCOPED_TRACE(edit.what);
    edit.make();
    expected.push_back(expected.back());
    edit.expect(expected.back());
    settle();
    ASSERT_EQ(editor->undoHistory.history.size(), expected.size()) << "the edit is a step of its own";
    ASSERT_EQ(exactGraph(editor->undoHistory.history.back().graph()), exactGraph(expected.back()));
  }
  for (std::size_t k = expected.size() - 1; k-- > 0;) {
    SCOPED_TRACE(std::string("undo of ") + table[k].what);
    chord(im::Mod_Ctrl | im::Key_Z);
    EXPECT_EQ(exactGraph(editor->graph), exactGraph(expected[k]));
    EXPECT_EQ(exactGraph(editor->capturedGraph()), exactGraph(expected[k])) << "the instances hold it too";
    EXPECT_EQ(exactGraph(editor->undoHistory.history.back().graph()), exactGraph(expected[k]));
  }
  for (std::size_t k = 1; k < expected.size(); ++k) {
    SCOPED_TRACE(std::string("redo of ") + table[k - 1].what);
    chord(im::Mod_Ctrl | im::Key_R);
    EXPECT_EQ(exactGraph(editor->graph), exactGraph(expected[k]));
    EXPECT_EQ(exactGraph(editor->capturedGraph()), exactGraph(expected[k])) << "the instances hold it too";
  }
  EXPECT_EQ(editor->undoHistory.history.size(), expected.size());
}

// The recovery record and the live save are made of the state as it was when they were started,
// on their own threads, however far the UI has edited on by the time they get to it.
TEST_F(EditorHistoryTest, ARecordAndALiveSaveHeldPastTheNextEditHoldTheGraphOfTheirMoment) {
  openAt(zelvhost::demoGraph());
  frames(2);
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  // Whatever fails below, the held write and save are let go and end before what they refer to.
  struct Release {
    std::promise<void>& gate;
    GraphEditor& editor;
    FakeFrameSource& source;
    bool released = false;
    void now() {
      if (!std::exchange(released, true)) gate.set_value();
      editor.recovery.writer.wait();
      editor.liveSaver.wait();
    }
    ~Release() {
      now();
      source.encoding = nullptr;
      editor.recovery.writer.onWriterThread = nullptr;
    }
  } release{gate, *editor, source};
  editor->recovery.writer.onWriterThread = [open] { open.wait(); };
  source.encoding = [&](const Graph&) {
    if (std::this_thread::get_id() != uiThread) open.wait();
  };

  flipBypass();
  now += 1.5;
  frames(1);
  const Graph first = current();
  ASSERT_TRUE(editor->recovery.writer.busy()) << "the recovery write is on its way";
  ASSERT_TRUE(editor->liveSaver.busy()) << "the live save is on its way";

  // The next edit, settled into a state of its own while both are held: a rename and a bypass.
  for (Node& node : editor->graph.nodes)
    if (node.kind == NodeKind::Effect) node.name = "Later";
  flipBypass();
  now += 1.5;
  frames(1);
  const Graph second = current();
  ASSERT_FALSE(second.sameAs(first));
  ASSERT_EQ(editor->undoHistory.history.size(), 3u);

  release.now();
  frames(1);  // stores the live save
  ASSERT_EQ(source.stored.size(), 1u);
  EXPECT_EQ(exactGraph(source.stored[0]), exactGraph(first));
  const std::optional<RecoveryRecord> written = recoveryFromJson(readText(slot(0)));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->graph.sameAs(first));
  EXPECT_FALSE(written->graph.sameAs(second));
}

TEST_F(EditorHistoryTest, UndoWaitsWhileThePopupIsOpen) {
  openAt(zelvhost::demoGraph());
  flipBypass();
  settle();
  editor->settingsState.openSettingsPopup = true;
  frames(2);
  ASSERT_TRUE(editor->settingsState.settingsPopupOpen);
  chord(im::Mod_Ctrl | im::Key_Z);
  EXPECT_TRUE(firstBypassed()) << "an undo asked for over a popup is dropped";
  chord(im::Key_Escape);
  frames(1);
  EXPECT_FALSE(editor->settingsState.settingsPopupOpen);
  chord(im::Mod_Ctrl | im::Key_Z);
  EXPECT_FALSE(firstBypassed());
}

TEST_F(EditorHistoryTest, EditsAreSnapshottedOnlyWhenSettledAndBounded) {
  openAt(zelvhost::demoGraph());
  frames(1);
  // Edits made while a mouse button is held (a drag) wait for its release, however long it takes.
  ui.mouseMove(ImVec2(5, 5));
  ui.mouseButton(0, true);
  frames(1);
  for (int step = 0; step < 3; ++step) {
    flipBypass();
    settle(2.0);
  }
  EXPECT_EQ(editor->undoHistory.history.size(), 1u);
  ui.mouseButton(0, false);
  frames(1);
  EXPECT_EQ(editor->undoHistory.history.size(), 2u);
  for (int edit = 0; edit < 101; ++edit) {
    flipBypass();
    settle();
  }
  // 102 edits after the opened graph: the 101 newest states stay.
  EXPECT_EQ(editor->undoHistory.history.size(), 101u);
}

TEST_F(EditorHistoryTest, FirstSettledEditWritesRecoveryAndSavesLiveThenBothWait) {
  openAt(zelvhost::demoGraph());
  frames(2);
  EXPECT_TRUE(recoveryFiles().empty()) << "nothing changed, nothing written";
  EXPECT_TRUE(source.stored.empty());

  flipBypass();
  settle();
  editor->recovery.writer.wait();
  ASSERT_EQ(source.stored.size(), 1u);
  EXPECT_TRUE(source.stored.back().sameAs(current()));
  std::string text;
  ASSERT_TRUE(fs::exists(slot(0)));
  const std::optional<RecoveryRecord> written = recoveryFromJson(readText(slot(0)));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->key, source.key);
  EXPECT_TRUE(written->okAt.empty());
  EXPECT_TRUE(written->graph.sameAs(current()));

  flipBypass();
  settle(3.0);  // 3 s after the first write: neither again yet
  editor->recovery.writer.wait();
  EXPECT_EQ(source.stored.size(), 1u);
  EXPECT_FALSE(recoveryFromJson(readText(slot(0)))->graph.sameAs(current()));
  settle(2.5);  // 5.5 s: the recovery file follows, the live save waits for 10 s
  editor->recovery.writer.wait();
  EXPECT_TRUE(recoveryFromJson(readText(slot(0)))->graph.sameAs(current()));
  EXPECT_EQ(source.stored.size(), 1u);
  settle(5.0);
  ASSERT_EQ(source.stored.size(), 2u);
  EXPECT_TRUE(source.stored.back().sameAs(current()));
}

// A field that keeps the keyboard holds back the undo step of what is typed into it, never the
// autosave of what was done before: a node added 1 s after the last write is in the recovery record
// 5 s after that write and in the effect 10 s after it, while the field still has the keyboard, and
// so is a value entered into another box by the click that gave this one the keyboard (no step yet:
// it becomes one once the field lets go); what is typed so far into a value box is in neither, as
// it is no value until the entry ends. The fields: Add Node's search, from the toolbar's button or
// asked for as the node menu asks for it, and a value box of the selected node's inspector.
TEST_F(EditorHistoryTest, WhatWasDoneBeforeAFieldTookTheKeyboardIsAutosavedWhileItKeepsIt) {
  enum class Field { AddNodeFromToolbar, AddNodeAskedFor, ValueBox };
  struct Case {
    const char* what;
    Field field;
    const char* typed;
    bool enteredFirst;  // Contrast typed as 1.75 into its box before the Saturation box is clicked
  };
  const Case cases[] = {
      {"Add Node's search from the toolbar", Field::AddNodeFromToolbar, "blu", false},
      {"Add Node's search asked for", Field::AddNodeAskedFor, "blu", false},
      {"a value box", Field::ValueBox, "0.25", false},
      {"a value box clicked as another's entry ends", Field::ValueBox, "0.25", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source.stored.clear();
    openAt(zelvhost::demoGraph());
    // Tall enough for every inspector row, with the selected Color node's rows in view.
    ImGui::GetIO().DisplaySize = ImVec2(1400.0f, 2600.0f);
    editor->viewerHeightRatio = 0.25f;
    std::uint32_t color = 0;
    for (const Node& node : editor->graph.nodes)
      if (node.plugin.id == "com.quenmark.Color") color = node.id;
    ASSERT_NE(color, 0u);
    editor->pendingSelect = color;
    frames(3);
    ASSERT_EQ(editor->selectedNode, color);
    const auto value = [&](const Graph& graph, const char* name) {
      return graph.findNode(color)->params.at(name).values;
    };
    const std::vector<double> saturation = value(current(), "saturation");
    ASSERT_NE(value(current(), "contrast"), std::vector<double>{1.75});

    // A first edit, written and saved at once: both intervals count from here.
    flipBypass();
    settle();
    editor->recovery.writer.wait();
    const double writtenAt = now;
    ASSERT_TRUE(fs::exists(slot(0)));
    ASSERT_EQ(source.stored.size(), 1u);
    const std::size_t steps = editor->undoHistory.history.size();

    // 1 s after the write, a Blur joins the graph, a step of its own.
    now += 1.0;
    Node blur;
    blur.kind = NodeKind::Effect;
    blur.name = "Added Blur";
    blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
    blur.x = 900.0f;
    blur.y = 40.0f;
    const std::uint32_t added = editor->graph.addNode(std::move(blur));
    editor->syncRenderer();
    frames(1);
    ASSERT_EQ(editor->undoHistory.history.size(), steps + 1);

    if (c.field == Field::AddNodeFromToolbar) {
      ASSERT_TRUE(click("toolbar:addNode"));
    } else if (c.field == Field::AddNodeAskedFor) {
      editor->openAddNode("", 0);
    } else {
      ImVec2 at;
      if (c.enteredFirst) {
        ASSERT_TRUE(uiPosition(editor->uiPositions, "param.contrast.field", at));
        ui.click(at, drawer());
        ui.typeText("1.75");
        frames(1);
      }
      ASSERT_TRUE(uiPosition(editor->uiPositions, "param.saturation.field", at));
      ui.click(at, drawer());
    }
    frames(3);
    ui.typeText(c.typed);
    frames(1);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field has the keyboard";
    const Graph shown = current();
    ASSERT_NE(shown.findNode(added), nullptr);
    ASSERT_EQ(value(shown, "saturation"), saturation) << "what is typed is no value yet";
    if (c.enteredFirst) {
      ASSERT_EQ(value(shown, "contrast"), std::vector<double>{1.75});
    }
    ASSERT_EQ(editor->undoHistory.history.size(), steps + 1);

    // Frames half a second apart, the keyboard held throughout, to 5.5 s after the write.
    while (now < writtenAt + 5.5) {
      now += 0.5;
      frames(1);
    }
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    editor->recovery.writer.wait();
    const std::optional<RecoveryRecord> record = recoveryFromJson(readText(slot(0)));
    ASSERT_TRUE(record);
    EXPECT_NE(record->graph.findNode(added), nullptr) << "the added node is on disk";
    EXPECT_TRUE(record->graph.sameAs(shown)) << "the record holds the graph as shown";
    EXPECT_TRUE(editor->recovery.autosaveProblem.empty()) << editor->recovery.autosaveProblem;

    while (now < writtenAt + 10.5) {
      now += 0.5;
      frames(1);
    }
    editor->liveSaver.wait();
    frames(1);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    EXPECT_EQ(source.stored.size(), 2u) << "the live save followed";
    EXPECT_TRUE(source.stored.back().sameAs(shown));
    EXPECT_EQ(editor->undoHistory.history.size(), steps + 1)
        << "nothing became a step while the field had the keyboard";

    // The field lets go without an entry: the value entered before it is a step of its own now.
    ui.pressChord(im::Key_Escape, drawer());
    settle();
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_EQ(editor->undoHistory.history.size(), steps + (c.enteredFirst ? 2 : 1));
    EXPECT_TRUE(editor->undoHistory.history.back().graph().sameAs(shown));
    editor->cancel(Closed::Cancel);
    editor.reset();
  }
}

// From 1000 nodes, the frame that hands an edit's graph to the background renderer leaves the
// settling for the recovery record and the live save to the next frame, never later: each takes
// as long. Below 1000 both start in that frame. Likewise while Add Node's search keeps the
// keyboard. The demo graph and nodes of an absent plug-in.
TEST_F(EditorHistoryTest, ALargeGraphsRecordAndLiveSaveStartInTheFrameAfterItsHandOver) {
  struct Case {
    std::size_t count;
    bool typing;
  };
  for (const Case c : {Case{999, false}, Case{1000, false}, Case{999, true}, Case{1000, true}}) {
    const std::size_t count = c.count;
    SCOPED_TRACE(c.typing ? "Add Node's search has the keyboard" : "idle");
    const bool large = count >= 1000;
    Graph graph = zelvhost::demoGraph();
    while (graph.nodes.size() < count) {
      Node spare;
      spare.kind = NodeKind::Effect;
      spare.name = "Spare";
      spare.plugin = PluginRef{"com.example.Absent", 1, 0, "Absent", "Example"};
      spare.x = 2000.0f + 200.0f * float(graph.nodes.size() % 40);
      spare.y = 200.0f * float(graph.nodes.size() / 40);
      graph.addNode(std::move(spare));
    }
    openAt(graph);
    frames(2);
    if (c.typing) {
      editor->openAddNode("", 0);
      frames(3);
      ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    }
    ASSERT_TRUE(recoveryFiles().empty()) << count;
    const std::uint64_t before = editor->previewGeneration;
    flipBypass();
    now += 1.5;
    frames(1);
    ASSERT_EQ(editor->previewGeneration, before + 1) << count << ": handed over";
    EXPECT_EQ(editor->recovery.lastRecoveryWrite == now, !large) << count << ", the hand-over's frame";
    EXPECT_EQ(editor->recovery.lastLiveSave == now, !large) << count << ", the hand-over's frame";
    frames(1);
    EXPECT_EQ(editor->recovery.lastRecoveryWrite, now) << count << ", the next frame";
    EXPECT_EQ(editor->recovery.lastLiveSave, now) << count << ", the next frame";
    editor->recovery.writer.wait();
    const std::optional<RecoveryRecord> written = recoveryFromJson(readText(slot(0)));
    ASSERT_TRUE(written) << count;
    EXPECT_TRUE(written->graph.sameAs(current())) << count;
    if (c.typing) {
      EXPECT_TRUE(ImGui::GetIO().WantTextInput) << count;
      EXPECT_EQ(editor->undoHistory.history.size(), 1u) << count << ": no step while the search is typed";
    }
    editor->cancel(Closed::Cancel);
    editor.reset();
  }
}

TEST_F(EditorHistoryTest, ALiveSavesTextIsMadeOffTheUiThreadAndSavesLandInTheOrderMade) {
  openAt(zelvhost::demoGraph());
  frames(2);
  std::mutex mutex;
  std::vector<std::thread::id> encodedOn;
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  // Whatever fails below, the held save is let go and ends before what it refers to does.
  struct Release {
    std::promise<void>& gate;
    GraphEditor& editor;
    bool released = false;
    void now() {
      if (!std::exchange(released, true)) gate.set_value();
      editor.liveSaver.wait();
    }
    ~Release() {
      now();
      source.encoding = nullptr;
    }
    FakeFrameSource& source;
  } release{gate, *editor, false, source};
  source.encoding = [&](const Graph&) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      encodedOn.push_back(std::this_thread::get_id());
    }
    // Held until the UI has edited on: a save made on the UI thread would not come back here.
    if (std::this_thread::get_id() != uiThread) open.wait();
  };

  flipBypass();
  now += 1.5;
  frames(1);
  const Graph first = current();
  ASSERT_TRUE(editor->liveSaver.busy()) << "the first live save is on its way";
  // A second edit while the first save's text is still being made, then a frame past the interval.
  flipBypass();
  now += 11.0;
  frames(2);
  const Graph second = current();
  ASSERT_FALSE(second.sameAs(first));
  EXPECT_TRUE(source.stored.empty()) << "nothing lands before its text is made";

  release.now();
  frames(1);  // stores the first, starts the second
  editor->liveSaver.wait();
  frames(1);
  ASSERT_EQ(source.stored.size(), 2u);
  EXPECT_TRUE(source.stored[0].sameAs(first)) << "the first save holds the graph as it was then";
  EXPECT_TRUE(source.stored[1].sameAs(second));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(encodedOn.size(), 2u);
  for (const std::thread::id& on : encodedOn) EXPECT_NE(on, uiThread);
}

TEST_F(EditorHistoryTest, ALiveSaveReachesTheEffectsGraph) {
  AcfRef<ScriptedEffect> effect{new ScriptedEffect()};
  effect->addInputs(1);
  AvxFrameSourceFacts facts;
  facts.sessionKey = source.key;
  AvxFrameSource effectFrames(effect.get(), facts);
  editor = std::make_unique<GraphEditor>(builtinCatalog(), zelvhost::demoGraph(), effectFrames, 0);
  editor->undoHistory.clock = [this] { return now; };
  frames(2);
  EXPECT_TRUE(effect->graph->written.empty());
  flipBypass();
  settle();
  std::string error;
  const std::optional<Graph> stored = decodeStateBlob(effect->graph->bytes, &error);
  ASSERT_TRUE(stored) << error;
  EXPECT_TRUE(stored->sameAs(current()));
  EXPECT_TRUE(effectFrames.liveSaved());
  editor.reset();  // before the frame source it refers to
}

TEST_F(EditorHistoryTest, CancelLeavesNoRecoveryFile) {
  openAt(zelvhost::demoGraph());
  flipBypass();
  settle();
  editor->recovery.writer.wait();
  ASSERT_FALSE(recoveryFiles().empty());
  editor->cancel(Closed::Cancel);
  editor.reset();
  EXPECT_TRUE(recoveryFiles().empty());
}

TEST_F(EditorHistoryTest, WindowEndedByTheHostIsOfferedBackAsClosedUnexpectedly) {
  const Graph edited = editAndEndWithoutOkOrCancel();
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  const std::string banner = recoveryBannerText(*editor->recovery.offer);
  EXPECT_EQ(banner.rfind("Zelvo closed unexpectedly while this effect was being edited (", 0), 0u) << banner;
  EXPECT_NE(banner.find(", 3 nodes)."), std::string::npos) << banner;  // the demo graph's effect nodes
  EXPECT_EQ(editor->recovery.offeredPath, slot(0));
  EXPECT_EQ(editor->recovery.recoveryPath, slot(1));

  // Restore brings the edit back as one step that Undo takes back.
  const HeadlessUi::Draw drawBanner = bannerDrawer();
  ui.frames(3, drawBanner);
  ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:restore", drawBanner));
  EXPECT_FALSE(editor->recovery.offer);
  EXPECT_TRUE(current().sameAs(edited));
  editor->undo();
  EXPECT_FALSE(firstBypassed());
}

TEST_F(EditorHistoryTest, DiscardDeletesTheOfferedAutosave) {
  editAndEndWithoutOkOrCancel();
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  const HeadlessUi::Draw drawBanner = bannerDrawer();
  ui.frames(3, drawBanner);
  ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:discard", drawBanner));
  EXPECT_FALSE(editor->recovery.offer);
  EXPECT_FALSE(fs::exists(slot(0)));
  EXPECT_FALSE(firstBypassed());
}

// Names the HOME of a session that is to die without its clean-up.
constexpr const char* kDyingSessionHome = "ZELVO_TEST_DYING_SESSION_HOME";

// The dying session runs in a program started afresh, not in a fork of this one: a fork keeps only
// the thread that made it, and the editor it opens would find the pools' and the renderer's other
// threads gone with their locks held. That program runs this same case, told by the variable to be
// the session that dies without any of its clean-up, as in a crash of the host, in the HOME given.
TEST_F(EditorHistoryTest, AHostCrashLeavesASlotOfferedAtTheNextOpening) {
  if (const char* dying = std::getenv(kDyingSessionHome)) {
    ::setenv("HOME", dying, 1);
    openAt(zelvhost::demoGraph());
    flipBypass();
    settle();
    editor->recovery.writer.wait();
    ::_exit(fs::exists(slot(0)) ? 0 : 1);
  }
  std::vector<std::string> env = {std::string(kDyingSessionHome) + "=" + home.path.string()};
  for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=EditorHistoryTest.AHostCrashLeavesASlotOfferedAtTheNextOpening";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the dying session left no autosave";
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  EXPECT_NE(recoveryBannerText(*editor->recovery.offer).find("closed unexpectedly"), std::string::npos);
}

TEST_F(EditorHistoryTest, AKeptOkLeavesNoOfferAndALostOneIsOfferedWithItsTime) {
  const std::string openedKey = source.key, savedKey = "fedcba9876543210";
  openAt(zelvhost::demoGraph());
  flipBypass();
  settle();
  const Graph saved = editor->graphForSave();
  const std::vector<fs::path> written = editor->markSaved(savedKey);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], slot(0));
  EXPECT_EQ(written[1], recoveryDirectory() / savedMarkerName(savedKey));
  editor.reset();
  EXPECT_TRUE(fs::exists(slot(0))) << "kept until the saved state is opened";

  // The host did not keep the saved state: the old state opens again and gets it offered.
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  EXPECT_FALSE(editor->recovery.offer->okAt.empty());
  const std::string banner = recoveryBannerText(*editor->recovery.offer);
  EXPECT_EQ(banner.rfind("On " + editor->recovery.offer->okAt + " OK saved 3 nodes into this effect", 0), 0u)
      << banner;
  editor.reset();  // the offer stays pending

  // The host kept it: opening the saved state drops the slot through the marker, offering nothing.
  source.key = savedKey;
  openAt(saved);
  EXPECT_FALSE(editor->recovery.offer);
  editor.reset();
  source.key = openedKey;
  EXPECT_FALSE(fs::exists(slot(0)));
  EXPECT_FALSE(fs::exists(recoveryDirectory() / savedMarkerName(savedKey)));
}

// A recovery file holds a stored graph like any other and is checked as every reader checks one:
// restored, a graph the model refuses would be saved into the effect, which would then not open.
// The banner says why it cannot be restored and offers only to discard it; the effect keeps its
// graph.
TEST_F(EditorHistoryTest, AnAutosaveTheGraphModelRefusesIsShownWithTheReasonAndNeverRestored) {
  for (const avxtest::BrokenGraph& broken : avxtest::brokenGraphs()) {
    SCOPED_TRACE(broken.what);
    const std::optional<Graph> graph = graphFromJson(broken.json);
    // A graph the JSON reader itself refuses (too many nodes) can't be held in a record at all: the
    // record's reader refuses it with the same sentence.
    if (!graph) continue;
    ASSERT_TRUE(writeRecoveryFile(makeRecoveryRecord(source.key, *graph, false), slot(0)));
    openAt(zelvhost::demoGraph());
    ASSERT_TRUE(editor->recovery.offer);
    EXPECT_EQ(editor->recovery.offerRefusal, broken.says);
    const std::string banner = recoveryBannerText(*editor->recovery.offer, editor->recovery.offerRefusal);
    EXPECT_NE(banner.find(" This autosave can't be restored: " + broken.says + "."), std::string::npos)
        << banner;
    const HeadlessUi::Draw drawBanner = bannerDrawer();
    ui.frames(3, drawBanner);
    EXPECT_FALSE(ui.clickAnchor(editor->uiPositions, "recovery:restore", drawBanner))
        << "no Restore to press";
    const std::size_t stored = source.stored.size();
    settle();
    settle(11.0);
    EXPECT_TRUE(current().sameAs(editor->openedGraph));
    EXPECT_EQ(source.stored.size(), stored) << "nothing was saved into the effect";
    ui.frames(3, drawBanner);
    ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:discard", drawBanner));
    EXPECT_FALSE(editor->recovery.offer);
    EXPECT_FALSE(fs::exists(slot(0)));
    editor.reset();
  }
}

// The text of a record whose graph has more nodes than a graph may have (5000, the Input and Output
// nodes counted).
std::string recordOfTooManyNodes(const std::string& key) {
  Graph graph = Graph::makeFilterGraph();
  while (graph.nodes.size() <= kMaxGraphNodes) {
    Node node;
    node.kind = NodeKind::Effect;
    node.plugin.id = "com.quenmark.Blur";
    graph.addNode(node);
  }
  return recoveryToJson(makeRecoveryRecord(key, graph, false));
}

// An autosave that does not read is what may be left of someone's work: the banner shows it with
// why it can't be restored and offers Discard, and the session's own autosaves go to a slot of
// their own, never over it, however many of them there are.
TEST_F(EditorHistoryTest, AnAutosaveThatDoesNotReadIsShownWithItsReasonAndNeverWrittenOver) {
  const std::string whole = recoveryToJson(makeRecoveryRecord(source.key, zelvhost::demoGraph(), false));
  // The record with its graph's first edge changed: each such record once stopped the editor (and
  // the host around it) at every opening.
  const auto withFirstEdge = [&](const std::function<void(nlohmann::json & edge)>& change) {
    nlohmann::json record = nlohmann::json::parse(whole);
    change(record["graph"]["edges"][0]);
    return record.dump();
  };
  const std::string ids = "expected a whole number from 0 to 4294967295, found ";
  const struct {
    const char* what;
    std::string text;
    std::string says;  // what the reason must say, when known by hand
  } cases[] = {
      {"a record cut short", whole.substr(0, whole.size() / 2), ""},
      {"a graph of more nodes than a graph may have", recordOfTooManyNodes(source.key), ""},
      {"not JSON at all", "hello", ""},
      {"an edge from the text \"1\"", withFirstEdge([](nlohmann::json& e) { e["from"] = "1"; }),
       "at graph.edges[0].from: " + ids + "a string (\"1\")"},
      {"an edge without its clip", withFirstEdge([](nlohmann::json& e) { e.erase("clip"); }),
       "at graph.edges[0].clip: expected a string, found nothing"},
      {"an edge that is a number", withFirstEdge([](nlohmann::json& e) { e = 4; }),
       "at graph.edges[0]: expected an object, found a number (4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;  // as the record's reader says it
    ASSERT_FALSE(recoveryFromJson(c.text, &reason));
    EXPECT_EQ(reason.substr(0, c.says.size()), c.says);
    for (const int unreadable : {1, 2}) {
      for (int i = 0; i < unreadable; ++i) writeText(slot(i), c.text);
      openAt(zelvhost::demoGraph());
      EXPECT_FALSE(editor->recovery.offer);
      ASSERT_EQ(editor->recovery.unreadable.size(), std::size_t(unreadable));
      EXPECT_EQ(editor->recovery.unreadable[0].path, slot(0));
      const std::string banner = unreadableBannerText(editor->recovery.unreadable[0]);
      EXPECT_NE(banner.find(printableText(reason)), std::string::npos) << banner;
      const HeadlessUi::Draw drawBanner = bannerDrawer();
      ui.frames(3, drawBanner);
      EXPECT_NE(testing::drawnGlyphs().find(testing::withoutSpaces("can't be read")), std::string::npos);
      EXPECT_EQ(editor->recovery.recoveryPath, slot(unreadable));

      // An edit is autosaved beside the unreadable slots, never over them.
      flipBypass();
      settle();
      editor->recovery.writer.wait();
      for (int i = 0; i < unreadable; ++i) EXPECT_EQ(readText(slot(i)), c.text) << "slot " << i;
      const std::optional<RecoveryRecord> autosaved = recoveryFromJson(readText(slot(unreadable)));
      ASSERT_TRUE(autosaved);
      EXPECT_TRUE(autosaved->graph.sameAs(current()));

      // Discard deletes it; the session keeps writing where it did.
      ui.frames(3, drawBanner);
      ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:discardUnreadable1", drawBanner));
      EXPECT_FALSE(fs::exists(slot(0)));
      EXPECT_EQ(editor->recovery.unreadable.size(), std::size_t(unreadable - 1));
      EXPECT_EQ(editor->recovery.recoveryPath, slot(unreadable));
      editor->cancel(Closed::Cancel);
      editor.reset();
      for (int i = 0; i <= unreadable; ++i) fs::remove(slot(i));
    }
  }
}

// Of two autosaves, one that can be restored is offered before a newer one that cannot.
TEST_F(EditorHistoryTest, ARestorableAutosaveGoesBeforeANewerRefusedOne) {
  const Graph edited = editAndEndWithoutOkOrCancel();
  fs::last_write_time(slot(0), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::optional<Graph> broken = graphFromJson(avxtest::brokenGraphs()[1].json);
  ASSERT_TRUE(broken);
  ASSERT_TRUE(writeRecoveryFile(makeRecoveryRecord(source.key, *broken, false), slot(1)));
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  EXPECT_EQ(editor->recovery.offerRefusal, "");
  EXPECT_EQ(editor->recovery.offeredPath, slot(0));
  EXPECT_TRUE(editor->recovery.offer->graph.sameAs(edited));
}

// The slots as a session of the same effect finds them after a crash that cut one record short:
// slot 0 cut short, slot 1 the record of a session killed before, offered back. Their texts.
struct CrashedSlots {
  std::string cut, offered;
};

// Whatever else the slots hold, a session writes its work into a slot of its own, however the
// window ends (or when the host is killed after an autosave), and never over a slot that does not
// read or one that is offered back with the banner left unanswered.
TEST_F(EditorHistoryTest, ASessionWritesItsWorkBesideAnUnreadableAndAnOfferedSlotHoweverItEnds) {
  editAndEndWithoutOkOrCancel();
  fs::rename(slot(0), slot(1));
  const CrashedSlots before{readText(slot(1)).substr(0, readText(slot(1)).size() / 2), readText(slot(1))};
  writeText(slot(0), before.cut);
  const std::string savedKey = "fedcba9876543210";
  const struct {
    const char* how;
    std::function<void()> end;
    bool okAt;
    bool restore = false;  // the banner answered with Restore before the edit
  } ends[] = {
      {"the host killed after the autosave", [] {}, false},
      {"the host killed after Restore and an edit", [] {}, false, true},
      {"ended by the host", [&] { editor->keepRecovery(false); }, false},
      {"OK whose save failed", [&] { editor->keepRecovery(true); }, true},
      {"OK saved",
       [&] {
         editor->graphForSave();
         const std::vector<fs::path> written = editor->markSaved(savedKey);
         ASSERT_FALSE(written.empty());
         EXPECT_EQ(written[0], slot(2));
       },
       true},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.how);
    writeText(slot(0), before.cut);
    writeText(slot(1), before.offered);
    openAt(zelvhost::demoGraph());
    ASSERT_TRUE(editor->recovery.offer);
    EXPECT_EQ(editor->recovery.offeredPath, slot(1));
    ASSERT_EQ(editor->recovery.unreadable.size(), 1u);
    EXPECT_EQ(editor->recovery.unreadable[0].path, slot(0));
    if (e.restore) {
      const HeadlessUi::Draw drawBanner = bannerDrawer();
      ui.frames(3, drawBanner);
      ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:restore", drawBanner));
    }
    flipBypass();
    settle();
    editor->recovery.writer.wait();
    const Graph edited = current();
    e.end();
    EXPECT_EQ(readText(slot(0)), before.cut);
    EXPECT_EQ(readText(slot(1)), before.offered);
    const std::optional<RecoveryRecord> written = recoveryFromJson(readText(slot(2)));
    ASSERT_TRUE(written) << "the session's work is nowhere on the disk";
    EXPECT_TRUE(written->graph.sameAs(edited));
    EXPECT_EQ(!written->okAt.empty(), e.okAt);
    editor.reset();
    fs::remove(slot(2));
    fs::remove(recoveryDirectory() / savedMarkerName(savedKey));
  }
}

// The same with the host killed: the next opening offers the work of the session killed last, still
// lists the slot that does not read, and writes over neither.
TEST_F(EditorHistoryTest, AHostKilledBesideAnUnreadableAndAnOfferedSlotHasItsWorkOfferedNext) {
  editAndEndWithoutOkOrCancel();
  fs::rename(slot(0), slot(1));
  const std::string offered = readText(slot(1)), cut = offered.substr(0, offered.size() / 2);
  writeText(slot(0), cut);
  openAt(zelvhost::demoGraph());
  flipBypass();
  editor->graph.nodes.back().name = "edited after the crash";
  editor->syncRenderer();
  settle();
  editor->recovery.writer.wait();
  // Killed, the session removes nothing: its files stay as the last write left them. (Without a
  // fork: the editor's threads run by now.)
  editor->recovery.keepRecoveryFiles = true;
  editor.reset();
  EXPECT_EQ(readText(slot(0)), cut);
  EXPECT_EQ(readText(slot(1)), offered);
  openAt(zelvhost::demoGraph());
  ASSERT_TRUE(editor->recovery.offer);
  EXPECT_EQ(editor->recovery.offeredPath, slot(2));
  EXPECT_EQ(editor->recovery.offer->graph.nodes.back().name, "edited after the crash");
  ASSERT_EQ(editor->recovery.unreadable.size(), 1u);
  EXPECT_EQ(editor->recovery.recoveryPath, slot(1)) << "the older record, no longer offered, is written next";
}

// With every slot holding something the session must not write over, the banner says so in a line
// that stays while it holds; the slot the user frees, or the one whose record Restore took back,
// takes the session's autosaves from then on, and the line goes.
TEST_F(EditorHistoryTest, WithNoFreeSlotTheBannerSaysSoUntilRestoreOrDiscardMakesRoom) {
  const std::string unreadable = "hello";
  const struct {
    const char* how;
    bool offered;  // the last slot holds a record offered back; else it too does not read
    const char* press;
    int freed;
  } cases[] = {
      {"Restore", true, "recovery:restore", kRecoverySlots - 1},
      {"Discard", false, "recovery:discardUnreadable1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.offered) {
      editAndEndWithoutOkOrCancel();
      fs::rename(slot(0), slot(kRecoverySlots - 1));
    }
    for (int i = 0; i < (c.offered ? kRecoverySlots - 1 : kRecoverySlots); ++i)
      writeText(slot(i), unreadable);
    openAt(zelvhost::demoGraph());
    EXPECT_TRUE(editor->recovery.recoveryPath.empty());
    const HeadlessUi::Draw drawBanner = bannerDrawer();
    flipBypass();
    settle();
    ui.frames(3, drawBanner);
    EXPECT_NE(testing::drawnGlyphs().find(testing::withoutSpaces("Your changes are not being autosaved")),
              std::string::npos);
    EXPECT_NE(testing::drawnGlyphs().find(testing::withoutSpaces("Discard one to make room")),
              std::string::npos);
    ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, c.press, drawBanner));
    EXPECT_EQ(editor->recovery.recoveryPath, slot(c.freed));
    settle();
    editor->recovery.writer.wait();
    settle();
    const std::optional<RecoveryRecord> written = recoveryFromJson(readText(slot(c.freed)));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->graph.sameAs(current()));
    for (int i = 0; i < kRecoverySlots; ++i)
      if (i != c.freed && fs::exists(slot(i))) {
        EXPECT_EQ(readText(slot(i)), unreadable) << "slot " << i;
      }
    ui.frames(3, drawBanner);
    EXPECT_EQ(testing::drawnGlyphs().find(testing::withoutSpaces("not being autosaved")), std::string::npos);
    editor->cancel(Closed::Cancel);
    editor.reset();
    for (int i = 0; i < kRecoverySlots; ++i) fs::remove(slot(i));
  }
}

// A Recovery folder the trust rule refuses (left open to every user) is used for nothing: a slot
// that stands there is listed once with the folder's reason, a slot that is not there is not listed
// at all, the banner says from the start that nothing is autosaved and why, nothing is written,
// and Discard says why it could not delete what it offered to.
TEST_F(EditorHistoryTest, ARefusedRecoveryFolderIsSaidOnceAndNoSlotIsMadeUpForIt) {
  const fs::path dir = recoveryDirectory();
  for (const bool withSlot : {false, true}) {
    SCOPED_TRACE(withSlot ? "a slot there" : "no slot there");
    fs::create_directories(dir);
    if (withSlot)
      writeText(slot(0), recoveryToJson(makeRecoveryRecord(source.key, zelvhost::demoGraph(), false)));
    fs::permissions(dir, fs::perms::all);
    const std::vector<fs::path> files = recoveryFiles();
    openAt(zelvhost::demoGraph());
    EXPECT_FALSE(editor->recovery.offer);
    EXPECT_TRUE(editor->recovery.recoveryPath.empty());
    ASSERT_EQ(editor->recovery.unreadable.size(), withSlot ? 1u : 0u);
    const std::string because = dir.string() + " is writable by every user";
    EXPECT_NE(editor->recovery.autosaveProblem.find(because), std::string::npos)
        << editor->recovery.autosaveProblem;
    flipBypass();
    settle();
    settle(6.0);
    editor->recovery.writer.wait();
    EXPECT_EQ(recoveryFiles(), files) << "nothing is written into that folder";
    const HeadlessUi::Draw drawBanner = bannerDrawer();
    ui.frames(3, drawBanner);
    const std::string glyphs = testing::drawnGlyphs();
    EXPECT_NE(glyphs.find(testing::withoutSpaces("Your changes are not being autosaved")), std::string::npos);
    if (withSlot) {
      EXPECT_EQ(editor->recovery.unreadable[0].path, slot(0));
      ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:discardUnreadable1", drawBanner));
      ASSERT_EQ(editor->recovery.unreadable.size(), 1u)
          << "Discard deleted nothing: the banner still shows it";
      ui.frames(2, drawBanner);
      EXPECT_NE(testing::drawnGlyphs().find(testing::withoutSpaces("Discard couldn't delete it")),
                std::string::npos);
      EXPECT_TRUE(fs::exists(slot(0)));
    }
    editor->cancel(Closed::Cancel);
    editor.reset();
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }
}

// A write that fails mid-session is said in the banner, and the line stays, frame after frame,
// until an autosave is written again.
TEST_F(EditorHistoryTest, AnAutosaveThatFailsIsSaidUntilOneIsWrittenAgain) {
  const fs::path dir = recoveryDirectory();
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  openAt(zelvhost::demoGraph());
  const HeadlessUi::Draw drawBanner = bannerDrawer();
  const auto saysNotAutosaved = [&] {
    ui.frames(2, drawBanner);
    return testing::drawnGlyphs().find(testing::withoutSpaces("Your changes are not being autosaved")) !=
           std::string::npos;
  };
  EXPECT_FALSE(saysNotAutosaved());
  fs::permissions(dir, fs::perms::all);
  flipBypass();
  settle();
  editor->recovery.writer.wait();
  settle();
  EXPECT_TRUE(saysNotAutosaved());
  EXPECT_NE(editor->recovery.autosaveProblem.find(dir.string() + " is writable by every user"),
            std::string::npos)
      << editor->recovery.autosaveProblem;
  EXPECT_TRUE(saysNotAutosaved()) << "the line stays";
  EXPECT_FALSE(fs::exists(slot(0)));

  // Tried again without a new change: the edit made while it failed is what is not on the disk.
  fs::permissions(dir, fs::perms::owner_all);
  settle(6.0);
  editor->recovery.writer.wait();
  settle();
  EXPECT_FALSE(saysNotAutosaved());
  ASSERT_TRUE(fs::exists(slot(0)));
  EXPECT_TRUE(recoveryFromJson(readText(slot(0)))->graph.sameAs(current()));
}

// Discard deletes what stands in the slot, whatever it is (a folder with files in it, a link), and
// the banner does not come back at the next opening; a link's target is left alone.
TEST_F(EditorHistoryTest, DiscardDeletesWhateverStandsInAnUnreadableSlot) {
  const fs::path outside = home.path / "mine.json";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a folder with files in it",
       [&] {
         writeText(slot(0) / "a.json", "x");
         writeText(slot(0) / "deeper" / "b.json", "y");
       }},
      {"a link to a file of the user's",
       [&] {
         writeText(outside, "kept");
         fs::create_directories(recoveryDirectory());
         fs::create_symlink(outside, slot(0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    openAt(zelvhost::demoGraph());
    ASSERT_EQ(editor->recovery.unreadable.size(), 1u);
    const HeadlessUi::Draw drawBanner = bannerDrawer();
    ui.frames(3, drawBanner);
    ASSERT_TRUE(ui.clickAnchor(editor->uiPositions, "recovery:discardUnreadable1", drawBanner));
    EXPECT_TRUE(editor->recovery.unreadable.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(slot(0))));
    editor->cancel(Closed::Cancel);
    editor.reset();
    openAt(zelvhost::demoGraph());
    EXPECT_TRUE(editor->recovery.unreadable.empty()) << "the banner is back";
    editor.reset();
  }
  EXPECT_EQ(readText(outside), "kept");
}

TEST_F(EditorHistoryTest, AnAutosaveEqualToTheOpenedGraphIsDroppedSilently) {
  openAt(zelvhost::demoGraph());
  editor->keepRecovery(false);  // the graph as opened
  editor.reset();
  ASSERT_TRUE(fs::exists(slot(0)));
  openAt(zelvhost::demoGraph());
  EXPECT_FALSE(editor->recovery.offer);
  EXPECT_FALSE(fs::exists(slot(0)));
}

TEST_F(EditorHistoryTest, NoSessionKeyMeansNoRecoveryAtAll) {
  source.key.clear();
  writeText(recoveryDirectory() / "old.json", "x");
  fs::last_write_time(recoveryDirectory() / "old.json",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));
  openAt(zelvhost::demoGraph());
  flipBypass();
  settle();
  editor->keepRecovery(false);
  EXPECT_TRUE(editor->markSaved("x").empty());
  editor.reset();
  EXPECT_EQ(recoveryFiles(), std::vector<fs::path>{"old.json"});
}

TEST_F(EditorHistoryTest, OpeningRemovesMonthOldRecoveryFiles) {
  writeText(recoveryDirectory() / "old.json", "x");
  writeText(recoveryDirectory() / "new.json", "x");
  fs::last_write_time(recoveryDirectory() / "old.json",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  openAt(zelvhost::demoGraph());
  EXPECT_EQ(recoveryFiles(), std::vector<fs::path>{"new.json"});
}

TEST_F(EditorHistoryTest, PreferencesAndSettingsReadBackAsDefaultsOrClamped) {
  writeText(supportDirectory() / "viewer.ini",
            "gamma=7\naspect=-3\nloop=2\ndual=yes\nautoV1=0\ngraphZoom=1.5\n");
  writeText(
      supportDirectory() / "settings.ini",
      "# mine\nscopesWidth=0.9\nscopesType=parade\nconfirmCancel=no\nwindowWidth=1280\nwindowHeight=0\n");
  openAt(zelvhost::demoGraph());
  EXPECT_EQ(editor->viewerTransform.gamma, 2);
  EXPECT_EQ(editor->aspect, 0);
  EXPECT_TRUE(editor->loop);
  EXPECT_FALSE(editor->dual);
  EXPECT_FALSE(editor->autoV1);
  EXPECT_FLOAT_EQ(editor->savedGraphZoom, 1.5f);
  EXPECT_FLOAT_EQ(editor->scopesWidth, 0.75f);
  EXPECT_EQ(editor->scopesType, 1);
  EXPECT_FALSE(editor->confirmCancel);
  int width = 0, height = 0;
  EXPECT_FALSE(editor->savedWindowSize(width, height)) << "a height of 0 is no size";

  // Only the texts that changed are written; the comment and the clamped width stay as they were.
  editor->scopesOpen = true;
  editor->saveSettings();
  EXPECT_EQ(readText(supportDirectory() / "settings.ini"),
            "# mine\nscopesWidth=0.9\nscopesType=parade\nconfirmCancel=no\nwindowWidth=1280\nwindowHeight=0\n"
            "scopesOpen=1\n");
  editor->saveWindowSize(0, 700);
  editor->saveWindowSize(1400, 860);
  ASSERT_TRUE(editor->savedWindowSize(width, height));
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1400, 860));
  writeText(supportDirectory() / "settings.ini", "# by hand\n");
  editor->saveWindowSize(1400, 860);  // the same size again: not written
  EXPECT_EQ(readText(supportDirectory() / "settings.ini"), "# by hand\n");

  editor->savePrefs();
  EXPECT_EQ(readText(supportDirectory() / "viewer.ini"),
            "gamma=2\nlegalToFull=0\naspect=0\nloop=1\ndual=0\nautoV1=0\nalphaView=0\ngraphZoom=1."
            "5\nkeyFilter=0\nlut=\n");
}

// A settings file past its bound (65536 bytes) is not one the editor wrote: it opens with the
// default settings, the popup says why, and nothing the user changes rewrites the file, which stays
// as it was, to the byte.
TEST_F(EditorHistoryTest, ASettingsFilePastItsBoundIsSaidInThePopupAndLeftAsItIs) {
  const fs::path file = supportDirectory() / "settings.ini";
  for (const std::size_t size : {std::size_t(60000), std::size_t(65537)}) {
    SCOPED_TRACE(size);
    const std::string first = "confirmCancel=0\n# ";
    const std::string text = first + std::string(size - first.size() - 1, 'c') + "\n";
    writeText(file, text);
    openAt(zelvhost::demoGraph());
    const bool past = size > 65536;
    EXPECT_EQ(editor->confirmCancel, past) << "the file's value holds only when it is read";
    EXPECT_EQ(editor->settingsState.fileProblem.empty(), !past) << editor->settingsState.fileProblem;
    editor->settingsState.openSettingsPopup = true;
    frames(2);
    EXPECT_EQ(testing::drawnGlyphs().find(testing::withoutSpaces("it is larger than 65536 bytes")) !=
                  std::string::npos,
              past);
    ASSERT_TRUE(click("settings:fitGraphOnResize"));
    editor->saveWindowSize(1400, 860);
    if (past) {
      EXPECT_EQ(readText(file), text);
      EXPECT_NE(editor->settingsState.fileProblem.find("settings.ini"), std::string::npos);
    } else {
      EXPECT_EQ(readSettingsFile(file).at("fitGraphOnResize"), "0");
    }
    editor->cancel(Closed::Cancel);
    editor.reset();
  }
}

// A file within its bound that a change would take past it: the change is not written, since the
// next window would then read none of the settings, and the popup says so. The file stays as it
// was, to the byte, and the next window reads every setting in it.
TEST_F(EditorHistoryTest, ASettingsChangeThatWouldPassTheBoundIsSaidInThePopupAndTheFileKept) {
  const fs::path file = supportDirectory() / "settings.ini";
  // 65530 bytes: "fitGraphOnResize=0\n" (19 bytes) or the window size would take it past 65536.
  const std::string settings = "confirmCancel=0\nscopesType=vectorscope\n";
  const std::string text = settings + "# " + std::string(65530 - settings.size() - 3, 'c') + "\n";
  ASSERT_EQ(text.size(), 65530u);
  writeText(file, text);
  openAt(zelvhost::demoGraph());
  EXPECT_FALSE(editor->confirmCancel);
  EXPECT_TRUE(editor->settingsState.fileProblem.empty()) << editor->settingsState.fileProblem;
  editor->settingsState.openSettingsPopup = true;
  frames(2);
  ASSERT_TRUE(click("settings:fitGraphOnResize"));
  EXPECT_FALSE(editor->fitGraphOnResize) << "the change holds in this window";
  frames(2);
  EXPECT_NE(
      testing::drawnGlyphs().find(testing::withoutSpaces(
          "is not rewritten, so these changes are not saved: with them it would be larger than 65536 bytes")),
      std::string::npos);
  EXPECT_TRUE(readText(file) == text) << "the file is as it was, to the byte";
  editor->saveWindowSize(1400, 860);
  EXPECT_TRUE(readText(file) == text) << "the file is as it was, to the byte";
  int width = 0, height = 0;
  EXPECT_FALSE(editor->savedWindowSize(width, height)) << "a size not written is not remembered";
  editor->cancel(Closed::Cancel);
  editor.reset();

  openAt(zelvhost::demoGraph());
  EXPECT_TRUE(editor->settingsState.fileProblem.empty()) << editor->settingsState.fileProblem;
  EXPECT_FALSE(editor->confirmCancel);
  EXPECT_EQ(editor->scopesType, 2);
  EXPECT_TRUE(editor->fitGraphOnResize) << "the change was not saved";
  EXPECT_TRUE(readText(file) == text) << "the file is as it was, to the byte";
}

TEST_F(EditorHistoryTest, SettingsPopupWritesWhatTheUserChanges) {
  openAt(zelvhost::demoGraph());
  editor->settingsState.openSettingsPopup = true;
  frames(2);
  ASSERT_TRUE(click("settings:confirmCancel"));
  EXPECT_FALSE(editor->confirmCancel);
  EXPECT_EQ(readSettingsFile(supportDirectory() / "settings.ini").at("confirmCancel"), "0");
  ASSERT_TRUE(click("settings:fitGraphOnResize"));
  EXPECT_EQ(readSettingsFile(supportDirectory() / "settings.ini").at("fitGraphOnResize"), "0");
  ASSERT_TRUE(click("settings:restore"));
  const SettingsMap file = readSettingsFile(supportDirectory() / "settings.ini");
  EXPECT_EQ(file.at("confirmCancel"), "1");
  EXPECT_EQ(file.at("fitGraphOnResize"), "1");
  EXPECT_TRUE(editor->confirmCancel);
}

}  // namespace
}  // namespace nuvrel::editor::testing
