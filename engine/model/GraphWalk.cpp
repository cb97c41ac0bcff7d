#include "engine/model/GraphWalk.h"

namespace nuvrel {

GraphIndex::GraphIndex(const Graph& graph) : graph_(graph) {
  firstNode_.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) firstNode_.emplace(graph.nodes[i].id, i);
  for (std::size_t i = 0; i < graph.edges.size(); ++i) inputs_[graph.edges[i].to].push_back(i);
}

const Node* GraphIndex::node(std::uint32_t id) const {
  auto it = firstNode_.find(id);
  return it == firstNode_.end() ? nullptr : &graph_.nodes[it->second];
}

const std::vector<std::size_t>& GraphIndex::inputsOf(std::uint32_t id) const {
  static const std::vector<std::size_t> none;
  auto it = inputs_.find(id);
  return it == inputs_.end() ? none : it->second;
}

}  // namespace nuvrel
