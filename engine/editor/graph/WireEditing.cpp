// The interactive half of the graph view: wires made, picked up, carried, dropped and removed;
// the node selection kept in step with the editor's; the panel's keys and zoom input.

#include <algorithm>
#include <cmath>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"

namespace nuvrel::editor {
namespace {

float distance(ImVec2 a, ImVec2 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

}  // namespace

bool GraphEditor::takeInputPinPress() {
  GraphViewState& v = graphView;
  if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !v.graphHovered || v.heldWire || v.pinPickUp ||
      v.hoveredPin < 0 || isOutputPin(v.hoveredPin))
    return false;
  const auto row = std::find_if(v.inputRows.begin(), v.inputRows.end(),
                                [&](const InputRow& r) { return pinId(r.node, int(r.k)) == v.hoveredPin; });
  if (row == v.inputRows.end()) return false;
  const Edge* edge = graph.inputEdge(row->node, row->clip);
  if (edge == nullptr || distance(ImGui::GetIO().MousePos, row->pin) > nodes::getStyle().PinHoverRadius)
    return false;
  v.pinPickUp = true;
  v.pickedEdge = *edge;
  return true;
}

namespace {

// Connects and syncs; a refusal by the graph changes nothing, and so does a row for a clip the
// plug-in lacks, which is there only to take its wire off.
void connectWire(GraphEditor& editor, std::uint32_t from, std::uint32_t to, const std::string& clip) {
  if (!editor.clipMissing(to, clip) && editor.graph.connect(from, to, clip)) editor.syncRenderer();
}

void disconnectWire(GraphEditor& editor, const Edge& edge) {
  if (editor.graph.disconnect(edge.to, edge.clip)) editor.syncRenderer();
}

// The row k of `node`'s clip list, when there is one.
const std::string* clipAt(const GraphEditor& editor, std::uint32_t node, int k) {
  const auto clips = editor.inputClipLists.find(node);
  if (clips == editor.inputClipLists.end() || k < 0 || std::size_t(k) >= clips->second.size()) return nullptr;
  return &clips->second[std::size_t(k)];
}

void drawWire(ImDrawList* list, ImVec2 from, ImVec2 to, ImU32 colour, float d, float z) {
  const float c = std::max(40.0f * d * z, std::fabs(to.x - from.x) / 2.0f);
  list->AddBezierCubic(from, ImVec2(from.x + c, from.y), ImVec2(to.x - c, to.y), to, colour,
                       std::max(1.5f, 3.0f * d * z));
}

void highlightRow(ImDrawList* list, const InputRow& row, bool data, ImU32 colour, float d, float z) {
  const ui::NodeEditorStyle& style = nodes::getStyle();
  const float r = data ? style.PinQuadSideLength / 2.0f : style.PinCircleRadius;
  const float g = ImGui::GetStyle().ItemSpacing.y * z;
  const ImU32 fill = (colour & ~IM_COL32_A_MASK) | (ImU32(56) << IM_COL32_A_SHIFT);
  const ImVec2 min(row.pin.x - r - 3.0f * d * z, row.min.y - g / 2.0f);
  const ImVec2 max(row.max.x, row.max.y + g / 2.0f);
  list->AddRectFilled(min, max, fill, 3.0f * d * z);
  list->AddRect(min, max, colour, 3.0f * d * z, 0, std::max(1.0f, 1.5f * d * z));
  const float mark = 3.0f * d + r;
  if (data) {
    list->AddRectFilled(ImVec2(row.pin.x - mark, row.pin.y - mark),
                        ImVec2(row.pin.x + mark, row.pin.y + mark), colour);
    list->AddRect(ImVec2(row.pin.x - mark, row.pin.y - mark), ImVec2(row.pin.x + mark, row.pin.y + mark),
                  ui::kBright);
  } else {
    list->AddCircleFilled(row.pin, mark, colour);
    list->AddCircle(row.pin, mark, ui::kBright, 0, 2.0f * d);
  }
}

}  // namespace

void GraphEditor::updateWires(ImVec2 mouse) {
  GraphViewState& v = graphView;
  const float z = graphZoom, d = graphUiScale();

  nodes::Id start = -1, end = -1;
  if (nodes::isLinkCreated(&start, &end)) {
    if (!isOutputPin(start)) std::swap(start, end);
    const std::string* clip =
        isOutputPin(start) && !isOutputPin(end) ? clipAt(*this, pinNode(end), pinIndex(end)) : nullptr;
    if (clip != nullptr && (pinIndex(start) == kDataOutput) == Graph::isDataClip(*clip))
      connectWire(*this, pinNode(start), pinNode(end), *clip);
  }
  nodes::Id link = 0;
  if (nodes::isLinkDestroyed(&link) && link > 0 && std::size_t(link) <= v.linkEdges.size())
    disconnectWire(*this, v.linkEdges[std::size_t(link) - 1]);
  if (nodes::isLinkStarted(&start)) v.linkDragPin = isOutputPin(start) ? start : -1;
  if (nodes::isLinkDropped(&start, true) && isOutputPin(start)) {
    if (const InputRow* row = inputRowAt(mouse, pinIndex(start) == kDataOutput, pinNode(start)))
      connectWire(*this, pinNode(start), row->node, row->clip);
  }
  const bool leftDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (!leftDown) v.linkDragPin = -1;

  // A click on a wire takes it off its input at once and puts it in the hand.
  if (!v.heldWire && !v.pinPickUp && v.hoveredPin < 0 && nodes::isLinkHovered(&link) && link > 0 &&
      std::size_t(link) <= v.linkEdges.size() && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      !ImGui::GetIO().KeyCtrl) {
    v.heldWire = true;
    v.heldEdge = v.linkEdges[std::size_t(link) - 1];
    disconnectWire(*this, v.heldEdge);
  }

  if (v.pinPickUp) {
    const Edge* now = graph.inputEdge(v.pickedEdge.to, v.pickedEdge.clip);
    if (now == nullptr || now->from != v.pickedEdge.from) {
      v.pinPickUp = false;
    } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
      v.pinPickUp = false;
      v.heldWire = true;
      v.heldEdge = v.pickedEdge;
      disconnectWire(*this, v.pickedEdge);
    } else if (!leftDown) {
      // A click on a connected input pin removes its wire.
      v.pinPickUp = false;
      disconnectWire(*this, v.pickedEdge);
    }
  }

  // Drawing and dropping what is in the hand.
  ImVec2 target = mouse;
  if (v.previewNode != 0) {
    const auto first = std::find_if(v.inputRows.begin(), v.inputRows.end(),
                                    [&](const InputRow& r) { return r.node == v.previewNode; });
    if (first != v.inputRows.end())
      target =
          ImVec2(first->min.x + 0.6f * (first->max.x - first->min.x), (first->min.y + first->max.y) / 2.0f);
  }
  bool data = false;
  std::uint32_t source = 0;
  if (v.heldWire) {
    data = Graph::isDataClip(v.heldEdge.clip);
    source = v.heldEdge.from;
  } else if (v.linkDragPin >= 0) {
    data = pinIndex(v.linkDragPin) == kDataOutput;
    source = pinNode(v.linkDragPin);
  }
  const InputRow* row = source != 0 ? inputRowAt(target, data, source) : nullptr;
  const ImU32 colour = data ? kDataColour32 : ui::kAccent;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->PushClipRect(v.canvasOrigin,
                     ImVec2(v.canvasOrigin.x + v.panelSize.x, v.canvasOrigin.y + v.panelSize.y), true);
  if (!v.heldWire) {
    const auto from = v.outputPinPos.find(v.linkDragPin);
    if (row != nullptr && v.linkDragPin >= 0 && from != v.outputPinPos.end())
      drawWire(list, from->second, row->pin, colour, d, z);
  } else if (v.previewNode == 0 && !leftDown) {
    const nodes::Id hovered = v.hoveredPin;
    const std::string* clip =
        hovered >= 0 && !isOutputPin(hovered) ? clipAt(*this, pinNode(hovered), pinIndex(hovered)) : nullptr;
    if (clip != nullptr && Graph::isDataClip(*clip) == data)
      connectWire(*this, v.heldEdge.from, pinNode(hovered), *clip);
    else if ((hovered < 0 || isOutputPin(hovered)) && row != nullptr)
      connectWire(*this, v.heldEdge.from, row->node, row->clip);
    v.heldWire = false;
    row = nullptr;
  } else {
    const auto from = v.outputPinPos.find(pinId(v.heldEdge.from, data ? kDataOutput : kPictureOutput));
    if (from != v.outputPinPos.end()) drawWire(list, from->second, row ? row->pin : target, colour, d, z);
  }
  if (row != nullptr && (v.heldWire || v.linkDragPin >= 0)) highlightRow(list, *row, data, colour, d, z);
  list->PopClipRect();
}

void GraphEditor::updateNodeSelection() {
  GraphViewState& v = graphView;
  const bool leftDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const auto placed = [&](std::uint32_t id) { return v.placedNodes.count(id) != 0; };
  if (!pendingSelection.empty() || pendingSelect != 0) {
    if (!leftDown) {
      if (!pendingSelection.empty()) {
        const bool waiting =
            std::any_of(pendingSelection.begin(), pendingSelection.end(),
                        [&](std::uint32_t id) { return graph.findNode(id) != nullptr && !placed(id); });
        if (!waiting) {
          nodes::clearNodeSelection();
          std::uint32_t first = 0;
          for (const std::uint32_t id : pendingSelection) {
            if (graph.findNode(id) == nullptr || nodes::isNodeSelected(id)) continue;
            nodes::selectNode(id);
            if (first == 0) first = id;
          }
          selectedNode = first;
          pendingSelection.clear();
          pendingSelect = 0;
        }
      } else if (graph.findNode(pendingSelect) == nullptr) {
        nodes::clearNodeSelection();
        selectedNode = 0;
        pendingSelect = 0;
      } else if (placed(pendingSelect)) {
        nodes::clearNodeSelection();
        nodes::selectNode(pendingSelect);
        selectedNode = pendingSelect;
        pendingSelect = 0;
      }
    }
  } else {
    const std::vector<nodes::Id> selected = nodes::selectedNodes();
    if (selected.empty())
      selectedNode = 0;
    else if (std::find(selected.begin(), selected.end(), nodes::Id(selectedNode)) == selected.end())
      selectedNode = std::uint32_t(selected.front());
  }
  if (selectedNode != v.selectionActedOn && !leftDown) {
    v.selectionActedOn = selectedNode;
    if (dual && autoV1 && selectedNode != 0 && viewerNode[0] != selectedNode) {
      viewerNode[0] = selectedNode;
      previewDirty = true;
    }
  }
}

void GraphEditor::handleGraphInput(ImVec2 mouse) {
  GraphViewState& v = graphView;
  const ImGuiIO& io = ImGui::GetIO();
  const bool keys = v.graphHovered && !io.WantTextInput && !ImGui::IsAnyItemActive() && !v.heldWire &&
                    !v.pinPickUp && !ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (!keys) {
    if (deleteRequested) {
      deleteRequested = false;
      deleteSelection();
    }
  } else {
    if (im::isKeyPressed(im::Key_Delete, true) || im::isKeyPressed(im::Key_Backspace, true) ||
        deleteRequested) {
      deleteRequested = false;
      deleteSelection();
    }
    if (im::isKeyChordPressed(im::Mod_Ctrl | im::Key_C)) {
      copyNodes(selectedEffectNodes());
    } else if (im::isKeyChordPressed(im::Mod_Ctrl | im::Key_X)) {
      cutNodes(selectedEffectNodes());
    } else if (im::isKeyChordPressed(im::Mod_Ctrl | im::Key_V)) {
      const char* text = ImGui::GetClipboardText();
      if (text != nullptr && *text != '\0') pasteClipboard(text);
    } else if (im::isKeyChordPressed(im::Mod_Ctrl | im::Key_D)) {
      duplicateNodes(selectedEffectNodes());
    }
  }

  if (v.fitRequested) {
    v.fitRequested = false;
    fitGraph();
  } else if (v.pendingZoom > 0.0f) {
    zoomGraph(v.pendingZoom, v.zoomAnchor);
    v.pendingZoom = 0.0f;
  } else if (v.graphHovered && io.MouseWheel != 0.0f && !ImGui::IsAnyMouseDown() &&
             !ImGui::IsAnyItemActive() && !v.heldWire && !v.pinPickUp) {
    zoomGraph(std::pow(1.1f, io.MouseWheel) * v.wheelZoom, mouse);
  } else {
    fitGraphToPanel();
  }
}

}  // namespace nuvrel::editor
