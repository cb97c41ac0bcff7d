// One viewer's area: the picture fitted to the viewer's shape, zoomed and panned by wheel, drag,
// buttons and scroll bars, the node handles over it, the name chip and the status boxes.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/viewer/ViewerMaths.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kViewerBackground = IM_COL32(27, 27, 27, 255);
constexpr ImU32 kChipFill = IM_COL32(24, 24, 24, 225);
constexpr ImU32 kChipOutline = IM_COL32(255, 255, 255, 22);
constexpr float kSixteenNine = 1.7777778f;

float dpiScale() { return im::extraStyle().FontScaleDpi; }
ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
float valueOn(ImVec2 v, int axis) { return axis == 0 ? v.x : v.y; }
float& axisOf(ImVec2& v, int axis) { return axis == 0 ? v.x : v.y; }

// Where the picture sits this frame, worked out once and shared by the steps of the area.
struct PictureGeometry {
  ImVec2 size;    // the viewer's
  ImVec2 centre;  // the viewer's
  ImVec2 base;    // fitted at zoom 1
  ImVec2 shown;   // at the slot's zoom
  float margin = 0.0f;

  void rezoom(float zoom) { shown = ImVec2(base.x * zoom, base.y * zoom); }
};

void clampPan(ViewerSlot& slot, const PictureGeometry& g) {
  slot.pan.x = clampPanAxis(slot.pan.x, g.size.x, g.shown.x, g.margin);
  slot.pan.y = clampPanAxis(slot.pan.y, g.size.y, g.shown.y, g.margin);
}

bool mouseIn(const ViewerSlot& slot, ImVec2 mouse) {
  return mouse.x >= slot.rectMin.x && mouse.y >= slot.rectMin.y && mouse.x < slot.rectMax.x &&
         mouse.y < slot.rectMax.y;
}

// Wheel zoom around the pointer and sideways wheel pans.
void wheel(ViewerSlot& slot, PictureGeometry& g, float s) {
  const ImGuiIO& io = ImGui::GetIO();
  const float wy = io.MouseWheel, wx = io.MouseWheelH;
  if (io.KeyShift) {
    if (wx + wy != 0.0f) slot.pan.x += (wx + wy) * 60.0f * s / g.shown.x;
  } else if (std::fabs(wx) > std::fabs(wy)) {
    slot.pan.x += wx * 60.0f * s / g.shown.x;
  } else if (wy != 0.0f) {
    zoomAround(slot.zoom, slot.pan, g.base, g.centre, io.MousePos, slot.zoom * std::pow(1.15f, wy));
    g.rezoom(slot.zoom);
  }
}

// Space-drag and middle-drag pans.
void dragPan(ViewerSlot& slot, const PictureGeometry& g, bool inViewer, bool spaceDown) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool leftHeld = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const bool clickedInside = mouseIn(slot, io.MouseClickedPos[ImGuiMouseButton_Left]);
  if (inViewer && !slot.panning &&
      (ImGui::IsMouseClicked(ImGuiMouseButton_Middle) || (spaceDown && leftHeld && clickedInside)))
    slot.panning = true;
  if (!slot.panning) return;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle) && !(spaceDown && leftHeld)) {
    slot.panning = false;
    return;
  }
  slot.pan.x += io.MouseDelta.x / g.shown.x;
  slot.pan.y += io.MouseDelta.y / g.shown.y;
}

}  // namespace

float GraphEditor::viewerAspect() const {
  const auto framed = [this] {
    const ViewerSlot& first = viewerSlots[0];
    return first.textureWidth > 0 && first.textureHeight > 0
               ? float(first.textureWidth) / float(first.textureHeight)
               : kSixteenNine;
  };
  switch (aspect) {
    case 0: {
      const double display = source.displayAspect();
      return display > 0.0 ? float(display) : framed();
    }
    case 2:
      return kSixteenNine;
    case 3:
      return 1.3333334f;
    case 4:
      return 1.85f;
    case 5:
      return 2.39f;
    default:
      return framed();
  }
}

bool GraphEditor::viewerButton(const char* label, ImVec2 position, int icon) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float lh = ImGui::GetTextLineHeight();
  ImGui::SetCursorScreenPos(position);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 28));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 44));
  const bool clicked = ImGui::Button(label, ImVec2(icon >= 0 ? 1.6f * lh : 0.0f, lh));
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  if (icon >= 0) {
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ui::drawIcon(ImGui::GetWindowDrawList(), ui::Icon(icon), ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
                 0.9f * lh, ImGui::GetColorU32(ImGuiCol_Text));
  }
  return clicked;
}

void GraphEditor::drawViewerImage(int i, ImVec2 size) {
  ViewerSlot& slot = viewerSlots[std::clamp(i, 0, 1)];
  const float s = dpiScale();
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 cursor = ImGui::GetCursorPos();
  slot.imageMin = slot.imageMax = ImVec2(0, 0);
  slot.rectMin = ImGui::GetCursorScreenPos();
  slot.rectMax = slot.rectMin + size;
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  const bool drawable = size.x > 1 && size.y > 1;
  if (drawable) drawList->AddRectFilled(slot.rectMin, slot.rectMax, kViewerBackground, 3.0f);
  float labelRight = slot.rectMax.x - 8 * s;
  float labelY = slot.rectMin.y + 8 * s;

  if (drawable && slot.texture != 0 && slot.textureWidth > 0 && slot.textureHeight > 0) {
    const float m = 3 * s;
    PictureGeometry g;
    g.size = size;
    g.centre = ImVec2((slot.rectMin.x + slot.rectMax.x) / 2, (slot.rectMin.y + slot.rectMax.y) / 2);
    g.margin = 40 * s;
    const float A = viewerAspect();
    const float fittedHeight = std::min(size.y, size.x / A);
    g.base = ImVec2(A * fittedHeight, fittedHeight);
    g.rezoom(slot.zoom);
    const bool inViewer =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && mouseIn(slot, io.MousePos);
    if (inViewer && !io.WantTextInput) wheel(slot, g, s);
    const bool spaceDown = im::isKeyDown(im::Key_Space) && !io.WantTextInput;
    dragPan(slot, g, inViewer, spaceDown);
    clampPan(slot, g);

    const auto place = [&] {
      const ImVec2 at(g.centre.x + slot.pan.x * g.shown.x, g.centre.y + slot.pan.y * g.shown.y);
      slot.imageMin = ImVec2(at.x - g.shown.x / 2, at.y - g.shown.y / 2);
      slot.imageMax = ImVec2(at.x + g.shown.x / 2, at.y + g.shown.y / 2);
    };
    place();
    drawList->PushClipRect(slot.rectMin, slot.rectMax, true);
    drawList->AddImage(reinterpret_cast<ImTextureID>(slot.texture), slot.imageMin, slot.imageMax);
    if (slot.zoom < 0.999f) drawList->AddRect(slot.imageMin, slot.imageMax, IM_COL32(255, 255, 255, 70));
    drawList->PopClipRect();

    if (!spaceDown) drawViewerOverlays(i);

    ImGui::PushID(i);
    const float t = 7 * s;
    const float lh = ImGui::GetTextLineHeight();
    for (int axis = 0; axis < 2; ++axis) {
      const float viewer = valueOn(size, axis), shown = valueOn(g.shown, axis);
      ImVec2 trackMin, trackMax;
      if (axis == 0) {
        trackMin = ImVec2(slot.rectMin.x + m, slot.rectMax.y - m - t);
        trackMax = ImVec2(slot.rectMax.x - 2 * m - t, slot.rectMax.y - m);
      } else {
        trackMin = ImVec2(slot.rectMax.x - m - t, slot.rectMin.y + 14 * s + lh + m);
        trackMax = ImVec2(slot.rectMax.x - m, slot.rectMax.y - 2 * m - t);
      }
      const float start = valueOn(trackMin, axis), length = valueOn(trackMax, axis) - start;
      if (shown <= viewer + 0.5f || length < 30 * s) {
        if (slot.activeScrollbar == axis) slot.activeScrollbar = -1;
        continue;
      }
      ScrollThumb thumb =
          scrollThumb(start, length, viewer, shown, valueOn(slot.pan, axis), g.margin, 18 * s);
      ImGui::SetCursorScreenPos(trackMin);
      ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
      ImGui::InvisibleButton(axis == 0 ? "##hscroll" : "##vscroll",
                             ImVec2(trackMax.x - trackMin.x, trackMax.y - trackMin.y),
                             ImGuiButtonFlags_AllowItemOverlap);
      ImGui::PopItemFlag();
      noteUiPosition(uiPositions, "viewer:" + std::to_string(i + 1) + (axis == 0 ? ":hscroll" : ":vscroll"));
      const float mouse = valueOn(io.MousePos, axis);
      if (ImGui::IsItemActivated()) {
        if (mouse >= thumb.start && mouse <= thumb.start + thumb.length) {
          slot.activeScrollbar = axis;
          slot.grabOffset = mouse - thumb.start;
        } else {
          slot.activeScrollbar = -1;
          axisOf(slot.pan, axis) += (mouse < thumb.start ? 0.9f : -0.9f) * viewer / shown;
        }
      } else if (ImGui::IsItemActive() && slot.activeScrollbar == axis) {
        const float f = (mouse - slot.grabOffset - start) / std::max(length - thumb.length, 1.0f);
        axisOf(slot.pan, axis) = panForThumb(f, thumb, shown);
      }
      if (!ImGui::IsItemActive() && slot.activeScrollbar == axis) slot.activeScrollbar = -1;
      clampPan(slot, g);
      thumb = scrollThumb(start, length, viewer, shown, valueOn(slot.pan, axis), g.margin, 18 * s);
      const bool lit = ImGui::IsItemHovered() || ImGui::IsItemActive();
      drawList->AddRectFilled(trackMin, trackMax, IM_COL32(0, 0, 0, 120), 3.5f * s);
      ImVec2 thumbMin = trackMin, thumbMax = trackMax;
      axisOf(thumbMin, axis) = thumb.start;
      axisOf(thumbMax, axis) = thumb.start + thumb.length;
      drawList->AddRectFilled(thumbMin, thumbMax, IM_COL32(255, 255, 255, lit ? 170 : 100), 3.5f * s);
    }
    place();
    ImGui::PopID();

    if (slot.panning || (inViewer && spaceDown)) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);

    // The zoom group, right-aligned at the top.
    ImGui::PushID(i);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float top = slot.rectMin.y + 11 * s, right = slot.rectMax.x - 11 * s;
    const float fullWidth = ImGui::CalcTextSize("100%").x + 2 * style.FramePadding.x;
    const float fullX = right - fullWidth, inX = fullX - 1.6f * lh, outX = inX - 1.6f * lh;
    char percent[32] = "";
    float groupLeft = outX;
    const bool showPercent = std::fabs(slot.zoom - 1.0f) > 0.001f;
    if (showPercent) {
      std::snprintf(percent, sizeof percent, "%.0f%%", double(slot.zoom) * 100.0);
      groupLeft = outX - (ImGui::CalcTextSize(percent).x + 10 * s);
    }
    drawList->AddRectFilled(ImVec2(groupLeft - m, top - m), ImVec2(right + m, top + lh + m), kChipFill,
                            4 * s);
    drawList->AddRect(ImVec2(groupLeft - m, top - m), ImVec2(right + m, top + lh + m), kChipOutline, 4 * s);
    if (showPercent) drawList->AddText(ImVec2(groupLeft + 5 * s, top), ui::kMutedGrey, percent);
    const std::string anchor = "viewer:" + std::to_string(i + 1);
    if (viewerButton("##zoomout", ImVec2(outX, top), int(ui::Icon::ZoomOut)))
      zoomAround(slot.zoom, slot.pan, g.base, g.centre, g.centre, slot.zoom / 1.25f);
    noteUiPosition(uiPositions, anchor + ":zoomout");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Zoom out (the mouse wheel over the picture zooms around the mouse).\nPan: Space-drag or "
          "middle-drag, "
          "Shift+wheel sideways, or the scroll bars once zoomed in.");
    if (viewerButton("##zoomin", ImVec2(inX, top), int(ui::Icon::ZoomIn)))
      zoomAround(slot.zoom, slot.pan, g.base, g.centre, g.centre, slot.zoom * 1.25f);
    noteUiPosition(uiPositions, anchor + ":zoomin");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Zoom in");
    if (viewerButton("100%", ImVec2(fullX, top), -1)) {
      slot.zoom = 1.0f;
      slot.pan = ImVec2(0, 0);
    }
    noteUiPosition(uiPositions, anchor + ":100%");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Back to normal: the whole picture fitting the viewer");
    ImGui::PopID();
    labelRight = groupLeft - m - 8 * s;
    labelY = top + lh + 9 * s;
  }

  if (drawable) drawViewerLabel(i, labelRight, labelY);
  drawRenderStatus(i);
  ImGui::SetCursorPos(cursor);
  ImGui::Dummy(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  noteUiPosition(uiPositions, i == 0 ? "viewer:1" : "viewer:2");
}

void GraphEditor::drawViewerLabel(int i, float rightLimit, float y) {
  const ViewerSlot& slot = viewerSlots[std::clamp(i, 0, 1)];
  const float s = dpiScale();
  const float left = slot.rectMin.x + 8 * s, right = slot.rectMax.x - 8 * s;
  if (slot.rectMax.y - slot.rectMin.y < 60 * s || right - left < 60 * s) return;
  const auto labelOf = [this](int k) {
    const Node* node = graph.findNode(viewTarget(k));
    return node ? nodeLabel(*node) : std::string("Output");
  };
  const std::string label = labelOf(i);
  const std::string other = dual ? labelOf(1 - i) : std::string();
  char badge[16];
  std::snprintf(badge, sizeof badge, "V%d", i + 1);

  struct Candidate {
    float scale, top, right;
  };
  const Candidate candidates[] = {
      {1.3f, slot.rectMin.y + 8 * s, rightLimit}, {1.3f, y, right}, {1.0f, y, right}};
  const Candidate* chosen = &candidates[2];
  for (const Candidate& c : candidates) {
    ui::FontScope font(c.scale, true);
    const float pad = std::round(ImGui::GetTextLineHeight() * 0.4f);
    float needed =
        std::max(ImGui::CalcTextSize(label.c_str()).x, dual ? ImGui::CalcTextSize(other.c_str()).x : 0.0f);
    needed += 2 * pad + (dual ? ImGui::CalcTextSize(badge).x + 2 * pad : 0.0f);
    if (c.right - left >= needed) {
      chosen = &c;
      break;
    }
  }

  bool hovered = false;
  {
    ui::FontScope font(chosen->scale, true);
    const float lh = ImGui::GetTextLineHeight();
    const float pad = std::round(lh * 0.4f), p2 = std::round(lh * 0.22f);
    const float badgeWidth = dual ? ImGui::CalcTextSize(badge).x + 1.2f * pad : 0.0f;
    const float gap = dual ? 0.8f * pad : 0.0f;
    const float room = chosen->right - left - 2 * pad - badgeWidth - gap;
    const bool badgeOnly = room < 2.5f * lh;
    if (badgeOnly && !dual) return;  // the font scope ends with the return
    const TextWidth measure = [](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; };
    const std::string text = badgeOnly ? std::string() : shortenLabel(label, room, measure);
    const float textWidth = badgeOnly ? 0.0f : std::min(room, measure(text));
    const float top = chosen->top;
    const ImVec2 chipMin(left, top);
    const ImVec2 chipMax(left + (badgeOnly ? 0.0f : textWidth + gap) + (badgeOnly ? 1 : 2) * pad + badgeWidth,
                         top + lh + 2 * p2);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(chipMin, chipMax, kChipFill, 4 * s);
    drawList->AddRect(chipMin, chipMax, kChipOutline, 4 * s);
    float textX = left + pad;
    if (dual) {
      const float x = badgeOnly ? left + pad / 2 : left + pad;
      drawList->AddRectFilled(ImVec2(x, top + 0.6f * p2), ImVec2(x + badgeWidth, chipMax.y - 0.6f * p2),
                              ui::kAccent, 3 * s);
      drawList->AddText(ImVec2(x + 0.6f * pad, top + p2), IM_COL32(255, 255, 255, 255), badge);
      textX = x + badgeWidth + gap;
    }
    if (!badgeOnly) {
      drawList->PushClipRect(ImVec2(textX, top), ImVec2(textX + textWidth, chipMax.y), true);
      drawList->AddText(ImVec2(textX, top + p2), ui::kLightAccent, text.c_str());
      drawList->PopClipRect();
    }
    hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
              ImGui::IsMouseHoveringRect(chipMin, chipMax);
  }
  // The tooltip speaks in the ordinary face, after the chip's own.
  if (hovered) {
    if (dual)
      ImGui::SetTooltip(
          "Viewer %d shows %s (marked V%d in the node graph).\nRight-click a node to choose what each viewer "
          "shows.",
          i + 1, label.c_str(), i + 1);
    else
      ImGui::SetTooltip("The viewer shows the selected node: %s", label.c_str());
  }
}

}  // namespace nuvrel::editor
