#pragma once

#include <imgui.h>

struct ImFontBuilderIO;

namespace nuvrel::editor {

// A font atlas builder for a UI that is never shown: every glyph gets the rectangle, texture
// coordinates, offsets and advance that ImGui's own builder gives it, and fonts their sizes and
// metrics, so text is laid out and drawn exactly as in the window; but no glyph is rasterized, so
// the atlas texture stays blank. Building the editor's fonts this way takes a small fraction of
// the time. Set it as an atlas's FontBuilderIO before the atlas is built.
const ImFontBuilderIO* fontAtlasWithoutPixels();

}  // namespace nuvrel::editor
