#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Graph.h"

namespace nuvrel {

// A roto shape with the settings that belong to it, under their names without the "qmMask:"
// prefix (always holding "qmRotoShape"), and the key length of the graph it came from.
struct RotoClipboard {
  ParamMap params;
  double keyLength = 0.0;
};

// A Roto node, or an effect node that can take a mask.
bool canTakeRoto(const Node& node);

// The clipboard text ("quenmarkRoto" 1) of the node's shape: a Roto node's settings or a masked
// node's mask settings. Empty when the node has no shape of at least three points.
std::string rotoToClipboard(const Graph& graph, std::uint32_t id);

// Reads a clipboard text; no value when it is not one. `error` is emptied first and gets a
// sentence for the user only for a text that is too large or comes from a newer Zelvo.
std::optional<RotoClipboard> rotoFromClipboard(std::string_view text, std::string* error = nullptr);

// Writes the shape and its settings into the node (under "qmMask:" and with the mask switched on
// for a node other than a Roto node); false, changing nothing, for a node that cannot take it.
bool pasteRoto(Graph& graph, std::uint32_t id, const RotoClipboard& clipboard);

// Whether a setting goes along with a copied shape: not the mask switch, the node's outputs, the
// data fed by other nodes or the mask's own parameters.
bool rotoSettingTravels(std::string_view name);

// The version in a roto text's first line ("roto <digits>"), or 0.
int rotoShapeVersion(std::string_view text);

}  // namespace nuvrel
