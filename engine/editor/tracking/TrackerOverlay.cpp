// The point and corner-pin trackers over the viewer: each point's pattern and search boxes, its
// path over the track, the corner-pin quad, and the drags that place a point or resize its boxes;
// and the tracked surface's corners that the corner-pin and motion trackers let the user shift.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/overlays/OverlayState.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/image/Homography.h"
#include "engine/image/PlanarTracker.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

constexpr ImU32 kShadow = IM_COL32(0, 0, 0, 160);
constexpr ImU32 kPath = IM_COL32(255, 196, 64, 90);
constexpr ImU32 kUnsampled = IM_COL32(170, 170, 170, 220);
constexpr ImU32 kReference = IM_COL32(255, 220, 80, 255);
constexpr ImU32 kConfident = IM_COL32(90, 230, 120, 255);
constexpr ImU32 kDoubtful = IM_COL32(255, 140, 60, 255);
constexpr ImU32 kLost = IM_COL32(255, 70, 60, 255);
constexpr ImU32 kSearchBox = IM_COL32(255, 255, 255, 110);
constexpr ImU32 kHandle = IM_COL32(255, 196, 64, 230);
constexpr ImU32 kHot = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kQuad = IM_COL32(120, 200, 255, 200);
constexpr ImU32 kShiftLine = IM_COL32(120, 200, 255, 90);
constexpr ImU32 kOffsetLine = IM_COL32(255, 255, 255, 120);
constexpr ImU32 kOffsetEnd = IM_COL32(255, 255, 255, 220);
constexpr ImU32 kCornerCross = IM_COL32(255, 220, 80, 160);
constexpr ImU32 kTrackedQuad = IM_COL32(120, 200, 255, 70);
constexpr ImU32 kSurfaceGrid = IM_COL32(120, 200, 255, 200);
constexpr ImU32 kUntrackedHandle = IM_COL32(150, 150, 150, 220);

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

void outlineRect(ImDrawList* list, ImVec2 a, ImVec2 b, ImU32 colour, float thickness) {
  list->AddRect(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)),
                ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)), colour, 0.0f, 0, thickness);
}

void squareHandle(ImDrawList* list, ImVec2 at, float half, ImU32 colour) {
  const float h = half + 1.5f;
  list->AddRectFilled(ImVec2(at.x - h, at.y - h), ImVec2(at.x + h, at.y + h), kShadow);
  list->AddRectFilled(ImVec2(at.x - half, at.y - half), ImVec2(at.x + half, at.y + half), colour);
}

// The track with every point's offset set aside, its first four corners slid by the surface
// settings; false when they have no position at `time`.
bool shiftedCorners(const EffectInstance& instance, const TrackData& track, double time,
                    std::array<Vec2, 4>& out) {
  if (track.points.size() < 4) return false;
  TrackData shifted = track;
  for (TrackPoint& p : shifted.points) p.offset = {};
  Vec2 moves[4];
  surfaceDeltas(instance, moves);
  adjustPlaneCorners(shifted, {moves[0], moves[1], moves[2], moves[3]});
  for (std::size_t k = 0; k < 4; ++k)
    if (!shifted.points[k].positionAt(time, out[k])) return false;
  return true;
}

}  // namespace

void GraphEditor::drawTrackerOverlay(int slot, const Node& node, EffectInstance& instance) {
  const int n = node.plugin.id == kCornerPinTracker ? 4 : 1;
  TrackData track = trackOf(node, instance);
  const int frame = currentFrame;
  const double minConfidence = paramValue(instance, "minConfidence", frame, 0, 0.7);
  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  const ProjectSettings& project = renderer.project();
  const SurfaceView view{viewer.imageMin, viewer.imageMax, double(std::max(project.width, 1)),
                         double(std::max(project.height, 1))};
  ImDrawList* list = ImGui::GetWindowDrawList();
  const detail::OverlayInput& in = detail::g_in;

  std::vector<Vec2> pos(static_cast<std::size_t>(n)), pattern(pos), search(pos);
  for (int i = 0; i < n; ++i) {
    if (!track.points[std::size_t(i)].positionAt(frame, pos[std::size_t(i)]))
      pos[std::size_t(i)] = defaultBoxPosition(i, n, view.width, view.height);
    pattern[std::size_t(i)] = boxHalf(instance, "patternSize", i, n, frame, 31.0);
    search[std::size_t(i)] = boxHalf(instance, "searchSize", i, n, frame, 91.0);
  }

  if (n == 4 && tracking.adjustCornersNode == node.id) {
    for (const Vec2& p : pos) {
      const ImVec2 c = view.toScreen(p);
      list->AddLine(ImVec2(c.x - 5, c.y), ImVec2(c.x + 5, c.y), kCornerCross, 1.0f);
      list->AddLine(ImVec2(c.x, c.y - 5), ImVec2(c.x, c.y + 5), kCornerCross, 1.0f);
    }
    drawSurfaceCorners(slot, node, instance, track);
    return;
  }

  const bool lostHere = tracking.lostPoints.node == node.id && tracking.lostPoints.frame == frame;
  auto isLost = [&](int i) {
    return lostHere && std::find(tracking.lostPoints.points.begin(), tracking.lostPoints.points.end(), i) !=
                           tracking.lostPoints.points.end();
  };
  auto corner = [&](int i, const std::vector<Vec2>& half) {
    return view.toScreen(
        {pos[std::size_t(i)].x + half[std::size_t(i)].x, pos[std::size_t(i)].y + half[std::size_t(i)].y});
  };
  auto hitTest = [&](ImVec2 mouse, int& point, int& handle) {
    for (int i = 0; i < n; ++i) {
      if (distance(mouse, corner(i, pattern)) <= 8.0f) return point = i, handle = 1, true;
      if (distance(mouse, corner(i, search)) <= 8.0f) return point = i, handle = 2, true;
    }
    for (int i = 0; i < n; ++i) {
      const ImVec2 a = view.toScreen({pos[std::size_t(i)].x - pattern[std::size_t(i)].x,
                                      pos[std::size_t(i)].y + pattern[std::size_t(i)].y});
      const ImVec2 b = view.toScreen({pos[std::size_t(i)].x + pattern[std::size_t(i)].x,
                                      pos[std::size_t(i)].y - pattern[std::size_t(i)].y});
      if (mouse.x >= a.x - 4 && mouse.x <= b.x + 4 && mouse.y >= a.y - 4 && mouse.y <= b.y + 4)
        return point = i, handle = 0, true;
    }
    return false;
  };

  const bool dragging = overlayDrag.slot == slot && overlayDrag.handle >= 0 && overlayDrag.handle <= 2;
  int hoverPoint = -1, hoverHandle = -1;
  if (dragging) {
    hoverPoint = overlayDrag.item;
    hoverHandle = overlayDrag.handle;
  } else if (in.hovered) {
    hitTest(in.mouse, hoverPoint, hoverHandle);
  }

  if (in.activated && !dragging && hoverPoint >= 0) {
    tracking.trackingDirection = 0;
    const std::size_t i = std::size_t(hoverPoint);
    overlayDrag = OverlayDrag{slot,
                              hoverHandle,
                              hoverPoint,
                              in.mouse,
                              {pos[i].x, pos[i].y, pattern[i].x, pattern[i].y, search[i].x, search[i].y}};
  }

  if (in.active && overlayDrag.slot == slot && overlayDrag.handle >= 0 && overlayDrag.handle <= 2 &&
      overlayDrag.startValues.size() == 6 && overlayDrag.item >= 0 && overlayDrag.item < n &&
      (in.mouse.x != overlayDrag.startMouse.x || in.mouse.y != overlayDrag.startMouse.y)) {
    const int i = overlayDrag.item;
    const std::vector<double>& saved = overlayDrag.startValues;
    if (overlayDrag.handle == 0) {
      const Vec2 moved = view.deltaToFrame(
          ImVec2(in.mouse.x - overlayDrag.startMouse.x, in.mouse.y - overlayDrag.startMouse.y));
      const Vec2 now{saved[0] + moved.x, saved[1] + moved.y};
      const bool untouched = std::all_of(track.points.begin(), track.points.end(),
                                         [](const TrackPoint& p) { return p.samples.empty(); });
      track.points[std::size_t(i)].set(TrackSample{double(frame), now, 1.0f, true});
      // Placing one corner pins the others where they are drawn.
      for (int k = 0; k < n; ++k)
        if (k != i && !track.points[std::size_t(k)].sampleAt(frame))
          track.points[std::size_t(k)].set(TrackSample{double(frame), pos[std::size_t(k)], 1.0f, true});
      if (untouched) track.referenceFrame = frame;
      tracking.patternCache.erase({node.id, i});
      std::erase(tracking.lostPoints.points, i);
      setTrack(node, instance, track);
      pos[std::size_t(i)] = now;
    } else {
      const Vec2 at = view.toFrame(in.mouse);
      const Vec2 size{2.0 * std::max(std::abs(at.x - saved[0]), 3.0),
                      2.0 * std::max(std::abs(at.y - saved[1]), 3.0)};
      setParam(node, instance, boxParam(overlayDrag.handle == 1 ? "patternSize" : "searchSize", i, n),
               double2DValue(size));
      tracking.patternCache.erase({node.id, i});
      (overlayDrag.handle == 1 ? pattern : search)[std::size_t(i)] = {size.x / 2, size.y / 2};
    }
  }

  int loupePoint = -1;
  if (dragging && (overlayDrag.handle == 0 || overlayDrag.handle == 1))
    loupePoint = overlayDrag.item;
  else if (in.hovered && (hoverHandle == 0 || hoverHandle == 1))
    loupePoint = hoverPoint;

  for (const TrackPoint& point : track.points) {
    if (point.samples.size() < 2) continue;
    std::vector<ImVec2> path;
    for (const TrackSample& s : point.samples)
      path.push_back(view.toScreen({s.position.x + point.offset.x, s.position.y + point.offset.y}));
    list->AddPolyline(path.data(), int(path.size()), kPath, 0, 1.0f);
  }

  if (n == 4) {
    Vec2 moves[4];
    surfaceDeltas(instance, moves);
    std::array<Vec2, 4> quad;
    const bool shifted = std::any_of(moves, moves + 4, [](Vec2 v) { return v.x != 0.0 || v.y != 0.0; }) &&
                         shiftedCorners(instance, track, frame, quad);
    if (!shifted)
      for (std::size_t k = 0; k < 4; ++k) quad[k] = pos[k];
    ImVec2 outline[4];
    for (int k = 0; k < 4; ++k) outline[k] = view.toScreen(quad[std::size_t(k)]);
    list->AddPolyline(outline, 4, kShadow, ImDrawFlags_Closed, 3.0f);
    list->AddPolyline(outline, 4, kQuad, ImDrawFlags_Closed, 1.0f);
    if (shifted)
      for (std::size_t k = 0; k < 4; ++k) list->AddLine(view.toScreen(pos[k]), outline[k], kShiftLine, 1.0f);
  }

  for (int i = 0; i < n; ++i) {
    const std::size_t k = std::size_t(i);
    ImU32 colour = kUnsampled;
    if (isLost(i))
      colour = kLost;
    else if (const std::optional<TrackSample> here = track.points[k].sampleAt(frame))
      colour = here->reference ? kReference : here->score >= minConfidence ? kConfident : kDoubtful;
    const bool hot = hoverPoint == i;
    const ImVec2 c = view.toScreen(pos[k]);
    const ImVec2 sa = view.toScreen({pos[k].x - search[k].x, pos[k].y - search[k].y});
    const ImVec2 sb = view.toScreen({pos[k].x + search[k].x, pos[k].y + search[k].y});
    outlineRect(list, sa, sb, kShadow, 3.0f);
    outlineRect(list, sa, sb, hot && hoverHandle == 2 ? kHot : kSearchBox, 1.0f);
    const ImVec2 pa = view.toScreen({pos[k].x - pattern[k].x, pos[k].y - pattern[k].y});
    const ImVec2 pb = view.toScreen({pos[k].x + pattern[k].x, pos[k].y + pattern[k].y});
    outlineRect(list, pa, pb, kShadow, 3.5f);
    outlineRect(list, pa, pb, hot && (hoverHandle == 0 || hoverHandle == 1) ? kHot : colour, 1.5f);
    list->AddLine(ImVec2(c.x - 6, c.y), ImVec2(c.x + 6, c.y), colour, 1.5f);
    list->AddLine(ImVec2(c.x, c.y - 6), ImVec2(c.x, c.y + 6), colour, 1.5f);
    squareHandle(list, corner(i, pattern), hot && hoverHandle == 1 ? 5.0f : 4.0f,
                 hot && hoverHandle == 1 ? kHot : kHandle);
    squareHandle(list, corner(i, search), hot && hoverHandle == 2 ? 5.0f : 4.0f,
                 hot && hoverHandle == 2 ? kHot : kHandle);
    const std::string offsetName = n == 1 ? "offset" : "offset" + std::to_string(i + 1);
    const Vec2 offset{paramValue(instance, offsetName, frame, 0, 0.0),
                      paramValue(instance, offsetName, frame, 1, 0.0)};
    if (std::abs(offset.x) + std::abs(offset.y) > 0.01) {
      const ImVec2 end = view.toScreen({pos[k].x + offset.x, pos[k].y + offset.y});
      list->AddLine(c, end, kOffsetLine, 1.0f);
      list->AddCircle(end, 5.0f, kOffsetEnd, 0, 1.5f);
    }
  }

  if (loupePoint >= 0) drawLoupe(slot, pos[std::size_t(loupePoint)], pattern[std::size_t(loupePoint)]);

  if (in.hovered && hoverHandle >= 0) {
    static constexpr const char* kTips[3] = {"Drag to place or correct the tracker on this frame",
                                             "Pattern size (inner box)", "Search area (outer box)"};
    ImGui::SetTooltip("%s", kTips[hoverHandle]);
  }
}

void GraphEditor::drawSurfaceCorners(int slot, const Node& node, EffectInstance& instance,
                                     const TrackData& track) {
  if (track.points.size() < 4) return;
  TrackData plain = track;
  for (TrackPoint& p : plain.points) p.offset = {};
  const int frame = currentFrame;
  std::array<Vec2, 4> reference, current, shifted;
  for (std::size_t k = 0; k < 4; ++k)
    if (!plain.points[k].positionAt(plain.referenceFrame, reference[k]) ||
        !plain.points[k].positionAt(frame, current[k]))
      return;
  if (!shiftedCorners(instance, plain, frame, shifted)) return;
  Matrix3 h, back;
  const bool trackedHere = homography(reference, current, h) && invert3x3(h, back) &&
                           std::all_of(plain.points.begin(), plain.points.begin() + 4,
                                       [&](const TrackPoint& p) { return p.sampleAt(frame).has_value(); });

  const ViewerSlot& viewer = viewerSlots[std::clamp(slot, 0, 1)];
  const ProjectSettings& project = renderer.project();
  const SurfaceView view{viewer.imageMin, viewer.imageMax, double(std::max(project.width, 1)),
                         double(std::max(project.height, 1))};
  const detail::OverlayInput& in = detail::g_in;
  ImDrawList* list = ImGui::GetWindowDrawList();

  const bool dragging = overlayDrag.slot == slot && overlayDrag.handle >= 100 && overlayDrag.handle <= 103;
  auto cornerNear = [&](ImVec2 mouse) {
    for (int k = 0; k < 4; ++k)
      if (distance(mouse, view.toScreen(shifted[std::size_t(k)])) <= 9.0f) return k;
    return -1;
  };
  int hovered = dragging ? overlayDrag.handle - 100 : in.hovered ? cornerNear(in.mouse) : -1;

  if (in.activated && trackedHere && !dragging)
    if (const int k = cornerNear(in.mouse); k >= 0) {
      tracking.trackingDirection = 0;
      const ImVec2 at = view.toScreen(shifted[std::size_t(k)]);
      overlayDrag =
          OverlayDrag{slot, 100 + k, k, in.mouse, {double(at.x - in.mouse.x), double(at.y - in.mouse.y)}};
      hovered = k;
    }
  if (in.active && trackedHere && overlayDrag.slot == slot && overlayDrag.handle >= 100 &&
      overlayDrag.handle <= 103 && overlayDrag.startValues.size() == 2 &&
      (in.mouse.x != overlayDrag.startMouse.x || in.mouse.y != overlayDrag.startMouse.y)) {
    const int k = overlayDrag.handle - 100;
    const Vec2 there = view.toFrame(ImVec2(in.mouse.x + float(overlayDrag.startValues[0]),
                                           in.mouse.y + float(overlayDrag.startValues[1])));
    const Vec2 atReference = applyHomography(back, there);
    setParam(node, instance, kSurfaceParams[k],
             double2DValue(
                 {atReference.x - reference[std::size_t(k)].x, atReference.y - reference[std::size_t(k)].y}));
    shifted[std::size_t(k)] = there;
  }
  if (in.hovered && !dragging && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
    if (const int k = cornerNear(in.mouse); k >= 0) {
      setParam(node, instance, kSurfaceParams[k], double2DValue({0.0, 0.0}));
      // The release is the corner's: the viewer's menu must not open on it.
      ImGui::GetIO().MouseReleased[ImGuiMouseButton_Right] = false;
      if (!shiftedCorners(instance, plain, frame, shifted)) return;
    }
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
      ImGui::IsMouseHoveringRect(viewer.rectMin, viewer.rectMax, false) && !ImGui::GetIO().WantTextInput &&
      !dragging && im::isKeyPressed(im::Key_Escape, false)) {
    tracking.adjustCornersNode = 0;
    return;
  }

  ImVec2 quad[4];
  for (int k = 0; k < 4; ++k) quad[k] = view.toScreen(current[std::size_t(k)]);
  list->AddPolyline(quad, 4, kTrackedQuad, ImDrawFlags_Closed, 1.0f);
  drawSurfaceGrid(list, view, shifted, kSurfaceGrid);
  const float line = ImGui::GetTextLineHeight();
  for (int k = 0; k < 4; ++k) {
    const ImVec2 at = view.toScreen(shifted[std::size_t(k)]);
    const bool hot = hovered == k;
    if (!trackedHere)
      squareHandle(list, at, 4.0f, kUntrackedHandle);
    else
      squareHandle(list, at, hot ? 5.0f : 4.0f, hot ? kHot : kHandle);
    const char letter[2] = {char('A' + k), 0};
    const ImVec2 textAt(at.x + 7.0f, at.y - line - 2.0f);
    list->AddText(ImVec2(textAt.x + 1, textAt.y + 1), kShadow, letter);
    list->AddText(textAt, hot ? kHot : kHandle, letter);
  }
  if (hovered >= 0 && !dragging && in.hovered) {
    if (trackedHere)
      ImGui::SetTooltip(
          "Drag to move corner %c on the tracked surface: it follows the surface on every frame.\n"
          "Right-click: put it back where the track has it.",
          'A' + hovered);
    else
      ImGui::SetTooltip("Go to a tracked frame to adjust the corners");
  }
}

}  // namespace nuvrel::editor
