#include "engine/editor/core/History.h"

#include <imgui.h>

#include <chrono>
#include <cstring>
#include <unordered_map>

#include "engine/editor/core/GraphEditor.h"
#include "engine/editor/core/ImGuiCompat.h"
#include "engine/editor/nodes/NodeEditor.h"
#include "engine/ofxhost/EffectInstance.h"

namespace nuvrel::editor {

namespace {

// Fixed costs of the containers and strings each piece brings along, in bytes; a state holds one
// reference of its own per node.
constexpr std::uint64_t kGraphBytes = 136, kEdgeBytes = 64, kNodeBytes = 176, kParamBytes = 96,
                        kKeyBytes = 40, kValueBytes = 8, kNodeRefBytes = 16;

std::uint64_t paramBytes(const std::string& name, const ParamValue& value) {
  std::uint64_t bytes =
      kParamBytes + name.size() + value.type.size() + value.text.size() + kValueBytes * value.values.size();
  for (const Keyframe& key : value.keys) bytes += kKeyBytes + kValueBytes * key.values.size();
  return bytes;
}

std::uint64_t nodeBytes(const Node& node) {
  std::uint64_t bytes = kNodeBytes + node.name.size() + node.plugin.id.size() + node.plugin.label.size() +
                        node.plugin.grouping.size() + node.context.size();
  for (const auto& [name, value] : node.params) bytes += paramBytes(name, value);
  return bytes;
}

// The motion tracker's unfinished surface when it belongs to the selected node; null otherwise.
template <class Tracking>
auto motionDraftOf(Tracking& t, std::uint32_t selected) -> decltype(&t.shapeDraft) {
  return selected != 0 && t.shapeDraftNode == selected && !t.shapeDraft.empty() ? &t.shapeDraft : nullptr;
}

// Identity bit for bit, the sign of a zero and a NaN's payload included: a state that shares a
// piece gives back exactly what the graph held.
template <class Real>
bool sameBits(Real a, Real b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool identicalParams(const ParamMap& a, const ParamMap& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    const ParamValue& pa = ia->second;
    const ParamValue& pb = ib->second;
    if (ia->first != ib->first || pa.type != pb.type || pa.text != pb.text ||
        !sameBits(pa.values, pb.values) || pa.keys.size() != pb.keys.size())
      return false;
    for (std::size_t k = 0; k < pa.keys.size(); ++k) {
      const Keyframe& ka = pa.keys[k];
      const Keyframe& kb = pb.keys[k];
      if (!sameBits(ka.time, kb.time) || ka.ease != kb.ease || !sameBits(ka.values, kb.values)) return false;
    }
  }
  return true;
}

bool identicalNode(const Node& a, const Node& b) {
  return a.id == b.id && a.kind == b.kind && a.bypass == b.bypass && sameBits(a.x, b.x) &&
         sameBits(a.y, b.y) && a.name == b.name && a.plugin == b.plugin && a.context == b.context &&
         identicalParams(a.params, b.params);
}

// Edges have no reals: identical is what sameAs asks of them.
bool identicalEdges(const std::vector<Edge>& a, const std::vector<Edge>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].from != b[i].from || a[i].to != b[i].to || a[i].clip != b[i].clip) return false;
  return true;
}

bool identicalSettings(const GraphSettings& s, const GraphSettings& o) {
  return s.backend == o.backend && sameBits(s.keyLength, o.keyLength) && s.anchored == o.anchored &&
         s.anchor.source == o.anchor.source && sameBits(s.anchor.frame, o.anchor.frame) &&
         s.forceRealtime == o.forceRealtime;
}

std::shared_ptr<const HistoryNode> pieceOf(const Node& node) {
  auto piece = std::make_shared<HistoryNode>();
  piece->node = node;
  piece->bytes = nodeBytes(node);
  return piece;
}

std::shared_ptr<const HistoryEdges> pieceOf(const std::vector<Edge>& edges) {
  auto piece = std::make_shared<HistoryEdges>();
  piece->edges = edges;
  piece->bytes = kEdgeBytes * edges.size();
  return piece;
}

// A state joins the history or leaves it: each piece's bytes count from its first holder to its
// last.
void hold(HistoryState& history, const HistoryGraph& state) {
  history.historyBytes += state.ownBytes();
  if (state.edges->holders++ == 0) history.historyBytes += state.edges->bytes;
  for (const auto& node : state.nodes)
    if (node->holders++ == 0) history.historyBytes += node->bytes;
}

void release(HistoryState& history, const HistoryGraph& state) {
  history.historyBytes -= state.ownBytes();
  if (--state.edges->holders == 0) history.historyBytes -= state.edges->bytes;
  for (const auto& node : state.nodes)
    if (--node->holders == 0) history.historyBytes -= node->bytes;
}

// The current state becomes `next`, in place.
void replaceTop(HistoryState& history, HistoryGraphPtr next) {
  Snapshot& top = history.history.back();
  if (next == top.state) return;
  // Held before the old one is let go, so the pieces both share never drop to no holder.
  hold(history, *next);
  release(history, *top.state);
  top.state = std::move(next);
}

}  // namespace

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t historySnapshotBytes(const Graph& graph) {
  std::uint64_t bytes = kGraphBytes + (kEdgeBytes * graph.edges.size()) + kNodeRefBytes * graph.nodes.size();
  for (const Node& node : graph.nodes) bytes += nodeBytes(node);
  return bytes;
}

Graph HistoryGraph::graph() const {
  Graph graph;
  graph.nodes.reserve(nodes.size());
  for (const auto& node : nodes) graph.nodes.push_back(node->node);
  graph.edges = edges->edges;
  graph.nextId = nextId;
  graph.settings = settings;
  return graph;
}

const Node* HistoryGraph::findNode(std::uint32_t id) const {
  for (const auto& node : nodes)
    if (node->node.id == id) return &node->node;
  return nullptr;
}

std::uint64_t HistoryGraph::ownBytes() const { return kGraphBytes + kNodeRefBytes * nodes.size(); }

HistoryGraphPtr shareGraph(const Graph& graph, const HistoryGraphPtr& base, bool* changed) {
  const HistoryGraph* from = base.get();
  // sameAs compares node by node in order; identity asks the same with exact bits.
  bool same = from != nullptr && from->nextId == graph.nextId && from->nodes.size() == graph.nodes.size() &&
              Graph::sameSettings(from->settings, graph.settings);
  bool identical = same && identicalSettings(from->settings, graph.settings);
  std::shared_ptr<const HistoryEdges> edges;
  if (from != nullptr && identicalEdges(from->edges->edges, graph.edges)) {
    edges = from->edges;
  } else {
    edges = pieceOf(graph.edges);
    same = identical = false;
  }
  // A node is looked for at its own place first: only an edit that added or removed nodes before it
  // moves it, and then the base's nodes are found by id.
  std::unordered_map<std::uint32_t, std::size_t> byId;
  constexpr std::size_t kNone = ~std::size_t(0);
  const auto baseIndex = [&](std::size_t i, std::uint32_t id) {
    if (from == nullptr) return kNone;
    if (i < from->nodes.size() && from->nodes[i]->node.id == id) return i;
    if (byId.empty())
      for (std::size_t at = from->nodes.size(); at-- > 0;) byId[from->nodes[at]->node.id] = at;
    const auto it = byId.find(id);
    return it == byId.end() ? kNone : it->second;
  };
  // While all is identical so far the base's own list serves: the nodes are taken from it only
  // once one differs, so a moment that changed nothing makes nothing.
  std::size_t i = 0;
  if (identical) {
    while (i < graph.nodes.size() && identicalNode(from->nodes[i]->node, graph.nodes[i])) ++i;
    if (i == graph.nodes.size()) {
      if (changed != nullptr) *changed = false;
      return base;
    }
  }
  auto state = std::make_shared<HistoryGraph>();
  state->edges = std::move(edges);
  state->nodes.reserve(graph.nodes.size());
  if (from != nullptr) state->nodes.assign(from->nodes.begin(), from->nodes.begin() + std::ptrdiff_t(i));
  for (; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes[i];
    const std::size_t at = baseIndex(i, node.id);
    if (at != kNone && identicalNode(from->nodes[at]->node, node)) {
      state->nodes.push_back(from->nodes[at]);
      if (at != i) same = identical = false;
      continue;
    }
    state->nodes.push_back(pieceOf(node));
    identical = false;
    // Not identical, yet sameAs may still take it for the same (a NaN against another NaN).
    if (same) same = at == i && Graph::sameNode(from->nodes[at]->node, node);
  }
  if (changed != nullptr) *changed = !same;
  if (identical) return base;
  state->nextId = graph.nextId;
  state->settings = graph.settings;
  return state;
}

void restoreInto(Graph& to, const HistoryGraph& from) {
  if (to.nodes.size() > from.nodes.size()) to.nodes.resize(from.nodes.size());
  to.nodes.reserve(from.nodes.size());
  for (std::size_t i = 0; i < from.nodes.size(); ++i) {
    const Node& node = from.nodes[i]->node;
    if (i == to.nodes.size())
      to.nodes.push_back(node);
    else if (!identicalNode(to.nodes[i], node))
      to.nodes[i] = node;
  }
  if (!identicalEdges(to.edges, from.edges->edges)) to.edges = from.edges->edges;
  to.nextId = from.nextId;
  to.settings = from.settings;
}

void resetHistory(HistoryState& state, Snapshot first) {
  for (const Snapshot& s : state.history) release(state, *s.state);
  for (const Snapshot& s : state.redoStack) release(state, *s.state);
  state.history.clear();
  state.redoStack.clear();
  state.historyBytes = 0;
  hold(state, *first.state);
  state.history.push_back(std::move(first));
}

bool pushSnapshot(HistoryState& state, const Graph& graph, std::uint32_t selected) {
  const HistoryGraphPtr top = state.history.empty() ? nullptr : state.history.back().state;
  bool changed = true;
  HistoryGraphPtr next = shareGraph(graph, top, &changed);
  if (!changed) {
    replaceTop(state, std::move(next));
    state.history.back().selected = selected;
    return false;
  }
  for (const Snapshot& undone : state.redoStack) release(state, *undone.state);
  state.redoStack.clear();
  hold(state, *next);
  state.history.push_back(Snapshot{std::move(next), selected});
  ++state.changeCount;
  // Trimmed from the front in one erase. A state let go frees only what no later state shares.
  std::size_t drop = 0;
  while (state.history.size() - drop > 1 &&
         (state.history.size() - drop > kHistoryMaxEntries || state.historyBytes > kHistoryMaxBytes)) {
    release(state, *state.history[drop].state);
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
  if (top.state->findNode(selected) == nullptr) selected = top.selected;
  return HistoryStep{top.state.get(), selected};
}

std::optional<HistoryStep> stepForward(HistoryState& state) {
  if (state.redoStack.empty()) return std::nullopt;
  state.history.push_back(std::move(state.redoStack.back()));
  state.redoStack.pop_back();
  const Snapshot& top = state.history.back();
  return HistoryStep{top.state.get(), top.selected};
}

void rebaselineHistory(HistoryState& state, const Graph& graph) {
  if (state.history.empty()) return;
  replaceTop(state, shareGraph(graph, state.history.back().state));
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

Graph GraphEditor::capturedGraph() const {
  Graph captured = graph;
  renderer.captureParams(captured);
  return captured;
}

GraphEditor::Snapshot GraphEditor::captureSnapshot() const {
  return Snapshot{shareGraph(capturedGraph()), selectedNode};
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
  if (!idle) {
    autosaveWhileBusy(now);
    return;
  }

  bool committed = false;
  if (request != 0 || settled) {
    h.lastCommitCheck = now;
    commitHistory();
    committed = true;
    if (request != 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) {
      if (request < 0)
        undo();
      else
        redo();
    }
  }
  const bool recoveryDue = recordBehind() && recordTime(now);
  const bool liveDue = liveBehind() && liveTime(now);
  // At most one of each on its way: a due one that finds its last still running waits (the
  // recovery write 5 s, the live save for a later frame, so saves reach the effect in order).
  const bool writeRecord = recoveryDue && !recovery.writer.busy();
  const bool saveLive = liveDue && !liveSaver.busy();
  const bool spread = (writeRecord || saveLive) && largeHandOverThisFrame && !settleHeldBack;
  settleHeldBack = spread;
  if (spread) {
    animating = true;
    return;
  }
  if (recoveryDue && !writeRecord) recovery.lastRecoveryWrite = now;
  if (!writeRecord && !saveLive) return;
  // One settling for both: the graph as the user left it, then what the instances' private data
  // changed in their values, which joins the current state without a step of its own. A commit
  // this frame already looked, and nothing ran since.
  if (!committed) commitHistory();
  syncPrivateData();
  rebaselineHistory();
  const HistoryGraphPtr& settledState = h.history.back().state;
  if (writeRecord) writeRecovery(now, settledState, false);
  if (saveLive) storeLive(now, settledState, false);
}

// A write that failed is tried again as a new change would be: what it held is on no disk. One
// that holds a state the history never took gives way to the history's when it is next due.
bool GraphEditor::recordBehind() const {
  return undoHistory.changeCount != recovery.recoveryWrittenAt || recovery.recordAhead ||
         !recovery.autosaveProblem.empty();
}

bool GraphEditor::liveBehind() const {
  return undoHistory.changeCount != recovery.liveSavedAt || recovery.liveAhead;
}

bool GraphEditor::recordTime(double now) const {
  return !recovery.recoveryPath.empty() && now - recovery.lastRecoveryWrite >= 5.0;
}

bool GraphEditor::liveTime(double now) const {
  return now - recovery.lastLiveSave >= recovery.liveSaveInterval;
}

// A field may keep the keyboard, or a drag the mouse, for as long as the user likes, and what was
// done before must survive a crash meanwhile: nothing becomes an undo step until the user lets go,
// yet the record and the live save follow when due. They get the graph as the user sees it, with a
// change the history has not taken yet (a value entered in one field before the next one took the
// keyboard; a string typed so far), which the next idle one replaces with the history's state.
// An option only previewed under the pointer is not the user's: the history's state goes then.
void GraphEditor::autosaveWhileBusy(double now) {
  HistoryState& h = undoHistory;
  const bool writerFree = !recovery.writer.busy();
  bool writeRecord = recordTime(now) && writerFree;
  bool saveLive = liveTime(now) && !liveSaver.busy();
  // As when idle: a due record whose last write still runs waits 5 s.
  if (recordTime(now) && !writerFree && recordBehind()) recovery.lastRecoveryWrite = now;
  if (!writeRecord && !saveLive) return;
  // Looking for a change not taken yet costs what a settled moment's comparison costs: at most
  // once a second when nothing else is due.
  const bool behind = (writeRecord && recordBehind()) || (saveLive && liveBehind());
  if (!behind && now - recovery.lastBusyLook < 1.0) return;
  const bool spread = largeHandOverThisFrame && !settleHeldBack;
  settleHeldBack = spread;
  if (spread) {
    animating = true;
    return;
  }
  recovery.lastBusyLook = now;
  HistoryGraphPtr shown = h.history.back().state;
  bool ahead = false;
  if (inspector.hoverPreview.node == 0) {
    // The instances' values go into the graph as every edit puts them there, and as the settled
    // moment's commit does; the private data waits for that moment, since a sync now would end
    // up in the step being made.
    renderer.captureParams(graph);
    shown = shareGraph(graph, shown, &ahead);
  }
  writeRecord = writeRecord && (ahead || recordBehind());
  saveLive = saveLive && (ahead || liveBehind());
  if (writeRecord) writeRecovery(now, shown, ahead);
  if (saveLive) storeLive(now, shown, ahead);
}

bool GraphEditor::commitHistory() {
  // The instances' values go into the edited graph itself, as every edit puts them there, so that
  // a settled moment with nothing changed compares and copies nothing at all.
  renderer.captureParams(graph);
  return pushSnapshot(undoHistory, graph, selectedNode);
}

void GraphEditor::undo() { restoreHistoryStep(stepBack(undoHistory)); }

void GraphEditor::redo() { restoreHistoryStep(stepForward(undoHistory)); }

void GraphEditor::restoreHistoryStep(const std::optional<HistoryStep>& step) {
  if (!step) return;
  restoreGraph(*step->state, step->selected);
  rebaselineHistory();
  ++undoHistory.changeCount;
}

void GraphEditor::restoreGraph(const Graph& restored, std::uint32_t selected) {
  restoreGraph(*shareGraph(restored), selected);
}

void GraphEditor::restoreGraph(const HistoryGraph& restored, std::uint32_t selected) {
  restoreHoverPreview();
  // Instances that survive the restore are told which of their values it changed, as a plug-in
  // would be after a user's edit, so their own reactions (other values, private data) follow.
  // Only an instance the restore gives other values can change: one that already holds what the
  // restored node stores keeps them, and so has nothing to be told.
  std::unordered_map<std::uint32_t, const Node*> restoredNodes;
  restoredNodes.reserve(restored.nodes.size());
  for (const auto& node : restored.nodes) restoredNodes.emplace(node->node.id, &node->node);
  std::map<std::uint32_t, std::pair<const EffectInstance*, ParamMap>> before;
  for (const Node& node : graph.nodes) {
    EffectInstance* instance = renderer.instance(node.id);
    if (instance == nullptr) continue;
    const auto kept = restoredNodes.find(node.id);
    if (kept != restoredNodes.end() && renderer.holdsStoredValues(*kept->second)) continue;
    before[node.id] = {instance, instance->captureParams()};
  }
  restoreInto(graph, restored);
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
  editor::rebaselineHistory(undoHistory, graph);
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
