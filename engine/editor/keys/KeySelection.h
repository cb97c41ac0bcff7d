#pragma once

// What the editor does with the selected keys: move them as one block (all or nothing), set their
// ease, delete them, select every key of a node.

#include <cstdint>

#include "engine/editor/keys/KeyEditContext.h"

namespace nuvrel::editor {

// The working copy of the selection. Keys whose node, setting or key has gone are left out.
SelectedKeys gatherSelectedKeys(const KeyEditContext& ctx);

// Moves every selected key by `delta` frames; writes nothing, with a notice, when any key would
// land within half a frame of a key that stays or off the clip.
bool moveSelectedKeys(const KeyEditContext& ctx, double delta);
void easeSelectedKeys(const KeyEditContext& ctx, int ease);
void deleteSelectedKeys(const KeyEditContext& ctx);
void selectAllKeysOfNode(const KeyEditContext& ctx, std::uint32_t node);
// The node every selected key belongs to; 0 when none or several.
std::uint32_t keySelectionNode(const KeyState& keys);

}  // namespace nuvrel::editor
