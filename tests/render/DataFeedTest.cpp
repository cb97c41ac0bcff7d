// Data between nodes: a producer's "qmDataOut" text fed into a consumer's "qmData_" parameter
// before it renders, and the instances' values captured back into the graph.

#include "RenderTestSupport.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::rendertest {
namespace {

using DataFeedTest = RenderTest;

std::string fedText(const GraphRenderer& r, std::uint32_t reader) {
  return r.instance(reader)->handle->paramSet.find("qmData_Track")->text();
}

TEST_F(DataFeedTest, APublishersTextLandsInTheReadersParameterBeforeItRenders) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), publisher = b.effect("Publisher", 1, 0, {{"qmDataOut", text("0.25")}}),
                      reader = b.effect("DataReader"), out = b.output();
  b.feed(in, publisher).feed(publisher, reader, "data:Track").chain({in, reader, out});
  renderer->setGraph(b.graph);
  EXPECT_EQ(fedText(*renderer, reader), "0.25");
  EXPECT_EQ(renderer->dataOutput(publisher), "0.25");
  ImagePtr picture = renderCounting(1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels, scaled(*sourceAt(1), 0.25f));

  // The producer's live value reaches the reader at the next render, with no new graph.
  renderer->instance(publisher)->applyParams({{"qmDataOut", text("0.5")}});
  picture = renderCounting(1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels, scaled(*sourceAt(1), 0.5f));

  b.graph.disconnect(reader, "data:Track");
  renderer->setGraph(b.graph);
  EXPECT_EQ(fedText(*renderer, reader), "");
}

TEST_F(DataFeedTest, AProducerWithoutAnInstanceFeedsTheTextItsNodeStores) {
  GraphBuilder b;
  const std::uint32_t producer = b.effect("Nope", 1, 0, {{"qmDataOut", text("0.75")}}),
                      reader = b.effect("DataReader");
  b.feed(producer, reader, "data:Track");
  renderer->setGraph(b.graph);
  EXPECT_EQ(fedText(*renderer, reader), "0.75");
}

TEST_F(DataFeedTest, CaptureMergesTheInstancesValuesIntoTheNodes) {
  struct Case {
    const char* what;
    ParamMap stored;
    double liveGain;
    ParamMap captured;
  };
  const ParamValue textGain = text("loud");
  const Case cases[] = {
      {"a value the node did not store is added", {}, 2, {{"gain", number(2)}}},
      {"a stored value the instance lacks stays",
       {{"other", text("kept")}},
       2,
       {{"gain", number(2)}, {"other", text("kept")}}},
      {"a stored value of another type survives an instance at its default",
       {{"gain", textGain}},
       2,
       {{"gain", textGain}}},
      {"an instance off its default replaces a value of another type",
       {{"gain", textGain}},
       3,
       {{"gain", number(3)}}},
  };
  for (const Case& c : cases) {
    GraphBuilder b;
    const std::uint32_t gain = b.effect("Gain", 1, 2, c.stored);
    renderer->setGraph(b.graph);
    renderer->instance(gain)->applyParams({{"gain", number(c.liveGain)}});
    renderer->captureParams(b.graph);
    EXPECT_EQ(b.node(gain).params, c.captured) << c.what;
  }
}

}  // namespace
}  // namespace nuvrel::rendertest
