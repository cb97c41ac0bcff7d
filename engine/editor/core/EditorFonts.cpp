#include "engine/editor/core/EditorFonts.h"

#include <cstdio>
#include <cstring>

namespace nuvrel::editor {
namespace {

// Multiples of the base size the editor's texts use: headings at 1.15 and 1.25, and the graph
// zoom's range, which draws node titles from half to twice the size.
constexpr float kBakedScales[] = {1.0f, 0.5f, 0.75f, 1.15f, 1.25f, 1.5f, 2.0f};

// Latin with its first extension (names in European projects), general punctuation (dashes, the
// ellipsis), arrows, the minus sign and the marks the editor's texts contain.
const ImWchar kGlyphRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2190,
                                0x21FF, 0x2212, 0x2212, 0x2713, 0x2715, 0};

ImFont* addFace(ImFontAtlas& atlas, const unsigned char* data, unsigned int size, const char* name,
                float pixels) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  std::snprintf(config.Name, sizeof(config.Name), "%s", name);
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), int(size), pixels, &config,
                                    kGlyphRanges);
}

}  // namespace

ImFont* findFont(const char* name) {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    if (std::strcmp(font->GetDebugName(), name) == 0) return font;
  }
  return nullptr;
}

ImFont* addEditorFonts(ImFontAtlas& atlas) {
  for (ImFont* font : atlas.Fonts) {
    if (std::strcmp(font->GetDebugName(), kRegularFontName) == 0) return font;
  }
  ImFont* regular = nullptr;
  for (float scale : kBakedScales) {
    ImFont* added = addFace(atlas, kQuenmarkInterRegular, kQuenmarkInterRegular_size, kRegularFontName,
                            kUiFontSize * scale);
    if (regular == nullptr) regular = added;
  }
  for (float scale : kBakedScales) {
    addFace(atlas, kQuenmarkInterSemiBold, kQuenmarkInterSemiBold_size, kBoldFontName, kUiFontSize * scale);
  }
  return regular;
}

}  // namespace nuvrel::editor
