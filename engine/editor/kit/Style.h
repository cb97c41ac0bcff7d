#pragma once

#include <imgui.h>

namespace nuvrel::editor {

// Sets up the current ImGui context for the editor: the UI fonts (the regular face becomes the
// default font) and the editor's style and colours over ImGui's freshly made dark style.
void applyEditorStyle();

namespace ui {

// The kit's palette besides the style colours.
inline constexpr ImU32 kLightText = IM_COL32(214, 214, 214, 255);
inline constexpr ImU32 kMutedGrey = IM_COL32(152, 152, 152, 255);  // hints, secondary text, chevrons
inline constexpr ImU32 kSubtitleGrey = IM_COL32(186, 186, 186, 255);
inline constexpr ImU32 kBright = IM_COL32(240, 240, 240, 255);  // hovered icons, selected tab titles
inline constexpr ImU32 kAccent = IM_COL32(45, 140, 235, 255);
inline constexpr ImU32 kAccentHovered = IM_COL32(74, 160, 242, 255);
inline constexpr ImU32 kAccentPressed = IM_COL32(36, 118, 201, 255);
inline constexpr ImU32 kLightAccent = IM_COL32(110, 178, 245, 255);  // link texts, active icons
inline constexpr ImU32 kErrorText = IM_COL32(255, 112, 98, 255);     // what failed, said where it failed
inline constexpr ImU32 kPanelBackground = IM_COL32(35, 35, 35, 255);
inline constexpr ImU32 kWindowBackground = IM_COL32(29, 29, 29, 255);

// The semibold face, or null without a context or without the editor's fonts.
ImFont* boldFont();

// The bold face at the current size for the scope's life (the current face when it is missing).
class BoldScope {
 public:
  BoldScope();
  ~BoldScope();
  BoldScope(const BoldScope&) = delete;
  BoldScope& operator=(const BoldScope&) = delete;
};

// The bold or the default face at `scale` × the base font size for the scope's life.
class FontScope {
 public:
  FontScope(float scale, bool bold);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

// The node-graph view's looks, kept here beside the rest of the editor's style; the graph's own
// node layer draws with them.
enum NodeCol : int {
  NodeCol_NodeBackground,
  NodeCol_NodeBackgroundHovered,
  NodeCol_NodeBackgroundSelected,
  NodeCol_NodeOutline,
  NodeCol_TitleBar,
  NodeCol_TitleBarHovered,
  NodeCol_TitleBarSelected,
  NodeCol_Link,
  NodeCol_LinkHovered,
  NodeCol_LinkSelected,
  NodeCol_Pin,
  NodeCol_PinHovered,
  NodeCol_BoxSelector,
  NodeCol_BoxSelectorOutline,
  NodeCol_GridBackground,
  NodeCol_GridLine,
  NodeCol_GridLinePrimary,
  NodeCol_MiniMapBackground,
  NodeCol_MiniMapBackgroundHovered,
  NodeCol_MiniMapOutline,
  NodeCol_MiniMapOutlineHovered,
  NodeCol_MiniMapNodeBackground,
  NodeCol_MiniMapNodeBackgroundHovered,
  NodeCol_MiniMapNodeBackgroundSelected,
  NodeCol_MiniMapNodeOutline,
  NodeCol_MiniMapLink,
  NodeCol_MiniMapLinkSelected,
  NodeCol_MiniMapCanvas,
  NodeCol_MiniMapCanvasOutline,
  NodeCol_COUNT
};

enum NodeStyleFlags : int {
  NodeStyleFlags_None = 0,
  NodeStyleFlags_NodeOutline = 1 << 0,
  NodeStyleFlags_GridLines = 1 << 2,
  NodeStyleFlags_GridLinesPrimary = 1 << 3,
  NodeStyleFlags_GridSnapping = 1 << 4,
};

struct NodeEditorStyle {
  float GridSpacing = 24.0f;
  float NodeCornerRounding = 4.0f;
  ImVec2 NodePadding{8.0f, 8.0f};
  float NodeBorderThickness = 1.0f;
  float LinkThickness = 3.0f;
  float LinkLineSegmentsPerLength = 0.1f;
  float LinkHoverDistance = 10.0f;
  float PinCircleRadius = 4.0f;
  float PinQuadSideLength = 7.0f;
  float PinTriangleSideLength = 9.5f;
  float PinLineThickness = 1.0f;
  float PinHoverRadius = 10.0f;
  float PinOffset = 0.0f;
  ImVec2 MiniMapPadding{8.0f, 8.0f};
  ImVec2 MiniMapOffset{4.0f, 4.0f};
  int Flags = NodeStyleFlags_NodeOutline | NodeStyleFlags_GridLines;
  ImU32 Colors[NodeCol_COUNT] = {};
};

// Writes the editor's node sizes and colours into `style`; the segment density, pin offset and
// mini-map placement keep what they were.
void applyNodeEditorStyle(NodeEditorStyle& style);

}  // namespace ui
}  // namespace nuvrel::editor
