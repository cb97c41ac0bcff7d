#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Graph.h"

namespace nuvrel {

// The most graph text a compressed blob may inflate to: the clipboards' bound, far above any real
// graph. A few kilobytes of deflate could otherwise claim gigabytes. A longer text is written
// plain, so that every graph written reads back.
inline constexpr std::size_t kMaxInflatedGraphBytes = 16777216;

// The text stored in the effect: "NUVREL1:" + Base64 of the compact graph JSON, or, when that is
// longer than `maxLength`, "NUVREL2:" + Base64 of the zlib-compressed text if that is shorter.
// Equal graphs give identical texts.
std::string encodeStateBlob(const Graph& graph, std::size_t maxLength);

// The graph JSON text either form holds, not yet read as a graph. On failure nothing and, when
// given, `error`.
std::optional<std::string> stateBlobText(std::string_view blob, std::string* error = nullptr);

// Graph JSON as a graph file is read, whichever form held it (JSON or either blob): nodes of id 0
// are given ids of their own (settleStoredGraph), and the graph is then refused when it breaks a
// rule of the graph model, with that sentence in `error` and `breaksRule` set, or when it does not
// read, with the reader's text.
std::optional<Graph> readStoredGraph(std::string_view json, std::string* error = nullptr,
                                     bool* breaksRule = nullptr);

// Reads either form of an effect's stored graph: node ids come back unique (nodes sharing an id
// are given ids of their own), and a graph that breaks another rule of the graph model is refused
// as readStoredGraph refuses it. On failure no graph and, when given, `error`.
std::optional<Graph> decodeStateBlob(std::string_view blob, std::string* error = nullptr,
                                     bool* breaksRule = nullptr);

}  // namespace nuvrel
