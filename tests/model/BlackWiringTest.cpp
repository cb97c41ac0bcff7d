// Wiring that leaves a graph's picture black whatever its nodes do, as the render log names it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/StateBlob.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace {

// A graph as the effect reads it from its stored text (shared ids separated).
Graph stored(const std::string& nodes, const std::string& edges) {
  const std::string json =
      R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
  std::string error;
  const std::optional<Graph> graph = decodeStateBlob("NUVREL1:" + base64Encode(json), &error);
  EXPECT_TRUE(graph) << error;
  return graph.value_or(Graph{});
}

const char* const kSource = R"({"id":1,"kind":"input","name":"Source"})";
const char* const kOutput = R"({"id":2,"kind":"output","name":"Output"})";
const char* const kBlur = R"({"id":3,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur"}})";

TEST(BlackWiring, NamesWhatLeavesTheOutputBlack) {
  const std::vector<std::string> filter = {"Source"}, composite = {"Background", "Foreground"};
  const std::string chain = std::string(kSource) + "," + kBlur + "," + kOutput;
  const std::string fed = R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})";
  const struct {
    const char* what;
    Graph graph;
    std::vector<std::string> given;
    std::vector<std::string> says;  // one text in each problem, in order; none: sound wiring
  } cases[] = {
      {"a chain", stored(chain, fed), filter, {}},
      {"an unconnected effect beside it", stored(chain, R"({"from":1,"to":2,"clip":"Source"})"), filter, {}},
      {"no output",
       stored(std::string(kSource) + "," + kBlur, R"({"from":1,"to":3,"clip":"Source"})"),
       filter,
       {"no output node"}},
      {"nothing into the output",
       stored(chain, R"({"from":1,"to":3,"clip":"Source"})"),
       filter,
       {"nothing is connected to the output"}},
      {"an edge from a missing node",
       stored(chain, R"({"from":1,"to":3,"clip":"Source"},{"from":7,"to":2,"clip":"Source"})"),
       filter,
       {"comes from node 7, which the graph lacks"}},
      {"a one-input graph as a composite",
       stored(chain, fed),
       composite,
       {"input \"Source\" is not one the effect is given (Background, Foreground)"}},
      // The output shares the input's id: read back it gets a new one, and the edge that fed it
      // now loops into the input.
      {"shared ids",
       stored(R"({"id":1,"kind":"input","name":"Source"},{"id":1,"kind":"output","name":"Output"})",
              R"({"from":1,"to":1,"clip":"Source"})"),
       filter,
       {"nothing is connected to the output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> problems = blackWiring(c.graph, c.given);
    ASSERT_EQ(problems.size(), c.says.size());
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(c.says[i]), std::string::npos) << problems[i];
  }
}

// A graph as read from outside: nothing about it checked or renumbered.
Graph asRead(std::vector<Node> nodes, std::vector<Edge> edges) {
  Graph graph;
  graph.restore(std::move(nodes), std::move(edges));
  return graph;
}

TEST(CycleEdge, NamesTheEdgeThatLeadsBackIntoTheWalk) {
  using testing::effectNode;
  using testing::makeNode;
  const std::vector<Node> chain = {makeNode(1, NodeKind::Input, "Source"), effectNode(3), effectNode(4),
                                   makeNode(2, NodeKind::Output, "Output")};
  const struct {
    const char* what;
    std::vector<Edge> edges;
    std::uint32_t from;
    Edge closing;  // from 0: no cycle
  } cases[] = {
      {"a chain", {{1, 3, "Source"}, {3, 4, "Source"}, {4, 2, "Source"}}, 0, {}},
      {"a node feeding itself", {{1, 3, "Source"}, {3, 3, "Mask"}, {3, 2, "Source"}}, 0, {3, 3, "Mask"}},
      // 2 <- 4 <- 3 <- 4: the walk is inside 4 when 3's input leads back to it.
      {"two nodes feeding each other",
       {{4, 3, "Source"}, {3, 4, "Source"}, {4, 2, "Source"}},
       0,
       {4, 3, "Source"}},
      {"a cycle beside the output's inputs", {{1, 3, "Source"}, {4, 4, "Source"}, {3, 2, "Source"}}, 0, {}},
      {"the same cycle walked from inside it",
       {{1, 3, "Source"}, {4, 4, "Source"}, {3, 2, "Source"}},
       4,
       {4, 4, "Source"}},
      // Two ways to one node are no cycle: 3 feeds 4 twice.
      {"a diamond", {{1, 3, "Source"}, {3, 4, "Source"}, {3, 4, "Matte"}, {4, 2, "Source"}}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Graph graph = asRead(chain, c.edges);
    const Edge* closing = cycleEdge(graph, c.from);
    if (c.closing.from == 0) {
      EXPECT_EQ(closing, nullptr);
      EXPECT_FALSE(graph.evaluationOrder(c.from ? c.from : 2).empty());
      continue;
    }
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(closing->from, c.closing.from);
    EXPECT_EQ(closing->to, c.closing.to);
    EXPECT_EQ(closing->clip, c.closing.clip);
    EXPECT_TRUE(graph.evaluationOrder(c.from ? c.from : 2).empty()) << "the order refuses the same cycle";
  }
  EXPECT_EQ(cycleEdge(asRead({makeNode(1, NodeKind::Input, "Source")}, {{1, 1, "Source"}})), nullptr)
      << "no output: nothing to walk from";
}

TEST(SharedNodeId, NamesTheFirstIdTwoNodesHold) {
  using testing::effectNode;
  const struct {
    std::vector<std::uint32_t> ids;
    std::optional<std::uint32_t> shared;
  } cases[] = {
      {{}, std::nullopt}, {{1, 2, 3}, std::nullopt}, {{5, 5}, 5u}, {{1, 7, 2, 7, 1}, 7u}, {{0, 0}, 0u},
  };
  for (const auto& c : cases) {
    std::vector<Node> nodes;
    for (std::uint32_t id : c.ids) nodes.push_back(effectNode(id));
    EXPECT_EQ(sharedNodeId(asRead(nodes, {})), c.shared) << c.ids.size();
  }
}

}  // namespace
}  // namespace nuvrel
