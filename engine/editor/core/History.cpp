#include "engine/editor/core/History.h"

#include <imgui.h>

#include <chrono>
#include <unordered_map>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/nodes/NodeEditor.h"
#include "engine/model/GraphAssign.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

// Fixed costs of the containers and strings each piece brings along, in bytes.
constexpr std::uint64_t kGraphBytes = 136, kEdgeBytes = 64, kNodeBytes = 176, kParamBytes = 96,
                        kKeyBytes = 40, kValueBytes = 8;

std::uint64_t paramBytes(const std::string& name, const ParamValue& value) {
  std::uint64_t bytes =
      kParamBytes + name.size() + value.type.size() + value.text.size() + kValueBytes * value.values.size();
  for (const Keyframe& key : value.keys) bytes += kKeyBytes + kValueBytes * key.values.size();
  return bytes;
}

// The motion tracker's unfinished surface when it belongs to the selected node; null otherwise.
template <class Tracking>
auto motionDraftOf(Tracking& t, std::uint32_t selected) -> decltype(&t.shapeDraft) {
  return selected != 0 && t.shapeDraftNode == selected && !t.shapeDraft.empty() ? &t.shapeDraft : nullptr;
}

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t historySnapshotBytes(const Graph& graph) {
  std::uint64_t bytes = kGraphBytes + kEdgeBytes * graph.edges.size();
  for (const Node& node : graph.nodes) {
    bytes += kNodeBytes + node.name.size() + node.plugin.id.size() + node.plugin.label.size() +
             node.plugin.grouping.size() + node.context.size();
    for (const auto& [name, value] : node.params) bytes += paramBytes(name, value);
  }
  return bytes;
}

void resetHistory(HistoryState& state, Snapshot first) {
  state.history.clear();
  state.redoStack.clear();
  state.historyBytes = first.bytes;
  state.history.push_back(std::move(first));
}

bool pushSnapshot(HistoryState& state, Snapshot snapshot) {
  if (!state.history.empty() && snapshot.graph.sameAs(state.history.back().graph)) {
    state.history.back().selected = snapshot.selected;
    return false;
  }
  for (const Snapshot& undone : state.redoStack) state.historyBytes -= undone.bytes;
  state.redoStack.clear();
  state.historyBytes += snapshot.bytes;
  state.history.push_back(std::move(snapshot));
  ++state.changeCount;
  // Trimmed from the front in one erase: the history is a vector of whole graphs.
  std::size_t drop = 0;
  while (state.history.size() - drop > 1 &&
         (state.history.size() - drop > kHistoryMaxEntries || state.historyBytes > kHistoryMaxBytes)) {
    state.historyBytes -= state.history[drop].bytes;
    ++drop;
  }
  state.history.erase(state.history.begin(), state.history.begin() + std::ptrdiff_t(drop));
  return true;
}

std::optional<HistoryStep> stepBack(HistoryState& state) {
  if (state.history.size() < 2) return std::nullopt;
  state.redoStack.push_back(std::move(state.history.back()));
  state.history.pop_back();
  const Snapshot& top = state.history.back();
  std::uint32_t selected = state.redoStack.back().selected;
  if (top.graph.findNode(selected) == nullptr) selected = top.selected;
  return HistoryStep{&top.graph, selected};
}

std::optional<HistoryStep> stepForward(HistoryState& state) {
  if (state.redoStack.empty()) return std::nullopt;
  state.history.push_back(std::move(state.redoStack.back()));
  state.redoStack.pop_back();
  const Snapshot& top = state.history.back();
  return HistoryStep{&top.graph, top.selected};
}

void rebaselineHistory(HistoryState& state, Snapshot snapshot) {
  if (state.history.empty()) return;
  Snapshot& top = state.history.back();
  if (snapshot.graph.sameAs(top.graph)) return;
  state.historyBytes = state.historyBytes - top.bytes + snapshot.bytes;
  top.graph = std::move(snapshot.graph);
  top.bytes = snapshot.bytes;
}

bool anyKeyOrButtonReleased() {
  // ImGui 1.86 keeps its keys in the platform's key numbers; every slot counts as a named key.
  const ImGuiIO& io = ImGui::GetIO();
  for (int key = 0; key < int(IM_ARRAYSIZE(io.KeysDown)); ++key)
    if (ImGui::IsKeyReleased(key)) return true;
  for (int button = 0; button < 5; ++button)
    if (ImGui::IsMouseReleased(button)) return true;
  return false;
}

int undoRedoChord() {
  constexpr int flags = im::ShortcutFlags_Repeat | im::ShortcutFlags_RouteGlobal;
  if (im::shortcut(im::Mod_Ctrl | im::Key_R, flags) ||
      im::shortcut(im::Mod_Ctrl | im::Mod_Shift | im::Key_Z, flags))
    return 1;
  if (im::shortcut(im::Mod_Ctrl | im::Key_Z, flags)) return -1;
  return 0;
}

// ---- the editor's history

GraphEditor::Snapshot GraphEditor::captureSnapshot() const {
  Snapshot snapshot;
  snapshot.graph = graph;
  renderer.captureParams(snapshot.graph);
  snapshot.selected = selectedNode;
  snapshot.bytes = historySnapshotBytes(snapshot.graph);
  return snapshot;
}

// captureSnapshot without a second look at every instance.
GraphEditor::Snapshot GraphEditor::capturedGraphSnapshot() const {
  return Snapshot{graph, selectedNode, historySnapshotBytes(graph)};
}

void GraphEditor::startHistory() {
  resetHistory(undoHistory, captureSnapshot());
  undoHistory.lastCommitCheck = undoHistory.clock();
  undoHistory.lastHistoryFrame = currentFrame;
  startRecovery();
}

void GraphEditor::updateHistory() {
  HistoryState& h = undoHistory;
  const ImGuiIO& io = ImGui::GetIO();
  bool mouseHeld = false;
  for (int button = 0; button < 5; ++button) mouseHeld = mouseHeld || io.MouseDown[button];
  const bool idle =
      !mouseHeld && !ImGui::IsAnyItemActive() && !io.WantTextInput && !editInProgress() && !hoverPreviewUsed;

  int request = h.pendingUndoRedo;
  h.pendingUndoRedo = 0;
  if (const int chord = undoRedoChord(); chord != 0) request = chord;
  // While a shape is being drawn, undo takes back its last point and redo has nothing to do.
  if (request != 0 && drawingShape()) {
    if (request < 0) undoDraftPoint();
    request = 0;
  }

  const double now = h.clock();
  const bool settled = h.wasBusy ||
                       (previewGeneration != h.lastPreviewGeneration && currentFrame == h.lastHistoryFrame) ||
                       now - h.lastCommitCheck >= 1.0 || anyKeyOrButtonReleased();
  h.lastPreviewGeneration = previewGeneration;
  h.lastHistoryFrame = currentFrame;
  h.wasBusy = !idle;
  followRecoveryWrite();
  followLiveSave();
  if (!idle) return;

  if (request != 0 || settled) {
    h.lastCommitCheck = now;
    commitHistory();
    if (request != 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) {
      if (request < 0)
        undo();
      else
        redo();
    }
  }
  // A write that failed is tried again as a new change would be: what it held is on no disk.
  if (!recovery.recoveryPath.empty() &&
      (h.changeCount != recovery.recoveryWrittenAt || !recovery.autosaveProblem.empty()) &&
      now - recovery.lastRecoveryWrite >= 5.0)
    writeRecovery(now);
  if (h.changeCount != recovery.liveSavedAt && now - recovery.lastLiveSave >= recovery.liveSaveInterval)
    storeLive(now);
}

bool GraphEditor::commitHistory() {
  // The instances' values go into the edited graph itself, as every edit puts them there, so that
  // a settled moment with nothing changed compares and copies nothing at all.
  renderer.captureParams(graph);
  if (!undoHistory.history.empty() && graph.sameAs(undoHistory.history.back().graph)) {
    undoHistory.history.back().selected = selectedNode;
    return false;
  }
  return pushSnapshot(undoHistory, capturedGraphSnapshot());
}

void GraphEditor::undo() { restoreHistoryStep(stepBack(undoHistory)); }

void GraphEditor::redo() { restoreHistoryStep(stepForward(undoHistory)); }

void GraphEditor::restoreHistoryStep(const std::optional<HistoryStep>& step) {
  if (!step) return;
  restoreGraph(*step->graph, step->selected);
  rebaselineHistory();
  ++undoHistory.changeCount;
}

void GraphEditor::restoreGraph(const Graph& restored, std::uint32_t selected) {
  restoreHoverPreview();
  // Instances that survive the restore are told which of their values it changed, as a plug-in
  // would be after a user's edit, so their own reactions (other values, private data) follow.
  // Only an instance the restore gives other values can change: one that already holds what the
  // restored node stores keeps them, and so has nothing to be told.
  std::unordered_map<std::uint32_t, const Node*> restoredNodes;
  restoredNodes.reserve(restored.nodes.size());
  for (const Node& node : restored.nodes) restoredNodes.emplace(node.id, &node);
  std::map<std::uint32_t, std::pair<const EffectInstance*, ParamMap>> before;
  for (const Node& node : graph.nodes) {
    EffectInstance* instance = renderer.instance(node.id);
    if (instance == nullptr) continue;
    const auto kept = restoredNodes.find(node.id);
    if (kept != restoredNodes.end() && renderer.holdsStoredValues(*kept->second)) continue;
    before[node.id] = {instance, instance->captureParams()};
  }
  assignGraph(graph, restored);
  syncRenderer();
  bool told = false;
  for (const auto& [id, was] : before) {
    EffectInstance* instance = renderer.instance(id);
    if (instance == nullptr || instance != was.first) continue;
    std::vector<std::string> changed;
    for (const auto& [name, value] : instance->captureParams()) {
      const auto old = was.second.find(name);
      if (old == was.second.end() || !(old->second == value)) changed.push_back(name);
    }
    if (changed.empty()) continue;
    instance->paramsChanged(changed, double(currentFrame));
    told = true;
  }
  if (told) renderer.captureParams(graph);

  // The graph view places afresh the restored nodes that moved and selects only what the restore
  // selects.
  placeRestoredNodes();
  if (nodesContext != nullptr) {
    nodes::setCurrentContext(nodesContext);
    nodes::clearNodeSelection();
    nodes::clearLinkSelection();
  }
  pendingSelection.clear();
  selectedNode = pendingSelect = graph.findNode(selected) != nullptr ? selected : 0;
  for (std::uint32_t& shown : viewerNode)
    if (graph.findNode(shown) == nullptr) shown = 0;
  resetTransientState();
  previewDirty = true;
}

void GraphEditor::rebaselineHistory() {
  renderer.captureParams(graph);
  if (undoHistory.history.empty() || graph.sameAs(undoHistory.history.back().graph)) return;
  editor::rebaselineHistory(undoHistory, capturedGraphSnapshot());
}

void GraphEditor::syncPrivateData() {
  for (const Node& node : graph.nodes)
    if (EffectInstance* instance = renderer.instance(node.id)) instance->syncPrivateData();
}

bool GraphEditor::editInProgress() const {
  return graphEditInProgress() || viewerEditInProgress() || inspectorEditInProgress();
}

// The panels' drags and typed fields that a restored graph makes stale.
void GraphEditor::resetTransientState() {
  resetGraphTransientState();
  resetViewerTransientState();
  resetInspectorTransientState();
}

// Unfinished roto shapes and motion-tracker surfaces of the selected node.
bool GraphEditor::drawingShape() const {
  return rotoDrawingShape() || motionDraftOf(tracking, selectedNode) != nullptr;
}

// The roto draft goes first, then the surface the motion tracker is drawing.
bool GraphEditor::undoDraftPoint() {
  if (undoRotoDraftPoint()) return true;
  std::vector<Vec2>* draft = motionDraftOf(tracking, selectedNode);
  if (draft == nullptr) return false;
  draft->pop_back();
  return true;
}

}  // namespace nuvrel::editor
