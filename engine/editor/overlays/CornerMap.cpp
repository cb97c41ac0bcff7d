// The Corner Pin's corner map in the inspector: which tracked point drives each corner, swapped
// by dragging one letter onto another, flipped, turned or reset.

#include <imgui.h>

#include <cstring>
#include <string>
#include <utility>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/image/Homography.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kCorner[4] = {"Bottom left", "Bottom right", "Top right", "Top left"};
constexpr const char* kPayload = "QM_CORNER";

}  // namespace

void GraphEditor::drawCornerMap(const Node& node, EffectInstance& instance, const Param& param) {
  if (!graph.inputEdge(node.id, "data:Pins")) return;
  const CornerMap start = parseCornerMap(param.text());
  CornerMap map = start;
  ImGui::PushID(param.name.c_str());
  ui::sectionTitle("Corner mapping");
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped(
      "Which tracked point drives each corner (the tracker's A bottom left, B bottom right, C top right, D "
      "top "
      "left). If the picture lands turned or mirrored, drag letters onto other corners or use the buttons.");
  ImGui::PopStyleColor();

  const float width = 2.2f * ImGui::GetFrameHeight();
  ImGui::BeginGroup();
  for (int corner : {3, 2, 0, 1}) {
    if (corner == 2 || corner == 1) ImGui::SameLine();
    const char letter = char('A' + start[corner]);
    const std::string label = std::string(1, letter) + "##corner" + std::to_string(corner);
    const bool moved = start[corner] != corner;
    if (moved) {
      const ImVec4 colour(0.55f, 0.36f, 0.10f, 1.0f);
      ImGui::PushStyleColor(ImGuiCol_Button, colour);
    }
    ImGui::Button(label.c_str(), ImVec2(width, 0.75f * width));
    if (moved) ImGui::PopStyleColor();
    noteUiPosition(uiPositions, "cornermap." + std::to_string(node.id) + "." + std::to_string(corner));
    if (ImGui::IsItemHovered() && !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
      ImGui::SetTooltip("%s corner follows tracked point %c\nDrag onto another corner to swap",
                        kCorner[corner], letter);
    if (ImGui::BeginDragDropSource()) {
      const std::int32_t payload = corner;
      ImGui::SetDragDropPayload(kPayload, &payload, sizeof(payload));
      ImGui::Text("Point %c", letter);
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
      if (const ImGuiPayload* dropped = ImGui::AcceptDragDropPayload(kPayload);
          dropped && dropped->DataSize == int(sizeof(std::int32_t))) {
        std::int32_t from = 0;
        std::memcpy(&from, dropped->Data, sizeof(from));
        if (from >= 0 && from < 4) std::swap(map[from], map[corner]);
      }
      ImGui::EndDragDropTarget();
    }
  }
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  const auto button = [&](const char* label, const char* tip) {
    const bool clicked = ImGui::Button(label);
    noteUiPosition(uiPositions, "cornermap." + std::to_string(node.id) + "." + label);
    if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    return clicked;
  };
  if (button("Flip H", "Mirror left-right")) flipCornerMap(map, true);
  ImGui::SameLine();
  if (button("Flip V", "Mirror top-bottom")) flipCornerMap(map, false);
  if (button("Rotate L", "Turn the mapping a quarter turn counterclockwise")) rotateCornerMap(map, false);
  ImGui::SameLine();
  if (button("Rotate R", "Turn the mapping a quarter turn clockwise")) rotateCornerMap(map, true);
  if (button("Reset", nullptr)) map = kIdentityCornerMap;
  ImGui::EndGroup();
  ImGui::PopID();

  if (formatCornerMap(map) != formatCornerMap(start))
    setParam(node, instance, param.name, ParamValue{"OfxParamTypeString", {}, formatCornerMap(map), {}});
}

}  // namespace nuvrel::editor
