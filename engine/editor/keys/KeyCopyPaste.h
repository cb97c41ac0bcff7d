#pragma once

// Keys copied from one node as clipboard text and pasted into another at the current frame, and
// keying every setting of a node at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/editor/keys/KeyEditContext.h"

namespace nuvrel::editor {

// The clipboard text of the selected keys of one node, times relative to the earliest of them;
// nothing, with a notice saying why, when there is nothing to copy.
std::optional<std::string> copySelectedKeys(const KeyEditContext& ctx);
// Applies clipboard text to the selected node (or the node copied from) at the current frame;
// selects what it pasted.
void pasteKeys(const KeyEditContext& ctx, std::string_view text);
// Keys every shown keyable setting, and the roto shape, of the selected node on the current frame.
void addKeyframeAll(const KeyEditContext& ctx);

// Whether a pasted key's values can go into the setting: its dimension, or for a parametric
// setting its number of curves.
bool keyValuesFit(const Param& param, const std::vector<double>& values);
// A pasted key's values made valid for the setting: choices and integers rounded, booleans 0 or 1,
// bounded settings clamped, curve points finite and in order.
std::vector<double> fitKeyValues(const Param& param, std::vector<double> values);

}  // namespace nuvrel::editor
