#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/model/Graph.h"

namespace nuvrel {

// What one recovery file holds: the graph being edited, which effect it belongs to, when it was
// written and, once the user pressed OK, when that was.
struct RecoveryRecord {
  std::string key;
  std::string time;
  std::string okAt;        // empty until the graph was saved with OK
  std::int32_t nodes = 0;  // effect nodes in `graph`
  Graph graph;
  // Read, not written: why the graph as read can't be restored (a rule of the graph model it
  // breaks, in the words every reader of a stored graph uses); empty when it can.
  std::string refusal;
};

// The record's JSON text ("quenmarkRecovery" 1); "okAt" is left out while it is empty.
std::string recoveryToJson(const RecoveryRecord& record);

// No value, with a message in `error` (which is only written on failure), for a text that is no
// recovery record, comes from a newer Zelvo, or whose members or graph cannot be read.
std::optional<RecoveryRecord> recoveryFromJson(std::string_view text, std::string* error = nullptr);

// A recovery record is a graph that fits a state blob, written as JSON: far below this.
constexpr std::size_t kRecoveryFileLimit = std::size_t(64) << 20;

}  // namespace nuvrel
