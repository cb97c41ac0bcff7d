#pragma once

namespace nuvrel::editor {

// Sets up the current ImGui context for the editor: the UI fonts (the regular face becomes the
// default font) and the style, starting from ImGui's own dark style.
void applyEditorStyle();

}  // namespace nuvrel::editor
