#pragma once

#include <imgui.h>

namespace nuvrel::editor {

// The UI typeface, compiled into the engine.
extern const unsigned char kQuenmarkInterRegular[];
extern const unsigned int kQuenmarkInterRegular_size;
extern const unsigned char kQuenmarkInterSemiBold[];
extern const unsigned int kQuenmarkInterSemiBold_size;

inline constexpr const char* kRegularFontName = "Inter Regular (Zelvo)";
inline constexpr const char* kBoldFontName = "Inter SemiBold (Zelvo)";
inline constexpr float kUiFontSize = 14.0f;

// Adds both faces to the atlas at every size the editor draws text in, each bake under its face's
// name; the first font of each name is the 14-pixel one. Does nothing when the atlas already
// holds the regular face. Returns the regular 14-pixel font.
ImFont* addEditorFonts(ImFontAtlas& atlas);

// The first atlas font whose name (its first source's name) is `name`, or null.
ImFont* findFont(const char* name);

}  // namespace nuvrel::editor
