// Two small overlays: the Crop node's kept rectangle with a handle on each side, and the centre
// handle of the Lens node and of the Blur node in its Radial mode.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/editor/core/GraphEditor.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

using detail::FrameToScreen;

constexpr const char* kSides[4] = {"left", "right", "bottom", "top"};
constexpr const char* kTips[4] = {"Crop the left side", "Crop the right side", "Crop the bottom",
                                  "Crop the top"};
constexpr ImU32 kLensCircle = IM_COL32(255, 196, 64, 140);
constexpr float kCentreHit = 12.0f;

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

void GraphEditor::drawCropOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const ProjectSettings& project = renderer.project();
  const double W = double(project.width), H = double(project.height);
  const ViewerSlot& view = viewerSlots[slot];
  const FrameToScreen map{view.imageMin, view.imageMax, W, H};
  const double time = double(currentFrame);
  double side[4];
  for (int i = 0; i < 4; ++i) side[i] = std::max(0.0, detail::paramNumber(instance, kSides[i], time, 0.0));

  const ImVec2 low = map.screen({side[0], side[2]}), high = map.screen({W - side[1], H - side[3]});
  const float xl = low.x, xr = high.x, yb = low.y, yt = high.y;
  const float mx = (xl + xr) / 2.0f, my = (yb + yt) / 2.0f;
  const ImVec2 handles[4] = {{xl, my}, {xr, my}, {mx, yb}, {mx, yt}};

  const auto hitTest = [&]() -> int {
    const ImVec2 m = in.mouse;
    for (int i = 0; i < 4; ++i)
      if (distance(handles[i], m) <= 10.0f) return i;
    if (m.y > std::min(yb, yt) - 6.0f && m.y < std::max(yb, yt) + 6.0f) {
      if (std::abs(m.x - xl) < 6.0f) return 0;
      if (std::abs(m.x - xr) < 6.0f) return 1;
    }
    if (m.x > std::min(xl, xr) - 6.0f && m.x < std::max(xl, xr) + 6.0f) {
      if (std::abs(m.y - yb) < 6.0f) return 2;
      if (std::abs(m.y - yt) < 6.0f) return 3;
    }
    return -1;
  };
  const bool dragHere = overlayDrag.slot == slot;
  const int hit = in.hovered || in.activated ? hitTest() : -1;
  if (in.activated && hit >= 0) overlayDrag = OverlayDrag{slot, hit, 0, in.mouse, {side[hit]}};
  const int current = overlayDrag.slot == slot ? overlayDrag.handle : (in.hovered ? hit : -1);

  if (in.active && overlayDrag.slot == slot && overlayDrag.handle >= 0 && overlayDrag.handle < 4 &&
      overlayDrag.startValues.size() == 1) {
    const int s = overlayDrag.handle;
    const Vec2 d =
        map.movement(ImVec2(in.mouse.x - overlayDrag.startMouse.x, in.mouse.y - overlayDrag.startMouse.y));
    double movement = s < 2 ? d.x : d.y;
    if (s == 1 || s == 3) movement = -movement;
    // Whole pixels only, halves away from zero.
    const double value = std::round(std::clamp(overlayDrag.startValues[0] + movement, 0.0, s < 2 ? W : H));
    setParam(node, instance, kSides[s], ParamValue{"OfxParamTypeDouble", {value}, {}, {}});
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 corners[4] = {{xl, yb}, {xr, yb}, {xr, yt}, {xl, yt}};
  list->AddPolyline(corners, 4, detail::kShadowColour, ImDrawFlags_Closed, 3.5f);
  list->AddPolyline(corners, 4, detail::kHandleColour, ImDrawFlags_Closed, 1.5f);
  if (current >= 0 && current < 4) {
    // Each side as a pair of the rectangle's corners.
    static constexpr int kEnds[4][2] = {{0, 3}, {1, 2}, {0, 1}, {3, 2}};
    list->AddLine(corners[kEnds[current][0]], corners[kEnds[current][1]], detail::kCurrentColour, 2.5f);
  }
  for (int i = 0; i < 4; ++i)
    detail::drawSquareHandle(list, handles[i], current == i ? 5.0f : 4.0f,
                             current == i ? detail::kCurrentColour : detail::kHandleColour);
  if (in.hovered && current >= 0 && !dragHere) ImGui::SetTooltip("%s", kTips[current]);
}

void GraphEditor::drawCentreOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const double time = double(currentFrame);
  const bool lens = node.plugin.id == "com.quenmark.Lens";
  if (!lens && std::lround(detail::paramNumber(instance, "mode", time, 0.0)) != 2) return;
  const ProjectSettings& project = renderer.project();
  const double W = double(project.width), H = double(project.height);
  const ViewerSlot& view = viewerSlots[slot];
  const FrameToScreen map{view.imageMin, view.imageMax, W, H};
  const Vec2 centre = detail::paramPair(instance, "centre", time, 0.0);
  const Vec2 point{W / 2.0 + centre.x, H / 2.0 + centre.y};
  const ImVec2 p = map.screen(point);
  const float d = distance(in.mouse, p);

  if (in.activated && d < kCentreHit) overlayDrag = OverlayDrag{slot, 0, 0, in.mouse, {centre.x, centre.y}};
  const bool dragHere = overlayDrag.slot == slot;
  if (in.active && dragHere && overlayDrag.handle == 0 && overlayDrag.startValues.size() == 2) {
    const Vec2 moved =
        map.movement(ImVec2(in.mouse.x - overlayDrag.startMouse.x, in.mouse.y - overlayDrag.startMouse.y));
    setParam(node, instance, "centre",
             ParamValue{"OfxParamTypeDouble2D",
                        {overlayDrag.startValues[0] + moved.x, overlayDrag.startValues[1] + moved.y},
                        {},
                        {}});
  }
  const ImU32 colour =
      d < kCentreHit || (dragHere && in.active) ? detail::kCurrentColour : detail::kHandleColour;

  ImDrawList* list = ImGui::GetWindowDrawList();
  if (lens) {
    // A circle of the lens's size, narrower on screen by the pixel aspect.
    const double r = detail::paramNumber(instance, "radius", time, 50.0) / 100.0 * H;
    const double aspect = project.pixelAspect > 0.1 ? project.pixelAspect : 1.0;
    ImVec2 circle[64];
    for (int k = 0; k < 64; ++k) {
      const double a = double(k) * std::numbers::pi / 32.0;
      circle[k] = map.screen({point.x + std::cos(a) * r / aspect, point.y + std::sin(a) * r});
    }
    list->AddPolyline(circle, 64, detail::kShadowColour, ImDrawFlags_Closed, 3.0f);
    list->AddPolyline(circle, 64, kLensCircle, ImDrawFlags_Closed, 1.0f);
  }
  list->AddCircle(p, 9.0f, detail::kShadowColour, 0, 4.0f);
  list->AddCircle(p, 9.0f, colour, 0, 2.0f);
  list->AddLine(ImVec2(p.x - 14.0f, p.y), ImVec2(p.x + 14.0f, p.y), colour, 1.5f);
  list->AddLine(ImVec2(p.x, p.y - 14.0f), ImVec2(p.x, p.y + 14.0f), colour, 1.5f);
  if (d < kCentreHit && in.hovered && !dragHere)
    ImGui::SetTooltip("%s", lens ? "Drag to move the lens" : "Drag to move the zoom center");
}

}  // namespace nuvrel::editor
