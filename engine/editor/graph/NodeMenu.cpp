// The node menu, the Merge node's input swap, and the graph view's answers to the undo history:
// whether a graph edit is still under way, and forgetting transient state after a restore.

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/kit/Widgets.h"
#include "engine/model/RotoClipboard.h"
#include "engine/render/NodeStatus.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kMerge = "com.quenmark.Merge";
constexpr const char* kMixer = "com.quenmark.Mixer";

enum class MenuAction { None, Bypass, Replace, Promote, Duplicate, Copy, CopyRoto, PasteRoto, Delete };

std::string clipboardText() {
  const char* text = ImGui::GetClipboardText();
  return text != nullptr ? text : "";
}

bool menuItem(GraphEditor& e, const char* label, const char* shortcutText, bool ticked, bool enabled,
              const char* anchor) {
  const bool chosen = ImGui::MenuItem(label, shortcutText, ticked, enabled);
  noteUiPosition(e.uiPositions, std::string("nodeMenu:") + anchor);
  return chosen;
}

void runAction(GraphEditor& e, MenuAction action, std::uint32_t id, bool unavailable) {
  Node* node = e.graph.findNode(id);
  if (node == nullptr || action == MenuAction::None) return;
  // A menu opened on one of the selected nodes acts on all of them.
  const std::vector<std::uint32_t> targets =
      nodes::isNodeSelected(id) ? e.selectedEffectNodes() : std::vector<std::uint32_t>{id};
  switch (action) {
    case MenuAction::Bypass:
      node->bypass = !node->bypass;
      e.syncRenderer();
      break;
    case MenuAction::Replace:
      e.openAddNode(unavailable ? node->plugin.label : std::string(), id);
      break;
    case MenuAction::Promote:
      e.promoteToMixer(id);
      break;
    case MenuAction::Duplicate:
      e.duplicateNodes(targets);
      break;
    case MenuAction::Copy:
      e.copyNodes(targets);
      break;
    case MenuAction::CopyRoto:
      e.copyRoto(id);
      break;
    case MenuAction::PasteRoto: {
      std::string error;
      if (const std::optional<RotoClipboard> roto = rotoFromClipboard(clipboardText(), &error))
        e.pasteRoto(targets, *roto);
      else
        e.showGraphNotice(error.empty() ? "The clipboard holds no roto shape" : error);
      break;
    }
    case MenuAction::Delete:
      e.graph.removeAndBridge(id);
      nodes::clearNodeSelection();
      nodes::clearLinkSelection();
      if (e.graph.findNode(e.selectedNode) == nullptr) e.selectedNode = 0;
      e.syncRenderer();
      break;
    case MenuAction::None:
      break;
  }
}

}  // namespace

void GraphEditor::drawNodeMenu() {
  nodes::Id hovered = -1;
  if (nodes::isNodeHovered(&hovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    const Node* node = graph.findNode(std::uint32_t(hovered));
    // Input and Output have a menu only for choosing viewers.
    if (node != nullptr && (dual || node->kind == NodeKind::Effect)) {
      menuNode = node->id;
      ImGui::OpenPopup("NodeMenu");
    }
  }
  if (!ImGui::BeginPopup("NodeMenu")) return;
  const Node* node = graph.findNode(menuNode);
  if (node == nullptr) {
    ImGui::EndPopup();
    return;
  }
  const std::uint32_t id = node->id;
  ImGui::TextDisabled("%s", nodeLabel(*node).c_str());
  ImGui::Separator();

  if (dual) {
    const std::uint32_t key = node->kind == NodeKind::Output ? 0 : id;
    if (menuItem(*this, "View in Viewer 1", nullptr, viewerNode[0] == key, true, "viewer1")) {
      viewerNode[0] = key;
      previewDirty = true;
    }
    if (menuItem(*this, "View in Viewer 2", nullptr, viewerNode[1] == key, true, "viewer2")) {
      viewerNode[1] = key;
      previewDirty = true;
    }
  }
  if (node->kind != NodeKind::Effect) {
    ImGui::EndPopup();
    return;
  }
  if (dual) ImGui::Separator();

  MenuAction action = MenuAction::None;
  const NodeStatus status = nodeStatus(id);
  const bool unavailable = isUnavailable(status.state);
  if (menuItem(*this, "Bypass", nullptr, node->bypass, true, "bypass")) action = MenuAction::Bypass;
  if (menuItem(*this, "Replace...", nullptr, false, true, "replace")) action = MenuAction::Replace;
  im::setItemTooltip(
      "Put another plug-in in this node's place, keeping its connections\n(the same plug-in, e.g. once it is "
      "installed, keeps the settings too)");
  if (node->plugin.id == kMerge && !unavailable) {
    if (menuItem(*this, "Promote to Mixer", nullptr, false, pluginEntry(kMixer) != nullptr, "promote"))
      action = MenuAction::Promote;
    im::setItemTooltip(
        "Make this Merge a Mixer, for more layers: the Foreground becomes Layer 1 with\nthe same blend mode, "
        "opacity and edge fill (keys too), so the picture stays the same");
  }
  const std::string duplicateKeys = std::string(ui::kCommandKey) + "+D",
                    copyKeys = std::string(ui::kCommandKey) + "+C";
  if (menuItem(*this, "Duplicate", duplicateKeys.c_str(), false, true, "duplicate"))
    action = MenuAction::Duplicate;
  if (menuItem(*this, "Copy", copyKeys.c_str(), false, true, "copy")) action = MenuAction::Copy;

  const bool hasShape = hasRotoShape(*node);
  if (menuItem(*this, "Copy roto", nullptr, false, hasShape, "copyRoto")) action = MenuAction::CopyRoto;
  im::setItemTooltip(hasShape ? "Copy this node's roto shape with its settings and own track"
                              : "This node has no roto shape to copy");
  const bool takesRoto = canTakeRoto(*node);
  const bool tracking = this->tracking.trackingDirection != 0;
  const bool rotoCopied = rotoOnClipboard();
  if (menuItem(*this, "Paste roto", nullptr, false, takesRoto && !tracking && rotoCopied, "pasteRoto"))
    action = MenuAction::PasteRoto;
  im::setItemTooltip(!takesRoto   ? "Trackers can't take a roto shape"
                     : tracking   ? "Not while tracking"
                     : rotoCopied ? "Give the selected nodes the copied roto shape (switched on)"
                                  : "Copy a roto shape first (Copy roto on a node with one)");
  ImGui::Separator();
  if (menuItem(*this, "Delete", nullptr, false, true, "delete")) action = MenuAction::Delete;
  ImGui::EndPopup();
  runAction(*this, action, id, unavailable);
}

void GraphEditor::swapMergeInputs(std::uint32_t node) {
  const Edge* background = graph.inputEdge(node, "Source");
  const Edge* foreground = graph.inputEdge(node, "Foreground");
  const std::uint32_t f = background ? background->from : 0;
  const std::uint32_t g = foreground ? foreground->from : 0;
  graph.disconnect(node, "Source");
  graph.disconnect(node, "Foreground");
  if (g != 0) graph.connect(g, node, "Source");
  if (f != 0) graph.connect(f, node, "Foreground");
  syncRenderer();
}

bool GraphEditor::graphEditInProgress() const {
  const GraphViewState& v = graphView;
  return v.heldWire || v.pinPickUp || arrangeRequested || !pendingSelection.empty() ||
         addNodePopup.openRequested || v.fitRequested || v.pendingZoom > 0.0f;
}

void GraphEditor::resetGraphTransientState() {
  GraphViewState& v = graphView;
  v.heldWire = false;
  v.heldEdge = Edge{};
  v.pinPickUp = false;
  v.pickedEdge = Edge{};
  v.linkDragPin = -1;
  v.previewNode = 0;
  v.inputRows.clear();
  v.hoveredPin = -1;
  menuNode = 0;
  swapMergeNode = 0;
  deleteRequested = false;
  pendingSelection.clear();
}

}  // namespace nuvrel::editor
