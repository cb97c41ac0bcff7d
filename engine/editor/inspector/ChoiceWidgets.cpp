// The row controls that pick from a list or edit text: choice lists (stepped with the arrow keys
// once clicked, and for the built-ins' mode choices previewed under the pointer), string choice
// lists, and string fields in their modes with the file and folder panels.

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <numeric>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/core/PlatformServices.h"
#include "engine/editor/inspector/InspectorText.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool previewable(const Node& node, const Param& param, bool mask) {
  return !mask && Graph::isQuenmarkPlugin(node.plugin.id) &&
         (param.name == "mode" || endsWith(param.name, "_mode")) && param.keys().empty();
}

// The options' positions in the order their maker asks them shown: "OfxParamPropChoiceOrder" gives
// each option a number and the list runs from the lowest up. Without one number per option, the
// options' own order. The value stored stays the option's position.
std::vector<int> shownOrder(const Param& param, std::size_t count) {
  std::vector<int> positions(count);
  std::iota(positions.begin(), positions.end(), 0);
  const PropertySet::Property* order = param.props.find("OfxParamPropChoiceOrder");
  if (order && order->type == PropertySet::Type::Int && order->ints.size() == count)
    std::stable_sort(positions.begin(), positions.end(),
                     [&](int a, int b) { return order->ints[std::size_t(a)] < order->ints[std::size_t(b)]; });
  return positions;
}

// The list as shown, with the option at `index` found in it (-1 when the index is no option's).
struct ShownChoice {
  std::vector<int> order;
  std::vector<std::string> labels;
  int index = -1;

  ShownChoice(const Param& param, const std::vector<std::string>& options, int optionIndex)
      : order(shownOrder(param, options.size())) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      labels.push_back(options[std::size_t(order[i])]);
      if (order[i] == optionIndex) index = int(i);
    }
  }
  // The option at a place in the shown list; negative places (none hovered) pass through.
  int option(int shown) const { return shown >= 0 ? order[std::size_t(shown)] : shown; }
};

}  // namespace

bool GraphEditor::choiceCombo(const char* label, const std::string& fieldKey,
                              const std::vector<std::string>& options, int& index, int* hovered) {
  if (hovered) *hovered = -1;
  const int count = int(options.size());
  const ImVec2 fieldMin = ImGui::GetCursorScreenPos();
  const ImVec2 fieldMax(fieldMin.x + ImGui::CalcItemWidth(), fieldMin.y + ImGui::GetFrameHeight());
  const ImVec2 centre(0.5f * (fieldMin.x + fieldMax.x), 0.5f * (fieldMin.y + fieldMax.y));
  uiPositions["choice." + fieldKey] = {centre, ImGui::GetFrameCount()};
  // Measured before the list opens: an open list becomes the current window.
  const bool buttonHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                             ImGui::IsMouseHoveringRect(fieldMin, fieldMax);
  ImDrawList* rowList = ImGui::GetWindowDrawList();
  const char* preview = index >= 0 && index < count ? options[std::size_t(index)].c_str() : "";
  const bool open = ui::beginCombo(label, preview);
  if (buttonHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    armedChoice = fieldKey;
    choiceClicked = true;
  }
  if (armedChoice == fieldKey) {
    rowList->AddRect(fieldMin, fieldMax, ImGui::GetColorU32(im::Col_NavCursor),
                     ImGui::GetStyle().FrameRounding, 0, 1.5f);
    if (buttonHovered && !open) ImGui::SetTooltip("Up/Down: previous/next option");
    if (!open) {
      int step = 0;
      if (!ImGui::GetIO().WantTextInput && count > 0) {
        if (im::isKeyPressed(im::Key_DownArrow, true))
          step = 1;
        else if (im::isKeyPressed(im::Key_UpArrow, true))
          step = -1;
      }
      const int stepped = std::clamp(index + step, 0, std::max(count - 1, 0));
      if (step != 0 && stepped != index) {
        index = stepped;
        return true;
      }
      return false;
    }
  }
  if (!open) return false;

  armedChoice = fieldKey;
  choiceClicked = true;
  bool clicked = false;
  for (int i = 0; i < count; ++i) {
    ImGui::PushID(i);
    if (ImGui::Selectable(options[std::size_t(i)].c_str(), i == index)) {
      index = i;
      clicked = true;
    }
    noteUiPosition(uiPositions, "choice." + fieldKey + "." + std::to_string(i));
    if (hovered && ImGui::IsItemHovered()) *hovered = i;
    ImGui::PopID();
  }
  if (hovered && *hovered < 0) *hovered = -2;
  ImGui::EndCombo();
  return clicked;
}

bool GraphEditor::drawChoiceParam(const Node& node, EffectInstance& instance, const Param& param,
                                  const RowContext& row, ParamValue& working) {
  const std::vector<std::string> options = param.props.getStrings("OfxParamPropChoiceOption");
  int index = working.values.empty() ? 0 : roundToInt(working.values.front());
  const bool allowPreview = previewable(node, param, row.mask);
  HoverPreview& preview = inspector.hoverPreview;
  const bool matches = preview.node == node.id && preview.param == param.name;
  int hovered = -1;
  ShownChoice shown(param, options, index);
  const bool picked =
      choiceCombo("##v", row.fieldKey, shown.labels, shown.index, allowPreview ? &hovered : nullptr);
  hovered = shown.option(hovered);
  if (picked) {
    // The committed value replaces the preview; nothing is put back.
    if (matches) preview = HoverPreview{};
    working.values = {double(shown.option(shown.index))};
    return true;
  }
  if (hovered >= 0) {
    if (!matches) {
      restoreHoverPreview();
      preview = HoverPreview{node.id, param.name, -1, index};
    }
    if (preview.shown != hovered) {
      instance.applyParams({{param.name, ParamValue{param.type, {double(hovered)}, "", {}}}});
      preview.shown = hovered;
      previewDirty = true;
    }
    hoverPreviewUsed = true;
  } else if (hovered == -2 && matches) {
    // Crossing between two options keeps the preview.
    hoverPreviewUsed = true;
  }
  return false;
}

bool GraphEditor::drawStrChoiceParam(const Param& param, const RowContext& row, ParamValue& working) {
  const std::vector<std::string> options = param.props.getStrings("OfxParamPropChoiceOption");
  std::vector<std::string> stored = param.props.getStrings("OfxParamPropChoiceEnum");
  if (stored.size() != options.size()) stored = options;
  int index = -1;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (stored[i] == working.text) index = int(i);
  ShownChoice shown(param, options, index);
  if (!choiceCombo("##v", row.fieldKey, shown.labels, shown.index, nullptr) || shown.index < 0) return false;
  working.text = stored[std::size_t(shown.option(shown.index))];
  return true;
}

bool GraphEditor::drawStringParam(const Param& param, const std::string& label, const std::string& tooltip,
                                  std::string& text) {
  const std::string mode = stringMode(param);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fh = ImGui::GetFrameHeight();
  if (mode == "OfxParamStringIsLabel") {
    if (text.empty()) {
      ui::textWrappedMuted(label.c_str());
      return false;
    }
    paramRow(nullptr, nullptr, label, tooltip);
    ImGui::AlignTextToFramePadding();
    ImGui::TextWrapped("%s", text.c_str());
    return false;
  }
  const float width = paramRow(nullptr, nullptr, label, tooltip);
  bool changed = false;
  if (mode == "OfxParamStringIsFilePath" || mode == "OfxParamStringIsDirectoryPath") {
    const bool folder = mode == "OfxParamStringIsDirectoryPath";
    const bool mustExist = filePathExists(param);
    ui::resetGuard(ImVec2(width, fh));
    const float browse = ImGui::CalcTextSize("...").x + 2.0f * style.FramePadding.x;
    ImGui::SetNextItemWidth(std::max(width - browse - style.ItemInnerSpacing.x, 40.0f));
    changed = ImGui::InputText("##text", &text);
    if (ImGui::IsItemActive()) inspector.textFieldActive = true;
    ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
    const bool clicked = ImGui::Button("...##browse");
    noteUiPosition(uiPositions, "browse." + param.name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", folder      ? "Choose a folder"
                              : mustExist ? "Choose a file"
                                          : "Choose where to save");
    if (clicked) {
      const std::string chosen = folder ? chooseFolder(label, text) : chooseFile(label, !mustExist, text);
      // Keys and buttons pressed inside the panel must not act on the inspector afterwards.
      im::clearInputKeys();
      im::clearInputMouse();
      if (!chosen.empty()) {
        text = chosen;
        changed = true;
      }
    }
    return changed;
  }
  if (mode == "OfxParamStringIsMultiLine" || mode == "OfxParamStringIsRichTextFormat") {
    changed = ImGui::InputTextMultiline(
        "##text", &text, ImVec2(width, 5.0f * ImGui::GetFontSize() + 2.0f * style.FramePadding.y));
    // An Option/Alt-click on the field is the reset gesture, not the start of an edit.
    if (ImGui::IsItemActivated() && ImGui::GetIO().KeyAlt) ImGui::ClearActiveID();
    if (ImGui::IsItemActive()) inspector.textFieldActive = true;
    return changed;
  }
  ui::resetGuard(ImVec2(width, fh));
  ImGui::SetNextItemWidth(width);
  changed = ImGui::InputText("##text", &text);
  if (ImGui::IsItemActive()) inspector.textFieldActive = true;
  return changed;
}

}  // namespace nuvrel::editor
