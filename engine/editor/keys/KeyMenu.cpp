// The menu of a right-clicked key: its ease, or the ease of every selected key, and deleting.

#include <imgui.h>

#include <set>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeySelection.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kEaseTips[] = {"A steady change through this key", "Slows down arriving at this key",
                                     "Starts slowly leaving this key",
                                     "Slows down arriving and starts slowly leaving"};

// The eases of every selected key, each once.
std::set<int> selectedEases(const KeyEditContext& ctx) {
  const SelectedKeys selection = gatherSelectedKeys(ctx);
  std::set<int> eases;
  for (const auto& entry : selection.settings)
    for (const SelectedKeys::Setting& s : entry.second)
      for (const double t : s.times) {
        auto ease = s.eases.find(t);
        eases.insert(ease == s.eases.end() ? 0 : ease->second);
      }
  for (const auto& [node, times] : selection.shapeTimes) {
    const std::optional<RotoShape> shape = shapeOf(ctx.rotoInstanceOf(node));
    for (const double t : times) eases.insert(shape ? shape->easeAt(t) : 0);
  }
  return eases;
}

}  // namespace

void GraphEditor::drawKeyMenu() {
  if (!ImGui::BeginPopup("##keymenu")) {
    keyState.keyMenuItemPositions.clear();
    return;
  }
  const KeyRef target = keyState.keyMenuKey;
  const bool shapeRow = target.row == kShapeRow;
  std::string name;
  EffectInstance* instance =
      graph.findNode(target.node) ? keyRowInstance(target.node, target.row, &name) : nullptr;
  Param* param = instance ? findParam(*instance, shapeRow ? std::string("qmRotoShape") : name) : nullptr;
  if (!param) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  std::optional<RotoShape> shape = shapeRow ? shapeOf(instance) : std::nullopt;
  double f = target.time;
  if (!shapeRow)
    if (auto key = keyNear(param->keys(), target.time); key != param->keys().end()) f = key->first;
  const bool group = keyState.selectedKeys.size() >= 2 && keyState.selectedKeys.count(target);
  int current = shapeRow ? shape->easeAt(f) : param->easeAt(f);
  if (group) {
    const std::set<int> eases = selectedEases(keyContext());
    current = eases.size() == 1 ? *eases.begin() : -1;
  }
  keyState.keyMenuItemPositions.clear();
  auto notePosition = [this](const std::string& label) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    keyState.keyMenuItemPositions[label] = {(min.x + max.x) / 2, (min.y + max.y) / 2};
  };
  if (group)
    ImGui::TextDisabled("%d selected keys", int(keyState.selectedKeys.size()));
  else
    ImGui::TextDisabled("Key on frame %.0f", f);
  ImGui::Separator();
  for (int ease = 0; ease < 4; ++ease) {
    const std::string label = keyEaseName(ease);
    const bool clicked = ImGui::MenuItem(label.c_str(), nullptr, current == ease);
    notePosition(label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(group ? "%s (each selected key)" : "%s", kEaseTips[ease]);
    if (!clicked) continue;
    if (group) {
      easeSelectedKeys(ease);
    } else if (shapeRow) {
      shape->setEase(f, ease);
      keyContext().writeShape(target.node, *instance, *shape);
    } else {
      EaseMap eases(param->eases().begin(), param->eases().end());
      eases[f] = ease;
      setKeys(*instance, *param, param->keys(), &eases);
    }
  }
  ImGui::Separator();
  const char* deleteLabel = group ? "Delete keys" : "Delete key";
  const bool deleteClicked = ImGui::MenuItem(deleteLabel);
  notePosition(deleteLabel);
  if (deleteClicked) {
    if (group) {
      deleteSelectedKeys();
    } else if (shapeRow) {
      shape->toggleKey(f);
      keyContext().writeShape(target.node, *instance, *shape);
    } else {
      KeyMap keys = param->keys();
      keys.erase(f);
      setKeys(*instance, *param, keys, nullptr);
    }
  }
  ImGui::EndPopup();
}

}  // namespace nuvrel::editor
