#pragma once

// The node layer's state, shared by its two sources (submission and the canvas's end of frame).

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/editor/nodes/NodeEditor.h"

namespace nuvrel::editor::nodes {

struct PinState {
  Id id = 0;
  Id node = 0;
  bool output = false;
  PinShape shape = PinShape::CircleFilled;
  ImVec2 pos{0.0f, 0.0f};
  ImU32 colour = 0, hovered = 0;
};

struct NodeState {
  ImVec2 gridPos{0.0f, 0.0f};
  ImVec2 size{0.0f, 0.0f};
  // Screen rectangle and title bar bottom as laid out this frame.
  ImVec2 min{0.0f, 0.0f};
  ImVec2 max{0.0f, 0.0f};
  bool hasTitle = false;
  float titleBottom = 0.0f;
  // The looks in force when the node began.
  ImU32 background = 0, backgroundHovered = 0, backgroundSelected = 0, outline = 0;
  ImU32 title = 0, titleHovered = 0, titleSelected = 0;
  float rounding = 0.0f;
  float border = 0.0f;
  ImVec2 padding{0.0f, 0.0f};
  int slot = 0;  // draw-list channel pair
  // The frames the node was last submitted in (drawn or skipped) and last drawn in: only what
  // was submitted stays in the layer. Stamps rather than flags, so a frame need not visit every
  // node to clear them.
  std::uint64_t presentIn = 0, drawnIn = 0;
  bool inDepthOrder = false;
  // The pins as last laid out, their positions relative to `min`: a skipped node's links still
  // end where its pins were.
  std::vector<PinState> laidOutPins;
};

struct LinkState {
  Id id = 0;
  int from = 0, to = 0;  // indices into the frame's pins: the output end, the input end
  ImU32 colour = 0, hovered = 0, selected = 0;
};

enum class Interaction { None, NodeDrag, LinkDrag, BoxSelect, Pan, MiniMap };

struct Context {
  ui::NodeEditorStyle style;
  Io io;
  std::vector<std::pair<ui::NodeCol, ImU32>> colourStack;
  std::vector<std::pair<StyleVar, float>> varStack;

  ImVec2 panning{0.0f, 0.0f};
  ImVec2 canvasMin{0.0f, 0.0f}, canvasMax{0.0f, 0.0f};
  ImDrawList* drawList = nullptr;
  std::uint64_t frame = 0;
  int nodeSlots = 0;
  int lastNodeCount = 0;         // nodes drawn in the last frame
  int drawnNodes = 0;            // nodes drawn so far this frame
  std::size_t presentNodes = 0;  // distinct nodes submitted so far this frame

  std::unordered_map<Id, NodeState> nodes;
  std::vector<Id> depthOrder;  // back to front
  std::vector<Id> frameNodes;  // submitted this frame, drawn or skipped, in order
  Id currentNode = 0;
  std::size_t currentNodeFirstPin = 0;

  Id pendingPin = 0;
  bool pendingOutput = false;
  PinShape pendingShape = PinShape::CircleFilled;
  ImU32 pendingColour = 0, pendingHovered = 0;
  std::vector<PinState> pins;
  // Pin id -> index into `pins`, kept from frame to frame so that thousands of pins cost no
  // allocation each frame; an entry counts only while the pin at its index has its id.
  std::unordered_map<Id, int> pinIndex;
  std::vector<LinkState> links;

  std::vector<Id> nodeSelection, linkSelection;

  // Input as it stood when the editor began.
  ImVec2 mouse{0.0f, 0.0f};
  bool canvasHovered = false;
  bool leftClicked = false, leftDown = false, middleClicked = false, middleDown = false;

  std::optional<Id> hoveredNode, hoveredPin, hoveredLink;

  Interaction interaction = Interaction::None;
  Id dragPin = 0;
  bool dragDetached = false;
  ImVec2 boxStart{0.0f, 0.0f};  // grid space

  std::optional<Id> started, destroyed;
  std::optional<std::pair<Id, bool>> dropped;  // pin, detached
  std::optional<std::pair<Id, Id>> created;

  bool miniMapOn = false;
  ImVec2 miniMin{0.0f, 0.0f}, miniMax{0.0f, 0.0f};
  bool miniHovered = false;
};

Context& ctx();
inline bool present(const Context& c, const NodeState& node) { return node.presentIn == c.frame; }
inline bool drawn(const Context& c, const NodeState& node) { return node.drawnIn == c.frame; }
// The index of this frame's pin `id` in `pins`, -1 when no such pin was submitted this frame.
inline int pinSlot(const Context& c, Id id) {
  const auto it = c.pinIndex.find(id);
  if (it == c.pinIndex.end() || it->second >= static_cast<int>(c.pins.size())) return -1;
  return c.pins[static_cast<std::size_t>(it->second)].id == id ? it->second : -1;
}
inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
inline ImVec2 operator*(ImVec2 a, float s) { return ImVec2(a.x * s, a.y * s); }
inline bool contains(ImVec2 min, ImVec2 max, ImVec2 p) {
  return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
}
// Where grid space's origin is on screen.
inline ImVec2 gridOrigin(const Context& c) { return c.canvasMin + c.panning; }
// Channels of the canvas's draw list: 0 grid and links, then a pair per node (background,
// content), then the top one for what is being dragged.
inline int backgroundChannel(int slot) { return 1 + 2 * slot; }
inline int contentChannel(int slot) { return 2 + 2 * slot; }
inline int topChannel(const Context& c) { return 1 + 2 * c.nodeSlots; }

}  // namespace nuvrel::editor::nodes
