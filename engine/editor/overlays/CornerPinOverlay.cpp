// The Corner Pin node's handles: the quadrilateral its corners land on, corner drags, and side
// drags that slide both corners of a side along the plane of the quad.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/image/Homography.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

using detail::FrameToScreen;

constexpr const char* kCornerParams[4] = {"cornerBL", "cornerBR", "cornerTR", "cornerTL"};
constexpr int kStartValuesCorner = 2;
constexpr int kStartValuesSide = 25;

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Where the node's four corners land this frame, and the track that drives them.
struct Pins {
  Corners offsets;
  CornerMap map = kIdentityCornerMap;
  std::optional<TrackData> track;
  bool pinned = false;
  Corners points;
};

Pins readPins(GraphEditor& editor, const Node& node, EffectInstance& instance, double time) {
  const ProjectSettings& project = editor.renderer.project();
  const double W = double(project.width), H = double(project.height);
  Pins pins;
  for (int i = 0; i < 4; ++i) pins.offsets[i] = detail::paramPair(instance, kCornerParams[i], time, 0.0);
  pins.map = parseCornerMap(detail::paramText(instance, "cornerMap"));
  if (editor.graph.inputEdge(node.id, "data:Pins"))
    pins.track = detail::followedTrack(instance, "qmData_Pins", time, project.frameRate);
  const bool pictureEdges = std::lround(detail::paramNumber(instance, "cornerStart", time, 0.0)) == 1;
  const PictureQuad quad = pictureEdges ? editor.renderer.inputQuad(node.id, time) : frameQuad(W, H);
  const CornerPinSource source =
      cornerPinSource(quad, pictureEdges, W, H, detail::paramNumber(instance, "cropLeft", time, 0.0),
                      detail::paramNumber(instance, "cropRight", time, 0.0),
                      detail::paramNumber(instance, "cropBottom", time, 0.0),
                      detail::paramNumber(instance, "cropTop", time, 0.0));
  pins.pinned = pins.track && std::lround(detail::paramNumber(instance, "pinMode", time, 0.0)) == 1;
  cornerPinCorners(source.quad.corners, pins.offsets, pins.track ? &*pins.track : nullptr, pins.pinned,
                   pins.map, time, pins.points);
  return pins;
}

// Screen point -> frame pixels -> plane, with the projective depth; false at depth 0.
bool toPlane(const Matrix3& inverse, const FrameToScreen& map, ImVec2 screen, Vec2& plane, double& depth) {
  const Vec2 f = map.frame(screen);
  const double u = inverse[0] * f.x + inverse[1] * f.y + inverse[2];
  const double v = inverse[3] * f.x + inverse[4] * f.y + inverse[5];
  depth = inverse[6] * f.x + inverse[7] * f.y + inverse[8];
  if (!(std::abs(depth) > 1e-12)) return false;
  plane = {u / depth, v / depth};
  return true;
}

}  // namespace

void GraphEditor::drawCornerPinOverlay(int slot, const Node& node, EffectInstance& instance) {
  const detail::OverlayInput& in = detail::g_in;
  const ProjectSettings& project = renderer.project();
  const ViewerSlot& view = viewerSlots[slot];
  const FrameToScreen map{view.imageMin, view.imageMax, double(project.width), double(project.height)};
  const double time = double(currentFrame);
  const Pins pins = readPins(*this, node, instance, time);
  std::array<ImVec2, 4> screen;
  for (int i = 0; i < 4; ++i) screen[i] = map.screen(pins.points[i]);

  // Corners 0 to 3, then sides 4 to 7 (side s runs from corner s - 4 to corner (s + 1) mod 4).
  const auto hitTest = [&]() -> int {
    const ImVec2 m = in.mouse;
    for (int i = 0; i < 4; ++i)
      if (distance(screen[i], m) <= 10.0f) return i;
    for (int s = 4; s < 8; ++s) {
      const ImVec2 a = screen[s - 4], b = screen[(s + 1) % 4];
      const float dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
      if (length2 < 1.0f) continue;
      const float t = ((m.x - a.x) * dx + (m.y - a.y) * dy) / length2;
      if (t <= 0.0f || t >= 1.0f) continue;
      if (distance(ImVec2(a.x + t * dx, a.y + t * dy), m) <= 6.0f) return s;
    }
    return -1;
  };

  const bool dragHere = overlayDrag.slot == slot;
  const int hit = in.hovered || in.activated ? hitTest() : -1;
  if (in.activated && hit >= 0 && hit < 4) {
    overlayDrag = OverlayDrag{slot, hit, 0, in.mouse, {pins.offsets[hit].x, pins.offsets[hit].y}};
  } else if (in.activated && hit >= 4) {
    Matrix3 h;
    if (homography({Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}}, pins.points, h)) {
      const int a = hit - 4, b = (hit + 1) % 4;
      std::vector<double> start = {pins.offsets[a].x, pins.offsets[a].y, pins.offsets[b].x, pins.offsets[b].y,
                                   pins.points[a].x,  pins.points[a].y,  pins.points[b].x,  pins.points[b].y};
      start.insert(start.end(), h.begin(), h.end());
      start.insert(start.end(), {0, 0, 1, 0, 1, 1, 0, 1});
      overlayDrag = OverlayDrag{slot, hit, 0, in.mouse, std::move(start)};
    }
  }
  const int current = overlayDrag.slot == slot ? overlayDrag.handle : (in.hovered ? hit : -1);

  const std::vector<double>& s = overlayDrag.startValues;
  Vec2 written{0.0, 0.0};  // what a corner drag moved its corner by this frame
  const auto write2D = [&](int corner, double x, double y) {
    setParam(node, instance, kCornerParams[corner], ParamValue{"OfxParamTypeDouble2D", {x, y}, {}, {}});
  };
  if (in.active && overlayDrag.slot == slot && overlayDrag.handle >= 0) {
    const int handle = overlayDrag.handle;
    const ImVec2 start = overlayDrag.startMouse;
    if (handle < 4 && s.size() == kStartValuesCorner) {
      const Vec2 d = map.movement(ImVec2(in.mouse.x - start.x, in.mouse.y - start.y));
      write2D(handle, s[0] + d.x, s[1] + d.y);
      written = {s[0] + d.x - pins.offsets[handle].x, s[1] + d.y - pins.offsets[handle].y};
    } else if (handle >= 4 && s.size() == kStartValuesSide) {
      Matrix3 h, inverse;
      std::copy(s.begin() + 8, s.begin() + 17, h.begin());
      Vec2 p0, p1;
      double d0 = 0.0, d1 = 0.0;
      if (invert3x3(h, inverse) && toPlane(inverse, map, start, p0, d0) &&
          toPlane(inverse, map, in.mouse, p1, d1) && (d0 > 0.0) == (d1 > 0.0)) {
        const bool acrossU = handle == 5 || handle == 7;
        const double g = acrossU ? p1.x - p0.x : p1.y - p0.y;
        const int a = handle - 4, b = (handle + 1) % 4;
        Vec2 pa{s[17 + 2 * a], s[18 + 2 * a]}, pb{s[17 + 2 * b], s[18 + 2 * b]};
        (acrossU ? pa.x : pa.y) += g;
        (acrossU ? pb.x : pb.y) += g;
        const Vec2 movedA = applyHomography(h, pa), movedB = applyHomography(h, pb);
        write2D(a, s[0] + movedA.x - s[4], s[1] + movedA.y - s[5]);
        write2D(b, s[2] + movedB.x - s[6], s[3] + movedB.y - s[7]);
      }
    }
  }

  if (current >= 0 && current < 4)
    drawLoupe(slot, {pins.points[current].x + written.x, pins.points[current].y + written.y}, {0.0, 0.0});
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddPolyline(screen.data(), 4, detail::kShadowColour, ImDrawFlags_Closed, 3.5f);
  list->AddPolyline(screen.data(), 4, detail::kHandleColour, ImDrawFlags_Closed, 1.5f);
  if (current >= 4 && current < 8) {
    list->AddLine(screen[current - 4], screen[(current + 1) % 4], detail::kCurrentColour, 3.0f);
    if (in.hovered && !dragHere)
      ImGui::SetTooltip(
          "Drag: slide this side in or out on the plane (both of its corners follow its perspective)");
  } else if (current >= 0 && current < 4 && in.hovered && !dragHere) {
    ImGui::SetTooltip(pins.pinned ? "Drag: move this corner off its tracked point. To adjust on the tracked "
                                    "surface, use Adjust corners on the tracker."
                                  : "Drag: move this corner");
  }
  const ImVec2 middle((screen[0].x + screen[1].x + screen[2].x + screen[3].x) / 4.0f,
                      (screen[0].y + screen[1].y + screen[2].y + screen[3].y) / 4.0f);
  for (int i = 0; i < 4; ++i) {
    detail::drawSquareHandle(list, screen[i], current == i ? 5.0f : 4.0f,
                             current == i ? detail::kCurrentColour : detail::kHandleColour);
    if (!pins.track) continue;
    const char letter[2] = {char('A' + pins.map[i]), 0};
    ImVec2 d(middle.x - screen[i].x, middle.y - screen[i].y);
    const float length = std::max(std::hypot(d.x, d.y), 1.0f);
    const ImVec2 size = ImGui::CalcTextSize(letter);
    const ImVec2 at(screen[i].x + d.x / length * 18.0f - size.x / 2.0f,
                    screen[i].y + d.y / length * 18.0f - size.y / 2.0f);
    list->AddText(ImVec2(at.x + 1.0f, at.y + 1.0f), detail::kShadowColour, letter);
    list->AddText(at, detail::kHandleColour, letter);
  }
}

}  // namespace nuvrel::editor
