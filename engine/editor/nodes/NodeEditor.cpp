// Context, style and what the caller submits between beginNodeEditor and endNodeEditor: nodes,
// their title bars and pins, and links. The canvas's input and drawing are in NodeCanvas.cpp.

#include <algorithm>
#include <cassert>

#include "engine/editor/nodes/NodeEditorContext.h"

namespace nuvrel::editor::nodes {
namespace {

// Turns the caller's calls into the current context's lists for one frame. beginNode or skipNode
// places a node and enters it in the frame, the pin calls append to one pin list shared by all
// nodes, and link() resolves pin ids to indices in that list, so links come after the nodes they
// join. A drawn node is measured by ImGui groups, and its size and pins stay in its NodeState,
// from which skipNode can submit it again without drawing. The hover and link-event queries only
// read results held in the context.
Context* g_current = nullptr;

// Pushed values come back in reverse order.
template <typename Item, typename Value, typename Apply>
void popValues(std::vector<std::pair<Item, Value>>& stack, int count, Apply apply) {
  // An empty stack ends the loop, so a count of 3 with two values pushed restores two, and a count
  // of zero or less does nothing.
  for (; count > 0 && !stack.empty(); --count) {
    apply(stack.back().first, stack.back().second);
    stack.pop_back();
  }
}

// Returns a reference because push and pop both read or write the field through it. A new StyleVar
// needs a case returning its own field, or it would end up at NodeBorderThickness.
float& styleVar(ui::NodeEditorStyle& style, StyleVar item) {
  switch (item) {
    case StyleVar::NodeBorderThickness:
      break;
  }
  return style.NodeBorderThickness;
}

// Creates a default state at the grid's origin for an unknown id. References into the map stay
// valid when other nodes are added, so callers may hold them.
NodeState& nodeState(Id node) { return ctx().nodes[node]; }

// A node joins this frame's list, and the depth order the first time it is seen.
void enterFrame(Context& c, Id node, NodeState& state) {
  // Must run before the stamp below: a node submitted twice in a frame is counted once here,
  // though it enters frameNodes twice.
  if (state.presentIn != c.frame) ++c.presentNodes;
  state.presentIn = c.frame;
  if (!state.inDepthOrder) c.depthOrder.push_back(node);
  state.inDepthOrder = true;
  c.frameNodes.push_back(node);
}

// The looks are taken now and held in the pending fields until endPin. There is one such set, so
// pins cannot nest.
void beginPin(Id pin, PinShape shape, bool output) {
  Context& c = ctx();
  c.pendingPin = pin;
  c.pendingOutput = output;
  c.pendingShape = shape;
  c.pendingColour = c.style.Colors[ui::NodeCol_Pin];
  c.pendingHovered = c.style.Colors[ui::NodeCol_PinHovered];
  ImGui::BeginGroup();
  // ImGui takes an int, so the upper half of the id is folded into the lower. A small id such as 7
  // stays 7.
  ImGui::PushID(static_cast<int>(pin ^ (pin >> 32)));
}

// The group must be closed first, since the item rectangle read below is then the whole group's: a
// group from y 100 to 120 puts the pin at 110.
void endPin() {
  Context& c = ctx();
  ImGui::PopID();
  ImGui::EndGroup();
  PinState pin;
  pin.id = c.pendingPin;
  pin.node = c.currentNode;
  pin.output = c.pendingOutput;
  pin.shape = c.pendingShape;
  // x is known once the node's width is: endNode sets it.
  pin.pos.y = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
  pin.colour = c.pendingColour;
  pin.hovered = c.pendingHovered;
  // Taken before push_back, so the size is the index the pin is about to get.
  c.pinIndex[pin.id] = static_cast<int>(c.pins.size());
  c.pins.push_back(pin);
}

}  // namespace

// Precondition for nearly everything here: a context has been created or set as current.
Context& ctx() {
  assert(g_current != nullptr && "no node editor context is current");
  return *g_current;
}

Context* createContext() {
  auto* context = new Context();
  // Only a context created while none is current becomes current by itself; others need
  // setCurrentContext.
  if (g_current == nullptr) g_current = context;
  return context;
}

void destroyContext(Context* context) {
  // Leaves no context current rather than a dangling pointer; another one must be set before
  // further calls.
  if (g_current == context) g_current = nullptr;
  delete context;
}

void setCurrentContext(Context* context) { g_current = context; }
Context* currentContext() { return g_current; }
Io& getIo() { return ctx().io; }
ui::NodeEditorStyle& getStyle() { return ctx().style; }

void styleColorsDark() {
  const std::pair<ui::NodeCol, ImU32> colours[] = {
      {ui::NodeCol_NodeBackground, IM_COL32(50, 50, 50, 255)},
      {ui::NodeCol_NodeBackgroundHovered, IM_COL32(75, 75, 75, 255)},
      {ui::NodeCol_NodeBackgroundSelected, IM_COL32(75, 75, 75, 255)},
      {ui::NodeCol_NodeOutline, IM_COL32(100, 100, 100, 255)},
      {ui::NodeCol_TitleBar, IM_COL32(41, 74, 122, 255)},
      {ui::NodeCol_TitleBarHovered, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_TitleBarSelected, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_Link, IM_COL32(61, 133, 224, 200)},
      {ui::NodeCol_LinkHovered, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_LinkSelected, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_Pin, IM_COL32(53, 150, 250, 180)},
      {ui::NodeCol_PinHovered, IM_COL32(53, 150, 250, 255)},
      {ui::NodeCol_BoxSelector, IM_COL32(61, 133, 224, 30)},
      {ui::NodeCol_BoxSelectorOutline, IM_COL32(61, 133, 224, 150)},
      {ui::NodeCol_GridBackground, IM_COL32(40, 40, 50, 200)},
      {ui::NodeCol_GridLine, IM_COL32(200, 200, 200, 40)},
      {ui::NodeCol_GridLinePrimary, IM_COL32(240, 240, 240, 60)},
      {ui::NodeCol_MiniMapBackground, IM_COL32(25, 25, 25, 150)},
      {ui::NodeCol_MiniMapBackgroundHovered, IM_COL32(25, 25, 25, 200)},
      {ui::NodeCol_MiniMapOutline, IM_COL32(150, 150, 150, 100)},
      {ui::NodeCol_MiniMapOutlineHovered, IM_COL32(150, 150, 150, 200)},
      {ui::NodeCol_MiniMapNodeBackground, IM_COL32(200, 200, 200, 100)},
      {ui::NodeCol_MiniMapNodeBackgroundHovered, IM_COL32(200, 200, 200, 255)},
      {ui::NodeCol_MiniMapNodeBackgroundSelected, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_MiniMapNodeOutline, IM_COL32(200, 200, 200, 100)},
      {ui::NodeCol_MiniMapLink, IM_COL32(61, 133, 224, 200)},
      {ui::NodeCol_MiniMapLinkSelected, IM_COL32(66, 150, 250, 255)},
      {ui::NodeCol_MiniMapCanvas, IM_COL32(200, 200, 200, 25)},
      {ui::NodeCol_MiniMapCanvasOutline, IM_COL32(200, 200, 200, 200)},
  };
  // Writes the slots directly, past the colour stack, so a later pop still puts back the colour
  // saved by its push.
  for (const auto& [slot, colour] : colours) ctx().style.Colors[slot] = colour;
}

void pushColorStyle(ui::NodeCol item, ImU32 colour) {
  Context& c = ctx();
  // The old colour has to be saved before the next line overwrites it.
  c.colourStack.emplace_back(item, c.style.Colors[item]);
  c.style.Colors[item] = colour;
}

void popColorStyle(int count) {
  Context& c = ctx();
  popValues(c.colourStack, count, [&](ui::NodeCol item, ImU32 colour) { c.style.Colors[item] = colour; });
}

void pushStyleVar(StyleVar item, float value) {
  Context& c = ctx();
  float& slot = styleVar(c.style, item);
  c.varStack.emplace_back(item, slot);
  slot = value;
}

void popStyleVar(int count) {
  Context& c = ctx();
  popValues(c.varStack, count, [&](StyleVar item, float value) { styleVar(c.style, item) = value; });
}

ImVec2 editorContextGetPanning() { return ctx().panning; }
void editorContextResetPanning(ImVec2 panning) { ctx().panning = panning; }

void beginNode(Id node) {
  Context& c = ctx();
  NodeState& state = nodeState(node);
  const ui::NodeEditorStyle& s = c.style;
  // Nodes beyond the reserved slots share the last one, which keeps their channels below the top
  // channel. With 4 slots, the fifth node gets min(4, 3) = 3 and content channel 8, while the top
  // channel is 9. The counter still runs on to the true number.
  state.slot = std::min(c.drawnNodes++, c.nodeSlots - 1);
  state.drawnIn = c.frame;
  state.hasTitle = false;
  // Copied, so the caller may pop its styles after beginNode. A skipped node keeps the copies from
  // when it was last drawn.
  state.background = s.Colors[ui::NodeCol_NodeBackground];
  state.backgroundHovered = s.Colors[ui::NodeCol_NodeBackgroundHovered];
  state.backgroundSelected = s.Colors[ui::NodeCol_NodeBackgroundSelected];
  state.outline = s.Colors[ui::NodeCol_NodeOutline];
  state.title = s.Colors[ui::NodeCol_TitleBar];
  state.titleHovered = s.Colors[ui::NodeCol_TitleBarHovered];
  state.titleSelected = s.Colors[ui::NodeCol_TitleBarSelected];
  state.rounding = s.NodeCornerRounding;
  state.border = s.NodeBorderThickness;
  state.padding = s.NodePadding;
  // With the canvas at (100, 50), panning (20, 0) and grid position (10, 10), the node starts at
  // (130, 60).
  state.min = gridOrigin(c) + state.gridPos;
  enterFrame(c, node, state);
  c.currentNode = node;
  // Marks where this node's pins begin; endNode treats everything from here to the end of the list
  // as its own.
  c.currentNodeFirstPin = c.pins.size();
  c.drawList->ChannelsSetCurrent(contentChannel(state.slot));
  ImGui::PushID(static_cast<int>(node ^ (node >> 32)));
  ImGui::SetCursorScreenPos(state.min + state.padding);
  ImGui::BeginGroup();
}

void endNode() {
  Context& c = ctx();
  NodeState& state = nodeState(c.currentNode);
  ImGui::EndGroup();
  ImGui::PopID();
  // The group began one padding inside min, so adding one here makes the size cover both sides:
  // content 100 wide with padding 8 gives 116.
  state.max = ImGui::GetItemRectMax() + state.padding;
  state.size = state.max - state.min;
  const float offset = c.style.PinOffset;
  state.laidOutPins.clear();
  for (std::size_t i = c.currentNodeFirstPin; i < c.pins.size(); ++i) {
    PinState& pin = c.pins[i];
    // Outputs sit outside the right edge and inputs outside the left. For a node from x 200 to 316
    // and an offset of 4, that is 320 and 196.
    pin.pos.x = pin.output ? state.max.x + offset : state.min.x - offset;
    state.laidOutPins.push_back(pin);
    // Kept relative to the node's corner, so skipNode can place the pin again after panning or a
    // move.
    state.laidOutPins.back().pos = pin.pos - state.min;
  }
  c.drawList->ChannelsSetCurrent(0);
}

bool isNodeInView(Id node) {
  const Context& c = ctx();
  // Looked up with find, so that asking about an unknown node does not create it.
  const auto it = c.nodes.find(node);
  if (it == c.nodes.end() || it->second.size.x <= 0.0f || it->second.size.y <= 0.0f) return true;
  // With a pin offset of 0 and a hover radius of 10 the margin is 20: a node ending 15 points left
  // of the canvas still counts as in view, one ending 25 points left does not.
  const float margin = c.style.PinOffset + 2.0f * c.style.PinHoverRadius;
  const ImVec2 min = gridOrigin(c) + it->second.gridPos;
  const ImVec2 max = min + it->second.size;
  return max.x >= c.canvasMin.x - margin && min.x <= c.canvasMax.x + margin &&
         max.y >= c.canvasMin.y - margin && min.y <= c.canvasMax.y + margin;
}

void skipNode(Id node) {
  Context& c = ctx();
  // Neither drawnIn nor the slot is touched, so the node is present this frame but not drawn, and
  // uses up no channels.
  NodeState& state = nodeState(node);
  state.min = gridOrigin(c) + state.gridPos;
  state.max = state.min + state.size;
  enterFrame(c, node, state);
  // Each pin is copied, because the stored one must stay relative to the node for the next skip.
  for (PinState pin : state.laidOutPins) {
    pin.pos = state.min + pin.pos;
    c.pinIndex[pin.id] = static_cast<int>(c.pins.size());
    c.pins.push_back(pin);
  }
}

void scaleLayout(float ratio) {
  // Written as a negation so that NaN is turned away along with zero and negative ratios.
  if (!(ratio > 0.0f) || ratio == 1.0f) return;
  for (auto& [id, state] : ctx().nodes) {
    // Grid positions are not scaled here. At ratio 1.5 a 100 × 40 node becomes 150 × 60, and a pin
    // at (-4, 20) moves to (-6, 30).
    state.size = state.size * ratio;
    for (PinState& pin : state.laidOutPins) pin.pos = pin.pos * ratio;
  }
}

void beginNodeTitleBar() { ImGui::BeginGroup(); }

void endNodeTitleBar() {
  Context& c = ctx();
  NodeState& state = nodeState(c.currentNode);
  ImGui::EndGroup();
  state.hasTitle = true;
  // Padding is applied twice, once inside the bar and once below it: a title ending at y 80 with
  // padding 8 gives a bar bottom of 88 and content from 96.
  state.titleBottom = ImGui::GetItemRectMax().y + state.padding.y;
  ImGui::SetCursorScreenPos(ImVec2(state.min.x + state.padding.x, state.titleBottom + state.padding.y));
}

// beginNode and skipNode read this position, so a node already submitted this frame keeps its
// rectangle until it is next submitted.
void setNodeGridSpacePos(Id node, ImVec2 position) { nodeState(node).gridPos = position; }
ImVec2 getNodeGridSpacePos(Id node) { return nodeState(node).gridPos; }
ImVec2 getNodeScreenSpacePos(Id node) { return gridOrigin(ctx()) + nodeState(node).gridPos; }

ImVec2 getNodeDimensions(Id node) {
  const auto it = ctx().nodes.find(node);
  return it == ctx().nodes.end() ? ImVec2(0.0f, 0.0f) : it->second.size;
}

void beginInputAttribute(Id pin, PinShape shape) { beginPin(pin, shape, false); }
void endInputAttribute() { endPin(); }
void beginOutputAttribute(Id pin, PinShape shape) { beginPin(pin, shape, true); }
void endOutputAttribute() { endPin(); }

void link(Id id, Id startPin, Id endPin) {
  Context& c = ctx();
  const int a = pinSlot(c, startPin), b = pinSlot(c, endPin);
  // A link with an end not submitted so far this frame is silently left out.
  if (a < 0 || b < 0) return;
  LinkState state;
  state.id = id;
  // The ends may be given in either order: when the start pin is an input, the two are swapped so
  // that from is the output.
  const bool startIsOutput = c.pins[static_cast<std::size_t>(a)].output;
  state.from = startIsOutput ? a : b;
  state.to = startIsOutput ? b : a;
  state.colour = c.style.Colors[ui::NodeCol_Link];
  state.hovered = c.style.Colors[ui::NodeCol_LinkHovered];
  state.selected = c.style.Colors[ui::NodeCol_LinkSelected];
  c.links.push_back(state);
}

bool isNodeHovered(Id* node) {
  const auto& hovered = ctx().hoveredNode;
  if (hovered && node) *node = *hovered;
  return hovered.has_value();
}

bool isPinHovered(Id* pin) {
  const auto& hovered = ctx().hoveredPin;
  if (hovered && pin) *pin = *hovered;
  return hovered.has_value();
}

bool isLinkHovered(Id* link) {
  const auto& hovered = ctx().hoveredLink;
  if (hovered && link) *link = *hovered;
  return hovered.has_value();
}

bool isLinkStarted(Id* startPin) {
  const auto& started = ctx().started;
  if (started && startPin) *startPin = *started;
  return started.has_value();
}

bool isLinkDropped(Id* startPin, bool includingDetached) {
  const auto& dropped = ctx().dropped;
  // The pair's second value says whether the link had been detached; such a drop is reported only
  // if the caller asks for it.
  if (!dropped || (dropped->second && !includingDetached)) return false;
  if (startPin) *startPin = dropped->first;
  return true;
}

bool isLinkCreated(Id* startPin, Id* endPin) {
  const auto& created = ctx().created;
  if (!created) return false;
  if (startPin) *startPin = created->first;
  if (endPin) *endPin = created->second;
  return true;
}

bool isLinkDestroyed(Id* link) {
  const auto& destroyed = ctx().destroyed;
  if (destroyed && link) *link = *destroyed;
  return destroyed.has_value();
}

// Returns a copy, so the caller can change the selection while going through the result.
std::vector<Id> selectedNodes() { return ctx().nodeSelection; }
std::vector<Id> selectedLinks() { return ctx().linkSelection; }
int numSelectedNodes() { return static_cast<int>(ctx().nodeSelection.size()); }
int numSelectedLinks() { return static_cast<int>(ctx().linkSelection.size()); }

bool isNodeSelected(Id node) {
  const auto& selection = ctx().nodeSelection;
  return std::find(selection.begin(), selection.end(), node) != selection.end();
}

void selectNode(Id node) {
  // Keeps ids unique; selecting a node again leaves its place in the order as it was.
  if (!isNodeSelected(node)) ctx().nodeSelection.push_back(node);
}

void clearNodeSelection() { ctx().nodeSelection.clear(); }
void clearLinkSelection() { ctx().linkSelection.clear(); }

}  // namespace nuvrel::editor::nodes
