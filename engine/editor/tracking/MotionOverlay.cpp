// The motion tracker's shape over the viewer: drawn point by point, then edited on any frame
// (moved, added, deleted, selected, scaled, rotated and sheared); every change becomes a shape key
// on the frame where it was made. Also the tracked surface and the feature points of the last step.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/overlays/OverlayState.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/Homography.h"
#include "engine/image/MotionFit.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

constexpr ImU32 kAmber = 0xe640c4ffu;
constexpr ImU32 kWhite = 0xffffffffu;
constexpr ImU32 kShadow = 0xa0000000u;
constexpr ImU32 kBlue = 0xe6ffb96eu;
constexpr ImU32 kRing = 0xffffb96eu;
constexpr ImU32 kFaintAmber = 0x6e40c4ffu;
constexpr ImU32 kMarker = 0x9640c4ffu;
constexpr ImU32 kMarkerCross = 0xdc000000u;
constexpr ImU32 kGrid = 0x6effc878u;
constexpr ImU32 kAgrees = 0xff78e65au;
constexpr ImU32 kDisagrees = 0xff465affu;
constexpr ImU32 kUnmatched = 0xc8969696u;
constexpr ImU32 kNotStepped = 0xc878e6ffu;

constexpr int kInside = 2000, kMarkerBase = 1000, kBoxBase = 3000, kRotate = 3008, kMoveBox = 3009;
constexpr const char* kKeyedNote =
    "\nThe change is keyed on this frame: tracking on from here uses new points, and the tracked surface "
    "doesn't jump.";

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

void square(ImDrawList* list, ImVec2 c, float half, ImU32 colour) {
  list->AddRectFilled(ImVec2(c.x - half, c.y - half), ImVec2(c.x + half, c.y + half), colour);
}

ImU32 statusColour(int status) { return status > 0 ? kAgrees : status == 0 ? kDisagrees : kUnmatched; }

// Where the shape's points, its segment markers and its transform box lie on screen.
struct ShapeGeometry {
  std::vector<ImVec2> points, markers;
  std::vector<std::int32_t> boxPoints;
  RotoBox box;
  ImVec2 handles[10];
  bool boxVisible = false;

  ShapeGeometry(const SurfaceView& view, const std::vector<Vec2>& shape,
                const std::set<std::int32_t>& selected, bool boxShown) {
    for (const Vec2& p : shape) points.push_back(view.toScreen(p));
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ImVec2 a = points[i], b = points[(i + 1) % points.size()];
      markers.push_back(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2));
    }
    const bool some = !selected.empty() && selected.size() < shape.size();
    std::vector<Vec2> inBox;
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (!some || selected.count(std::int32_t(i))) {
        boxPoints.push_back(std::int32_t(i));
        inBox.push_back(shape[i]);
      }
    box = rotoBoxOf(inBox);
    const ImVec2 lo = view.toScreen(box.min), hi = view.toScreen(box.max);
    const float left = lo.x - 9, right = hi.x + 9, top = hi.y - 9, bottom = lo.y + 9;
    const float mx = (left + right) / 2, my = (top + bottom) / 2;
    const ImVec2 at[10] = {ImVec2(left, bottom), ImVec2(right, bottom), ImVec2(right, top), ImVec2(left, top),
                           ImVec2(mx, bottom),   ImVec2(right, my),     ImVec2(mx, top),    ImVec2(left, my),
                           ImVec2(mx, top - 26), ImVec2(mx, my)};
    std::copy(at, at + 10, handles);
    boxVisible = boxShown || selected.size() > 1;
  }
  ImVec2 boxMin() const { return handles[3]; }
  ImVec2 boxMax() const { return handles[1]; }

  int hit(ImVec2 mouse) const {
    if (boxVisible && !points.empty()) {
      if (distance(mouse, handles[8]) <= 8.0f) return kRotate;
      for (int k = 0; k < 8; ++k)
        if (distance(mouse, handles[k]) <= 7.0f) return kBoxBase + k;
    }
    for (std::size_t i = 0; i < points.size(); ++i)
      if (distance(mouse, points[i]) <= 9.0f) return int(i);
    for (std::size_t i = 0; i < markers.size(); ++i)
      if (distance(mouse, markers[i]) <= 7.0f) return kMarkerBase + int(i);
    if (boxVisible && !points.empty() && mouse.x >= boxMin().x && mouse.x <= boxMax().x &&
        mouse.y >= boxMin().y && mouse.y <= boxMax().y)
      return kMoveBox;
    return insideScreenPolygon(points, mouse) ? kInside : -1;
  }
};

const char* tipFor(int hit, bool someSelected) {
  if (hit < 0) return nullptr;
  if (hit < kMarkerBase)
    return "Drag to move this point (and the other selected ones). Shift-click: select / deselect it.\n"
           "Cmd / Ctrl-click (or Delete): remove it";
  if (hit < kInside) return "Click or drag to add a point here";
  if (hit == kInside)
    return someSelected ? "Drag to move the selected points"
                        : "Drag to move the whole shape; a click brings up the box to scale and rotate it";
  if (hit == kRotate) return "Drag to rotate around the box's center. Shift: 15 degree steps";
  if (hit == kMoveBox) return "Drag to move";
  if (hit < kBoxBase + 4)
    return "Drag to scale. Shift: keep the proportions. Option / Alt: from the center (both sides move)";
  return "Drag to stretch one way. Option / Alt: from the center (both sides move).\nCmd / Ctrl-drag: shear "
         "(slant) "
         "along this edge";
}

}  // namespace

void GraphEditor::drawMotionOverlay(int slot, const Node& node, EffectInstance& instance) {
  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  const ProjectSettings& project = renderer.project();
  const SurfaceView view{viewer.imageMin, viewer.imageMax, double(std::max(project.width, 1)),
                         double(std::max(project.height, 1))};
  const detail::OverlayInput& in = detail::g_in;
  ImGuiIO& io = ImGui::GetIO();
  ImDrawList* list = ImGui::GetWindowDrawList();
  TrackingState& t = tracking;
  const int frame = currentFrame;
  const std::vector<Vec2> stored = parsePoints(detail::text(instance, "qmShape"));

  if (stored.size() < 3) {
    if (t.shapeDraftNode != node.id) {
      t.shapeDraft.clear();
      t.shapeDraftNode = node.id;
    }
    const bool closeHover =
        t.shapeDraft.size() >= 3 && distance(in.mouse, view.toScreen(t.shapeDraft[0])) <= 10.0f;
    const bool enter = in.hovered && t.shapeDraft.size() >= 3 &&
                       (im::isKeyPressed(im::Key_Enter, true) || im::isKeyPressed(im::Key_KeypadEnter, true));
    if ((in.activated && closeHover) || enter) {
      const std::vector<Vec2> draft = t.shapeDraft;
      t.shapeDraft.clear();
      closeShape(node, instance, draft, frame, true);
      return;
    }
    if (in.activated) t.shapeDraft.push_back(view.toFrame(in.mouse));
    if (in.hovered && im::isKeyPressed(im::Key_Escape, true)) t.shapeDraft.clear();
    std::vector<ImVec2> line;
    for (const Vec2& p : t.shapeDraft) line.push_back(view.toScreen(p));
    if (in.hovered) line.push_back(in.mouse);
    if (line.size() >= 2) {
      list->AddPolyline(line.data(), int(line.size()), kShadow, 0, 3.5f);
      list->AddPolyline(line.data(), int(line.size()), kAmber, 0, 1.5f);
    }
    for (std::size_t i = 0; i < t.shapeDraft.size(); ++i) {
      const ImVec2 c = view.toScreen(t.shapeDraft[i]);
      const bool hot = i == 0 && closeHover;
      list->AddCircleFilled(c, (hot ? 5.0f : 4.0f) + 1.5f, kShadow);
      list->AddCircleFilled(c, hot ? 5.0f : 4.0f, hot ? kWhite : kAmber);
    }
    const char* hint = t.shapeDraft.empty() ? "Click around the surface to track to draw a shape"
                                            : "Click the first point (or press Enter) to close the shape";
    list->AddText(ImVec2(view.min.x + 9, view.min.y + 9), kShadow, hint);
    list->AddText(ImVec2(view.min.x + 8, view.min.y + 8), kWhite, hint);
    return;
  }

  TrackData track = trackOf(node, instance);
  const std::vector<ShapeKey> keys = shapeKeysOf(instance, track);
  const ShapeKey* key = activeShapeKey(keys, track, frame, t.lastPlaneStep.direction);
  Matrix3 m;
  identity3x3(m);
  std::vector<Vec2> shape = stored;
  if (key) {
    if (!planeTransfer(track, key->time, frame, m)) identity3x3(m);
    shape.clear();
    for (const Vec2& p : key->shape) shape.push_back(applyHomography(m, p));
  }
  const bool dragHere = t.shapeDrag.node == node.id && overlayDrag.slot == slot;
  if (dragHere) shape = t.shapeDrag.points;

  if (t.shapeDrag.node == 0 && t.adjustCornersNode == node.id) {
    std::vector<ImVec2> outline;
    for (const Vec2& p : shape) outline.push_back(view.toScreen(p));
    list->AddPolyline(outline.data(), int(outline.size()), kShadow, ImDrawFlags_Closed, 3.0f);
    list->AddPolyline(outline.data(), int(outline.size()), kFaintAmber, ImDrawFlags_Closed, 1.0f);
    drawSurfaceCorners(slot, node, instance, track);
    return;
  }

  if (t.shapeSelectionNode != node.id || (t.shapeDrag.node == 0 && t.shapeSelectionCount != shape.size())) {
    clearShapeSelection();
    t.shapeSelectionNode = node.id;
    t.shapeSelectionCount = shape.size();
  }

  ShapeGeometry geometry(view, shape, t.shapeSelection, t.shapeBoxShown);
  const bool lassoHere = !t.shapeLasso.empty() && t.shapeLassoSlot == slot;
  int hit = -1;
  if (dragHere)
    hit = overlayDrag.handle;
  else if (in.hovered && !lassoHere)
    hit = geometry.hit(in.mouse);
  const bool ctrl = io.KeyCtrl || io.KeySuper;

  if (in.hovered && !io.WantTextInput && !dragHere && !lassoHere) {
    if (ctrl && im::isKeyPressed(im::Key_A, false)) {
      for (std::size_t i = 0; i < shape.size(); ++i) t.shapeSelection.insert(std::int32_t(i));
      geometry = ShapeGeometry(view, shape, t.shapeSelection, t.shapeBoxShown);
    }
    if ((im::isKeyPressed(im::Key_Delete, false) || im::isKeyPressed(im::Key_Backspace, false)) &&
        (!t.shapeSelection.empty() || (hit >= 0 && hit < kMarkerBase)))
      if (deleteShapePoints(node, instance, shape, hit >= 0 && hit < kMarkerBase ? hit : -1)) return;
    if (im::isKeyPressed(im::Key_Escape, false)) clearShapeSelection();
  }

  if (in.activated && !dragHere) {
    hit = geometry.hit(in.mouse);
    if (hit >= 0 && hit < kMarkerBase && (ctrl || io.KeyAlt)) {
      t.shapeSelection.clear();
      deleteShapePoints(node, instance, shape, hit);
      return;
    }
    if (hit >= 0 && hit < kMarkerBase && io.KeyShift) {
      if (!t.shapeSelection.erase(hit)) t.shapeSelection.insert(hit);
      t.shapeBoxShown =
          t.shapeBoxShown && (t.shapeSelection.empty() || t.shapeSelection.size() == shape.size());
    } else if (hit < 0) {
      if (in.hovered) {
        t.shapeLasso = {in.mouse};
        t.shapeLassoSlot = slot;
      }
    } else {
      t.trackingDirection = 0;
      ShapeDrag drag;
      drag.node = node.id;
      drag.pressPoints = shape;
      if (hit >= kMarkerBase && hit < kInside) {
        const int i = hit - kMarkerBase;
        drag.pressPoints.insert(drag.pressPoints.begin() + i + 1, view.toFrame(in.mouse));
        t.shapeSelection = {i + 1};
        t.shapeSelectionCount = drag.pressPoints.size();
        t.shapeBoxShown = false;
        drag.moved = {i + 1};
        drag.inserted = true;
      } else if (hit < kMarkerBase) {
        if (!t.shapeSelection.count(hit)) {
          t.shapeSelection = {hit};
          t.shapeBoxShown = false;
        }
        drag.moved.assign(t.shapeSelection.begin(), t.shapeSelection.end());
      } else {
        if (hit == kInside && (t.shapeSelection.empty() || t.shapeSelection.size() == shape.size()))
          t.shapeBoxShown = true;
        drag.moved = geometry.boxPoints;
      }
      drag.points = drag.pressPoints;
      drag.box = geometry.box;
      t.shapeDrag = std::move(drag);
      overlayDrag = OverlayDrag{slot, hit, 0, in.mouse, {}};
      shape = t.shapeDrag.points;
      geometry = ShapeGeometry(view, shape, t.shapeSelection, t.shapeBoxShown);
    }
  }

  if (!t.shapeLasso.empty() && t.shapeLassoSlot == slot) {
    if (in.active) {
      const ImVec2 last = t.shapeLasso.back();
      if (distance(in.mouse, last) > 2.0f) t.shapeLasso.push_back(in.mouse);
    } else {
      if (!io.KeyShift) t.shapeSelection.clear();
      const bool long_ = std::any_of(t.shapeLasso.begin(), t.shapeLasso.end(),
                                     [&](ImVec2 p) { return distance(p, t.shapeLasso.front()) >= 4.0f; });
      if (long_) {
        for (std::size_t i = 0; i < geometry.points.size(); ++i)
          if (insideScreenPolygon(t.shapeLasso, geometry.points[i])) t.shapeSelection.insert(std::int32_t(i));
        t.shapeBoxShown =
            t.shapeBoxShown && (t.shapeSelection.empty() || t.shapeSelection.size() == shape.size());
      } else {
        t.shapeBoxShown = false;
      }
      t.shapeLasso.clear();
      t.shapeLassoSlot = -1;
      geometry = ShapeGeometry(view, shape, t.shapeSelection, t.shapeBoxShown);
    }
  }

  if (t.shapeDrag.node == node.id && overlayDrag.slot == slot) {
    ShapeDrag& drag = t.shapeDrag;
    const int handle = overlayDrag.handle;
    if (handle < kBoxBase) {
      const Vec2 d = view.deltaToFrame(
          ImVec2(in.mouse.x - overlayDrag.startMouse.x, in.mouse.y - overlayDrag.startMouse.y));
      for (const std::int32_t i : drag.moved)
        if (std::size_t(i) < drag.points.size())
          drag.points[std::size_t(i)] = {drag.pressPoints[std::size_t(i)].x + d.x,
                                         drag.pressPoints[std::size_t(i)].y + d.y};
    } else {
      RotoBoxDrag options;
      options.fromCenter = io.KeyAlt;
      options.constrain = io.KeyShift;
      options.shear = ctrl;
      options.aspect = project.pixelAspect;
      const RotoAffine a =
          rotoBoxTransform(drag.box, RotoBoxHandle(handle - kBoxBase), view.toFrame(overlayDrag.startMouse),
                           view.toFrame(in.mouse), options);
      for (const std::int32_t i : drag.moved)
        if (std::size_t(i) < drag.points.size()) {
          const Vec2 p = drag.pressPoints[std::size_t(i)];
          drag.points[std::size_t(i)] = {a[0] * p.x + a[1] * p.y + a[2], a[3] * p.x + a[4] * p.y + a[5]};
        }
    }
    shape = drag.points;
    geometry = ShapeGeometry(view, shape, t.shapeSelection, t.shapeBoxShown);
    if (!in.active) {
      const bool changed = drag.inserted || drag.points != drag.pressPoints;
      const std::vector<Vec2> edited = drag.points;
      t.shapeDrag = ShapeDrag{};
      if (changed) keyShape(node, instance, edited, frame);
      return;
    }
  }

  const bool dragging = t.shapeDrag.node != 0;
  {
    TrackData plain = track;
    for (TrackPoint& p : plain.points) p.offset = {};
    Vec2 moves[4];
    surfaceDeltas(instance, moves);
    if (plain.points.size() >= 4) {
      adjustPlaneCorners(plain, {moves[0], moves[1], moves[2], moves[3]});
      std::array<Vec2, 4> corners;
      bool all = true;
      for (std::size_t k = 0; k < 4 && all; ++k) all = plain.points[k].positionAt(frame, corners[k]);
      if (all) drawSurfaceGrid(list, view, corners, kGrid);
    }
  }
  list->AddPolyline(geometry.points.data(), int(geometry.points.size()), kShadow, ImDrawFlags_Closed, 3.5f);
  list->AddPolyline(geometry.points.data(), int(geometry.points.size()), hit == kInside ? kWhite : kAmber,
                    ImDrawFlags_Closed, 1.5f);
  for (std::size_t i = 0; i < geometry.points.size(); ++i) {
    const ImVec2 c = geometry.points[i];
    if (t.shapeSelection.count(std::int32_t(i))) {
      square(list, c, 7.0f, kShadow);
      list->AddRect(ImVec2(c.x - 6.5f, c.y - 6.5f), ImVec2(c.x + 6.5f, c.y + 6.5f), kRing, 0.0f, 0, 2.0f);
      square(list, c, 4.0f, kWhite);
    } else {
      const bool hot = hit == int(i);
      square(list, c, (hot ? 5.0f : 4.0f) + 1.5f, kShadow);
      square(list, c, hot ? 5.0f : 4.0f, hot ? kWhite : kAmber);
    }
  }
  if (!dragging)
    for (std::size_t i = 0; i < geometry.markers.size(); ++i) {
      const bool hot = hit == kMarkerBase + int(i);
      const float r = hot ? 5.0f : 3.5f;
      const ImVec2 c = geometry.markers[i];
      list->AddCircleFilled(c, r + 1.5f, kShadow);
      list->AddCircleFilled(c, r, hot ? kWhite : kMarker);
      list->AddLine(ImVec2(c.x - (r - 1), c.y), ImVec2(c.x + (r - 1), c.y), kMarkerCross, 1.0f);
      list->AddLine(ImVec2(c.x, c.y - (r - 1)), ImVec2(c.x, c.y + (r - 1)), kMarkerCross, 1.0f);
    }
  if (geometry.boxVisible && !geometry.points.empty()) {
    list->AddRect(geometry.boxMin(), geometry.boxMax(), kShadow, 0.0f, 0, 3.0f);
    list->AddRect(geometry.boxMin(), geometry.boxMax(), kBlue, 0.0f, 0, 1.0f);
    list->AddLine(geometry.handles[6], geometry.handles[8], kBlue, 1.0f);
    list->AddCircleFilled(geometry.handles[8], 6.5f, kShadow);
    list->AddCircle(geometry.handles[8], 5.0f, hit == kRotate ? kWhite : kBlue, 0, 2.0f);
    for (int k = 0; k < 8; ++k) {
      const bool hot = hit == kBoxBase + k;
      square(list, geometry.handles[k], (hot ? 5.0f : 4.0f) + 1.5f, kShadow);
      square(list, geometry.handles[k], hot ? 5.0f : 4.0f, hot ? kWhite : kBlue);
    }
    std::copy(geometry.handles, geometry.handles + 10, t.shapeBoxHandles);
    t.shapeBoxFrame = ImGui::GetFrameCount();
  }
  if (t.shapeLasso.size() >= 2 && t.shapeLassoSlot == slot) {
    list->AddPolyline(t.shapeLasso.data(), int(t.shapeLasso.size()), kShadow, ImDrawFlags_Closed, 3.0f);
    list->AddPolyline(t.shapeLasso.data(), int(t.shapeLasso.size()), kBlue, ImDrawFlags_Closed, 1.0f);
  }
  if (key && std::abs(key->time - frame) < 0.5 && keys.size() >= 2) {
    list->AddText(ImVec2(view.min.x + 9, view.min.y + 9), kShadow, "Shape key");
    list->AddText(ImVec2(view.min.x + 8, view.min.y + 8), kAmber, "Shape key");
  }
  if (!dragging && key) {
    const PlaneStepRecord& step = t.lastPlaneStep;
    const bool coloured = step.node == node.id && step.frame == frame &&
                          std::abs(step.keyTime - key->time) < 0.5 &&
                          step.status.size() == key->features.size();
    for (std::size_t i = 0; i < key->features.size(); ++i)
      list->AddCircleFilled(view.toScreen(applyHomography(m, key->features[i])), 2.2f,
                            coloured ? statusColour(step.status[i]) : kNotStepped);
    if (coloured)
      for (std::size_t i = 0; i < step.newPoints.size(); ++i)
        list->AddCircle(view.toScreen(step.newPoints[i]), 2.6f,
                        statusColour(i < step.newStatus.size() ? step.newStatus[i] : -1), 0, 1.5f);
  }
  if (in.hovered && !dragging && t.shapeLasso.empty())
    if (const char* tip = tipFor(hit, !t.shapeSelection.empty() && t.shapeSelection.size() < shape.size()))
      ImGui::SetTooltip("%s%s", tip, kKeyedNote);
}

bool GraphEditor::shapeBoxHandleForTools(int index, ImVec2* out) const {
  if (index < 0 || index > 9 || !ImGui::GetCurrentContext() ||
      tracking.shapeBoxFrame != ImGui::GetFrameCount())
    return false;
  if (out) *out = tracking.shapeBoxHandles[index];
  return true;
}

}  // namespace nuvrel::editor
