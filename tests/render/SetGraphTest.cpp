// Matching a new graph against the runtimes: which edits keep a node's live instance (with the
// state it holds beyond the stored values) and which make a new one.

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

#include "RenderTestSupport.h"
#include "engine/ofxhost/Host.h"
#include "engine/ofxhost/ParamSet.h"

namespace nuvrel::rendertest {
namespace {

using SetGraphTest = RenderTest;

double liveGain(const GraphRenderer& r, std::uint32_t node) {
  const EffectInstance* fx = r.instance(node);
  return fx ? fx->handle->paramSet.find("gain")->values().at(0) : -1.0;
}

TEST_F(SetGraphTest, KeepsAnInstanceWhileItsNodeNamesTheSamePlugInAndContext) {
  struct Case {
    const char* edit;
    std::function<void(Node&)> change;
    bool kept;
  };
  const Case cases[] = {
      {"nothing", [](Node&) {}, true},
      {"label", [](Node& n) { n.plugin.label = "Renamed"; }, true},
      {"grouping", [](Node& n) { n.plugin.grouping = "Elsewhere"; }, true},
      {"bypass", [](Node& n) { n.bypass = true; }, true},
      {"minor version", [](Node& n) { n.plugin.minor = 1; }, false},
      {"stored context", [](Node& n) { n.context = kOfxImageEffectContextFilter; }, false},
  };
  for (const Case& c : cases) {
    GraphBuilder b;
    const std::uint32_t gain = b.effect("Gain", 1, 2);
    renderer->setGraph(b.graph);
    // A value set on the live instance only: it survives exactly when the instance does.
    renderer->instance(gain)->applyParams({{"gain", number(7)}});
    c.change(b.node(gain));
    renderer->setGraph(b.graph);
    EXPECT_EQ(liveGain(*renderer, gain), c.kept ? 7.0 : 2.0) << c.edit;
    EXPECT_EQ(renderer->status(gain).state, NodeState::Ok) << c.edit;
  }
}

TEST_F(SetGraphTest, NodesThatAreGoneOrNoLongerEffectsLoseTheirRuntime) {
  GraphBuilder b;
  const std::uint32_t a = b.effect("Gain", 1, 2), c = b.effect("Gain", 1, 2), missing = b.effect("Nope");
  renderer->setGraph(b.graph);
  ASSERT_TRUE(renderer->instance(a) && renderer->instance(c));
  ASSERT_EQ(renderer->status(missing).state, NodeState::NotInstalled);

  b.node(a).kind = NodeKind::Input;
  b.graph.removeNode(missing);
  renderer->setGraph(b.graph);
  for (std::uint32_t gone : {a, missing}) {
    EXPECT_FALSE(renderer->instance(gone)) << gone;
    EXPECT_EQ(renderer->status(gone).state, NodeState::Ok) << gone;
    EXPECT_EQ(renderer->status(gone).message, "") << gone;
  }
  EXPECT_TRUE(renderer->instance(c));
  EXPECT_TRUE(renderer->problems().empty());
}

TEST_F(SetGraphTest, StoredValuesReachTheInstanceAndTheProjectReachesEveryInstance) {
  GraphBuilder b;
  const std::uint32_t gain = b.effect("Gain", 1, 2, {{"gain", number(0.25)}});
  renderer->setGraph(b.graph);
  EXPECT_EQ(liveGain(*renderer, gain), 0.25);

  b.node(gain).params["gain"] = number(3);
  renderer->setGraph(b.graph);
  EXPECT_EQ(liveGain(*renderer, gain), 3.0);

  const ProjectSettings other{32, 16, 1.0, 25.0, 10.0};
  renderer->setProject(other);
  EXPECT_EQ(renderer->instance(gain)->project, other);
  EXPECT_EQ(renderer->blank()->width, 32);
  EXPECT_EQ(renderer->blank()->height, 16);
}

TEST_F(SetGraphTest, RenderControlAndComputeFlagReachInstancesMadeBeforeAndAfter) {
  GraphBuilder b;
  const std::uint32_t first = b.effect("Gain", 1, 2);
  renderer->setGraph(b.graph);
  RenderControl control;
  renderer->setRenderControl(&control);
  renderer->setComputeAllowed(false);
  const std::uint32_t second = b.effect("Gain", 1, 2);
  renderer->setGraph(b.graph);
  for (std::uint32_t id : {first, second}) {
    EXPECT_EQ(renderer->instance(id)->renderControl, &control) << id;
    EXPECT_FALSE(renderer->instance(id)->computeAllowed) << id;
  }
  renderer->setRenderControl(nullptr);
  EXPECT_EQ(renderer->instance(first)->renderControl, nullptr);
}

// A plug-in that posts every instance-changed action it hears as a message.
class ChangeNoticeTest : public RenderTest {
 protected:
  std::vector<ofxtest::fs::path> folders() const override { return {ofxtest::bundleFolder() / "instances"}; }
  void SetUp() override {
    RenderTest::SetUp();
    Host::get().setMessageHandler([this](const std::string&, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(line);
    });
  }
  void TearDown() override {
    Host::get().setMessageHandler(nullptr);
    RenderTest::TearDown();
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(messages, {});
  }

  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(ChangeNoticeTest, AReusedInstanceHearsOfTheValuesThatChangedAndOnlyOfThose) {
  GraphBuilder b;
  const std::uint32_t node = b.effect("ChangeOrder", 1, 0, {{"gain", number(1)}});
  renderer->setGraph(b.graph);
  renderer->notifyParamChanges = true;
  renderer->changeTime = 12;
  taken();

  renderer->setGraph(b.graph);
  EXPECT_EQ(taken(), std::vector<std::string>{}) << "nothing changed";

  b.node(node).params["gain"] = number(3);
  renderer->setGraph(b.graph);
  const std::vector<std::string> notice{"Probe: Begin (OfxChangeUserEdited)",
                                        "Probe: Changed gain at 12 (OfxChangeUserEdited)",
                                        "Probe: End (OfxChangeUserEdited)"};
  EXPECT_EQ(taken(), notice);

  // Values the node no longer stores go back to their defaults when asked, and that is a change too.
  renderer->resetMissingParams = true;
  b.node(node).params.clear();
  renderer->setGraph(b.graph);
  EXPECT_EQ(taken(), notice);
  EXPECT_EQ(liveGain(*renderer, node), 0.0);
}

// ProjectProbe posts a line from every instance it makes: nodes the output's picture is not made
// of make none while the renderer defers them, until a render or a reach walk reaches them.
TEST_F(ChangeNoticeTest, ANodeBesideTheOutputsPathMakesNoInstanceUntilARenderReachesIt) {
  const auto made = [this] {
    const std::vector<std::string> lines = taken();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("Probe: project ", 0) == 0; });
  };
  GraphBuilder b;
  const std::uint32_t in = b.input(), out = b.output(), used = b.effect("ProjectProbe");
  const std::uint32_t aside = b.effect("ProjectProbe"), fed = b.effect("ProjectProbe");
  const std::uint32_t reader = b.effect("Temporal"), absent = b.effect("Nope");
  b.chain({in, used, out}).feed(in, fed).feed(fed, reader);
  renderer->deferOffPath = true;
  renderer->setGraph(b.graph);
  EXPECT_EQ(made(), 1);
  EXPECT_EQ(renderer->instanceCount(), 1u);
  EXPECT_NE(renderer->instance(used), nullptr);
  for (std::uint32_t id : {aside, fed, reader}) {
    EXPECT_EQ(renderer->instance(id), nullptr) << id;
    EXPECT_EQ(renderer->status(id).state, NodeState::Ok) << id;
  }
  EXPECT_EQ(renderer->status(absent).state, NodeState::NotInstalled)
      << "its plug-in is looked up all the same";

  ASSERT_TRUE(renderCounting(5));
  EXPECT_EQ(made(), 0) << "the output's picture reaches none of them";
  EXPECT_EQ(renderer->instanceCount(), 1u);

  // Temporal reads the frames either side of its own, through the probe that feeds it.
  EXPECT_EQ(renderer->inputReach(5, reader), std::make_pair(-1.0, 1.0));
  EXPECT_EQ(made(), 1);
  EXPECT_EQ(renderer->instanceCount(), 3u);
  ASSERT_TRUE(renderCounting(5, nullptr, aside));
  EXPECT_EQ(made(), 1);
  EXPECT_EQ(renderer->instanceCount(), 4u);

  // Instances once made stay while their nodes do.
  renderer->setGraph(b.graph);
  EXPECT_EQ(made(), 0);
  EXPECT_EQ(renderer->instanceCount(), 4u);
  b.graph.removeNode(aside);
  renderer->setGraph(b.graph);
  EXPECT_EQ(renderer->instanceCount(), 3u);
}

std::string fedTrack(const GraphRenderer& r, std::uint32_t reader) {
  return r.instance(reader)->handle->paramSet.find("qmData_Track")->text();
}

// After each edit a graph's statuses and data feeds read as the edited graph says, whatever the
// renderer kept of the graph before it: `gain` has an edge from "Feeder" into a clip Gain lacks,
// and a Publisher feeds a DataReader. Expected by hand from what each edit does to those edges.
TEST_F(SetGraphTest, AnEditLeavesEveryStatusAndDataFeedAsTheEditedGraphHasThem) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), feeder = b.effect("Gain", 1, 2),
                      publisher = b.effect("Publisher", 1, 0, {{"qmDataOut", text("0.25")}}),
                      reader = b.effect("DataReader"), out = b.output();
  b.node(feeder).name = "Feeder";
  b.chain({in, gain, out}).feed(in, feeder).feed(feeder, gain, "Matte");
  b.feed(in, publisher).feed(publisher, reader, "data:Track").feed(in, reader);
  const Graph base = b.graph;
  struct Case {
    const char* edit;
    std::function<void(Graph&)> apply;
    const char* wrongFrom;  // the node the wrong edge comes from as the message names it; null: Ok
    const char* wrongClip;
    const char* fed;
  };
  const Case cases[] = {
      {"nothing", [](Graph&) {}, "\"Feeder\"", "\"Matte\"", "0.25"},
      {"the node moved in the view", [&](Graph& g) { g.findNode(gain)->x += 40.0f; }, "\"Feeder\"",
       "\"Matte\"", "0.25"},
      {"a node added beside them",
       [&](Graph& g) {
         Node extra = *g.findNode(feeder);
         g.addNode(extra);
       },
       "\"Feeder\"", "\"Matte\"", "0.25"},
      {"the edges listed the other way round", [](Graph& g) { std::reverse(g.edges.begin(), g.edges.end()); },
       "\"Feeder\"", "\"Matte\"", "0.25"},
      {"the nodes listed the other way round", [](Graph& g) { std::reverse(g.nodes.begin(), g.nodes.end()); },
       "\"Feeder\"", "\"Matte\"", "0.25"},
      {"the feeding node renamed", [&](Graph& g) { g.findNode(feeder)->name = "Renamed"; }, "\"Renamed\"",
       "\"Matte\"", "0.25"},
      {"the wrong edge moved to another clip",
       [&](Graph& g) {
         for (Edge& e : g.edges)
           if (e.clip == "Matte") e.clip = "Other";
       },
       "\"Feeder\"", "\"Other\"", "0.25"},
      {"the wrong edge taken off", [&](Graph& g) { g.disconnect(gain, "Matte"); }, nullptr, nullptr, "0.25"},
      {"the node bypassed", [&](Graph& g) { g.findNode(gain)->bypass = true; }, nullptr, nullptr, "0.25"},
      {"the published text stored anew",
       [&](Graph& g) { g.findNode(publisher)->params["qmDataOut"] = text("0.75"); }, "\"Feeder\"",
       "\"Matte\"", "0.75"},
      {"the data edge taken off", [&](Graph& g) { g.disconnect(reader, "data:Track"); }, "\"Feeder\"",
       "\"Matte\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    renderer = std::make_unique<GraphRenderer>(catalog);
    renderer->setProject(kProject);
    renderer->setGraph(base);
    ASSERT_EQ(renderer->status(gain).state, NodeState::RenderFailed);
    Graph edited = base;
    c.apply(edited);
    renderer->setGraph(edited);
    // Twice: the second hand-over changes nothing, and the answer stays the edited graph's.
    for (int round = 0; round < 2; ++round) {
      const NodeStatus status = renderer->status(gain);
      if (c.wrongFrom == nullptr) {
        EXPECT_EQ(status.state, NodeState::Ok) << status.message;
      } else {
        EXPECT_EQ(status.state, NodeState::RenderFailed);
        const std::string edge = "the edge from node " + std::to_string(feeder) + " " + c.wrongFrom +
                                 " goes into its input " + c.wrongClip;
        EXPECT_NE(status.message.find(edge), std::string::npos) << status.message;
      }
      for (std::uint32_t well : {feeder, publisher, reader})
        EXPECT_EQ(renderer->status(well).state, NodeState::Ok);
      EXPECT_EQ(fedTrack(*renderer, reader), c.fed);
      renderer->setGraph(edited);
    }
  }
}

// A node's stored values win over what its instance was given directly at every hand-over,
// also where the node did not change, and reach the instance wherever the node went in the list.
TEST_F(SetGraphTest, StoredValuesWinAtEveryHandOverWhereverTheNodeStands) {
  GraphBuilder b;
  const std::uint32_t first = b.effect("Gain", 1, 2, {{"gain", number(3)}}), second = b.effect("Gain", 1, 2);
  renderer->setGraph(b.graph);
  ASSERT_EQ(liveGain(*renderer, first), 3.0);
  renderer->instance(first)->applyParams({{"gain", number(7)}});
  renderer->setGraph(b.graph);
  EXPECT_EQ(liveGain(*renderer, first), 3.0) << "an unchanged node still puts its stored value back";

  std::reverse(b.graph.nodes.begin(), b.graph.nodes.end());
  b.node(first).params["gain"] = number(4);
  b.node(second).params["gain"] = number(-0.0);
  renderer->setGraph(b.graph);
  EXPECT_EQ(liveGain(*renderer, first), 4.0);
  EXPECT_TRUE(std::signbit(liveGain(*renderer, second))) << "-0 is a value of its own";
  b.node(second).params["gain"] = number(0.0);
  renderer->setGraph(b.graph);
  EXPECT_FALSE(std::signbit(liveGain(*renderer, second)));
}

}  // namespace
}  // namespace nuvrel::rendertest
