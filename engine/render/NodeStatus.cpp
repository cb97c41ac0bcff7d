#include "engine/render/NodeStatus.h"

#include <algorithm>
#include <unordered_map>

#include "engine/model/PrintableText.h"

namespace nuvrel {

std::string describePlugin(const PluginRef& ref) {
  const std::string version = " v" + std::to_string(ref.major) + "." + std::to_string(ref.minor);
  // Without a label of its own the identifier names it, once.
  if (ref.label.empty() || ref.label == ref.id) return excerptText(ref.id) + version;
  return excerptText(ref.label) + " (" + excerptText(ref.id) + ")" + version;
}

std::string describeNode(const Node& node) {
  return "node " + std::to_string(node.shownId()) + (node.name.empty() ? "" : ' ' + quotedName(node.name));
}

namespace {

// A problem's sentence in three parts: what comes before the node's name, the name, and the rest.
struct Sentence {
  std::string before, node, after;
  bool sameBut(const Sentence& other) const {
    return !node.empty() && !other.node.empty() && before == other.before && after == other.after;
  }
};

Sentence sentenceOf(const Graph& graph, std::uint32_t id, const NodeStatus& status) {
  const Node* n = graph.findNode(id);
  if (!n) return {status.message, "", ""};
  const std::string name = describeNode(*n);
  if (status.state != NodeState::RenderFailed) return {"", name, ": " + status.message};
  const std::size_t at = status.message.find(name);
  if (at == std::string::npos) return {status.message, "", ""};
  return {status.message.substr(0, at), name, status.message.substr(at + name.size())};
}

// Sentences alike but for their nodes, as one: "A", "A and B (2 nodes)", "A to D (4 nodes)" for
// nodes that follow one another in the graph, and for nodes with others between them the first few
// runs, the rest counted: "A, C, E and 7 more (10 nodes)". A run of three or more is named by its
// ends only: a range said only where every node in it fails alike.
std::string groupText(const std::vector<Sentence>& group, const std::vector<std::size_t>& runStarts) {
  const Sentence& first = group.front();
  if (group.size() == 1) return first.before + first.node + first.after;
  std::vector<std::string> named;
  std::size_t counted = 0;
  for (std::size_t r = 0; r < runStarts.size(); ++r) {
    const std::size_t start = runStarts[r], end = r + 1 < runStarts.size() ? runStarts[r + 1] : group.size();
    const bool range = end - start >= 3;
    const std::size_t items = range ? 1 : end - start;
    if (named.size() + items > kNamedItems) break;
    if (range)
      named.push_back(group[start].node + " to " + group[end - 1].node);
    else
      for (std::size_t i = start; i < end; ++i) named.push_back(group[i].node);
    counted = end;
  }
  return first.before + namedFew(named, named.size() + (group.size() - counted)) + " (" +
         std::to_string(group.size()) + " nodes)" + first.after;
}

// How many sentences a text holds before the nodes past them are only counted.
constexpr std::size_t kSentences = 8;

}  // namespace

std::string problemsText(const Graph& graph,
                         const std::vector<std::pair<std::uint32_t, NodeStatus>>& problems) {
  // Two nodes follow one another when they stand next to each other in the graph's list of nodes,
  // the order the graph keeps them in whatever their ids: a node between them that renders breaks
  // the run, whether or not it has a problem of its own. The nodes are taken in that order too, so
  // that "A to D" holds the nodes from A to D and no others. A node the graph lacks comes last.
  std::unordered_map<std::uint32_t, std::size_t> places;
  places.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) places.emplace(graph.nodes[i].id, i);
  const std::size_t nowhere = graph.nodes.size();
  const auto placeOf = [&](std::uint32_t id) {
    const auto found = places.find(id);
    return found == places.end() ? nowhere : found->second;
  };
  std::vector<std::pair<std::uint32_t, NodeStatus>> ordered(problems);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const auto& a, const auto& b) { return placeOf(a.first) < placeOf(b.first); });
  std::string text;
  std::size_t sentences = 0, unsaid = 0;
  std::vector<Sentence> group;
  std::vector<std::size_t> runStarts;
  std::size_t lastRank = 0;
  auto close = [&] {
    if (group.empty()) return;
    if (sentences < kSentences)
      text += (text.empty() ? "" : "; ") + groupText(group, runStarts);
    else
      unsaid += group.size();
    ++sentences;
    group.clear();
    runStarts.clear();
  };
  for (const auto& [id, status] : ordered) {
    if (status.state == NodeState::OlderMinor) continue;
    Sentence sentence = sentenceOf(graph, id, status);
    if (!group.empty() && !group.back().sameBut(sentence)) close();
    const std::size_t at = placeOf(id);
    if (group.empty() || at == nowhere || at != lastRank + 1) runStarts.push_back(group.size());
    lastRank = at;
    group.push_back(std::move(sentence));
  }
  close();
  if (unsaid > 0) text += "; and problems of " + std::to_string(unsaid) + " more nodes";
  return text;
}

bool isUnavailable(NodeState state) {
  return state == NodeState::NotInstalled || state == NodeState::Incompatible ||
         state == NodeState::LoadFailed;
}

}  // namespace nuvrel
