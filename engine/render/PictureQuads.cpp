// Where the project frame's corners lie after the nodes that move the picture: carried along the
// main picture inputs, mapped by every built-in node that answers for its geometry.

#include <unordered_set>

#include "engine/render/GraphRenderer.h"

namespace nuvrel {

PictureQuad GraphRenderer::frame() const {
  return frameQuad(double(project_.width), double(project_.height));
}

std::uint32_t GraphRenderer::mainPictureInput(const Graph& graph, std::uint32_t node) {
  const GraphIndex index(graph);
  const std::vector<std::uint32_t> inputs = pictureInputs(graph, index, node, false);
  return inputs.empty() ? 0 : inputs.front();
}

PictureQuad GraphRenderer::pictureQuad(std::uint32_t node, double time) {
  // Each node has one main input, so the quad follows a single line of nodes: gather it first
  // (stopping at a node that is missing or already on it), then map the frame down along it.
  std::vector<const Node*> line;
  std::unordered_set<std::uint32_t> onLine;
  for (std::uint32_t id = node;;) {
    const Node* n = index_->node(id);
    if (!n || !onLine.insert(id).second) break;
    line.push_back(n);
    if (n->kind == NodeKind::Input) break;
    const std::vector<std::uint32_t> inputs = pictureInputs(graph_, *index_, id, false);
    if (inputs.empty()) break;
    id = inputs.front();
  }
  PictureQuad quad = frame();
  for (auto it = line.rbegin(); it != line.rend(); ++it) {
    const Node& n = **it;
    if (n.bypass || !Graph::isQuenmarkPlugin(n.plugin.id) || Graph::isPicturePassThrough(n.plugin.id))
      continue;
    auto rt = runtimes_.find(n.id);
    if (rt == runtimes_.end() || !rt->second.instance) continue;
    // The geometry may follow tracking data.
    feedData(n.id, rt->second);
    PictureQuad mapped;
    if (rt->second.instance->pictureQuad(time, quad, mapped)) quad = mapped;
  }
  return quad;
}

PictureQuad GraphRenderer::inputQuad(std::uint32_t node, double time) {
  const std::vector<std::uint32_t> inputs = pictureInputs(graph_, *index_, node, false);
  return inputs.empty() ? frame() : pictureQuad(inputs.front(), time);
}

}  // namespace nuvrel
