// Roto shapes drawn and edited over the viewer.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

bool GraphEditor::rotoEditInProgress() const { return false; }

}  // namespace nuvrel::editor
