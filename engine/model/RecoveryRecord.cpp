#include "engine/model/RecoveryRecord.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/StoredJson.h"

namespace nuvrel {

namespace {

using nlohmann::json;

std::optional<RecoveryRecord> fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return std::nullopt;
}

}  // namespace

std::string recoveryToJson(const RecoveryRecord& record) {
  json text = json::object();
  text["graph"] = graphJson(record.graph);
  text["key"] = record.key;
  text["nodes"] = record.nodes;
  if (!record.okAt.empty()) text["okAt"] = record.okAt;
  text["quenmarkRecovery"] = 1;
  text["time"] = record.time;
  return storedJsonText(text);
}

std::optional<RecoveryRecord> recoveryFromJson(std::string_view text, std::string* error) {
  if (jsonNestsDeeperThan(text, kStoredJsonDepth))
    return fail(error, "not an Zelvo recovery file (nested too deeply)");
  try {
    const json document = parseStoredJson(text);
    if (!document.is_object() || !document.contains("quenmarkRecovery"))
      return fail(error, "not an Zelvo recovery file");
    const StoredValue top(document);
    if (top.member("quenmarkRecovery").whole<std::int64_t>() >= 2)
      return fail(error, "recovery file written by a newer Zelvo");
    RecoveryRecord record;
    record.key = top.member("key").text();
    if (const StoredValue time = top.member("time"); time.present()) record.time = time.text();
    if (const StoredValue okAt = top.member("okAt"); okAt.present()) record.okAt = okAt.text();
    if (const StoredValue nodes = top.member("nodes"); nodes.present())
      record.nodes = nodes.whole<std::int32_t>();
    record.graph = graphFromStoredValue(top.member("graph"));
    // Read as a graph file is: nodes of id 0 renumbered, then the graph judged. A record that
    // breaks a rule still reads, so that the scan can offer it with the reason it can't be restored.
    record.refusal = settleStoredGraph(record.graph, RepeatedIds::Keep, "graph.");
    return record;
  } catch (const std::exception& e) {
    return fail(error, e.what());
  }
}

}  // namespace nuvrel
