// On-screen handles of the built-in nodes over the viewer's picture.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::drawViewerOverlays(int) {}

}  // namespace nuvrel::editor
