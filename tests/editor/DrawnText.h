#pragma once

// What a user reads: the glyphs of every text drawn in a UI frame, tooltips and popups included,
// read back from the frame's draw data (a glyph is a quad over its rectangle of the font atlas); and
// the panel windows of the editor by the name they were begun with.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/editor/core/HeadlessUi.h"

namespace nuvrel::editor::testing {

// Text without its white space, which draws no glyph: compare texts through this.
inline std::string withoutSpaces(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t') out += c;
  return out;
}

// The glyphs `list` drew, appended to `text` in drawing order and UTF-8 (`colours` gets each
// byte's colour when given).
inline void appendGlyphs(const ImDrawList& list, std::string& text, std::vector<ImU32>* colours) {
  std::map<std::pair<float, float>, const ImFontGlyph*> atCorner;
  for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    for (const ImFontGlyph& glyph : font->Glyphs)
      if (glyph.Visible) atCorner[{glyph.U0, glyph.V0}] = &glyph;
  const ImVector<ImDrawVert>& v = list.VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i) {
    const auto found = atCorner.find({v[i].uv.x, v[i].uv.y});
    if (found == atCorner.end()) continue;
    const ImFontGlyph& g = *found->second;
    if (v[i + 1].uv.x != g.U1 || v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1 || v[i + 3].uv.y != g.V1)
      continue;
    char utf8[5] = {};
    ImTextCharToUtf8(utf8, g.Codepoint);
    text += utf8;
    if (colours) colours->resize(text.size(), v[i].col);
    i += 3;
  }
}

// The glyphs the last rendered frame drew, in drawing order and UTF-8, without white space. A glyph
// the clip rectangle cut, in part or whole (text cut off at a panel's edge), is not there. `colours`, when
// given, gets each byte's glyph colour.
inline std::string drawnGlyphs(std::vector<ImU32>* colours = nullptr) {
  std::string text;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
    appendGlyphs(*data->CmdLists[l], text, colours);
  return text;
}

// One more frame of `draw` on `ui`, and the glyphs it drew.
inline std::string drawnText(HeadlessUi& ui, const std::function<void()>& draw) {
  ui.frame(draw);
  return drawnGlyphs();
}

// The colour the last rendered frame drew `text` in (white space left out), by its first glyph;
// nothing when the text was not drawn.
inline std::optional<ImU32> drawnColour(const std::string& text) {
  std::vector<ImU32> colours;
  const std::size_t at = drawnGlyphs(&colours).find(withoutSpaces(text));
  if (at == std::string::npos) return std::nullopt;
  return colours[at];
}

// The window drawn last frame whose name has `id` after its last slash (a child's name is its
// parent's, "/", the id and a number); null when there is none.
inline ImGuiWindow* drawnWindow(const std::string& id) {
  for (ImGuiWindow* window : GImGui->Windows) {
    const std::string name = window->Name;
    const std::size_t slash = name.rfind('/');
    if (window->Active && slash != std::string::npos && name.find(id, slash) != std::string::npos)
      return window;
  }
  return nullptr;
}

// The glyphs the window drawn last frame under `id` (as drawnWindow finds it) drew itself, its
// children's left out; empty when there is no such window.
inline std::string drawnGlyphsIn(const std::string& id) {
  std::string text;
  if (const ImGuiWindow* window = drawnWindow(id); window != nullptr && window->DrawList != nullptr)
    appendGlyphs(*window->DrawList, text, nullptr);
  return text;
}

}  // namespace nuvrel::editor::testing
