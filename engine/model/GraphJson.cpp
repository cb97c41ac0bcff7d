#include "engine/model/GraphJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

#include "engine/model/PrintableText.h"
#include "engine/model/StoredJson.h"

namespace nuvrel {

using nlohmann::json;

namespace {

constexpr const char* kFormat = "nuvrel.graph";
constexpr std::int64_t kFormatVersion = 1;
constexpr const char* kParametric = "OfxParamTypeParametric";
constexpr const char* kStringType = "OfxParamTypeString";
constexpr std::string_view kKeysPrefix = "qmKeys_";
constexpr std::size_t kCompanionMaxBytes = 4194304;
constexpr int kCompanionMaxDepth = 6;

double finite(double v) { return std::isfinite(v) ? v : 0.0; }

[[noreturn]] void throwTypeError(const std::string& expected, const json& value) {
  throw json::type_error::create(302, "type must be " + expected + ", but is " + value.type_name(), &value);
}

// A floating member: any JSON number (integers too); non-finite numbers read as 0.
double readReal(const json& value) {
  if (!value.is_number()) throwTypeError("number", value);
  return finite(value.get<double>());
}

// A float kept in a 32-bit field; the write turns a non-finite value into 0 anyway.
float toFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(finite(v), -kMax, kMax));
}

double nullableReal(const json& value) { return value.is_null() ? 0.0 : readReal(value); }

std::string decimal(std::int64_t v) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

const char* kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::Input:
      return "input";
    case NodeKind::Output:
      return "output";
    default:
      return "effect";
  }
}

json numbersJson(const std::vector<double>& values) {
  json out = json::array();
  for (double v : values) out.push_back(finite(v));
  return out;
}

std::string compact(const json& value) { return storedJsonText(value); }

json nodeJson(const Node& node) {
  json out = json::object();
  out["id"] = node.id;
  out["kind"] = kindName(node.kind);
  out["name"] = node.name;
  out["pos"] = json::array({finite(node.x), finite(node.y)});
  if (node.kind == NodeKind::Input || node.kind == NodeKind::Output) return out;
  // Every kind written as "effect" gets the effect members, so that what is written reads back.
  out["plugin"] = {{"id", node.plugin.id},
                   {"major", node.plugin.major},
                   {"minor", node.plugin.minor},
                   {"label", node.plugin.label},
                   {"grouping", node.plugin.grouping}};
  out["context"] = node.context;
  out["bypass"] = node.bypass;
  json params = json::object();
  for (const auto& [name, param] : node.params) {
    json written = paramToJson(param);
    std::string companion = std::string(kKeysPrefix) + name;
    if (param.type == kParametric && !param.keys.empty() && !node.params.count(companion)) {
      ParamValue keysText;
      keysText.type = kStringType;
      keysText.text = compact(written);
      params[companion] = paramToJson(keysText);
    }
    params[name] = std::move(written);
  }
  out["params"] = std::move(params);
  return out;
}

json settingsJson(const GraphSettings& s) {
  json out = json::object();
  out["backend"] = s.backend;
  if (s.keyLength > 0.0) out["keyLength"] = finite(s.keyLength);
  if (s.forceRealtime) out["forceRealtime"] = true;
  if (s.anchored) out["anchor"] = {{"frame", finite(s.anchor.frame)}, {"source", s.anchor.source}};
  return out;
}

bool closeEnough(const std::vector<double>& stored, const std::vector<double>& current) {
  if (stored.size() != current.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    double p = stored[i];
    if (!(std::fabs(p - current[i]) <= std::max(std::fabs(p), 1.0) * 1e-9)) return false;
  }
  return true;
}

// The keys a companion text carries for `base`, when it still describes the same values.
std::optional<std::vector<Keyframe>> companionKeys(const ParamValue& base, const std::string& text) {
  if (!base.keys.empty() || text.size() > kCompanionMaxBytes || jsonNestsDeeperThan(text, kCompanionMaxDepth))
    return std::nullopt;
  json value = parseStoredJson(text, false);
  if (!value.is_object()) return std::nullopt;
  ParamValue stored;
  try {
    stored = paramFromJson(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (stored.type != base.type || !closeEnough(stored.values, base.values)) return std::nullopt;
  return std::move(stored.keys);
}

// Older writers kept a curve's keys only in a "qmKeys_" text beside it.
void repairKeysCompanions(Node& node) {
  std::vector<std::string> companions;
  for (const auto& [name, param] : node.params)
    if (std::string_view(name).starts_with(kKeysPrefix)) companions.push_back(name);
  for (const std::string& name : companions) {
    auto base = node.params.find(name.substr(kKeysPrefix.size()));
    auto companion = node.params.find(name);
    if (base == node.params.end() || base->second.type != kParametric ||
        companion->second.type != kStringType)
      continue;
    if (auto keys = companionKeys(base->second, companion->second.text)) base->second.keys = std::move(*keys);
    node.params.erase(companion);
  }
}

// Blur nodes from before the size link was a parameter: linked when both sizes always agreed.
void repairBlurLink(Node& node) {
  if (node.plugin.id != "com.quenmark.Blur" || node.params.count("linkSize")) return;
  auto size = node.params.find("size");
  if (size == node.params.end() || size->second.values.size() < 2) return;
  auto pairEqual = [](const std::vector<double>& v) { return v.size() >= 2 && v[0] == v[1]; };
  bool linked = pairEqual(size->second.values);
  for (const Keyframe& key : size->second.keys) linked = linked && pairEqual(key.values);
  ParamValue link;
  link.type = "OfxParamTypeBoolean";
  link.values = {linked ? 1.0 : 0.0};
  node.params.emplace("linkSize", std::move(link));
}

NodeKind kindFrom(const std::string& kind) {
  if (kind == "input") return NodeKind::Input;
  if (kind == "output") return NodeKind::Output;
  if (kind == "effect") return NodeKind::Effect;
  throw std::runtime_error("unknown node kind '" + printableText(kind) + "'");
}

// A node or an edge: an object, else a sentence naming where it stands in the document.
const json& objectIn(const json& value, const std::string& where) {
  if (!value.is_object())
    throw std::runtime_error(where + " must be an object, but is " + std::string(value.type_name()));
  return value;
}

Node nodeFromJson(const json& value, const std::string& where) {
  Node node;
  node.id = storedInt<std::uint32_t>(objectIn(value, where).at("id"), where + ".id");
  node.kind = kindFrom(value.at("kind").get<std::string>());
  node.name = value.value("name", std::string());
  if (value.contains("pos")) {
    const json& pos = value.at("pos");
    node.x = toFloat(nullableReal(pos.at(0)));
    node.y = toFloat(nullableReal(pos.at(1)));
  }
  if (node.kind != NodeKind::Effect) return node;
  const json& plugin = value.at("plugin");
  node.plugin.id = plugin.at("id").get<std::string>();
  node.plugin.major =
      plugin.contains("major") ? storedInt<std::int32_t>(plugin.at("major"), where + ".plugin.major") : 0;
  node.plugin.minor =
      plugin.contains("minor") ? storedInt<std::int32_t>(plugin.at("minor"), where + ".plugin.minor") : 0;
  node.plugin.label = plugin.value("label", std::string());
  node.plugin.grouping = plugin.value("grouping", std::string());
  node.context = value.value("context", std::string());
  node.bypass = value.value("bypass", false);
  if (value.contains("params")) {
    // An array of parameters is keyed by index, which items() gives in decimal.
    for (const auto& item : value.at("params").items())
      node.params[item.key()] =
          paramFromJson(item.value(), where + ".params[" + quotedName(item.key()) + "]");
  }
  repairKeysCompanions(node);
  return node;
}

Edge edgeFromJson(const json& value, const std::string& where) {
  Edge edge;
  edge.from = storedInt<std::uint32_t>(objectIn(value, where).at("from"), where + ".from");
  edge.to = storedInt<std::uint32_t>(value.at("to"), where + ".to");
  edge.clip = value.at("clip").get<std::string>();
  return edge;
}

// Every member of `list` (an array, or an object's values in key order) read by `read`, told
// where each stands: "nodes[0]", "nodes[1]", ...
template <typename Read>
auto membersFrom(const json& list, const std::string& name, Read read) {
  std::vector<decltype(read(list, std::string()))> out;
  std::size_t index = 0;
  for (const json& member : list)
    out.push_back(read(member, name + "[" + decimal(std::int64_t(index++)) + "]"));
  return out;
}

void readSettings(const json& value, GraphSettings& s) {
  s.backend = value.value("backend", std::string("cpu"));
  // The writer keeps only a positive length; anything else reads as not known, so that a graph
  // accepted from outside writes and reads back the same.
  const double keyLength = numberIn(value, "keyLength");
  s.keyLength = keyLength > 0.0 ? keyLength : 0.0;
  s.forceRealtime = value.value("forceRealtime", false);
  if (value.contains("anchor")) {
    const json& anchor = value.at("anchor");
    s.anchored = true;
    s.anchor.source = anchor.value("source", std::string());
    s.anchor.frame = numberIn(anchor, "frame");
  }
}

}  // namespace

json paramToJson(const ParamValue& param) {
  json out = json::object();
  out["type"] = param.type;
  if (!param.values.empty()) out["value"] = numbersJson(param.values);
  if (!param.text.empty()) out["text"] = param.text;
  if (!param.keys.empty()) {
    json keys = json::array();
    for (const Keyframe& k : param.keys) {
      json key = {{"t", finite(k.time)}, {"v", numbersJson(k.values)}};
      if (k.ease != 0) key["e"] = k.ease;
      keys.push_back(std::move(key));
    }
    out["keys"] = std::move(keys);
  }
  return out;
}

ParamValue paramFromJson(const json& value, const std::string& where) {
  ParamValue param;
  param.type = value.at("type").get<std::string>();
  if (value.contains("value")) param.values = numbersFrom(value.at("value"));
  param.text = value.value("text", std::string());
  if (value.contains("keys")) {
    param.keys = membersFrom(value.at("keys"), where + ".keys", [](const json& k, const std::string& at) {
      Keyframe key;
      key.time = nullableReal(k.at("t"));
      key.values = numbersFrom(k.at("v"));
      key.ease = k.contains("e") ? storedInt<std::int32_t>(k.at("e"), at + ".e") : 0;
      return key;
    });
  }
  return param;
}

double numberIn(const json& value, const char* key) {
  if (!value.is_object()) return 0.0;
  auto it = value.find(key);
  if (it == value.end()) return 0.0;
  return nullableReal(*it);
}

std::vector<double> numbersFrom(const json& value) {
  if (value.is_null()) return {};
  if (!value.is_array()) throwTypeError("array", value);
  std::vector<double> out;
  out.reserve(value.size());
  for (const json& v : value) out.push_back(nullableReal(v));
  return out;
}

json graphJson(const Graph& graph) {
  json out = json::object();
  out["format"] = kFormat;
  out["version"] = kFormatVersion;
  json nodes = json::array();
  for (const Node& n : graph.nodes) nodes.push_back(nodeJson(n));
  out["nodes"] = std::move(nodes);
  json edges = json::array();
  for (const Edge& e : graph.edges) edges.push_back({{"from", e.from}, {"to", e.to}, {"clip", e.clip}});
  out["edges"] = std::move(edges);
  out["settings"] = settingsJson(graph.settings);
  return out;
}

void checkNodeCount(const json& nodes) {
  if (nodes.size() <= kMaxGraphNodes) return;
  throw std::runtime_error("the graph has " + decimal(std::int64_t(nodes.size())) +
                           " nodes, its Input and Output nodes counted, more than the " +
                           decimal(std::int64_t(kMaxGraphNodes)) + " a graph may have");
}

std::string graphToJson(const Graph& graph, int indent) { return storedJsonText(graphJson(graph), indent); }

Graph graphFromJsonValue(const json& value) {
  if (!value.is_object() || value.value("format", std::string()) != kFormat)
    throw std::runtime_error("not an NUVREL graph");
  std::int64_t version = storedInt<std::int64_t>(value.at("version"), "version");
  if (version > kFormatVersion)
    throw std::runtime_error("graph was saved by a newer NUVREL (format v" + decimal(version) + ")");
  checkNodeCount(value.at("nodes"));
  std::vector<Node> nodes = membersFrom(value.at("nodes"), "nodes", nodeFromJson);
  for (Node& n : nodes) repairBlurLink(n);
  std::vector<Edge> edges = membersFrom(value.at("edges"), "edges", edgeFromJson);
  Graph graph;
  graph.restore(std::move(nodes), std::move(edges));
  if (value.contains("settings")) readSettings(value.at("settings"), graph.settings);
  return graph;
}

std::optional<Graph> graphFromJson(std::string_view text, std::string* error) {
  try {
    json value = parseStoredJson(text);
    return graphFromJsonValue(value);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace nuvrel
