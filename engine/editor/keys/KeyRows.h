#pragma once

// The rows of the keyframe panel under one node: one per keyed setting, one for a roto shape, and
// labels made distinct where two rows would read the same.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/editor/keys/KeyEditContext.h"
#include "engine/editor/keys/KeyWriting.h"

namespace nuvrel::editor {

struct KeyRow {
  // Null for the shape row and for rows read from the stored graph.
  Param* param = nullptr;
  // Null for rows read from the stored graph: they show their keys but take no edits.
  EffectInstance* instance = nullptr;
  std::string key;
  std::string label;
  // Shape keys have empty values.
  KeyMap keys;
  bool shape = false;
  EaseMap eases;
};

// The texts a row's label is made from.
struct KeyRowLabelInput {
  std::string id;
  std::string label;
  std::string group;
  // " master" for a master control, else empty.
  std::string suffix;
};

// One label per input, in input order: the label (the id when empty), then, for labels still
// shared with another row, the suffix, then the group in parentheses, then the id in parentheses.
std::vector<std::string> keyRowLabels(const std::vector<KeyRowLabelInput>& inputs);

// The node's rows in display order, with their labels: from its live instances when it has one,
// else from its stored values.
std::vector<KeyRow> keyRowsOf(const KeyEditContext& ctx, const Node& node);

// The live instance behind a row key of a node, and in `name` the setting to look up in it.
EffectInstance* keyRowInstance(const KeyEditContext& ctx, std::uint32_t node, const std::string& rowKey,
                               std::string* name);

}  // namespace nuvrel::editor
