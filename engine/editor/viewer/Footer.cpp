// The footer under the panels: the keyframe toggle, a summary of the graph, Cancel and OK, and
// the support popup it opens.

#include <imgui.h>

#include <algorithm>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

void GraphEditor::drawFooter() {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (ui::toggleButton("Keyframes", keyframesOpen)) toggleKeyframes();
  noteUiPosition(uiPositions, "footer:keyframes");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", keyframesOpen ? "Close the keyframe window"
                                          : "Open the keyframe window: every node's keyframes");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  int effects = 0;
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Effect) ++effects;
  const std::string summary = std::to_string(effects) + (effects == 1 ? " node" : " nodes");
  ImGui::TextDisabled("%s", summary.c_str());

  const float lineHeight = ImGui::GetTextLineHeight();
  const float W = std::max(ImGui::CalcTextSize("Cancel").x + 4.0f * style.FramePadding.x, 5.5f * lineHeight);
  const float reserved = ImGui::GetFrameHeight() + style.ItemSpacing.x + 2.0f * W + style.ItemSpacing.x;
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x - reserved, 0.0f));
  if (ImGui::Button("Cancel", ImVec2(W, 0.0f))) requestCancel(Closed::Cancel);
  noteUiPosition(uiPositions, "footer:cancel");
  ImGui::SameLine();
  if (ui::primaryButton("OK", ImVec2(W, 0.0f)) && !closed && !promptRequested && !promptOpen) {
    closed = true;
    accepted = true;
    closedReason = Closed::Ok;
  }
  noteUiPosition(uiPositions, "footer:ok");
  ImGui::SameLine();
  if (ui::coffeeButton("##coffee")) support.openSupportPopup = true;
  noteUiPosition(uiPositions, "footer:coffee");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Show your appreciation to the developers and buy them a coffee, click to show QR code");
}

void GraphEditor::drawSupportPopup() { editor::drawSupportPopup(support); }

}  // namespace nuvrel::editor
