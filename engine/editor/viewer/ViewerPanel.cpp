// The viewer panel: the picture of the selected node or the output, one or two viewers side by side.

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

namespace {
constexpr ImU32 kMessageRed = IM_COL32(255, 112, 98, 255);
}

void GraphEditor::drawViewer(TextureHost& host) {
  updatePreview(host);
  const int count = dual ? 2 : 1;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const float gap = count > 1 ? ImGui::GetStyle().ItemSpacing.x : 0.0f;
  const float width = std::floor((area.x - gap * float(count - 1)) / float(count));
  for (int i = 0; i < count; ++i) {
    ViewerSlot& slot = viewerSlots[i];
    slot.rectMin = ImVec2(origin.x + float(i) * (width + gap), origin.y);
    slot.rectMax = ImVec2(slot.rectMin.x + std::max(width, 1.0f), origin.y + std::max(area.y, 1.0f));
    ImGui::SetCursorScreenPos(slot.rectMin);
    ImGui::PushID(i);
    drawViewerImage(i);
    ImGui::PopID();
  }
}

void GraphEditor::drawViewerImage(int i) {
  ViewerSlot& slot = viewerSlots[i];
  const ImVec2 size(slot.rectMax.x - slot.rectMin.x, slot.rectMax.y - slot.rectMin.y);
  ImGui::InvisibleButton("##viewerArea", size);
  noteUiPosition(uiPositions, i == 0 ? "viewer:1" : "viewer:2");
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  drawList->PushClipRect(slot.rectMin, slot.rectMax, true);
  slot.imageMin = slot.imageMax = slot.rectMin;
  if (slot.texture != 0 && slot.textureWidth > 0 && slot.textureHeight > 0) {
    // Fitted whole into the viewer at its displayed shape: frame pixels need not be square.
    const double aspect = renderer.project().pixelAspect > 0.0 ? renderer.project().pixelAspect : 1.0;
    const float shownWidth = float(slot.textureWidth * aspect), shownHeight = float(slot.textureHeight);
    const float scale = std::min(size.x / shownWidth, size.y / shownHeight) * slot.zoom;
    const ImVec2 picture(std::round(shownWidth * scale), std::round(shownHeight * scale));
    slot.imageMin = ImVec2(std::round(slot.rectMin.x + (size.x - picture.x) * 0.5f + slot.pan.x),
                           std::round(slot.rectMin.y + (size.y - picture.y) * 0.5f + slot.pan.y));
    slot.imageMax = ImVec2(slot.imageMin.x + picture.x, slot.imageMin.y + picture.y);
    drawList->AddImage(reinterpret_cast<ImTextureID>(slot.texture), slot.imageMin, slot.imageMax);
  }
  if (!slot.message.empty())
    drawList->AddText(ImVec2(slot.rectMin.x + ImGui::GetStyle().FramePadding.x, slot.rectMin.y), kMessageRed,
                      slot.message.c_str());
  drawList->PopClipRect();
  drawViewerOverlays(i);
}

bool GraphEditor::viewerPending(int slot) const { return viewerSlots[std::clamp(slot, 0, 1)].pending; }

bool GraphEditor::viewerEditInProgress() const { return false; }

void GraphEditor::scanLuts() {}

}  // namespace nuvrel::editor
