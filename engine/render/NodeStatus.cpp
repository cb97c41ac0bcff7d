#include "engine/render/NodeStatus.h"

#include "engine/model/PrintableText.h"

namespace nuvrel {

std::string describePlugin(const PluginRef& ref) {
  const std::string version = " v" + std::to_string(ref.major) + "." + std::to_string(ref.minor);
  // Without a label of its own the identifier names it, once.
  if (ref.label.empty() || ref.label == ref.id) return printableText(ref.id) + version;
  return printableText(ref.label) + " (" + printableText(ref.id) + ")" + version;
}

std::string describeNode(const Node& node) {
  return "node " + std::to_string(node.id) + (node.name.empty() ? "" : " " + quotedName(node.name));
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

std::string runText(const std::vector<Sentence>& run) {
  const Sentence& first = run.front();
  if (run.size() == 1) return first.before + first.node + first.after;
  const std::string join = run.size() == 2 ? " and " : " to ";
  return first.before + first.node + join + run.back().node + " (" + std::to_string(run.size()) + " nodes)" +
         first.after;
}

}  // namespace

std::string problemsText(const Graph& graph,
                         const std::vector<std::pair<std::uint32_t, NodeStatus>>& problems) {
  std::string text;
  std::vector<Sentence> run;
  auto close = [&] {
    if (run.empty()) return;
    text += (text.empty() ? "" : "; ") + runText(run);
    run.clear();
  };
  for (const auto& [id, status] : problems) {
    if (status.state == NodeState::OlderMinor) continue;
    Sentence sentence = sentenceOf(graph, id, status);
    if (!run.empty() && !run.back().sameBut(sentence)) close();
    run.push_back(std::move(sentence));
  }
  close();
  return text;
}

bool isUnavailable(NodeState state) {
  return state == NodeState::NotInstalled || state == NodeState::Incompatible ||
         state == NodeState::LoadFailed;
}

}  // namespace nuvrel
