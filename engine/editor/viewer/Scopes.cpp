// The scopes panel: waveform, parade, vectorscope and histogram of the viewed picture.

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

void GraphEditor::updateScopesForSelection() {}

void GraphEditor::drawBackTab() {}

void GraphEditor::drawScopesTab(float, bool) {}

void GraphEditor::drawScopesPanel(TextureHost&) {}

void GraphEditor::releaseScopeTexture(TextureHost&) {}

void GraphEditor::toggleKeyframes() { keyframesOpen = !keyframesOpen; }

}  // namespace nuvrel::editor
