#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "ChordOrders.h"
#include "EditorFixture.h"
#include "engine/editor/core/FrameInput.h"
#include "engine/editor/core/PrefsFiles.h"
#include "engine/model/Settings.h"
#include "engine/trust/StoredFiles.h"
#include "platform/window/InputQueue.h"

namespace nuvrel::editor::testing {
namespace {

// Counts the times a file is written, as the kernel tells them, from the moment it is made. Every
// write the editor makes is a new file renamed over the old one, so a rename onto the name is one
// write; the new file's closing may come before the rename or after it, under either name, and
// is not counted. The rename's other half is watched too, so that the kernel, which merges an
// event into an identical one still unread, never folds two renames into one.
class FileWrites {
 public:
  explicit FileWrites(const std::filesystem::path& file) : name_(file.filename().string()) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FileWrites() {
    if (fd_ >= 0) close(fd_);
  }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  bool watching() const { return fd_ >= 0; }
  // The writes so far. The kernel queues an event as the write happens, so none is still to come.
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof(buffer));
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) ++writes_;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return writes_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int writes_ = 0;
};

// The editor fed as its window feeds it: keys, the pointer and the buttons all come through the
// queue the window's callbacks fill, so that a click queued behind a key waits as it would there.
// Frames take 300 ms, as a 4K editor's while its cache fills, and the window system repeats a held
// key about 30 times a second: nine repeats come while one frame is drawn.
class HeldKeysTest : public EditorFixture {
 protected:
  void windowFrame() {
    ImGui::SetCurrentContext(ui.context());
    ImGui::GetIO().DeltaTime = 0.3f;
    feed.beginFrame();
    ImGui::NewFrame();
    editor->draw(textures);
    ImGui::Render();
    feed.endFrame();
  }
  void push(window::InputKind kind, int code, bool down, bool repeat = false) {
    window::InputEvent event{kind, code, down};
    event.repeat = repeat;
    queue.push(event);
  }
  void pointAt(const std::string& anchor) {
    ImVec2 at;
    ASSERT_TRUE(uiPosition(editor->uiPositions, anchor, at)) << anchor;
    pointAt(at);
  }
  void pointAt(ImVec2 at) {
    ui.mouseMove(at);  // where the window's back end puts the pointer before the first move comes
    window::InputEvent move{window::InputKind::Move};
    move.x = at.x;
    move.y = at.y;
    queue.push(move);
  }
  // "+" press, "*" a repeat, "-" release, "c" a click of the left button, "|" a frame.
  void play(im::Key key, const std::string& script) {
    for (const char step : script) {
      if (step == '|') windowFrame();
      if (step == '+' || step == '-') push(window::InputKind::Key, key, step == '+');
      if (step == '*') push(window::InputKind::Key, key, true, true);
      if (step == 'c') {
        push(window::InputKind::Button, 0, true);
        push(window::InputKind::Button, 0, false);
      }
    }
  }
  // Frames until the queue has handed on everything, and one more for what the last one started.
  void drainQueue() {
    while (!queue.empty()) windowFrame();
    windowFrame();
  }
  int openPopups() const { return ImGui::GetCurrentContext()->OpenPopupStack.Size; }
  // A new editor in the same UI: nothing the previous one opened stays open over it, and nothing
  // queued for it is left.
  void reopen(int startFrame) {
    while (!queue.empty()) queue.takeFrame();
    ImGui::SetCurrentContext(ui.context());
    if (openPopups() > 0) ImGui::ClosePopupToLevel(0, false);
    open(zelvhost::demoGraph(), startFrame);
    frames(2);
  }

  window::InputQueue queue;
  FrameInput feed{queue};
};

const std::string kNine = "*********";

// The playhead steps once for the press and once for each frame that a repeat reaches, and never
// after the frame that takes the release, however many repeats came while the frames were drawn.
TEST_F(HeldKeysTest, ArrowsHeldOverTheViewerStopAtTheirRelease) {
  struct Case {
    const char* what;
    im::Key key;
    std::string script;
    int steps;  // counted by hand: the press, and a repeat for each frame drawn while held
  };
  const Case cases[] = {
      {"Right held across four frames", im::Key_RightArrow, "+|" + kNine + "|" + kNine + "|" + kNine + "|-|",
       4},
      {"Left held across four frames", im::Key_LeftArrow, "+|" + kNine + "|" + kNine + "|" + kNine + "|-|",
       -4},
      {"Right released while nine repeats wait", im::Key_RightArrow, "+|" + kNine + "-|", 1},
      {"Right tapped within one frame", im::Key_RightArrow, "+-||", 1},
      {"Right tapped three times, a second apart", im::Key_RightArrow, "+|-|||+|-|||+|-|||", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopen(20);
    pointAt("viewer:1");
    windowFrame();
    play(c.key, c.script);
    EXPECT_EQ(editor->currentFrame - 20, c.steps);
    EXPECT_FALSE(ImGui::IsKeyDown(c.key)) << "the release has reached a frame";
    EXPECT_TRUE(queue.empty()) << "nothing waits behind the release";
    play(c.key, "|||");
    EXPECT_EQ(editor->currentFrame - 20, c.steps) << "no step after the release";
  }
}

// A click right behind the release of a held key acts in the frames that follow the release, not
// after the repeats that came while the key was held.
TEST_F(HeldKeysTest, AClickBehindAReleasedHeldKeyIsNotHeldUp) {
  for (const im::Key key : {im::Key_RightArrow, im::Key_Space, im::Key_DownArrow}) {
    SCOPED_TRACE(key);
    reopen(20);
    pointAt("viewer:1");
    windowFrame();
    play(key, "+|" + kNine + "|" + kNine);
    pointAt("footer:settings");
    play(key, "-c||");  // the release with the press, then the button's release
    windowFrame();      // the popup opens in the frame after the click
    EXPECT_TRUE(editor->settingsState.settingsPopupOpen);
    EXPECT_TRUE(queue.empty());
  }
}

// Two redo taps queued right behind the release of an arrow held over the viewer both act, in
// the frames right after the release: the window system sends each tap as Ctrl, Shift and Z down,
// then up, and a frame takes one change of each key.
TEST_F(HeldKeysTest, RedoTappedTwiceRightAfterAHeldArrowsReleaseActsTwice) {
  reopen(20);
  double now = 0.0;
  editor->undoHistory.clock = [&now] { return now; };
  const GraphEditor::PluginEntry* blur = editor->pluginEntry("com.quenmark.Blur");
  ASSERT_NE(blur, nullptr);
  for (int i = 0; i < 2; ++i) {
    editor->addNode(*blur);
    now += 1.5;
    windowFrame();
  }
  const std::size_t top = editor->graph.nodes.size();
  const auto chord = [&](bool shift, bool down) {
    if (down) push(window::InputKind::Key, im::Key_LeftCtrl, true);
    if (down && shift) push(window::InputKind::Key, im::Key_LeftShift, true);
    push(window::InputKind::Key, im::Key_Z, down);
    if (!down && shift) push(window::InputKind::Key, im::Key_LeftShift, false);
    if (!down) push(window::InputKind::Key, im::Key_LeftCtrl, false);
  };
  for (int i = 0; i < 2; ++i) {
    chord(false, true);
    windowFrame();
    chord(false, false);
    windowFrame();
    now += 1.5;
  }
  ASSERT_EQ(editor->graph.nodes.size(), top - 2) << "two steps undone";
  pointAt("viewer:1");
  play(im::Key_RightArrow, "+|" + kNine + "|" + kNine);
  push(window::InputKind::Key, im::Key_RightArrow, false);
  for (int i = 0; i < 2; ++i) {
    chord(true, true);
    chord(true, false);
  }
  // The release and the first tap's press; its release; the second's press; its release.
  play(im::Key_RightArrow, "||||");
  EXPECT_EQ(editor->graph.nodes.size(), top) << "both redos acted";
  EXPECT_EQ(editor->currentFrame, 22) << "the press, and a repeat in the one frame drawn while held";
  EXPECT_TRUE(queue.empty());
}

// The Settings popup reached as a user reaches it: the gear clicked, Down to a checkbox. Space
// held there toggles the checkbox once and the settings file is written once, however long it is
// held; taps each act. (The navigation's other keys held are checked in the harness's tests.)
TEST_F(HeldKeysTest, SpaceHeldOnASettingsCheckboxTogglesItOnce) {
  struct Case {
    const char* what;
    std::string script;
    bool toggled;
    int writes;  // of the settings file
  };
  const Case cases[] = {
      {"held across six frames",
       "+|" + kNine + "|" + kNine + "|" + kNine + "|" + kNine + "|" + kNine + "|-||", true, 1},
      {"released while nine repeats wait", "+|" + kNine + "-||", true, 1},
      {"tapped within one frame", "+-||", true, 1},
      {"tapped twice, frames apart", "+|-|||+|-||", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopen(0);
    FileWrites writes(settingsPath());
    ASSERT_TRUE(writes.watching()) << std::strerror(errno);
    const SettingsMap before = editor->settingsValues();
    ASSERT_TRUE(click("footer:settings"));
    frames(2);
    ASSERT_TRUE(editor->settingsState.settingsPopupOpen);
    play(im::Key_DownArrow, "+|-|");
    play(im::Key_Space, c.script);
    EXPECT_EQ(changedSettings(editor->settingsValues(), before).size(), c.toggled ? 1u : 0u);
    EXPECT_EQ(writes.count(), c.writes);
    EXPECT_TRUE(editor->settingsState.settingsPopupOpen);
    EXPECT_EQ(changedSettings(readSettingsFile(settingsPath()), editor->settingsValues()), SettingsMap{})
        << "the file holds what the editor shows";
  }
}

// A chord acts when Ctrl was down as its key went down, and only then, wherever Ctrl's release falls
// among the frames: the window system may hand over the key's press, Ctrl's release and the key's
// release between two frames in any order. Ctrl+D duplicates the selected node, Ctrl+Z undoes.
TEST_F(HeldKeysTest, ChordsActWithTheModifiersHeldWhenTheirKeyWentDown) {
  for (const ChordOrder& order : kChordOrders) {
    for (const im::Key key : {im::Key_D, im::Key_Z}) {
      SCOPED_TRACE(std::string(order.script) + (key == im::Key_D ? " duplicating" : " undoing"));
      reopen(0);
      double now = 0.0;
      editor->undoHistory.clock = [&now] { return now; };
      const GraphEditor::PluginEntry* blur = editor->pluginEntry("com.quenmark.Blur");
      ASSERT_NE(blur, nullptr);
      editor->addNode(*blur);  // a step to undo, selected to be duplicated
      const std::uint32_t added = editor->selectedNode;
      now += 1.5;
      windowFrame();
      ImVec2 title;
      ASSERT_TRUE(editor->nodeTitlePosition(added, title));
      pointAt(title);  // the graph takes keys while the pointer is over it
      drainQueue();
      ASSERT_EQ(editor->selectedEffectNodes(), std::vector<std::uint32_t>{added});
      now += 1.5;
      const std::size_t before = editor->graph.nodes.size();
      playChordOrder(
          order, key, [&](im::Key k, bool down) { push(window::InputKind::Key, k, down); },
          [&] { windowFrame(); });
      drainQueue();
      const int change = key == im::Key_D ? 1 : -1;
      EXPECT_EQ(int(editor->graph.nodes.size()) - int(before), order.acts ? change : 0);
    }
  }
}

// One Escape closes only the innermost popup: with the "Scopes measure" list open over Settings, the
// list; the next, Settings. Each by a tap and by a hold.
TEST_F(HeldKeysTest, EscapeClosesOnlyTheInnermostPopup) {
  for (const char* escape : {"+|-|", "+|*********|*********|-|"}) {
    SCOPED_TRACE(escape);
    reopen(0);
    const int source = editor->scopesSource;
    ASSERT_TRUE(click("footer:settings"));
    frames(2);
    ASSERT_TRUE(click("settings:scopesSource"));
    frames(2);
    ASSERT_EQ(openPopups(), 2) << "the list is open over Settings";
    play(im::Key_Escape, escape);
    drainQueue();
    EXPECT_EQ(openPopups(), 1);
    EXPECT_TRUE(editor->settingsState.settingsPopupOpen);
    play(im::Key_Escape, escape);
    drainQueue();
    EXPECT_EQ(openPopups(), 0);
    EXPECT_FALSE(editor->settingsState.settingsPopupOpen);
    EXPECT_EQ(editor->scopesSource, source) << "closing the list chose nothing";
  }
}

}  // namespace
}  // namespace nuvrel::editor::testing
