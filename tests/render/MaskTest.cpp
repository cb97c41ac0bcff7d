// Roto masks on effect nodes: the hidden Roto instance kept in step with the node's "qmMask:"
// values, and the node's picture shown only inside the shape's matte, its input outside.

#include <algorithm>
#include <random>

#include "RenderTestSupport.h"
#include "engine/image/Roto.h"
#include "engine/model/RotoShapeText.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::rendertest {
namespace mask_test {

const ProjectSettings kFrame{40, 30, 1.0, 24.0, 100.0};

ImagePtr colourful() {
  auto p = std::make_shared<ImageBuffer>(kFrame.width, kFrame.height);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.05f, 1.0f);
  for (std::size_t i = 0; i < p->pixels.size(); ++i) p->pixels[i] = i % 4 == 3 ? 1.0f : unit(rng);
  return p;
}

RotoPoints rectangle() { return rotoRectangle({18.0, 14.0}, 9.3, 6.7); }

std::string shapeText(const RotoPoints& points) {
  RotoShape shape;
  shape.set(0.0, points);
  return encodeRotoShape(shape);
}

ParamValue on(bool yes) { return number(yes ? 1.0 : 0.0); }

class MaskTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    renderer->setProject(kFrame);
    source = colourful();
  }
  // Input -> Color Correction (black and white) -> output, masked as `mask` says.
  std::uint32_t build(const ParamMap& mask) {
    GraphBuilder b;
    ParamMap params = mask;
    params["saturation"] = number(0.0);
    const std::uint32_t in = b.input(), grade = b.effect("com.quenmark.Color", 1, 0, params),
                        out = b.output();
    b.chain({in, grade, out});
    graph = b.graph;
    renderer->setGraph(graph);
    return grade;
  }
  ImagePtr renderIt() {
    std::string error;
    ImagePtr out = renderer->render(0.0, {{"Source", source}}, &error);
    EXPECT_TRUE(out) << error;
    EXPECT_TRUE(renderer->renderFailures.empty()) << renderer->renderFailures.begin()->second;
    return out;
  }
  ImagePtr graded() {
    build({});
    return renderIt();
  }

  ImagePtr source;
  Graph graph;
};

// Where the matte is 0 the source shows bit for bit, where it is 1 the graded picture (source +
// (graded - source) rounds to within a float step of it); between,
// a mix of the two.
void expectMasked(const ImageBuffer& got, const ImageBuffer& from, const ImageBuffer& graded,
                  float tolerance) {
  std::vector<float> matte;
  rotoMatte(rotoOutline(rectangle(), 0.0), 0.0, kFrame.width, kFrame.height, matte);
  int inside = 0, outside = 0;
  for (std::size_t p = 0; p < matte.size(); ++p) {
    const float* g = got.pixels.data() + p * 4;
    const float* s = from.pixels.data() + p * 4;
    const float* c = graded.pixels.data() + p * 4;
    for (int k = 0; k < 4; ++k) {
      if (matte[p] == 0.0f)
        ASSERT_EQ(g[k], s[k]) << "outside pixel " << p;
      else if (matte[p] == 1.0f)
        ASSERT_NEAR(g[k], c[k], tolerance) << "inside pixel " << p;
      else
        ASSERT_NEAR(g[k], s[k] + (c[k] - s[k]) * matte[p], tolerance + 1e-6f) << "edge pixel " << p;
    }
    inside += matte[p] == 1.0f;
    outside += matte[p] == 0.0f;
  }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 100);
}

TEST_F(MaskTest, AMaskLimitsTheGradeToTheShapesInside) {
  const ImagePtr full = graded();
  ASSERT_TRUE(full);
  ASSERT_NE(full->pixels, source->pixels);
  const std::uint32_t grade =
      build({{"qmMask:on", on(true)}, {"qmMask:qmRotoShape", text(shapeText(rectangle()))}});
  ASSERT_NE(renderer->maskInstance(grade), nullptr);
  ImagePtr masked = renderIt();
  ASSERT_TRUE(masked);
  expectMasked(*masked, *source, *full, 1e-6f);
}

TEST_F(MaskTest, TheMaskMixesOnTheComputeDeviceWhenTheNodeRenderedThere) {
  const ImagePtr full = graded();
  build({{"qmMask:on", on(true)}, {"qmMask:qmRotoShape", text(shapeText(rectangle()))}});
  gpu::overrideGpu(gpu::cpu());
  renderer->setComputeAllowed(true);
  ImagePtr masked = renderIt();
  ASSERT_TRUE(masked);
  EXPECT_TRUE(renderer->lastRenderOnGpu(graph.nodes[1].id));
  // The grade itself differs between the passes by rounding only.
  expectMasked(*masked, *source, *full, 1e-5f);
}

TEST_F(MaskTest, TheMaskInstanceLivesWhileTheNodeHoldsItsSwitch) {
  const ImagePtr full = graded();
  ParamMap mask{{"qmMask:on", on(false)}, {"qmMask:qmRotoShape", text(shapeText(rectangle()))}};
  const std::uint32_t grade = build(mask);
  EffectInstance* instance = renderer->maskInstance(grade);
  ASSERT_NE(instance, nullptr) << "a mask switched off keeps its instance";
  ImagePtr unmasked = renderIt();
  ASSERT_TRUE(unmasked);
  EXPECT_EQ(unmasked->pixels, full->pixels);

  // The Roto instance renders its matte, and the editor shows none of the settings a mask ignores.
  for (const char* hidden : {"output", "trackSmooth", "trackSmoothAmount"}) {
    const Param* p = instance->handle->paramSet.find(hidden);
    ASSERT_NE(p, nullptr) << hidden;
    EXPECT_EQ(p->props.getInt(kOfxParamPropSecret, 0, 0), 1) << hidden;
  }
  EXPECT_EQ(instance->handle->paramSet.find("output")->values(), std::vector<double>{1.0});
  EXPECT_EQ(instance->handle->paramSet.find("smoothness")->props.getInt(kOfxParamPropSecret, 0, 0), 0);

  graph.findNode(grade)->params["qmMask:on"] = on(true);
  renderer->setGraph(graph);
  EXPECT_EQ(renderer->maskInstance(grade), instance) << "switching on reuses the instance";
  ImagePtr masked = renderIt();
  ASSERT_TRUE(masked);
  expectMasked(*masked, *source, *full, 1e-6f);

  graph.findNode(grade)->params.erase("qmMask:on");
  renderer->setGraph(graph);
  EXPECT_EQ(renderer->maskInstance(grade), nullptr);
}

TEST_F(MaskTest, ShapesThatMakeNoMatteLeaveTheNodeUnmasked) {
  const ImagePtr full = graded();
  std::string hugeShape = "roto 1 still\n0.000;";
  for (int i = 0; i < 20000; ++i) hugeShape += std::to_string(i % 40) + " " + std::to_string(i % 30) + " 0 ";
  const struct {
    const char* label;
    std::string shape;
  } cases[] = {
      {"no shape", ""},
      {"two points", shapeText({rectangle()[0], rectangle()[1]})},
      {"a point far off any frame", "roto 1 still\n0.000;9 8 0 27 8 0 1e300 21 0 9 21 0\n"},
      {"too many points", hugeShape},
      {"not a roto text", "track 1 point 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    build({{"qmMask:on", on(true)}, {"qmMask:qmRotoShape", text(c.shape)}});
    ImagePtr picture = renderIt();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels, full->pixels);
  }
}

TEST_F(MaskTest, NodesThatCannotTakeAMaskGetNoMaskInstance) {
  for (const char* id : {"com.quenmark.Roto", "com.quenmark.PointTracker"}) {
    GraphBuilder b;
    const std::uint32_t in = b.input(),
                        node = b.effect(
                            id, 1, 0,
                            {{"qmMask:on", on(true)}, {"qmMask:qmRotoShape", text(shapeText(rectangle()))}}),
                        out = b.output();
    b.chain({in, node, out});
    renderer->setGraph(b.graph);
    EXPECT_NE(renderer->instance(node), nullptr) << id;
    EXPECT_EQ(renderer->maskInstance(node), nullptr) << id;
  }
}

}  // namespace mask_test
}  // namespace nuvrel::rendertest
