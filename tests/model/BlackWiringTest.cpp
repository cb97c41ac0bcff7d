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
  // Both arguments are pasted between the brackets as they stand, so a caller with several entries
  // must put the commas between them itself.
  const std::string json =
      R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
  std::string error;
  const std::optional<Graph> graph = decodeStateBlob("NUVREL1:" + base64Encode(json), &error);
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed decode is recorded
  // here with its reason, and the case goes on with an empty graph.
  EXPECT_TRUE(graph) << error;
  return graph.value_or(Graph{});
}

// Edges name these nodes by id: 1 is the input, 2 the output and 3 the effect between them.
const char* const kSource = R"({"id":1,"kind":"input","name":"Source"})";
const char* const kOutput = R"({"id":2,"kind":"output","name":"Output"})";
const char* const kBlur = R"({"id":3,"kind":"effect","name":"Blur","plugin":{"id":"com.quenmark.Blur"}})";

TEST(BlackWiring, NamesWhatLeavesTheOutputBlack) {
  const std::vector<std::string> filter = {"Source"}, composite = {"Background", "Foreground"};
  const std::string chain = std::string(kSource) + "," + kBlur + "," + kOutput;
  // Joins 1 to 3 to 2, the complete path from the input through the blur to the output.
  const std::string fed = R"({"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})";
  const struct {
    const char* what;
    Graph graph;
    // The input names the effect is given. The name of the graph's input node is matched against
    // them, so the same graph is sound for `filter` and black for `composite`.
    std::vector<std::string> given;
    // Only wiring on the way to the output counts: with 1 joined straight to 2, the idle blur is
    // no problem. With 1 joined to itself, what is reported is the output's missing edge, not the
    // loop.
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
      // The one edge loops into the input (as an output that shared the input's id once left it).
      {"an edge from the input into itself",
       stored(std::string(kSource) + "," + kOutput, R"({"from":1,"to":1,"clip":"Source"})"),
       filter,
       {"nothing is connected to the output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> problems = blackWiring(c.graph, c.given);
    // The counts must agree before the loop, which indexes `says` by the position of the problem.
    // For sound wiring both are zero and the loop does not run.
    ASSERT_EQ(problems.size(), c.says.size());
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(problems[i].find(c.says[i]), std::string::npos) << problems[i];
  }
}

// A graph as read from outside: nothing about it checked or renumbered.
Graph asRead(std::vector<Node> nodes, std::vector<Edge> edges) {
  Graph graph;
  // Skips the text form, where shared ids are separated, so that duplicate ids, cycles and edges
  // to missing nodes reach the tested function as written.
  graph.restore(std::move(nodes), std::move(edges));
  return graph;
}

TEST(CycleEdge, NamesTheEdgeThatLeadsBackIntoTheWalk) {
  using testing::effectNode;
  using testing::makeNode;
  // Every case uses these four nodes and differs only in its edges. The output has id 2, which the
  // checks below rely on when a case names no starting node.
  const std::vector<Node> chain = {makeNode(1, NodeKind::Input, "Source"), effectNode(3), effectNode(4),
                                   makeNode(2, NodeKind::Output, "Output")};
  const struct {
    const char* what;
    std::vector<Edge> edges;
    // The node the walk starts from, going against the edges towards the inputs; 0 starts it at
    // the output. Node 4 feeding itself is therefore missed from the output when nothing leads
    // from 4 to 2, and found when the walk starts at 4.
    std::uint32_t from;
    // The clip is compared as well as the ends, so the self-feeding case must give the "Mask" edge
    // 3 to 3 and not the "Source" edge that also enters node 3.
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
      // cycleEdge and evaluationOrder must agree from the same start: no closing edge goes with a
      // non-empty order, a closing edge with an empty one. The 0 is turned into the output's id 2
      // for the order.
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
    // Optional because 0 is an id like the others: {0, 0} must give 0, not "none". The first id is
    // the one whose repeat comes first: in {1, 7, 2, 7, 1} the second 7 is reached before the
    // second 1, so the answer is 7.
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

// The rules are tried in a fixed order: shared ids, then the number of outputs, then edges into
// one input. A graph that breaks two of them gets only the earlier message.
TEST(BrokenGraphRule, NamesTheNodesOfTheFirstRuleBroken) {
  using testing::effectNode;
  using testing::makeNode;
  const Node source = makeNode(1, NodeKind::Input, "Source"),
             output = makeNode(2, NodeKind::Output, "Output");
  Node unnamed = effectNode(3);
  // Keeps the plugin id while dropping the name, so messages must fall back on the bare "node 3"
  // or, where the id is shared, on the kind and plugin.
  unnamed.name.clear();
  const struct {
    const char* what;
    std::vector<Node> nodes;
    // An input is the target node and clip name together. Edges 1 to 3 on "Source" and "Matte" are
    // two inputs, as are "Source" on 3 and on 2, but two edges 1 to 3 on "Source" break the rule.
    // Repeated edges into a node the graph lacks are not counted.
    std::vector<Edge> edges;
    // The whole message is compared, so wording and the order of nodes and edges matter. With four
    // nodes on one id, three are described and the rest become "1 more". In the raw strings \x1b
    // is four visible characters, while in the ordinary literals of the nodes it is the single
    // control byte that must be shown that way.
    std::string says;  // empty: the graph keeps the rules
  } cases[] = {
      {"a chain", {source, effectNode(3), output}, {{1, 3, "Source"}, {3, 2, "Source"}}, ""},
      {"one node feeding two inputs of another",
       {source, effectNode(3), output},
       {{1, 3, "Source"}, {1, 3, "Matte"}, {3, 2, "Source"}},
       ""},
      {"one clip name on two nodes",
       {source, effectNode(3), output},
       {{1, 3, "Source"}, {1, 2, "Source"}},
       ""},
      {"two edges into a node the graph lacks", {source, output}, {{1, 9, "Source"}, {1, 9, "Source"}}, ""},
      {"three output nodes",
       {source, output, makeNode(5, NodeKind::Output, ""), makeNode(4, NodeKind::Output, "Out")},
       {},
       R"(the graph has 3 output nodes, node 2 "Output", node 5 and node 4 "Out": a graph has one output )"
       R"(node, where its picture comes out)"},
      {"three edges into one input, one from a node the graph lacks",
       {source, unnamed, effectNode(4), output},
       {{1, 4, "Source"}, {4, 3, "Source"}, {9, 3, "Source"}, {1, 3, "Source"}},
       R"(3 edges go into the input "Source" of node 3, from node 4 "Effect", node 9 and node 1 "Source": )"
       R"(an input takes one edge at most)"},
      {"two edges into one data input",
       {source, effectNode(3), effectNode(4), output},
       {{3, 4, "data:track"}, {1, 4, "data:track"}},
       R"(two edges go into the input "data:track" of node 4 "Effect", from node 3 "Effect" and node 1 )"
       R"("Source": an input takes one edge at most)"},
      // Which node an edge names is unknown with two of one id: that is said first, naming the
      // nodes, as their id alone cannot tell them apart.
      {"shared ids beside two outputs",
       {source, makeNode(2, NodeKind::Output, "A"), makeNode(2, NodeKind::Output, "B")},
       {},
       R"(nodes "A" and "B" share the id 2: every node needs an id of its own, which its edges name it by)"},
      {"an id shared by nodes without names",
       {source, makeNode(3, NodeKind::Input, ""), makeNode(3, NodeKind::Output, ""), unnamed,
        makeNode(3, NodeKind::Effect, "")},
       {},
       R"(nodes an unnamed input, an unnamed output, an unnamed "org.example.Blur" effect and 1 more share )"
       R"(the id 3: every node needs an id of its own, which its edges name it by)"},
      {"an id shared by three named nodes",
       {effectNode(6), source, effectNode(6), effectNode(6)},
       {},
       R"(nodes "Effect", "Effect" and "Effect" share the id 6: every node needs an id of its own, which )"
       R"(its edges name it by)"},
      // Stored names may hold terminal controls: they are shown, never sent to the terminal.
      {"two outputs named with terminal controls",
       {source, makeNode(2, NodeKind::Output, "\x1b]0;owned\x07"), makeNode(4, NodeKind::Output, "\x1b[2J")},
       {},
       R"(the graph has two output nodes, node 2 "\x1b]0;owned\x07" and node 4 "\x1b[2J": a graph has one )"
       R"(output node, where its picture comes out)"},
      {"an id shared by nodes named with a newline and a bell",
       {source, makeNode(5, NodeKind::Effect, "a\nb"), makeNode(5, NodeKind::Effect, "\a")},
       {},
       R"(nodes "a\x0ab" and "\x07" share the id 5: every node needs an id of its own, which its edges )"
       R"(name it by)"},
      {"an input named with a control sequence fed twice",
       {source, makeNode(3, NodeKind::Effect, std::string("\x9b") + "31m"), output},
       {{1, 3, "\x1b[31m"}, {1, 3, "\x1b[31m"}, {3, 2, "Source"}},
       R"(two edges go into the input "\x1b[31m" of node 3 "\x9b31m", both from node 1 "Source": an input )"
       R"(takes one edge at most)"},
      {"two outputs beside an input fed twice",
       {source, effectNode(3), output, makeNode(4, NodeKind::Output, "")},
       {{1, 3, "Source"}, {1, 3, "Source"}},
       R"(the graph has two output nodes, node 2 "Output" and node 4: a graph has one output node, where )"
       R"(its picture comes out)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty `says` demands an empty result, so a sound graph must give no text at all.
    EXPECT_EQ(brokenGraphRule(asRead(c.nodes, c.edges)), c.says);
  }
}

}  // namespace
}  // namespace nuvrel
