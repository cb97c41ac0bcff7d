/*
 * Checks how a graph is built, edited, renumbered and walked, and how keys are eased and parameter
 * values compared. Most tests start from a factory graph, from restore() or from fields filled in
 * by hand, run one operation, and compare node ids and edges in their exact order. Edge order
 * matters because the evaluation order follows it. Refused edits are compared with a copy taken
 * beforehand, so a partial change shows up. Writing the fields directly bypasses the checks of the
 * editing methods, which is how repeated ids, cycles and edges to absent nodes get in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "engine/model/Graph.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace {

using testing::chainGraph;
using testing::edgeList;
using testing::EdgeTuple;
using testing::effectNode;
using testing::makeNode;
using testing::nodeIds;

// The largest id there is: adding one to it would wrap to 0, which is not a valid node id.
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// Also requires that a factory node is not bypassed and has no context or parameters. The plug-in
// is left to the caller, since an effect has one and an input does not. The positions are small
// whole numbers, so comparing floats exactly is sound.
void expectPlainNode(const Node& n, std::uint32_t id, NodeKind kind, const char* name, float x, float y) {
  EXPECT_EQ(n.id, id);
  EXPECT_EQ(n.kind, kind);
  EXPECT_EQ(n.name, name);
  EXPECT_EQ(n.x, x);
  EXPECT_EQ(n.y, y);
  EXPECT_FALSE(n.bypass);
  EXPECT_TRUE(n.context.empty());
  EXPECT_TRUE(n.params.empty());
}

TEST(GraphFactory, FilterGraphHasSourceFeedingOutput) {
  Graph g = Graph::makeFilterGraph();
  ASSERT_EQ(g.nodes.size(), 2u);
  expectPlainNode(g.nodes[0], 1, NodeKind::Input, "Source", 0, 0);
  expectPlainNode(g.nodes[1], 2, NodeKind::Output, "Output", 400, 0);
  EXPECT_EQ(g.nodes[0].plugin, PluginRef{});
  EXPECT_EQ(edgeList(g), (std::vector<EdgeTuple>{{1, 2, "Source"}}));
  // One past the largest id in use, so the next node added gets 3.
  EXPECT_EQ(g.nextId, 3u);
  EXPECT_EQ(g.settings.backend, "cpu");
  EXPECT_EQ(g.settings.keyLength, 0.0);
  EXPECT_FALSE(g.settings.anchored);
  EXPECT_FALSE(g.settings.forceRealtime);
}

TEST(GraphFactory, CompositeGraphMergesForegroundOverBackground) {
  Graph g = Graph::makeCompositeGraph();
  ASSERT_EQ(g.nodes.size(), 4u);
  expectPlainNode(g.nodes[0], 1, NodeKind::Input, "Background", 0, 0);
  expectPlainNode(g.nodes[1], 2, NodeKind::Input, "Foreground", 0, 140);
  expectPlainNode(g.nodes[2], 3, NodeKind::Effect, "Merge", 260, 0);
  expectPlainNode(g.nodes[3], 4, NodeKind::Output, "Output", 520, 0);
  EXPECT_EQ(g.nodes[2].plugin, (PluginRef{"com.quenmark.Merge", 1, 0, "Merge", "Quenmark"}));
  // The merge takes the background on its Source clip and the foreground on a clip of its own. The
  // edge order is part of the expectation, as it decides which input is evaluated first.
  EXPECT_EQ(edgeList(g), (std::vector<EdgeTuple>{{1, 3, "Source"}, {2, 3, "Foreground"}, {3, 4, "Source"}}));
  EXPECT_EQ(g.nextId, 5u);
}

// Composite graph plus an unconnected effect 5 and an effect 6 fed by the merge.
Graph editFixture() {
  Graph g = Graph::makeCompositeGraph();
  g.nodes.push_back(effectNode(5));
  g.nodes.push_back(effectNode(6));
  g.edges.push_back({3, 6, "Source"});
  // The nodes were pushed without addNode, so the counter has to be moved past 6 by hand.
  g.nextId = 7;
  return g;
}

// Each row breaks one rule of connect(). The last closes a cycle because the fixture already has 3
// feeding 6, so an edge from 6 back to 3 would make each depend on the other.
TEST(GraphConnect, RefusalsLeaveTheGraphUnchanged) {
  struct Case {
    const char* what;
    std::uint32_t from, to;
    const char* clip;
  } cases[] = {
      {"missing target", 1, 99, "Source"}, {"missing source", 99, 3, "Source"},
      {"node to itself", 3, 3, "Mask"},    {"empty clip name", 5, 3, ""},
      {"into an input", 5, 1, "Source"},   {"from the output", 4, 5, "Source"},
      {"closing a cycle", 6, 3, "Mask"},
  };
  for (const Case& c : cases) {
    Graph g = editFixture();
    // Taken before the call, so that a refusal which had already dropped the clip's old feed would
    // be noticed.
    Graph before = g;
    EXPECT_FALSE(g.connect(c.from, c.to, c.clip)) << c.what;
    EXPECT_TRUE(g.sameAs(before)) << c.what;
  }
  Graph empty;
  EXPECT_FALSE(empty.connect(1, 2, "Source"));
}

TEST(GraphConnect, ReplacesTheFeedOfAClipAndAppendsTheEdge) {
  Graph g = editFixture();
  // A clip has one feed, so {1, 3, Source} goes and {2, 3, Source} is added at the end rather than
  // in the old place. Node 2 still feeds Foreground as well: one node may feed several clips of
  // another.
  ASSERT_TRUE(g.connect(2, 3, "Source"));
  EXPECT_EQ(edgeList(g), (std::vector<EdgeTuple>{
                             {2, 3, "Foreground"}, {3, 4, "Source"}, {3, 6, "Source"}, {2, 3, "Source"}}));
  // An edge that already exists moves to the end.
  ASSERT_TRUE(g.connect(2, 3, "Foreground"));
  EXPECT_EQ(edgeList(g).back(), (EdgeTuple{2, 3, "Foreground"}));
  EXPECT_EQ(g.edges.size(), 4u);
  // Clip names are not checked against any plug-in.
  EXPECT_TRUE(g.connect(5, 6, "Anything At All"));
}

TEST(GraphDisconnect, RemovesEveryEdgeIntoTheClip) {
  Graph g = editFixture();
  g.edges.insert(g.edges.begin() + 1, Edge{5, 3, "Source"});  // two feeds, as a graph from outside may have
  // Both 1 and 5 feed Source here, and one call removes the two edges. The repeat below returns
  // false because nothing is left to remove.
  EXPECT_TRUE(g.disconnect(3, "Source"));
  EXPECT_EQ(edgeList(g), (std::vector<EdgeTuple>{{2, 3, "Foreground"}, {3, 4, "Source"}, {3, 6, "Source"}}));
  EXPECT_FALSE(g.disconnect(3, "Source"));
  EXPECT_FALSE(g.disconnect(99, "Foreground"));
}

TEST(GraphRemoveNode, DropsEdgesInBothDirectionsAndKeepsOrder) {
  Graph g = editFixture();
  EXPECT_TRUE(g.removeNode(3));
  EXPECT_EQ(nodeIds(g), (std::vector<std::uint32_t>{1, 2, 4, 5, 6}));
  // All four edges of the fixture start or end at node 3, so none remains.
  EXPECT_TRUE(g.edges.empty());
  // The counter does not go back after a removal.
  EXPECT_EQ(g.nextId, 7u);
  EXPECT_FALSE(g.removeNode(3));

  Graph dup;
  dup.nodes = {effectNode(8), effectNode(9), effectNode(8)};
  dup.nodes[2].name = "second";
  // With a repeated id only the first match goes: from 8, 9, 8 the nodes left are 9 and the 8
  // named "second".
  EXPECT_TRUE(dup.removeNode(8));
  ASSERT_EQ(dup.nodes.size(), 2u);
  EXPECT_EQ(dup.nodes[1].name, "second");
}

TEST(GraphInsertAfter, TakesOverPictureConsumersButNotDataEdges) {
  // Input 1 -> tracker 2 -> corner pin 3 -> output 4, with the tracker's data on a data clip of 3.
  Graph g;
  g.restore({makeNode(1, NodeKind::Input, "Source"), effectNode(2, "com.quenmark.PointTracker"),
             effectNode(3, "com.quenmark.CornerPin"), makeNode(4, NodeKind::Output, "Output")},
            {{1, 2, "Source"}, {2, 3, "Source"}, {2, 3, "data:track"}, {3, 4, "Source"}});
  // The id 0 passed in is replaced by the next free one, 5. The consumer edge {2, 3, Source} is
  // taken out and comes back as {5, 3, Source}, followed by the new node's own feed {2, 5,
  // Source}. The edge on data:track stays with node 2, so the corner pin still gets its data from
  // the tracker.
  std::uint32_t added = g.insertAfter(2, effectNode(0, "com.quenmark.Blur"));
  EXPECT_EQ(added, 5u);
  EXPECT_EQ(g.nextId, 6u);
  EXPECT_EQ(g.nodes.back().plugin.id, "com.quenmark.Blur");
  EXPECT_EQ(
      edgeList(g),
      (std::vector<EdgeTuple>{
          {1, 2, "Source"}, {2, 3, "data:track"}, {3, 4, "Source"}, {5, 3, "Source"}, {2, 5, "Source"}}));
}

TEST(GraphInsertAfter, RefusesTheOutputAndMissingNodes) {
  // Node 4 is the output, which can have nothing after it, and 99 names no node. The result 0 can
  // signal refusal because no node is given that id.
  for (std::uint32_t id : {4u, 99u}) {
    Graph g = editFixture();
    Graph before = g;
    EXPECT_EQ(g.insertAfter(id, effectNode(0)), 0u) << id;
    EXPECT_TRUE(g.sameAs(before)) << id;
  }
}

// The removed node's consumers go to whatever fed its Source clip, wherever that edge stands in
// the list, or else to an input on another clip. The consumer keeps its own clip name: with 2 on
// Mask of node 3 and 3 on Source of node 4, the result is {2, 4, Source}. Without any input the
// consumer's edge is simply dropped.
TEST(GraphRemoveAndBridge, ReconnectsConsumersToTheFeedingNode) {
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::vector<EdgeTuple> expected;
  } cases[] = {
      {"fed on Source", {{1, 3, "Source"}, {2, 3, "Mask"}, {3, 4, "Source"}}, {{1, 4, "Source"}}},
      {"Source wins over an earlier edge",
       {{2, 3, "Mask"}, {1, 3, "Source"}, {3, 4, "Source"}},
       {{1, 4, "Source"}}},
      {"only input on another clip", {{2, 3, "Mask"}, {3, 4, "Source"}}, {{2, 4, "Source"}}},
      {"no inputs", {{3, 4, "Source"}, {1, 5, "Source"}}, {{1, 5, "Source"}}},
      {"data consumers are dropped",
       {{1, 3, "Source"}, {3, 5, "data:track"}, {3, 4, "Source"}},
       {{1, 4, "Source"}}},
  };
  for (const Case& c : cases) {
    Graph g;
    // Node 5 is there to consume data in one case and to carry an edge unrelated to node 3 in
    // another.
    g.restore({makeNode(1, NodeKind::Input, "A"), makeNode(2, NodeKind::Input, "B"), effectNode(3),
               makeNode(4, NodeKind::Output, "Output"), effectNode(5)},
              c.edges);
    EXPECT_TRUE(g.removeAndBridge(3)) << c.what;
    EXPECT_EQ(nodeIds(g), (std::vector<std::uint32_t>{1, 2, 4, 5})) << c.what;
    EXPECT_EQ(edgeList(g), c.expected) << c.what;
  }
}

TEST(GraphRemoveAndBridge, RefusesInputsOutputsAndMissingNodes) {
  // An input, the output and an id with no node: unlike removeNode, bridging refuses the first two
  // kinds.
  for (std::uint32_t id : {1u, 4u, 99u}) {
    Graph g = editFixture();
    Graph before = g;
    EXPECT_FALSE(g.removeAndBridge(id)) << id;
    EXPECT_TRUE(g.sameAs(before)) << id;
  }
}

TEST(GraphRestore, NextIdFollowsTheLargestIdAndSettingsStay) {
  Graph g;
  g.settings.backend = "metal";
  // The largest id stands in the middle, so taking the last node's id or the node count would give
  // a wrong counter.
  g.restore({effectNode(4), effectNode(9), effectNode(2)}, {{4, 9, "Source"}});
  EXPECT_EQ(g.nextId, 10u);
  EXPECT_EQ(g.settings.backend, "metal");
  EXPECT_EQ(g.edges.size(), 1u);
  // Restoring nothing starts the ids again at 1, not at the 10 reached before.
  g.restore({}, {});
  EXPECT_EQ(g.nextId, 1u);
  EXPECT_TRUE(g.nodes.empty());
}

TEST(GraphSeparateSharedIds, RenumbersZeroAndRepeatedIds) {
  Graph g;
  g.nodes = {effectNode(3), effectNode(3), effectNode(0)};
  g.nextId = 4;
  g.edges = {{3, 3, "Source"}, {0, 3, "Mask"}, {3, 0, "Source"}};
  // In node order, the first 3 keeps its id, the second takes 4 and the node of id 0 takes 5,
  // which leaves the counter at 6.
  EXPECT_TRUE(g.separateSharedIds());
  EXPECT_EQ(nodeIds(g), (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(g.nextId, 6u);
  // Edges keep naming the first of the 3s; those naming 0, which names no node, follow the node of
  // id 0 to 5.
  EXPECT_EQ(edgeList(g), (std::vector<EdgeTuple>{{3, 3, "Source"}, {5, 3, "Mask"}, {3, 5, "Source"}}));

  // Of two nodes of id 0 neither is the one an edge naming 0 meant: the edge is left as it was,
  // for the readers to refuse.
  Graph zeros;
  zeros.nodes = {effectNode(0), effectNode(2), effectNode(0)};
  zeros.nextId = 3;
  zeros.edges = {{2, 0, "Source"}};
  EXPECT_TRUE(zeros.separateSharedIds());
  EXPECT_EQ(nodeIds(zeros), (std::vector<std::uint32_t>{3, 2, 4}));
  EXPECT_EQ(edgeList(zeros), (std::vector<EdgeTuple>{{2, 0, "Source"}}));

  // A new id is one no edge names either: an edge left naming 4, a node the graph lacks, is not
  // taken over by the node of id 0, nor by the next node added.
  Graph dangling;
  dangling.restore({effectNode(0), effectNode(2), effectNode(3)},
                   {{2, 0, "Source"}, {4, 3, "Source"}, {3, 5, "Source"}});
  // The edges name ids up to 5, so the first id that neither a node nor an edge uses is 6.
  EXPECT_TRUE(dangling.separateSharedIds());
  EXPECT_EQ(nodeIds(dangling), (std::vector<std::uint32_t>{6, 2, 3}));
  EXPECT_EQ(edgeList(dangling),
            (std::vector<EdgeTuple>{{2, 6, "Source"}, {4, 3, "Source"}, {3, 5, "Source"}}));
  Graph restored;
  restored.restore({effectNode(1)}, {{7, 1, "Source"}});
  // The edge from the absent node 7 pushes the new id to 8, though the largest node id is 1.
  EXPECT_EQ(restored.addNode(effectNode(0)), 8u);
  Graph edited = Graph::makeFilterGraph();
  // Pushed after the factory set the counter to 3, so addNode itself has to notice that an edge
  // names 3 and go on to 4.
  edited.edges.push_back({3, 2, "Mask"});
  EXPECT_EQ(edited.addNode(effectNode(0)), 4u);

  Graph unique = Graph::makeCompositeGraph();
  // False means that nothing had to be renumbered.
  EXPECT_FALSE(unique.separateSharedIds());
  EXPECT_TRUE(unique.sameAs(Graph::makeCompositeGraph()));
}

// Every node id non-zero and distinct.
void expectValidIds(const Graph& g) {
  std::set<std::uint32_t> ids;
  for (const Node& n : g.nodes) {
    EXPECT_NE(n.id, 0u);
    EXPECT_TRUE(ids.insert(n.id).second) << "id " << n.id << " given twice";
  }
}

TEST(GraphIds, NeverWrapAtTheTopOfTheIdSpace) {
  Graph g;
  g.nodes = {effectNode(1)};
  g.nextId = kTop - 1;
  // The last two ids are still handed out in turn. After them 1 is taken, so the search from the
  // bottom gives 2 and then 3.
  EXPECT_EQ(g.addNode(effectNode(0)), kTop - 1);
  EXPECT_EQ(g.addNode(effectNode(0)), kTop);
  // The counter cannot go past the top: the lowest free ids are used from then on.
  EXPECT_EQ(g.addNode(effectNode(0)), 2u);
  EXPECT_EQ(g.addNode(effectNode(0)), 3u);
  expectValidIds(g);

  Graph restored;
  restored.restore({effectNode(kTop), effectNode(1)}, {});
  // One past the largest id would wrap to 0, and 1 is already in use. The counter's exact value is
  // left open; what counts is that the next id is free.
  EXPECT_NE(restored.nextId, 0u);
  EXPECT_NE(restored.nextId, 1u);
  std::uint32_t id = restored.addNode(effectNode(0));
  EXPECT_EQ(id, 2u);
  expectValidIds(restored);

  Graph shared;
  // The first holder of the top id keeps it, while the second and the node of id 0 need new ones
  // although nothing is free above.
  shared.restore({effectNode(kTop), effectNode(kTop), effectNode(0), effectNode(1)}, {});
  EXPECT_TRUE(shared.separateSharedIds());
  expectValidIds(shared);
  EXPECT_EQ(shared.nodes[0].id, kTop);

  Graph zeroCounter;  // a counter of 0 from a caller never yields the id 0
  zeroCounter.nodes = {effectNode(1)};
  zeroCounter.nextId = 0;
  EXPECT_EQ(zeroCounter.addNode(effectNode(0)), 2u);
}

TEST(GraphIds, InsertAfterAtTheTopTakesAFreeId) {
  Graph g;
  g.restore({makeNode(kTop, NodeKind::Input, "Source"), makeNode(1, NodeKind::Output, "Output")},
            {{kTop, 1, "Source"}});
  std::uint32_t added = g.insertAfter(kTop, effectNode(0));
  EXPECT_EQ(added, 2u);
  expectValidIds(g);
  // The order shows the edges as well as the id: the new node 2 sits between the input and the
  // output.
  EXPECT_EQ(g.evaluationOrder(), (std::vector<std::uint32_t>{kTop, 2, 1}));
}

TEST(GraphReaches, FollowsEdgesDownstreamOnly) {
  Graph g = editFixture();
  EXPECT_TRUE(g.reaches(1, 4));
  EXPECT_TRUE(g.reaches(2, 6));
  // A node reaches itself even with no edges, as node 5 has none.
  EXPECT_TRUE(g.reaches(5, 5));
  EXPECT_FALSE(g.reaches(4, 1));
  // Nodes 1 and 2 both feed the merge, but sharing a consumer does not make one reach the other.
  EXPECT_FALSE(g.reaches(1, 2));
  EXPECT_FALSE(g.reaches(5, 4));
}

// A node is listed after all its inputs, and those are visited in edge order. In the diamond, 3
// asks for 5 first, which needs 1; then 6 finds 1 already listed, giving 1, 5, 6, 3, 4. The result
// is empty both when there is no output and when a cycle lies upstream of it, so a caller can't
// tell the two apart by the list.
TEST(GraphEvaluationOrder, DepthFirstWithInputsInEdgeOrder) {
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<std::uint32_t> expected;
  };
  Node in1 = makeNode(1, NodeKind::Input, "A"), in2 = makeNode(2, NodeKind::Input, "B");
  Node out = makeNode(4, NodeKind::Output, "Output");
  Case cases[] = {
      {"composite",
       {in1, in2, effectNode(3), out},
       {{1, 3, "Source"}, {2, 3, "Foreground"}, {3, 4, "Source"}},
       {1, 2, 3, 4}},
      {"inputs made the other way round",
       {in1, in2, effectNode(3), out},
       {{2, 3, "Foreground"}, {1, 3, "Source"}, {3, 4, "Source"}},
       {2, 1, 3, 4}},
      {"diamond lists the shared node once",
       {in1, effectNode(5), effectNode(6), effectNode(3), out},
       {{1, 5, "Source"}, {1, 6, "Source"}, {5, 3, "Source"}, {6, 3, "Mask"}, {3, 4, "Source"}},
       {1, 5, 6, 3, 4}},
      {"nodes off the output's path are left out",
       {in1, in2, effectNode(3), out},
       {{1, 3, "Source"}, {2, 5, "Source"}, {3, 4, "Source"}},
       {1, 3, 4}},
      {"edges from missing nodes are skipped",
       {in1, effectNode(3), out},
       {{9, 3, "Mask"}, {1, 3, "Source"}, {3, 4, "Source"}},
       {1, 3, 4}},
      {"data edges count like pictures",
       {in1, effectNode(5), effectNode(3), out},
       {{1, 3, "Source"}, {5, 3, "data:track"}, {1, 5, "Source"}, {3, 4, "Source"}},
       {1, 5, 3, 4}},
      {"no output node", {in1, effectNode(3)}, {{1, 3, "Source"}}, {}},
      {"cycle upstream of the output",
       {in1, effectNode(3), effectNode(5), out},
       {{1, 3, "Source"}, {5, 3, "Mask"}, {3, 5, "Source"}, {3, 4, "Source"}},
       {}},
      {"self loop upstream",
       {in1, effectNode(3), out},
       {{3, 3, "Mask"}, {1, 3, "Source"}, {3, 4, "Source"}},
       {}},
      {"cycle elsewhere does not matter",
       {in1, effectNode(3), effectNode(5), effectNode(6), out},
       {{1, 3, "Source"}, {5, 6, "Source"}, {6, 5, "Source"}, {3, 4, "Source"}},
       {1, 3, 4}},
      {"first output counts",
       {in1, makeNode(7, NodeKind::Output, "First"), effectNode(3), out},
       {{1, 7, "Source"}, {1, 3, "Source"}, {3, 4, "Source"}},
       {1, 7}},
  };
  for (const Case& c : cases) {
    Graph g;
    g.restore(c.nodes, c.edges);
    EXPECT_EQ(g.evaluationOrder(), c.expected) << c.what;
  }
}

TEST(GraphEvaluationOrder, OfAGivenNode) {
  Graph g = editFixture();
  // The walk goes upstream from the node asked for, so the output is left out although it hangs on
  // the same merge.
  EXPECT_EQ(g.evaluationOrder(6), (std::vector<std::uint32_t>{1, 2, 3, 6}));
  EXPECT_EQ(g.evaluationOrder(2), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(g.evaluationOrder(5), (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(g.evaluationOrder(99).empty());
}

// A graph from a host project can be as long as it likes; walking it must not exhaust the stack.
TEST(GraphLongChain, WalksOverAHundredThousandNodes) {
  constexpr std::uint32_t kCount = 100000;
  Graph g = chainGraph(kCount);
  std::vector<std::uint32_t> order = g.evaluationOrder();
  ASSERT_EQ(order.size(), kCount);
  // The chain's ids run from 1 to kCount. ASSERT ends the test at the first wrong entry instead of
  // reporting up to a hundred thousand.
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i + 1);
  EXPECT_TRUE(g.reaches(1, kCount));
  EXPECT_FALSE(g.connect(kCount - 1, 2, "Mask"));  // would close a cycle the length of the chain

  // Pushed directly, since connect() has just refused this same edge; now the walk itself has to
  // find the cycle.
  g.edges.push_back({kCount - 1, 2, "Mask"});
  EXPECT_TRUE(g.evaluationOrder().empty());
}

// An ease out of the left key (2 or 3) starts slowly and an ease into the right key (1 or 3) ends
// slowly. Left alone gives t squared, right alone 1 - (1 - t) squared, and both together t * t *
// (3 - 2t): at 0.5 these are 0.25, 0.75 and 0.5. Unknown ease values count as linear, and t
// outside 0 to 1 is held to the nearer end.
TEST(KeyEasing, FractionsFollowTheEaseOfBothKeys) {
  struct Case {
    double t;
    int left, right;
    double expected;
  } cases[] = {
      {0.5, 0, 0, 0.5},      {0.5, 2, 0, 0.25},    {0.5, 0, 1, 0.75}, {0.5, 3, 3, 0.5},  {0.5, 2, 1, 0.5},
      {0.25, 3, 3, 0.15625},                        // (3 - 0.5) * 0.0625
      {0.25, 2, 0, 0.0625},  {0.25, 0, 3, 0.4375},  // 1 - 0.75^2
      {0.5, 1, 2, 0.5},                             // left easing in and right easing out change nothing
      {0.5, 7, -1, 0.5},     {-0.5, 0, 0, 0.0},    {1.5, 0, 0, 1.0},  {-2.0, 3, 3, 0.0}, {3.0, 2, 0, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(easeBetweenKeys(c.t, c.left, c.right), c.expected)
        << "t " << c.t << " left " << c.left << " right " << c.right;
}

TEST(KeyEasing, Names) {
  EXPECT_EQ(keyEaseName(1), "Ease In");
  EXPECT_EQ(keyEaseName(2), "Ease Out");
  EXPECT_EQ(keyEaseName(3), "Ease In/Out");
  // Values outside the known range get the linear name rather than an empty one, in line with how
  // they are eased.
  for (int ease : {0, 4, -1}) EXPECT_EQ(keyEaseName(ease), "Linear") << ease;
}

TEST(ParamValueEquality, NaNNeverEqualsAndEveryFieldCounts) {
  ParamValue a;
  a.type = "OfxParamTypeDouble";
  a.values = {1.0, 2.0};
  a.keys = {Keyframe{3.0, {1.0}, 1}};
  // Each check below starts again from a copy of a, so just one field differs at a time.
  ParamValue b = a;
  EXPECT_TRUE(a == b);
  ParamValue c = a;
  c.keys[0].ease = 2;
  EXPECT_FALSE(a == c);
  c = a;
  // The extra value is 0, so the lists must differ by length alone, not only by their common
  // values.
  c.values.push_back(0.0);
  EXPECT_FALSE(a == c);
  c = a;
  c.text = "x";
  EXPECT_FALSE(a == c);
  c = a;
  c.values[1] = std::numeric_limits<double>::quiet_NaN();
  // An exact copy still compares unequal, because NaN differs from itself. Code that uses this
  // comparison to detect a change will see one here.
  ParamValue d = c;
  EXPECT_FALSE(c == d);
}

}  // namespace
}  // namespace nuvrel
