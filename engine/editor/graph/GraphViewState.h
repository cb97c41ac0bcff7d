#pragma once

// What the node graph panel keeps between frames besides the editor's shared members: placement
// caches, this frame's rows and pins, zoom and fit bookkeeping, node titles, wires in the hand and
// the notice over the graph.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Style.h"
#include "engine/editor/nodes/NodeEditor.h"
#include "engine/model/Graph.h"

namespace nuvrel::editor {

// Pins of node n are n × 64 + k: k 0..61 its input rows, 62 the data output, 63 the picture output.
inline constexpr int kPinsPerNode = 64;
inline constexpr int kInputRowLimit = 62;
inline constexpr int kDataOutput = 62;
inline constexpr int kPictureOutput = 63;
inline constexpr nodes::Id pinId(std::uint32_t node, int k) { return nodes::Id(node) * kPinsPerNode + k; }
inline constexpr std::uint32_t pinNode(nodes::Id pin) { return std::uint32_t(pin / kPinsPerNode); }
inline constexpr int pinIndex(nodes::Id pin) { return int(pin % kPinsPerNode); }
inline constexpr bool isOutputPin(nodes::Id pin) { return pinIndex(pin) >= kDataOutput; }

// Data pins, rows and wires are orange; picture wires in the hand take the accent blue.
inline constexpr ImU32 kDataColour32 = IM_COL32(255, 158, 64, 255);
inline constexpr ImU32 kDataHovered32 = IM_COL32(255, 198, 104, 255);
// A row for a clip the plug-in does not have, and its pin, are red.
inline constexpr ImU32 kMissingColour32 = IM_COL32(255, 112, 98, 255);
inline constexpr ImU32 kMissingHovered32 = IM_COL32(255, 152, 138, 255);

// The display's scale: sizes that follow it are multiplied by it.
inline float graphUiScale() { return im::extraStyle().FontScaleDpi; }

// The mini-map takes this share of the panel's width and height, in a corner of it, on panels at
// least kMiniMapFromWidth points (times the display's scale) wide.
inline constexpr float kMiniMapFraction = 0.12f;
inline constexpr float kMiniMapFromWidth = 500.0f;

// One input row of a node as drawn this frame (screen coordinates).
struct InputRow {
  std::uint32_t node = 0;
  std::uint32_t k = 0;
  std::string clip;
  bool data = false;
  bool connected = false;
  // The plug-in has no such clip: the row is there only to show (and take off) the wire into it.
  bool missing = false;
  ImVec2 min{0.0f, 0.0f}, max{0.0f, 0.0f};
  ImVec2 pin{0.0f, 0.0f};
};

// What a node's input rows were made from: its kind and its instance (which fixes the plug-in's
// clips and data inputs), and the clips its edges go into that the plug-in lacks. The rows are made
// again only when one of these changed.
struct InputClipSource {
  NodeKind kind = NodeKind::Effect;
  const void* instance = nullptr;
  const void* plugin = nullptr;
  std::string context;
  std::size_t clipCount = 0;
  std::size_t paramCount = 0;
  std::vector<std::string> own;
  std::vector<std::string> extra;
  std::vector<std::string> extraNow;
  bool listed = false;
  std::uint64_t pass = 0;
};

// What a node's title is made of (GraphTitles.cpp).
struct TitleInputs {
  std::uint32_t id = 0;
  NodeKind kind = NodeKind::Effect;
  std::string name;
  std::string label;
  std::string plugin;
};

struct GraphViewState {
  // ---- placement and this frame's geometry
  std::set<std::uint32_t> placedNodes;
  std::map<std::uint32_t, ImVec2> placedGridPos;
  float appliedScale = 1.0f;
  ImVec2 canvasOrigin{0.0f, 0.0f};
  ImVec2 panelSize{900.0f, 600.0f};
  nodes::MiniMapLocation miniMapCorner = nodes::MiniMapLocation::BottomRight;
  std::vector<InputRow> inputRows;
  std::vector<Edge> linkEdges;
  std::map<nodes::Id, ImVec2> outputPinPos;
  std::map<std::uint32_t, ImVec2> titleCentre;
  nodes::Id hoveredPin = -1;
  bool graphHovered = false;
  bool baseNodeStyleSaved = false;
  ui::NodeEditorStyle baseNodeStyle;

  // ---- zoom and fit
  float wheelZoom = 1.0f;
  float pendingZoom = 0.0f;
  ImVec2 zoomAnchor{0.0f, 0.0f};
  bool fitRequested = false;
  ImVec2 lastPanelSize{0.0f, 0.0f};
  bool allInView = true;
  double resizeTime = -1.0;
  int fitFrames = 0;

  // ---- input rows: per node what its list in GraphEditor::inputClipLists was made from
  std::unordered_map<std::uint32_t, InputClipSource> clipSources;
  std::uint64_t clipPass = 0;

  // ---- titles: per node its title and its numbered label
  std::map<std::uint32_t, std::pair<std::string, std::string>> titleCache;
  // What the titles were made of, in the graph's order then, to tell which nodes an edit touched.
  std::vector<TitleInputs> titleInputs;
  // Per title the nodes that have it and the number each one's label took (0: the title alone).
  std::unordered_map<std::string, std::map<std::uint32_t, int>> titleGroups;

  // ---- wires in the hand
  bool heldWire = false;
  Edge heldEdge;
  bool pinPickUp = false;
  Edge pickedEdge;
  nodes::Id linkDragPin = -1;
  std::uint32_t previewNode = 0;
  std::uint32_t selectionActedOn = 0;

  // ---- the notice over the graph (node operations)
  std::string notice;
  double noticeUntil = 0.0;
};

}  // namespace nuvrel::editor
