// Node titles and their numbering, the one source of every node label the editor shows.

#include "engine/editor/graph/GraphTitles.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/editor/core/GraphEditor.h"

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

namespace detail {

std::string nodeTitle(const Node& node) {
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

}  // namespace detail

void GraphEditor::numberTitles() {
  std::vector<const Node*> ordered;
  ordered.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes) ordered.push_back(&node);
  std::sort(ordered.begin(), ordered.end(), [](const Node* a, const Node* b) { return a->id < b->id; });
  std::vector<std::string> titles;
  titles.reserve(ordered.size());
  for (const Node* node : ordered) titles.push_back(detail::nodeTitle(*node));
  const std::vector<std::string> labels = numberDuplicates(titles);
  graphView.titleCache.clear();
  for (std::size_t i = 0; i < ordered.size(); ++i)
    graphView.titleCache[ordered[i]->id] = {titles[i], labels[i]};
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

}  // namespace nuvrel::editor
