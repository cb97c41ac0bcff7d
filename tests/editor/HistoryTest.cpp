#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ExactGraph.h"
#include "engine/editor/core/History.h"

namespace nuvrel::editor {
namespace {

using testing::exactGraph;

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

Snapshot snap(const Graph& graph, std::uint32_t selected = 0) {
  return Snapshot{shareGraph(graph), selected};
}

bool push(HistoryState& state, const Graph& graph, std::uint32_t selected = 0) {
  return pushSnapshot(state, graph, selected);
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
  // graph 136 with a reference of 16 to its node, edge 64, node 176 + 2 + 3 + 1 + 0 + 1, parameter
  // 96 + 1 + 6 + 1 + 2 * 8, key 40 + 8
  EXPECT_EQ(historySnapshotBytes(graph), 136u + 16u + 64u + 183u + 120u + 48u);
}

TEST(HistoryTest, KeepsTheNewest101StatesOf103) {
  HistoryState state;
  resetHistory(state, snap(tagged(0)));
  for (int edit = 1; edit <= 102; ++edit) ASSERT_TRUE(push(state, tagged(edit)));
  ASSERT_EQ(state.history.size(), 101u);
  EXPECT_EQ(state.changeCount, 102u);
  // The opened graph and the first edit fell off the oldest end.
  EXPECT_EQ(exactGraph(state.history.front().graph()), exactGraph(tagged(2)));
  EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(tagged(102)));
  // States 2 to 102, none sharing its one node: graph 136 + 16, node 176 + 1, parameter 96 + 1 + 6
  // + 8 + the tag's digits (1 for 2 to 9, 2 for 10 to 99, 3 for 100 to 102).
  EXPECT_EQ(state.historyBytes, 101u * 440u + 8u * 1u + 90u * 2u + 3u * 3u);
  int undone = 0;
  while (stepBack(state)) ++undone;
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(tagged(2)));
}

TEST(HistoryTest, ByteCapTrimsTheOldestButKeepsAnOversizedNewest) {
  constexpr std::size_t kTenMiB = 10u << 20;
  HistoryState state;
  resetHistory(state, snap(tagged(0, kTenMiB)));
  for (int edit = 1; edit <= 7; ++edit) push(state, tagged(edit, kTenMiB));
  // Six states of a little over 10 MiB fit under 64 MiB, seven do not.
  ASSERT_EQ(state.history.size(), 6u);
  EXPECT_EQ(exactGraph(state.history.front().graph()), exactGraph(tagged(2, kTenMiB)));
  EXPECT_LE(state.historyBytes, kHistoryMaxBytes);
  // States 2 to 7: graph 152, node 177, parameter 103 + 10 MiB + one digit.
  EXPECT_EQ(state.historyBytes, 6u * (152u + 177u + 103u + kTenMiB + 1u));

  push(state, tagged(99, 65u << 20));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(tagged(99, 65u << 20)));
  EXPECT_EQ(state.historyBytes, historySnapshotBytes(tagged(99, 65u << 20)));
}

// Input-less pair of nodes: node 1 carries `bigText` (never changed by the edits below), node 2 the
// three-digit `tag`; an edge joins them.
Graph bigAndSmall(const std::string& bigText, int tag) {
  Graph graph;
  Node big;
  big.id = 1;
  big.name = "a";
  big.params["p"] = ParamValue{"string", {}, bigText, {}};
  Node small;
  small.id = 2;
  small.name = "b";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", tag);
  small.params["p"] = ParamValue{"string", {}, digits, {}};
  graph.nodes = {big, small};
  graph.edges.push_back(Edge{1, 2, "Source"});
  graph.nextId = 3;
  return graph;
}

// A node that every state shares counts once, so the bounds hold as many states as the memory
// they really take allows; a state let go frees only what no state left holds.
TEST(HistoryTest, SharedNodesAndEdgesCountOnceInTheBounds) {
  constexpr std::size_t kFiveMiB = 5u << 20, kThirtyMiB = 30u << 20;
  const std::string x(kFiveMiB, 'x'), y(kThirtyMiB, 'y'), z(kThirtyMiB, 'z');
  // Node 1: 176 + 1 + parameter 96 + 1 + 6 + its text; node 2: 176 + 1 + 96 + 1 + 6 + 3; a state's
  // own graph with its two references: 136 + 2 * 16; the edge 64.
  constexpr std::uint64_t kBigX = 280u + kFiveMiB, kBigY = 280u + kThirtyMiB, kSmall = 283u, kOwn = 168u,
                          kEdge = 64u;
  HistoryState state;
  resetHistory(state, snap(bigAndSmall(x, 0)));
  for (int edit = 1; edit <= 102; ++edit) ASSERT_TRUE(push(state, bigAndSmall(x, edit)));
  // Unshared, twelve states of 5 MiB would be all that 64 MiB holds; shared, the entry bound rules.
  ASSERT_EQ(state.history.size(), 101u);
  EXPECT_EQ(state.historyBytes, kBigX + kEdge + 101u * (kOwn + kSmall));
  for (std::size_t i = 1; i < state.history.size(); ++i) {
    EXPECT_EQ(state.history[i].state->nodes[0], state.history[0].state->nodes[0]);
    EXPECT_EQ(state.history[i].state->edges, state.history[0].state->edges);
    EXPECT_NE(state.history[i].state->nodes[1], state.history[i - 1].state->nodes[1]);
  }

  // The big node changes to 30 MiB, the small one stays as the state before had it: the oldest
  // state goes (entry bound) with its own small node; the 5 MiB node stays for the 100 states still
  // holding it.
  ASSERT_TRUE(push(state, bigAndSmall(y, 102)));
  ASSERT_EQ(state.history.size(), 101u);
  EXPECT_EQ(state.historyBytes, kBigX + kEdge + 101u * (kOwn + kSmall) - (kOwn + kSmall) + kOwn + kBigY);
  EXPECT_EQ(state.history.back().state->nodes[1], state.history[99].state->nodes[1]);

  // Another 30 MiB: 5 + 30 + 30 MiB are over 64 MiB until every state holding the 5 MiB node is gone.
  ASSERT_TRUE(push(state, bigAndSmall(z, 102)));
  ASSERT_EQ(state.history.size(), 2u);
  EXPECT_EQ(exactGraph(state.history.front().graph()), exactGraph(bigAndSmall(y, 102)));
  // Two own graphs, two 30 MiB nodes, one small node and the edge, the last two shared by both.
  EXPECT_EQ(state.historyBytes, 2u * kOwn + 2u * kBigY + kSmall + kEdge);
  EXPECT_LE(state.historyBytes, kHistoryMaxBytes);
}

// Node `id` named `name`, nothing else: 176 + the name's length in the estimate.
Node named(std::uint32_t id, const std::string& name) {
  Node node;
  node.id = id;
  node.name = name;
  return node;
}

Graph twoNamed(const std::string& first, const std::string& second) {
  Graph graph;
  graph.nodes = {named(1, first), named(2, second)};
  graph.nextId = 3;
  return graph;
}

// A state replaced after an undo while a redo still holds what it shared: each piece still counts
// once and goes when the last state that holds it does.
TEST(HistoryTest, RebaselineUnderARedoKeepsEachPieceCountedOnce) {
  constexpr std::uint64_t kOwn = 136u + 2u * 16u;
  HistoryState state;
  resetHistory(state, snap(twoNamed("x", "y0")));
  ASSERT_TRUE(push(state, twoNamed("x", "y1")));
  // x 177, y0 178, y1 178.
  EXPECT_EQ(state.historyBytes, 2u * kOwn + 177u + 178u + 178u);
  ASSERT_TRUE(stepBack(state));
  rebaselineHistory(state, twoNamed("xx", "y0"));
  // x now held by the redo alone; xx 178 is the current state's own.
  EXPECT_EQ(state.historyBytes, 2u * kOwn + 177u + 178u + 178u + 178u);
  EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(twoNamed("xx", "y0")));
  ASSERT_EQ(state.redoStack.size(), 1u);
  EXPECT_EQ(exactGraph(state.redoStack.back().graph()), exactGraph(twoNamed("x", "y1")));
  // A new edit drops the redo, and with it x and y1.
  ASSERT_TRUE(push(state, twoNamed("xx", "y222")));
  EXPECT_EQ(state.historyBytes, 2u * kOwn + 178u + 178u + 180u);
  EXPECT_TRUE(state.redoStack.empty());
}

TEST(HistoryTest, SameGraphOnlyMovesTheSelection) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 0));
  const HistoryGraph* first = state.history.back().state.get();
  EXPECT_FALSE(push(state, tagged(0), 5));
  EXPECT_EQ(state.history.back().state.get(), first) << "nothing changed, nothing made";
  EXPECT_EQ(state.history.size(), 1u);
  EXPECT_EQ(state.history.back().selected, 5u);
  EXPECT_EQ(state.changeCount, 0u);
}

TEST(HistoryTest, UndoRedoMoveStatesAndANewEditDropsTheRedos) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 0));
  push(state, tagged(1, 8, 7), 7);  // node 7 exists only from here on
  push(state, tagged(2, 8, 7), 7);

  auto step = stepBack(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(exactGraph(step->state->graph()), exactGraph(tagged(1, 8, 7)));
  EXPECT_EQ(step->selected, 7u);  // the undone state's selection, since the node is there
  step = stepBack(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->selected, 0u);  // node 7 is not in the opened graph: its own selection
  EXPECT_FALSE(stepBack(state));
  // Three states, none sharing: graph 152, node 177, parameter 103 + 8 + 1.
  EXPECT_EQ(state.historyBytes, 3u * 441u);

  step = stepForward(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(exactGraph(step->state->graph()), exactGraph(tagged(1, 8, 7)));
  EXPECT_EQ(state.redoStack.size(), 1u);

  push(state, tagged(3));
  EXPECT_TRUE(state.redoStack.empty());
  EXPECT_FALSE(stepForward(state));
  EXPECT_EQ(state.historyBytes, 3u * 441u);
}

TEST(HistoryTest, RebaselineReplacesTheTopGraphKeepingItsSelection) {
  HistoryState state;
  resetHistory(state, snap(tagged(0), 3));
  rebaselineHistory(state, tagged(1, 100));
  ASSERT_EQ(state.history.size(), 1u);
  EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(tagged(1, 100)));
  EXPECT_EQ(state.history.back().selected, 3u);
  EXPECT_EQ(state.historyBytes, historySnapshotBytes(tagged(1, 100)));
  EXPECT_EQ(state.changeCount, 0u);
}

// Input -> Blur (size 1, one key at 0 and one at 10) -> Output, built as a file would hold it.
Graph threeNodes() {
  Graph graph;
  Node input;
  input.kind = NodeKind::Input;
  input.name = "Source";
  const std::uint32_t in = graph.addNode(input);
  Node blur;
  blur.name = "Blur";
  blur.plugin = PluginRef{"com.quenmark.Blur", 1, 0, "Blur", "Quenmark"};
  blur.params["size"] =
      ParamValue{"OfxParamTypeDouble", {1.0}, {}, {Keyframe{0.0, {1.0}, 0}, Keyframe{10.0, {4.0}, 0}}};
  blur.params["mode"] = ParamValue{"OfxParamTypeChoice", {0.0}, "Box", {}};
  blur.x = 200.0f;
  const std::uint32_t fx = graph.addNode(blur);
  Node output;
  output.kind = NodeKind::Output;
  output.name = "Output";
  output.x = 400.0f;
  const std::uint32_t out = graph.addNode(output);
  graph.connect(in, fx, "Source");
  graph.connect(fx, out, "Source");
  return graph;
}

// One edit of a graph, made by hand, the ids of the nodes it touches and whether it changes the
// edges.
struct Edit {
  const char* what;
  std::function<void(Graph&)> apply;
  std::set<std::uint32_t> touched;
  bool edges = false;
};

const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"a parameter's value", [](Graph& g) { g.findNode(2)->params["mode"].values = {2.0}; }, {2}},
      {"a key's value by one step of the last digit",
       [](Graph& g) {
         double& v = g.findNode(2)->params["size"].keys[1].values[0];
         v = std::nextafter(v, 10.0);
       },
       {2}},
      {"a key's easing", [](Graph& g) { g.findNode(2)->params["size"].keys[1].ease = 3; }, {2}},
      {"a choice's option text", [](Graph& g) { g.findNode(2)->params["mode"].text = "Gaussian"; }, {2}},
      {"rename", [](Graph& g) { g.findNode(1)->name = "Clip"; }, {1}},
      {"move", [](Graph& g) { g.findNode(3)->y = 75.5f; }, {3}},
      {"add a node",
       [](Graph& g) {
         Node glow;
         glow.name = "Glow";
         glow.plugin = PluginRef{"com.quenmark.Glow", 1, 2, "Glow", "Quenmark"};
         glow.params["amount"] = ParamValue{"OfxParamTypeDouble", {0.5}, {}, {}};
         g.addNode(glow);
       },
       {4}},
      {"connect", [](Graph& g) { g.connect(2, 4, "Source"); }, {}, true},
      {"bypass", [](Graph& g) { g.findNode(4)->bypass = true; }, {4}},
      // Node 2 goes from the middle: the nodes after it move up one place.
      {"delete a node in the middle", [](Graph& g) { g.removeNode(2); }, {2}, true},
      {"a plug-in's version", [](Graph& g) { g.findNode(4)->plugin.minor = 3; }, {4}},
      {"a node's context", [](Graph& g) { g.findNode(4)->context = "OfxImageEffectContextGeneral"; }, {4}},
      {"a setting", [](Graph& g) { g.settings.backend = "gpu"; }, {}},
      {"connect after the delete", [](Graph& g) { g.connect(4, 3, "Source"); }, {}, true},
  };
  return table;
}

const HistoryNode* pieceOfNode(const HistoryGraph& state, std::uint32_t id) {
  for (const auto& node : state.nodes)
    if (node->node.id == id) return node.get();
  return nullptr;
}

// Every state gives back exactly the graph it was made of, through undo and redo and through the
// restore into the edited graph, and it holds its own copy of just the nodes its edit touched.
TEST(HistoryTest, EachStateGivesBackExactlyItsGraphAndCopiesOnlyWhatItsEditChanged) {
  std::vector<Graph> expected{threeNodes()};
  for (const Edit& edit : edits()) {
    expected.push_back(expected.back());
    edit.apply(expected.back());
  }
  HistoryState state;
  resetHistory(state, snap(expected[0]));
  for (std::size_t k = 1; k < expected.size(); ++k) {
    const Edit& edit = edits()[k - 1];
    ASSERT_TRUE(push(state, expected[k])) << edit.what;
    const HistoryGraph& before = *state.history[k - 1].state;
    const HistoryGraph& after = *state.history[k].state;
    for (const Node& node : expected[k].nodes) {
      const HistoryNode* was = pieceOfNode(before, node.id);
      if (edit.touched.count(node.id) != 0)
        EXPECT_NE(pieceOfNode(after, node.id), was) << edit.what << ": node " << node.id;
      else
        EXPECT_EQ(pieceOfNode(after, node.id), was) << edit.what << ": node " << node.id << " is shared";
    }
    EXPECT_EQ(after.edges != before.edges, edit.edges) << edit.what;
  }

  // The edited graph as the editor holds it, restored from each state in turn.
  Graph edited = expected.back();
  for (std::size_t k = expected.size() - 1; k-- > 0;) {
    const std::optional<HistoryStep> step = stepBack(state);
    ASSERT_TRUE(step);
    EXPECT_EQ(exactGraph(step->state->graph()), exactGraph(expected[k]))
        << "undo to before " << edits()[k].what;
    restoreInto(edited, *step->state);
    EXPECT_EQ(exactGraph(edited), exactGraph(expected[k])) << "restored to before " << edits()[k].what;
  }
  EXPECT_FALSE(stepBack(state));
  for (std::size_t k = 1; k < expected.size(); ++k) {
    const std::optional<HistoryStep> step = stepForward(state);
    ASSERT_TRUE(step);
    EXPECT_EQ(exactGraph(step->state->graph()), exactGraph(expected[k])) << "redo of " << edits()[k - 1].what;
    restoreInto(edited, *step->state);
    EXPECT_EQ(exactGraph(edited), exactGraph(expected[k])) << "restored after " << edits()[k - 1].what;
  }
  EXPECT_FALSE(stepForward(state));
}

// Differences Graph::sameAs does not count as changes (a NaN against a NaN of another payload, a
// zero of the other sign) add no step, yet the current state takes the graph's own bits: undo and
// redo, the recovery record and the live save give back what the graph held, not an older look-alike.
TEST(HistoryTest, ADifferenceSameAsDoesNotSeeJoinsTheCurrentStateWithoutAStep) {
  const double quietNan = std::numeric_limits<double>::quiet_NaN();
  double otherNan = quietNan;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &otherNan, sizeof bits);
  bits |= 1;  // another payload
  std::memcpy(&otherNan, &bits, sizeof bits);
  // The estimate of threeNodes: its graph 136 + 3 * 16, two edges 2 * 64, Input and Output 176 + 6
  // each, the Blur 176 + 4 + 17 + 4 + 8, its "mode" 96 + 4 + 18 + 3 + 8 and its "size" 96 + 4 + 18
  // + 8 with two keys of 40 + 8.
  constexpr std::uint64_t kOwn = 184, kInputOrOutput = 182, kBlur = 209 + 129 + 222;
  constexpr std::uint64_t kThreeNodes = kOwn + 2 * 64 + 2 * kInputOrOutput + kBlur;
  struct Case {
    const char* what;
    std::function<void(Graph&)> from, to;
    std::uint64_t nodeBytes;  // of the node the case changes
  };
  const Case cases[] = {
      {"a NaN's payload", [&](Graph& g) { g.findNode(2)->params["size"].values = {quietNan}; },
       [&](Graph& g) { g.findNode(2)->params["size"].values = {otherNan}; }, kBlur},
      {"the sign of a zero value", [](Graph& g) { g.findNode(2)->params["size"].values = {0.0}; },
       [](Graph& g) { g.findNode(2)->params["size"].values = {-0.0}; }, kBlur},
      {"the sign of a zero position", [](Graph& g) { g.findNode(3)->x = 0.0f; },
       [](Graph& g) { g.findNode(3)->x = -0.0f; }, kInputOrOutput},
      {"the sign of a zero key time",
       [](Graph& g) {
         Keyframe& key = g.findNode(2)->params["size"].keys[0];
         key.ease = 1;
         key.time = 0.0;
       },
       [](Graph& g) {
         Keyframe& key = g.findNode(2)->params["size"].keys[0];
         key.ease = 1;
         key.time = -0.0;
       },
       kBlur},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Graph first = threeNodes(), second = threeNodes();
    c.from(first);
    c.to(second);
    ASSERT_TRUE(first.sameAs(second)) << "the case is one sameAs does not tell apart";
    ASSERT_NE(exactGraph(first), exactGraph(second));
    HistoryState state;
    resetHistory(state, snap(threeNodes()));
    ASSERT_TRUE(push(state, first));
    const std::uint64_t count = state.changeCount;
    EXPECT_FALSE(push(state, second));
    EXPECT_EQ(state.history.size(), 2u);
    EXPECT_EQ(state.changeCount, count);
    EXPECT_EQ(exactGraph(state.history.back().graph()), exactGraph(second));
    // Only the node that holds the bits was copied.
    EXPECT_EQ(state.history.back().state->nodes[0], state.history.front().state->nodes[0]);
    // The opened state, and of the current one its own graph and the node that holds the bits: the
    // copy it replaced counts no more.
    EXPECT_EQ(state.historyBytes, kThreeNodes + kOwn + c.nodeBytes);
  }
}

}  // namespace
}  // namespace nuvrel::editor
