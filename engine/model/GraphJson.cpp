/*
 * Turns a graph into its JSON document and back. Writing goes from graphJson through nodeJson and
 * paramToJson, leaving out members that hold their defaults in parameters and most settings.
 * Reading goes through graphFromStoredValue, which checks format, version and node count before it
 * builds a node, then reads nodes, edges and settings and hands the lists to Graph::restore.
 * StoredValue carries each member with its place, so refusals come as exceptions, which
 * graphFromJson turns into an empty result and a text. Two repairs bring older documents up to the
 * present form along the way. The two directions must be changed together, or a written graph no
 * longer reads back the same.
 */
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
// The writer puts this before a curve's name and repairKeysCompanions strips it again, so both
// sides depend on the same text.
constexpr std::string_view kKeysPrefix = "qmKeys_";
constexpr std::size_t kCompanionMaxBytes = 4194304;
// What the writer puts in a companion nests four deep: the parameter, its list of keys, one key
// and that key's values.
constexpr int kCompanionMaxDepth = 6;

// JSON has no way to write NaN or infinity as a number, so they become 0 both on writing and on
// reading.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

// A float kept in a 32-bit field; the write turns a non-finite value into 0 anyway.
float toFloat(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // `finite` has to come first, as a clamp lets NaN through. The clamp is needed because
  // converting a double beyond the range of float is undefined; 1e300 becomes the largest float.
  return static_cast<float>(std::clamp(finite(v), -kMax, kMax));
}

std::string decimal(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars can't run out of
  // room and its error code needs no look.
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
  // nodeFrom stops at the same point for these two kinds, so plugin, context, bypass and
  // parameters set on them are not stored.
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
    // A curve with keys also gets a text parameter holding the whole curve, keys included, as
    // compact JSON. A parameter of the node's own under that name takes precedence and is written
    // as it is.
    if (param.type == kParametric && !param.keys.empty() && !node.params.count(companion)) {
      ParamValue keysText;
      keysText.type = kStringType;
      // Has to happen before `written` is moved into the parameters below.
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
  // Unknown lengths, stored as 0, are left out, and readSettings gives 0 for a missing member.
  if (s.keyLength > 0.0) out["keyLength"] = finite(s.keyLength);
  if (s.forceRealtime) out["forceRealtime"] = true;
  // The member's presence is itself the flag: readSettings sets `anchored` whenever it finds an
  // anchor.
  if (s.anchored) out["anchor"] = {{"frame", finite(s.anchor.frame)}, {"source", s.anchor.source}};
  return out;
}

bool closeEnough(const std::vector<double>& stored, const std::vector<double>& current) {
  if (stored.size() != current.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    double p = stored[i];
    // The tolerance is relative with a floor: a stored 2000 may differ by 2e-6, a stored 0.5 by
    // 1e-9. The negated test also makes a NaN count as different.
    if (!(std::fabs(p - current[i]) <= std::max(std::fabs(p), 1.0) * 1e-9)) return false;
  }
  return true;
}

// The keys a companion text carries for `base`, when it still describes the same values.
std::optional<std::vector<Keyframe>> companionKeys(const ParamValue& base, const std::string& text) {
  // Keys the curve already has win over the companion. Size and nesting are tested before the text
  // is parsed, so an oversized one costs no parse.
  if (!base.keys.empty() || text.size() > kCompanionMaxBytes || jsonNestsDeeperThan(text, kCompanionMaxDepth))
    return std::nullopt;
  json value = parseStoredJson(text, false);
  if (!value.is_object()) return std::nullopt;
  ParamValue stored;
  // A refusal inside the companion is not passed on: the curve merely gets no keys from it, and
  // the rest of the node is still read.
  try {
    stored = paramFromJson(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Differing values mean that the curve and its companion no longer describe the same state, so
  // the keys would be stale.
  if (stored.type != base.type || !closeEnough(stored.values, base.values)) return std::nullopt;
  return std::move(stored.keys);
}

// Older writers kept a curve's keys only in a "qmKeys_" text beside it.
void repairKeysCompanions(Node& node) {
  // Names are gathered first because the loop below erases from the map it would otherwise be
  // walking.
  std::vector<std::string> companions;
  for (const auto& [name, param] : node.params)
    if (std::string_view(name).starts_with(kKeysPrefix)) companions.push_back(name);
  for (const std::string& name : companions) {
    // For "qmKeys_curve" this looks up "curve". A companion without a parametric partner, or one
    // that is not a string, is left as an ordinary parameter.
    auto base = node.params.find(name.substr(kKeysPrefix.size()));
    auto companion = node.params.find(name);
    if (base == node.params.end() || base->second.type != kParametric ||
        companion->second.type != kStringType)
      continue;
    if (auto keys = companionKeys(base->second, companion->second.text)) base->second.keys = std::move(*keys);
    // Dropped whether or not its keys were used. nodeJson makes a new one from the curve's keys,
    // and a leftover would keep it from doing so. Erasing from a std::map leaves `base` valid.
    node.params.erase(companion);
  }
}

// Blur nodes from before the size link was a parameter: linked when both sizes always agreed.
void repairBlurLink(Node& node) {
  if (node.plugin.id != "com.quenmark.Blur" || node.params.count("linkSize")) return;
  auto size = node.params.find("size");
  if (size == node.params.end() || size->second.values.size() < 2) return;
  // The comparison is exact. A size of 5, 5 with a key of 8, 8 gives a link of 1; a further key of
  // 8, 9, or one with a single value, gives 0.
  auto pairEqual = [](const std::vector<double>& v) { return v.size() >= 2 && v[0] == v[1]; };
  bool linked = pairEqual(size->second.values);
  for (const Keyframe& key : size->second.keys) linked = linked && pairEqual(key.values);
  ParamValue link;
  link.type = "OfxParamTypeBoolean";
  link.values = {linked ? 1.0 : 0.0};
  node.params.emplace("linkSize", std::move(link));
}

NodeKind kindFrom(const StoredValue& value) {
  const std::string kind = value.text();
  if (kind == "input") return NodeKind::Input;
  if (kind == "output") return NodeKind::Output;
  if (kind == "effect") return NodeKind::Effect;
  // This call has to leave by throwing, as no kind remains to be returned after it.
  value.refuseWith("unknown node kind " + quotedName(kind, '\'') +
                   "; expected \"input\", \"output\" or \"effect\"");
}

std::string textOr(const StoredValue& value, std::string fallback) {
  return value.present() ? value.text() : std::move(fallback);
}

bool booleanOr(const StoredValue& value, bool fallback) {
  return value.present() ? value.boolean() : fallback;
}

std::vector<double> numbersFrom(const StoredValue& value) {
  if (value.isNull()) return {};
  std::vector<StoredValue> elements = value.elements();
  std::vector<double> out;
  out.reserve(elements.size());
  for (const StoredValue& v : elements) out.push_back(finite(v.numberOrNull()));
  return out;
}

double numberIn(const StoredValue& value, std::string_view key) {
  const StoredValue member = value.member(key);
  return member.present() ? finite(member.numberOrNull()) : 0.0;
}

// Mirrors paramToJson, which leaves out empty values, text and keys: a missing member gives the
// empty default. The type has no default and is read without a presence test.
ParamValue paramFrom(const StoredValue& value) {
  ParamValue param;
  param.type = value.member("type").text();
  if (const StoredValue values = value.member("value"); values.present()) param.values = numbersFrom(values);
  param.text = textOr(value.member("text"), std::string());
  if (const StoredValue keys = value.member("keys"); keys.present()) {
    for (const StoredValue& k : keys.elements()) {
      k.expectObject();
      Keyframe key;
      key.time = finite(k.member("t").numberOrNull());
      key.values = numbersFrom(k.member("v"));
      const StoredValue ease = k.member("e");
      // The writer omits an ease of 0, so a missing one means Linear. Other numbers are kept as
      // read, even those outside the known range.
      key.ease = ease.present() ? ease.whole<std::int32_t>() : 0;
      param.keys.push_back(std::move(key));
    }
  }
  return param;
}

Node nodeFrom(const StoredValue& value) {
  value.expectObject();
  Node node;
  node.id = value.member("id").whole<std::uint32_t>();
  node.kind = kindFrom(value.member("kind"));
  node.name = textOr(value.member("name"), std::string());
  if (const StoredValue pos = value.member("pos"); pos.present()) {
    node.x = toFloat(pos.element(0).numberOrNull());
    node.y = toFloat(pos.element(1).numberOrNull());
  }
  // Past this line the node is an effect, since kindFrom gives no kinds but the three. An effect
  // needs its "plugin" object, while version, label and grouping may be missing.
  if (node.kind != NodeKind::Effect) return node;
  const StoredValue plugin = value.member("plugin");
  plugin.expectObject();
  node.plugin.id = plugin.member("id").text();
  const StoredValue major = plugin.member("major");
  node.plugin.major = major.present() ? major.whole<std::int32_t>() : 0;
  const StoredValue minor = plugin.member("minor");
  node.plugin.minor = minor.present() ? minor.whole<std::int32_t>() : 0;
  node.plugin.label = textOr(plugin.member("label"), std::string());
  node.plugin.grouping = textOr(plugin.member("grouping"), std::string());
  node.context = textOr(value.member("context"), std::string());
  node.bypass = booleanOr(value.member("bypass"), false);
  // An array of parameters is keyed by index in decimal.
  if (const StoredValue params = value.member("params"); params.present())
    for (const auto& [name, param] : params.members(true)) node.params[name] = paramFrom(param);
  // Must wait until the parameters are all in, as it pairs each companion with its curve by name.
  repairKeysCompanions(node);
  return node;
}

Edge edgeFrom(const StoredValue& value) {
  value.expectObject();
  Edge edge;
  edge.from = value.member("from").whole<std::uint32_t>();
  edge.to = value.member("to").whole<std::uint32_t>();
  edge.clip = value.member("clip").text();
  return edge;
}

// Expects `s` to hold defaults: without an "anchor" member neither `anchored` nor the anchor is
// touched.
void readSettings(const StoredValue& value, GraphSettings& s) {
  s.backend = textOr(value.member("backend"), "cpu");
  // The writer keeps only a positive length; anything else reads as not known, so that a graph
  // accepted from outside writes and reads back the same.
  const double keyLength = numberIn(value, "keyLength");
  s.keyLength = keyLength > 0.0 ? keyLength : 0.0;
  s.forceRealtime = booleanOr(value.member("forceRealtime"), false);
  if (const StoredValue anchor = value.member("anchor"); anchor.present()) {
    anchor.expectObject();
    s.anchored = true;
    s.anchor.source = textOr(anchor.member("source"), std::string());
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
      // Only an ease other than 0 is written; a key at time 0 with value 1 and ease 2 becomes
      // {"t":0.0,"v":[1.0],"e":2}.
      if (k.ease != 0) key["e"] = k.ease;
      keys.push_back(std::move(key));
    }
    out["keys"] = std::move(keys);
  }
  return out;
}

ParamValue paramFromJson(const json& value, const std::string& where) {
  return paramFrom(StoredValue(value, where));
}

double numberIn(const json& value, const char* key) {
  if (!value.is_object()) return 0.0;
  // Wrapping the value picks the StoredValue overload above, so this is no recursion. That
  // overload expects an object, hence the test before it.
  return numberIn(StoredValue(value), key);
}

std::vector<double> numbersFrom(const json& value) { return numbersFrom(StoredValue(value)); }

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
  // Exactly 5000 nodes still pass and 5001 are refused. The size of a JSON value can be asked for
  // whatever its type, so the caller need not test for an array first.
  if (nodes.size() <= kMaxGraphNodes) return;
  throw std::runtime_error("the graph has " + decimal(std::int64_t(nodes.size())) +
                           " nodes, its Input and Output nodes counted, more than the " +
                           decimal(std::int64_t(kMaxGraphNodes)) + " a graph may have");
}

std::string graphToJson(const Graph& graph, int indent) { return storedJsonText(graphJson(graph), indent); }

Graph graphFromJsonValue(const json& value) { return graphFromStoredValue(StoredValue(value)); }

Graph graphFromStoredValue(const StoredValue& value) {
  if (!value.present()) value.refuse("an object (a graph)");
  if (!value.value().is_object()) throw StoredJsonError("not an NUVREL graph");
  const StoredValue format = value.member("format");
  if (!format.present() || format.text() != kFormat) throw StoredJsonError("not an NUVREL graph");
  const std::int64_t version = value.member("version").whole<std::int64_t>();
  // Only a higher version is refused; lower numbers are read by the same rules as the current one.
  if (version > kFormatVersion)
    throw StoredJsonError("graph was saved by a newer NUVREL (format v" + decimal(version) + ")");
  const StoredValue nodesValue = value.member("nodes");
  // Counted on the parsed JSON, before a list of elements or a single Node is made for it.
  if (nodesValue.present()) checkNodeCount(nodesValue.value());
  const std::vector<StoredValue> nodeValues = nodesValue.elements(true);
  std::vector<Node> nodes;
  nodes.reserve(nodeValues.size());
  for (const StoredValue& n : nodeValues) nodes.push_back(nodeFrom(n));
  // Inputs and outputs pass through untouched, because their plugin id is empty.
  for (Node& n : nodes) repairBlurLink(n);
  std::vector<Edge> edges;
  for (const StoredValue& e : value.member("edges").elements(true)) edges.push_back(edgeFrom(e));
  Graph graph;
  // Sets `nextId` but leaves ids as read, so zeros and repeats are still there afterwards;
  // renumbering them is a separate call to separateSharedIds. Settings are not touched, which lets
  // them be read afterwards.
  graph.restore(std::move(nodes), std::move(edges));
  if (const StoredValue settings = value.member("settings"); settings.present()) {
    settings.expectObject();
    readSettings(settings, graph.settings);
  }
  return graph;
}

std::optional<Graph> graphFromJson(std::string_view text, std::string* error) {
  // Parsing and reading share one handler, so bad syntax, a refused member and too many nodes all
  // end the same way. `error` is written only on failure and keeps its old content otherwise.
  try {
    json value = parseStoredJson(text);
    return graphFromJsonValue(value);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace nuvrel
