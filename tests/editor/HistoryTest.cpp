#include <gtest/gtest.h>

#include <string>

#include "engine/editor/core/History.h"

namespace nuvrel::editor {
namespace {

// A graph told apart from others by one parameter's text of `textBytes` bytes ending in `tag`.
Graph tagged(int tag, std::size_t textBytes = 8, std::uint32_t nodeId = 5) {
  Graph graph;
  Node node;
  node.id = nodeId;
  node.name = "n";
  node.params["p"] = ParamValue{"string", {}, std::string(textBytes, 'x') + std::to_string(tag), {}};
  graph.nodes.push_back(node);
  graph.nextId = nodeId + 1;
  return graph;
}

Snapshot snap(Graph graph, std::uint32_t selected = 0) {
  Snapshot s{std::move(graph), selected, 0};
  s.bytes = historySnapshotBytes(s.graph);
  return s;
}

std::uint64_t bytesOnBothStacks(const HistoryState& state) {
  std::uint64_t sum = 0;
  for (const Snapshot& s : state.history) sum += s.bytes;
  for (const Snapshot& s : state.redoStack) sum += s.bytes;
  return sum;
}

TEST(HistoryTest, SizeEstimateCountsEveryPiece) {
  EXPECT_EQ(historySnapshotBytes(Graph{}), 136u);
  Graph graph;
  Node node;
  node.name = "ab";
  node.plugin.id = "xyz";
  node.plugin.label = "L";
  node.context = "c";
  node.params["p"] = ParamValue{"double", {1.0, 2.0}, "t", {Keyframe{0.0, {3.0}, 0}}};
  graph.nodes.push_back(node);
  graph.edges.push_back(Edge{1, 2, "Source"});
  // graph 136, edge 64, node 176 + 2 + 3 + 1 + 0 + 1, parameter 96 + 1 + 6 + 1 + 2 * 8, key 40 + 8
  EXPECT_EQ(historySnapshotBytes(graph), 136u + 64u + 183u + 120u + 48u);
}

TEST(HistoryTest, KeepsTheNewest101StatesOf103) {
  HistoryState state;
  resetHistory(state, snap(tagged(0)));
  for (int edit = 1; edit <= 102; ++edit) ASSERT_TRUE(pushSnapshot(state, snap(tagged(edit))));
  ASSERT_EQ(state.history.size(), 101u);
  EXPECT_EQ(state.changeCount, 102u);
  // The opened graph and the first edit fell off the oldest end.
  EXPECT_TRUE(state.history.front().graph.sameAs(tagged(2)));
  EXPECT_TRUE(state.history.back().graph.sameAs(tagged(102)));
  EXPECT_EQ(state.historyBytes, bytesOnBothStacks(state));
  int undone = 0;
  while (stepBack(state)) ++undone;
  EXPECT_EQ(undone, 100);
  EXPECT_TRUE(state.history.back().graph.sameAs(tagged(2)));
}

TEST(HistoryTest, ByteCapTrimsTheOldestButKeepsAnOversizedNewest) {
  constexpr std::size_t kTenMiB = 10u << 20;
  HistoryState state;
  resetHistory(state, snap(tagged(0, kTenMiB)));
  for (int edit = 1; edit <= 7; ++edit) pushSnapshot(state, snap(tagged(edit, kTenMiB)));
  // Six states of a little over 10 MiB fit under 64 MiB, seven do not.
  ASSERT_EQ(state.history.size(), 6u);
  EXPECT_TRUE(state.history.front().graph.sameAs(tagged(2, kTenMiB)));
  EXPECT_LE(state.historyBytes, kHistoryMaxBytes);
  EXPECT_EQ(state.historyBytes, bytesOnBothStacks(state));

  pushSnapshot(state, snap(tagged(99, 65u << 20)));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history.back().graph.sameAs(tagged(99, 65u << 20)));
  EXPECT_EQ(state.historyBytes, state.history.back().bytes);
}

TEST(HistoryTest, SameGraphOnlyMovesTheSelection) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 0));
  EXPECT_FALSE(pushSnapshot(state, snap(tagged(0), 5)));
  EXPECT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history.back().selected, 5u);
  EXPECT_EQ(state.changeCount, 0u);
}

TEST(HistoryTest, UndoRedoMoveStatesAndANewEditDropsTheRedos) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 0));
  pushSnapshot(state, snap(tagged(1, 8, 7), 7));  // node 7 exists only from here on
  pushSnapshot(state, snap(tagged(2, 8, 7), 7));

  auto step = stepBack(state);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->graph->sameAs(tagged(1, 8, 7)));
  EXPECT_EQ(step->selected, 7u);  // the undone state's selection, since the node is there
  step = stepBack(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->selected, 0u);  // node 7 is not in the opened graph: its own selection
  EXPECT_FALSE(stepBack(state));
  EXPECT_EQ(state.historyBytes, bytesOnBothStacks(state));

  step = stepForward(state);
  ASSERT_TRUE(step);
  EXPECT_TRUE(step->graph->sameAs(tagged(1, 8, 7)));
  EXPECT_EQ(state.redoStack.size(), 1u);

  pushSnapshot(state, snap(tagged(3)));
  EXPECT_TRUE(state.redoStack.empty());
  EXPECT_FALSE(stepForward(state));
  EXPECT_EQ(state.historyBytes, bytesOnBothStacks(state));
}

TEST(HistoryTest, RebaselineReplacesTheTopGraphKeepingItsSelection) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 3));
  rebaselineHistory(state, snap(tagged(1, 100), 9));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_TRUE(state.history.back().graph.sameAs(tagged(1, 100)));
  EXPECT_EQ(state.history.back().selected, 3u);
  EXPECT_EQ(state.historyBytes, historySnapshotBytes(tagged(1, 100)));
  EXPECT_EQ(state.changeCount, 0u);
}

}  // namespace
}  // namespace nuvrel::editor
