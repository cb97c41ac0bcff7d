// The canvas of the node layer: the grid, panning, what is under the pointer, clicks and drags on
// nodes, pins and links, box selection, drawing the nodes and links in view in depth order, and
// the mini-map.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/editor/nodes/NodeEditorContext.h"

namespace nuvrel::editor::nodes {
namespace {

// Squared, so hit tests can compare it with a squared radius or margin and the comparison itself
// needs no square root.
float lengthSquared(ImVec2 v) { return v.x * v.x + v.y * v.y; }

// A link leaves its output to the right and enters its input from the left.
struct Curve {
  ImVec2 p0, p1, p2, p3;
  // The same count drives drawing and hit testing, so the pointer is tested against the straight
  // pieces the user sees.
  int segments;
};

// The inner points sit a quarter of the end-to-end distance to the right of `from` and to the left
// of `to`. For ends at (0, 0) and (400, 0) the four x values are 0, 100, 300 and 400. The argument
// order therefore matters: pass the output end first, or the wire bends the wrong way.
Curve linkCurve(const Context& c, ImVec2 from, ImVec2 to) {
  const float length = std::sqrt(lengthSquared(to - from));
  const ImVec2 bend(0.25f * length, 0.0f);
  // At least four pieces, even when both ends coincide, so the sampling loops can divide by this
  // count.
  const int segments = std::max(static_cast<int>(length * c.style.LinkLineSegmentsPerLength), 4);
  return {from, from + bend, to - bend, to, segments};
}

// Cubic Bezier by its four weights, which add up to 1 for t in 0..1. At t = 0.5 they are 1/8, 3/8,
// 3/8 and 1/8, so x values 0, 100, 300 and 400 give 200. t = 0 and t = 1 return the end points
// exactly.
ImVec2 curvePoint(const Curve& curve, float t) {
  const float u = 1.0f - t;
  const float a = u * u * u, b = 3.0f * u * u * t, d = 3.0f * u * t * t, e = t * t * t;
  return ImVec2(a * curve.p0.x + b * curve.p1.x + d * curve.p2.x + e * curve.p3.x,
                a * curve.p0.y + b * curve.p1.y + d * curve.p2.y + e * curve.p3.y);
}

// Projects p onto the line through a and b, then clamps the position to the segment, so a point
// beyond an end is measured to that end. When a and b coincide, t stays 0 and the result is the
// distance to a, without a division by zero.
float distanceToSegmentSquared(ImVec2 p, ImVec2 a, ImVec2 b) {
  const ImVec2 ab = b - a;
  const float len = lengthSquared(ab);
  float t = len > 0.0f ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return lengthSquared(p - (a + ab * t));
}

// A cubic curve lies inside the box of its four points: what misses the box misses the curve.
bool curveBoxMeets(const Curve& curve, ImVec2 min, ImVec2 max, float margin) {
  // `margin` widens the curve's box on all four sides. A true answer only means the curve may be
  // near, so callers that need certainty go on to test samples.
  return std::max({curve.p0.x, curve.p1.x, curve.p2.x, curve.p3.x}) + margin >= min.x &&
         std::min({curve.p0.x, curve.p1.x, curve.p2.x, curve.p3.x}) - margin <= max.x &&
         std::max({curve.p0.y, curve.p1.y, curve.p2.y, curve.p3.y}) + margin >= min.y &&
         std::min({curve.p0.y, curve.p1.y, curve.p2.y, curve.p3.y}) - margin <= max.y;
}

// Walks the curve as straight pieces and stops at the first one close enough. The box test comes
// first because hovering runs this over the links in turn, and most of a large graph is far from
// the pointer.
bool curveWithin(const Curve& curve, ImVec2 p, float distance) {
  if (!curveBoxMeets(curve, p, p, distance)) return false;
  ImVec2 previous = curve.p0;
  for (int i = 1; i <= curve.segments; ++i) {
    const ImVec2 next = curvePoint(curve, float(i) / float(curve.segments));
    if (distanceToSegmentSquared(p, previous, next) <= distance * distance) return true;
    previous = next;
  }
  return false;
}

bool curveTouchesBox(const Curve& curve, ImVec2 min, ImVec2 max) {
  if (!curveBoxMeets(curve, min, max, 0.0f)) return false;
  // Starts at 0, so the curve's own start point counts too. The test is on sampled points, with
  // the box edges included.
  for (int i = 0; i <= curve.segments; ++i) {
    const ImVec2 point = curvePoint(curve, float(i) / float(curve.segments));
    if (point.x >= min.x && point.x <= max.x && point.y >= min.y && point.y <= max.y) return true;
  }
  return false;
}

// `from` and `to` are positions in `c.pins`, not pin ids. That list is rebuilt each frame, so a
// LinkState must not be used against a later frame's pins. The resulting curve is in screen
// coordinates, like the pins.
Curve curveOf(const Context& c, const LinkState& link) {
  return linkCurve(c, c.pins[link.from].pos, c.pins[link.to].pos);
}

// A linear search, fine for short selections; the mini-map builds sets instead because it looks up
// each node and link of the graph.
template <typename T>
bool holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void drawGrid(const Context& c) {
  const ui::NodeEditorStyle& s = c.style;
  c.drawList->AddRectFilled(c.canvasMin, c.canvasMax, s.Colors[ui::NodeCol_GridBackground]);
  // A spacing below one pixel draws no lines, which also keeps zero out of the fmod and out of the
  // loop step.
  if (!(s.Flags & ui::NodeStyleFlags_GridLines) || s.GridSpacing < 1.0f) return;
  const bool primary = (s.Flags & ui::NodeStyleFlags_GridLinesPrimary) != 0;
  const ImVec2 origin = gridOrigin(c);
  const auto lineColour = [&](float at, float zero) {
    // Half a pixel of tolerance, because `at` is reached by adding the spacing repeatedly and may
    // not equal the origin exactly.
    return primary && std::fabs(at - zero) < 0.5f ? s.Colors[ui::NodeCol_GridLinePrimary]
                                                  : s.Colors[ui::NodeCol_GridLine];
  };
  // fmod keeps the sign of the panning, so a positive remainder is moved back one spacing to start
  // at or left of the edge. With a spacing of 24, panning 50 gives -22, 2, 26 and panning -50
  // gives -2, 22, 46, relative to the edge; the negative ones are skipped.
  for (float x = c.canvasMin.x + std::fmod(c.panning.x, s.GridSpacing) -
                 (c.panning.x >= 0.0f ? s.GridSpacing : 0.0f);
       x < c.canvasMax.x; x += s.GridSpacing)
    if (x >= c.canvasMin.x)
      c.drawList->AddLine(ImVec2(x, c.canvasMin.y), ImVec2(x, c.canvasMax.y), lineColour(x, origin.x));
  for (float y = c.canvasMin.y + std::fmod(c.panning.y, s.GridSpacing) -
                 (c.panning.y >= 0.0f ? s.GridSpacing : 0.0f);
       y < c.canvasMax.y; y += s.GridSpacing)
    if (y >= c.canvasMin.y)
      c.drawList->AddLine(ImVec2(c.canvasMin.x, y), ImVec2(c.canvasMax.x, y), lineColour(y, origin.y));
}

// ---- what is under the pointer: a pin first, else the topmost node, else a link

void resolveHover(Context& c) {
  // Cleared here and not in beginNodeEditor, so while nodes are being submitted these still hold
  // the previous frame's answer.
  c.hoveredNode.reset();
  c.hoveredPin.reset();
  c.hoveredLink.reset();
  if (!c.canvasHovered || c.miniHovered) return;
  // Starts at the squared hover radius and shrinks with each closer pin, so the nearest pin within
  // the radius wins; on a tie the earlier one stays.
  float best = c.style.PinHoverRadius * c.style.PinHoverRadius;
  for (const PinState& pin : c.pins) {
    const float distance = lengthSquared(pin.pos - c.mouse);
    if (distance < best) {
      best = distance;
      c.hoveredPin = pin.id;
    }
  }
  if (!c.hoveredPin) {
    // `depthOrder` runs from back to front, so the reverse walk meets the topmost node first.
    // Nodes not drawn this frame keep their place in the order but cannot be hit.
    for (auto it = c.depthOrder.rbegin(); it != c.depthOrder.rend(); ++it) {
      const NodeState& node = c.nodes[*it];
      if (drawn(c, node) && contains(node.min, node.max, c.mouse)) {
        c.hoveredNode = *it;
        break;
      }
    }
  }
  // A node hides the links behind it. A pin does not, so a pin and one of its links can be hovered
  // together; startInteraction tests the pin first, and a press there starts a new wire.
  if (!c.hoveredNode) {
    // Over a pin, only the links on that pin count.
    for (const LinkState& link : c.links)
      if ((!c.hoveredPin || c.pins[link.from].id == *c.hoveredPin || c.pins[link.to].id == *c.hoveredPin) &&
          curveWithin(curveOf(c, link), c.mouse, c.style.LinkHoverDistance)) {
        c.hoveredLink = link.id;
        break;
      }
  }
}

// ---- clicks that start an interaction

void raiseNode(Context& c, Id node) {
  // The back of the list is the top of the stack. A node not yet listed is simply added there.
  const auto it = std::find(c.depthOrder.begin(), c.depthOrder.end(), node);
  if (it != c.depthOrder.end()) c.depthOrder.erase(it);
  c.depthOrder.push_back(node);
}

// `started` reports the drag for this frame alone, while `dragPin` and `dragDetached` last until
// the button is released. `detached` tells a wire pulled off an existing link from a new one.
void startLinkDrag(Context& c, Id pin, bool detached) {
  c.interaction = Interaction::LinkDrag;
  c.dragPin = pin;
  c.dragDetached = detached;
  c.started = pin;
}

void clickLink(Context& c, Id linkId) {
  // The modifier is read through a pointer held in the context; with no pointer set, a click on a
  // link always selects it.
  const bool detach = c.io.linkDetachModifier != nullptr && *c.io.linkDetachModifier;
  if (!detach) {
    c.nodeSelection.clear();
    c.linkSelection.assign(1, linkId);
    return;
  }
  for (const LinkState& link : c.links) {
    if (link.id != linkId) continue;
    const PinState& from = c.pins[link.from];
    const PinState& to = c.pins[link.to];
    // The end nearer the pointer comes off; the wire stays held by the other one.
    const bool nearerInput = lengthSquared(to.pos - c.mouse) <= lengthSquared(from.pos - c.mouse);
    // The link is only reported as destroyed: it stays in this frame's list and is still drawn.
    // For ends at x = 0 and x = 100 and a click at x = 80, the squared distances are 6400 and 400,
    // so the input comes off and the drag is held by the output pin.
    c.destroyed = linkId;
    startLinkDrag(c, nearerInput ? from.id : to.id, true);
    return;
  }
}

// Begins at most one interaction, and only when none is running, so a second button cannot
// interrupt a drag. The order of the tests decides what a press means when several things lie
// under the pointer.
void startInteraction(Context& c) {
  if (c.interaction != Interaction::None || !c.canvasHovered) return;
  if (c.middleClicked) {
    c.interaction = Interaction::Pan;
    return;
  }
  // An active item means a widget, for example one inside a node, took this press. This works
  // because the call comes from endNodeEditor, after the nodes' widgets have run.
  if (!c.leftClicked || ImGui::IsAnyItemActive()) return;
  if (c.miniHovered) {
    c.interaction = Interaction::MiniMap;
  } else if (c.hoveredPin) {
    startLinkDrag(c, *c.hoveredPin, false);
  } else if (c.hoveredNode) {
    // Pressing a node that is already selected keeps the selection, so a group can be dragged by
    // one of its members.
    if (!holds(c.nodeSelection, *c.hoveredNode)) {
      c.nodeSelection.assign(1, *c.hoveredNode);
      c.linkSelection.clear();
    }
    raiseNode(c, *c.hoveredNode);
    c.interaction = Interaction::NodeDrag;
  } else if (c.hoveredLink) {
    clickLink(c, *c.hoveredLink);
  } else {
    c.nodeSelection.clear();
    c.linkSelection.clear();
    // Kept relative to the grid origin: the corner stays on the same spot of the grid if the
    // panning changes, and it can be compared with node positions directly.
    c.boxStart = c.mouse - gridOrigin(c);
    c.interaction = Interaction::BoxSelect;
  }
}

// ---- interactions in progress

const PinState* pinById(const Context& c, Id id) {
  // A negative slot means there is no pin to return. The pointer refers into `c.pins`, so it must
  // not be kept across frames.
  const int slot = pinSlot(c, id);
  return slot < 0 ? nullptr : &c.pins[static_cast<std::size_t>(slot)];
}

// The pin under the pointer that the dragged link may end on: the other kind, another node.
const PinState* snapTarget(const Context& c) {
  const PinState* start = pinById(c, c.dragPin);
  const PinState* hovered = c.hoveredPin ? pinById(c, *c.hoveredPin) : nullptr;
  // The start pin may have vanished during the drag; then there is no target, and releasing the
  // button counts as a drop.
  if (start == nullptr || hovered == nullptr) return nullptr;
  if (hovered->output == start->output || hovered->node == start->node) return nullptr;
  return hovered;
}

void centreOnMiniMapPoint(Context& c);

void selectInBox(Context& c) {
  const ImVec2 end = c.mouse - gridOrigin(c);
  const ImVec2 min(std::min(c.boxStart.x, end.x), std::min(c.boxStart.y, end.y));
  const ImVec2 max(std::max(c.boxStart.x, end.x), std::max(c.boxStart.y, end.y));
  // The selection is rebuilt from nothing on each frame of the drag, so nodes and links that leave
  // the box as it shrinks are deselected again.
  c.nodeSelection.clear();
  for (const Id id : c.frameNodes) {
    const NodeState& node = c.nodes[id];
    const ImVec2 nodeMax = node.gridPos + node.size;
    // An overlap is enough; the node need not lie wholly inside. Touching edges do not count.
    if (node.gridPos.x < max.x && nodeMax.x > min.x && node.gridPos.y < max.y && nodeMax.y > min.y)
      c.nodeSelection.push_back(id);
  }
  c.linkSelection.clear();
  // Link curves are in screen coordinates while the box is in grid coordinates, so the origin is
  // added before they are compared.
  const ImVec2 origin = gridOrigin(c);
  for (const LinkState& link : c.links)
    if (curveTouchesBox(curveOf(c, link), origin + min, origin + max)) c.linkSelection.push_back(link.id);
}

// Runs in the same frame as startInteraction, so a press on the mini-map moves the view at once.
void continueInteraction(Context& c) {
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  switch (c.interaction) {
    case Interaction::None:
      break;
    case Interaction::Pan:
      if (!c.middleDown) {
        c.interaction = Interaction::None;
        break;
      }
      c.panning = c.panning + delta;
      break;
    case Interaction::NodeDrag:
      if (!c.leftDown) {
        c.interaction = Interaction::None;
        break;
      }
      // Mouse movement is added to grid positions unscaled: one grid unit is one pixel on the
      // canvas.
      for (const Id id : c.nodeSelection) c.nodes[id].gridPos = c.nodes[id].gridPos + delta;
      break;
    case Interaction::BoxSelect:
      // Selects before looking at the button, so the frame of the release still counts with its
      // final pointer position.
      selectInBox(c);
      if (!c.leftDown) c.interaction = Interaction::None;
      break;
    case Interaction::MiniMap:
      if (!c.leftDown) {
        c.interaction = Interaction::None;
        break;
      }
      centreOnMiniMapPoint(c);
      break;
    case Interaction::LinkDrag:
      if (c.leftDown) break;
      // The pair starts with the pin the drag began at, which may be the input or the output. A
      // release anywhere else reports `dropped` together with whether the wire came off an
      // existing link. Both results last until the next beginNodeEditor.
      if (const PinState* target = snapTarget(c))
        c.created = std::make_pair(c.dragPin, target->id);
      else
        c.dropped = std::make_pair(c.dragPin, c.dragDetached);
      c.interaction = Interaction::None;
      break;
  }
}

// ---- drawing

void drawPin(const Context& c, const PinState& pin) {
  const ui::NodeEditorStyle& s = c.style;
  const ImU32 colour = c.hoveredPin == pin.id ? pin.hovered : pin.colour;
  const float half = s.PinQuadSideLength * 0.5f;
  switch (pin.shape) {
    case PinShape::Circle:
      c.drawList->AddCircle(pin.pos, s.PinCircleRadius, colour, 0, s.PinLineThickness);
      break;
    case PinShape::CircleFilled:
      c.drawList->AddCircleFilled(pin.pos, s.PinCircleRadius, colour);
      break;
    case PinShape::Quad:
      c.drawList->AddRect(pin.pos - ImVec2(half, half), pin.pos + ImVec2(half, half), colour, 0.0f, 0,
                          s.PinLineThickness);
      break;
    case PinShape::QuadFilled:
      c.drawList->AddRectFilled(pin.pos - ImVec2(half, half), pin.pos + ImVec2(half, half), colour);
      break;
  }
}

void drawNodes(const Context& c) {
  // One cursor walks the pins alongside the nodes instead of searching per node. It relies on
  // `c.pins` being grouped by node in the same order as `frameNodes`.
  std::size_t pin = 0;
  for (const Id id : c.frameNodes) {
    const NodeState& node = c.nodes.at(id);
    const std::size_t firstPin = pin;
    while (pin < c.pins.size() && c.pins[pin].node == id) ++pin;
    // The cursor has already passed this node's pins; skipping the node before that step would
    // leave it stuck on them, and later nodes would get no pins.
    if (!drawn(c, node)) continue;
    const bool selected = holds(c.nodeSelection, id);
    const bool hovered = c.hoveredNode == id;
    // Each node paints into the channel of its own slot, so this loop can follow submission order
    // and leave the stacking to orderChannels.
    c.drawList->ChannelsSetCurrent(backgroundChannel(node.slot));
    const ImU32 background = selected  ? node.backgroundSelected
                             : hovered ? node.backgroundHovered
                                       : node.background;
    c.drawList->AddRectFilled(node.min, node.max, background, node.rounding);
    if (node.hasTitle) {
      const ImU32 title = selected ? node.titleSelected : hovered ? node.titleHovered : node.title;
      c.drawList->AddRectFilled(node.min, ImVec2(node.max.x, node.titleBottom), title, node.rounding,
                                ImDrawFlags_RoundCornersTop);
    }
    if (c.style.Flags & ui::NodeStyleFlags_NodeOutline)
      c.drawList->AddRect(node.min, node.max, node.outline, node.rounding, 0, node.border);
    // Drawn after the box in the same channel, so pins lie over their own node's background but
    // under a node stacked above it.
    for (std::size_t i = firstPin; i < pin; ++i) drawPin(c, c.pins[i]);
  }
}

void drawLinks(const Context& c) {
  // Channel 0 also holds the grid, which was drawn first, so links lie over the grid and behind
  // the nodes.
  c.drawList->ChannelsSetCurrent(0);
  const float thickness = c.style.LinkThickness;
  for (const LinkState& link : c.links) {
    const Curve curve = curveOf(c, link);
    if (!curveBoxMeets(curve, c.canvasMin, c.canvasMax, thickness)) continue;
    const ImU32 colour = holds(c.linkSelection, link.id) ? link.selected
                         : c.hoveredLink == link.id      ? link.hovered
                                                         : link.colour;
    c.drawList->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, colour, thickness, curve.segments);
  }
}

void drawDragged(const Context& c) {
  // The top channel keeps the box and the loose wire above all nodes.
  c.drawList->ChannelsSetCurrent(topChannel(c));
  if (c.interaction == Interaction::BoxSelect) {
    const ImVec2 start = gridOrigin(c) + c.boxStart;
    const ImVec2 min(std::min(start.x, c.mouse.x), std::min(start.y, c.mouse.y));
    const ImVec2 max(std::max(start.x, c.mouse.x), std::max(start.y, c.mouse.y));
    c.drawList->AddRectFilled(min, max, c.style.Colors[ui::NodeCol_BoxSelector]);
    c.drawList->AddRect(min, max, c.style.Colors[ui::NodeCol_BoxSelectorOutline]);
  }
  if (c.interaction == Interaction::LinkDrag) {
    const PinState* start = pinById(c, c.dragPin);
    if (start == nullptr) return;
    const PinState* target = snapTarget(c);
    const ImVec2 end = target ? target->pos : c.mouse;
    // linkCurve expects the output end first, so a drag that began at an input passes the pointer
    // as the start.
    const Curve curve = start->output ? linkCurve(c, start->pos, end) : linkCurve(c, end, start->pos);
    c.drawList->AddBezierCubic(curve.p0, curve.p1, curve.p2, curve.p3, c.style.Colors[ui::NodeCol_Link],
                               c.style.LinkThickness, curve.segments);
  }
}

// Node channel pairs go into depth order, back to front, so the node clicked last lies on top.
void orderChannels(Context& c) {
  ImDrawListSplitter& splitter = c.drawList->_Splitter;
  // The splitter keeps the current channel's live buffers in the draw list itself. Switching to
  // channel 0 writes the others back into `_Channels`, and 0 is the one entry that stays in place
  // below.
  c.drawList->ChannelsSetCurrent(0);
  // Must name each channel exactly once: a channel named twice would give one buffer two owners,
  // and one left out would be lost. With slot 0 raised above slot 1, the order is channel 0, the
  // pair of slot 1, the pair of slot 0, the unused slots, then the top channel.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(splitter._Count));
  std::vector<char> used(static_cast<std::size_t>(c.nodeSlots), 0);
  order.push_back(0);
  const auto takeSlot = [&](int slot) {
    used[slot] = 1;
    order.push_back(backgroundChannel(slot));
    order.push_back(contentChannel(slot));
  };
  for (const Id id : c.depthOrder) {
    const NodeState& node = c.nodes[id];
    if (drawn(c, node) && !used[node.slot]) takeSlot(node.slot);
  }
  // Slots without a drawn node follow in slot order, to complete the permutation.
  for (int slot = 0; slot < c.nodeSlots; ++slot)
    if (!used[slot]) takeSlot(slot);
  order.push_back(topChannel(c));
  // The channels own their buffers: they are moved as bytes, never copied.
  std::vector<unsigned char> moved(order.size() * sizeof(ImDrawChannel));
  for (std::size_t i = 0; i < order.size(); ++i)
    std::memcpy(&moved[i * sizeof(ImDrawChannel)], static_cast<void*>(&splitter._Channels[order[i]]),
                sizeof(ImDrawChannel));
  // Written back from a separate buffer, because copying in place would overwrite channels that
  // had not been moved yet.
  std::memcpy(static_cast<void*>(splitter._Channels.Data), moved.data(), moved.size());
}

// ---- the mini-map

struct MiniMapping {
  // The grid point `boundsMin` lands on the screen point `offset`, and `scale` is screen pixels
  // per grid unit. The three mean nothing unless `valid` is true.
  ImVec2 boundsMin{0.0f, 0.0f};
  ImVec2 offset{0.0f, 0.0f};
  float scale = 1.0f;
  bool valid = false;
};

// Fits the bounds of all submitted nodes, drawn or not, into the padded map with one scale for
// both axes. Nodes spanning 2000 by 500 in an inner area of 200 by 100 give min(0.1, 0.2) = 0.1;
// they then fill 200 by 50 and are centred with 25 pixels above and below.
MiniMapping miniMapping(const Context& c) {
  MiniMapping m;
  if (c.frameNodes.empty()) return m;
  ImVec2 min(1e30f, 1e30f), max(-1e30f, -1e30f);
  for (const Id id : c.frameNodes) {
    const NodeState& node = c.nodes.at(id);
    min = ImVec2(std::min(min.x, node.gridPos.x), std::min(min.y, node.gridPos.y));
    max =
        ImVec2(std::max(max.x, node.gridPos.x + node.size.x), std::max(max.y, node.gridPos.y + node.size.y));
  }
  const ImVec2 innerMin = c.miniMin + c.style.MiniMapPadding;
  const ImVec2 innerSize = (c.miniMax - c.style.MiniMapPadding) - innerMin;
  // At least one unit each way, so nodes without size cannot cause a division by zero.
  const ImVec2 extent(std::max(max.x - min.x, 1.0f), std::max(max.y - min.y, 1.0f));
  // Padding can use up a small map; the mapping then stays invalid and only the map's frame is
  // drawn.
  if (innerSize.x <= 0.0f || innerSize.y <= 0.0f) return m;
  m.scale = std::min(innerSize.x / extent.x, innerSize.y / extent.y);
  m.boundsMin = min;
  m.offset = innerMin + (innerSize - extent * m.scale) * 0.5f;
  m.valid = true;
  return m;
}

ImVec2 gridToMiniMap(const MiniMapping& m, ImVec2 grid) { return m.offset + (grid - m.boundsMin) * m.scale; }

void centreOnMiniMapPoint(Context& c) {
  const MiniMapping m = miniMapping(c);
  if (!m.valid) return;
  // The inverse of gridToMiniMap. The pointer is not clamped to the map, so a drag that leaves it
  // keeps moving the view.
  const ImVec2 grid = m.boundsMin + (c.mouse - m.offset) * (1.0f / m.scale);
  // Puts that grid point in the middle of the canvas: for a canvas of 800 by 600 and the point
  // (1000, 200), the panning becomes (-600, 100).
  c.panning = (c.canvasMax - c.canvasMin) * 0.5f - grid;
}

// The map shows every node of a graph that may hold thousands: selections are looked up in sets,
// a wire shorter than a pixel or two is left under its nodes' boxes, a node a few pixels wide is a
// plain box, and a pixel full of unselected nodes is filled once.
void drawMiniMapLinks(const Context& c, const MiniMapping& m) {
  const ui::NodeEditorStyle& s = c.style;
  const std::unordered_set<Id> selected(c.linkSelection.begin(), c.linkSelection.end());
  const float thickness = std::max(1.0f, s.LinkThickness * m.scale);
  const ImVec2 origin = gridOrigin(c);
  for (const LinkState& link : c.links) {
    const ImVec2 a = c.pins[link.from].pos, b = c.pins[link.to].pos;
    // Squared length on the map, so 4 stands for two pixels: at a scale of 0.1, links spanning
    // less than 20 canvas pixels are skipped, selected ones included.
    if (lengthSquared(b - a) * m.scale * m.scale < 4.0f) continue;
    const ui::NodeCol colour =
        selected.count(link.id) != 0 ? ui::NodeCol_MiniMapLinkSelected : ui::NodeCol_MiniMapLink;
    c.drawList->AddLine(gridToMiniMap(m, a - origin), gridToMiniMap(m, b - origin), s.Colors[colour],
                        thickness);
  }
}

void drawMiniMapNodes(const Context& c, const MiniMapping& m) {
  const ui::NodeEditorStyle& s = c.style;
  const std::unordered_set<Id> selected(c.nodeSelection.begin(), c.nodeSelection.end());
  const ImVec2 mapSize = c.miniMax - c.miniMin;
  // One flag per map pixel, with a spare column and row because the clamp below can return the
  // full map size. A map 200 pixels wide has 201 columns, for cells 0 to 200.
  const std::size_t columns = static_cast<std::size_t>(std::max(mapSize.x, 0.0f)) + 1;
  std::vector<char> filled(columns * (static_cast<std::size_t>(std::max(mapSize.y, 0.0f)) + 1), 0);
  const float rounding = s.NodeCornerRounding * m.scale;
  for (const Id id : c.frameNodes) {
    const NodeState& node = c.nodes.at(id);
    const ImVec2 min = gridToMiniMap(m, node.gridPos);
    const ImVec2 max = gridToMiniMap(m, node.gridPos + node.size);
    const bool hovered = c.miniHovered && contains(min, max, c.mouse);
    const ui::NodeCol fill = selected.count(id) != 0 ? ui::NodeCol_MiniMapNodeBackgroundSelected
                             : hovered               ? ui::NodeCol_MiniMapNodeBackgroundHovered
                                                     : ui::NodeCol_MiniMapNodeBackground;
    if (max.x - min.x >= 4.0f) {
      c.drawList->AddRectFilled(min, max, s.Colors[fill], rounding);
      c.drawList->AddRect(min, max, s.Colors[ui::NodeCol_MiniMapNodeOutline], rounding);
      continue;
    }
    // Selected and hovered nodes never take this path, so they are painted even where a plain node
    // already filled the pixel.
    if (fill == ui::NodeCol_MiniMapNodeBackground && max.x - min.x < 1.0f && max.y - min.y < 1.0f) {
      // A node smaller than a pixel shows as its whole pixel, filled once however many share it.
      const ImVec2 cell(std::floor(min.x - c.miniMin.x), std::floor(min.y - c.miniMin.y));
      const std::size_t at = static_cast<std::size_t>(std::clamp(cell.y, 0.0f, mapSize.y)) * columns +
                             static_cast<std::size_t>(std::clamp(cell.x, 0.0f, mapSize.x));
      if (filled[at]) continue;
      filled[at] = 1;
      const ImVec2 pixel = c.miniMin + cell;
      c.drawList->AddRectFilled(pixel, pixel + ImVec2(1.0f, 1.0f), s.Colors[fill]);
      continue;
    }
    c.drawList->AddRectFilled(min, max, s.Colors[fill]);
  }
}

void drawMiniMap(const Context& c) {
  const ui::NodeEditorStyle& s = c.style;
  ImDrawList* list = c.drawList;
  list->AddRectFilled(
      c.miniMin, c.miniMax,
      s.Colors[c.miniHovered ? ui::NodeCol_MiniMapBackgroundHovered : ui::NodeCol_MiniMapBackground],
      s.NodeCornerRounding);
  const MiniMapping m = miniMapping(c);
  if (m.valid) {
    // The view rectangle can reach far outside the map when the canvas is panned away from the
    // nodes, so everything is clipped to it.
    list->PushClipRect(c.miniMin, c.miniMax, true);
    drawMiniMapLinks(c, m);
    drawMiniMapNodes(c, m);
    // Where the canvas looks now.
    const ImVec2 viewMin = gridToMiniMap(m, ImVec2(0.0f, 0.0f) - c.panning);
    // The canvas's top-left corner shows the grid point -panning. With panning x at -600 and a
    // canvas 800 wide, the rectangle spans grid x from 600 to 1400.
    const ImVec2 viewMax = gridToMiniMap(m, (c.canvasMax - c.canvasMin) - c.panning);
    list->AddRectFilled(viewMin, viewMax, s.Colors[ui::NodeCol_MiniMapCanvas]);
    list->AddRect(viewMin, viewMax, s.Colors[ui::NodeCol_MiniMapCanvasOutline]);
    list->PopClipRect();
  }
  list->AddRect(c.miniMin, c.miniMax,
                s.Colors[c.miniHovered ? ui::NodeCol_MiniMapOutlineHovered : ui::NodeCol_MiniMapOutline],
                s.NodeCornerRounding);
}

void forgetWhatWasNotSubmitted(Context& c) {
  std::unordered_set<Id> submittedLinks;
  // The set is built only when a link is selected, which spares most frames the cost.
  if (!c.linkSelection.empty())
    for (const LinkState& link : c.links) submittedLinks.insert(link.id);
  const auto notSubmitted = [&](Id id) {
    const auto it = c.nodes.find(id);
    return it == c.nodes.end() || !present(c, it->second);
  };
  c.nodeSelection.erase(std::remove_if(c.nodeSelection.begin(), c.nodeSelection.end(), notSubmitted),
                        c.nodeSelection.end());
  c.linkSelection.erase(std::remove_if(c.linkSelection.begin(), c.linkSelection.end(),
                                       [&](Id id) { return submittedLinks.count(id) == 0; }),
                        c.linkSelection.end());
  // Selections are pruned before this exit because links can disappear while all the nodes remain.
  if (c.presentNodes == c.nodes.size()) return;  // every node the layer knows was submitted
  // `depthOrder` must not keep ids that `nodes` has lost: looking them up with [] would create
  // empty nodes. A node left out for even one frame loses its stored position and depth here.
  c.depthOrder.erase(std::remove_if(c.depthOrder.begin(), c.depthOrder.end(), notSubmitted),
                     c.depthOrder.end());
  for (auto it = c.nodes.begin(); it != c.nodes.end();)
    it = present(c, it->second) ? std::next(it) : c.nodes.erase(it);
}

}  // namespace

// Opens the canvas and resets the per-frame state; nodes, links and miniMap come next, then
// endNodeEditor, which merges the channels split here and closes the child window. Panning,
// selections and the running interaction carry over between frames.
void beginNodeEditor() {
  Context& c = ctx();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild(
      "##nodeEditor", ImVec2(0.0f, 0.0f), false,
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);
  // Popped at once, so that the zero padding applies to the canvas window and not to windows
  // opened inside it.
  ImGui::PopStyleVar();
  c.canvasMin = ImGui::GetCursorScreenPos();
  c.canvasMax = c.canvasMin + ImGui::GetWindowSize();
  c.drawList = ImGui::GetWindowDrawList();
  // Channels must be split before this frame's node count is known, so the last count plus 32
  // serves as the estimate, with 64 as the minimum: 10 nodes give 64 slots, 100 give 132.
  c.nodeSlots = std::max(c.lastNodeCount + 32, 64);
  c.drawList->ChannelsSplit(topChannel(c) + 1);
  ++c.frame;
  c.frameNodes.clear();
  c.drawnNodes = 0;
  c.presentNodes = 0;
  // Entries of pins gone for good are dropped now and then, not every frame.
  if (c.pinIndex.size() > 2 * c.pins.size() + 256) c.pinIndex.clear();
  c.pins.clear();
  c.links.clear();
  c.miniMapOn = false;
  c.miniHovered = false;
  c.started.reset();
  c.dropped.reset();
  c.created.reset();
  c.destroyed.reset();
  const ImGuiIO& io = ImGui::GetIO();
  c.mouse = io.MousePos;
  c.canvasHovered =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && contains(c.canvasMin, c.canvasMax, c.mouse);
  c.leftClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  c.leftDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  c.middleClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Middle);
  c.middleDown = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
  drawGrid(c);
}

// The result is relative to the canvas corner, not the screen. For a canvas of 1000 by 600, a
// fraction of 0.2 and an offset of (10, 10), the map is 200 by 120; at the bottom left its
// top-left corner is (10, 470).
MiniMapRect miniMapRect(ImVec2 canvasSize, float fraction, MiniMapLocation location, ImVec2 offset) {
  const ImVec2 size = canvasSize * std::clamp(fraction, 0.0f, 1.0f);
  const bool left = location == MiniMapLocation::BottomLeft || location == MiniMapLocation::TopLeft;
  const bool top = location == MiniMapLocation::TopLeft || location == MiniMapLocation::TopRight;
  MiniMapRect rect;
  rect.min.x = left ? offset.x : canvasSize.x - offset.x - size.x;
  rect.min.y = top ? offset.y : canvasSize.y - offset.y - size.y;
  rect.max = rect.min + size;
  return rect;
}

// Call it between beginNodeEditor, which clears these fields, and endNodeEditor, which draws the
// map. Setting `miniHovered` here lets the map block hovering of what lies beneath it.
void miniMap(float fraction, MiniMapLocation location) {
  Context& c = ctx();
  const MiniMapRect rect = miniMapRect(c.canvasMax - c.canvasMin, fraction, location, c.style.MiniMapOffset);
  c.miniMin = c.canvasMin + rect.min;
  c.miniMax = c.canvasMin + rect.max;
  c.miniMapOn = true;
  c.miniHovered = c.canvasHovered && contains(c.miniMin, c.miniMax, c.mouse);
}

void endNodeEditor() {
  Context& c = ctx();
  // Hover comes first because starting an interaction and choosing colours both read it. Starting
  // precedes drawing, so a clicked node is already raised and selected in this frame.
  resolveHover(c);
  startInteraction(c);
  drawLinks(c);
  drawNodes(c);
  drawDragged(c);
  orderChannels(c);
  c.drawList->ChannelsMerge();
  // Drawn after the merge, so the map lies over all the channels.
  if (c.miniMapOn) drawMiniMap(c);
  // Moves apply after the frame's drawing, so what was drawn and what was hit agree.
  continueInteraction(c);
  c.lastNodeCount = c.drawnNodes;
  forgetWhatWasNotSubmitted(c);
  ImGui::EndChild();
}

}  // namespace nuvrel::editor::nodes
