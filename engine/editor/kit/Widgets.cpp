#include "engine/editor/kit/Widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/editor/core/ImGuiCompat.h"
#include "engine/model/TextNumbers.h"

namespace nuvrel::editor::ui {
namespace {

ImGuiID g_activeField = 0;
ImGuiID g_resetPress = 0;

// What was typed into the value field that had the keyboard last: ImGui hands the text back while
// the field is active, and it is committed only when the entry ends.
struct FieldEntry {
  ImGuiID id = 0;
  std::string text;
  int frame = -1;
};
FieldEntry g_fieldEntry;

constexpr ImU32 kTransparent = IM_COL32(0, 0, 0, 0);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

float dpi() { return im::extraStyle().FontScaleDpi; }
ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

bool parseNumber(std::string_view text, double& out) {
  double value = 0.0;
  if (!readLeadingNumber(text, value) || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// The characters of scientific notation; a comma is taken as the decimal point it was meant as.
int scientificCharacters(ImGuiInputTextCallbackData* data) {
  const ImWchar c = data->EventChar;
  if (c == ',') {
    data->EventChar = '.';
    return 0;
  }
  const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == '*' || c == '/' ||
                       c == 'e' || c == 'E';
  return allowed ? 0 : 1;
}

std::string fixedText(double value) {
  std::string text;
  appendFixed(text, value, 3);
  return text;
}

// The typed field beside a slider. True, with the number in `out`, when an entry ended (Enter, the
// field losing the keyboard) with a text other than the one it started from that reads as a number.
bool valueField(const std::string& text, double& out) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  const std::string original = buffer;
  const ImGuiID id = ImGui::GetID("##field");
  const bool wasActive = ImGui::GetActiveID() == id;
  if (!wasActive) ImGui::PushStyleColor(ImGuiCol_Text, kTransparent);
  ImGui::SetNextItemWidth(valueFieldWidth());
  ImGui::InputText("##field", buffer, sizeof buffer,
                   ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_AutoSelectAll,
                   scientificCharacters);
  if (!wasActive) {
    ImGui::PopStyleColor();
    ImGui::RenderTextClipped(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), original.c_str(), nullptr,
                             nullptr, ImVec2(0.5f, 0.5f));
  }
  const bool active = ImGui::IsItemActive();
  g_activeField = active ? id : 0;
  const int frame = ImGui::GetFrameCount();
  if (active) {
    g_fieldEntry = {id, buffer, frame};
    return false;
  }
  // The entry ended in this call (Enter, Escape, a click elsewhere), or since the last one (another
  // item took the keyboard after this field was drawn).
  const bool endedNow = wasActive;
  const bool endedBefore = g_fieldEntry.id == id && g_fieldEntry.frame >= frame - 2;
  if (!endedNow && !endedBefore) return false;
  const std::string typed = endedNow ? std::string(buffer) : g_fieldEntry.text;
  if (g_fieldEntry.id == id) g_fieldEntry = {};
  if (im::isKeyPressed(im::Key_Escape, false) || typed == original) return false;
  return parseNumber(typed, out);
}

// Bounds in double first: a typed 1e300 must not reach the integer conversion.
int roundedInt(double typed, int lo, int hi) {
  double value = std::round(typed);
  if (lo <= hi) value = std::clamp(value, double(lo), double(hi));
  return int(std::clamp(value, double(INT_MIN), double(INT_MAX)));
}

// Runs `slider` for the id "##slider" with its value text hidden, unless the slider is (or is just
// becoming) ImGui's own typed input, whose text must show.
template <typename Slider>
bool sliderWithHiddenText(float width, const Slider& slider) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = ImGui::GetID("##slider");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end = add(at, ImVec2(width, ImGui::GetFrameHeight()));
  const bool typing = ImGui::TempInputIsActive(id) || g.NavActivateInputId == id ||
                      (g.IO.KeyCtrl && g.IO.MouseClicked[0] && ImGui::IsMouseHoveringRect(at, end) &&
                       ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows));
  if (!typing) ImGui::PushStyleColor(ImGuiCol_Text, kTransparent);
  ImGui::SetNextItemWidth(width);
  const bool changed = slider();
  if (!typing) ImGui::PopStyleColor();
  return changed;
}

struct SliderRow {
  float width = 0.0f;  // the whole row
  bool wide = false;   // has room for the value field
};

SliderRow sliderRow() {
  const float width = ImGui::CalcItemWidth();
  return {width, valueFieldFits(width)};
}

float sliderPartWidth(const SliderRow& row) {
  return row.width - valueFieldWidth() - ImGui::GetStyle().ItemInnerSpacing.x;
}

// A button's colours with its text colour.
void pushButtonLooks(ImU32 fill, ImU32 hovered, ImU32 held, ImU32 border, ImU32 text) {
  pushButtonColours(fill, hovered, held, border);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
}

float panelTabPad() { return ImGui::GetStyle().FramePadding.x + 4.0f * dpi(); }

float boldWidth(const char* text) {
  BoldScope bold;
  return ImGui::CalcTextSize(text, nullptr, true).x;
}

}  // namespace

void textMuted(const char* text) { textColored(kMutedGrey, text); }

void textColored(ImU32 colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void textWrappedMuted(const char* text) { textWrappedColored(kMutedGrey, text); }

void textWrappedColored(ImU32 colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void textWrappedSpans(const std::vector<TextSpan>& spans) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float left = start.x;
  const float right = left + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float step = ImGui::GetTextLineHeightWithSpacing();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  ImVec2 pen = start;
  for (const auto& [text, colour] : spans) {
    std::size_t begin = 0;
    while (begin < text.size()) {
      const std::size_t space = text.find(' ', begin);
      const std::size_t end = space == std::string::npos ? text.size() : space + 1;
      const char* word = text.c_str() + begin;
      const char* wordEnd = text.c_str() + end;
      const float width = ImGui::CalcTextSize(word, wordEnd).x;
      if (pen.x > left && pen.x + width > right) pen = ImVec2(left, pen.y + step);
      drawList->AddText(pen, colour, word, wordEnd);
      pen.x += width;
      begin = end;
    }
  }
  ImGui::Dummy(ImVec2(right - left, pen.y + ImGui::GetTextLineHeight() - start.y));
}

void textClipped(const char* text, float width, ImU32 colour, const char* note) {
  const float w = std::max(width, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, ImGui::GetFrameHeight()));
  const ImVec2 size = ImGui::CalcTextSize(text);
  const float y = at.y + (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(at.x, y),
                            ImVec2(at.x + w, y + ImGui::GetTextLineHeight()), at.x + w, at.x + w, text,
                            nullptr, &size);
  ImGui::PopStyleColor();
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const bool cut = size.x > w;
  if (note != nullptr && note[0] != '\0') {
    if (cut)
      ImGui::SetTooltip("%s\n\n%s", text, note);
    else
      ImGui::SetTooltip("%s", note);
  } else if (cut) {
    ImGui::SetTooltip("%s", text);
  }
}

void sectionTitle(const char* text) {
  ImGui::Spacing();
  BoldScope bold;
  ImGui::PushStyleColor(ImGuiCol_Text, kMutedGrey);
  im::separatorText(text);
  ImGui::PopStyleColor();
}

void drawChevron(ImDrawList* drawList, ImVec2 centre, float size, bool open, ImU32 colour) {
  const float h = size * 0.5f;
  const float cx = centre.x, cy = centre.y;
  ImVec2 points[3];
  if (open) {
    points[0] = ImVec2(cx - h, cy - h * 0.5f);
    points[1] = ImVec2(cx, cy + h * 0.5f);
    points[2] = ImVec2(cx + h, cy - h * 0.5f);
  } else {
    points[0] = ImVec2(cx - h * 0.5f, cy - h);
    points[1] = ImVec2(cx + h * 0.5f, cy);
    points[2] = ImVec2(cx - h * 0.5f, cy + h);
  }
  drawList->AddPolyline(points, 3, colour, ImDrawFlags_None, std::max(1.5f * dpi(), 1.0f));
}

bool collapsingSection(const char* label, ImGuiTreeNodeFlags flags) {
  ImGui::PushStyleColor(ImGuiCol_Header, IM_COL32(43, 43, 43, 255));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, IM_COL32(50, 50, 50, 255));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, IM_COL32(56, 56, 56, 255));
  ImGui::PushStyleColor(ImGuiCol_Text, kTransparent);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  bool open = false;
  {
    BoldScope bold;
    open = ImGui::CollapsingHeader(label, flags);
  }
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const float s = 0.35f * ImGui::GetTextLineHeight();
  const float middle = (min.y + max.y) * 0.5f;
  const ImVec2 chevron(min.x + style.FramePadding.x + s * 0.5f, middle);
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawChevron(drawList, chevron, s, open, kMutedGrey);
  BoldScope bold;
  const char* end = ImGui::FindRenderedTextEnd(label);
  const float x = chevron.x + s * 0.5f + style.ItemInnerSpacing.x + 2.0f;
  drawList->AddText(ImVec2(x, middle - ImGui::GetTextLineHeight() * 0.5f), kLightText, label, end);
  return open;
}

bool beginCombo(const char* label, const char* preview, ImGuiComboFlags flags) {
  // Measured before ImGui opens the list, which becomes the current window.
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const ImVec2 fieldMin = ImGui::GetCursorScreenPos();
  const ImVec2 fieldMax = add(fieldMin, ImVec2(ImGui::CalcItemWidth(), ImGui::GetFrameHeight()));
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                       ImGui::IsMouseHoveringRect(fieldMin, fieldMax);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 fill = ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg);
  const float lineHeight = ImGui::GetTextLineHeight();

  const bool open = ImGui::BeginCombo(label, preview, flags | ImGuiComboFlags_NoArrowButton);
  const float c = 0.35f * lineHeight;
  const ImVec2 arrow(fieldMax.x - 10.0f * dpi(), (fieldMin.y + fieldMax.y) * 0.5f);
  drawList->AddRectFilled(ImVec2(arrow.x - c - style.ItemInnerSpacing.x, fieldMin.y + 1.0f),
                          ImVec2(fieldMax.x - 1.0f, fieldMax.y - 1.0f),
                          open ? ImGui::GetColorU32(ImGuiCol_FrameBgHovered) : fill, style.FrameRounding,
                          ImDrawFlags_RoundCornersRight);
  const ImVec2 points[3] = {ImVec2(arrow.x - c * 0.5f, arrow.y - c * 0.25f),
                            ImVec2(arrow.x, arrow.y + c * 0.25f),
                            ImVec2(arrow.x + c * 0.5f, arrow.y - c * 0.25f)};
  drawList->AddPolyline(points, 3, kMutedGrey, ImDrawFlags_None, std::max(1.5f * dpi(), 1.0f));
  return open;
}

bool combo(const char* label, int& index, const char* const items[], int count) {
  const char* preview = index >= 0 && index < count ? items[index] : "";
  if (!beginCombo(label, preview)) return false;
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    ImGui::PushID(i);
    const bool selected = i == index;
    if (ImGui::Selectable(items[i], selected)) {
      index = i;
      changed = true;
    }
    if (selected) ImGui::SetItemDefaultFocus();
    ImGui::PopID();
  }
  ImGui::EndCombo();
  return changed;
}

float valueFieldWidth() {
  const float text = ImGui::CalcTextSize("-000.000").x + 2.0f * ImGui::GetStyle().FramePadding.x;
  return std::floor(std::max(text, 4.5f * ImGui::GetTextLineHeight()));
}

bool valueFieldFits(float width) {
  const float line = ImGui::GetTextLineHeight();
  return width >=
         std::max(9.0f * line, valueFieldWidth() + ImGui::GetStyle().ItemInnerSpacing.x + 3.0f * line);
}

bool sliderDouble(const char* label, double& value, double min, double max, double lo, double hi,
                  std::optional<double> defaultValue, ImGuiSliderFlags flags) {
  const SliderRow row = sliderRow();
  g_activeField = 0;
  ImGui::BeginGroup();
  ImGui::PushID(label);
  const auto slide = [&] {
    return ImGui::SliderScalar("##slider", ImGuiDataType_Double, &value, &min, &max, "%.3f", flags);
  };
  bool changed = false;
  if (!row.wide) {
    ImGui::SetNextItemWidth(row.width);
    changed = slide();
  } else {
    changed = sliderWithHiddenText(sliderPartWidth(row), slide);
  }
  if (defaultValue && ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
    value = *defaultValue;
    changed = true;
  }
  if (row.wide) {
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    double typed = 0.0;
    if (valueField(fixedText(value), typed)) {
      value = lo <= hi ? std::clamp(typed, lo, hi) : typed;
      changed = true;
    }
  }
  ImGui::PopID();
  ImGui::EndGroup();
  return changed;
}

bool sliderInt(const char* label, int& value, int min, int max, int lo, int hi) {
  const SliderRow row = sliderRow();
  g_activeField = 0;
  ImGui::BeginGroup();
  ImGui::PushID(label);
  const auto slide = [&] {
    return ImGui::SliderScalar("##slider", ImGuiDataType_S32, &value, &min, &max, "%d");
  };
  bool changed = false;
  if (!row.wide) {
    ImGui::SetNextItemWidth(row.width);
    changed = slide();
  } else {
    changed = sliderWithHiddenText(sliderPartWidth(row), slide);
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
    double typed = 0.0;
    if (valueField(std::to_string(value), typed)) {
      value = roundedInt(typed, lo, hi);
      changed = true;
    }
  }
  ImGui::PopID();
  ImGui::EndGroup();
  return changed;
}

ImGuiID activeValueField() { return g_activeField; }

bool typedValue(ImGuiID id, double& out) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (id == 0 || g.ActiveId != id || g.InputTextState.ID != id) return false;
  const ImGuiInputTextState& state = g.InputTextState;
  std::string current(std::size_t(state.CurLenW) * 4 + 1, '\0');
  const int length = ImTextStrToUtf8(current.data(), int(current.size()), state.TextW.Data,
                                     state.TextW.Data + state.CurLenW);
  current.resize(std::size_t(length));
  const std::string initial = state.InitialTextA.Data != nullptr ? state.InitialTextA.Data : "";
  if (current == initial) return false;
  return parseNumber(current, out);
}

void resetGuard(ImVec2 size) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = ImGui::GetID("##resetGuard");
  if (!g.IO.KeyAlt && g.ActiveId != id) return;
  // Added without taking layout room: the caller's widget goes over the same rectangle, and its
  // item queries must not see the guard.
  const ImGuiLastItemData saved = g.LastItemData;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect box(at, add(at, size));
  if (ImGui::ItemAdd(box, id, nullptr, ImGuiItemFlags_NoNav)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(box, id, &hovered, &held);
  }
  g.LastItemData = saved;
}

bool resetClicked(ImVec2 min, ImVec2 max, bool allowRightClick) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiIO& io = g.IO;
  const ImGuiID id = ImGui::GetID("##reset");
  if (!io.MouseDown[0] && !io.MouseReleased[0]) g_resetPress = 0;
  if (g.CurrentItemFlags & ImGuiItemFlags_Disabled) return false;
  const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                           ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                    ImGui::IsMouseHoveringRect(min, max, false);
  if (allowRightClick && over && ImGui::IsMouseClicked(1)) return true;
  if (io.KeyAlt && over && ImGui::IsMouseClicked(0)) g_resetPress = id;
  if (g_resetPress != id || !ImGui::IsMouseReleased(0)) return false;
  g_resetPress = 0;
  const float slop = 4.0f * dpi();
  return io.MouseDragMaxDistanceSqr[0] < slop * slop;
}

void pushButtonColours(ImU32 fill, ImU32 hovered, ImU32 held, ImU32 border) {
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, held);
  ImGui::PushStyleColor(ImGuiCol_Border, border);
}

void popButtonColours() { ImGui::PopStyleColor(4); }

void pushPrimaryButton() { pushButtonLooks(kAccent, kAccentHovered, kAccentPressed, kAccentPressed, kWhite); }
void popPrimaryButton() { ImGui::PopStyleColor(5); }

bool primaryButton(const char* label, ImVec2 size) {
  pushPrimaryButton();
  const bool clicked = ImGui::Button(label, size);
  popPrimaryButton();
  return clicked;
}

bool toggleButton(const char* label, bool on, ImVec2 size) {
  if (!on) return ImGui::Button(label, size);
  pushButtonLooks(IM_COL32(45, 140, 235, 64), IM_COL32(45, 140, 235, 96), IM_COL32(45, 140, 235, 128),
                  IM_COL32(45, 140, 235, 200), kBright);
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleColor(5);
  return clicked;
}

bool ghostButton(const char* label) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  pushButtonLooks(kTransparent, IM_COL32(255, 255, 255, 20), IM_COL32(255, 255, 255, 34), kTransparent,
                  kLightAccent);
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar();
  return clicked;
}

float checkboxWidth(const char* label) {
  const float box = std::floor(0.92f * ImGui::GetTextLineHeight());
  const float text = ImGui::CalcTextSize(label, nullptr, true).x;
  return box + (text > 0.0f ? text + ImGui::GetStyle().ItemInnerSpacing.x : 0.0f) + 2.0f;
}

bool checkbox(const char* label, bool& value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiID id = window->GetID(label);
  const float side = std::floor(0.92f * ImGui::GetTextLineHeight());
  const float frame = ImGui::GetFrameHeight();
  const ImVec2 at = window->DC.CursorPos;
  const ImRect item(at, add(at, ImVec2(checkboxWidth(label), frame)));
  ImGui::ItemSize(item, style.FramePadding.y);
  if (!ImGui::ItemAdd(item, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(item, id, &hovered, &held);
  if (pressed) {
    value = !value;
    ImGui::MarkItemEdited(id);
  }
  ImDrawList* drawList = window->DrawList;
  const ImVec2 boxMin(at.x + 1.0f, at.y + std::floor((frame - side) * 0.5f));
  const ImVec2 boxMax = add(boxMin, ImVec2(side, side));
  if (value) {
    drawList->AddRectFilled(boxMin, boxMax, held ? kAccentPressed : hovered ? kAccentHovered : kAccent, 3.0f);
    ImGui::RenderCheckMark(drawList, add(boxMin, ImVec2(0.18f * side, 0.18f * side)), kWhite, 0.64f * side);
  } else {
    const ImU32 fill = held      ? IM_COL32(36, 36, 36, 255)
                       : hovered ? IM_COL32(32, 32, 32, 255)
                                 : IM_COL32(27, 27, 27, 255);
    drawList->AddRectFilled(boxMin, boxMax, fill, 3.0f);
    drawList->AddRect(boxMin, boxMax, hovered ? IM_COL32(138, 138, 138, 255) : IM_COL32(112, 112, 112, 255),
                      3.0f);
  }
  const char* end = ImGui::FindRenderedTextEnd(label);
  if (end != label)
    ImGui::RenderText(
        ImVec2(boxMax.x + style.ItemInnerSpacing.x, at.y + (frame - ImGui::GetTextLineHeight()) * 0.5f),
        label, end);
  return pressed;
}

PanelTab::PanelTab(const char* title, bool active, const char* subtitle, float subtitleMaxWidth) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  x = at.x;
  y = at.y;
  height = ImGui::GetFrameHeight();
  const float line = ImGui::GetTextLineHeight();
  const float pad = panelTabPad();
  const float titleWidth = boldWidth(title);
  const float fullSubtitle =
      subtitle != nullptr && subtitle[0] != '\0' ? ImGui::CalcTextSize(subtitle).x : 0.0f;
  const float subtitleWidth =
      fullSubtitle > 0.0f ? std::min(fullSubtitle, std::max(subtitleMaxWidth, 4.0f * line)) : 0.0f;
  const float width =
      2.0f * pad + titleWidth + (subtitleWidth > 0.0f ? style.ItemSpacing.x + subtitleWidth : 0.0f);

  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->AddRectFilled(at, ImVec2(x + width, y + height), kPanelBackground, style.ChildRounding,
                          ImDrawFlags_RoundCornersTop);
  if (active)
    drawList->AddRectFilled(ImVec2(x + style.ChildRounding * 0.5f, y),
                            ImVec2(x + width - style.ChildRounding * 0.5f, y + 2.0f * dpi()), kAccent, 1.0f);
  const float textY = y + (height - line) * 0.5f;
  {
    BoldScope bold;
    drawList->AddText(ImVec2(x + pad, textY), active ? kBright : kSubtitleGrey, title,
                      ImGui::FindRenderedTextEnd(title));
  }
  if (subtitleWidth > 0.0f) {
    const float left = x + pad + titleWidth + style.ItemSpacing.x;
    const ImVec2 size(fullSubtitle, line);
    ImGui::PushStyleColor(ImGuiCol_Text, kSubtitleGrey);
    ImGui::RenderTextEllipsis(drawList, ImVec2(left, textY), ImVec2(left + subtitleWidth, textY + line),
                              left + subtitleWidth, left + subtitleWidth, subtitle, nullptr, &size);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(width, height));
  hovered = ImGui::IsItemHovered();
  if (hovered && fullSubtitle > subtitleWidth) ImGui::SetTooltip("%s", subtitle);
  ImGui::SameLine();
}

void PanelTab::end() const {
  const float rounding = ImGui::GetStyle().ChildRounding;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, y + height - 1.0f),
                                            ImVec2(x + 2.0f * rounding, y + height + 2.0f * rounding),
                                            kPanelBackground);
  ImGui::SetCursorScreenPos(ImVec2(x, y + height));
}

bool backTab(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float pad = panelTabPad();
  const float width = 2.0f * pad + boldWidth(label);
  const float height = ImGui::GetFrameHeight();
  ImGui::PushID(label);
  const bool clicked = ImGui::InvisibleButton("##backTab", ImVec2(width, height));
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->AddRectFilled(ImVec2(at.x, at.y + 2.0f * dpi()), ImVec2(at.x + width, at.y + height),
                          hovered ? IM_COL32(36, 36, 36, 255) : IM_COL32(32, 32, 32, 255),
                          style.ChildRounding, ImDrawFlags_RoundCornersTop);
  BoldScope bold;
  drawList->AddText(ImVec2(at.x + pad, at.y + (height - ImGui::GetTextLineHeight()) * 0.5f + dpi()),
                    hovered ? kSubtitleGrey : kMutedGrey, label, ImGui::FindRenderedTextEnd(label));
  return clicked;
}

bool beginPanel(const char* id, ImVec2 size, float padding, ImGuiWindowFlags windowFlags) {
  const ImVec2 inner = padding < 0.0f ? ImGui::GetStyle().WindowPadding : ImVec2(padding, padding);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kPanelBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, inner);
  const bool open = im::beginChild(id, size, im::ChildFlags_AlwaysUseWindowPadding, windowFlags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return open;
}

void endPanel() { im::endChild(); }

bool beginCentredModal(const char* id, ImVec2 size, float padding) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 centre(viewport->WorkPos.x + viewport->WorkSize.x / 2,
                      viewport->WorkPos.y + viewport->WorkSize.y / 2);
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10 * dpi());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  const bool begun =
      ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(3);
  return begun;
}

void drawMarquee(ImDrawList* drawList, ImVec2 a, ImVec2 b) {
  const ImVec2 min(std::min(a.x, b.x), std::min(a.y, b.y));
  const ImVec2 max(std::max(a.x, b.x), std::max(a.y, b.y));
  drawList->AddRectFilled(min, max, IM_COL32(45, 140, 235, 30));
  drawList->AddRect(min, max, IM_COL32(45, 140, 235, 170), 0.0f, ImDrawFlags_None, 1.0f);
}

void toolbarSeparator() {
  const float spacing = 1.25f * ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine(0.0f, spacing);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float frame = ImGui::GetFrameHeight();
  ImGui::Dummy(ImVec2(1.0f, frame));
  const float x = at.x + 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, at.y + 0.18f * frame), ImVec2(x, at.y + 0.82f * frame),
                                      IM_COL32(58, 58, 58, 255), 1.0f);
  ImGui::SameLine(0.0f, spacing);
}

ButtonGrid::ButtonGrid(std::initializer_list<const char*> labels, float minWidth) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float gap = style.ItemSpacing.x;
  float sum = 0.0f, widest = 0.0f;
  for (const char* label : labels) {
    const float button = ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * style.FramePadding.x;
    sum += button + gap;
    widest = std::max(widest, button);
  }
  const int count = std::max(int(labels.size()), 1);
  if (room >= sum - gap) {
    columns = count;
    return;
  }
  const int perRow = std::clamp(int(std::floor((room + gap) / (widest + gap))), 1, count);
  const int rows = (count + perRow - 1) / perRow;
  columns = (count + rows - 1) / rows;
  const float cell = (room - float(columns - 1) * gap) / float(columns);
  const float least = minWidth > 0.0f ? minWidth : 11.0f * ImGui::GetTextLineHeight();
  width = std::max(std::min(std::max(least, widest), cell), 1.0f);
}

void ButtonGrid::next() {
  if (index % columns != 0) ImGui::SameLine();
  ++index;
}

bool ButtonGrid::button(const char* label) {
  next();
  return ImGui::Button(label, ImVec2(width, 0.0f));
}

bool ButtonGrid::primary(const char* label) {
  next();
  return primaryButton(label, ImVec2(width, 0.0f));
}

}  // namespace nuvrel::editor::ui
