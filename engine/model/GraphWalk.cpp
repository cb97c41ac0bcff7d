#include "engine/model/GraphWalk.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/model/PrintableText.h"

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

UpstreamWalk walkUpstream(const Graph& graph, std::uint32_t id) {
  UpstreamWalk walk;
  GraphIndex index(graph);
  if (!index.hasNode(id)) return walk;
  enum class Mark { Visiting, Done };
  std::unordered_map<std::uint32_t, Mark> marks;
  // An explicit stack of (node, next input edge to follow): graphs from outside can be chains far
  // deeper than the call stack allows.
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  marks.emplace(id, Mark::Visiting);
  stack.emplace_back(id, 0);
  while (!stack.empty()) {
    auto& [current, next] = stack.back();
    const std::vector<std::size_t>& inputs = index.inputsOf(current);
    if (next < inputs.size()) {
      const std::size_t edge = inputs[next++];
      const std::uint32_t from = graph.edges[edge].from;
      if (!index.hasNode(from)) continue;
      auto [it, fresh] = marks.emplace(from, Mark::Visiting);
      if (!fresh) {
        if (it->second == Mark::Visiting) {
          walk.closingEdge = edge;
          return walk;
        }
        continue;
      }
      stack.emplace_back(from, 0);
      continue;
    }
    marks[current] = Mark::Done;
    walk.order.push_back(current);
    stack.pop_back();
  }
  return walk;
}

const Edge* cycleEdge(const Graph& graph, std::uint32_t id) {
  if (id == 0) {
    const Node* output = graph.outputNode();
    if (!output) return nullptr;
    id = output->id;
  }
  const UpstreamWalk walk = walkUpstream(graph, id);
  return walk.closingEdge ? &graph.edges[*walk.closingEdge] : nullptr;
}

std::optional<std::uint32_t> sharedNodeId(const Graph& graph) {
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes)
    if (!seen.insert(node.id).second) return node.id;
  return std::nullopt;
}

namespace {

// A node as every message about a graph names it: "node 3", or "node 3 \"Blur\"" when named; by
// the id it was stored with when a reader gave it another.
std::string describedNode(const GraphIndex& index, std::uint32_t id) {
  const Node* node = index.node(id);
  return "node " + std::to_string(node ? node->shownId() : id) +
         (node && !node->name.empty() ? ' ' + quotedName(node->name) : "");
}

std::string counted(std::size_t count) { return count == 2 ? "two" : std::to_string(count); }

// Output nodes beyond the first: the renderers take the first and would leave the others' wires
// doing nothing, without a word.
std::string extraOutputs(const Graph& graph, const GraphIndex& index) {
  std::vector<std::string> outputs;
  std::size_t count = 0;
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Output && ++count <= kNamedItems)
      outputs.push_back(describedNode(index, node.id));
  if (count < 2) return {};
  return "the graph has " + counted(count) + " output nodes, " + namedFew(outputs, count) +
         ": a graph has one output node, where its picture comes out";
}

// An input fed twice: the renderers would take one of the edges and silently drop the others.
std::string doublyFedInput(const Graph& graph, const GraphIndex& index) {
  for (const Node& node : graph.nodes) {
    const std::vector<std::size_t>& inputs = index.inputsOf(node.id);
    std::unordered_map<std::string_view, std::size_t> feeds;
    for (const std::size_t i : inputs) ++feeds[graph.edges[i].clip];
    for (const std::size_t i : inputs) {
      const std::string& clip = graph.edges[i].clip;
      if (feeds[clip] < 2) continue;
      // Each node the edges come from is named once, however many of them it sends.
      std::vector<std::uint32_t> from;
      for (const std::size_t j : inputs)
        if (graph.edges[j].clip == clip &&
            std::find(from.begin(), from.end(), graph.edges[j].from) == from.end())
          from.push_back(graph.edges[j].from);
      std::vector<std::string> sources;
      for (std::size_t k = 0; k < from.size() && k < kNamedItems; ++k)
        sources.push_back(describedNode(index, from[k]));
      const std::string whence = from.size() > 1    ? "from " + namedFew(sources, from.size())
                                 : feeds[clip] == 2 ? "both from " + sources.front()
                                                    : "all from " + sources.front();
      return counted(feeds[clip]) + " edges go into the input " + quotedName(clip) + " of " +
             describedNode(index, node.id) + ", " + whence + ": an input takes one edge at most";
    }
  }
  return {};
}

// A node that shares its id, named as the user knows it: its id alone cannot tell it apart.
std::string sharerName(const Node& node) {
  if (!node.name.empty()) return quotedName(node.name);
  if (node.kind == NodeKind::Input) return "an unnamed input";
  if (node.kind == NodeKind::Output) return "an unnamed output";
  if (node.plugin.id.empty()) return "an unnamed effect";
  return "an unnamed " + quotedName(node.plugin.id) + " effect";
}

// The nodes holding `id`: the first few by name, the rest counted, so that a file of thousands of
// nodes of one id still gets one sentence.
std::string sharedIdText(const Graph& graph, std::uint32_t id) {
  std::vector<std::string> sharers;
  std::size_t count = 0;
  for (const Node& node : graph.nodes) {
    if (node.id != id) continue;
    if (++count <= kNamedItems) sharers.push_back(sharerName(node));
  }
  return "nodes " + namedFew(sharers, count) + " share the id " + std::to_string(id) +
         ": every node needs an id of its own, which its edges name it by";
}

std::string nodeLabel(const Node& node) {
  return node.name.empty() ? "node " + std::to_string(node.shownId()) : quotedName(node.name);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + excerptText(name);
  return text.empty() ? "none" : text;
}

}  // namespace

std::string brokenGraphRule(const Graph& graph) {
  // Edges name nodes by id: with two nodes of one id no one can tell which of them an edge means.
  if (const std::optional<std::uint32_t> shared = sharedNodeId(graph)) return sharedIdText(graph, *shared);
  const GraphIndex index(graph);
  if (std::string text = extraOutputs(graph, index); !text.empty()) return text;
  return doublyFedInput(graph, index);
}

std::string renumberStoredIds(Graph& graph, RepeatedIds repeated, std::string_view where) {
  std::vector<std::string> zeros;
  std::size_t zeroCount = 0;
  for (const Node& node : graph.nodes)
    if (node.id == 0 && ++zeroCount <= kNamedItems) zeros.push_back(sharerName(node));
  if (zeroCount > 1)
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
      const Edge& edge = graph.edges[i];
      if (edge.from != 0 && edge.to != 0) continue;
      return "at " + std::string(where) + "edges[" + std::to_string(i) +
             "]: the edge names node 0, and nodes " + namedFew(zeros, zeroCount) +
             (zeroCount == 2 ? " are both" : " are all") +
             " stored with that id: which of them the edge means can't be told";
    }
  graph.separateSharedIds(repeated == RepeatedIds::Separate);
  return {};
}

std::string separatedIdsNote(const Graph& graph) {
  // The ids in the order their later holders come, each with those holders.
  std::vector<std::pair<std::uint32_t, std::vector<const Node*>>> shared;
  for (const Node& node : graph.nodes) {
    if (!node.storedId || *node.storedId == 0 || *node.storedId == node.id) continue;
    auto it =
        std::find_if(shared.begin(), shared.end(), [&](const auto& s) { return s.first == *node.storedId; });
    if (it == shared.end()) it = shared.insert(shared.end(), {*node.storedId, {}});
    it->second.push_back(&node);
  }
  if (shared.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < shared.size() && i < kNamedItems; ++i) {
    const auto& [id, later] = shared[i];
    const Node* first = graph.findNode(id);
    std::vector<std::string> names;
    for (std::size_t k = 0; k < later.size() && k < kNamedItems; ++k) names.push_back(sharerName(*later[k]));
    const std::string firstName = first ? sharerName(*first) : "a node";
    const std::string others = namedFew(names, later.size());
    // All of them in one list, as English lists them: "Soft", "Bright" and "Third".
    names.insert(names.begin(), firstName);
    text += std::string(text.empty() ? "" : "; ") + namedFew(names, later.size() + 1) + " share the id " +
            std::to_string(id) + ": the edges that name it go to " + firstName + ", and " + others +
            (later.size() == 1 ? " is" : " are") + " left with none, out of the picture";
  }
  if (shared.size() > kNamedItems)
    text += "; and " + std::to_string(shared.size() - kNamedItems) + " more ids";
  return "the graph was stored by an earlier version with nodes sharing ids: " + text;
}

std::string settleStoredGraph(Graph& graph, RepeatedIds repeated, std::string_view where) {
  // Nodes of one id given ids of their own read as an earlier version meant them only when the
  // graph is then sound; else the shared id is what is wrong, as every other reader says.
  std::string shared;
  if (repeated == RepeatedIds::Separate) {
    std::unordered_set<std::uint32_t> seen;
    for (const Node& node : graph.nodes)
      if (node.id != 0 && !seen.insert(node.id).second) {
        shared = sharedIdText(graph, node.id);
        break;
      }
  }
  if (std::string refused = renumberStoredIds(graph, repeated, where); !refused.empty()) return refused;
  std::string broken = brokenGraphRule(graph);
  return broken.empty() || shared.empty() ? broken : shared;
}

std::vector<WiringProblem> wiringProblems(const Graph& graph, const std::vector<std::string>& hostInputs) {
  using Kind = WiringProblem::Kind;
  const Node* output = graph.outputNode();
  if (!output) return {{Kind::NoOutput, "the graph has no output node"}};
  const GraphIndex index(graph);
  std::vector<WiringProblem> problems;
  bool fed = false;
  for (const std::size_t i : index.inputsOf(output->id)) fed |= graph.edges[i].clip == "Source";
  if (!fed) problems.push_back({Kind::OutputUnfed, "nothing is connected to the output", output->id});
  std::vector<std::uint32_t> todo = {output->id};
  std::unordered_map<std::uint32_t, bool> seen;
  while (!todo.empty()) {
    const std::uint32_t id = todo.back();
    todo.pop_back();
    const Node* node = index.node(id);
    if (seen[id] || !node) continue;
    seen[id] = true;
    const std::string named = nodeLabel(*node);
    if (node->kind == NodeKind::Input &&
        std::find(hostInputs.begin(), hostInputs.end(), node->name) == hostInputs.end())
      problems.push_back(
          {Kind::InputNotGiven,
           "its input " + named + " is not one the effect is given (" + joined(hostInputs) + ")",
           id,
           {},
           named});
    for (const std::size_t i : index.inputsOf(id)) {
      const Edge& edge = graph.edges[i];
      if (Graph::isDataClip(edge.clip)) continue;
      if (index.hasNode(edge.from))
        todo.push_back(edge.from);
      else
        problems.push_back({Kind::MissingSource,
                            "the edge into " + named + " (clip " + quotedName(edge.clip) +
                                ") comes from node " + std::to_string(edge.from) + ", which the graph lacks",
                            id, edge.clip, named});
    }
  }
  return problems;
}

std::vector<std::string> blackWiring(const Graph& graph, const std::vector<std::string>& hostInputs) {
  std::vector<std::string> texts;
  for (WiringProblem& problem : wiringProblems(graph, hostInputs)) texts.push_back(std::move(problem.text));
  return texts;
}

}  // namespace nuvrel
