// Adding nodes from the plug-in catalog: where a new node goes in the chain and on the canvas, and
// the RGB split, which adds a separator per channel and the combiner that joins them.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kRgbSeparator = "com.quenmark.RGBSeparator";
constexpr const char* kRgbCombiner = "com.quenmark.RGBCombiner";

Node effectNodeOf(const GraphEditor::PluginEntry& entry) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = entry.label;
  node.plugin = PluginRef{entry.info->identifier, entry.info->versionMajor, entry.info->versionMinor,
                          entry.label, entry.grouping};
  return node;
}

bool isKind(const Graph& graph, std::uint32_t id, NodeKind kind) {
  const Node* node = graph.findNode(id);
  return node != nullptr && node->kind == kind;
}

std::uint32_t sourceOf(const Graph& graph, std::uint32_t id) {
  const Edge* edge = graph.inputEdge(id, "Source");
  return edge != nullptr ? edge->from : 0;
}

}  // namespace

const GraphEditor::PluginEntry* GraphEditor::pluginEntry(const std::string& pluginId) const {
  for (const PluginEntry& entry : plugins)
    if (entry.info->identifier == pluginId) return &entry;
  return nullptr;
}

std::uint32_t GraphEditor::bareChainInput() const {
  for (const Node& node : graph.nodes)
    if (node.kind == NodeKind::Effect) return 0;
  for (const Node& node : graph.nodes) {
    if (node.kind != NodeKind::Output) continue;
    const std::uint32_t feeder = sourceOf(graph, node.id);
    if (isKind(graph, feeder, NodeKind::Input)) return feeder;
  }
  return 0;
}

bool GraphEditor::graphMiniMapArea(ImVec2& min, ImVec2& max) const {
  const GraphViewState& v = graphView;
  if (v.panelSize.x < kMiniMapFromWidth * graphUiScale()) return false;
  const nodes::MiniMapRect rect =
      nodes::miniMapRect(v.panelSize, kMiniMapFraction, v.miniMapCorner, nodes::getStyle().MiniMapOffset);
  const ImVec2 view = graphViewMin();
  const float s = graphScale();
  min = ImVec2(view.x + rect.min.x / s, view.y + rect.min.y / s);
  max = ImVec2(view.x + rect.max.x / s, view.y + rect.max.y / s);
  return true;
}

bool GraphEditor::blockVisible(ImVec2 min, ImVec2 max) const {
  const ImVec2 v = graphViewMin(), size = graphViewSize();
  const float m = 8.0f / graphZoom;
  if (min.x < v.x + m || min.y < v.y + m || max.x > v.x + size.x - m || max.y > v.y + size.y - m)
    return false;
  // The mini-map is drawn over the nodes: one under it is out of sight as much as one off the view.
  ImVec2 mapMin, mapMax;
  if (!graphMiniMapArea(mapMin, mapMax)) return true;
  return max.x <= mapMin.x - m || min.x >= mapMax.x + m || max.y <= mapMin.y - m || min.y >= mapMax.y + m;
}

bool GraphEditor::spotVisible(float x, float y) const {
  return blockVisible(ImVec2(x, y), ImVec2(x + kNewNodeWidth, y + kNewNodeHeight));
}

ImVec2 GraphEditor::freeSpotNear(ImVec2 o, ImVec2 anchorSize, bool centred) const {
  const float w = anchorSize.x > 1.0f ? anchorSize.x : 160.0f;
  const float h = anchorSize.y > 1.0f ? anchorSize.y : 70.0f;
  const float X = w < kNewNodeWidth ? 240.0f : w + 60.0f;
  const float Y = h < kNewNodeHeight ? 110.0f : h + 30.0f;
  ImVec2 result = centred ? o : ImVec2(o.x + X, o.y);
  const TakenSpots spots = takenSpots();
  float best = FLT_MAX;
  // Beside the anchor on its row first, then to the right and below; below is preferred to above.
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j) {
      if (!centred && i == 0 && j == 0) continue;
      const ImVec2 c(o.x + float(j) * X, o.y + float(i) * Y);
      float cost = float(std::abs(i)) * 1.3f;
      if (centred)
        cost += float(std::abs(j));
      else
        cost += float(std::abs(j - 1)) + (j <= 0 ? 2.5f : 0.0f) + (i < 0 ? 0.2f : 0.0f);
      if (!spotVisible(c.x, c.y)) cost += 100.0f;
      if (cost < best && !spots.taken(c.x, c.y)) {
        best = cost;
        result = c;
      }
    }
  const bool foundNear = best < FLT_MAX;
  if (foundNear && spotVisible(result.x, result.y)) return result;

  // Nothing near the anchor is in view: as close to the middle of the view as there is room.
  const ImVec2 v = graphViewMin(), size = graphViewSize();
  const ImVec2 m(v.x + (size.x - kNewNodeWidth) / 2.0f, v.y + (size.y - kNewNodeHeight) / 2.0f);
  float bestInView = FLT_MAX;
  for (int j = -6; j <= 6; ++j)
    for (int k = -6; k <= 6; ++k) {
      const float cost = 1.3f * float(j * j) + float(k * k);
      const ImVec2 c(m.x + float(k) * X / 2.0f, m.y + float(j) * Y / 2.0f);
      if (cost < bestInView && spotVisible(c.x, c.y) && !spots.taken(c.x, c.y)) {
        bestInView = cost;
        result = c;
      }
    }
  if (foundNear || bestInView < FLT_MAX) return result;
  // No room near the anchor nor in the view: on the anchor's row past every node, where the view
  // then goes.
  if (const std::optional<TakenSpots::Point> past = spots.pastEveryBox({}, o.y))
    return ImVec2(past->x, past->y);
  return result;
}

void GraphEditor::addNode(const PluginEntry& entry) {
  if (entry.info->identifier == kRgbSeparator)
    if (const PluginEntry* combiner = pluginEntry(kRgbCombiner)) {
      // Three separators and their combiner.
      if (roomForNodes(4)) addRgbSplit(entry, *combiner);
      return;
    }
  if (!roomForNodes(1)) return;
  Node node = effectNodeOf(entry);

  std::uint32_t anchor = selectedNode != 0 ? selectedNode : bareChainInput();
  if (isKind(graph, anchor, NodeKind::Output)) {
    const std::uint32_t output = anchor;
    anchor = sourceOf(graph, output);
    if (anchor == 0)
      for (const Node& candidate : graph.nodes)
        if (candidate.kind == NodeKind::Input) anchor = candidate.id;
    // An output with no input node anywhere has nothing to follow.
    if (anchor == 0) return;
  }

  std::uint32_t id = 0;
  if (anchor == 0) {
    const ImVec2 v = graphViewMin(), size = graphViewSize();
    const ImVec2 p(v.x + size.x / 2.0f - kNewNodeWidth / 2.0f, v.y + size.y / 2.0f - kNewNodeHeight / 2.0f);
    const ImVec2 at = freeSpotNear(p, ImVec2(kNewNodeWidth, kNewNodeHeight), true);
    node.x = at.x;
    node.y = at.y;
    id = graph.addNode(std::move(node));
  } else {
    const Node* anchorNode = graph.findNode(anchor);
    if (anchorNode == nullptr) return;
    const ImVec2 at = freeSpotNear(ImVec2(anchorNode->x, anchorNode->y), nodeSize(anchor), false);
    node.x = at.x;
    node.y = at.y;
    id = graph.insertAfter(anchor, std::move(node));
  }
  if (id == 0) return;
  // A crowded graph may have had room for it only out of sight: the view goes to it.
  if (const Node* made = graph.findNode(id); made != nullptr && !spotVisible(made->x, made->y))
    centreViewOn(ImVec2(made->x, made->y), ImVec2(made->x + kNewNodeWidth, made->y + kNewNodeHeight));

  selectedNode = pendingSelect = id;
  syncRenderer();
  // A generator keeps no picture input.
  if (clipMissing(id, "Source") && graph.disconnect(id, "Source")) syncRenderer();
  applyNewNodeValues(id);
}

void GraphEditor::addRgbSplit(const PluginEntry& separator, const PluginEntry& combinerEntry) {
  std::uint32_t a = selectedNode != 0 ? selectedNode : bareChainInput();
  if (isKind(graph, a, NodeKind::Output)) a = sourceOf(graph, a);
  const Node* anchor = graph.findNode(a);
  if (anchor == nullptr) a = 0;

  ImVec2 p;
  float w = kNewNodeWidth;
  if (anchor != nullptr) {
    p = ImVec2(anchor->x, anchor->y);
    w = std::max(nodeSize(a).x, kNewNodeWidth);
  } else {
    const ImVec2 v = graphViewMin(), size = graphViewSize();
    p = ImVec2(v.x + size.x / 2.0f - 300.0f, v.y + size.y / 2.0f - 40.0f);
  }

  std::vector<Edge> consumers;
  if (a != 0)
    for (const Edge& edge : graph.edges)
      if (edge.from == a && !Graph::isDataClip(edge.clip)) consumers.push_back(edge);

  // A column of three separators with the combiner to their right, as near the anchor as it fits.
  constexpr float kRow = 125.0f;
  const float step = w + 60.0f;
  float c = p.x + step, t = p.y;
  float best = FLT_MAX;
  const TakenSpots spots = takenSpots();
  for (int r = -8; r <= 8; ++r)
    for (int u = 1; u <= 10; ++u) {
      const float cx = p.x + float(u) * step, ty = p.y + float(r) * kRow * 0.5f;
      const ImVec2 boxes[4] = {{cx, ty - kRow}, {cx, ty}, {cx, ty + kRow}, {cx + step, ty}};
      bool free = true, visible = true;
      for (const ImVec2& box : boxes) {
        free = free && !spots.taken(box.x, box.y);
        visible = visible && spotVisible(box.x, box.y);
      }
      if (!free) continue;
      const float cost = float(std::abs(r)) * 0.6f + float(u - 1) + (visible ? 0.0f : 100.0f);
      if (cost < best) {
        best = cost;
        c = cx;
        t = ty;
      }
    }

  const char* names[3] = {"Red", "Green", "Blue"};
  std::uint32_t channels[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    Node node = effectNodeOf(separator);
    node.name = names[k];
    node.x = c;
    node.y = t + float(k - 1) * kRow;
    node.params["channel"] = ParamValue{"OfxParamTypeChoice", {double(k)}, "", {}};
    channels[k] = graph.addNode(std::move(node));
  }
  Node joined = effectNodeOf(combinerEntry);
  joined.x = c + step;
  joined.y = t;
  const std::uint32_t combiner = graph.addNode(std::move(joined));

  if (a != 0)
    for (const std::uint32_t channel : channels) graph.connect(a, channel, "Source");
  graph.connect(channels[0], combiner, "Source");
  graph.connect(channels[1], combiner, "Green");
  graph.connect(channels[2], combiner, "Blue");
  for (const Edge& edge : consumers) graph.connect(combiner, edge.to, edge.clip);

  selectedNode = pendingSelect = combiner;
  syncRenderer();
}

}  // namespace nuvrel::editor
