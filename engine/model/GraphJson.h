#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel {

// The most nodes a graph may have. Real graphs have tens; the bound keeps a small file or a
// project's parameter from costing a machine's memory in nodes, and is said in the refusal.
inline constexpr std::size_t kMaxGraphNodes = 5000;

// The graph JSON value's "nodes" hold no more than kMaxGraphNodes; throws the refusal, naming the
// bound, otherwise.
void checkNodeCount(const nlohmann::json& nodes);

// The graph document as a JSON value ("nuvrel.graph", version 1).
nlohmann::json graphJson(const Graph& graph);

// The document printed by the JSON library; indent -1 is compact. Invalid UTF-8 becomes U+FFFD.
std::string graphToJson(const Graph& graph, int indent);

class StoredValue;

// Reads a graph document; throws the reader's messages as StoredJsonError, every one about a
// member naming its place in the document. Node ids are kept as read.
Graph graphFromJsonValue(const nlohmann::json& value);
// The same for a document that stands inside another, whose places are named from that one's top
// ("graph.nodes[0].id").
Graph graphFromStoredValue(const StoredValue& value);

// Parses and reads a graph document; on failure no graph and, when given, `error` gets the text.
std::optional<Graph> graphFromJson(std::string_view text, std::string* error = nullptr);

// One stored parameter and back; paramFromJson throws like graphFromJsonValue, its sentences
// naming the places from `where` (as "nodes[0].params.size"), or from the parameter itself.
nlohmann::json paramToJson(const ParamValue& param);
ParamValue paramFromJson(const nlohmann::json& value, const std::string& where = std::string());

// A member read as a number: 0 when `value` is not an object, the key is missing or null;
// non-finite numbers read as 0; any other value is refused.
double numberIn(const nlohmann::json& value, const char* key);

// An array of numbers (null elements as 0), or no numbers for null; anything else is refused.
std::vector<double> numbersFrom(const nlohmann::json& value);

}  // namespace nuvrel
