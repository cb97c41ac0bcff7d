// The Position node's handles: the placed frame's outline with scale handles, a rotation handle,
// the anchor point, moving by dragging inside, and the tracked motion the node follows.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ScreenPolygon.h"
#include "engine/image/Perspective.h"
#include "engine/image/TrackedTransforms.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

using detail::FrameToScreen;

constexpr double kDegrees = std::numbers::pi / 180.0;
// 2·atan(1/2) in degrees: the field of view at which a frame one width away fills the view.
constexpr double kDefaultFieldOfView = 53.13010235415598;

enum Handle : int { kMove = 0, kRotate = 9, kInside = 10, kMoveAnchor = 11 };

const char* handleLabel(int handle) {
  if (handle >= 1 && handle <= 4) return "Scale";
  if (handle == 5 || handle == 7) return "Scale Y";
  if (handle == 6 || handle == 8) return "Scale X";
  if (handle == kRotate) return "Rotate";
  if (handle == kMoveAnchor) return "Move anchor point";
  return "Move";
}

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Where the Position node puts each point of the frame, as its own render does.
struct Placement {
  Vec2 position, anchor;
  double rotation = 0.0, scale = 100.0;
  Vec2 scaleXY{100.0, 100.0};
  double aspect = 1.0;
  Vec2 shear;
  Vec2 centre;
  TrackedMotion motion;
  double rotate3D[3] = {0.0, 0.0, 0.0};
  double fieldOfView = kDefaultFieldOfView;
  double viewWidth = 0.0;
  std::array<double, 9> matrix{};

  bool has3D() const { return rotate3D[0] != 0.0 || rotate3D[1] != 0.0 || rotate3D[2] != 0.0; }

  void prepare3D() {
    if (!has3D()) return;
    const Vec2 about{(position.x + motion.translation.x + anchor.x) * aspect,
                     position.y + motion.translation.y + anchor.y};
    rotation3D(rotate3D[0], rotate3D[1], rotate3D[2], perspectiveStrength(fieldOfView, viewWidth), about,
               matrix.data());
  }

  // Steps 1 to 4 of the placement: scale, shear and rotation about the anchor, in square pixels.
  Vec2 turned(Vec2 p) const {
    double u = (p.x - centre.x - anchor.x) * aspect;
    double v = p.y - centre.y - anchor.y;
    u *= scale / 100.0 * scaleXY.x / 100.0 * motion.scale;
    v *= scale / 100.0 * scaleXY.y / 100.0 * motion.scale;
    const double su = u + (shear.x + motion.shear.x) / 100.0 * v;
    const double sv = v + (shear.y + motion.shear.y) / 100.0 * u;
    const double theta = -(rotation + motion.rotation) * kDegrees;
    return {su * std::cos(theta) - sv * std::sin(theta), su * std::sin(theta) + sv * std::cos(theta)};
  }

  // False when the point falls behind the camera of the 3D preview; `out` is then unchanged.
  bool seen(Vec2 p, Vec2& out) const {
    const Vec2 t = turned(p);
    if (!has3D()) {
      out = {centre.x + anchor.x + position.x + motion.translation.x + t.x / aspect,
             centre.y + anchor.y + position.y + motion.translation.y + t.y};
      return true;
    }
    const double depth = matrix[6] * t.x + matrix[7] * t.y + matrix[8];
    if (!(depth > 0.01)) return false;
    out = {centre.x + (matrix[0] * t.x + matrix[1] * t.y + matrix[2]) / depth / aspect,
           centre.y + (matrix[3] * t.x + matrix[4] * t.y + matrix[5]) / depth};
    return true;
  }

  Vec2 anchorPoint() const {
    return {centre.x + anchor.x + position.x + motion.translation.x,
            centre.y + anchor.y + position.y + motion.translation.y};
  }
};

Placement readPlacement(const EffectInstance& instance, double time, const ProjectSettings& project) {
  using detail::paramNumber;
  using detail::paramPair;
  Placement p;
  const double w = double(project.width), h = double(project.height);
  p.position = paramPair(instance, "position", time, 0.0);
  p.anchor = paramPair(instance, "anchor", time, 0.0);
  p.rotation = paramNumber(instance, "rotation", time, 0.0);
  p.scale = paramNumber(instance, "scale", time, 100.0);
  p.scaleXY = paramPair(instance, "scaleXY", time, 100.0);
  p.aspect = project.pixelAspect > 0.1 ? project.pixelAspect : 1.0;
  p.shear = paramPair(instance, "shear", time, 0.0);
  p.centre = {w / 2.0, h / 2.0};
  p.rotate3D[0] = paramNumber(instance, "rotateX", time, 0.0);
  p.rotate3D[1] = paramNumber(instance, "rotateY", time, 0.0);
  p.rotate3D[2] = paramNumber(instance, "rotateZ", time, 0.0);
  p.fieldOfView = paramNumber(instance, "fieldOfView", time, kDefaultFieldOfView);
  p.viewWidth = w * p.aspect;
  if (const std::optional<TrackData> track =
          detail::followedTrack(instance, "qmData_Track", time, project.frameRate)) {
    const TrackFollow follow = std::lround(paramNumber(instance, "trackMode", time, 0.0)) == 1
                                   ? TrackFollow::Stabilize
                                   : TrackFollow::Follow;
    p.motion =
        trackedMotion(*track, follow, time,
                      {p.centre.x + p.anchor.x + p.position.x, p.centre.y + p.anchor.y + p.position.y});
  }
  p.prepare3D();
  return p;
}

double wrapDegrees(double angle) {
  while (angle > 180.0) angle -= 360.0;
  while (angle < -180.0) angle += 360.0;
  return angle;
}

}  // namespace

void GraphEditor::drawTransformOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const ProjectSettings& project = renderer.project();
  const double W = double(project.width), H = double(project.height);
  const ViewerSlot& view = viewerSlots[slot];
  const FrameToScreen map{view.imageMin, view.imageMax, W, H};
  const double time = double(currentFrame);
  const Placement placement = readPlacement(instance, time, project);

  // Handles 1 to 8: corners then edge middles; a handle behind the 3D camera is neither drawn nor hit.
  const Vec2 framePoints[8] = {{0, 0},     {W, 0},     {W, H},     {0, H},
                               {W / 2, 0}, {W, H / 2}, {W / 2, H}, {0, H / 2}};
  std::optional<ImVec2> handles[9];
  for (int i = 0; i < 8; ++i) {
    Vec2 placed;
    if (placement.seen(framePoints[i], placed)) handles[i + 1] = map.screen(placed);
  }
  std::vector<ImVec2> outline;
  if (!placement.has3D()) {
    for (int i = 1; i <= 4; ++i) outline.push_back(*handles[i]);
  } else {
    std::vector<Vec2> turned;
    for (int i = 0; i < 4; ++i) turned.push_back(placement.turned(framePoints[i]));
    for (const Vec2& p : projectOutline(placement.matrix.data(), turned, 0.01))
      outline.push_back(map.screen({placement.centre.x + p.x / placement.aspect, placement.centre.y + p.y}));
  }
  const ImVec2 anchor = map.screen(placement.anchorPoint());
  std::optional<ImVec2> rotateHandle;
  if (handles[7]) {
    const ImVec2 d(handles[7]->x - anchor.x, handles[7]->y - anchor.y);
    const float length = std::max(std::hypot(d.x, d.y), 0.001f);
    if (length > 0.01f)
      rotateHandle = ImVec2(handles[7]->x + d.x / length * 28.0f, handles[7]->y + d.y / length * 28.0f);
  }

  const auto hitTest = [&]() -> int {
    const ImVec2 m = in.mouse;
    if (rotateHandle && distance(*rotateHandle, m) <= 9.0f) return kRotate;
    for (int i = 1; i <= 8; ++i)
      if (handles[i] && distance(*handles[i], m) <= 9.0f) return i;
    if (distance(anchor, m) <= 12.0f) return ImGui::GetIO().KeyAlt ? kMoveAnchor : kMove;
    if (insideScreenPolygon(outline, m)) return kInside;
    return -1;
  };
  const auto set2D = [&](const char* name, double x, double y) {
    setParam(node, instance, name, ParamValue{"OfxParamTypeDouble2D", {x, y}, {}, {}});
  };
  const auto set1D = [&](const char* name, double v) {
    setParam(node, instance, name, ParamValue{"OfxParamTypeDouble", {v}, {}, {}});
  };

  const int hit = in.hovered || in.activated ? hitTest() : -1;
  if (in.activated && hit >= 0) {
    overlayDrag =
        OverlayDrag{slot,
                    hit,
                    0,
                    in.mouse,
                    {placement.position.x, placement.position.y, placement.anchor.x, placement.anchor.y,
                     placement.rotation, placement.scale, placement.scaleXY.x, placement.scaleXY.y, anchor.x,
                     anchor.y, placement.shear.x, placement.shear.y}};
  }
  const int current = overlayDrag.slot == slot ? overlayDrag.handle : (in.hovered ? hit : -1);

  const std::vector<double>& s = overlayDrag.startValues;
  if (in.active && overlayDrag.slot == slot && s.size() == 12 &&
      (in.mouse.x != overlayDrag.startMouse.x || in.mouse.y != overlayDrag.startMouse.y)) {
    const ImVec2 start = overlayDrag.startMouse;
    const Vec2 D = map.movement(ImVec2(in.mouse.x - start.x, in.mouse.y - start.y));
    const ImVec2 a0{float(s[8]), float(s[9])};
    const int h = overlayDrag.handle;
    if (h == kMove || h == kInside) {
      set2D("position", s[0] + D.x, s[1] + D.y);
    } else if (h >= 1 && h <= 4) {
      const double s0 = std::max(1.0f, distance(start, a0));
      set1D("scale", std::max(0.1, double(distance(in.mouse, a0)) * s[5] / s0));
    } else if (h >= 5 && h <= 8 && handles[h]) {
      const double ex = handles[h]->x - a0.x, ey = handles[h]->y - a0.y;
      const double q = std::max(1.0, ex * ex + ey * ey);
      const double k0 = ((start.x - a0.x) * ex + (start.y - a0.y) * ey) / q;
      const double f =
          std::abs(k0) > 0.001 ? ((in.mouse.x - a0.x) * ex + (in.mouse.y - a0.y) * ey) / q / k0 : 1.0;
      if (h == 5 || h == 7)
        set2D("scaleXY", s[6], std::max(0.1, f * s[7]));
      else
        set2D("scaleXY", std::max(0.1, f * s[6]), s[7]);
    } else if (h == kRotate) {
      const double from = std::atan2(double(start.y - a0.y), double(start.x - a0.x));
      const double to = std::atan2(double(in.mouse.y - a0.y), double(in.mouse.x - a0.x));
      set1D("rotation", wrapDegrees(s[4] + (to - from) / kDegrees));
    } else if (h == kMoveAnchor) {
      // The anchor moves and the picture stays: undo the placement's linear part on the movement.
      const double a = placement.aspect, r = s[4] * kDegrees, k = s[5] / 100.0;
      const auto floor9 = [](double v) { return std::abs(v) <= 1e-9 ? 1e-9 : v; };
      const double sx = floor9(k * s[6] / 100.0), sy = floor9(k * s[7] / 100.0);
      const double hx = s[10] / 100.0, hy = s[11] / 100.0;
      const double det = floor9(1.0 - hx * hy);
      const double p = D.x * a * std::cos(r) - D.y * std::sin(r);
      const double q = D.x * a * std::sin(r) + D.y * std::cos(r);
      const double lx = (p - hx * q) / det / sx / a, ly = (q - hy * p) / det / sy;
      set2D("anchor", s[2] + lx, s[3] + ly);
      set2D("position", s[0] + D.x - lx, s[1] + D.y - ly);
    }
  }

  ImDrawList* list = ImGui::GetWindowDrawList();
  using detail::kCurrentColour;
  using detail::kHandleColour;
  using detail::kShadowColour;
  const auto colourOf = [&](bool isCurrent) { return isCurrent ? kCurrentColour : kHandleColour; };
  if (outline.size() >= 2) {
    list->AddPolyline(outline.data(), int(outline.size()), kShadowColour, ImDrawFlags_Closed, 3.5f);
    list->AddPolyline(outline.data(), int(outline.size()), colourOf(current == kInside), ImDrawFlags_Closed,
                      1.5f);
  }
  if (rotateHandle) list->AddLine(*handles[7], *rotateHandle, kHandleColour, 1.5f);
  for (int i : {1, 5, 2, 6, 3, 7, 4, 8})
    if (handles[i])
      detail::drawSquareHandle(list, *handles[i], current == i ? 5.0f : 4.0f, colourOf(current == i));
  if (rotateHandle) {
    const float h = current == kRotate ? 5.0f : 4.0f;
    list->AddCircleFilled(*rotateHandle, h + 1.5f, kShadowColour);
    list->AddCircleFilled(*rotateHandle, h, colourOf(current == kRotate));
  }
  const ImU32 anchorColour = colourOf(current == kMove || current == kMoveAnchor);
  list->AddCircle(anchor, 9.0f, kShadowColour, 0, 4.0f);
  list->AddCircle(anchor, 9.0f, anchorColour, 0, 2.0f);
  list->AddLine(ImVec2(anchor.x - 14.0f, anchor.y), ImVec2(anchor.x + 14.0f, anchor.y), anchorColour, 1.5f);
  list->AddLine(ImVec2(anchor.x, anchor.y - 14.0f), ImVec2(anchor.x, anchor.y + 14.0f), anchorColour, 1.5f);

  if (in.hovered && current >= 0) {
    if (current == kMove)
      ImGui::SetTooltip("%s%s", handleLabel(current),
                        placement.has3D()
                            ? "  (Alt-drag: move the anchor point, which the 3D rotation turns about)"
                            : "  (Alt-drag: move the anchor point)");
    else
      ImGui::SetTooltip("%s", handleLabel(current));
  }
}

}  // namespace nuvrel::editor
