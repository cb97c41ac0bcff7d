// The roto clipboard: a node's shape with its settings and own track copied as text, and pasted
// into other nodes' shapes or masks.

#include <imgui.h>

#include <string>
#include <string_view>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/kit/Widgets.h"

namespace nuvrel::editor {

namespace detail {
std::string countText(std::size_t count, const std::string& noun);
}

namespace {

constexpr double kClipboardLookInterval = 0.5;

bool isEffect(const Node& node) { return node.kind != NodeKind::Input && node.kind != NodeKind::Output; }

}  // namespace

bool GraphEditor::rotoOnClipboard() {
  const double now = ImGui::GetTime();
  if (roto.clipboardCheckedAt >= 0.0 && now >= roto.clipboardCheckedAt &&
      now - roto.clipboardCheckedAt < kClipboardLookInterval)
    return roto.clipboardHasRoto;
  const char* text = ImGui::GetClipboardText();
  roto.clipboardHasRoto = text && std::string_view(text).find("\"quenmarkRoto\"") != std::string_view::npos;
  roto.clipboardCheckedAt = now;
  return roto.clipboardHasRoto;
}

void GraphEditor::copyRoto(std::uint32_t nodeId) {
  restoreHoverPreview();
  renderer.captureParams(graph);
  const Node* node = graph.findNode(nodeId);
  if (!node || !hasRotoShape(*node)) {
    showGraphNotice("Nothing to copy: this node has no roto shape");
    return;
  }
  const std::string text = rotoToClipboard(graph, nodeId);
  if (text.empty()) {
    showGraphNotice("Couldn't copy: the roto's settings can't be written as text");
    return;
  }
  ImGui::SetClipboardText(text.c_str());
  roto.clipboardHasRoto = true;
  roto.clipboardCheckedAt = ImGui::GetTime();
  if (node->plugin.id == kRotoNodeId && graph.inputEdge(nodeId, "data:Track"))
    showGraphNotice(
        "Copied the roto shape. The connected tracker's motion doesn't come along (only the shape's own "
        "track "
        "does)");
  else
    showGraphNotice("Copied the roto shape: paste it into other nodes (right-click > Paste roto, or " +
                    std::string(ui::kCommandKey) + "+V with them selected)");
}

void GraphEditor::pasteRoto(const std::vector<std::uint32_t>& nodeIds, const RotoClipboard& clip) {
  // A running track never sees its shape replaced.
  if (tracking.trackingDirection != 0 || !tracking.trackAllRun.passes.empty()) {
    showGraphNotice("Stop tracking before pasting a roto shape");
    return;
  }
  restoreHoverPreview();
  renderer.captureParams(graph);
  std::size_t pasted = 0, skipped = 0;
  for (const std::uint32_t id : nodeIds) {
    const Node* node = graph.findNode(id);
    if (!node || !isEffect(*node)) continue;
    if (!canTakeRoto(*node) || !renderer.instance(id) || !nuvrel::pasteRoto(graph, id, clip)) {
      ++skipped;
      continue;
    }
    ++pasted;
    nodeControls.erase(id);
    if (roto.draft.node == id) roto.draft = RotoDraft{};
    if (roto.selection.node == id) {
      clearRotoSelection();
      roto.selection.node = 0;
    }
  }
  if (pasted > 0) {
    syncRenderer();
    renderer.captureParams(graph);
    previewDirty = true;
    std::string text = "Pasted the roto shape into " + detail::countText(pasted, "node");
    if (skipped > 0)
      text += "; " + detail::countText(skipped, "node") +
              " skipped (trackers and nodes whose plug-in is missing can't take one)";
    showGraphNotice(text);
    return;
  }
  showGraphNotice(
      skipped > 0 ? "Nothing pasted: trackers (and nodes whose plug-in is missing) can't take a roto shape"
                  : "Select the nodes to paste the roto shape into");
}

}  // namespace nuvrel::editor
