// The inspector's roto controls: presets, the roto clipboard, shape keys, point buttons and the
// shape's own track, for a Roto node and for the mask section of any other node.

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/editor/tracking/TrackingStatus.h"
#include "engine/model/RotoShapeText.h"
#include "engine/model/TrackData.h"
#include "engine/ofxhost/ParamSet.h"
#include "engine/ofxhost/ParamTree.h"

namespace nuvrel::editor {

namespace {

constexpr ImU32 kFollowOrange = IM_COL32(255, 158, 64, 255);

// The last item's tooltip, also while it is disabled.
void tooltip(const std::string& text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text.c_str());
}

bool button(const char* label, bool enabled, ImVec2 size = ImVec2(0, 0)) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Button(label, size);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

}  // namespace

void GraphEditor::drawRotoPanel(const Node& node, EffectInstance& instance) {
  const RotoShape shape = decodeRotoShape(detail::paramText(instance, "qmRotoShape"));
  const bool closed = !shape.keys.empty() && shape.keys.front().second.size() >= 3;
  const int frame = currentFrame;
  ImGui::PushID("rotoPanel");

  ui::sectionTitle("Shape");
  const ImGuiStyle& style = ImGui::GetStyle();
  const float presetWidth = std::max(5.0f * ImGui::GetTextLineHeight(),
                                     ImGui::CalcTextSize("Square").x + 2.0f * style.FramePadding.x);
  if (ImGui::Button("Circle", ImVec2(presetWidth, 0))) addRotoPreset(node, instance, true);
  noteUiPosition(uiPositions, "roto:circle");
  tooltip(
      "Add a circle in the middle of the frame (16 points, Curve smoothness at 1).\nReplaces the shape there "
      "is.");
  ImGui::SameLine();
  if (ImGui::Button("Square", ImVec2(presetWidth, 0))) addRotoPreset(node, instance, false);
  noteUiPosition(uiPositions, "roto:square");
  tooltip(
      "Add a square in the middle of the frame (4 points, straight edges).\nReplaces the shape there is.");

  const float copyWidth = ImGui::CalcTextSize("Copy roto").x + 2.0f * style.FramePadding.x;
  const float pasteWidth = ImGui::CalcTextSize("Paste roto").x + 2.0f * style.FramePadding.x;
  if (ImGui::GetContentRegionAvail().x >= 2.0f * style.ItemSpacing.x + copyWidth + pasteWidth)
    ImGui::SameLine();
  if (button("Copy roto", closed)) copyRoto(node.id);
  noteUiPosition(uiPositions, "roto:copy");
  const std::string copyTip = closed ? "Copy the shape with its settings and its own track, to paste into "
                                       "other nodes:\nPaste roto there, "
                                       "Paste roto in a node's right-click menu, or " +
                                           std::string(ui::kCommandKey) +
                                           "+V over the graph with the nodes selected"
                                     : "Draw a shape first, then copy it to paste into other nodes";
  tooltip(copyTip);
  ImGui::SameLine();
  const bool tracking = this->tracking.trackingDirection != 0;
  if (button("Paste roto", !tracking && rotoOnClipboard())) {
    const char* text = ImGui::GetClipboardText();
    std::string error;
    if (const std::optional<RotoClipboard> clip = rotoFromClipboard(text ? text : "", &error))
      pasteRoto({node.id}, *clip);
    else
      showGraphNotice(error.empty() ? "The clipboard holds no roto shape" : error);
  }
  noteUiPosition(uiPositions, "roto:paste");
  tooltip(tracking ? "Not while tracking"
                   : "Replace this shape with the copied one (its settings and own track too)");

  if (!closed) {
    ui::textWrappedMuted(
        "Or click around what you want to cut out in the viewer; click the first point (or press Enter) to "
        "close "
        "the shape. Each click adds a corner; Option / Alt-click adds a bezier point (a curve), and dragging "
        "pulls out its handles.");
  } else {
    const bool keyed = shape.keyedAt(frame);
    std::vector<double> times;
    if (shape.animated)
      for (const auto& key : shape.keys) times.push_back(key.first);
    ImGui::PushID("shapekey");
    bool toggle = keyCell("qmRotoShape", times, keyed, shape.animated, "the shape", nullptr);
    ImGui::PopID();
    noteUiPosition(uiPositions, "roto:keyCell");
    tooltip(keyed ? format("Remove the shape's keyframe on frame %d", frame)
                  : format("Key the whole shape on frame %d (every point's position and feather)", frame));
    ImGui::SameLine();
    toggle = ImGui::Button(keyed ? "Remove shape key" : "Key shape") || toggle;
    noteUiPosition(uiPositions, "roto:keyShape");
    tooltip(
        "Keys the whole shape on this frame: every point's position and feather. Once the shape is keyed,\n"
        "changing it on another frame keys it there. All its keys are on the Shape row of the keyframe "
        "window.");
    if (toggle) {
      RotoShape edited = shape;
      edited.toggleKey(frame);
      setRotoShape(node, instance, edited);
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const std::size_t count = shape.keys.front().second.size();
    const std::string keys = shape.animated ? ", keyed on " + std::to_string(shape.keys.size()) + " frame(s)"
                                            : std::string(", not animated");
    ImGui::TextDisabled("%zu points%s", count, keys.c_str());
    ui::textWrappedMuted(
        "Drag a point to move it, + on an edge adds one, Cmd / Ctrl-click (or Delete) removes one. Option / "
        "Alt-click a point to turn it into a bezier point (round, with handles: drag one and the other stays "
        "in "
        "line, Option / Alt-drag it alone), and again for a corner. Select points: click, Shift-click, or "
        "drag a "
        "lasso around them in empty space; dragging one moves them all. Click inside the shape for a box to "
        "scale, rotate and shear it (Option / Alt: from the center; Shift: keep proportions). Feather a "
        "single "
        "point: drag its feather handle (the orange ring), or Option / Alt-drag the point.");

    const bool mine = roto.selection.node == node.id;
    const std::size_t selected = mine ? roto.selection.points.size() : 0;
    ui::ButtonGrid grid({"Select all", "Deselect", "Delete points", "Reset shape"});
    if (grid.button("Select all")) {
      if (!mine) {
        clearRotoSelection();
        roto.selection.node = node.id;
        roto.selection.pointCount = count;
      }
      for (std::size_t i = 0; i < count; ++i) roto.selection.points.insert(int(i));
    }
    noteUiPosition(uiPositions, "roto:selectAll");
    tooltip("Select every point (Cmd / Ctrl+A over the viewer)");
    grid.next();
    const bool canDeselect = selected > 0 || (mine && roto.selection.boxShown);
    if (button("Deselect", canDeselect, ImVec2(grid.width, 0))) clearRotoSelection();
    noteUiPosition(uiPositions, "roto:deselect");
    grid.next();
    if (button("Delete points", selected > 0, ImVec2(grid.width, 0))) deleteRotoPoints(node, instance, -1);
    noteUiPosition(uiPositions, "roto:deletePoints");
    tooltip(
        "Removes the selected points (Delete over the viewer). With fewer than three left the shape is gone, "
        "ready to draw again.");
    if (grid.button("Reset shape")) {
      setParam(node, instance, "qmRotoShape", ParamValue{"OfxParamTypeString", {}, "", {}});
      clearRotoSelection();
      roto.draft = RotoDraft{};
    }
    noteUiPosition(uiPositions, "roto:resetShape");
    tooltip("Wipes out the whole shape (every key), ready for a fresh drawing");
    if (selected > 0) ImGui::TextDisabled("%zu of %zu points selected", selected, count);
  }

  ui::sectionTitle("Tracking");
  if (node.plugin.id == kRotoNodeId && graph.inputEdge(node.id, "data:Track"))
    ui::textWrappedColored(kFollowOrange,
                           "Following the connected track; the tracker inside the shape adds on top of it.");
  const bool busy = tracking && this->tracking.trackingNode == node.id;
  // A masked node tracks in the picture its own input brings; a Roto node always has its Source.
  bool pictureInput = node.plugin.id == kRotoNodeId;
  for (const Edge& edge : graph.inputEdges(node.id))
    pictureInput = pictureInput || !Graph::isDataClip(edge.clip);
  drawTrackingButtons(
      node.id, busy, !tracking && closed && pictureInput,
      "Track what's inside the shape forward from this frame to the end of the clip (or until it's "
      "lost),\nthen back from this frame to the start. Stop ends it; it undoes in one step.");

  const std::string trackText = detail::paramText(instance, "qmTrack");
  std::optional<TrackData> own = decodeTrackData(trackText);
  const bool hasGraph = own && own->points.size() >= 5 && own->points.front().samples.size() >= 2;
  const bool graphOpen = roto.trackGraphOpen.count(node.id) > 0;
  ImGui::SameLine(0.0f, 1.5f * style.ItemSpacing.x);
  if (!hasGraph) ImGui::BeginDisabled();
  const float iconSize = 1.3f * ImGui::GetFrameHeight();
  if (ui::iconButton("##rotoGraph", ui::Icon::CurveGraph, iconSize, graphOpen) && hasGraph) {
    if (graphOpen)
      roto.trackGraphOpen.erase(node.id);
    else
      roto.trackGraphOpen.insert(node.id);
  }
  if (!hasGraph) ImGui::EndDisabled();
  noteUiPosition(uiPositions, "roto:trackGraph");
  tooltip(!hasGraph   ? "Track graph: no tracking data yet (track inside the shape first)"
          : graphOpen ? "Hide the track graph"
                      : "Show the track graph: the tracked motion frame by frame");
  if (button("Clear own track", !trackText.empty()))
    setParam(node, instance, "qmTrack", ParamValue{"OfxParamTypeString", {}, "", {}});
  noteUiPosition(uiPositions, "roto:clearTrack");
  if (this->tracking.trackMessageNode == node.id && !this->tracking.trackMessage.empty())
    detail::trackingStatusText(this->tracking.trackMessage);
  else
    ui::textWrappedMuted(
        node.plugin.id == kRotoNodeId
            ? "Tracks what's inside the shape (settings below). Not needed with a tracker connected "
              "that already fits."
            : "Tracks what's inside the shape (settings below), so the shape follows it.");
  if (roto.trackGraphOpen.count(node.id) && own) {
    static constexpr const char* kModes[5] = {"Position", "Rotation", "Scale", "Shear",
                                              "Perspective (rotation X/Y)"};
    ImGui::AlignTextToFramePadding();
    ui::textMuted("Graph");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(14.0f * ImGui::GetTextLineHeight());
    int mode = std::clamp(this->tracking.trackGraphMode, 0, 4);
    if (ui::combo("##graphmode", mode, kModes, 5)) {
      this->tracking.trackGraphMode = mode;
      this->tracking.trackGraphSelection.clear();
    }
    drawTrackGraph(node, instance, *own);
  }
  ImGui::Spacing();
  ImGui::PopID();
}

void GraphEditor::drawMaskSection(const Node& node) {
  if (node.plugin.id == kRotoNodeId) return;
  EffectInstance* mask = rotoInstance(node.id);
  if (!mask) return;
  ImGui::Spacing();
  ImGui::PushID("##rotoInside");
  if (ui::collapsingSection("Roto", ImGuiTreeNodeFlags_DefaultOpen)) {
    ui::textWrappedMuted(
        "The node works inside the shape; outside it, its input shows through, mixed across the feather "
        "(Keep: "
        "Outside turns that around).");
    // A node whose plug-in has handles of its own lets the viewer show them instead of the shape.
    if (detail::hasOwnOverlay(node)) {
      const bool controls = nodeControls.count(node.id) > 0;
      ImGui::AlignTextToFramePadding();
      ui::textMuted("Viewer");
      ImGui::SameLine();
      if (ui::toggleButton("Roto shape", !controls)) nodeControls.erase(node.id);
      noteUiPosition(uiPositions, "roto:viewerShape");
      tooltip("The viewer edits the roto shape");
      ImGui::SameLine();
      if (ui::toggleButton("Node controls", controls)) {
        nodeControls.insert(node.id);
        if (roto.draft.node == node.id) roto.draft = RotoDraft{};
        clearRotoSelection();
      }
      noteUiPosition(uiPositions, "roto:viewerControls");
      tooltip("The viewer shows this node's own controls (the shape stays as it is)");
    }
    drawRotoPanel(node, *mask);
    if (mask->handle) {
      const ParamTree tree(mask->handle->paramSet);
      ParamPass pass;
      pass.tree = &tree;
      drawParamTree(node, *mask, "", pass);
    }
  }
  ImGui::PopID();
}

}  // namespace nuvrel::editor
