// Node titles and their numbering, the one source of every node label the editor shows.

#include "engine/editor/graph/GraphTitles.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/editor/core/GraphEditor.h"
#include "engine/model/PrintableText.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor {

std::vector<std::string> numberDuplicates(const std::vector<std::string>& titles) {
  std::map<std::string, int> count;
  for (const std::string& title : titles) ++count[title];
  std::set<std::string> taken(titles.begin(), titles.end());
  std::map<std::string, int> next;
  std::vector<std::string> labels;
  labels.reserve(titles.size());
  for (const std::string& title : titles) {
    if (count[title] == 1) {
      labels.push_back(title);
      continue;
    }
    int& n = next.try_emplace(title, 1).first->second;
    std::string label = title + " " + std::to_string(n);
    while (taken.count(label) != 0) label = title + " " + std::to_string(++n);
    ++n;
    taken.insert(label);
    labels.push_back(std::move(label));
  }
  return labels;
}

namespace {

// The title as the graph stores it, before it is made fit to show.
std::string storedTitle(const Node& node) {
  switch (node.kind) {
    case NodeKind::Output:
      return "Output";
    case NodeKind::Input:
      return node.name.empty() || node.name == "Source" ? "Input" : "Input: " + node.name;
    default:
      break;
  }
  if (!node.name.empty() && node.name != node.plugin.label) return node.name;
  if (!node.plugin.label.empty()) return node.plugin.label;
  if (!node.name.empty()) return node.name;
  return node.plugin.id;
}

}  // namespace

namespace detail {

// Names come from stored graphs and plug-ins: shown, never acted on.
std::string nodeTitle(const Node& node) { return printableText(storedTitle(node)); }

}  // namespace detail

namespace {

bool sameInputs(const TitleInputs& inputs, const Node& node) {
  return inputs.id == node.id && inputs.kind == node.kind && inputs.name == node.name &&
         inputs.label == node.plugin.label && inputs.plugin == node.plugin.id;
}

TitleInputs titleInputsOf(const Node& node) {
  return TitleInputs{node.id, node.kind, node.name, node.plugin.label, node.plugin.id};
}

// The title whose numbered labels a title of this form stands in the way of: "Blur" for "Blur 2".
std::optional<std::string> numberedFrom(const std::string& title) {
  const std::size_t space = title.rfind(' ');
  if (space == std::string::npos || space + 1 == title.size()) return std::nullopt;
  if (!std::all_of(title.begin() + std::ptrdiff_t(space) + 1, title.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return std::nullopt;
  return title.substr(0, space);
}

}  // namespace

// Numbers as numberDuplicates does, kept per title: a title's labels depend only on the nodes that
// have it, in id order, and on which "title N" texts are titles themselves (no label of one title
// can read as another's: the last space parts a label into its title and number). So an edit
// numbers again only the titles it touched, from the first node it touched in each.
void GraphEditor::numberTitles() {
  GraphViewState& v = graphView;
  const std::vector<Node>& nodes = graph.nodes;
  std::vector<TitleInputs>& was = v.titleInputs;
  const std::size_t common = std::min(was.size(), nodes.size());
  std::size_t front = 0;
  while (front < common && sameInputs(was[front], nodes[front])) ++front;
  if (front == was.size() && front == nodes.size()) return;
  std::size_t back = 0;
  while (back < common - front && sameInputs(was[was.size() - 1 - back], nodes[nodes.size() - 1 - back]))
    ++back;
  const std::size_t wasEnd = was.size() - back, nowEnd = nodes.size() - back;

  std::unordered_map<std::uint32_t, const TitleInputs*> before;
  for (std::size_t i = front; i < wasEnd; ++i) before.emplace(was[i].id, &was[i]);
  // Per touched title, the first node from which its labels are made again (0: all of them).
  std::map<std::string, std::uint32_t> from;
  const auto touch = [&](const std::string& title, std::uint32_t id) {
    const auto [at, added] = from.try_emplace(title, id);
    if (!added) at->second = std::min(at->second, id);
    if (const std::optional<std::string> base = numberedFrom(title)) from[*base] = 0;
  };
  const auto leave = [&](std::uint32_t id) {
    const auto cached = v.titleCache.find(id);
    if (cached == v.titleCache.end()) return;
    const auto group = v.titleGroups.find(cached->second.first);
    if (group != v.titleGroups.end()) {
      group->second.erase(id);
      if (group->second.empty()) v.titleGroups.erase(group);
    }
    touch(cached->second.first, id);
    v.titleCache.erase(cached);
  };
  for (std::size_t i = front; i < nowEnd; ++i) {
    const Node& node = nodes[i];
    const auto known = before.find(node.id);
    if (known != before.end()) {
      const bool same = sameInputs(*known->second, node);
      before.erase(known);
      if (same) continue;
    }
    std::string title = detail::nodeTitle(node);
    const auto cached = v.titleCache.find(node.id);
    if (cached != v.titleCache.end() && cached->second.first == title) continue;
    leave(node.id);
    v.titleGroups[title][node.id] = 0;
    touch(title, node.id);
    v.titleCache[node.id] = {title, title};
  }
  for (const auto& [id, inputs] : before) leave(id);

  for (const auto& [title, first] : from) {
    const auto group = v.titleGroups.find(title);
    if (group == v.titleGroups.end()) continue;
    std::map<std::uint32_t, int>& members = group->second;
    if (members.size() == 1) {
      members.begin()->second = 0;
      v.titleCache[members.begin()->first].second = title;
      continue;
    }
    // With two nodes the first may have been alone before: both are numbered.
    auto member = members.size() == 2 ? members.begin() : members.lower_bound(first);
    int n = member == members.begin() ? 1 : std::prev(member)->second + 1;
    for (; member != members.end(); ++member) {
      std::string label = title + " " + std::to_string(n);
      while (v.titleGroups.count(label) != 0) label = title + " " + std::to_string(++n);
      member->second = n++;
      v.titleCache[member->first].second = std::move(label);
    }
  }

  was.erase(was.begin() + std::ptrdiff_t(front), was.begin() + std::ptrdiff_t(wasEnd));
  std::vector<TitleInputs> now;
  now.reserve(nowEnd - front);
  for (std::size_t i = front; i < nowEnd; ++i) now.push_back(titleInputsOf(nodes[i]));
  was.insert(was.begin() + std::ptrdiff_t(front), std::make_move_iterator(now.begin()),
             std::make_move_iterator(now.end()));
}

std::string GraphEditor::nodeLabel(const Node& node) {
  const std::string title = detail::nodeTitle(node);
  const auto cached = [&]() -> const std::string* {
    const auto it = graphView.titleCache.find(node.id);
    return it != graphView.titleCache.end() && it->second.first == title ? &it->second.second : nullptr;
  };
  if (const std::string* label = cached()) return *label;
  numberTitles();
  if (const std::string* label = cached()) return *label;
  return title;
}

namespace {

// "Source", "Matte" and "Extra" as a list, each quoted as every stored name is; a plug-in's labels
// are its own texts, of any length and number.
std::string quotedList(const std::vector<std::string>& labels) {
  std::vector<std::string> named;
  for (std::size_t i = 0; i < labels.size() && i < kNamedItems; ++i) named.push_back(quotedName(labels[i]));
  return namedFew(named, labels.size());
}

}  // namespace

std::string GraphEditor::statusText(std::uint32_t id, const NodeStatus& status) {
  const Node* node = graph.findNode(id);
  if (node == nullptr || node->kind != NodeKind::Effect || status.message.empty()) return status.message;
  const std::string title = nodeLabel(*node);
  const EffectInstance* instance = renderer.instance(id);
  if (status.state == NodeState::RenderFailed && instance != nullptr) {
    // The wiring faults the renderer refuses a node for, told as the graph view shows them.
    for (const Edge& edge : graph.inputEdges(id)) {
      if (Graph::isDataClip(edge.clip) || !clipMissing(id, edge.clip)) continue;
      const Node* from = graph.findNode(edge.from);
      std::vector<std::string> inputs;
      for (const std::string& clip : instance->inputClipNames()) inputs.push_back(storedClipLabel(id, clip));
      return title + ": the wire from " + (from ? nodeLabel(*from) : "a node the graph lacks") +
             " goes into " + quotedName(edge.clip) + ", which is not one of its inputs (" +
             (inputs.empty() ? "it has none" : quotedList(inputs)) + "); click that pin to remove the wire";
    }
    std::vector<std::string> unfed;
    for (const std::string& clip : instance->mandatoryInputClips())
      if (graph.inputEdge(id, clip) == nullptr) unfed.push_back(storedClipLabel(id, clip));
    if (!unfed.empty())
      return title + ": nothing is connected to its input" + (unfed.size() > 1 ? "s " : " ") +
             quotedList(unfed) + ", which it needs to render";
  }
  // Any other message: the renderer's naming of the node gives way to its title.
  const std::string text = inGraphWords(status.message);
  for (const PluginRef& ref : pluginRefs(*node)) {
    const std::string prefix = describePlugin(ref) + ": ";
    if (text.starts_with(prefix)) return title + ": " + text.substr(prefix.size());
  }
  return text;
}

std::vector<PluginRef> GraphEditor::pluginRefs(const Node& node) const {
  std::vector<PluginRef> refs = {node.plugin};
  if (const GraphRenderer::Runtime* runtime = renderer.runtime(node.id)) refs.push_back(runtime->ref);
  return refs;
}

namespace {

// The id of "node N" at `at` ("node " and digits, not inside a word), and where its digits end.
std::optional<std::pair<std::uint32_t, std::size_t>> nodeMention(const std::string& text, std::size_t at) {
  if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return std::nullopt;
  const std::size_t digits = at + 5;
  std::size_t end = digits;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && end - digits < 10) ++end;
  if (end == digits || (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))))
    return std::nullopt;
  const unsigned long long id = std::stoull(text.substr(digits, end - digits));
  if (id > 0xFFFFFFFFull) return std::nullopt;
  return std::make_pair(std::uint32_t(id), end);
}

// The node a message names as "node N": messages name a node by the id its stored graph holds it
// under, which is not its id here when its reader renumbered it. Of nodes shown under one id (an
// earlier version's repeated ids), the one whose name follows.
const Node* mentionedNode(const Graph& graph, std::uint32_t shown, const std::string& text, std::size_t end) {
  const Node* found = nullptr;
  for (const Node& node : graph.nodes) {
    if (node.shownId() != shown) continue;
    const std::string named = ' ' + quotedName(node.name);
    if (!node.name.empty() && text.compare(end, named.size(), named) == 0) return &node;
    if (!found) found = &node;
  }
  return found;
}

}  // namespace

std::string GraphEditor::inGraphWords(const std::string& message) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = message.find("node ", at)) != std::string::npos;) {
    const auto mention = nodeMention(message, found);
    const Node* node = mention ? mentionedNode(graph, mention->first, message, mention->second) : nullptr;
    if (node == nullptr) {
      out += message.substr(at, found + 5 - at);
      at = found + 5;
      continue;
    }
    // The whole of the renderer's naming goes: the plug-in before it, the quoted name after it.
    std::size_t start = found, end = mention->second;
    const std::string named = ' ' + quotedName(node->name);
    if (!node->name.empty() && message.compare(end, named.size(), named) == 0) end += named.size();
    for (const PluginRef& ref : pluginRefs(*node)) {
      const std::string plugin = describePlugin(ref) + ": ";
      if (found - at >= plugin.size() && message.compare(found - plugin.size(), plugin.size(), plugin) == 0) {
        start = found - plugin.size();
        break;
      }
    }
    out += message.substr(at, start - at) + nodeLabel(*node);
    at = end;
  }
  return out + message.substr(at);
}

}  // namespace nuvrel::editor
