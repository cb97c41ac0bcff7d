// The inspector block that drives the three trackers: the tracking row, the track editing buttons,
// the surface corners, the motion tracker's shape section and readout, the status line and the
// track graph; and the Position node's line about the track it follows.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/UiPositions.h"
#include "engine/editor/inspector/ParamValues.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/tracking/MotionShapes.h"
#include "engine/editor/tracking/TrackerParams.h"
#include "engine/editor/tracking/TrackingStatus.h"
#include "engine/image/PlanarTracker.h"
#include "engine/image/TrackedTransforms.h"

namespace nuvrel::editor {

using namespace tracking;

namespace {

constexpr ImU32 kDataColour = 0xff409effu;
constexpr const char* kModes[5] = {"Position", "Rotation", "Scale", "Shear", "Perspective (rotation X/Y)"};
constexpr const char* kTrackAllTip =
    "Track forward from this frame to the end of the clip (or until the tracker loses the pattern),\n"
    "then back from this frame to the start. Park on the frame where you placed the tracker\n"
    "(or drew the shape) and press this. Stop ends it; it undoes in one step.";

bool isTrackerId(const std::string& id) {
  return id == kPointTracker || id == kCornerPinTracker || id == kMotionTracker;
}

void tooltipAlways(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void drawFollowedTrack(const Graph& graph, const Node& node, EffectInstance& instance) {
  if (!graph.inputEdge(node.id, "data:Track")) return;
  const std::optional<TrackData> track = decodeTrackData(detail::text(instance, "qmData_Track"));
  const char* text = "Track connected: no tracked frames yet.";
  if (track && !track->points.empty())
    text = track->points.size() < 4 ? "Following a point track: position."
           : track->kind == "planar"
               ? "Following a Motion Tracker (plane): position, rotation, scale and shear."
               : "Following a corner pin track (plane): position, rotation, scale and shear.";
  ui::textWrappedColored(kDataColour, text);
}

}  // namespace

void GraphEditor::drawTrackingButtons(std::uint32_t node, bool busy, bool canTrack,
                                      const std::string& trackAllTip) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = ImGui::GetTextLineHeight();
  const float fh = ImGui::GetFrameHeight();
  ImGui::BeginDisabled(!canTrack);
  const float width = std::max(6.5f * line, ImGui::CalcTextSize("Track All").x + 2 * style.FramePadding.x);
  if (ui::primaryButton("Track All", ImVec2(width, 0))) startTrackAll(node);
  noteUiPosition(uiPositions, "tracking:all");
  tooltipAlways(trackAllTip.c_str());
  struct IconRow {
    const char* id;
    ui::Icon icon;
    int direction;
    bool continuous;
    const char* tip;
  };
  static constexpr IconRow kRow[4] = {
      {"##trackback", ui::Icon::TrackBackward, -1, true,
       "Track backward frame by frame until it loses the pattern or reaches the start"},
      {"##trackback1", ui::Icon::TrackBackOne, -1, false, "Track one frame backward"},
      {"##trackforward1", ui::Icon::TrackForwardOne, +1, false, "Track one frame forward"},
      {"##trackforward", ui::Icon::TrackForward, +1, true,
       "Track forward frame by frame until it loses the pattern or reaches the end"},
  };
  for (int k = 0; k < 4; ++k) {
    ImGui::SameLine(0.0f, k == 0 ? 1.5f * style.ItemSpacing.x : 0.5f * style.ItemInnerSpacing.x);
    if (ui::iconButton(kRow[k].id, kRow[k].icon, 1.3f * fh, false, true))
      beginTracking(node, kRow[k].direction, kRow[k].continuous);
    noteUiPosition(uiPositions, std::string("tracking:") + (kRow[k].id + 2));
    tooltipAlways(kRow[k].tip);
  }
  ImGui::EndDisabled();
  ImGui::SameLine(0.0f, 0.5f * style.ItemInnerSpacing.x);
  ImGui::BeginDisabled(!busy);
  if (ui::iconButton("##trackstop", ui::Icon::Stop, 1.3f * fh, false, true)) tracking.trackingDirection = 0;
  noteUiPosition(uiPositions, "tracking:stop");
  ImGui::EndDisabled();
  tooltipAlways("Stop tracking");
}

void GraphEditor::drawTrackerPanel(const Node& node, EffectInstance& instance) {
  if (tracking.adjustCornersNode != 0 && tracking.adjustCornersNode != node.id)
    tracking.adjustCornersNode = 0;
  const std::string& id = node.plugin.id;
  if (id == "com.quenmark.Transform2D") {
    drawFollowedTrack(graph, node, instance);
    return;
  }
  if (id == kRotoPlugin) {
    drawRotoPanel(node, instance);
    return;
  }
  if (!isTrackerId(id)) return;
  const bool motion = id == kMotionTracker;
  const std::uint32_t nodeId = node.id;

  ui::sectionTitle("Tracking");
  drawTrackingButtons(nodeId, tracking.trackingDirection != 0 && tracking.trackingNode == nodeId,
                      tracking.trackingDirection == 0, kTrackAllTip);

  TrackData track = trackOf(node, instance);
  const TrackData before = track;
  bool changed = false;
  {
    ui::ButtonGrid grid({"Reference = this frame", "Clear ahead", "Clear behind", "Clear all"});
    if (grid.button("Reference = this frame")) track.referenceFrame = currentFrame, changed = true;
    noteUiPosition(uiPositions, "tracking:reference");
    tooltipAlways("Nodes following this track measure its motion from this frame");
    if (grid.button("Clear ahead")) clearTrackOnFrame(node, track, TrackClear::Ahead), changed = true;
    noteUiPosition(uiPositions, "tracking:clearahead");
    tooltipAlways("Remove the tracked frames after this one");
    if (grid.button("Clear behind")) clearTrackOnFrame(node, track, TrackClear::Behind), changed = true;
    noteUiPosition(uiPositions, "tracking:clearbehind");
    tooltipAlways("Remove the tracked frames before this one");
    if (grid.button("Clear all")) clearTrackOnFrame(node, track, TrackClear::All), changed = true;
    noteUiPosition(uiPositions, "tracking:clearall");
    tooltipAlways(motion ? "Remove every tracked frame; the shape and its frame stay"
                         : "Remove every tracked frame; the tracker stays where it is on this frame");
  }

  if (id == kCornerPinTracker || motion) {
    const bool canAdjust =
        track.points.size() >= 4 && std::all_of(track.points.begin(), track.points.begin() + 4,
                                                [](const TrackPoint& p) { return !p.samples.empty(); });
    if (!canAdjust && tracking.adjustCornersNode == nodeId) tracking.adjustCornersNode = 0;
    ImGui::BeginDisabled(!canAdjust);
    if (ui::toggleButton("Adjust corners", tracking.adjustCornersNode == nodeId))
      tracking.adjustCornersNode = tracking.adjustCornersNode == nodeId ? 0 : nodeId;
    noteUiPosition(uiPositions, "tracking:adjustcorners");
    ImGui::EndDisabled();
    tooltipAlways(
        canAdjust ? "Drag the corners of the tracked surface in the viewer to fit what you pin onto it "
                    "(e.g. the side of a van).\nThey follow the surface's perspective on every frame; the "
                    "track itself doesn't change. Esc when done."
        : motion  ? "Draw a shape first"
                  : "Place the tracker first");
    ImGui::SameLine();
    Vec2 offsets[4];
    surfaceDeltas(instance, offsets);
    const bool shifted = std::any_of(offsets, offsets + 4, [](Vec2 v) { return v.x != 0.0 || v.y != 0.0; });
    ImGui::BeginDisabled(!shifted);
    if (ui::ghostButton("Reset corners"))
      for (const char* name : kSurfaceParams) setParam(node, instance, name, double2DValue({0.0, 0.0}));
    noteUiPosition(uiPositions, "tracking:resetcorners");
    ImGui::EndDisabled();
    tooltipAlways("Put the corners back where the track has them");
  }

  if (motion) {
    const std::vector<Vec2> shape = parsePoints(detail::text(instance, "qmShape"));
    ui::sectionTitle("Shape");
    if (Param* detailParam = findParam(instance, "detail")) {
      const bool editable = shape.size() >= 3 && tracking.trackingDirection == 0;
      ImGui::BeginDisabled(!editable);
      const std::string hint = detailParam->props.getString("OfxParamPropHint", 0, "");
      const float width = paramRow(&instance, detailParam, "Point confidence",
                                   hint + "\n\nRight-click or Option / Alt-click: reset to default");
      double value = paramValue(instance, "detail", currentFrame, 0, 0.03);
      ImGui::PushID("pointconfidence");
      // The guard keeps the reset click from moving the slider; as an item it takes the row's width.
      ui::resetGuard(ImVec2(width, ImGui::GetFrameHeight()));
      ImGui::SetNextItemWidth(width);
      bool edited =
          ui::sliderDouble("##v", value, 0.001, 0.5, 0.0, 0.5, std::nullopt, ImGuiSliderFlags_Logarithmic);
      noteUiPosition(uiPositions, "tracking:pointconfidence");
      if (ImGui::IsItemHovered() && !hint.empty()) ImGui::SetTooltip("%s", hint.c_str());
      noteValueField(nodeId, "detail", width);
      const InspectorRow& row = inspector.lastRow;
      const std::optional<ParamValue> reset = detailParam->defaultValue();
      if (editable && row.set && reset && !reset->values.empty() &&
          ui::resetClicked(row.labelStart,
                           ImVec2(row.controlRight, row.labelStart.y + ImGui::GetFrameHeight()), true) &&
          (value != reset->values[0] || !detailParam->keys().empty())) {
        value = reset->values[0];
        edited = true;
      }
      if (edited) {
        setParam(node, instance, "detail", ParamValue{"OfxParamTypeDouble", {value}, {}, {}});
        placeActiveShapePoints(node, instance);
      }
      ImGui::PopID();
      ImGui::EndDisabled();
    }
    ui::ButtonGrid grid({"Redraw shape", "Place points again"});
    if (grid.button("Redraw shape")) {
      for (const char* name : {"qmShape", "qmFeatures", "qmShapeKeys"})
        setParam(node, instance, name, textValue(""));
      for (const char* name : kSurfaceParams) setParam(node, instance, name, double2DValue({0.0, 0.0}));
      tracking.adjustCornersNode = 0;
      track = TrackData{};
      track.kind = "planar";
      track.points.resize(5);
      tracking.shapeDraft.clear();
      tracking.trackingDirection = 0;
      tracking.trackMessage = "Click in the viewer to draw a new shape; click its first point to close it.";
      tracking.trackMessageNode = nodeId;
      changed = true;
    }
    noteUiPosition(uiPositions, "tracking:redrawshape");
    ImGui::BeginDisabled(shape.size() < 3);
    if (grid.button("Place points again")) {
      closeShape(node, instance, shape, int(std::lround(shapeFrame(track))), false);
      std::vector<ShapeKey> keys = decodeShapeKeys(detail::text(instance, "qmShapeKeys"));
      for (ShapeKey& key : keys)
        if (const ImagePtr plate = plateFor(nodeId, int(std::lround(key.time))))
          key.features = placeShapePoints(instance, *plate, key.shape, key.time);
      setParam(node, instance, "qmShapeKeys", textValue(encodeShapeKeys(keys)));
      track = trackOf(node, instance);
    }
    noteUiPosition(uiPositions, "tracking:placepoints");
    ImGui::EndDisabled();
    tooltipAlways(
        "After changing Points, Point confidence or Point pattern: place every shape key's points again");

    const std::vector<ShapeKey> keys = shapeKeysOf(instance, track);
    if (keys.size() >= 2) {
      ImGui::TextDisabled("Shape keys:");
      const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const int frame = int(std::lround(keys[k].time));
        const std::string label = std::to_string(frame) + "##shapekey" + std::to_string(frame);
        const float w =
            ImGui::CalcTextSize(std::to_string(frame).c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
        ImGui::SameLine();
        if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
        const bool here = std::abs(keys[k].time - currentFrame) < 0.5;
        if (here) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button(label.c_str())) setFrame(frame);
        if (here) ImGui::PopStyleColor();
        char tip[64];
        std::snprintf(tip, sizeof tip, k == 0 ? "The first shape (frame %d)" : "Shape changed on frame %d",
                      frame);
        tooltipAlways(tip);
      }
    }
    if (std::abs(currentFrame - shapeFrame(track)) > 0.5)
      for (const ShapeKey& key : keys)
        if (std::abs(key.time - currentFrame) < 0.5) {
          if (ui::ghostButton("Remove shape key")) {
            std::vector<ShapeKey> stored = decodeShapeKeys(detail::text(instance, "qmShapeKeys"));
            std::erase_if(stored, [&](const ShapeKey& k) { return std::abs(k.time - currentFrame) < 0.5; });
            setParam(node, instance, "qmShapeKeys", textValue(encodeShapeKeys(stored)));
          }
          noteUiPosition(uiPositions, "tracking:removeshapekey");
          tooltipAlways("Go back to the earlier shape from this frame on (re-track to apply)");
          break;
        }
  }

  if (tracking.adjustCornersNode == nodeId)
    ui::textWrappedMuted(
        "Adjust corners: drag the corners (A-D) onto the surface on any tracked frame; they follow it on "
        "every "
        "frame. Right-click one to put it back. Esc in the viewer (or the button) when done.");
  else if (tracking.trackMessageNode == nodeId && !tracking.trackMessage.empty())
    detail::trackingStatusText(tracking.trackMessage);
  else if (!motion)
    ui::textWrappedMuted(
        "Drag the tracker in the viewer to place it; drag again on any frame to correct it.");
  else if (parsePoints(detail::text(instance, "qmShape")).size() < 3)
    ui::textWrappedMuted(
        "Click in the viewer to draw a shape around a flat surface; click its first point to close it.");
  else
    ui::textWrappedMuted(
        "Track forward or back. Change the shape on any frame: drag a point, click + on an edge to add one, "
        "Cmd / "
        "Ctrl-click (or Delete) to remove one, drag inside to move it. Select points with Shift-click or a "
        "lasso "
        "dragged in empty space (a click there deselects; Cmd / Ctrl+A selects all) and drag one to move "
        "them all; "
        "click inside the shape, or select points, for a box to scale and rotate them. A change is keyed "
        "there and "
        "tracking continues with new points, without a jump.");

  if (changed) {
    tracking.trackGraphSelection.clear();
    for (std::size_t i = 0; i < track.points.size(); ++i)
      tracking.patternCache.erase({nodeId, std::int32_t(i)});
    if (track.referenceFrame != before.referenceFrame) keepSurfaceCorners(node, instance, before, track);
    setTrack(node, instance, track);
  }

  if (motion) {
    Matrix3 m;
    Vec2 centre;
    if (parsePoints(detail::text(instance, "qmShape")).size() >= 3 &&
        planarMotionAt(track, currentFrame, m) && track.points.size() >= 5 &&
        track.points[4].positionAt(track.referenceFrame, centre)) {
      const MotionReadout r = decomposeMotion(m, centre, double(renderer.project().width));
      if (ImGui::BeginTable("##motion", 4)) {
        const auto cell = [](const char* label, double value, const char* unit) {
          ImGui::TableNextColumn();
          ImGui::TextDisabled("%s", label);
          ImGui::TableNextColumn();
          ImGui::TextUnformatted((fixedText(value, 2) + unit).c_str());
        };
        cell("X", r.translation.x, " px");
        cell("Y", r.translation.y, " px");
        cell("Rotation", r.rotation, " deg");
        cell("Scale", r.scale, "%");
        cell("Shear X", r.shearX, "%");
        cell("Shear Y", r.shearY, "%");
        cell("Rotation X", r.rotationX, " deg");
        cell("Rotation Y", r.rotationY, " deg");
        ImGui::EndTable();
      }
    }
    ui::textMuted("Graph");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(14.0f * ImGui::GetTextLineHeight());
    int mode = std::clamp(tracking.trackGraphMode, 0, 4);
    if (ui::combo("##graphmode", mode, kModes, 5)) {
      tracking.trackGraphMode = mode;
      tracking.trackGraphSelection.clear();
    }
  }
  drawTrackGraph(node, instance, track);
  ImGui::Spacing();
}

}  // namespace nuvrel::editor
