#include "engine/editor/core/UiPositions.h"

namespace nuvrel::editor {

void noteUiPosition(UiPositions& positions, const std::string& name) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  positions[name] = {ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), ImGui::GetFrameCount()};
}

bool uiPosition(const UiPositions& positions, const std::string& name, ImVec2& centre) {
  const auto it = positions.find(name);
  if (it == positions.end() || it->second.second < ImGui::GetFrameCount() - 1) return false;
  centre = it->second.first;
  return true;
}

}  // namespace nuvrel::editor
