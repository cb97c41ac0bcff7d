// The source frames a render reads: the frames of a declared range, and the reach of graphs whose
// plug-ins read only the current frame, declare neighbours, are bypassed or sit behind data clips.

#include <functional>

#include "RenderTestSupport.h"

namespace nuvrel::rendertest {
namespace {

TEST(FramesIn, TakesTheWholeFramesOfARangeAtMostTwoHundredFiftySix) {
  std::vector<double> first256;
  for (int f = 0; f < 256; ++f) first256.push_back(f);
  struct Case {
    double lo, hi;
    std::vector<double> frames;
  };
  const Case cases[] = {
      {10.5, 12.5, {10, 11, 12, 13}},   {5, 3, {5}},        {2, 2, {2}},
      {-1.0000001, 0.0000001, {-1, 0}}, {0, 999, first256}, {1e300, 1e300 + 10, {1e300}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GraphRenderer::framesIn(c.lo, c.hi), c.frames) << c.lo << ".." << c.hi;
}

using InputReachTest = RenderTest;

TEST_F(InputReachTest, AddsWhatEveryPlugInOnTheWayDeclares) {
  struct Case {
    const char* graph;
    std::function<std::uint32_t(GraphBuilder&)> build;  // answers the node to ask (0: the output)
    std::pair<double, double> reach;
  };
  const Case cases[] = {
      {"input, gain, output",
       [](GraphBuilder& b) {
         b.chain({b.input(), b.effect("Gain", 1, 2), b.output()});
         return 0u;
       },
       {0, 0}},
      {"input, temporal, output",
       [](GraphBuilder& b) {
         b.chain({b.input(), b.effect("Temporal"), b.output()});
         return 0u;
       },
       {-2, 1}},
      {"two temporal nodes",
       [](GraphBuilder& b) {
         b.chain({b.input(), b.effect("Temporal"), b.effect("Temporal"), b.output()});
         return 0u;
       },
       {-4, 2}},
      {"two temporal nodes, one bypassed",
       [](GraphBuilder& b) {
         const std::uint32_t bypassed = b.effect("Temporal");
         b.node(bypassed).bypass = true;
         b.chain({b.input(), b.effect("Temporal"), bypassed, b.output()});
         return 0u;
       },
       {-2, 1}},
      {"a temporal node behind a data clip",
       [](GraphBuilder& b) {
         const std::uint32_t tracked = b.input("Tracked"), temporal = b.effect("Temporal"),
                             reader = b.effect("DataReader");
         b.chain({tracked, temporal}).feed(temporal, reader, "data:Track");
         b.chain({b.input(), reader, b.output()});
         return 0u;
       },
       {0, 0}},
      {"a node that does not exist",
       [](GraphBuilder& b) {
         b.chain({b.input(), b.effect("Temporal"), b.output()});
         return 99u;
       },
       {0, 0}},
      {"a cycle",
       [](GraphBuilder& b) {
         const std::uint32_t in = b.input(), a = b.effect("Temporal"), c = b.effect("Temporal");
         b.chain({in, a, c, b.output()}).feed(c, a, "Other");
         return 0u;
       },
       {0, 0}},
  };
  for (const Case& c : cases) {
    GraphBuilder b;
    const std::uint32_t node = c.build(b);
    renderer->setGraph(b.graph);
    EXPECT_EQ(renderer->inputReach(11, node), c.reach) << c.graph;
  }
}

}  // namespace
}  // namespace nuvrel::rendertest
