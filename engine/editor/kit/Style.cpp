#include "engine/editor/kit/Style.h"

#include <imgui.h>

#include <utility>

#include "engine/editor/core/EditorFonts.h"
#include "engine/editor/core/ImGuiCompat.h"

namespace nuvrel::editor {
namespace {

ImVec4 rgba(int r, int g, int b, int a = 255) {
  return ImVec4(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f);
}

void applySizes(ImGuiStyle& style, im::ExtraStyle& extra) {
  extra.FontSizeBase = kUiFontSize;
  style.DisabledAlpha = 0.45f;
  style.WindowPadding = ImVec2(8, 8);
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildRounding = 4;
  style.ChildBorderSize = 1;
  style.PopupRounding = 4;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(7, 4);
  style.FrameRounding = 3;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(8, 5);
  style.ItemInnerSpacing = ImVec2(6, 4);
  style.CellPadding = ImVec2(6, 3);
  style.IndentSpacing = 14;
  style.ScrollbarSize = 10;
  style.ScrollbarRounding = 4;
  style.GrabMinSize = 9;
  style.GrabRounding = 2;
  style.TabRounding = 3;
  style.SelectableTextAlign = ImVec2(0, 0.5f);
  extra.SeparatorTextBorderSize = 1;
  extra.SeparatorTextAlign = ImVec2(0, 0.5f);
  extra.SeparatorTextPadding = ImVec2(0, 4);
}

void applyColours(ImVec4* c, im::ExtraStyle& extra) {
  c[ImGuiCol_Text] = rgba(214, 214, 214);
  c[ImGuiCol_TextDisabled] = rgba(152, 152, 152);
  c[ImGuiCol_WindowBg] = rgba(29, 29, 29);
  c[ImGuiCol_ChildBg] = rgba(35, 35, 35);
  c[ImGuiCol_PopupBg] = rgba(44, 44, 44);
  c[ImGuiCol_Border] = rgba(58, 58, 58);
  c[ImGuiCol_BorderShadow] = rgba(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = rgba(27, 27, 27);
  c[ImGuiCol_FrameBgHovered] = rgba(32, 32, 32);
  c[ImGuiCol_FrameBgActive] = rgba(36, 36, 36);
  c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = c[ImGuiCol_TitleBgCollapsed] = rgba(29, 29, 29);
  c[ImGuiCol_MenuBarBg] = rgba(35, 35, 35);
  c[ImGuiCol_ScrollbarBg] = rgba(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = rgba(64, 64, 64);
  c[ImGuiCol_ScrollbarGrabHovered] = rgba(82, 82, 82);
  c[ImGuiCol_ScrollbarGrabActive] = rgba(98, 98, 98);
  c[ImGuiCol_CheckMark] = rgba(110, 178, 245);
  c[ImGuiCol_SliderGrab] = rgba(45, 140, 235);
  c[ImGuiCol_SliderGrabActive] = rgba(74, 160, 242);
  c[ImGuiCol_Button] = rgba(56, 56, 56);
  c[ImGuiCol_ButtonHovered] = rgba(66, 66, 66);
  c[ImGuiCol_ButtonActive] = rgba(76, 76, 76);
  c[ImGuiCol_Header] = rgba(45, 140, 235, 80);
  c[ImGuiCol_HeaderHovered] = rgba(255, 255, 255, 18);
  c[ImGuiCol_HeaderActive] = rgba(45, 140, 235, 110);
  c[ImGuiCol_Separator] = rgba(52, 52, 52);
  c[ImGuiCol_SeparatorHovered] = rgba(45, 140, 235, 170);
  c[ImGuiCol_SeparatorActive] = rgba(45, 140, 235);
  c[ImGuiCol_ResizeGrip] = rgba(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = rgba(45, 140, 235, 170);
  c[ImGuiCol_ResizeGripActive] = rgba(45, 140, 235);
  c[ImGuiCol_TabHovered] = rgba(32, 32, 32);
  c[ImGuiCol_Tab] = rgba(35, 35, 35);
  c[im::Col_TabSelected] = rgba(43, 43, 43);
  c[ImGuiCol_TableHeaderBg] = rgba(43, 43, 43);
  c[ImGuiCol_TableBorderStrong] = rgba(58, 58, 58);
  c[ImGuiCol_TableBorderLight] = rgba(52, 52, 52);
  c[ImGuiCol_TableRowBg] = rgba(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = rgba(255, 255, 255, 6);
  extra.Colors[im::ExtraCol_TextLink] = rgba(110, 178, 245);
  c[ImGuiCol_TextSelectedBg] = rgba(45, 140, 235, 90);
  c[ImGuiCol_DragDropTarget] = rgba(45, 140, 235);
  c[im::Col_NavCursor] = rgba(45, 140, 235);
  c[ImGuiCol_NavWindowingHighlight] = rgba(45, 140, 235);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.45f);
}

}  // namespace

void applyEditorStyle() {
  ImGuiIO& io = ImGui::GetIO();
  io.FontDefault = addEditorFonts(*io.Fonts);
  // A freshly made style carries ImGui's dark colours; every value not set below keeps ImGui's.
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  im::ExtraStyle& extra = im::extraStyle();
  extra = im::ExtraStyle();
  applySizes(style, extra);
  applyColours(style.Colors, extra);
}

namespace ui {

ImFont* boldFont() { return findFont(kBoldFontName); }

BoldScope::BoldScope() { im::pushFont(boldFont(), ImGui::GetFontSize()); }
BoldScope::~BoldScope() { im::popFont(); }

FontScope::FontScope(float scale, bool bold) {
  ImFont* face = bold ? boldFont() : ImGui::GetIO().FontDefault;
  im::pushFont(face, scale * im::extraStyle().FontSizeBase);
}
FontScope::~FontScope() { im::popFont(); }

void applyNodeEditorStyle(NodeEditorStyle& style) {
  style.GridSpacing = 24;
  style.NodeCornerRounding = 4;
  style.NodePadding = ImVec2(12, 6);
  style.NodeBorderThickness = 1;
  style.LinkThickness = 2.25f;
  style.LinkHoverDistance = 8;
  style.PinCircleRadius = 7;
  style.PinQuadSideLength = 12;
  style.PinTriangleSideLength = 13;
  style.PinLineThickness = 2;
  style.PinHoverRadius = 16;
  style.Flags = NodeStyleFlags_NodeOutline | NodeStyleFlags_GridLines;
  const std::pair<NodeCol, ImU32> colours[] = {
      {NodeCol_NodeBackground, IM_COL32(42, 42, 42, 255)},
      {NodeCol_NodeBackgroundHovered, IM_COL32(46, 46, 46, 255)},
      {NodeCol_NodeBackgroundSelected, IM_COL32(48, 48, 48, 255)},
      {NodeCol_NodeOutline, IM_COL32(64, 64, 64, 255)},
      {NodeCol_TitleBar, IM_COL32(64, 64, 64, 255)},
      {NodeCol_TitleBarHovered, IM_COL32(74, 74, 74, 255)},
      {NodeCol_TitleBarSelected, IM_COL32(80, 80, 80, 255)},
      {NodeCol_Link, IM_COL32(140, 140, 140, 255)},
      {NodeCol_LinkHovered, IM_COL32(192, 192, 192, 255)},
      {NodeCol_LinkSelected, IM_COL32(45, 140, 235, 255)},
      {NodeCol_Pin, IM_COL32(184, 184, 184, 255)},
      {NodeCol_PinHovered, IM_COL32(74, 160, 242, 255)},
      {NodeCol_BoxSelector, IM_COL32(45, 140, 235, 30)},
      {NodeCol_BoxSelectorOutline, IM_COL32(45, 140, 235, 170)},
      {NodeCol_GridBackground, IM_COL32(27, 27, 27, 255)},
      {NodeCol_GridLine, IM_COL32(255, 255, 255, 9)},
      {NodeCol_GridLinePrimary, IM_COL32(255, 255, 255, 16)},
      {NodeCol_MiniMapBackground, IM_COL32(20, 20, 20, 200)},
      {NodeCol_MiniMapBackgroundHovered, IM_COL32(20, 20, 20, 235)},
      {NodeCol_MiniMapOutline, IM_COL32(58, 58, 58, 200)},
      {NodeCol_MiniMapOutlineHovered, IM_COL32(58, 58, 58, 255)},
      {NodeCol_MiniMapNodeBackground, IM_COL32(90, 90, 90, 200)},
      {NodeCol_MiniMapNodeBackgroundHovered, IM_COL32(130, 130, 130, 255)},
      {NodeCol_MiniMapNodeBackgroundSelected, IM_COL32(45, 140, 235, 255)},
      {NodeCol_MiniMapNodeOutline, IM_COL32(120, 120, 120, 120)},
      {NodeCol_MiniMapLink, IM_COL32(140, 140, 140, 160)},
      {NodeCol_MiniMapLinkSelected, IM_COL32(45, 140, 235, 255)},
      {NodeCol_MiniMapCanvas, IM_COL32(255, 255, 255, 14)},
      {NodeCol_MiniMapCanvasOutline, IM_COL32(255, 255, 255, 90)},
  };
  for (const auto& [slot, colour] : colours) style.Colors[slot] = colour;
}

}  // namespace ui
}  // namespace nuvrel::editor
