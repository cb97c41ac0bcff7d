#include <gtest/gtest.h>
#include <pthread.h>

#include "engine/model/GraphLayout.h"

namespace nuvrel {
namespace {

Node node(NodeKind kind, const char* name) {
  Node n;
  n.kind = kind;
  n.name = name;
  return n;
}

// Builds a graph whose nodes get the ids 1, 2, ... in the order given.
Graph graphOf(std::initializer_list<NodeKind> kinds, std::initializer_list<Edge> edges) {
  std::vector<Node> nodes;
  std::uint32_t id = 1;
  for (NodeKind kind : kinds) {
    Node n = node(kind, "n");
    n.id = id++;
    nodes.push_back(n);
  }
  Graph graph;
  graph.restore(std::move(nodes), std::vector<Edge>(edges));
  return graph;
}

GraphLayoutOptions sized(const Graph& graph, float width, float height, float spacing = 40, float wrap = 0) {
  GraphLayoutOptions options;
  for (const Node& n : graph.nodes) options.sizes[n.id] = {width, height};
  options.spacing = spacing;
  options.wrapWidth = wrap;
  return options;
}

using Points = std::map<std::uint32_t, std::pair<float, float>>;

Points pointsOf(const std::map<std::uint32_t, GraphLayoutPoint>& layout) {
  Points points;
  for (const auto& [id, p] : layout) points[id] = {p.x, p.y};
  return points;
}

constexpr NodeKind In = NodeKind::Input;
constexpr NodeKind Out = NodeKind::Output;
constexpr NodeKind Fx = NodeKind::Effect;

TEST(GraphLayout, EmptyAndSingleNodeGraphs) {
  EXPECT_TRUE(arrangeGraph(Graph{}, {}).empty());
  const Graph one = graphOf({Fx}, {});
  EXPECT_EQ(pointsOf(arrangeGraph(one, sized(one, 100, 40))), (Points{{1, {0, 0}}}));
}

TEST(GraphLayout, FilterGraphFillsTheWrapWidthOrUsesTheSmallestGap) {
  const Graph graph = Graph::makeFilterGraph();
  EXPECT_EQ(pointsOf(arrangeGraph(graph, sized(graph, 100, 40, 40, 300))),
            (Points{{1, {0, 0}}, {2, {200, 0}}}));
  for (float wrap : {0.0f, -5.0f})
    EXPECT_EQ(pointsOf(arrangeGraph(graph, sized(graph, 100, 40, 40, wrap))),
              (Points{{1, {0, 0}}, {2, {130, 0}}}));
  // Gaps are held between the smallest and the largest.
  EXPECT_EQ(pointsOf(arrangeGraph(graph, sized(graph, 100, 40, 40, 1000))),
            (Points{{1, {0, 0}}, {2, {260, 0}}}));
  // Nodes without a size take no room.
  EXPECT_EQ(pointsOf(arrangeGraph(graph, GraphLayoutOptions{})), (Points{{1, {0, 0}}, {2, {30, 0}}}));
}

TEST(GraphLayout, FiveColumnsWrapIntoRowsAndTheLastFoldsBelow) {
  const Graph chain = graphOf({In, Fx, Fx, Fx, Out},
                              {{1, 2, "Source"}, {2, 3, "Source"}, {3, 4, "Source"}, {4, 5, "Source"}});
  // Gap (600 - 1000) / 4 is raised to 30; row 1 starts 2 x 40 below row 0, the output 40 below column 3.
  EXPECT_EQ(pointsOf(arrangeGraph(chain, sized(chain, 200, 40, 40, 600))),
            (Points{{1, {0, 0}}, {2, {230, 0}}, {3, {0, 120}}, {4, {230, 120}}, {5, {230, 200}}}));
}

TEST(GraphLayout, InputsStackInPinOrder) {
  // Node 5 is fed, in the order the edges were made, by a data clip, a second picture clip and "Source".
  const Graph graph = graphOf({Fx, Fx, Fx, Out, Fx},
                              {{3, 5, "data:track"}, {2, 5, "Matte"}, {1, 5, "Source"}, {5, 4, "Source"}});
  GraphLayoutOptions options = sized(graph, 100, 40);
  EXPECT_EQ(pointsOf(arrangeGraph(graph, options)),
            (Points{{1, {0, 0}}, {2, {0, 80}}, {3, {0, 160}}, {5, {130, 40}}, {4, {260, 40}}}));

  options.inputOrder[5] = {"Matte", "Extra"};
  EXPECT_EQ(pointsOf(arrangeGraph(graph, options)),
            (Points{{2, {0, 0}}, {1, {0, 80}}, {3, {0, 160}}, {5, {130, 40}}, {4, {260, 40}}}));
}

TEST(GraphLayout, NodeFedOnlyByDataIsCentredInItsBand) {
  const Graph graph = graphOf({Fx, Fx, Fx, Out}, {{1, 3, "data:a"}, {2, 3, "data:b"}, {3, 4, "Source"}});
  GraphLayoutOptions options = sized(graph, 100, 40);
  options.sizes[2] = {100, 100};
  // The band is 40 + 40 + 100 tall; its middle is 90, where centring on the inputs would give 75.
  const Points points = pointsOf(arrangeGraph(graph, options));
  EXPECT_EQ(points.at(3), (std::pair<float, float>{130, 70}));
  EXPECT_EQ(points.at(2), (std::pair<float, float>{0, 80}));
}

TEST(GraphLayout, OutputStandsAloneOnTheRightAndDanglingTreesGoBelow) {
  // 1 Source, 2 Output, 3 -> 4 -> 5 not joined to the output; 3 also feeds the input node.
  const Graph graph = graphOf({In, Out, Fx, Fx, Fx},
                              {{1, 2, "Source"}, {3, 4, "Source"}, {4, 5, "Source"}, {3, 1, "Source"}});
  EXPECT_EQ(pointsOf(arrangeGraph(graph, sized(graph, 100, 40))),
            (Points{{1, {0, 0}}, {3, {0, 0}}, {4, {130, 80}}, {5, {260, 80}}, {2, {390, 0}}}));
}

TEST(GraphLayout, SharedInputMovesTowardItsConsumersUntilItWouldCrowdItsColumn) {
  // Source 1 feeds A 3 and B 4; M 5 takes A, C 6 and B; C is fed by a small D 7 in column 0.
  const Graph graph = graphOf({In, Out, Fx, Fx, Fx, Fx, Fx}, {{1, 3, "Source"},
                                                              {1, 4, "Source"},
                                                              {3, 5, "Source"},
                                                              {6, 5, "Matte"},
                                                              {4, 5, "Other"},
                                                              {7, 6, "Source"},
                                                              {5, 2, "Source"}});
  GraphLayoutOptions options = sized(graph, 100, 40, 20);
  options.sizes[7] = {100, 10};
  // The mean of A and B asks for a move of 60; D's band (75 to 85) stops it at 15.
  EXPECT_EQ(pointsOf(arrangeGraph(graph, options)), (Points{{1, {0, 15}},
                                                            {2, {390, 60}},
                                                            {3, {130, 0}},
                                                            {4, {130, 120}},
                                                            {5, {260, 60}},
                                                            {6, {130, 60}},
                                                            {7, {0, 75}}}));

  // Without D in the way the move goes all the way to the middle of A and B.
  const Graph open =
      graphOf({In, Out, Fx, Fx, Fx},
              {{1, 3, "Source"}, {1, 4, "Source"}, {3, 5, "Source"}, {4, 5, "Matte"}, {5, 2, "Source"}});
  const Points points = pointsOf(arrangeGraph(open, sized(open, 100, 40)));
  EXPECT_EQ(points.at(1), (std::pair<float, float>{0, 40}));
  EXPECT_EQ(points.at(4), (std::pair<float, float>{130, 80}));
}

// Runs `body` on a thread with a small stack, so that a walk recursing once per node of a long
// chain would overflow it.
void onSmallStack(void (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  struct Call {
    void (*body)(void*);
    void* argument;
  } call{body, argument};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->body(c->argument);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(GraphLayout, LongChainsAndCyclesAreLaidOut) {
  constexpr std::uint32_t count = 20000;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  nodes.reserve(count);
  edges.reserve(count);
  for (std::uint32_t id = 1; id <= count; ++id) {
    Node n = node(id == count ? Out : Fx, "n");
    n.id = id;
    nodes.push_back(n);
  }
  // Edges listed from the output back to the start, the hardest order for column passes.
  for (std::uint32_t id = count; id > 1; --id) edges.push_back({id - 1, id, "Source"});
  Graph chain;
  chain.restore(std::move(nodes), std::move(edges));
  std::pair<const Graph*, std::map<std::uint32_t, GraphLayoutPoint>> work{&chain, {}};
  onSmallStack(
      [](void* p) {
        auto* w = static_cast<decltype(work)*>(p);
        w->second = arrangeGraph(*w->first, {});
      },
      &work);
  const auto& layout = work.second;
  ASSERT_EQ(layout.size(), std::size_t(count));
  for (std::uint32_t id : {1u, 2u, 777u, count}) {
    EXPECT_EQ(layout.at(id).x, 30.0f * float(id - 1)) << id;
    EXPECT_EQ(layout.at(id).y, 0.0f) << id;
  }

  // A cycle read from outside, feeding the output, and a node feeding itself.
  const Graph cyclic =
      graphOf({Fx, Fx, Out, Fx}, {{1, 2, "Source"}, {2, 1, "Source"}, {2, 3, "Source"}, {4, 4, "Source"}});
  const auto looped = arrangeGraph(cyclic, sized(cyclic, 100, 40));
  ASSERT_EQ(looped.size(), 4u);
  for (std::uint32_t id : {1u, 2u, 4u}) EXPECT_LT(looped.at(id).x, looped.at(3).x) << id;
}

}  // namespace
}  // namespace nuvrel
