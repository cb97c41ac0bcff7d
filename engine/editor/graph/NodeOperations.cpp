// Edits of the graph's set of nodes from the toolbar, the node menu and the graph keys: deleting,
// copying, cutting, duplicating and pasting nodes, and the notice that reports them.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <optional>

#include "engine/editor/core/GraphEditor.h"
#include "engine/model/GraphJson.h"
#include "engine/model/RotoClipboard.h"
#include "engine/model/Version.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor {

namespace detail {

std::string countText(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace detail

void GraphEditor::showGraphNotice(const std::string& text) {
  graphView.notice = text;
  graphView.noticeUntil = ImGui::GetTime() + 4.0;
}

bool GraphEditor::roomForNodes(std::size_t count) {
  if (graph.nodes.size() + count <= kMaxGraphNodes) return true;
  // The footer counts effect nodes only; the bound counts every node, so the notice says both.
  const std::size_t effects = std::size_t(std::count_if(
      graph.nodes.begin(), graph.nodes.end(), [](const Node& n) { return n.kind == NodeKind::Effect; }));
  showGraphNotice("Couldn't add " + detail::countText(count, "node") + ": a graph may have at most " +
                  std::to_string(kMaxGraphNodes) + " nodes, counting its Input and Output nodes (it has " +
                  detail::countText(effects, "node") + " and " +
                  detail::countText(graph.nodes.size() - effects, "Input and Output node") + ")");
  return false;
}

std::string GraphEditor::unavailableNote(const Node& node) const {
  if (node.kind != NodeKind::Effect) return {};
  const NodeState state = nodeStatus(node.id).state;
  const GraphRenderer::Runtime* runtime = renderer.runtime(node.id);
  // Also one whose plug-in loads but crashed the host in a render: the editor leaves it out all
  // the same, and the node passes its input on.
  if (runtime != nullptr && !runtime->heldBack.empty() &&
      !fromNewerQuenmark(node, state == NodeState::NotInstalled))
    return "Crashed the host: select it to clear";
  if (!isUnavailable(state)) return {};
  if (fromNewerQuenmark(node, state == NodeState::NotInstalled)) return newerNodeBadge(node);
  if (state == NodeState::NotInstalled && runtime != nullptr && !runtime->leftOut.empty())
    return "Left out of the plug-in search";
  return state == NodeState::NotInstalled ? "Not installed" : "Unavailable";
}

std::vector<std::uint32_t> GraphEditor::selectedEffectNodes() const {
  std::vector<std::uint32_t> ids;
  for (const nodes::Id id : nodes::selectedNodes()) ids.push_back(std::uint32_t(id));
  if (ids.empty() && selectedNode != 0) ids.push_back(selectedNode);
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](std::uint32_t id) {
                             const Node* node = graph.findNode(id);
                             return node == nullptr || node->kind != NodeKind::Effect;
                           }),
            ids.end());
  return ids;
}

namespace {

void clearSelectionsAfterRemoval(GraphEditor& editor) {
  nodes::clearNodeSelection();
  nodes::clearLinkSelection();
  if (editor.graph.findNode(editor.selectedNode) == nullptr) editor.selectedNode = 0;
  editor.syncRenderer();
}

}  // namespace

void GraphEditor::deleteSelection() {
  std::vector<std::uint32_t> ids;
  for (const nodes::Id id : nodes::selectedNodes()) ids.push_back(std::uint32_t(id));
  if (ids.empty() && selectedNode != 0) ids.push_back(selectedNode);
  // Link ids are edge positions as the edges stood before anything was removed.
  const std::vector<Edge> edges = graph.edges;
  for (const nodes::Id link : nodes::selectedLinks())
    if (link >= 1 && std::size_t(link) <= edges.size())
      graph.disconnect(edges[std::size_t(link) - 1].to, edges[std::size_t(link) - 1].clip);
  for (const std::uint32_t id : ids) graph.removeAndBridge(id);
  clearSelectionsAfterRemoval(*this);
}

void GraphEditor::copyNodes(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return;
  restoreHoverPreview();
  renderer.captureParams(graph);
  const std::string text = nodesToClipboard(graph, ids);
  if (text.empty()) {
    showGraphNotice("Couldn't copy: the nodes' settings can't be written as text");
    return;
  }
  ImGui::SetClipboardText(text.c_str());
  showGraphNotice("Copied " + detail::countText(ids.size(), "node"));
}

void GraphEditor::cutNodes(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return;
  copyNodes(ids);
  for (const std::uint32_t id : ids) graph.removeAndBridge(id);
  clearSelectionsAfterRemoval(*this);
  showGraphNotice("Cut " + detail::countText(ids.size(), "node"));
}

void GraphEditor::duplicateNodes(const std::vector<std::uint32_t>& ids) {
  if (ids.empty()) return;
  restoreHoverPreview();
  renderer.captureParams(graph);
  const std::optional<NodeClipboard> clip = nodesFromClipboard(nodesToClipboard(graph, ids));
  if (!clip) {
    showGraphNotice("Couldn't duplicate: the nodes' settings can't be written as text");
    return;
  }
  placeNodes(*clip, ImVec2(clip->anchorX + 40.0f, clip->anchorY + 40.0f), true);
}

TakenSpots GraphEditor::takenSpots() const {
  std::vector<TakenSpots::Box> boxes;
  boxes.reserve(graph.nodes.size());
  for (const Node& node : graph.nodes) {
    ImVec2 size = nodeSize(node);
    if (size.x <= 1.0f) size.x = 160.0f;
    if (size.y <= 1.0f) size.y = 70.0f;
    boxes.push_back({node.x, node.y, size.x, size.y});
  }
  return TakenSpots(std::move(boxes));
}

namespace {

constexpr float kDiagonalStep = 40.0f;
// The most corners looked at in the view for a block that finds no room on its diagonal: the
// lattice is made coarser on a view that would hold more.
constexpr float kMostCornersInView = 4000.0f;

}  // namespace

std::optional<ImVec2> GraphEditor::freeBlockInView(const TakenSpots& spots,
                                                   const std::vector<TakenSpots::Point>& offsets, ImVec2 lo,
                                                   ImVec2 hi, ImVec2 near) const {
  const ImVec2 view = graphViewMin(), size = graphViewSize();
  const float step = std::max(kDiagonalStep, std::sqrt(size.x * size.y / kMostCornersInView));
  // The corners of a lattice through `near` at which the whole block lies in the view.
  const int firstX = int(std::floor((view.x - lo.x - near.x) / step)),
            lastX = int(std::ceil((view.x + size.x - hi.x - near.x) / step));
  const int firstY = int(std::floor((view.y - lo.y - near.y) / step)),
            lastY = int(std::ceil((view.y + size.y - hi.y - near.y) / step));
  std::vector<std::pair<float, ImVec2>> tries;
  for (int j = firstY; j <= lastY; ++j)
    for (int i = firstX; i <= lastX; ++i) {
      const ImVec2 c(near.x + float(i) * step, near.y + float(j) * step);
      if (blockVisible(ImVec2(c.x + lo.x, c.y + lo.y), ImVec2(c.x + hi.x, c.y + hi.y)))
        tries.emplace_back(float(i * i + j * j), c);
    }
  // Nearest first; of two as near, the one above, then the one to the left, as the lattice lists them.
  std::stable_sort(tries.begin(), tries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, c] : tries) {
    const bool free = std::none_of(offsets.begin(), offsets.end(), [&, c = c](const TakenSpots::Point& o) {
      return spots.taken(c.x + o.x, c.y + o.y);
    });
    if (free) return c;
  }
  return std::nullopt;
}

void GraphEditor::placeNodes(const NodeClipboard& clipboard, ImVec2 target, bool captured) {
  // Slide down the diagonal while the block would land on nodes already there: up to 60 tries,
  // the block put past every node when every one lands on a node.
  std::vector<TakenSpots::Point> corners, offsets;
  corners.reserve(60);
  for (int move = 0; move < 60; ++move) {
    corners.push_back({target.x, target.y});
    target = ImVec2(target.x + kDiagonalStep, target.y + kDiagonalStep);
  }
  ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
  for (const Node& node : clipboard.graph.nodes) {
    offsets.push_back({node.x, node.y});
    lo = ImVec2(std::min(lo.x, node.x), std::min(lo.y, node.y));
    hi = ImVec2(std::max(hi.x, node.x + kNewNodeWidth), std::max(hi.y, node.y + kNewNodeHeight));
  }
  const auto inView = [&](const TakenSpots::Point& c) {
    return blockVisible(ImVec2(c.x + lo.x, c.y + lo.y), ImVec2(c.x + hi.x, c.y + hi.y));
  };
  const TakenSpots spots = takenSpots();
  const std::size_t free = spots.firstFree(offsets, corners);
  if (free < corners.size() && (offsets.empty() || inView(corners[free]))) {
    target = ImVec2(corners[free].x, corners[free].y);
  } else if (!offsets.empty()) {
    // New nodes out of sight look like a key that did nothing, wherever the slide would leave them:
    // off the view or under the mini-map, from a first try past the edge of the view (copies of
    // nodes at its edge) as much as from one in it. Further down the diagonal while it is in view,
    // else the free place in the view nearest to the first try; only a block the view has no room
    // for goes out of sight.
    std::vector<TakenSpots::Point> seen;
    std::copy_if(corners.begin(), corners.end(), std::back_inserter(seen), inView);
    const std::size_t freeSeen = spots.firstFree(offsets, seen);
    if (freeSeen < seen.size())
      target = ImVec2(seen[freeSeen].x, seen[freeSeen].y);
    else if (const std::optional<ImVec2> room =
                 freeBlockInView(spots, offsets, lo, hi, ImVec2(corners[0].x, corners[0].y)))
      target = *room;
    else if (free < corners.size())
      target = ImVec2(corners[free].x, corners[free].y);
    // No room on the diagonal nor in the view: on the first try's row past every node.
    else if (const std::optional<TakenSpots::Point> past = spots.pastEveryBox(offsets, corners[0].y))
      target = ImVec2(past->x, past->y);
  }
  if (!roomForNodes(clipboard.graph.nodes.size())) return;
  restoreHoverPreview();
  if (!captured) renderer.captureParams(graph);
  const std::vector<std::uint32_t> ids = pasteNodes(graph, clipboard, target.x, target.y);
  if (ids.empty()) return;
  // A view with no room for the block (a crowded graph) leaves it out of sight: the view goes to
  // it, so that the key did something the user sees.
  if (!offsets.empty() && !inView({target.x, target.y}))
    centreViewOn(ImVec2(target.x + lo.x, target.y + lo.y), ImVec2(target.x + hi.x, target.y + hi.y));
  syncRenderer();
  pendingSelection = ids;
  selectedNode = ids.front();
}

void GraphEditor::pasteClipboard(const std::string& text) {
  std::string nodeError, rotoError;
  if (const std::optional<NodeClipboard> clip = nodesFromClipboard(text, &nodeError)) {
    ImVec2 target;
    if (graphView.graphHovered) {
      const ImVec2 at = screenToGraph(ImGui::GetIO().MousePos);
      target = ImVec2(at.x - 40.0f, at.y - 60.0f);
    } else {
      ImVec2 extent(0.0f, 0.0f);
      for (const Node& node : clip->graph.nodes)
        extent =
            ImVec2(std::max(extent.x, node.x + kNewNodeWidth), std::max(extent.y, node.y + kNewNodeHeight));
      const ImVec2 view = graphViewMin(), size = graphViewSize();
      target = ImVec2(view.x + (size.x - extent.x) / 2.0f, view.y + (size.y - extent.y) / 2.0f);
    }
    placeNodes(*clip, target);
    return;
  }
  if (const std::optional<RotoClipboard> roto = rotoFromClipboard(text, &rotoError)) {
    pasteRoto(selectedEffectNodes(), *roto);
    return;
  }
  const std::string& message = nodeError.empty() ? rotoError : nodeError;
  if (!message.empty()) showGraphNotice(message);
}

}  // namespace nuvrel::editor
