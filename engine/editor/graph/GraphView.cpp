// The node graph panel: every node of the graph with its input rows and outputs, the wires between
// them and the mini-map, then the panel's input handling once the node layer has seen the frame.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/graph/GraphZoom.h"
#include "engine/editor/kit/Icons.h"
#include "engine/model/PrintableText.h"
#include "engine/model/Version.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor {
namespace {

constexpr ImU32 kRowText = IM_COL32(190, 190, 190, 255);

struct Rgb {
  int r, g, b;
};

// Title colours by family, so a glance tells keyers from blurs from colour nodes.
Rgb titleColour(const Node& node, bool unavailable) {
  if (node.kind == NodeKind::Input || node.kind == NodeKind::Output) return {70, 70, 70};
  if (unavailable) return {58, 58, 58};
  struct Family {
    Rgb colour;
    std::initializer_list<const char*> ids;
  };
  static const Family families[] = {
      {{52, 90, 68}, {"Roto", "Crop", "Keyer", "LumaKey"}},
      {{56, 76, 100}, {"Blur", "Lens", "Glow", "Sharpen"}},
      {{86, 68, 110},
       {"Color", "Curves", "AvidLut", "SolidColor", "RGBCombiner", "RGBSeparator", "ColorWarper",
        "HsvSaturation"}},
      {{46, 88, 94}, {"Merge", "Mixer"}},
      {{108, 80, 46},
       {"Transform2D", "CameraShake", "CornerPin", "PointTracker", "MotionTracker", "CornerPinTracker",
        "ApplyTracking"}},
  };
  if (!Graph::isQuenmarkPlugin(node.plugin.id)) return {74, 76, 86};
  const std::string_view name =
      std::string_view(node.plugin.id).substr(std::string_view("com.quenmark.").size());
  for (const Family& family : families)
    for (const char* id : family.ids)
      if (name == id) return family.colour;
  return {70, 70, 70};
}

ImU32 lighter(Rgb c, int amount) { return IM_COL32(c.r + amount, c.g + amount, c.b + amount, 255); }

// `leftOut`: the plug-in search left out the bundle holding the node's plug-in; `heldBack`: the
// catalog did not load the plug-in for its crash record.
const char* stateWord(const Node& node, NodeState state, bool leftOut, bool heldBack) {
  if (fromNewerQuenmark(node, state == NodeState::NotInstalled)) return "NEEDS UPDATE";
  if (heldBack) return "HELD BACK";
  switch (state) {
    case NodeState::NotInstalled:
      return leftOut ? "LEFT OUT" : "NOT INSTALLED";
    case NodeState::Incompatible:
      return "WRONG VERSION";
    default:
      return "FAILED TO LOAD";
  }
}

bool hasDataOutput(const GraphEditor& editor, const Node& node, EffectInstance* instance) {
  if (instance != nullptr && instance->handle) return instance->handle->paramSet.find("qmDataOut") != nullptr;
  // Without an instance a missing plug-in's data wires stay visible.
  if (node.kind != NodeKind::Effect) return false;
  return std::any_of(editor.graph.edges.begin(), editor.graph.edges.end(),
                     [&](const Edge& e) { return e.from == node.id && Graph::isDataClip(e.clip); });
}

void textColoured(ImU32 colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace

// The label a clip row shows: the plug-in's own label for a picture input; for a data input the
// name after "data:", or the label of the parameter that carries it.
std::string GraphEditor::clipLabel(std::uint32_t node, const std::string& clip) const {
  // Clip names come from the stored graph, labels from the plug-in: shown, never acted on.
  return printableText(storedClipLabel(node, clip));
}

std::string GraphEditor::storedClipLabel(std::uint32_t node, const std::string& clip) const {
  const EffectInstance* instance = renderer.instance(node);
  if (!Graph::isDataClip(clip)) return instance == nullptr ? clip : instance->clipLabel(clip);
  const std::string name = clip.substr(std::string_view("data:").size());
  if (instance != nullptr && instance->handle)
    if (const Param* param = instance->handle->paramSet.find("qmData_" + name))
      return param->props.getString("OfxPropLabel", 0, name);
  return name;
}

bool GraphEditor::clipMissing(std::uint32_t node, const std::string& clip) const {
  const Node* found = graph.findNode(node);
  if (found == nullptr || found->kind == NodeKind::Input) return false;
  if (found->kind == NodeKind::Output) return clip != "Source";
  // Without an instance nothing tells which clips the plug-in has: every wire stays as it is.
  const EffectInstance* instance = renderer.instance(node);
  if (instance == nullptr || !instance->handle) return false;
  if (Graph::isDataClip(clip))
    return instance->handle->paramSet.find("qmData_" + clip.substr(std::string_view("data:").size())) ==
           nullptr;
  return instance->handle->findClip(clip) == nullptr;
}

void GraphEditor::createNodesContext() {
  nodesContext = nodes::createContext();
  nodes::setCurrentContext(nodesContext);
  nodes::styleColorsDark();
  ui::applyNodeEditorStyle(nodes::getStyle());
  nodes::getIo().linkDetachModifier = &ImGui::GetIO().KeyCtrl;
}

void GraphEditor::destroyNodesContext() {
  if (nodesContext == nullptr) return;
  nodes::destroyContext(nodesContext);
  nodesContext = nullptr;
}

void GraphEditor::applyZoomStyle() {
  GraphViewState& v = graphView;
  ui::NodeEditorStyle& style = nodes::getStyle();
  if (!v.baseNodeStyleSaved) {
    v.baseNodeStyle = style;
    v.baseNodeStyleSaved = true;
  }
  const ui::NodeEditorStyle& base = v.baseNodeStyle;
  const float s = graphScale(), d = graphUiScale();
  style.GridSpacing = base.GridSpacing * s;
  style.NodeCornerRounding = base.NodeCornerRounding * s;
  style.NodePadding = ImVec2(base.NodePadding.x * s, base.NodePadding.y * s);
  style.NodeBorderThickness = base.NodeBorderThickness * s;
  style.PinCircleRadius = base.PinCircleRadius * s;
  style.PinQuadSideLength = base.PinQuadSideLength * s;
  style.PinTriangleSideLength = base.PinTriangleSideLength * s;
  style.PinOffset = base.PinOffset * s;
  style.LinkThickness = std::max(1.0f, base.LinkThickness * s);
  style.PinLineThickness = std::max(1.0f, base.PinLineThickness * s);
  style.LinkHoverDistance = std::max(6.0f * d, base.LinkHoverDistance * s);
  style.PinHoverRadius = std::max(10.0f * d, base.PinHoverRadius * s);
}

void GraphEditor::drawNodeEditor() {
  GraphViewState& v = graphView;
  nodes::setCurrentContext(nodesContext);
  drawRecoveryBanner();
  applyZoomStyle();

  // A press that picks a wire up from its input pin is the graph view's, not the node layer's.
  ImGuiIO& io = ImGui::GetIO();
  const bool hidePress = takeInputPinPress();
  const bool wasDown = io.MouseDown[0], wasClicked = io.MouseClicked[0];
  if (hidePress) io.MouseDown[0] = io.MouseClicked[0] = false;
  nodes::beginNodeEditor();
  if (hidePress) {
    io.MouseDown[0] = wasDown;
    io.MouseClicked[0] = wasClicked;
  }
  v.canvasOrigin = ImGui::GetCursorScreenPos();
  v.panelSize = ImGui::GetWindowSize();

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 framePadding = style.FramePadding;
  im::pushFont(nullptr, graphZoom * im::extraStyle().FontSizeBase);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                      ImVec2(style.ItemSpacing.x * graphZoom, style.ItemSpacing.y * graphZoom));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing,
                      ImVec2(style.ItemInnerSpacing.x * graphZoom, style.ItemInnerSpacing.y * graphZoom));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(framePadding.x * graphZoom, framePadding.y * graphZoom));

  v.inputRows.clear();
  v.outputPinPos.clear();
  v.titleCentre.clear();
  const float s = graphScale();
  const float previous = v.appliedScale;
  v.appliedScale = s;
  if (s != previous) nodes::scaleLayout(s / previous);
  std::string tooltip;
  for (const Node& node : graph.nodes) {
    if (v.placedNodes.count(node.id) == 0 || s != previous) {
      const ImVec2 grid((node.x + 40.0f) * s, (node.y + 60.0f) * s);
      nodes::setNodeGridSpacePos(node.id, grid);
      v.placedGridPos[node.id] = grid;
      v.placedNodes.insert(node.id);
    }
    // Only what shows is laid out: a node outside the view keeps its last layout.
    if (nodes::isNodeInView(node.id))
      drawGraphNode(node, framePadding, tooltip);
    else
      nodes::skipNode(node.id);
  }
  drawLinks();
  ImGui::PopStyleVar(3);
  im::popFont();

  drawGraphOverlay(framePadding);
  if (v.panelSize.x >= kMiniMapFromWidth * graphUiScale()) nodes::miniMap(kMiniMapFraction, v.miniMapCorner);

  // A new wire over a row it can join is drawn snapped by updateWires; the layer's own stays hidden.
  const bool dragging = v.linkDragPin >= 0;
  if (dragging) {
    const bool data = pinIndex(v.linkDragPin) == kDataOutput;
    const bool overRow = inputRowAt(io.MousePos, data, pinNode(v.linkDragPin)) != nullptr;
    nodes::pushColorStyle(ui::NodeCol_Link, overRow ? IM_COL32(0, 0, 0, 0)
                                            : data  ? kDataColour32
                                                    : ui::kAccent);
  }
  nodes::endNodeEditor();
  if (dragging) nodes::popColorStyle();
  afterNodeEditor(tooltip.empty() ? nullptr : &tooltip);
}

void GraphEditor::placeRestoredNodes() {
  GraphViewState& v = graphView;
  if (nodesContext == nullptr) {
    v.placedNodes.clear();
    v.placedGridPos.clear();
    return;
  }
  nodes::setCurrentContext(nodesContext);
  // Where drawNodeEditor would place each node at the scale it last drew at; a new scale places
  // every node again there anyway.
  const float s = v.appliedScale;
  std::vector<std::pair<std::uint32_t, ImVec2>> wanted;
  wanted.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes)
    wanted.emplace_back(node.id, ImVec2((node.x + 40.0f) * s, (node.y + 60.0f) * s));
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto same = [](ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; };
  auto want = wanted.begin();
  for (auto placed = v.placedNodes.begin(); placed != v.placedNodes.end();) {
    const std::uint32_t id = *placed;
    while (want != wanted.end() && want->first < id) ++want;
    const auto recorded = v.placedGridPos.find(id);
    if (want != wanted.end() && want->first == id && recorded != v.placedGridPos.end() &&
        same(recorded->second, want->second) && same(nodes::getNodeGridSpacePos(id), want->second)) {
      ++placed;
      continue;
    }
    if (recorded != v.placedGridPos.end()) v.placedGridPos.erase(recorded);
    placed = v.placedNodes.erase(placed);
  }
  if (v.placedGridPos.size() != v.placedNodes.size())
    std::erase_if(v.placedGridPos, [&](const auto& entry) { return v.placedNodes.count(entry.first) == 0; });
}

void GraphEditor::drawGraphNode(const Node& node, ImVec2 framePadding, std::string& tooltip) {
  GraphViewState& v = graphView;
  const float d = graphUiScale(), z = graphZoom;
  const NodeStatus status = renderer.status(node.id);
  const NodeState state = status.state;
  const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
  const bool leftOut = runtime != nullptr && !runtime->leftOut.empty();
  const bool unavailable = node.kind == NodeKind::Effect && isUnavailable(state);
  // A plug-in that loads but crashed the host in a render is left out here too: marked as one held
  // back at its loading is, its inputs and buttons kept.
  const bool heldBack = node.kind == NodeKind::Effect && runtime != nullptr && !runtime->heldBack.empty();

  const Rgb c = titleColour(node, unavailable);
  int colours = 3, vars = 0;
  nodes::pushColorStyle(ui::NodeCol_TitleBar, lighter(c, 0));
  nodes::pushColorStyle(ui::NodeCol_TitleBarHovered, lighter(c, 10));
  nodes::pushColorStyle(ui::NodeCol_TitleBarSelected, lighter(c, 16));
  if (unavailable) {
    nodes::pushColorStyle(ui::NodeCol_NodeBackground, IM_COL32(34, 34, 34, 255));
    ++colours;
  }
  if (nodes::isNodeSelected(node.id)) {
    nodes::pushColorStyle(ui::NodeCol_NodeOutline, ui::kAccent);
    nodes::pushStyleVar(nodes::StyleVar::NodeBorderThickness, std::max(1.5f, 2.0f * d * z));
    ++colours;
    ++vars;
  }

  nodes::beginNode(node.id);
  const ImVec2 nodeTopLeft = nodes::getNodeScreenSpacePos(node.id);
  nodes::beginNodeTitleBar();
  const float titleStart = ImGui::GetCursorScreenPos().x;
  {
    ui::BoldScope bold;
    const std::string label = nodeLabel(node);
    if (!unavailable && !heldBack) {
      textColoured(ui::kBright, label.c_str());
    } else {
      const std::string text = label + " (" + stateWord(node, state, leftOut, heldBack) + ")";
      textColoured(IM_COL32(126, 126, 126, 255), text.c_str());
    }
  }
  if (Graph::maskOn(node)) {
    ImGui::SameLine();
    textColoured(IM_COL32(140, 210, 160, 255), "Roto");
    if (ImGui::IsItemHovered())
      tooltip = "Roto: this node works only inside its own roto shape (see its inspector)";
  }
  if (dual) {
    const std::uint32_t key = node.kind == NodeKind::Output ? 0 : node.id;
    const char* badges[] = {"V1", "V2"};
    for (int slot = 0; slot < 2; ++slot)
      if (viewerNode[slot] == key) {
        ImGui::SameLine();
        textColoured(ui::kLightAccent, badges[slot]);
      }
  }
  if (node.kind != NodeKind::Effect) {
    const float width = ImGui::GetItemRectMax().x - titleStart;
    const float common = ioNodeWidth();
    if (width < common - 0.5f) {
      ImGui::SameLine(0.0f, 0.0f);
      ImGui::Dummy(ImVec2(common - width, 1.0f));
    }
  }
  nodes::endNodeTitleBar();
  const float titleBottom = ImGui::GetItemRectMax().y + nodes::getStyle().NodePadding.y;

  if (!unavailable) {
    if (node.bypass) ImGui::TextDisabled("(bypassed)");
    if (heldBack) {
      textColoured(IM_COL32(255, 153, 77, 255), unavailableNote(node).c_str());
      if (ImGui::IsItemHovered()) tooltip = status.message;
    }
  } else {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 180.0f * d * z);
    textColoured(IM_COL32(255, 153, 77, 255), unavailableNote(node).c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::IsItemHovered() && fromNewerQuenmark(node, state == NodeState::NotInstalled))
      tooltip = "This node comes from a newer Zelvo: update Zelvo to use it (its settings are kept)";
    else if (ImGui::IsItemHovered() && leftOut)
      tooltip = status.message;
    ImGui::TextDisabled("%s v%d.%d", printableText(node.plugin.id).c_str(), node.plugin.major,
                        node.plugin.minor);
  }

  if (!unavailable && node.plugin.id == "com.quenmark.Merge") {
    const float frame = ImGui::GetFrameHeight();
    if (ImGui::Button("##swap", ImVec2(1.3f * frame, frame))) swapMergeNode = node.id;
    noteUiPosition(uiPositions, "graph:swap:" + std::to_string(node.id));
    if (ImGui::IsItemHovered()) tooltip = "Swap Foreground and Background";
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ui::drawIcon(ImGui::GetWindowDrawList(), ui::Icon::Swap, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2),
                 ImGui::GetTextLineHeight(), ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("FG/BG");
  }

  EffectInstance* instance = renderer.instance(node.id);
  const std::vector<std::string>& clips = inputClipLists[node.id];
  const std::size_t firstRow = v.inputRows.size();
  const std::size_t rows = std::min<std::size_t>(clips.size(), kInputRowLimit);
  for (std::size_t k = 0; k < rows; ++k) {
    InputRow row;
    row.node = node.id;
    row.k = std::uint32_t(k);
    row.clip = clips[k];
    row.data = Graph::isDataClip(row.clip);
    row.connected = graph.inputEdge(node.id, row.clip) != nullptr;
    row.missing = clipMissing(node.id, row.clip);
    const int pinColours = row.missing || row.data ? 2 : 0;
    if (row.missing) {
      nodes::pushColorStyle(ui::NodeCol_Pin, kMissingColour32);
      nodes::pushColorStyle(ui::NodeCol_PinHovered, kMissingHovered32);
    } else if (row.data) {
      nodes::pushColorStyle(ui::NodeCol_Pin, kDataColour32);
      nodes::pushColorStyle(ui::NodeCol_PinHovered, kDataHovered32);
    }
    const nodes::PinShape shape =
        row.data ? (row.connected ? nodes::PinShape::QuadFilled : nodes::PinShape::Quad)
                 : (row.connected ? nodes::PinShape::CircleFilled : nodes::PinShape::Circle);
    nodes::beginInputAttribute(pinId(node.id, int(k)), shape);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(framePadding.x * z, 5.0f * d * z));
    ImGui::AlignTextToFramePadding();
    if (row.missing) {
      textColoured(kMissingColour32, (quotedName(row.clip) + " (no such input)").c_str());
      if (ImGui::IsItemHovered())
        tooltip = nodeLabel(node) + " has no input " + quotedName(row.clip) +
                  ": the wire into it reaches nothing. Click its pin to remove the wire.";
    } else {
      textColoured(row.data ? kDataColour32 : kRowText, clipLabel(node.id, row.clip).c_str());
    }
    ImGui::PopStyleVar();
    row.min = ImGui::GetItemRectMin();
    row.max = ImGui::GetItemRectMax();
    nodes::endInputAttribute();
    nodes::popColorStyle(pinColours);
    v.inputRows.push_back(std::move(row));
  }

  std::vector<nodes::Id> outputs;
  if (node.kind != NodeKind::Output) {
    const float column = node.kind == NodeKind::Input ? ioNodeWidth() : 120.0f * d * z;
    const auto output = [&](int k, const char* label, bool data) {
      if (data) {
        nodes::pushColorStyle(ui::NodeCol_Pin, kDataColour32);
        nodes::pushColorStyle(ui::NodeCol_PinHovered, kDataHovered32);
      }
      const nodes::Id pin = pinId(node.id, k);
      nodes::beginOutputAttribute(pin, data ? nodes::PinShape::QuadFilled : nodes::PinShape::CircleFilled);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, column - ImGui::CalcTextSize(label).x));
      textColoured(data ? kDataColour32 : kRowText, label);
      const float middle = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f;
      nodes::endOutputAttribute();
      if (data) nodes::popColorStyle(2);
      v.outputPinPos[pin] = ImVec2(0.0f, middle);
      outputs.push_back(pin);
    };
    output(kPictureOutput, "Out", false);
    if (hasDataOutput(*this, node, instance)) output(kDataOutput, "Track Data", true);
  }
  nodes::endNode();

  const ImVec2 size = nodes::getNodeDimensions(node.id);
  for (std::size_t i = firstRow; i < v.inputRows.size(); ++i) {
    InputRow& row = v.inputRows[i];
    row.min.x = nodeTopLeft.x;
    row.max.x = nodeTopLeft.x + size.x;
    row.pin = ImVec2(nodeTopLeft.x - nodes::getStyle().PinOffset, (row.min.y + row.max.y) / 2.0f);
  }
  for (const nodes::Id pin : outputs)
    v.outputPinPos[pin].x = nodeTopLeft.x + size.x + nodes::getStyle().PinOffset;
  v.titleCentre[node.id] = ImVec2(nodeTopLeft.x + size.x / 2.0f, (nodeTopLeft.y + titleBottom) / 2.0f);
  nodes::popColorStyle(colours);
  nodes::popStyleVar(vars);
}

// A wire whose output pin the layer does not know (no such output) is left out by the layer.
void GraphEditor::drawLinks() {
  GraphViewState& v = graphView;
  v.linkEdges = graph.edges;
  const std::vector<nodes::Id> selection = nodes::selectedNodes();
  const std::unordered_set<nodes::Id> selected(selection.begin(), selection.end());
  for (std::size_t i = 0; i < v.linkEdges.size(); ++i) {
    const Edge& edge = v.linkEdges[i];
    const auto clips = inputClipLists.find(edge.to);
    if (clips == inputClipLists.end()) continue;
    const auto row = std::find(clips->second.begin(), clips->second.end(), edge.clip);
    const auto k = row - clips->second.begin();
    if (row == clips->second.end() || k >= kInputRowLimit) continue;
    const bool data = Graph::isDataClip(edge.clip);
    const nodes::Id out = pinId(edge.from, data ? kDataOutput : kPictureOutput);
    int colours = 0;
    if (data) {
      nodes::pushColorStyle(ui::NodeCol_Link, kDataColour32);
      nodes::pushColorStyle(ui::NodeCol_LinkHovered, kDataHovered32);
      colours = 2;
    } else if (selected.count(edge.from) != 0 || selected.count(edge.to) != 0) {
      nodes::pushColorStyle(ui::NodeCol_Link, ui::kAccent);
      nodes::pushColorStyle(ui::NodeCol_LinkHovered, ui::kAccentHovered);
      colours = 2;
    }
    nodes::link(nodes::Id(i) + 1, out, pinId(edge.to, int(k)));
    nodes::popColorStyle(colours);
  }
}

void GraphEditor::afterNodeEditor(const std::string* tooltip) {
  GraphViewState& v = graphView;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  v.graphHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && mouse.x >= v.canvasOrigin.x &&
                   mouse.y >= v.canvasOrigin.y && mouse.x < v.canvasOrigin.x + v.panelSize.x &&
                   mouse.y < v.canvasOrigin.y + v.panelSize.y;
  nodes::Id pin = -1;
  v.hoveredPin = nodes::isPinHovered(&pin) ? pin : -1;

  // Positions come back from the layer; a click that did not drag must not nudge a node.
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  const bool dragged = ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  // Only the layer's drags move nodes, and a drag moves the selected ones.
  const std::vector<nodes::Id> selection = nodes::selectedNodes();
  const std::unordered_set<nodes::Id> selected(selection.begin(), selection.end());
  for (Node& placed : graph.nodes) {
    const std::uint32_t id = placed.id;
    if (selected.count(id) == 0 || v.placedNodes.count(id) == 0) continue;
    Node* node = &placed;
    const ImVec2 grid = nodes::getNodeGridSpacePos(id);
    const auto recorded = v.placedGridPos.find(id);
    if (recorded != v.placedGridPos.end() && std::fabs(recorded->second.x - grid.x) < 0.01f &&
        std::fabs(recorded->second.y - grid.y) < 0.01f)
      continue;
    if (recorded != v.placedGridPos.end() && !dragged) {
      nodes::setNodeGridSpacePos(id, recorded->second);
      continue;
    }
    node->x = grid.x / v.appliedScale - 40.0f;
    node->y = grid.y / v.appliedScale - 60.0f;
    v.placedGridPos[id] = grid;
  }

  if (arrangeRequested) {
    arrangeRequested = false;
    performArrange();
  }
  updateWires(mouse);
  updateNodeSelection();
  handleGraphInput(mouse);
  if (tooltip != nullptr) ImGui::SetTooltip("%s", tooltip->c_str());

  const auto sameEdge = [](const Edge& a, const Edge& b) {
    return a.from == b.from && a.to == b.to && a.clip == b.clip;
  };
  if (!std::equal(graph.edges.begin(), graph.edges.end(), v.linkEdges.begin(), v.linkEdges.end(), sameEdge))
    nodes::clearLinkSelection();
  drawNodeMenu();
}

float GraphEditor::ioNodeWidth() {
  float widest = 0.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (const Node& node : graph.nodes) {
    if (node.kind != NodeKind::Input && node.kind != NodeKind::Output) continue;
    float title = 0.0f;
    {
      ui::BoldScope bold;
      title = ImGui::CalcTextSize(nodeLabel(node).c_str()).x;
    }
    const std::uint32_t key = node.kind == NodeKind::Output ? 0 : node.id;
    if (dual && viewerNode[0] == key) title += ImGui::CalcTextSize("V1").x + spacing;
    if (dual && viewerNode[1] == key) title += ImGui::CalcTextSize("V2").x + spacing;
    widest = std::max(widest, title);
    const auto clips = inputClipLists.find(node.id);
    if (clips != inputClipLists.end())
      for (const std::string& clip : clips->second)
        widest = std::max(widest, ImGui::CalcTextSize(clip.c_str()).x);
    if (node.kind == NodeKind::Input) widest = std::max(widest, ImGui::CalcTextSize("Out").x);
  }
  return widest;
}

}  // namespace nuvrel::editor
