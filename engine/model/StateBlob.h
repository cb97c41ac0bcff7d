#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Graph.h"

namespace nuvrel {

// The text stored in the effect: "NUVREL1:" + Base64 of the compact graph JSON, or, when that is
// longer than `maxLength`, "NUVREL2:" + Base64 of the zlib-compressed text if that is shorter.
// Equal graphs give identical texts.
std::string encodeStateBlob(const Graph& graph, std::size_t maxLength);

// Reads either form; node ids come back unique. On failure no graph and, when given, `error`.
std::optional<Graph> decodeStateBlob(std::string_view blob, std::string* error = nullptr);

}  // namespace nuvrel
