// The node menu, the Merge node's input swap, and the graph view's answers to the undo history:
// whether a graph edit is still under way, and forgetting transient state after a restore.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::drawNodeMenu() {}

void GraphEditor::swapMergeInputs(std::uint32_t node) {
  const Edge* background = graph.inputEdge(node, "Source");
  const Edge* foreground = graph.inputEdge(node, "Foreground");
  const std::uint32_t f = background ? background->from : 0;
  const std::uint32_t g = foreground ? foreground->from : 0;
  graph.disconnect(node, "Source");
  graph.disconnect(node, "Foreground");
  if (g != 0) graph.connect(g, node, "Source");
  if (f != 0) graph.connect(f, node, "Foreground");
  syncRenderer();
}

bool GraphEditor::graphEditInProgress() const {
  const GraphViewState& v = graphView;
  return v.heldWire || v.pinPickUp || arrangeRequested || !pendingSelection.empty() || v.fitRequested ||
         v.pendingZoom > 0.0f;
}

void GraphEditor::resetGraphTransientState() {
  GraphViewState& v = graphView;
  v.heldWire = false;
  v.heldEdge = Edge{};
  v.pinPickUp = false;
  v.pickedEdge = Edge{};
  v.linkDragPin = -1;
  v.previewNode = 0;
  v.inputRows.clear();
  v.hoveredPin = -1;
  menuNode = 0;
  swapMergeNode = 0;
  deleteRequested = false;
  pendingSelection.clear();
}

}  // namespace nuvrel::editor
