// A roto shape over a viewer's picture: drawn point by point while it is new, then edited with
// points, handles, feather handles, a lasso and a transform box.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/roto/RotoGeometry.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kAmber = IM_COL32(255, 196, 64, 230);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kShadow = IM_COL32(0, 0, 0, 160);
constexpr ImU32 kBlue = IM_COL32(110, 185, 255, 230);
constexpr ImU32 kSelectedRing = IM_COL32(110, 185, 255, 255);
constexpr ImU32 kContour = IM_COL32(255, 196, 64, 110);
constexpr ImU32 kFeatherStem = IM_COL32(255, 196, 64, 90);
constexpr ImU32 kFeatherRing = IM_COL32(255, 196, 64, 220);
constexpr ImU32 kMarker = IM_COL32(255, 196, 64, 150);
constexpr ImU32 kMarkerCross = IM_COL32(0, 0, 0, 220);
constexpr ImU32 kDark = IM_COL32(0, 0, 0, 160);
constexpr ImU32 kAgree = IM_COL32(90, 230, 120, 255);
constexpr ImU32 kDisagree = IM_COL32(255, 90, 70, 255);
constexpr ImU32 kUnmatched = IM_COL32(150, 150, 150, 200);

constexpr const char* kDrawHintEmpty =
    "Click around what to cut out to draw the roto shape\nOption / Alt-click: a bezier point (drag: its "
    "handles)";
constexpr const char* kDrawHintClose =
    "Click the first point (or press Enter) to close the shape\nOption / Alt-click: a bezier point (drag: "
    "its "
    "handles)";
constexpr const char* kAnimatedNote = "\n(The shape is animated: changes are keyed on this frame)";

// The pointer and keys over one viewer in this UI frame.
struct OverlayInput {
  bool hovered = false;
  bool pressed = false;
  bool held = false;
  ImVec2 mouse{0, 0};
  bool alt = false, ctrl = false, shift = false, typing = false;
};

OverlayInput currentInput() {
  const ImGuiIO& io = ImGui::GetIO();
  OverlayInput in;
  in.hovered = detail::g_in.hovered || detail::g_in.active;
  in.pressed = detail::g_in.activated;
  in.held = detail::g_in.active;
  in.mouse = detail::g_in.mouse;
  in.alt = io.KeyAlt;
  in.ctrl = io.KeyCtrl || io.KeySuper;
  in.shift = io.KeyShift;
  in.typing = io.WantTextInput;
  return in;
}

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
Vec2 plus(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
double len(Vec2 v) { return std::hypot(v.x, v.y); }
bool isZero(Vec2 v) { return v.x == 0.0 && v.y == 0.0; }

void shadowedLine(ImDrawList* list, const std::vector<ImVec2>& points, bool closed, ImU32 colour, float width,
                  float shadowWidth) {
  if (points.size() < 2) return;
  const ImDrawFlags flags = closed ? ImDrawFlags_Closed : ImDrawFlags_None;
  list->AddPolyline(points.data(), int(points.size()), kShadow, flags, shadowWidth);
  list->AddPolyline(points.data(), int(points.size()), colour, flags, width);
}

void square(ImDrawList* list, ImVec2 c, float half, ImU32 colour) {
  list->AddRectFilled(ImVec2(c.x - half, c.y - half), ImVec2(c.x + half, c.y + half), colour);
}

// A point as a shadowed square (corner) or disc (smooth) of `size`.
void pointMark(ImDrawList* list, ImVec2 c, bool smooth, float size, ImU32 colour) {
  if (smooth) {
    list->AddCircleFilled(c, size + 1.5f, kShadow, 16);
    list->AddCircleFilled(c, size, colour, 16);
  } else {
    square(list, c, size + 1.5f, kShadow);
    square(list, c, size, colour);
  }
}

void knob(ImDrawList* list, ImVec2 c, bool active) {
  const float r = active ? 5.0f : 4.0f;
  list->AddCircleFilled(c, r + 1.5f, kShadow, 16);
  list->AddCircleFilled(c, r, active ? kWhite : kBlue, 16);
}

// The two handle stems of a smooth point and their knobs; `active` 0 marks the in handle, 1 the
// out handle.
void drawBezierHandles(ImDrawList* list, ImVec2 point, ImVec2 inHandle, ImVec2 outHandle, int active) {
  for (const ImVec2 end : {inHandle, outHandle}) {
    list->AddLine(point, end, kShadow, 3.0f);
    list->AddLine(point, end, kBlue, 1.0f);
  }
  knob(list, inHandle, active == 0);
  knob(list, outHandle, active == 1);
}

void hintText(ImDrawList* list, ImVec2 corner, const char* text) {
  list->AddText(add(corner, ImVec2(9, 9)), IM_COL32(0, 0, 0, 255), text);
  list->AddText(add(corner, ImVec2(8, 8)), kWhite, text);
}

// Smooth draft points still without handles get the ones a closed shape would give them.
void defaultHandles(RotoPoints& points) {
  const std::size_t n = points.size();
  if (n < 2) return;
  for (std::size_t i = 0; i < n; ++i) {
    RotoPoint& p = points[i];
    if (!p.bezier || !isZero(p.in) || !isZero(p.out)) continue;
    const Vec2 next = points[(i + 1) % n].pos, previous = points[(i + n - 1) % n].pos;
    p.out = {(next.x - previous.x) / 6.0, (next.y - previous.y) / 6.0};
    p.in = {-p.out.x, -p.out.y};
  }
}

void note(UiPositions& positions, const std::string& name, ImVec2 at) {
  positions[name] = {at, ImGui::GetFrameCount()};
}

const char* boxTooltip(int handle) {
  if (handle == 8) return "Drag to rotate around the box's center. Shift: 15 degree steps";
  if (handle == 9) return "Drag to move";
  if (handle < 4)
    return "Drag to scale. Shift: keep the proportions. Option / Alt: from the center (both sides move)";
  return "Drag to stretch one way. Option / Alt: from the center (both sides move).\nCmd / Ctrl-drag: shear "
         "(slant) "
         "along this edge";
}

// Everything the edit mode derives from the shape for one frame.
struct Geometry {
  RotoShape shape;
  RotoPoints points;
  double feather = 0.0, smoothness = 0.0;
  std::vector<Vec2> normals;
  std::vector<ImVec2> screen, inHandle, outHandle, marker, featherHandle, outline;
  std::vector<int> boxPoints;
  ImVec2 boxMin{0, 0}, boxMax{0, 0};
  ImVec2 handles[8];
  ImVec2 rotate{0, 0};
  RotoBox box;
};

}  // namespace

void GraphEditor::drawRotoOverlay(int slot, const Node& node, EffectInstance& instance) {
  const OverlayInput in = currentInput();
  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  if (viewer.imageMax.x <= viewer.imageMin.x || viewer.imageMax.y <= viewer.imageMin.y) return;
  const ProjectSettings& project = renderer.project();
  const detail::FrameToScreen view{viewer.imageMin, viewer.imageMax, double(std::max(project.width, 1)),
                                   double(std::max(project.height, 1))};
  const double pixelScale = rotoPixelScale(viewer.imageMin, viewer.imageMax, project.width);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const double t = currentFrame;
  const std::uint32_t id = node.id;
  const std::string prefix = "roto:" + std::to_string(id) + ":";

  Matrix3 P, Q;
  rotoFrameMotion(graph, node, instance, t, project.frameRate, P, Q);
  auto readShape = [&instance] { return decodeRotoShape(detail::paramText(instance, "qmRotoShape")); };
  RotoShape shape = readShape();

  // ---------------------------------------------------------------- draw mode: a new shape
  if (shape.keys.empty() || shape.keys.front().second.size() < 3) {
    RotoDraft& draft = roto.draft;
    if (draft.node != id) draft = RotoDraft{{}, id};
    const std::size_t n = draft.points.size();
    const bool closeHover =
        n >= 3 && in.hovered && distance(view.screen(draft.points.front().pos), in.mouse) <= 10.0f;
    bool close = false;
    if (in.pressed && closeHover) {
      close = true;
    } else if (in.pressed) {
      RotoPoint point;
      point.pos = view.frame(in.mouse);
      point.bezier = in.alt;
      draft.points.push_back(point);
      draft.pulling = point.bezier ? int(draft.points.size()) - 1 : -1;
      draft.pressAt = in.mouse;
      draft.pullMoved = false;
    }
    if (draft.pulling >= 0 && draft.pulling < int(draft.points.size())) {
      if (!in.held) {
        draft.pulling = -1;
      } else {
        if (distance(in.mouse, draft.pressAt) > 4.0f) draft.pullMoved = true;
        if (draft.pullMoved) {
          RotoPoint& p = draft.points[std::size_t(draft.pulling)];
          const Vec2 at = view.frame(in.mouse);
          p.out = {at.x - p.pos.x, at.y - p.pos.y};
          p.in = {-p.out.x, -p.out.y};
        }
      }
    }
    if (in.hovered && !in.typing && draft.points.size() >= 3 &&
        (im::isKeyPressed(im::Key_Enter, false) || im::isKeyPressed(im::Key_KeypadEnter, false)))
      close = true;
    if (close) {
      RotoPoints points = draft.points;
      defaultHandles(points);
      RotoShape fresh;
      fresh.set(t, movedPoints(std::move(points), Q));
      draft = RotoDraft{{}, id};
      clearRotoSelection();
      roto.selection.node = id;
      roto.selection.pointCount = fresh.keys.front().second.size();
      setRotoShape(node, instance, fresh);
      return;
    }
    if (in.hovered && !in.typing && im::isKeyPressed(im::Key_Escape, false)) draft = RotoDraft{{}, id};

    RotoPoints shown = draft.points;
    if (in.hovered && !shown.empty()) {
      RotoPoint cursor;
      cursor.pos = view.frame(in.mouse);
      shown.push_back(cursor);
    }
    defaultHandles(shown);
    std::vector<ImVec2> line;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      line.push_back(view.screen(shown[i].pos));
      if (i + 1 == shown.size()) break;
      if (!shown[i].bezier && !shown[i + 1].bezier) continue;
      const RotoCubic cubic = rotoSegment(shown, unsigned(i), 0.0);
      for (int k = 1; k < 24; ++k) line.push_back(view.screen(cubic.at(k / 24.0)));
    }
    shadowedLine(list, line, false, kAmber, 1.5f, 3.5f);
    for (std::size_t i = 0; i < draft.points.size(); ++i) {
      const RotoPoint& p = draft.points[i];
      const ImVec2 at = view.screen(p.pos);
      const bool first = i == 0;
      if (!isZero(p.out))
        drawBezierHandles(list, at, view.screen(plus(p.pos, p.in)), view.screen(plus(p.pos, p.out)), -1);
      const bool lit = first && closeHover;
      pointMark(list, at, p.bezier, lit ? 5.0f : 4.0f, lit ? kWhite : kAmber);
      note(uiPositions, prefix + "draft:" + std::to_string(i), at);
    }
    hintText(list, viewer.imageMin, draft.points.empty() ? kDrawHintEmpty : kDrawHintClose);
    return;
  }

  // ---------------------------------------------------------------- edit mode
  RotoSelection& selection = roto.selection;
  RotoDrag& drag = roto.drag;
  const bool dragging = drag.node == std::int64_t(id) && drag.what != RotoHit::None;
  if (drag.what != RotoHit::None && drag.node != std::int64_t(id)) drag = RotoDrag{};
  if (selection.node != id || selection.pointCount != shape.keys.front().second.size()) {
    clearRotoSelection();
    selection.node = id;
    selection.pointCount = shape.keys.front().second.size();
  }
  if (roto.lasso.node >= 0 && roto.lasso.node != std::int64_t(id)) roto.lasso = RotoLasso{};

  Geometry g;
  auto compute = [&] {
    g = Geometry{};
    g.shape = readShape();
    if (g.shape.keys.empty()) return;
    g.points = movedPoints(g.shape.at(t), P);
    g.feather = detail::paramNumber(instance, "feather", t, 0.0);
    g.smoothness = detail::paramNumber(instance, "smoothness", t, 0.0);
    g.normals = outwardNormals(g.points);
    const double scale = pixelScale;
    const std::size_t n = g.points.size();
    for (std::size_t i = 0; i < n; ++i) {
      const RotoPoint& p = g.points[i];
      g.screen.push_back(view.screen(p.pos));
      g.inHandle.push_back(view.screen(plus(p.pos, p.in)));
      g.outHandle.push_back(view.screen(plus(p.pos, p.out)));
      const RotoPoint& next = g.points[(i + 1) % n];
      Vec2 middle{(p.pos.x + next.pos.x) / 2.0, (p.pos.y + next.pos.y) / 2.0};
      if (p.bezier || next.bezier) middle = rotoSegment(g.points, unsigned(i), g.smoothness).at(0.5);
      g.marker.push_back(view.screen(middle));
      double a = g.feather + p.feather;
      if (std::fabs(a) * scale < 10.0) a = (a < 0.0 ? -10.0 : 10.0) / scale;
      g.featherHandle.push_back(view.screen({p.pos.x + g.normals[i].x * a, p.pos.y + g.normals[i].y * a}));
    }
    for (const RotoPoint& p : rotoOutline(g.points, g.smoothness)) g.outline.push_back(view.screen(p.pos));
    const bool some = !selection.points.empty() && selection.points.size() < n;
    std::vector<Vec2> boxPositions;
    for (std::size_t i = 0; i < n; ++i)
      if (!some || selection.points.count(int(i))) {
        g.boxPoints.push_back(int(i));
        boxPositions.push_back(g.points[i].pos);
      }
    g.box = rotoBoxOf(boxPositions);
    const ImVec2 a = view.screen(g.box.min), b = view.screen(g.box.max);
    g.boxMin = ImVec2(std::min(a.x, b.x) - 9.0f, std::min(a.y, b.y) - 9.0f);
    g.boxMax = ImVec2(std::max(a.x, b.x) + 9.0f, std::max(a.y, b.y) + 9.0f);
    // Frame orientation: handle 0 (min x, min y) is the bottom-left corner on screen.
    const float x0 = g.boxMin.x, x1 = g.boxMax.x, top = g.boxMin.y, bottom = g.boxMax.y;
    const float mx = (x0 + x1) / 2.0f, my = (top + bottom) / 2.0f;
    const ImVec2 handles[8] = {{x0, bottom}, {x1, bottom}, {x1, top}, {x0, top},
                               {mx, bottom}, {x1, my},     {mx, top}, {x0, my}};
    std::copy(std::begin(handles), std::end(handles), g.handles);
    g.rotate = ImVec2(mx, top - 26.0f);
  };
  compute();
  if (g.points.size() < 3) return;

  auto hitTest = [&](int& index) {
    index = -1;
    const ImVec2 m = in.mouse;
    if (selection.boxShown) {
      if (distance(m, g.rotate) <= 8.0f) return index = 8, RotoHit::Box;
      for (int h = 0; h < 8; ++h)
        if (distance(m, g.handles[h]) <= 7.0f) return index = h, RotoHit::Box;
    }
    for (std::size_t i = 0; i < g.points.size(); ++i) {
      if (!g.points[i].bezier || !selection.points.count(int(i))) continue;
      if (distance(g.inHandle[i], m) <= 7.0f && distance(g.inHandle[i], g.screen[i]) > 6.0f)
        return index = int(i), RotoHit::HandleIn;
      if (distance(g.outHandle[i], m) <= 7.0f && distance(g.outHandle[i], g.screen[i]) > 6.0f)
        return index = int(i), RotoHit::HandleOut;
    }
    for (std::size_t i = 0; i < g.points.size(); ++i)
      if (distance(g.featherHandle[i], m) <= 7.0f) return index = int(i), RotoHit::Feather;
    for (std::size_t i = 0; i < g.points.size(); ++i)
      if (distance(g.screen[i], m) <= 9.0f) return index = int(i), RotoHit::Point;
    for (std::size_t i = 0; i < g.marker.size(); ++i)
      if (distance(g.marker[i], m) <= 7.0f) return index = int(i), RotoHit::Edge;
    if (selection.boxShown && m.x >= g.boxMin.x && m.x <= g.boxMax.x && m.y >= g.boxMin.y &&
        m.y <= g.boxMax.y)
      return index = 9, RotoHit::Box;
    return insideScreenPolygon(g.outline, m) ? RotoHit::Inside : RotoHit::None;
  };

  RotoHit hit = RotoHit::None;
  int hitIndex = -1;
  if (dragging) {
    hit = drag.what;
    hitIndex = drag.index;
  } else if (in.hovered && roto.lasso.node < 0) {
    hit = hitTest(hitIndex);
  }

  // Keys over the viewer.
  if (in.hovered && !dragging && !in.typing) {
    const std::size_t n = g.points.size();
    if (im::isKeyChordPressed(im::Mod_Ctrl | im::Key_A) || im::isKeyChordPressed(im::Mod_Super | im::Key_A)) {
      for (std::size_t i = 0; i < n; ++i) selection.points.insert(int(i));
    } else if ((im::isKeyPressed(im::Key_Delete, false) || im::isKeyPressed(im::Key_Backspace, false)) &&
               (!selection.points.empty() || hit == RotoHit::Point)) {
      deleteRotoPoints(node, instance, hit == RotoHit::Point ? hitIndex : -1);
      return;
    } else if (im::isKeyPressed(im::Key_Escape, false)) {
      clearRotoSelection();
    }
  }

  auto writePoints = [&](const RotoPoints& points) {
    RotoShape edited = drag.shape;
    edited.set(t, movedPoints(points, Q));
    setRotoShape(node, instance, edited);
  };
  auto startDrag = [&](RotoHit what, int index, std::vector<int> moved) {
    drag = RotoDrag{};
    drag.node = id;
    drag.what = what;
    drag.index = index;
    drag.pressAt = in.mouse;
    drag.shape = g.shape;
    drag.points = g.points;
    drag.moved = std::move(moved);
    std::vector<Vec2> positions;
    for (const int i : drag.moved) positions.push_back(g.points[std::size_t(i)].pos);
    drag.box = rotoBoxOf(positions);
  };

  // A press.
  if (in.pressed && !dragging) {
    const std::size_t n = g.points.size();
    if (hit == RotoHit::Point && in.ctrl) {
      clearRotoSelection();
      deleteRotoPoints(node, instance, hitIndex);
      return;
    }
    if (hit == RotoHit::Point && in.shift) {
      const bool wasShown = selection.boxShown;
      if (!selection.points.erase(hitIndex)) selection.points.insert(hitIndex);
      selection.boxShown = wasShown && (selection.points.empty() || selection.points.size() == n);
    } else if (hit == RotoHit::None) {
      roto.lasso = RotoLasso{{in.mouse}, id};
    } else {
      // A running track would move the shape under the drag.
      tracking.trackingDirection = 0;
      switch (hit) {
        case RotoHit::Point:
          if (in.alt) {
            startDrag(RotoHit::PointAlt, hitIndex, {});
            break;
          }
          if (!selection.points.count(hitIndex)) {
            selection.points = {hitIndex};
            selection.boxShown = false;
          }
          startDrag(RotoHit::Point, hitIndex, {selection.points.begin(), selection.points.end()});
          break;
        case RotoHit::Inside:
          if (selection.points.empty() || selection.points.size() == n) selection.boxShown = true;
          startDrag(RotoHit::Inside, -1, g.boxPoints);
          break;
        case RotoHit::Box:
          startDrag(RotoHit::Box, hitIndex, g.boxPoints);
          break;
        case RotoHit::Edge: {
          RotoShape edited = g.shape;
          edited.insertPoint(unsigned(hitIndex), g.smoothness);
          const int added = hitIndex + 1;
          if (in.alt && !edited.keys.front().second[std::size_t(added)].bezier)
            edited.setBezier(unsigned(added), true);
          setRotoShape(node, instance, edited);
          selection.pointCount = edited.keys.front().second.size();
          selection.points = {added};
          selection.boxShown = false;
          compute();
          startDrag(RotoHit::Point, added, {added});
          break;
        }
        case RotoHit::HandleIn:
        case RotoHit::HandleOut:
        case RotoHit::Feather:
          startDrag(hit, hitIndex, {hitIndex});
          break;
        default:
          break;
      }
    }
  }

  // The lasso.
  if (roto.lasso.node == std::int64_t(id)) {
    std::vector<ImVec2>& path = roto.lasso.path;
    if (in.held) {
      if (distance(path.back(), in.mouse) > 2.0f) path.push_back(in.mouse);
    } else {
      float reach = 0.0f;
      for (const ImVec2 p : path) reach = std::max(reach, distance(p, path.front()));
      const bool wasShown = selection.boxShown;
      if (reach >= 4.0f) {
        if (!in.shift) selection.points.clear();
        for (std::size_t i = 0; i < g.screen.size(); ++i)
          if (insideScreenPolygon(path, g.screen[i])) selection.points.insert(int(i));
        selection.boxShown =
            wasShown && (selection.points.empty() || selection.points.size() == g.points.size());
      } else {
        if (!in.shift) selection.points.clear();
        selection.boxShown = false;
      }
      roto.lasso = RotoLasso{};
      compute();
    }
  }

  // The drag.
  if (drag.node == std::int64_t(id) && drag.what != RotoHit::None) {
    if (in.held) {
      if (drag.what == RotoHit::PointAlt && distance(in.mouse, drag.pressAt) > 4.0f) {
        drag.what = RotoHit::Feather;
        drag.moved = {drag.index};
      }
      const ImVec2 moved(in.mouse.x - drag.pressAt.x, in.mouse.y - drag.pressAt.y);
      const Vec2 d = view.movement(moved);
      RotoPoints points = drag.points;
      switch (drag.what) {
        case RotoHit::Point:
        case RotoHit::Inside:
          for (const int i : drag.moved) points[std::size_t(i)].pos = plus(points[std::size_t(i)].pos, d);
          break;
        case RotoHit::Feather: {
          const std::vector<Vec2> normals = outwardNormals(drag.points);
          const Vec2 nrm = normals[std::size_t(drag.index)];
          points[std::size_t(drag.index)].feather += nrm.x * d.x + nrm.y * d.y;
          break;
        }
        case RotoHit::Box: {
          RotoBoxDrag options;
          options.fromCenter = in.alt;
          options.constrain = in.shift;
          options.shear = in.ctrl;
          options.aspect = project.pixelAspect;
          const RotoAffine m = rotoBoxTransform(drag.box, RotoBoxHandle(drag.index), view.frame(drag.pressAt),
                                                view.frame(in.mouse), options);
          for (const int i : drag.moved) {
            RotoPoint& p = points[std::size_t(i)];
            p.pos = {m[0] * p.pos.x + m[1] * p.pos.y + m[2], m[3] * p.pos.x + m[4] * p.pos.y + m[5]};
            if (!p.bezier) continue;
            p.in = {m[0] * p.in.x + m[1] * p.in.y, m[3] * p.in.x + m[4] * p.in.y};
            p.out = {m[0] * p.out.x + m[1] * p.out.y, m[3] * p.out.x + m[4] * p.out.y};
          }
          break;
        }
        case RotoHit::HandleIn:
        case RotoHit::HandleOut: {
          RotoPoint& p = points[std::size_t(drag.index)];
          Vec2& handle = drag.what == RotoHit::HandleIn ? p.in : p.out;
          Vec2& opposite = drag.what == RotoHit::HandleIn ? p.out : p.in;
          handle = plus(handle, d);
          const double length = len(handle);
          if (!in.alt && length > 1e-9) {
            const double keep = len(opposite) / length;
            opposite = {-handle.x * keep, -handle.y * keep};
          }
          break;
        }
        default:
          break;
      }
      if (drag.what != RotoHit::PointAlt && (d.x != 0.0 || d.y != 0.0)) {
        writePoints(points);
        compute();
        if (g.points.size() < 3) return;
      }
    } else {
      if (drag.what == RotoHit::PointAlt) {
        RotoShape edited = drag.shape;
        const bool smooth = drag.points[std::size_t(drag.index)].bezier;
        edited.setBezier(unsigned(drag.index), !smooth);
        setRotoShape(node, instance, edited);
        selection.points = {drag.index};
        selection.boxShown = false;
        compute();
      }
      drag = RotoDrag{};
    }
  }
  const bool dragNow = drag.node == std::int64_t(id) && drag.what != RotoHit::None;
  if (g.points.size() < 3) return;

  // ---------------------------------------------------------------- drawing
  const std::size_t n = g.points.size();
  shadowedLine(list, g.outline, true, hit == RotoHit::Inside ? kWhite : kAmber, 1.5f, 3.5f);

  // Feather contours: the 1 % and 99 % levels of the soft matte.
  const RotoPoints outline = rotoOutline(g.points, g.smoothness);
  const bool feathered = std::any_of(outline.begin(), outline.end(), [&](const RotoPoint& p) {
    return std::fabs(g.feather + p.feather) > 0.01;
  });
  if (feathered) {
    const std::uint64_t hash = featherHash(g.feather, outline);
    RotoContourCache& cache = roto.contours;
    if (!cache.valid || cache.node != id || cache.hash != hash) {
      cache.node = id;
      cache.hash = hash;
      cache.valid = true;
      cache.segments = rotoMatteContour(outline, g.feather, 0.01, 256);
      const std::vector<RotoSegment> inner = rotoMatteContour(outline, g.feather, 0.99, 256);
      cache.segments.insert(cache.segments.end(), inner.begin(), inner.end());
    }
    for (const auto& [a, b] : cache.segments) list->AddLine(view.screen(a), view.screen(b), kContour, 1.0f);
  }

  // Handles of the selected smooth points.
  for (std::size_t i = 0; i < n; ++i) {
    const bool held = dragNow && (drag.what == RotoHit::HandleIn || drag.what == RotoHit::HandleOut) &&
                      drag.index == int(i);
    if (!g.points[i].bezier || (!selection.points.count(int(i)) && !held)) continue;
    int active = -1;
    if ((hit == RotoHit::HandleIn || hit == RotoHit::HandleOut) && hitIndex == int(i))
      active = hit == RotoHit::HandleIn ? 0 : 1;
    drawBezierHandles(list, g.screen[i], g.inHandle[i], g.outHandle[i], active);
    note(uiPositions, prefix + "in:" + std::to_string(i), g.inHandle[i]);
    note(uiPositions, prefix + "out:" + std::to_string(i), g.outHandle[i]);
  }

  // Points.
  for (std::size_t i = 0; i < n; ++i) {
    const ImVec2 c = g.screen[i];
    const bool smooth = g.points[i].bezier;
    if (selection.points.count(int(i))) {
      if (smooth) {
        list->AddCircleFilled(c, 7.5f, kShadow, 20);
        list->AddCircle(c, 6.5f, kSelectedRing, 20, 2.0f);
        list->AddCircleFilled(c, 4.0f, kWhite, 16);
      } else {
        square(list, c, 7.0f, kShadow);
        list->AddRect(ImVec2(c.x - 6.5f, c.y - 6.5f), ImVec2(c.x + 6.5f, c.y + 6.5f), kSelectedRing, 0.0f, 0,
                      2.0f);
        square(list, c, 4.0f, kWhite);
      }
    } else {
      const bool over = (hit == RotoHit::Point || hit == RotoHit::PointAlt) && hitIndex == int(i);
      pointMark(list, c, smooth, over ? 5.0f : 4.0f, over ? kWhite : kAmber);
    }
    note(uiPositions, prefix + "point:" + std::to_string(i), c);
  }

  // Feather handles.
  for (std::size_t i = 0; i < n; ++i) {
    const bool over = hit == RotoHit::Feather && hitIndex == int(i);
    const ImVec2 f = g.featherHandle[i];
    list->AddLine(g.screen[i], f, kFeatherStem, 1.0f);
    list->AddCircleFilled(f, over ? 5.0f : 4.0f, kDark, 16);
    list->AddCircle(f, over ? 5.0f : 4.0f, over ? kWhite : kFeatherRing, 16, 1.5f);
    note(uiPositions, prefix + "feather:" + std::to_string(i), f);
  }

  // The plus markers that add a point.
  if (!dragNow) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool over = hit == RotoHit::Edge && hitIndex == int(i);
      const float r = over ? 5.0f : 3.5f;
      const ImVec2 c = g.marker[i];
      list->AddCircleFilled(c, r + 1.5f, kShadow, 16);
      list->AddCircleFilled(c, r, over ? kWhite : kMarker, 16);
      list->AddLine(ImVec2(c.x - (r - 1.0f), c.y), ImVec2(c.x + (r - 1.0f), c.y), kMarkerCross, 1.0f);
      list->AddLine(ImVec2(c.x, c.y - (r - 1.0f)), ImVec2(c.x, c.y + (r - 1.0f)), kMarkerCross, 1.0f);
      note(uiPositions, prefix + "edge:" + std::to_string(i), c);
    }
  }

  // The roto tracker's features of the last step, shown for a moment.
  const RotoCloud& cloud = roto.cloud;
  const bool trackingThis = tracking.trackingDirection != 0 && tracking.trackingNode == id;
  if (cloud.node == id && cloud.frame == currentFrame &&
      (trackingThis || ImGui::GetTime() - cloud.time < 0.8)) {
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
      const int status = i < cloud.status.size() ? cloud.status[i] : -1;
      list->AddCircleFilled(view.screen(cloud.points[i]), 2.2f,
                            status > 0    ? kAgree
                            : status == 0 ? kDisagree
                                          : kUnmatched,
                            12);
    }
  }

  // The transform box.
  if (selection.boxShown) {
    list->AddRect(g.boxMin, g.boxMax, kShadow, 0.0f, 0, 3.0f);
    list->AddRect(g.boxMin, g.boxMax, kBlue, 0.0f, 0, 1.0f);
    list->AddLine(ImVec2((g.boxMin.x + g.boxMax.x) / 2.0f, g.boxMin.y), g.rotate, kBlue, 1.0f);
    const bool overRotate = hit == RotoHit::Box && hitIndex == 8;
    list->AddCircleFilled(g.rotate, 6.5f, kDark, 20);
    list->AddCircle(g.rotate, 5.0f, overRotate ? kWhite : kBlue, 20, 2.0f);
    note(uiPositions, prefix + "box:8", g.rotate);
    for (int h = 0; h < 8; ++h) {
      const bool over = hit == RotoHit::Box && hitIndex == h;
      square(list, g.handles[h], over ? 5.0f : 4.0f, over ? kWhite : kBlue);
      note(uiPositions, prefix + "box:" + std::to_string(h), g.handles[h]);
    }
  }

  if (roto.lasso.node == std::int64_t(id) && roto.lasso.path.size() >= 2)
    shadowedLine(list, roto.lasso.path, false, kBlue, 1.0f, 3.0f);

  // The tooltip.
  if (in.hovered && !dragNow && roto.lasso.node < 0 && hit != RotoHit::None) {
    std::string text;
    switch (hit) {
      case RotoHit::Point:
      case RotoHit::PointAlt:
        text = g.points[std::size_t(hitIndex)].bezier
                   ? "A bezier point: drag to move it (and the other selected ones); click it to show its "
                     "handles.\nShift-click: select / deselect it. Option / Alt-click: make it a "
                     "corner.\nOption / "
                     "Alt-drag: its feather. Cmd / Ctrl-click or Delete: remove it"
                   : "Drag to move this point (and the other selected ones). Shift-click: select / deselect "
                     "it.\nOption / Alt-click: make it a bezier point (a curve with handles). Option / "
                     "Alt-drag: "
                     "its feather.\nCmd / Ctrl-click or Delete: remove it";
        break;
      case RotoHit::HandleIn:
      case RotoHit::HandleOut:
        text =
            "Drag to bend the curve through this point; the other handle stays in line.\nOption / Alt-drag: "
            "this "
            "handle on its own (a sharp turn)";
        break;
      case RotoHit::Feather:
        text = "Drag to feather this point more (outwards) or less";
        break;
      case RotoHit::Inside:
        text = !selection.points.empty() && selection.points.size() < n
                   ? "Drag to move the selected points"
                   : "Drag to move the whole shape; a click brings up the box to scale, rotate and shear it";
        break;
      case RotoHit::Edge:
        text = "Click or drag to add a point here. Option / Alt-click: add a bezier point";
        break;
      case RotoHit::Box:
        text = boxTooltip(hitIndex);
        break;
      default:
        break;
    }
    if (g.shape.animated) text += kAnimatedNote;
    ImGui::SetTooltip("%s", text.c_str());
  }
}

}  // namespace nuvrel::editor
