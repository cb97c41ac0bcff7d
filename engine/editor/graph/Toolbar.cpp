// The toolbar above the panels, the Add Node popup and arranging the graph.

#include <algorithm>

#include "engine/editor/core/GraphEditor.h"
#include "engine/model/GraphLayout.h"

namespace nuvrel::editor {

void GraphEditor::drawToolbar() {}

void GraphEditor::performArrange() {
  if (graph.nodes.empty()) return;
  GraphLayoutOptions options;
  for (const Node& node : graph.nodes) {
    const ImVec2 size = nodeSize(node.id);
    options.sizes[node.id] = GraphLayoutSize{size.x, size.y};
  }
  options.inputOrder.insert(inputClipLists.begin(), inputClipLists.end());
  options.minColumnGap = 30.0f;
  options.maxColumnGap = 160.0f;
  options.spacing = 40.0f;
  options.wrapWidth = std::max(300.0f, graphView.panelSize.x / graphScale() - 80.0f);
  for (const auto& [id, point] : arrangeGraph(graph, options)) {
    Node* node = graph.findNode(id);
    if (node == nullptr) continue;
    node->x = point.x;
    node->y = point.y;
    // Handed to the node layer again on the next frame.
    graphView.placedNodes.erase(id);
  }
  nodes::editorContextResetPanning(ImVec2(0.0f, 0.0f));
}

}  // namespace nuvrel::editor
