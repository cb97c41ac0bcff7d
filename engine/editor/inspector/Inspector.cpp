// The inspector: the selected node's parameters, grouped as the plug-in describes them.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::drawParams() {}

void GraphEditor::restoreHoverPreview() {}

bool GraphEditor::inspectorEditInProgress() const { return false; }

}  // namespace nuvrel::editor
