// Where the frame's corners lie: carried along main picture inputs, moved by built-in nodes that
// answer for their geometry, handed to a plug-in that wants the incoming quad.

#include "RenderTestSupport.h"

namespace nuvrel::rendertest {
namespace {

using PictureQuadTest = RenderTest;

PictureQuad shifted(double dx) {
  PictureQuad q = frameQuad(kProject.width, kProject.height);
  for (Vec2& corner : q.corners) corner.x += dx;
  return q;
}

TEST_F(PictureQuadTest, TheQuadFollowsTheMainInputsThroughTheNodesThatMoveIt) {
  GraphBuilder b;
  const std::uint32_t in = b.input(),
                      first = b.effect("com.quenmark.test.QuadShift", 1, 0, {{"shift", number(2)}}),
                      outside = b.effect("Gain", 1, 2), bypassed = b.effect("com.quenmark.test.QuadShift"),
                      last = b.effect("com.quenmark.test.QuadShift", 1, 0, {{"shift", number(3)}}),
                      out = b.output();
  b.node(bypassed).bypass = true;
  b.chain({in, first, outside, bypassed, last, out});
  const std::uint32_t dataOnly = b.effect("DataReader"), fedByDataOnly = b.effect("Gain", 1, 2);
  b.feed(first, dataOnly, "data:Track").feed(dataOnly, fedByDataOnly);
  renderer->setGraph(b.graph);

  const PictureQuad frame = frameQuad(kProject.width, kProject.height);
  struct Case {
    const char* where;
    PictureQuad quad;
    PictureQuad expected;
  };
  const Case cases[] = {
      {"the input", renderer->pictureQuad(in, 0), frame},
      {"a moving built-in", renderer->pictureQuad(first, 0), shifted(2)},
      {"an outside plug-in", renderer->pictureQuad(outside, 0), shifted(2)},
      {"a bypassed built-in", renderer->pictureQuad(bypassed, 0), shifted(2)},
      {"the output", renderer->pictureQuad(out, 0), shifted(5)},
      {"into the last node", renderer->inputQuad(last, 0), shifted(2)},
      {"a node fed by data only", renderer->pictureQuad(dataOnly, 0), frame},
      {"into a node fed by that one", renderer->inputQuad(fedByDataOnly, 0), frame},
  };
  for (const Case& c : cases) EXPECT_EQ(c.quad, c.expected) << c.where;
  EXPECT_EQ(GraphRenderer::mainPictureInput(b.graph, last), bypassed);
  EXPECT_EQ(GraphRenderer::mainPictureInput(b.graph, dataOnly), 0u);

  // The last node is handed the quad of its input in its render, and writes it into its picture.
  ImagePtr picture = renderCounting(0);
  ASSERT_TRUE(picture);
  const auto expected = toDoubles(shifted(2));
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(picture->pixels[i], float(expected[i])) << i;
}

}  // namespace
}  // namespace nuvrel::rendertest
