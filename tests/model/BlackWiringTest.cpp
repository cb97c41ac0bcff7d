// Wiring that leaves a graph's picture black whatever its nodes do, as the render log names it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/StateBlob.h"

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

}  // namespace
}  // namespace nuvrel
