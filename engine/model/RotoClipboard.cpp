#include "engine/model/RotoClipboard.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/Retiming.h"
#include "engine/model/RotoShapeText.h"
#include "engine/model/StoredJson.h"

namespace nuvrel {

namespace {

using nlohmann::json;

constexpr std::string_view kRotoPlugin = "com.quenmark.Roto";
constexpr std::string_view kMaskPrefix = "qmMask:";
constexpr std::size_t kMaxName = 4096;
constexpr std::size_t kMaxParams = 256;
constexpr const char* kNewerShape =
    "This roto shape was copied from a newer Zelvo: update Zelvo on this machine to paste it.";

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

bool isRotoNode(const Node& node) { return isEffect(node) && node.plugin.id == kRotoPlugin; }

// Users of a shape draw, cut or copy nothing before its first key has three points.
bool holdsUsableShape(const ParamMap& params) {
  const auto shape = params.find("qmRotoShape");
  if (shape == params.end()) return false;
  const RotoShape decoded = decodeRotoShape(shape->second.text);
  return !decoded.keys.empty() && decoded.keys.front().second.size() >= 3;
}

void say(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

}  // namespace

bool rotoSettingTravels(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  if (name == "on" || name == "output" || name == "qmDataOut") return false;
  return !name.starts_with("trackSmooth") && !name.starts_with("qmData_") && !name.starts_with(kMaskPrefix);
}

int rotoShapeVersion(std::string_view text) {
  if (!text.starts_with("roto ") || text.size() < 6 || text[5] < '0' || text[5] > '9') return 0;
  int version = 0;
  for (std::size_t i = 5; i < text.size() && i < 12 && text[i] >= '0' && text[i] <= '9'; ++i)
    version = version * 10 + (text[i] - '0');
  return version;
}

bool canTakeRoto(const Node& node) { return isEffect(node) && (isRotoNode(node) || Graph::canMask(node)); }

std::string rotoToClipboard(const Graph& graph, std::uint32_t id) {
  const Node* node = graph.findNode(id);
  if (node == nullptr || !isEffect(*node)) return {};
  ParamMap settings;
  if (isRotoNode(*node))
    settings = node->params;
  else if (Graph::maskOn(*node))
    settings = Graph::maskParams(*node);
  if (!holdsUsableShape(settings)) return {};
  try {
    json params = json::object();
    for (const auto& [name, value] : settings)
      if (rotoSettingTravels(name)) params[name] = paramToJson(value);
    json text = json::object();
    const double keyLength = graph.settings.keyLength;
    text["keyLength"] = std::isfinite(keyLength) ? keyLength : 0.0;
    text["params"] = std::move(params);
    text["quenmarkRoto"] = 1;
    return storedJsonText(text);
  } catch (...) {
    return {};
  }
}

std::optional<RotoClipboard> rotoFromClipboard(std::string_view text, std::string* error) {
  const std::optional<json> document =
      openClipboardObject(text, "quenmarkRoto", "params",
                          "The clipboard holds too much to paste as a roto shape (over 16 MB).", error);
  if (!document) return std::nullopt;
  const json& version = document->at("quenmarkRoto");
  const json& params = document->at("params");
  if (version.get<double>() > 1.0) {
    say(error, kNewerShape);
    return std::nullopt;
  }
  if (version.get<double>() < 1.0 || params.size() > kMaxParams) return std::nullopt;

  RotoClipboard clipboard;
  for (const auto& [name, value] : params.items()) {
    if (!rotoSettingTravels(name) || !value.is_object()) continue;
    try {
      ParamValue param = paramFromJson(value);
      if (param.type.size() <= kMaxName) clipboard.params[name] = std::move(param);
    } catch (...) {
    }
  }
  if (!holdsUsableShape(clipboard.params)) {
    const auto shape = clipboard.params.find("qmRotoShape");
    if (shape != clipboard.params.end() && rotoShapeVersion(shape->second.text) > 2) say(error, kNewerShape);
    return std::nullopt;
  }
  const auto keyLength = document->find("keyLength");
  if (keyLength != document->end() && keyLength->is_number()) clipboard.keyLength = keyLength->get<double>();
  if (!(std::isfinite(clipboard.keyLength) && clipboard.keyLength >= 0.0)) clipboard.keyLength = 0.0;
  return clipboard;
}

bool pasteRoto(Graph& graph, std::uint32_t id, const RotoClipboard& clipboard) {
  Node* node = graph.findNode(id);
  if (node == nullptr || !canTakeRoto(*node)) return false;

  // The settings' keyframes keep their place relative to the clip length, as pasted nodes do.
  Graph scratch;
  scratch.settings.keyLength = clipboard.keyLength;
  Node carrier;
  for (const auto& [name, value] : clipboard.params)
    if (rotoSettingTravels(name)) carrier.params[name] = value;
  scratch.nodes.push_back(std::move(carrier));
  if (graph.settings.keyLength >= 1.0) retimeKeys(scratch, graph.settings.keyLength);
  ParamMap& settings = scratch.nodes.front().params;
  // A shape without a track of its own must not inherit the target's old track.
  if (settings.count("qmTrack") == 0) settings["qmTrack"].type = "OfxParamTypeString";

  const bool roto = isRotoNode(*node);
  for (auto& [name, value] : settings)
    node->params[roto ? name : std::string(kMaskPrefix) + name] = std::move(value);
  if (!roto) {
    ParamValue on;
    on.type = "OfxParamTypeBoolean";
    on.values = {1.0};
    node->params[std::string(kMaskPrefix) + "on"] = std::move(on);
  }
  return true;
}

}  // namespace nuvrel
