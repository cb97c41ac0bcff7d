// The renderer skips capturing and applying values that agree already: whatever changed on either
// side since the last agreement, an instance changing its own parameters behind the host's back
// included, still reaches the other side through every caller.

#include <functional>

#include "RenderTestSupport.h"
#include "engine/model/ValuePrint.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::rendertest {
namespace {

using KeptValuesTest = RenderTest;

Param& liveParam(GraphRenderer& r, std::uint32_t node, const std::string& name) {
  return *r.instance(node)->handle->paramSet.find(name);
}

// A change made after values agreed, and what each side must then hold.
struct Change {
  const char* what;
  std::function<void(GraphRenderer&, Graph&, std::uint32_t)> make;
};

// Changes the instance makes by itself, writing its parameters' fields as plug-ins and tools do.
const Change kInstanceChanges[] = {
    {"its value",
     [](GraphRenderer& r, Graph&, std::uint32_t n) { liveParam(r, n, "gain").setValues({5.0}); }},
    {"a key added",
     [](GraphRenderer& r, Graph&, std::uint32_t n) { liveParam(r, n, "gain").setValueAt(3.0, {7.0}); }},
    {"a key's ease",
     [](GraphRenderer& r, Graph&, std::uint32_t n) { liveParam(r, n, "gain").setEase(1.0, 2); }},
};

// Settles a Gain node storing gain 2 with a key of 2 at time 1 easing in: applied by setGraph,
// captured back, applied and captured again, so that both sides agree in both directions.
struct Settled {
  GraphBuilder b;
  std::uint32_t gain = 0;
  explicit Settled(GraphRenderer& r) {
    ParamValue stored = number(2);
    stored.keys = {{1.0, {2.0}, 1}};
    gain = b.effect("Gain", 1, 2, {{"gain", stored}});
    r.setGraph(b.graph);
    r.captureParams(b.graph);
    r.setGraph(b.graph);
    r.captureParams(b.graph);
  }
};

TEST_F(KeptValuesTest, ACaptureAfterAgreementSeesWhatTheInstanceChangedByItself) {
  for (const Change& c : kInstanceChanges) {
    Settled s(*renderer);
    Graph before = s.b.graph;
    c.make(*renderer, s.b.graph, s.gain);
    const ParamMap live = renderer->instance(s.gain)->captureParams();
    // Into the same graph, and into a copy taken before the change.
    renderer->captureParams(s.b.graph);
    EXPECT_EQ(s.b.node(s.gain).params.at("gain"), live.at("gain")) << c.what;
    renderer->captureParams(before);
    EXPECT_EQ(before.findNode(s.gain)->params.at("gain"), live.at("gain"))
        << c.what << ", into an older copy";
  }
}

TEST_F(KeptValuesTest, AGraphAfterAgreementPutsTheStoredValueBackOverTheInstancesOwn) {
  for (const Change& c : kInstanceChanges) {
    Settled s(*renderer);
    c.make(*renderer, s.b.graph, s.gain);
    EXPECT_FALSE(renderer->holdsStoredValues(s.b.node(s.gain))) << c.what;
    renderer->setGraph(s.b.graph);
    const Param& p = liveParam(*renderer, s.gain, "gain");
    EXPECT_EQ(p.values(), std::vector<double>{2.0}) << c.what;
    ASSERT_EQ(p.keys().size(), 1u) << c.what;
    EXPECT_EQ(p.keys().at(1.0), std::vector<double>{2.0}) << c.what;
    EXPECT_EQ(p.easeAt(1.0), 1) << c.what;
    EXPECT_TRUE(renderer->holdsStoredValues(s.b.node(s.gain))) << c.what;
  }
}

TEST_F(KeptValuesTest, ANodeValueChangedAfterAgreementReachesTheInstance) {
  struct Case {
    const char* what;
    ParamValue stored;
    std::vector<double> value;
    std::size_t keys;
  };
  ParamValue keyed = number(4);
  keyed.keys = {{1.0, {6.0}, 0}, {9.0, {8.0}, 1}};
  const Case cases[] = {
      {"a new value", number(4), {4.0}, 0},
      {"keys", keyed, {4.0}, 2},
  };
  for (const Case& c : cases) {
    Settled s(*renderer);
    s.b.node(s.gain).params["gain"] = c.stored;
    EXPECT_FALSE(renderer->holdsStoredValues(s.b.node(s.gain))) << c.what;
    renderer->setGraph(s.b.graph);
    const Param& p = liveParam(*renderer, s.gain, "gain");
    EXPECT_EQ(p.values(), c.value) << c.what;
    EXPECT_EQ(p.keys().size(), c.keys) << c.what;
  }
}

TEST_F(KeptValuesTest, NothingChangedLeavesBothSidesAsTheyAre) {
  Settled s(*renderer);
  EXPECT_TRUE(renderer->holdsStoredValues(s.b.node(s.gain)));
  const Graph before = s.b.graph;
  renderer->captureParams(s.b.graph);
  renderer->setGraph(s.b.graph);
  EXPECT_EQ(s.b.node(s.gain).params, before.findNode(s.gain)->params);
  EXPECT_EQ(liveParam(*renderer, s.gain, "gain").values(), std::vector<double>{2.0});
}

TEST_F(KeptValuesTest, AnInstanceMadeAgainForTheNodeStartsWithoutAgreement) {
  Settled s(*renderer);
  // Another version of the plug-in: the node gets a new instance, which holds the stored value.
  s.b.node(s.gain).plugin.minor = 0;
  renderer->setGraph(s.b.graph);
  ASSERT_NE(renderer->instance(s.gain), nullptr);
  liveParam(*renderer, s.gain, "gain").setValues({9.0});
  renderer->captureParams(s.b.graph);
  EXPECT_EQ(s.b.node(s.gain).params.at("gain").values, std::vector<double>{9.0});
}

// Each kind of stored content changes the print of a parameter map.
TEST(ValuePrintTest, EveryPartOfAStoredValueCountsInItsPrint) {
  ParamValue keyed = number(1);
  keyed.keys = {{2.0, {3.0}, 0}};
  const ParamMap base = {{"gain", keyed}, {"label", text("a")}};
  struct Case {
    const char* what;
    std::function<void(ParamMap&)> change;
  };
  const Case cases[] = {
      {"a name", [](ParamMap& m) { m["gaim"] = m.at("gain"), m.erase("gain"); }},
      {"a type", [](ParamMap& m) { m.at("gain").type = "OfxParamTypeInteger"; }},
      {"a number", [](ParamMap& m) { m.at("gain").values = {1.5}; }},
      {"a number more",
       [](ParamMap& m) {
         m.at("gain").values = {1.0, 0.0};
       }},
      {"a text", [](ParamMap& m) { m.at("label").text = "b"; }},
      {"a key's time", [](ParamMap& m) { m.at("gain").keys[0].time = 2.5; }},
      {"a key's number", [](ParamMap& m) { m.at("gain").keys[0].values = {4.0}; }},
      {"a key's ease", [](ParamMap& m) { m.at("gain").keys[0].ease = 3; }},
      {"a key more",
       [](ParamMap& m) {
         m.at("gain").keys.push_back({5.0, {3.0}, 0});
       }},
      {"an entry more", [](ParamMap& m) { m["other"] = number(0); }},
      {"text moved between entries",
       [](ParamMap& m) {
         m.at("label").text = "";
         m.at("gain").text = "a";
       }},
  };
  const std::uint64_t print = paramMapPrint(base);
  EXPECT_EQ(paramMapPrint(ParamMap(base)), print) << "a copy prints the same";
  for (const Case& c : cases) {
    ParamMap changed = base;
    c.change(changed);
    EXPECT_NE(paramMapPrint(changed), print) << c.what;
  }
}

}  // namespace
}  // namespace nuvrel::rendertest
