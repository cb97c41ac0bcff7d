#pragma once

// Every way a graph's JSON text is read back: as graph JSON, as a graph file, inside either form
// of a state blob, as the graph of a recovery record and as pasted nodes. They share one parser
// and one graph reader, so a rule of either must hold for all of them: tests run their cases
// over this table.

#include <zlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/GraphJson.h"
#include "engine/model/NodeClipboard.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/model/StateBlob.h"

namespace nuvrel::testing {

inline std::string lengthBytes(std::uint32_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out;
}

// zlib at level 6 as the compressed form stores it, made here with zlib directly.
inline std::string zlibCompress(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                uLong(text.size()), 6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

inline std::string compressedBlob(const std::string& payload) { return "NUVREL2:" + base64Encode(payload); }

// The compressed form of `text`, made without the blob writer.
inline std::string referenceForm2(const std::string& text) {
  return compressedBlob(lengthBytes(std::uint32_t(text.size())) + zlibCompress(text));
}

struct StoredGraphReader {
  const char* what;
  std::function<std::optional<Graph>(const std::string& json, std::string* error)> read;
  // Whether a refusal is the graph reader's sentence alone; pasting says it inside a sentence of
  // its own.
  bool says = true;
  // Where the graph stands in what the reader reads, in front of every place its sentences name.
  const char* prefix = "";
};

inline std::vector<StoredGraphReader> storedGraphReaders() {
  return {
      {"graph JSON", [](const std::string& json, std::string* error) { return graphFromJson(json, error); }},
      {"a graph file's JSON",
       [](const std::string& json, std::string* error) { return readStoredGraph(json, error); }},
      {"a plain blob",
       [](const std::string& json, std::string* error) {
         return decodeStateBlob("NUVREL1:" + base64Encode(json), error);
       }},
      {"a compressed blob", [](const std::string& json,
                               std::string* error) { return decodeStateBlob(referenceForm2(json), error); }},
      {"a recovery record",
       [](const std::string& json, std::string* error) -> std::optional<Graph> {
         const std::optional<RecoveryRecord> record =
             recoveryFromJson(R"({"quenmarkRecovery":1,"key":"k","graph":)" + json + "}", error);
         // A record whose graph breaks a rule reads, to be offered with the reason it can't be
         // restored: that reason is this reader's refusal.
         if (record && !record->refusal.empty()) {
           if (error) *error = record->refusal;
           return std::nullopt;
         }
         return record ? std::optional<Graph>(record->graph) : std::nullopt;
       },
       true, "graph."},
      {"pasted nodes",
       [](const std::string& json, std::string* error) -> std::optional<Graph> {
         const std::optional<NodeClipboard> pasted =
             nodesFromClipboard(R"({"quenmarkNodes":1,"graph":)" + json + "}", error);
         return pasted ? std::optional<Graph>(pasted->graph) : std::nullopt;
       },
       false, "graph."},
  };
}

}  // namespace nuvrel::testing
