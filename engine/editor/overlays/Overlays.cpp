// On-screen handles of the built-in nodes over the viewer's picture: which slot shows them, the
// input they share, and the reading and writing every overlay does.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/image/PointTracker.h"
#include "engine/ofxhost/EffectInstance.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::editor {

namespace detail {

OverlayInput g_in;

namespace {

const Param* findParam(const EffectInstance& instance, const std::string& name) {
  return instance.handle ? instance.handle->paramSet.find(name) : nullptr;
}

// The stored "mode" of a Blur node, from its value or any of its keys, is Radial.
bool storedRadial(const Node& node) {
  const auto it = node.params.find("mode");
  if (it == node.params.end()) return false;
  const auto radial = [](const std::vector<double>& v) { return !v.empty() && std::lround(v[0]) == 2; };
  if (radial(it->second.values)) return true;
  return std::any_of(it->second.keys.begin(), it->second.keys.end(),
                     [&](const Keyframe& key) { return radial(key.values); });
}

}  // namespace

bool isTracker(const Node& node) {
  return node.plugin.id == "com.quenmark.PointTracker" || node.plugin.id == "com.quenmark.CornerPinTracker";
}

bool isAnyTracker(const Node& node) {
  return isTracker(node) || node.plugin.id == "com.quenmark.MotionTracker";
}

bool hasOwnOverlay(const Node& node) {
  static const char* const kOwn[] = {
      "com.quenmark.Crop",        "com.quenmark.Keyer", "com.quenmark.CornerPin", "com.quenmark.ColorWarper",
      "com.quenmark.Transform2D", "com.quenmark.Roto",  "com.quenmark.Lens"};
  for (const char* id : kOwn)
    if (node.plugin.id == id) return true;
  if (isAnyTracker(node)) return true;
  return node.plugin.id == "com.quenmark.Blur" && storedRadial(node);
}

std::string paramText(const EffectInstance& instance, const std::string& name) {
  const Param* param = findParam(instance, name);
  return param ? param->text() : std::string();
}

std::vector<double> paramValues(const EffectInstance& instance, const std::string& name, double time) {
  const Param* param = findParam(instance, name);
  return param ? param->valueAt(time) : std::vector<double>();
}

double paramNumber(const EffectInstance& instance, const std::string& name, double time, double fallback) {
  const std::vector<double> v = paramValues(instance, name, time);
  return v.empty() ? fallback : v[0];
}

Vec2 paramPair(const EffectInstance& instance, const std::string& name, double time, double fallback) {
  const std::vector<double> v = paramValues(instance, name, time);
  return {v.size() > 0 ? v[0] : fallback, v.size() > 1 ? v[1] : fallback};
}

std::optional<TrackData> followedTrack(const EffectInstance& instance, const std::string& name, double time,
                                       double frameRate) {
  std::optional<TrackData> track = decodeTrackData(paramText(instance, name));
  if (!track) return track;
  if (paramNumber(instance, "trackSmooth", time, 0.0) != 0.0)
    track = smoothTrack(*track, paramNumber(instance, "trackSmoothAmount", time, 50.0), frameRate);
  return track;
}

void drawReticle(ImDrawList* list, ImVec2 m, ImU32 c) {
  list->AddCircle(m, 7.0f, kShadowColour, 0, 3.0f);
  list->AddCircle(m, 7.0f, c, 0, 1.5f);
  list->AddLine(ImVec2(m.x - 12.0f, m.y), ImVec2(m.x - 8.0f, m.y), c, 1.5f);
  list->AddLine(ImVec2(m.x + 8.0f, m.y), ImVec2(m.x + 12.0f, m.y), c, 1.5f);
  list->AddLine(ImVec2(m.x, m.y - 12.0f), ImVec2(m.x, m.y - 8.0f), c, 1.5f);
  list->AddLine(ImVec2(m.x, m.y + 8.0f), ImVec2(m.x, m.y + 12.0f), c, 1.5f);
}

void drawSquareHandle(ImDrawList* list, ImVec2 at, float h, ImU32 colour) {
  list->AddRectFilled(ImVec2(at.x - h - 1.5f, at.y - h - 1.5f), ImVec2(at.x + h + 1.5f, at.y + h + 1.5f),
                      kShadowColour);
  list->AddRectFilled(ImVec2(at.x - h, at.y - h), ImVec2(at.x + h, at.y + h), colour);
}

}  // namespace detail

bool GraphEditor::rotoInViewer(const Node& node) const {
  if (!Graph::maskOn(node)) return false;
  if (!detail::hasOwnOverlay(node)) return true;
  return nodeControls.count(node.id) == 0;
}

bool GraphEditor::overlayInSlot(int slot) const {
  const Node* node = graph.findNode(selectedNode);
  if (!node || node->kind != NodeKind::Effect) return false;
  if (!detail::hasOwnOverlay(*node) && !Graph::maskOn(*node)) return false;
  if (!renderer.instance(node->id)) return false;
  const std::uint32_t target = viewTarget(slot);
  if (node->id == target) return true;
  if (dual && (viewerNode[0] == node->id || viewerNode[1] == node->id)) return false;
  const std::vector<std::uint32_t> upstream =
      target != 0 ? graph.evaluationOrder(target) : graph.evaluationOrder();
  return std::find(upstream.begin(), upstream.end(), node->id) != upstream.end();
}

void GraphEditor::drawViewerOverlays(int slot) {
  if (!overlayInSlot(slot)) {
    // A drag whose node went away or stopped showing ends with it.
    if (overlayDrag.slot == slot) overlayDrag = OverlayDrag{};
    return;
  }
  ImGui::PushID(slot);
  drawOverlay(slot);
  ImGui::PopID();
}

void GraphEditor::drawOverlay(int slot) {
  const Node* found = graph.findNode(selectedNode);
  EffectInstance* instance = found ? renderer.instance(found->id) : nullptr;
  if (!found || !instance) return;
  // The node may go while an overlay writes (a restore); work on a copy.
  const Node node = *found;
  ViewerSlot& view = viewerSlots[std::clamp(slot, 0, 1)];
  const ImVec2 size(std::max(view.rectMax.x - view.rectMin.x, 1.0f),
                    std::max(view.rectMax.y - view.rectMin.y, 1.0f));
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // The viewer's own area item lies under the handles: they take the hover and the left button.
  ImGui::SetItemAllowOverlap();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (ImGui::IsItemActivated() && g.ActiveId == g.LastItemData.ID &&
      ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    ImGui::ClearActiveID();
  ImGui::SetCursorScreenPos(view.rectMin);
  ImGui::InvisibleButton("##overlay", size);
  ImGui::SetItemAllowOverlap();
  noteUiPosition(uiPositions, slot == 0 ? "overlay:1" : "overlay:2");
  detail::g_in.hovered = ImGui::IsItemHovered();
  detail::g_in.activated = ImGui::IsItemActivated();
  detail::g_in.active = ImGui::IsItemActive();
  detail::g_in.deactivated = ImGui::IsItemDeactivated();
  detail::g_in.mouse = ImGui::GetIO().MousePos;
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(view.rectMin, view.rectMax, true);

  const std::string& id = node.plugin.id;
  EffectInstance* mask = rotoInViewer(node) ? renderer.maskInstance(node.id) : nullptr;
  if (mask)
    drawRotoOverlay(slot, node, *mask);
  else if (id == kRotoNodeId)
    drawRotoOverlay(slot, node, *instance);
  else if (id == "com.quenmark.Keyer")
    drawKeyerOverlay(slot, node, *instance);
  else if (id == "com.quenmark.CornerPin")
    drawCornerPinOverlay(slot, node, *instance);
  else if (id == "com.quenmark.Transform2D")
    drawTransformOverlay(slot, node, *instance);
  else if (id == "com.quenmark.Crop")
    drawCropOverlay(slot, node, *instance);
  else if (id == "com.quenmark.Lens" || id == "com.quenmark.Blur")
    drawCentreOverlay(slot, node, *instance);
  else if (id == "com.quenmark.ColorWarper")
    drawColorWarperOverlay(slot, node, *instance);
  else if (id == "com.quenmark.MotionTracker")
    drawMotionOverlay(slot, node, *instance);
  else if (id == "com.quenmark.Roto")
    drawRotoOverlay(slot, node, *instance);
  else if (detail::isTracker(node))
    drawTrackerOverlay(slot, node, *instance);
  else if (id == "com.quenmark.PointTracker" || id == "com.quenmark.CornerPinTracker")
    drawTrackerOverlay(slot, node, *instance);
  else if (id == "com.quenmark.MotionTracker")
    drawMotionOverlay(slot, node, *instance);

  list->PopClipRect();
  if (!detail::g_in.active && overlayDrag.slot == slot) overlayDrag = OverlayDrag{};
  ImGui::SetCursorScreenPos(cursor);
}

bool GraphEditor::overlayEditInProgress() const { return overlayDrag.slot >= 0 || !keyerPick.stroke.empty(); }

void GraphEditor::resetOverlayTransientState() {
  overlayDrag = OverlayDrag{};
  keyerPick = KeyerPick{};
}

}  // namespace nuvrel::editor
