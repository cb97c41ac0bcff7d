// Putting another plug-in in a node's place, keeping its wires where the new plug-in has room for
// them, and promoting a Merge to a Mixer with the same picture.

#include <algorithm>

#include "engine/editor/core/GraphEditor.h"

namespace nuvrel::editor {

namespace {

constexpr const char* kMerge = "com.quenmark.Merge";
constexpr const char* kMixer = "com.quenmark.Mixer";
constexpr const char* kMaskSettingPrefix = "qmMask:";

// Wires the remembered input edges into the node's new clip list: first every edge whose clip the
// new plug-in has by name, then the rest by their old position when that one is free and of the
// same kind (picture or data). What fits nowhere is dropped.
void rewireInputs(Graph& graph, std::uint32_t id, const std::vector<Edge>& edges,
                  const std::vector<std::string>& oldClips, const std::vector<std::string>& newClips) {
  std::vector<bool> used(newClips.size(), false);
  std::vector<const Edge*> remaining;
  for (const Edge& edge : edges) {
    const auto at = std::find(newClips.begin(), newClips.end(), edge.clip);
    const std::size_t k = std::size_t(at - newClips.begin());
    if (at == newClips.end() || used[k]) {
      remaining.push_back(&edge);
      continue;
    }
    graph.connect(edge.from, id, edge.clip);
    used[k] = true;
  }
  for (const Edge* edge : remaining) {
    const auto was = std::find(oldClips.begin(), oldClips.end(), edge->clip);
    const std::size_t k = std::size_t(was - oldClips.begin());
    if (was == oldClips.end() || k >= newClips.size() || used[k]) continue;
    if (Graph::isDataClip(edge->clip) != Graph::isDataClip(newClips[k])) continue;
    graph.connect(edge->from, id, newClips[k]);
    used[k] = true;
  }
}

}  // namespace

void GraphEditor::replaceNode(std::uint32_t id, const PluginEntry& entry) {
  const Node* found = graph.findNode(id);
  if (found == nullptr || found->kind != NodeKind::Effect) return;
  restoreHoverPreview();
  renderer.captureParams(graph);

  Node& node = *graph.findNode(id);
  const bool same = node.plugin.id == entry.info->identifier;
  const std::vector<std::string> oldClips = inputClipLists[id];
  const std::vector<Edge> inputs = graph.inputEdges(id);
  for (const Edge& edge : inputs) graph.disconnect(id, edge.clip);

  if (same) {
    if (node.name == node.plugin.label) node.name = entry.label;
  } else {
    // The roto mask belongs to the node's place in the graph, not to the plug-in.
    for (auto it = node.params.begin(); it != node.params.end();)
      it = it->first.rfind(kMaskSettingPrefix, 0) == 0 ? std::next(it) : node.params.erase(it);
    node.context.clear();
    node.bypass = false;
    node.name = entry.label;
  }
  node.plugin = PluginRef{entry.info->identifier, entry.info->versionMajor, entry.info->versionMinor,
                          entry.label, entry.grouping};
  syncRenderer();

  rewireInputs(graph, id, inputs, oldClips, inputClipLists[id]);
  const EffectInstance* instance = renderer.instance(id);
  if (instance != nullptr && instance->handle && instance->handle->paramSet.find("qmDataOut") == nullptr) {
    std::vector<Edge> dataOut;
    for (const Edge& edge : graph.edges)
      if (edge.from == id && Graph::isDataClip(edge.clip)) dataOut.push_back(edge);
    for (const Edge& edge : dataOut) graph.disconnect(edge.to, edge.clip);
  }
  syncRenderer();
  if (!same) applyNewNodeValues(id);
  nodes::clearLinkSelection();
  selectedNode = pendingSelect = id;
  forgetViewerState(id);
}

void GraphEditor::promoteToMixer(std::uint32_t id) {
  const Node* merge = graph.findNode(id);
  const PluginEntry* mixer = pluginEntry(kMixer);
  if (merge == nullptr || merge->plugin.id != kMerge || mixer == nullptr) return;
  restoreHoverPreview();
  renderer.captureParams(graph);

  // The Merge's foreground becomes the Mixer's first layer, blended the same way.
  ParamMap layer;
  for (const char* name : {"mode", "opacity", "fillEdges", "fillEdgeSize"}) {
    const auto it = merge->params.find(name);
    if (it != merge->params.end()) layer["layer1_" + std::string(name)] = it->second;
  }
  const bool bypass = merge->bypass;
  const std::string name = merge->name, oldLabel = merge->plugin.label;
  replaceNode(id, *mixer);

  Node* node = graph.findNode(id);
  if (node == nullptr || node->plugin.id != kMixer) return;
  node->bypass = bypass;
  if (!name.empty() && name != oldLabel && name != "Merge") node->name = name;
  for (auto& [key, value] : layer) node->params[key] = value;
  syncRenderer();
}

}  // namespace nuvrel::editor
