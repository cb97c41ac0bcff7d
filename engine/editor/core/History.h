#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/model/Graph.h"

namespace nuvrel::editor {

// One state of the undo history: the whole graph with every instance's values in it.
struct Snapshot {
  Graph graph;
  std::uint32_t selected = 0;  // the node selected when it was taken, 0 none
  std::uint64_t bytes = 0;     // historySnapshotBytes of `graph`
};

// The history keeps at most this many states and about this much memory; the newest always stays.
inline constexpr std::size_t kHistoryMaxEntries = 101;
inline constexpr std::uint64_t kHistoryMaxBytes = 64ull * 1024 * 1024;

// An estimate of what a snapshot of `graph` costs in memory: enough to bound the history, cheap
// enough to take at every settled moment.
std::uint64_t historySnapshotBytes(const Graph& graph);

double steadySeconds();

// The editor's undo history and what its once-a-frame update remembers between frames.
struct HistoryState {
  std::vector<Snapshot> history;    // the last entry is the current state
  std::vector<Snapshot> redoStack;  // the most recently undone last
  std::uint64_t historyBytes = 0;   // over both stacks
  int pendingUndoRedo = 0;          // -1 undo, +1 redo, asked for by the toolbar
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

// Pushes `snapshot` when its graph differs from the current state (dropping what could be redone
// and trimming the oldest states to the bounds); otherwise only the current state's selection
// follows. True when it pushed.
bool pushSnapshot(HistoryState& state, Snapshot snapshot);

// The state to restore and the node to select in it.
struct HistoryStep {
  const Graph* graph = nullptr;  // inside the history: valid until the history changes
  std::uint32_t selected = 0;
};

// Moves the current state onto the redo stack; nothing when only one state is left. The selection
// is the undone state's, unless the restored graph lacks that node.
std::optional<HistoryStep> stepBack(HistoryState& state);
// Moves the last undone state back; nothing when there is none.
std::optional<HistoryStep> stepForward(HistoryState& state);

// Makes `snapshot`'s graph the current state's without a new entry, keeping its selection:
// for changes the instances make by themselves after a restore or a save.
void rebaselineHistory(HistoryState& state, Snapshot snapshot);

// Whether any named key or any of the first five mouse buttons went up in this UI frame.
bool anyKeyOrButtonReleased();

// -1 for the undo chord, +1 for a redo chord (redo wins when both are pressed), else 0.
int undoRedoChord();

}  // namespace nuvrel::editor
