#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "engine/editor/kit/Style.h"

// The editor's own node-graph layer over Dear ImGui: a pannable canvas with a grid, nodes with a
// title bar and pins, links between pins, selection, link dragging and a mini-map. It offers what
// the graph panel asks of such a layer and nothing more, named after the node-editor calls it
// stands in for so that the panel reads the same.
//
// Use per frame, inside an ImGui window:
//   beginNodeEditor();
//     beginNode(id); beginNodeTitleBar(); … endNodeTitleBar();
//       beginInputAttribute(pin, shape); … endInputAttribute();
//       beginOutputAttribute(pin, shape); … endOutputAttribute();
//     endNode();                      (or skipNode(id) when !isNodeInView(id))
//     link(id, outputPin, inputPin);
//     miniMap(0.12f, MiniMapLocation::BottomRight);
//   endNodeEditor();
// then ask what happened (hovered items, link events, the selection). Node, pin and link ids are
// the caller's; a pin id is unique across all nodes.
namespace nuvrel::editor::nodes {

using Id = std::int64_t;

struct Context;

enum class PinShape { Circle, CircleFilled, Quad, QuadFilled };
enum class MiniMapLocation { BottomLeft, BottomRight, TopLeft, TopRight };
enum class StyleVar { NodeBorderThickness };

struct Io {
  // While the flag pointed at is set, a click on a link detaches it at the end nearer the pointer
  // and carries it from the other end (null: never).
  const bool* linkDetachModifier = nullptr;
};

// ---- context and style
Context* createContext();
void destroyContext(Context* context);
void setCurrentContext(Context* context);
Context* currentContext();
Io& getIo();
ui::NodeEditorStyle& getStyle();
// The layer's own dark colours; the editor's node style goes over them.
void styleColorsDark();
void pushColorStyle(ui::NodeCol item, ImU32 colour);
void popColorStyle(int count = 1);
void pushStyleVar(StyleVar item, float value);
void popStyleVar(int count = 1);

// ---- the canvas
void beginNodeEditor();
void endNodeEditor();
// Offset of grid space from the canvas's top-left corner, in screen points.
ImVec2 editorContextGetPanning();
void editorContextResetPanning(ImVec2 panning);

// ---- nodes (the colours and border thickness in force at beginNode are the node's)
void beginNode(Id node);
void endNode();
void beginNodeTitleBar();
void endNodeTitleBar();
void setNodeGridSpacePos(Id node, ImVec2 position);
ImVec2 getNodeGridSpacePos(Id node);
ImVec2 getNodeScreenSpacePos(Id node);
// The size measured when the node was last drawn (0 × 0 before that).
ImVec2 getNodeDimensions(Id node);

// ---- nodes outside the view: a large graph costs only what shows
// Whether the node, as last laid out, reaches into the canvas or near enough for its pins to be
// hovered; true for a node never laid out, which must be drawn once to be measured.
bool isNodeInView(Id node);
// In place of beginNode … endNode for a node outside the view: it keeps its place, size, pins,
// depth and selection as last laid out, and its links still draw and take clicks.
void skipNode(Id node);
// The zoom changed by `ratio`: every layout kept scales with it, until the node is drawn again.
void scaleLayout(float ratio);

// ---- pins (the pin colours in force at the begin call are the pin's)
void beginInputAttribute(Id pin, PinShape shape = PinShape::CircleFilled);
void endInputAttribute();
void beginOutputAttribute(Id pin, PinShape shape = PinShape::CircleFilled);
void endOutputAttribute();

// ---- links (drawn when both pins were drawn this frame, in the link colours in force now)
void link(Id link, Id startPin, Id endPin);

// A small overview of all nodes in a corner of the canvas, `fraction` of its size; clicking or
// dragging in it moves the view there.
void miniMap(float fraction, MiniMapLocation location);
// Where miniMap(fraction, location) puts the map on a canvas `canvasSize` big, from the canvas's
// top-left corner, `offset` in from its corner (the style's MiniMapOffset).
struct MiniMapRect {
  ImVec2 min{0.0f, 0.0f}, max{0.0f, 0.0f};
};
MiniMapRect miniMapRect(ImVec2 canvasSize, float fraction, MiniMapLocation location, ImVec2 offset);

// ---- after endNodeEditor: what is under the pointer …
bool isNodeHovered(Id* node);
bool isPinHovered(Id* pin);
bool isLinkHovered(Id* link);
// … and what the user did with links this frame.
bool isLinkStarted(Id* startPin);
// A dragged link was let go off any pin; with `includingDetached` also one that was detached.
bool isLinkDropped(Id* startPin, bool includingDetached = true);
// Output and input pin, in the order the drag ran.
bool isLinkCreated(Id* startPin, Id* endPin);
bool isLinkDestroyed(Id* link);

// ---- selection, in the order things were selected
std::vector<Id> selectedNodes();
std::vector<Id> selectedLinks();
int numSelectedNodes();
int numSelectedLinks();
bool isNodeSelected(Id node);
void selectNode(Id node);
void clearNodeSelection();
void clearLinkSelection();

}  // namespace nuvrel::editor::nodes
