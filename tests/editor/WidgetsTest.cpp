/*
 * Plays mouse and keyboard input against the editor's widgets in a headless UI and checks the
 * values, change counts and geometry that result. Panels and draw lambdas submit the widgets anew
 * each frame and record their rectangles, which later input is aimed at. A test that uses the
 * pointer therefore draws one frame first. Tables of cases drive many of the tests, with a new
 * headless UI for each case so that no focus, key or click state carries over.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <climits>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "engine/editor/core/HeadlessUi.h"
#include "engine/editor/kit/Widgets.h"
#include "tests/model/CommaLocale.h"

namespace nuvrel::editor {
namespace {

// One slider row of a chosen width in a window, and a button elsewhere to click away to.
struct SliderPanel {
  bool isInt = false;
  double value = 0.5;
  int intValue = 0;
  // These limits are apart from the slider's own track of 0 to 1 (0 to 100 for ints). The defaults
  // also fit a 32-bit int, so draw() can convert them; limits given to an int case must fit as
  // well.
  double lo = -1e9, hi = 1e9;
  std::optional<double> defaultValue;
  // Measured in text line heights, so the row keeps its proportions whatever the font size.
  float widthInLines = 30.0f;

  // Counts the frames in which the widget reported a change, which shows up a commit reported
  // twice as well as one not reported.
  int changes = 0;
  ImVec2 rowMin, rowMax, elsewhere;
  float fieldWidth = 0.0f;
  // Zero while no value field has the keyboard.
  ImGuiID activeField = 0;
  // Empty when no number can be read from an entry in progress.
  std::optional<double> typed;

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 300));
    ImGui::Begin("sliders", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::SetNextItemWidth(widthInLines * ImGui::GetTextLineHeight());
    const bool changed = isInt ? ui::sliderInt("Value", intValue, 0, 100, int(lo), int(hi))
                               : ui::sliderDouble("Value", value, 0.0, 1.0, lo, hi, defaultValue);
    if (changed) ++changes;
    // ImGui's item rectangle belongs to the last item submitted, so it must be read before the
    // button below replaces it.
    rowMin = ImGui::GetItemRectMin();
    rowMax = ImGui::GetItemRectMax();
    activeField = ui::activeValueField();
    double number = 0.0;
    typed = ui::typedValue(activeField, number) ? std::optional<double>(number) : std::nullopt;
    fieldWidth = ui::valueFieldWidth();
    ImGui::Button("Elsewhere");
    elsewhere = ImGui::GetItemRectMin();
    // Moves the point a little inside the button, since the corner itself lies on its edge.
    elsewhere.x += 4;
    elsewhere.y += 4;
    ImGui::End();
  }
  // The field sits at the right end of the row, so its middle is found from the right edge. The
  // result has meaning once draw() has run.
  ImVec2 field() const { return ImVec2(rowMax.x - fieldWidth / 2, (rowMin.y + rowMax.y) / 2); }
  // A point on the slider part at `fraction` of its width (the whole row when it has no field).
  ImVec2 onSlider(float fraction, bool hasField) const {
    // With a row from 0 to 400, a field 60 wide and a spacing of 4, the slider ends at 336, and a
    // fraction of 0.75 gives x = 252.
    const float end = hasField ? rowMax.x - fieldWidth - ImGui::GetStyle().ItemInnerSpacing.x : rowMax.x;
    return ImVec2(rowMin.x + fraction * (end - rowMin.x), (rowMin.y + rowMax.y) / 2);
  }
};

enum class EndBy { Enter, Escape, ClickElsewhere };

// Clicks the value field, types `text` and ends the entry.
void typeInto(HeadlessUi& ui, SliderPanel& panel, const std::string& text, EndBy end = EndBy::Enter) {
  const auto draw = [&] { panel.draw(); };
  // Fills in the rectangles that field() and the click elsewhere depend on.
  ui.frame(draw);
  ui.click(panel.field(), draw);
  // Empty text types nothing, so the entry ends with the field's own text untouched.
  if (!text.empty()) ui.typeText(text);
  // Lets the field take in the typed characters before the entry is ended.
  ui.frame(draw);
  switch (end) {
    case EndBy::Enter:
      ui.pressChord(im::Key_Enter, draw);
      break;
    case EndBy::Escape:
      ui.pressChord(im::Key_Escape, draw);
      break;
    case EndBy::ClickElsewhere:
      ui.click(panel.elsewhere, draw);
      break;
  }
  // Further frames would also expose a change that is reported again after the commit.
  ui.frames(2, draw);
}

struct TypedCase {
  const char* typed;
  bool isInt;
  // lo > hi stands for no limits at all.
  double lo, hi;
  std::optional<double> commits;  // nothing: the value stays and no change is reported
};

// Limits act on the number after it is read: 20 within 0 to 10 commits 10. Ints round halves away
// from zero, so 2.5 gives 3 and -2.5 gives -3. Each committed number differs from the starting
// value (0.5, or 0 for ints); a new row should too, or the value check could not tell a commit
// from none.
const TypedCase kTypedCases[] = {
    {"1e3", false, -1e9, 1e9, 1000.0},
    {"2*3", false, -1e9, 1e9, 2.0},     // reading stops where the number cannot go on
    {"0,25", false, -1e9, 1e9, 0.25},   // a typed comma is the decimal point
    {"abc12", false, -1e9, 1e9, 12.0},  // letters other than e are not taken
    {"e", false, -1e9, 1e9, std::nullopt},
    {"-", false, -1e9, 1e9, std::nullopt},
    {"1e999", false, -1e9, 1e9, std::nullopt},  // not finite
    {"20", false, 0.0, 10.0, 10.0},
    {"-3", false, 0.0, 10.0, 0.0},
    {"20", false, 1.0, 0.0, 20.0},  // lo > hi: stored as typed, beyond the slider's range
    {"2.5", true, -100, 100, 3.0},
    {"-2.5", true, -100, 100, -3.0},
    {"1e3", true, -1e4, 1e4, 1000.0},
    {"1e300", true, 0, 100, 100.0},
    {"1e300", true, 1, 0, double(INT_MAX)},  // unbounded, yet an int holds it
    {"-1e300", true, 1, 0, double(INT_MIN)},
};

// Runs under whatever locale is in force, so the same table serves both the default and the
// comma-decimal test.
void expectTypedCommits() {
  for (const TypedCase& c : kTypedCases) {
    HeadlessUi ui;
    SliderPanel panel;
    panel.isInt = c.isInt;
    panel.lo = c.lo;
    panel.hi = c.hi;
    // A double holds every 32-bit int exactly, so one comparison serves both kinds, even at
    // INT_MAX and INT_MIN.
    const double before = c.isInt ? panel.intValue : panel.value;
    typeInto(ui, panel, c.typed);
    const double after = c.isInt ? panel.intValue : panel.value;
    if (c.commits) {
      EXPECT_EQ(after, *c.commits) << "typed " << c.typed << (c.isInt ? " (int)" : "");
      EXPECT_EQ(panel.changes, 1) << "typed " << c.typed;
    } else {
      EXPECT_EQ(after, before) << "typed " << c.typed;
      EXPECT_EQ(panel.changes, 0) << "typed " << c.typed;
    }
  }
}

TEST(WidgetsTest, TypedValuesCommitAsANumberReadsThem) { expectTypedCommits(); }

TEST(WidgetsTest, TypedValuesCommitTheSameInACommaDecimalLocale) {
  // Kept in scope while the table runs, so numbers are read with the comma locale in force.
  nuvrel::testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  expectTypedCommits();
}

TEST(WidgetsTest, FieldShowsThePointInACommaDecimalLocale) {
  nuvrel::testing::CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  HeadlessUi ui;
  SliderPanel panel;
  const auto draw = [&] { panel.draw(); };
  ui.frame(draw);
  ui.click(panel.field(), draw);
  ui.pressChord(im::Mod_Ctrl | im::Key_C, draw);  // the field selects all when it takes the keyboard
  // The starting 0.5 is shown with three decimals; a field formatted by the locale would put
  // "0,500" on the clipboard.
  EXPECT_STREQ(ImGui::GetClipboardText(), "0.500");
}

TEST(WidgetsTest, EntriesThatEndWithoutANewNumberCommitNothing) {
  struct Case {
    const char* typed;
    EndBy end;
    std::optional<double> commits;
  };
  // Clicking away commits just as Enter does, while Escape throws the entry away. Enter on
  // unchanged text must not count as a change either.
  const Case cases[] = {
      {"0.75", EndBy::Escape, std::nullopt},
      {"", EndBy::Enter, std::nullopt},  // left with its text unchanged
      {"0.75", EndBy::ClickElsewhere, 0.75},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    SliderPanel panel;
    typeInto(ui, panel, c.typed, c.end);
    // A case without a commit must leave the panel's starting 0.5.
    EXPECT_EQ(panel.value, c.commits.value_or(0.5)) << "typed '" << c.typed << "'";
    EXPECT_EQ(panel.changes, c.commits ? 1 : 0) << "typed '" << c.typed << "'";
  }
}

TEST(WidgetsTest, NumberBeingTypedIsReadableBeforeItIsCommitted) {
  HeadlessUi ui;
  SliderPanel panel;
  const auto draw = [&] { panel.draw(); };
  ui.frame(draw);
  ui.click(panel.field(), draw);
  EXPECT_NE(panel.activeField, 0u) << "the field has the keyboard";
  EXPECT_FALSE(panel.typed) << "nothing typed yet";
  ui.typeText("0.8");
  // The panel reads the number in progress while it draws, so a frame has to follow the typing.
  ui.frame(draw);
  ASSERT_TRUE(panel.typed);
  EXPECT_EQ(*panel.typed, 0.8);
  EXPECT_EQ(panel.value, 0.5) << "not committed before the entry ends";
  ui.pressChord(im::Key_Enter, draw);
  EXPECT_EQ(panel.value, 0.8);
  EXPECT_EQ(panel.activeField, 0u);
}

TEST(WidgetsTest, NarrowSliderHasNoValueField) {
  struct Case {
    float widthInLines;
    bool hasField;
  };
  for (const Case& c : {Case{8.0f, false}, Case{30.0f, true}}) {
    HeadlessUi ui;
    SliderPanel panel;
    panel.widthInLines = c.widthInLines;
    const auto draw = [&] { panel.draw(); };
    ui.frame(draw);
    // The row's right end: the value field when there is one, else the slider's maximum.
    ui.click(ImVec2(panel.rowMax.x - 3, panel.field().y), draw);
    // The value tells which part took the click: a field takes the keyboard and leaves 0.5,
    // whereas a bare slider jumps to its maximum of 1.0.
    EXPECT_EQ(panel.value, c.hasField ? 0.5 : 1.0) << c.widthInLines << " lines wide";
  }
}

TEST(WidgetsTest, DoubleClickResetsOnlyASliderWithADefault) {
  // The second case has no default, so its double click must act as two ordinary clicks.
  for (const std::optional<double> defaultValue : {std::optional<double>(0.25), std::optional<double>()}) {
    HeadlessUi ui;
    SliderPanel panel;
    panel.defaultValue = defaultValue;
    const auto draw = [&] { panel.draw(); };
    ui.frame(draw);
    // Both clicks land on this same point, as ImGui counts a double click only when the two are
    // close together. The first already moves the value to about 0.75, well away from the default
    // of 0.25, so the two outcomes cannot be confused.
    const ImVec2 at = panel.onSlider(0.75f, true);
    ui.click(at, draw);
    ui.click(at, draw);
    if (defaultValue)
      EXPECT_EQ(panel.value, *defaultValue);
    else
      EXPECT_NEAR(panel.value, 0.75, 0.05) << "where the clicks put it";
  }
}

// A value button under the reset gesture.
struct ResetPanel {
  bool allowRightClick = true;
  int resets = 0, clicks = 0;
  ImVec2 centre;

  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("reset", nullptr, ImGuiWindowFlags_NoTitleBar);
    const ImVec2 size(120, 30);
    // Read before anything is submitted, while the cursor still stands at the button's top left
    // corner; the same corner then bounds the reset area.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Has to come before the button it shields, so that it can claim the click first.
    ui::resetGuard(size);
    if (ImGui::Button("value", size)) ++clicks;
    if (ui::resetClicked(min, ImVec2(min.x + size.x, min.y + size.y), allowRightClick)) ++resets;
    centre = ImVec2(min.x + size.x / 2, min.y + size.y / 2);
    ImGui::End();
  }
};

TEST(WidgetsTest, ResetGestureNeedsOptionAndAStillPointerOrAnAllowedRightClick) {
  struct Case {
    const char* name;
    bool option;
    int button;
    float drag;
    bool allowRightClick;
    int resets, clicks;
  };
  // Three points of movement still count as a click and four do not, which pins the limit between
  // them. A dragged option-click does nothing at all: no reset, and no press of the button either.
  const Case cases[] = {
      {"option-click", true, 0, 0.0f, true, 1, 0},  // the guard keeps the click from the button
      {"option-click moved 3 points", true, 0, 3.0f, true, 1, 0},
      {"option-click dragged 4 points", true, 0, 4.0f, true, 0, 0},
      {"plain click", false, 0, 0.0f, true, 0, 1},
      {"right click", false, 1, 0.0f, true, 1, 0},
      {"right click where not allowed", false, 1, 0.0f, false, 0, 0},
  };
  for (const Case& c : cases) {
    HeadlessUi ui;
    ResetPanel panel;
    panel.allowRightClick = c.allowRightClick;
    const auto draw = [&] { panel.draw(); };
    ui.frame(draw);
    // Option goes down a frame ahead of the mouse button, so it is already held when the press
    // arrives.
    if (c.option) ui.keyState(im::Key_LeftAlt, true);
    ui.mouseMove(panel.centre);
    ui.frame(draw);
    ui.mouseButton(c.button, true);
    ui.frame(draw);
    // Looked at while the button is still down, so a reset that waited for the release would fail
    // here. The case where right clicks are not allowed expects 0 at this point too.
    if (c.button == 1) {
      EXPECT_EQ(panel.resets, c.resets) << c.name << ": a right click resets at once";
    }
    // The pointer moves between press and release, which makes this a drag instead of a mere
    // change of position.
    ui.mouseMove(ImVec2(panel.centre.x + c.drag, panel.centre.y));
    ui.frame(draw);
    ui.mouseButton(c.button, false);
    ui.frames(2, draw);
    EXPECT_EQ(panel.resets, c.resets) << c.name;
    EXPECT_EQ(panel.clicks, c.clicks) << c.name;
  }
}

TEST(WidgetsTest, ButtonGridBalancesRowsToTheRoomItHas) {
  struct Case {
    int fitPerRow;  // buttons of the widest label that fit one row; -1: the labels' own widths fit
    int columns, rows;
  };
  // Five buttons are spread evenly instead of filling each row: where 4 fit, the grid takes 3
  // columns for rows of 3 and 2, not 4 and 1. Two columns give 2, 2 and 1; a room too narrow for
  // one button still gets one column.
  const Case cases[] = {{-1, 5, 1}, {4, 3, 2}, {3, 3, 2}, {2, 2, 3}, {0, 1, 5}};
  for (const Case& c : cases) {
    HeadlessUi ui;
    std::optional<ui::ButtonGrid> grid;
    // Buttons in one row share their top, so the number of distinct tops is the number of rows.
    std::set<float> rowTops;
    float left = 0, right = 0, room = 0;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 600));
      ImGui::Begin("grid", nullptr, ImGuiWindowFlags_NoTitleBar);
      // ImGui does not draw the "##1" part of a label, so the text measured here matches all five
      // buttons, which still have separate ids.
      const float button = ImGui::CalcTextSize("WWWW").x + 2 * ImGui::GetStyle().FramePadding.x;
      const float gap = ImGui::GetStyle().ItemSpacing.x;
      // n buttons need n - 1 gaps, and one point is spare. With buttons of 50 and gaps of 8, three
      // need 3 * 58 - 8 + 1 = 167. That formula would go negative for 0, hence the half button.
      room = c.fitPerRow < 0    ? 5 * button + 4 * gap
             : c.fitPerRow == 0 ? button / 2
                                : c.fitPerRow * (button + gap) - gap + 1;
      ImGui::BeginChild("room", ImVec2(room, 400));
      left = ImGui::GetCursorScreenPos().x;
      // Made inside the child window, whose width is the room under test, and kept in an optional
      // so that its columns can be checked after the frame.
      grid.emplace(std::initializer_list<const char*>{"WWWW##1", "WWWW##2", "WWWW##3", "WWWW##4", "WWWW##5"});
      for (const char* label : {"WWWW##1", "WWWW##2", "WWWW##3", "WWWW##4", "WWWW##5"}) {
        grid->button(label);
        rowTops.insert(ImGui::GetItemRectMin().y);
        right = std::max(right, ImGui::GetItemRectMax().x);
      }
      ImGui::EndChild();
      ImGui::End();
    });
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->columns, c.columns) << c.fitPerRow << " fit a row";
    EXPECT_EQ(int(rowTops.size()), c.rows) << c.fitPerRow << " fit a row";
    if (c.fitPerRow >= 0) {
      // The small allowance absorbs float rounding in the summed widths.
      EXPECT_LE(right, left + room + 0.01f) << "the buttons stay inside the room";
    }
    if (c.fitPerRow < 0) {
      EXPECT_EQ(grid->width, 0.0f) << "one row: each button fits its label";
    }
  }
}

// Whether a tooltip window was shown in the last frame.
bool tooltipShown() {
  // ImGui keeps windows from earlier frames in this list, so the tooltip flag alone is not enough;
  // Active marks those still being submitted.
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->Active) return true;
  return false;
}

TEST(WidgetsTest, PanelTabCutsALongSubtitleAndShowsItWhole) {
  // The short subtitle is the counter-case: with nothing cut, hovering must bring up no tooltip.
  for (const bool longSubtitle : {true, false}) {
    HeadlessUi ui;
    const char* subtitle = longSubtitle ? "Blur · a very long node label that does not fit its tab" : "Blur";
    ImVec2 centre;
    const auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 300));
      ImGui::Begin("tabs", nullptr, ImGuiWindowFlags_NoTitleBar);
      ui::PanelTab tab("Scopes", true, subtitle, 80.0f);
      tab.end();
      // The tab's place is known once it has been drawn, so the pointer is moved there after the
      // first frame.
      centre = ImVec2(tab.x + 20, tab.y + tab.height / 2);
      ImGui::End();
    };
    ui.frame(draw);
    ui.mouseMove(centre);
    ui.frames(2, draw);
    EXPECT_EQ(tooltipShown(), longSubtitle) << subtitle;
  }
}

TEST(WidgetsTest, CheckboxTogglesAndTakesTheWidthItAnnounces) {
  HeadlessUi ui;
  bool value = false;
  int presses = 0;
  ImVec2 min, max;
  float announced = 0;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("box", nullptr, ImGuiWindowFlags_NoTitleBar);
    if (ui::checkbox("Premultiplied", value)) ++presses;
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    announced = ui::checkboxWidth("Premultiplied");
    ImGui::End();
  };
  ui.frame(draw);
  ui.click(ImVec2(min.x + 4, (min.y + max.y) / 2), draw);
  EXPECT_TRUE(value);
  // Four points in from the right edge lies on the label, far from the box that the first click
  // hit.
  ui.click(ImVec2(max.x - 4, (min.y + max.y) / 2), draw);
  EXPECT_FALSE(value) << "the label is part of the box";
  EXPECT_EQ(presses, 2);
  // Layout code can reserve the announced width in advance, so it has to match the rectangle
  // actually drawn.
  EXPECT_FLOAT_EQ(max.x - min.x, announced);
}

TEST(WidgetsTest, ComboWithAnIndexOutsideItsListSelectsNothingUntilChosen) {
  HeadlessUi ui;
  const char* const items[] = {"Waveform", "Parade", "Vectorscope"};
  // Valid indices are 0 to 2, so 7 matches no row, and the combo must draw without looking it up
  // in the list.
  int index = 7;
  int changes = 0;
  ImVec2 field;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("combo", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::SetNextItemWidth(200);
    if (ui::combo("##type", index, items, 3)) ++changes;
    field = ImGui::GetItemRectMin();
    ImGui::End();
  };
  ui.frame(draw);
  ui.click(ImVec2(field.x + 20, field.y + 8), draw);
  // The list opens under the field: the second row is "Parade".
  const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  // Counted from the field's top: past the field, past the popup's padding, then one and a half
  // rows, which is the middle of the second row.
  ui.click(ImVec2(field.x + 20,
                  field.y + ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y + 1.5f * row),
           draw);
  EXPECT_EQ(index, 1);
  // Opening the list is not a change; the choice alone counts.
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace nuvrel::editor
