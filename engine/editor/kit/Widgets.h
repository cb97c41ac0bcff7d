#pragma once

#include <imgui.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/editor/kit/Style.h"

// The editor's own layer over Dear ImGui: texts, section titles, combos, sliders with a typed value
// field, the reset gesture, buttons in a few fixed looks, panel tabs, panels and a grid of buttons.
// Everything draws into the current window inside a UI frame, on the UI thread.
namespace nuvrel::editor::ui {

// The modifier keys as texts name them: the Mac's Cmd and Option are Ctrl and Alt on the keyboards
// of the other platforms, and a text must name the key the user has.
#ifdef __APPLE__
inline constexpr const char* kCommandKey = "Cmd";
inline constexpr const char* kOptionKey = "Option";
#else
inline constexpr const char* kCommandKey = "Ctrl";
inline constexpr const char* kOptionKey = "Alt";
#endif

// Texts: one item at the cursor each.
void textMuted(const char* text);
void textColored(ImU32 colour, const char* text);
void textWrappedMuted(const char* text);
void textWrappedColored(ImU32 colour, const char* text);
// One wrapped paragraph of coloured pieces; words never break inside.
using TextSpan = std::pair<std::string, ImU32>;
void textWrappedSpans(const std::vector<TextSpan>& spans);
// One line cut with an ellipsis at `width`; hovering shows the whole text when it was cut, and the
// note (when given) in any case.
void textClipped(const char* text, float width, ImU32 colour, const char* note = nullptr);
// A bold, muted title with a rule, after a little spacing.
void sectionTitle(const char* text);

// Sections and combos.
void drawChevron(ImDrawList* drawList, ImVec2 centre, float size, bool open, ImU32 colour);
bool collapsingSection(const char* label, ImGuiTreeNodeFlags flags = 0);
// End an open combo with ImGui::EndCombo.
bool beginCombo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
bool combo(const char* label, int& index, const char* const items[], int count);

// Value fields and sliders.
float valueFieldWidth();
// Whether a slider of this width has room for its typed value field.
bool valueFieldFits(float width);
// A slider over min..max with a typed value field beside it when the row is wide enough. A typed
// value is bounded to lo..hi when lo <= hi and stored as typed otherwise; a double-click resets to
// `defaultValue` when there is one. True when the value changed.
bool sliderDouble(const char* label, double& value, double min, double max, double lo, double hi,
                  std::optional<double> defaultValue = std::nullopt, ImGuiSliderFlags flags = 0);
bool sliderInt(const char* label, int& value, int min, int max, int lo, int hi);
// The id of the value field drawn by the latest slider call while it has the keyboard, else 0.
ImGuiID activeValueField();
// The number being typed into that field before it is committed; false when nothing was typed.
bool typedValue(ImGuiID id, double& out);

// The reset gesture: an Option-click (or, where allowed, a right click) on a value. Callers draw
// their widget between resetGuard and resetClicked over the same rectangle.
void resetGuard(ImVec2 size);
bool resetClicked(ImVec2 min, ImVec2 max, bool allowRightClick);

// The four colours of a button: fill, hovered, held and border; popButtonColours takes them off.
void pushButtonColours(ImU32 fill, ImU32 hovered, ImU32 held, ImU32 border);
void popButtonColours();

// Buttons; each answers whether it was clicked. A size of (0, 0) fits the label.
bool primaryButton(const char* label, ImVec2 size = ImVec2(0, 0));
void pushPrimaryButton();
void popPrimaryButton();
bool toggleButton(const char* label, bool on, ImVec2 size = ImVec2(0, 0));
bool ghostButton(const char* label);
bool checkbox(const char* label, bool& value);
float checkboxWidth(const char* label);

// The tab above a panel. Construct it at the start of the tab row, draw further tabs or controls on
// the row, then call end() right before the panel.
struct PanelTab {
  float x = 0.0f;
  float y = 0.0f;
  float height = 0.0f;
  bool hovered = false;

  PanelTab(const char* title, bool active, const char* subtitle = nullptr, float subtitleMaxWidth = 0.0f);
  void end() const;
};
// The tab of a panel that is not shown; true when clicked.
bool backTab(const char* label);
// A child window on the panel background with `padding` inside (the style's window padding when
// negative). Always call endPanel, whatever beginPanel answered.
bool beginPanel(const char* id, ImVec2 size, float padding = -1.0f, ImGuiWindowFlags windowFlags = 0);
void endPanel();

// A modal popup centred in the main viewport: no title bar, no scrolling, `padding` inside, the
// kit's rounding and border; a height of 0 fits the content. False when it is not open (then no
// EndPopup).
bool beginCentredModal(const char* id, ImVec2 size, float padding);

void drawMarquee(ImDrawList* drawList, ImVec2 a, ImVec2 b);
void toolbarSeparator();

// Equal buttons in one row, or in balanced rows when one row has no room for them all.
struct ButtonGrid {
  int columns = 1;
  int index = 0;
  float width = 0.0f;  // 0: each button fits its label

  ButtonGrid(std::initializer_list<const char*> labels, float minWidth = 0.0f);
  void next();
  bool button(const char* label);
  bool primary(const char* label);
};

}  // namespace nuvrel::editor::ui
