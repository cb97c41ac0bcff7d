#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ChordOrders.h"
#include "engine/editor/core/EditorFonts.h"
#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel::editor {
namespace {

// A window with two buttons side by side, each recorded under its name.
struct TwoButtons {
  UiPositions positions;
  int applyClicks = 0;
  int resetClicks = 0;

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("panel");
    if (ImGui::Button("Apply")) ++applyClicks;
    noteUiPosition(positions, "panel:apply");
    ImGui::SameLine();
    if (ImGui::Button("Reset")) ++resetClicks;
    noteUiPosition(positions, "panel:reset");
    ImGui::End();
  }
};

TEST(HarnessTest, ClickAtANamedAnchorReachesThatButtonOnly) {
  HeadlessUi ui;
  TwoButtons panel;
  const auto draw = [&] { panel.draw(); };
  ui.frame(draw);
  ASSERT_TRUE(ui.clickAnchor(panel.positions, "panel:reset", draw));
  EXPECT_EQ(panel.resetClicks, 1);
  EXPECT_EQ(panel.applyClicks, 0);
  ASSERT_TRUE(ui.clickAnchor(panel.positions, "panel:apply", draw));
  EXPECT_EQ(panel.applyClicks, 1);
  EXPECT_EQ(panel.resetClicks, 1);
}

TEST(HarnessTest, AnchorsOfItemsNotDrawnLatelyAreUnknown) {
  HeadlessUi ui;
  TwoButtons panel;
  ui.frame([&] { panel.draw(); });
  ImVec2 centre;
  ui.frame(
      [&] { EXPECT_TRUE(uiPosition(panel.positions, "panel:apply", centre)) << "drawn the frame before"; });
  ui.frame([&] { EXPECT_FALSE(uiPosition(panel.positions, "panel:apply", centre)) << "two frames ago"; });
  EXPECT_FALSE(ui.clickAnchor(panel.positions, "panel:apply", [] {}));
  EXPECT_FALSE(ui.clickAnchor(panel.positions, "nowhere", [] {}));
}

TEST(HarnessTest, KeyChordsNeedExactlyTheirModifiers) {
  struct Case {
    im::KeyChord pressed;
    bool undo, redo, plainZ;
  };
  const Case cases[] = {
      {im::Mod_Ctrl | im::Key_Z, true, false, false},
      {im::Mod_Ctrl | im::Mod_Shift | im::Key_Z, false, true, false},
      {im::Key_Z, false, false, true},
      {im::Mod_Alt | im::Key_Z, false, false, false},
      {im::Mod_Ctrl | im::Key_Y, false, false, false},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    int undo = 0, redo = 0, plainZ = 0;
    const auto draw = [&] {
      ImGui::Begin("keys");
      if (im::shortcut(im::Mod_Ctrl | im::Key_Z, im::ShortcutFlags_RouteGlobal)) ++undo;
      if (im::shortcut(im::Mod_Ctrl | im::Mod_Shift | im::Key_Z, im::ShortcutFlags_RouteGlobal)) ++redo;
      if (im::isKeyChordPressed(im::Key_Z)) ++plainZ;
      ImGui::End();
    };
    ui.frame(draw);
    ui.pressChord(c.pressed, draw);
    EXPECT_EQ(undo, c.undo ? 1 : 0) << c.pressed;
    EXPECT_EQ(redo, c.redo ? 1 : 0) << c.pressed;
    EXPECT_EQ(plainZ, c.plainZ ? 1 : 0) << c.pressed;
  }
}

// A held key acts once for its press and once for each of the window system's repeats, however
// long the frames take: the UI's own clock repeats nothing (on a slow frame it turned a short
// press into several). The script: "+" press, "*" a repeat from the window system, "-" release,
// "|" a frame.
TEST(HarnessTest, HeldKeysRepeatOnlyOnTheWindowSystemsRepeats) {
  struct Case {
    const char* script;
    int repeats;  // the window system's repeats in the script
  };
  const Case cases[] = {
      {"+|||-|", 0},          // held over four frames
      {"+||*|||*|*|-|", 3},   // held, with three repeats
      {"+*||-|", 1},          // a repeat queued behind the press
      {"+|*|*|*|*|*|-|", 5},  // a repeat each frame
  };
  for (const float frameTime : {1.0f / 60.0f, 0.3f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.script) + " at " + std::to_string(frameTime) + " s a frame");
      HeadlessUi ui;
      ui.setFrameTime(frameTime);
      int once = 0, repeating = 0, arrowSteps = 0;
      char text[16] = "abcdefgh";
      const auto draw = [&] {
        ImGui::Begin("keys");
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##text", text, sizeof(text));
        if (im::shortcut(im::Mod_Ctrl | im::Key_Z, im::ShortcutFlags_RouteGlobal)) ++once;
        if (im::shortcut(im::Mod_Ctrl | im::Key_Z, im::ShortcutFlags_RouteGlobal | im::ShortcutFlags_Repeat))
          ++repeating;
        if (im::isKeyPressed(im::Key_RightArrow, true)) ++arrowSteps;
        ImGui::End();
      };
      ui.frames(3, draw);  // the field has the keyboard
      ui.pressChord(im::Key_End, draw);
      // Ctrl+Z, then the same script for Backspace in the field and for the Right arrow.
      for (const im::Key key : {im::Key_Z, im::Key_Backspace, im::Key_RightArrow}) {
        if (key == im::Key_Z) ui.keyState(im::Key_LeftCtrl, true);
        for (const char* step = c.script; *step != 0; ++step) {
          if (*step == '|') ui.frame(draw);
          if (*step == '+' || *step == '-') ui.keyState(key, *step == '+');
          if (*step == '*') ui.keyRepeat(key);
        }
        if (key == im::Key_Z) ui.keyState(im::Key_LeftCtrl, false);
        ui.frames(2, draw);
      }
      EXPECT_EQ(once, 1);
      EXPECT_EQ(repeating, 1 + c.repeats);
      EXPECT_EQ(std::string(text), std::string("abcdefgh", std::size_t(8 - 1 - c.repeats)))
          << "Backspace took one character a press or repeat";
      EXPECT_EQ(arrowSteps, 1 + c.repeats);
    }
  }
}

// Items a user reaches with the keyboard alone, counting what they do: checkboxes, a drag field
// whose number Enter lets the user type, a multi-line text field and two popups, one over the other.
struct KeyboardPanel {
  enum class First { Checkbox, Drag, Notes };
  First first = First::Checkbox;
  bool checks[6] = {};
  int toggles = 0;
  int drag = 5;
  int dragEntries = 0;      // times the drag field started taking typing
  bool dragTyping = false;  // the drag field takes typing now
  char notes[64] = "";
  bool openPopups = false;
  int popupsOpen = 0;
  int focused = -1;  // the index of the item with the keyboard focus, top down

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(400, 500));
    ImGui::Begin("panel");
    focused = -1;
    int index = 0;
    const auto noteFocus = [&] {
      if (ImGui::IsItemFocused()) focused = index;
      ++index;
    };
    if (first == First::Drag) {
      ImGui::DragInt("##drag", &drag);
      if (ImGui::IsItemActivated()) ++dragEntries;
      dragTyping = ImGui::IsItemActive() && im::textFieldActive();
      noteFocus();
    } else if (first == First::Notes) {
      if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
      ImGui::InputTextMultiline("##notes", notes, sizeof(notes));
      noteFocus();
    }
    for (bool& check : checks) {
      const std::string label = "check " + std::to_string(index);
      if (ImGui::Checkbox(label.c_str(), &check)) ++toggles;
      noteFocus();
    }
    drawPopups();
    ImGui::End();
  }

  void drawPopups() {
    popupsOpen = 0;
    if (openPopups) ImGui::OpenPopup("outer");
    if (ImGui::BeginPopup("outer")) {
      ++popupsOpen;
      ImGui::TextUnformatted("outer");
      if (openPopups) ImGui::OpenPopup("inner");
      if (ImGui::BeginPopup("inner")) {
        ++popupsOpen;
        ImGui::TextUnformatted("inner");
        ImGui::EndPopup();
      }
      // As the editor's own popups close on Escape; the navigation closes the inner one.
      if (im::escapeClosesPopup()) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    openPopups = false;
  }
};

// Space, Enter and Escape, read by the navigation as Activate, Input and Cancel, act once per press
// however long they are held; the arrows move the focus a step for the press and for each frame the
// window system's repeats reach; a text field that had the keyboard when Enter went down takes
// every repeat that reaches it. Frames take 300 ms and nine repeats come while one is drawn, as in
// a 4K editor while its cache fills. The script: "+" press, "*" a repeat, "-" release, "|" a frame.
TEST(HarnessTest, HeldNavigationKeysActOncePerPressAndArrowsStepOnceAFrame) {
  using First = KeyboardPanel::First;
  const std::string heldThreeFrames = "+|*********|*********|*********|-||";
  struct Case {
    const char* what;
    First first;
    bool popups;
    im::Key key;
    std::string script;
    int (*measure)(const KeyboardPanel&);
    int expected;  // the change in what is measured, counted by hand from the script
  };
  const auto toggles = [](const KeyboardPanel& p) { return p.toggles; };
  const auto entries = [](const KeyboardPanel& p) { return p.dragEntries; };
  const auto typing = [](const KeyboardPanel& p) { return int(p.dragTyping); };
  const auto closed = [](const KeyboardPanel& p) { return 2 - p.popupsOpen; };
  const auto focus = [](const KeyboardPanel& p) { return p.focused; };
  const auto lines = [](const KeyboardPanel& p) { return int(std::count(p.notes, p.notes + 64, '\n')); };
  const Case cases[] = {
      {"Space held on a checkbox toggles it once", First::Checkbox, false, im::Key_Space, heldThreeFrames,
       toggles, 1},
      {"Space tapped within one frame", First::Checkbox, false, im::Key_Space, "+-||", toggles, 1},
      {"Space tapped twice, frames apart", First::Checkbox, false, im::Key_Space, "+|-|||+|-||", toggles, 2},
      {"Enter held on a drag field starts its typing once", First::Drag, false, im::Key_Enter,
       heldThreeFrames, entries, 1},
      {"Enter held on a drag field leaves it taking typing", First::Drag, false, im::Key_Enter,
       heldThreeFrames, typing, 1},
      {"Escape held over two popups closes one", First::Checkbox, true, im::Key_Escape, heldThreeFrames,
       closed, 1},
      {"Down held moves a step for its press and one a frame of repeats", First::Checkbox, false,
       im::Key_DownArrow, heldThreeFrames, focus, 4},
      {"Enter held in a multi-line field makes a line for its press and one a frame of repeats", First::Notes,
       false, im::Key_Enter, heldThreeFrames, lines, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessUi ui;
    ui.setFrameTime(0.3f);
    KeyboardPanel panel;
    panel.first = c.first;
    const auto draw = [&] { panel.draw(); };
    ui.frames(2, draw);
    if (c.first != First::Notes) {
      // Down shows the focus (on the second item: the window's first is taken as focused), Up
      // brings it to the first.
      ui.pressChord(im::Key_DownArrow, draw);
      ui.pressChord(im::Key_UpArrow, draw);
      ASSERT_EQ(panel.focused, 0);
    }
    if (c.popups) {
      panel.openPopups = true;
      ui.frames(2, draw);
      ASSERT_EQ(panel.popupsOpen, 2);
    }
    const int before = c.measure(panel);
    for (const char step : c.script) {
      if (step == '|') ui.frame(draw);
      if (step == '+' || step == '-') ui.keyState(c.key, step == '+');
      if (step == '*') ui.keyRepeat(c.key);
    }
    EXPECT_EQ(c.measure(panel) - before, c.expected);
  }
}

// A window with a text field and a button, each recorded under its name, and a shortcut of the
// window (Ctrl+D) that counts its firings.
struct NameForm {
  UiPositions positions;
  char text[32] = "";
  int fired = 0;

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("form");
    ImGui::InputText("##name", text, sizeof(text));
    noteUiPosition(positions, "form:name");
    ImGui::Button("Other");
    noteUiPosition(positions, "form:other");
    if (im::shortcut(im::Mod_Ctrl | im::Key_D)) ++fired;
    ImGui::End();
  }
};

TEST(HarnessTest, FocusedShortcutWaitsWhileATextFieldTakesTheTyping) {
  HeadlessUi ui;
  NameForm form;
  const auto draw = [&] { form.draw(); };
  ui.frame(draw);
  ASSERT_TRUE(ui.clickAnchor(form.positions, "form:other", draw));
  ui.pressChord(im::Mod_Ctrl | im::Key_D, draw);
  EXPECT_EQ(form.fired, 1) << "the window has the focus";
  ASSERT_TRUE(ui.clickAnchor(form.positions, "form:name", draw));
  ui.typeText("ab");
  ui.frame(draw);
  ui.pressChord(im::Mod_Ctrl | im::Key_D, draw);
  EXPECT_EQ(form.fired, 1) << "the text field has the keyboard";
  EXPECT_STREQ(form.text, "ab");
}

// A text field's own chords (Ctrl+A selects everything, typing then replaces it) act when Ctrl was
// down as their key went down, and only then, whatever order the frames get the releases in.
TEST(HarnessTest, TextFieldsReadChordsWithTheModifiersHeldWhenTheirKeyWentDown) {
  for (const testing::ChordOrder& order : testing::kChordOrders) {
    SCOPED_TRACE(order.script);
    HeadlessUi ui;
    NameForm form;
    std::strcpy(form.text, "abc");
    const auto draw = [&] { form.draw(); };
    const auto drain = [&] {
      while (ui.inputWaiting()) ui.frame(draw);
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.clickAnchor(form.positions, "form:name", draw));
    ui.pressChord(im::Key_End, draw);
    testing::playChordOrder(
        order, im::Key_A, [&](im::Key key, bool down) { ui.keyState(key, down); }, [&] { ui.frame(draw); });
    drain();
    ui.typeText("x");
    drain();
    ui.frame(draw);
    EXPECT_STREQ(form.text, order.acts ? "x" : "abcx");
  }
}

TEST(HarnessTest, FontsPushedBySizeNestAndComeBack) {
  HeadlessUi ui;
  ui.frame([] {
    ImGui::Begin("fonts");
    ImFont* bold = findFont(kBoldFontName);
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(findFont(kRegularFontName), nullptr);
    EXPECT_EQ(ImGui::GetFont(), findFont(kRegularFontName)) << "the regular face is the default";
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kUiFontSize);
    im::pushFont(bold, kUiFontSize * 1.25f);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kUiFontSize * 1.25f);
    EXPECT_STREQ(ImGui::GetFont()->GetDebugName(), kBoldFontName);
    im::pushFont(nullptr, 9.0f);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 9.0f);
    EXPECT_STREQ(ImGui::GetFont()->GetDebugName(), kBoldFontName) << "null keeps the current face";
    im::popFont();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kUiFontSize * 1.25f) << "the outer size comes back";
    const float wide = ImGui::CalcTextSize("Settings").x;
    im::popFont();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kUiFontSize);
    EXPECT_LT(ImGui::CalcTextSize("Settings").x, wide);
    ImGui::End();
  });
}

TEST(HarnessTest, AutoResizingChildTakesItsContentsHeight) {
  HeadlessUi ui;
  int lines = 3;
  float height = 0.0f;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 600));
    ImGui::Begin("outer");
    im::beginChild("##box", ImVec2(0, 0), im::ChildFlags_AutoResizeY | im::ChildFlags_Borders);
    for (int i = 0; i < lines; ++i) ImGui::Text("line %d", i);
    im::endChild();
    height = ImGui::GetItemRectSize().y;
    ImGui::End();
  };
  ui.frames(2, draw);
  const float three = height;
  lines = 6;
  ui.frames(2, draw);
  const float six = height;
  const float step = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_NEAR(six - three, 3 * step, 0.5f);
  EXPECT_NEAR(three, 3 * step - ImGui::GetStyle().ItemSpacing.y + 2 * ImGui::GetStyle().WindowPadding.y,
              0.5f);
}

TEST(HarnessTest, TooltipWaitsForTheHoverDelay) {
  HeadlessUi ui;
  UiPositions positions;
  int shown = 0;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("tips");
    ImGui::Button("Hover me");
    noteUiPosition(positions, "tips:button");
    if (im::beginItemTooltip()) {
      ++shown;
      ImGui::TextUnformatted("tip");
      ImGui::EndTooltip();
    }
    ImGui::End();
  };
  ui.frame(draw);
  ImVec2 centre;
  ui.frame([&] { ASSERT_TRUE(uiPosition(positions, "tips:button", centre)); });
  ui.mouseMove(centre);
  // Each frame is 1/60 s: the short delay (0.15 s) has passed after nine or ten frames.
  const int delayFrames = int(std::ceil(im::extraStyle().HoverDelayShort * 60.0f));
  ui.frames(delayFrames - 1, draw);
  EXPECT_EQ(shown, 0);
  ui.frames(3, draw);
  EXPECT_GT(shown, 0);
  ui.mouseMove(ImVec2(900, 900));
  shown = 0;
  ui.frames(2, draw);
  EXPECT_EQ(shown, 0);
}

TEST(HarnessTest, SeparatorTextTakesALineAndDrawsRule) {
  HeadlessUi ui;
  float before = 0, after = 0;
  int vertices = 0;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("sep");
    before = ImGui::GetCursorPosY();
    const int start = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    im::separatorText("Section");
    vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size - start;
    after = ImGui::GetCursorPosY();
    ImGui::End();
  });
  const im::ExtraStyle& style = im::extraStyle();
  EXPECT_NEAR(after - before,
              ImGui::GetTextLineHeight() + 2 * style.SeparatorTextPadding.y + ImGui::GetStyle().ItemSpacing.y,
              0.5f);
  EXPECT_GT(vertices, 4 * 7) << "the two rule pieces and the glyphs";
}

}  // namespace
}  // namespace nuvrel::editor
