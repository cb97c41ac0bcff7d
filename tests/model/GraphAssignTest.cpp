// Assigning a graph over another leaves an exact copy whatever the two held before.

#include <gtest/gtest.h>

#include "engine/model/GraphAssign.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace {

using testing::edgeList;
using testing::effectNode;
using testing::nodeIds;

// Effects 1..count, each feeding the next, node k storing gain k and named "N<k>".
Graph numbered(std::uint32_t first, std::uint32_t count) {
  Graph g;
  for (std::uint32_t id = first; id < first + count; ++id) {
    Node n = effectNode(id);
    n.name = "N" + std::to_string(id);
    // Node k has the stored value k and one key at 1.0 holding 2k, so comparing params also covers
    // the nested key lists.
    n.params["gain"] = ParamValue{"OfxParamTypeDouble", {double(id)}, "", {{1.0, {double(id) * 2}, 1}}};
    g.nodes.push_back(n);
    // The first node has no feed: numbered(10, 4) joins 10 to 11, 11 to 12 and 12 to 13.
    if (id > first) g.edges.push_back(Edge{id - 1, id, "Source"});
  }
  // Both values depend on the arguments, so a stale one shows: numbered(10, 4) leaves nextId at
  // 14, while its source numbered(1, 4) has 5.
  g.nextId = first + count;
  g.settings.keyLength = double(count);
  return g;
}

TEST(GraphAssignTest, TheAssignedGraphEqualsItsSourceWhateverItHeldBefore) {
  struct Case {
    const char* what;
    Graph to;
    Graph from;
  };
  Graph full = numbered(1, 6);
  Graph tight = numbered(1, 3);
  tight.nodes.shrink_to_fit();
  const Case cases[] = {
      {"into an empty graph", Graph{}, numbered(1, 4)},
      {"one node more, no room to grow", tight, numbered(1, 4)},
      {"one node fewer", numbered(1, 5), numbered(1, 4)},
      {"other nodes of the same count", numbered(10, 4), numbered(1, 4)},
      {"down to nothing", full, Graph{}},
  };
  for (const Case& c : cases) {
    // The cases are const, so the assignment overwrites a copy of the target.
    Graph to = c.to;
    assignGraph(to, c.from);
    EXPECT_EQ(nodeIds(to), nodeIds(c.from)) << c.what;
    EXPECT_EQ(edgeList(to), edgeList(c.from)) << c.what;
    EXPECT_EQ(to.nextId, c.from.nextId) << c.what;
    EXPECT_EQ(to.settings.keyLength, c.from.settings.keyLength) << c.what;
    // Must stop here on a mismatch, since the loop below uses one index for both node lists.
    ASSERT_EQ(to.nodes.size(), c.from.nodes.size()) << c.what;
    for (std::size_t i = 0; i < to.nodes.size(); ++i) {
      EXPECT_EQ(to.nodes[i].name, c.from.nodes[i].name) << c.what;
      EXPECT_EQ(to.nodes[i].params, c.from.nodes[i].params) << c.what;
    }
  }
}

}  // namespace
}  // namespace nuvrel
