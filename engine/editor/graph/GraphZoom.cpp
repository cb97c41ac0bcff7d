// The graph view's geometry: zoom about a point, fitting the nodes into the panel, conversions
// between screen and graph units, the zoom controls, the notice box and small position queries.

#include "engine/editor/graph/GraphZoom.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Icons.h"

namespace nuvrel::editor {
namespace {

// Where a node's editor position sits in grid space: a margin keeps (0, 0) off the canvas's edge.
constexpr float kMarginX = 40.0f;
constexpr float kMarginY = 60.0f;

struct Bounds {
  ImVec2 min{FLT_MAX, FLT_MAX};
  ImVec2 max{-FLT_MAX, -FLT_MAX};
};

}  // namespace

float clampGraphZoom(float zoom) { return std::min(kMaxGraphZoom, std::max(kMinGraphZoom, zoom)); }

float stepGraphZoom(float zoom) { return clampGraphZoom(std::round(zoom * 20.0f) / 20.0f); }

float GraphEditor::graphScale() const { return graphZoom * graphUiScale(); }

void GraphEditor::setGraphZoom(float zoom) {
  if (!std::isfinite(zoom)) zoom = 1.0f;
  graphView.wheelZoom = clampGraphZoom(zoom);
  graphZoom = savedGraphZoom = stepGraphZoom(graphView.wheelZoom);
}

void GraphEditor::zoomGraph(float zoom, ImVec2 screenPoint) {
  graphView.wheelZoom = clampGraphZoom(zoom);
  const float stepped = stepGraphZoom(graphView.wheelZoom);
  if (stepped == graphZoom) return;
  // The graph point under screenPoint stays under it.
  const ImVec2 q(screenPoint.x - graphView.canvasOrigin.x, screenPoint.y - graphView.canvasOrigin.y);
  const float r = stepped / graphZoom;
  const ImVec2 panning = nodes::editorContextGetPanning();
  nodes::editorContextResetPanning(ImVec2(q.x - r * (q.x - panning.x), q.y - r * (q.y - panning.y)));
  graphZoom = savedGraphZoom = stepped;
  savePrefs();
}

ImVec2 GraphEditor::screenToGraph(ImVec2 screenPoint) const {
  const ImVec2 panning = nodes::editorContextGetPanning();
  const float s = graphScale();
  return ImVec2((screenPoint.x - graphView.canvasOrigin.x - panning.x) / s,
                (screenPoint.y - graphView.canvasOrigin.y - panning.y) / s);
}

ImVec2 GraphEditor::graphViewMin() const {
  const ImVec2 panning = nodes::editorContextGetPanning();
  const float s = graphScale();
  return ImVec2(-kMarginX - panning.x / s, -kMarginY - panning.y / s);
}

ImVec2 GraphEditor::graphViewSize() const {
  const float s = graphScale();
  return ImVec2(graphView.panelSize.x / s, graphView.panelSize.y / s);
}

ImVec2 GraphEditor::nodeSize(std::uint32_t node) const {
  const Node* found = graph.findNode(node);
  return found == nullptr ? ImVec2(0.0f, 0.0f) : nodeSize(*found);
}

ImVec2 GraphEditor::nodeSize(const Node& node) const {
  if (graphView.placedNodes.count(node.id) == 0) return ImVec2(0.0f, 0.0f);
  const ImVec2 size = nodes::getNodeDimensions(node.id);
  return ImVec2(size.x / graphView.appliedScale, size.y / graphView.appliedScale);
}

namespace {

// Every node's box in graph units; nodes not measured yet count as 160 × 70.
Bounds nodeBounds(const GraphEditor& editor) {
  Bounds bounds;
  for (const Node& node : editor.graph.nodes) {
    ImVec2 size = editor.nodeSize(node);
    if (size.x <= 1.0f || size.y <= 1.0f) size = ImVec2(160.0f, 70.0f);
    bounds.min = ImVec2(std::min(bounds.min.x, node.x), std::min(bounds.min.y, node.y));
    bounds.max = ImVec2(std::max(bounds.max.x, node.x + size.x), std::max(bounds.max.y, node.y + size.y));
  }
  return bounds;
}

}  // namespace

float GraphEditor::fitView(float maxZoom) {
  if (graph.nodes.empty()) return graphZoom;
  const Bounds bounds = nodeBounds(*this);
  const float d = graphUiScale();
  const ImVec2 room(graphView.panelSize.x - 60.0f, graphView.panelSize.y - 60.0f);
  const ImVec2 extent(std::max(bounds.max.x - bounds.min.x, 1.0f),
                      std::max(bounds.max.y - bounds.min.y, 1.0f));
  const float fitting = std::floor(std::min(room.x / extent.x, room.y / extent.y) / d * 20.0f) / 20.0f;
  const float zoom =
      fitting < kMinGraphZoom ? kMinGraphZoom : std::min(fitting, std::max(maxZoom, kMinGraphZoom));
  graphView.wheelZoom = graphZoom = zoom;
  const float s = zoom * d;
  nodes::editorContextResetPanning(
      ImVec2(graphView.panelSize.x / 2.0f - s * ((bounds.min.x + bounds.max.x) / 2.0f + kMarginX),
             graphView.panelSize.y / 2.0f - s * ((bounds.min.y + bounds.max.y) / 2.0f + kMarginY)));
  return zoom;
}

void GraphEditor::centreViewOn(ImVec2 min, ImVec2 max) {
  const float s = graphScale();
  nodes::editorContextResetPanning(
      ImVec2(graphView.panelSize.x / 2.0f - s * ((min.x + max.x) / 2.0f + kMarginX),
             graphView.panelSize.y / 2.0f - s * ((min.y + max.y) / 2.0f + kMarginY)));
}

void GraphEditor::fitGraph() {
  if (graph.nodes.empty()) return;
  savedGraphZoom = fitView(1.0f);
  savePrefs();
}

bool GraphEditor::nodesInView(ImVec2 panelSize) const {
  if (graph.nodes.empty()) return true;
  const Bounds bounds = nodeBounds(*this);
  const ImVec2 view = graphViewMin();
  const ImVec2 size(panelSize.x / graphScale(), panelSize.y / graphScale());
  const float m = 2.0f / graphScale();
  return bounds.min.x >= view.x - m && bounds.min.y >= view.y - m && bounds.max.x <= view.x + size.x + m &&
         bounds.max.y <= view.y + size.y + m;
}

void GraphEditor::fitGraphToPanel() {
  GraphViewState& v = graphView;
  const float maxZoom = savedGraphZoom > 0.0f ? savedGraphZoom : graphZoom;
  const bool allPlaced = std::all_of(graph.nodes.begin(), graph.nodes.end(),
                                     [&](const Node& node) { return v.placedNodes.count(node.id) != 0; });
  // The opening frames fit the graph as soon as every node has been measured.
  if (v.fitFrames < 4 || !allPlaced) {
    if (v.fitFrames < 4 && allPlaced && !graph.nodes.empty()) fitView(maxZoom);
    ++v.fitFrames;
    v.lastPanelSize = v.panelSize;
    v.resizeTime = -1.0;
    return;
  }
  if (std::fabs(v.panelSize.x - v.lastPanelSize.x) > 0.5f ||
      std::fabs(v.panelSize.y - v.lastPanelSize.y) > 0.5f) {
    // Whether every node showed is judged once, as the panel stood before the resize began: a pass
    // over every node is not made each frame.
    if (v.resizeTime < 0.0) v.allInView = nodesInView(v.lastPanelSize);
    v.lastPanelSize = v.panelSize;
    v.resizeTime = ImGui::GetTime();
    return;
  }
  if (v.resizeTime >= 0.0) {
    // A resize is judged once the user has let go of the splitter for a moment.
    if (ImGui::IsAnyMouseDown() || ImGui::GetTime() - v.resizeTime < 0.2) return;
    v.resizeTime = -1.0;
    if (fitGraphOnResize && !graph.nodes.empty()) {
      if (v.allInView && !nodesInView(v.panelSize)) {
        fitView(maxZoom);
      } else if (graphZoom < maxZoom - 0.0001f) {
        // A view that had to shrink grows back, but a fit never zooms out here.
        const float oldZoom = graphZoom, oldWheel = v.wheelZoom;
        const ImVec2 oldPanning = nodes::editorContextGetPanning();
        if (!(fitView(maxZoom) > oldZoom + 0.0001f)) {
          graphZoom = oldZoom;
          v.wheelZoom = oldWheel;
          nodes::editorContextResetPanning(oldPanning);
        }
      }
    }
  }
}

void GraphEditor::drawGraphZoomControls(float rightEdge) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float frame = ImGui::GetFrameHeight();
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.0f%%", double(graphZoom) * 100.0);
  const float box = ImGui::CalcTextSize("200%").x + 2.0f * style.ItemInnerSpacing.x;
  const float button = 1.1f * frame;
  // Three gaps lie between the four controls.
  const float total = 2.0f * button + box + 3.0f * style.ItemSpacing.x + 2.0f * style.FramePadding.x +
                      ImGui::CalcTextSize("Fit").x;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(std::max(cursor.x, rightEdge - total), cursor.y));
  const ImVec2 anchor(graphView.canvasOrigin.x + graphView.panelSize.x / 2.0f,
                      graphView.canvasOrigin.y + graphView.panelSize.y / 2.0f);
  if (ui::iconButton("##zoomout", ui::Icon::ZoomOut, button)) {
    graphView.pendingZoom = graphZoom / 1.25f;
    graphView.zoomAnchor = anchor;
  }
  noteUiPosition(uiPositions, "graph:zoomOut");
  im::setItemTooltip("Zoom out (mouse wheel over the graph)");
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(box, frame));
  const ImVec2 text = ImGui::CalcTextSize(percent);
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (box - text.x) * 0.5f, at.y + (frame - text.y) * 0.5f),
                                      IM_COL32(152, 152, 152, 255), percent);
  ImGui::SameLine();
  if (ui::iconButton("##zoomin", ui::Icon::ZoomIn, button)) {
    graphView.pendingZoom = graphZoom * 1.25f;
    graphView.zoomAnchor = anchor;
  }
  noteUiPosition(uiPositions, "graph:zoomIn");
  im::setItemTooltip("Zoom in");
  ImGui::SameLine();
  if (ImGui::Button("Fit")) graphView.fitRequested = true;
  noteUiPosition(uiPositions, "graph:fit");
  im::setItemTooltip("Show every node (at most 100%%)");
}

void GraphEditor::drawGraphOverlay(ImVec2 framePadding) {
  const GraphViewState& v = graphView;
  if (v.notice.empty() || ImGui::GetTime() >= v.noticeUntil) return;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, framePadding);
  const float limit = std::max(120.0f, v.panelSize.x - 60.0f);
  const ImVec2 text = ImGui::CalcTextSize(v.notice.c_str(), nullptr, false, limit);
  const ImVec2 at(v.canvasOrigin.x + 10.0f, v.canvasOrigin.y + 10.0f);
  const ImVec2 size(text.x + 20.0f, text.y + 12.0f);
  ImGui::SetCursorScreenPos(at);
  ImGui::BeginChild("##graphnotice", size, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32(40, 40, 40, 240), 4.0f);
  list->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), IM_COL32(58, 58, 58, 255), 4.0f, 0, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 10.0f, at.y + 6.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + limit);
  ImGui::TextUnformatted(v.notice.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

const InputRow* GraphEditor::inputRowAt(ImVec2 p, bool data, std::uint32_t exclude) const {
  const float radius = nodes::getStyle().PinHoverRadius;
  const float g = ImGui::GetStyle().ItemSpacing.y * graphZoom;
  for (const InputRow& row : graphView.inputRows) {
    if (row.data != data || row.node == exclude || row.missing) continue;
    if (p.x >= row.min.x - radius && p.x <= row.max.x && p.y >= row.min.y - g / 2.0f &&
        p.y <= row.max.y + g / 2.0f)
      return &row;
  }
  return nullptr;
}

void GraphEditor::previewWireDrag(std::uint32_t from, std::uint32_t to) {
  graphView.heldWire = true;
  graphView.heldEdge = Edge{from, 0, "Source"};
  graphView.previewNode = to;
}

bool GraphEditor::pinScreenPosition(std::uint32_t node, const std::string& clip, ImVec2& position) const {
  if (graph.findNode(node) == nullptr) return false;
  if (clip.empty()) {
    const auto it = graphView.outputPinPos.find(pinId(node, kPictureOutput));
    if (it == graphView.outputPinPos.end()) return false;
    position = it->second;
    return true;
  }
  for (const InputRow& row : graphView.inputRows)
    if (row.node == node && row.clip == clip) {
      position = row.pin;
      return true;
    }
  return false;
}

bool GraphEditor::nodeTitlePosition(std::uint32_t node, ImVec2& position) const {
  const auto it = graphView.titleCentre.find(node);
  if (it == graphView.titleCentre.end() || graph.findNode(node) == nullptr) return false;
  position = it->second;
  return true;
}

}  // namespace nuvrel::editor
