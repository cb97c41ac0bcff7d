#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel::editor {

// A piece of an undo state that the states share for as long as the edits leave it alone: made
// once, never changed after.
struct HistoryPiece {
  std::uint64_t bytes = 0;  // its part of historySnapshotBytes
  // The states of the one history that hold it, so that its bytes count once while any of them
  // does. Only that history touches it, on the UI thread; the threads that read a state never do.
  mutable std::uint32_t holders = 0;
};
struct HistoryNode : HistoryPiece {
  Node node;
};
struct HistoryEdges : HistoryPiece {
  std::vector<Edge> edges;
};

// One state of the undo history: the graph with every instance's values in it. Each node and the
// edges are shared with the state it was compared with wherever they are identical to it, so a
// state costs its own copies of what the edit changed and a pointer for everything else. Never
// changed once made: the recovery writer and the live saver read it on their own threads while the
// UI edits on.
struct HistoryGraph {
  std::vector<std::shared_ptr<const HistoryNode>> nodes;
  std::shared_ptr<const HistoryEdges> edges;
  std::uint32_t nextId = 1;
  GraphSettings settings;

  // A plain graph of its own holding what the state holds.
  Graph graph() const;
  const Node* findNode(std::uint32_t id) const;
  // What the state costs beside its pieces: the graph and one reference per node.
  std::uint64_t ownBytes() const;
};
using HistoryGraphPtr = std::shared_ptr<const HistoryGraph>;

// The state of `graph`, taking from `base` (which may be null) every node and the edges that are
// identical to its own, bit for bit; `base` itself when all of the graph is. `changed`, when
// given, is whether the graph differs from `base` as Graph::sameAs tells (always, without a base).
HistoryGraphPtr shareGraph(const Graph& graph, const HistoryGraphPtr& base = nullptr,
                           bool* changed = nullptr);

// Makes `to` hold what `from` holds, writing only the nodes that are not identical to it already.
void restoreInto(Graph& to, const HistoryGraph& from);

// One entry of the undo history: a state and the node selected when it was taken, 0 none.
struct Snapshot {
  HistoryGraphPtr state;
  std::uint32_t selected = 0;

  Graph graph() const { return state->graph(); }
};

// The history keeps at most this many states and about this much memory; the newest always stays.
inline constexpr std::size_t kHistoryMaxEntries = 101;
inline constexpr std::uint64_t kHistoryMaxBytes = 64ull * 1024 * 1024;

// An estimate of what a state of `graph` that shares nothing costs in memory: enough to bound the
// history, cheap enough to take for each node an edit changed.
std::uint64_t historySnapshotBytes(const Graph& graph);

double steadySeconds();

// The editor's undo history and what its once-a-frame update remembers between frames.
struct HistoryState {
  std::vector<Snapshot> history;    // the last entry is the current state
  std::vector<Snapshot> redoStack;  // the most recently undone last
  // Over both stacks, each piece counted once however many states share it.
  std::uint64_t historyBytes = 0;
  int pendingUndoRedo = 0;  // -1 undo, +1 redo, asked for by the toolbar
  bool wasBusy = false;
  std::int64_t lastPreviewGeneration = 0;
  int lastHistoryFrame = 0;
  double lastCommitCheck = 0.0;
  std::uint64_t changeCount = 0;  // raised by every push, undo and redo
  // Steady-clock seconds; the history's pauses and the recovery and live-save intervals follow it.
  std::function<double()> clock = steadySeconds;
};

// Starts the history over with `first` as its only state.
void resetHistory(HistoryState& state, Snapshot first);

// Pushes the state of `graph` when it differs from the current one (Graph::sameAs; dropping what
// could be redone and trimming the oldest states to the bounds), sharing what it did not change.
// Otherwise only the current state's selection follows, and the state takes the graph's own bits
// where they differ without sameAs telling (a NaN's payload, the sign of a zero), so it always holds
// what the graph held. True when it pushed.
bool pushSnapshot(HistoryState& state, const Graph& graph, std::uint32_t selected);

// The state to restore and the node to select in it.
struct HistoryStep {
  const HistoryGraph* state = nullptr;  // inside the history: valid until the history changes
  std::uint32_t selected = 0;
};

// Moves the current state onto the redo stack; nothing when only one state is left. The selection
// is the undone state's, unless the restored graph lacks that node.
std::optional<HistoryStep> stepBack(HistoryState& state);
// Moves the last undone state back; nothing when there is none.
std::optional<HistoryStep> stepForward(HistoryState& state);

// Makes the current state hold `graph` without a new entry, keeping its selection: for changes the
// instances make by themselves after a restore or a save.
void rebaselineHistory(HistoryState& state, const Graph& graph);

// Whether any named key or any of the first five mouse buttons went up in this UI frame.
bool anyKeyOrButtonReleased();

// -1 for the undo chord, +1 for a redo chord (redo wins when both are pressed), else 0.
int undoRedoChord();

}  // namespace nuvrel::editor
