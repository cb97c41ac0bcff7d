#include "engine/model/NodeClipboard.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/model/GraphJson.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Retiming.h"
#include "engine/model/StoredJson.h"

namespace nuvrel {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxName = 4096;
constexpr std::size_t kMaxNodes = 1000;
constexpr std::size_t kMaxEdges = 4000;
constexpr const char* kCannotPaste = "The nodes on the clipboard can't be pasted: ";

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// A number that a float cannot hold (converting it would be undefined) reads as 0.
float floatOrZero(double value) {
  return std::fabs(value) <= double(std::numeric_limits<float>::max()) ? static_cast<float>(value) : 0.0f;
}

void say(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Text that holds the clipboard's key, or a graph, but not as nodes copied by this program:
// damaged, most likely, and the user who pastes it is told where, rather than seeing nothing
// happen. Other text, a JSON object or not, is some other program's, and is left to the other
// readers.
void sayWhyNotNodes(std::string_view text, std::string* error) {
  if (error == nullptr || !error->empty()) return;
  const bool key = text.find("quenmarkNodes") != std::string_view::npos;
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  const bool graphObject = start != std::string_view::npos && text[start] == '{' &&
                           text.find("nuvrel.graph") != std::string_view::npos;
  if (!key && !graphObject) return;
  try {
    const json document = parseStoredJson(text);
    if (!document.is_object()) return;  // merely mentions them
    if (!document.contains("quenmarkNodes")) {
      say(error,
          std::string(kCannotPaste) +
              "the text holds a Zelvo graph but no \"quenmarkNodes\" member, which copied nodes hold.");
      return;
    }
    const StoredValue top(document);
    top.member("quenmarkNodes").whole<std::int64_t>();
    top.member("graph").expectObject();
    if (const json& version = document.at("quenmarkNodes"); !version.is_number_integer())
      say(error, std::string(kCannotPaste) + "at quenmarkNodes: expected a whole number, found " +
                     excerptText(version.dump()) + ".");
  } catch (const std::exception& e) {
    say(error, std::string(kCannotPaste) + plainReaderReason(e.what()) + ".");
  }
}

std::size_t memberCount(const json& graph, const char* key) {
  const auto it = graph.find(key);
  return (it != graph.end() && it->is_array()) ? it->size() : 0;
}

// Keeps the effect nodes (their ids all apart by then) and the edges among them that a graph can hold: no
// loops on one node, at most one edge into each clip. No value when a name is too long. Nodes of
// id 0 have been given ids of their own by then, as every reader of a stored graph gives them.
std::optional<Graph> keptPart(Graph read) {
  std::vector<Node> nodes;
  std::unordered_set<std::uint32_t> kept;
  for (Node& node : read.nodes) {
    if (nodeNamesTooLong(node)) return std::nullopt;
    if (!isEffect(node)) continue;
    kept.insert(node.id);
    if (!std::isfinite(node.x)) node.x = 0.0f;
    if (!std::isfinite(node.y)) node.y = 0.0f;
    nodes.push_back(std::move(node));
  }
  std::vector<Edge> edges;
  std::set<std::pair<std::uint32_t, std::string>> fedClips;
  for (Edge& edge : read.edges) {
    if (edge.clip.size() > kMaxName) return std::nullopt;
    if (edge.from == edge.to || kept.count(edge.from) == 0 || kept.count(edge.to) == 0) continue;
    if (!fedClips.emplace(edge.to, edge.clip).second) continue;
    edges.push_back(std::move(edge));
  }
  read.restore(std::move(nodes), std::move(edges));
  return read;
}

}  // namespace

bool nodeNamesTooLong(const Node& node) {
  for (const std::string* text :
       {&node.name, &node.plugin.id, &node.plugin.label, &node.plugin.grouping, &node.context})
    if (text->size() > kMaxName) return true;
  return std::any_of(node.params.begin(), node.params.end(), [](const auto& param) {
    return param.first.size() > kMaxName || param.second.type.size() > kMaxName;
  });
}

std::string nodesToClipboard(const Graph& graph, const std::vector<std::uint32_t>& ids) {
  const std::unordered_set<std::uint32_t> wanted(ids.begin(), ids.end());
  std::vector<Node> nodes;
  std::unordered_set<std::uint32_t> copied;
  for (const Node& node : graph.nodes) {
    if (!isEffect(node) || wanted.count(node.id) == 0) continue;
    nodes.push_back(node);
    copied.insert(node.id);
  }
  if (nodes.empty()) return {};
  float anchorX = nodes.front().x, anchorY = nodes.front().y;
  for (const Node& node : nodes) {
    anchorX = std::min(anchorX, node.x);
    anchorY = std::min(anchorY, node.y);
  }
  for (Node& node : nodes) {
    node.x -= anchorX;
    node.y -= anchorY;
  }
  std::vector<Edge> edges;
  for (const Edge& edge : graph.edges)
    if (copied.count(edge.from) != 0 && copied.count(edge.to) != 0) edges.push_back(edge);
  Graph clip;
  clip.restore(std::move(nodes), std::move(edges));
  clip.settings.keyLength = graph.settings.keyLength;
  try {
    json text = json::object();
    text["anchor"] = json::array({finiteOrZero(anchorX), finiteOrZero(anchorY)});
    text["graph"] = graphJson(clip);
    text["keyLength"] = finiteOrZero(graph.settings.keyLength);
    text["quenmarkNodes"] = 1;
    return storedJsonText(text);
  } catch (...) {
    return {};
  }
}

std::optional<NodeClipboard> nodesFromClipboard(std::string_view text, std::string* error) {
  const std::optional<json> document = openClipboardObject(
      text, "quenmarkNodes", "graph", "The clipboard holds too much to paste as nodes (over 16 MB).", error);
  if (!document) {
    sayWhyNotNodes(text, error);
    return std::nullopt;
  }
  const json& version = document->at("quenmarkNodes");
  const json& graphValue = document->at("graph");
  const auto graphVersion = graphValue.find("version");
  const bool newerGraph =
      graphVersion != graphValue.end() && graphVersion->is_number() && graphVersion->get<double>() > 1.0;
  if (version.get<double>() > 1.0 || newerGraph) {
    say(error, "These nodes were copied from a newer Zelvo: update Zelvo on this machine to paste them.");
    return std::nullopt;
  }
  if (version.get<double>() < 1.0) {
    say(error, std::string(kCannotPaste) + "their version, " + version.dump() + ", is not one Zelvo writes.");
    return std::nullopt;
  }
  if (memberCount(graphValue, "nodes") > kMaxNodes || memberCount(graphValue, "edges") > kMaxEdges) {
    say(error, "Too many nodes on the clipboard to paste (at most 1000).");
    return std::nullopt;
  }
  // Read as every stored graph is: ids of 0 settled first, the graph then judged (here by what a
  // paste can keep of it). Places are named from the clipboard text's top, as "graph.nodes[0]".
  Graph read;
  try {
    read = graphFromStoredValue(StoredValue(*document).member("graph"));
  } catch (const std::exception& e) {
    say(error, std::string(kCannotPaste) + plainReaderReason(e.what()) + ".");
    return std::nullopt;
  }
  if (const std::string refused = renumberStoredIds(read, RepeatedIds::Keep, "graph."); !refused.empty()) {
    say(error, std::string(kCannotPaste) + refused + ".");
    return std::nullopt;
  }
  // As every reader but the effect's own refuses them: keeping the first of two nodes of one id
  // would drop the other without a word, and which of them each edge meant is a guess.
  if (sharedNodeId(read)) {
    say(error, std::string(kCannotPaste) + brokenGraphRule(read) + ".");
    return std::nullopt;
  }
  std::optional<Graph> kept = keptPart(std::move(read));
  if (!kept) {
    say(error, std::string(kCannotPaste) + "a name in them is longer than " + std::to_string(kMaxName) +
                   " bytes, longer than any a node has.");
    return std::nullopt;
  }

  NodeClipboard clipboard;
  const auto keyLength = document->find("keyLength");
  clipboard.keyLength = (keyLength != document->end() && keyLength->is_number()) ? keyLength->get<double>()
                                                                                 : kept->settings.keyLength;
  if (!(std::isfinite(clipboard.keyLength) && clipboard.keyLength > 0.0)) clipboard.keyLength = 0.0;
  kept->settings.keyLength = clipboard.keyLength;
  clipboard.graph = std::move(*kept);
  const auto anchor = document->find("anchor");
  if (anchor != document->end() && anchor->is_array() && anchor->size() == 2 && (*anchor)[0].is_number() &&
      (*anchor)[1].is_number()) {
    clipboard.anchorX = floatOrZero((*anchor)[0].get<double>());
    clipboard.anchorY = floatOrZero((*anchor)[1].get<double>());
  }
  return clipboard;
}

std::vector<std::uint32_t> pasteNodes(Graph& graph, const NodeClipboard& clipboard, float x, float y) {
  Graph copy = clipboard.graph;
  copy.settings.keyLength = clipboard.keyLength;
  if (graph.settings.keyLength >= 1.0) retimeKeys(copy, graph.settings.keyLength);
  std::vector<std::uint32_t> added;
  std::unordered_map<std::uint32_t, std::uint32_t> newIds;
  for (Node& node : copy.nodes) {
    const std::uint32_t oldId = node.id;
    node.x += x;
    node.y += y;
    const std::uint32_t id = graph.addNode(std::move(node));
    if (id == 0) continue;  // the target has run out of ids
    newIds[oldId] = id;
    added.push_back(id);
  }
  for (const Edge& edge : copy.edges) {
    const auto from = newIds.find(edge.from);
    const auto to = newIds.find(edge.to);
    if (from != newIds.end() && to != newIds.end()) graph.connect(from->second, to->second, edge.clip);
  }
  return added;
}

}  // namespace nuvrel
