// A renderer set to hold back plug-ins that crashed the host: none of its walks runs one with a
// certain crash record (a render, the reach of a render, the count of its pictures), the node
// fails with the record's reason and passes its input on, and once the record is cleared the
// next render runs it. A renderer not so set (the host's) runs it.

#include <ctime>
#include <fstream>
#include <functional>

#include "RenderTestSupport.h"
#include "engine/crashtrail/CrashList.h"
#include "engine/trust/SupportDirectory.h"
#include "tests/support/CrashProbe.h"

namespace nuvrel::rendertest {
namespace {

// The crash list as the crash trail keeps it: the counting plug-in crashed the host in its render
// two hours ago.
void recordCrashOfCounted() {
  const std::int64_t twoHoursAgo = std::int64_t(std::time(nullptr)) - 2 * 3600;
  std::ofstream(quenmarkSupportDirectory() / "crashes.txt")
      << "com.zelvo.test.Counted\tOfxImageEffectActionRender\t2026-12-24 09:00:00\t\tclipGetImage "
         "Source\tt2\t1\t\t0.29.0\t1.0\t"
      << twoHoursAgo << "\n";
  // The list is kept in memory for a few seconds; rewriting it through the crash trail refreshes that.
  crashtrail::forgetCrash("com.example.none");
}

int countedPluginCalls() { return nuvrel::testing::countedPluginCalls(ofxtest::bundleFolder() / "crashes"); }

// A renderer over `catalog` as an owner sets one up: holding plug-ins that crashed back or not,
// making the instances off the output's path on the way or not.
std::unique_ptr<GraphRenderer> ownersRenderer(PluginCatalog& catalog, bool holding, bool deferred = false) {
  auto r = std::make_unique<GraphRenderer>(catalog);
  r->setProject(kProject);
  r->setComputeAllowed(false);
  r->holdBackCrashed = holding;
  r->deferOffPath = deferred;
  return r;
}

// Input, a node of each test plug-in in turn (their ids in `nodes`), Output.
Graph chainOf(const std::vector<std::string>& plugins, std::vector<std::uint32_t>& nodes) {
  GraphBuilder b;
  std::vector<std::uint32_t> order = {b.input()};
  nodes.clear();
  for (const std::string& plugin : plugins) nodes.push_back(b.effect(plugin));
  order.insert(order.end(), nodes.begin(), nodes.end());
  order.push_back(b.output());
  b.chain(order);
  return b.graph;
}

// One walk of a renderer that may run its plug-ins, by name.
struct NamedWalk {
  const char* what;
  std::function<void(GraphRenderer&)> walk;
};

// Every walk that may: a render of frame 3 from `source`, whose picture goes to `rendered` when
// given, the reach of that render, and the pictures it holds.
std::vector<NamedWalk> everyWalk(const ImagePtr& source, ImagePtr* rendered = nullptr) {
  return {
      {"a render",
       [source, rendered](GraphRenderer& r) {
         ImagePtr picture = r.render(3, {{"Source", source}});
         if (rendered) *rendered = std::move(picture);
       }},
      {"the reach of a render", [](GraphRenderer& r) { r.inputReach(3); }},
      {"the pictures a render holds", [](GraphRenderer& r) { r.picturesNeeded(3); }},
  };
}

class CrashHoldBackTest : public RenderTest {
 protected:
  std::vector<ofxtest::fs::path> folders() const override { return {ofxtest::bundleFolder() / "crashes"}; }
  void TearDown() override {
    crashtrail::forgetCrash("com.zelvo.test.Counted");
    RenderTest::TearDown();
  }
};

TEST_F(CrashHoldBackTest, EveryWalkOfAHoldingRendererLeavesAPluginThatCrashedTheHostOut) {
  const ImagePtr source = sourceAt(3);
  const std::vector<NamedWalk> walks = everyWalk(source);
  for (const bool deferred : {false, true})
    for (const auto& w : walks) {
      SCOPED_TRACE(std::string(w.what) + (deferred ? ", instances made on the way" : ""));
      recordCrashOfCounted();
      for (const bool holding : {true, false}) {
        SCOPED_TRACE(holding ? "holding back" : "as the host renders");
        std::vector<std::uint32_t> nodes;
        const Graph graph = chainOf({"Counted"}, nodes);
        const std::unique_ptr<GraphRenderer> r = ownersRenderer(catalog, holding, deferred);
        r->setGraph(graph);
        const int before = countedPluginCalls();
        w.walk(*r);
          if (holding)
          EXPECT_EQ(countedPluginCalls(), before) << "the plug-in ran";
        else
          EXPECT_GT(countedPluginCalls(), before) << "the host's renderer left the plug-in out";
      }
    }
}

TEST_F(CrashHoldBackTest, TheNodeSaysWhyAndRendersOnceTheRecordIsCleared) {
  recordCrashOfCounted();
  GraphBuilder b;
  const std::uint32_t in = b.input(), counted = b.effect("Counted"), out = b.output();
  b.chain({in, counted, out});
  renderer->deferOffPath = true;
  renderer->holdBackCrashed = true;
  renderer->setGraph(b.graph);
  EXPECT_EQ(renderer->instance(counted), nullptr) << "an instance made of a plug-in held back";
  const ImagePtr source = sourceAt(3);
  std::string error;
  const int before = countedPluginCalls();
  EXPECT_EQ(renderer->render(3, {{"Source", source}}, &error), source) << "its input passes on";
  EXPECT_EQ(countedPluginCalls(), before);
  const NodeStatus status = renderer->status(counted);
  EXPECT_EQ(status.state, NodeState::RenderFailed);
  EXPECT_NE(status.message.find(
                "crashed the host 2 hours ago (2026-12-24 09:00:00), in OfxImageEffectActionRender"),
            std::string::npos)
      << status.message;
  // Its input passes on as it does for a node whose plug-in is not installed: no failed render.
  EXPECT_FALSE(renderer->renderFailures.count(counted));

  crashtrail::forgetCrash("com.zelvo.test.Counted");
  const ImagePtr picture = renderer->render(3, {{"Source", source}}, &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_GT(countedPluginCalls(), before);
  EXPECT_EQ(renderer->status(counted).state, NodeState::Ok) << renderer->status(counted).message;
  // It inverts its source, as its own render does.
  ASSERT_EQ(picture->pixels.size(), source->pixels.size());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(picture->pixels[i], 1.0f - source->pixels[i]);
}

int countedPluginInstances() {
  return nuvrel::testing::countedPluginInstances(ofxtest::bundleFolder() / "crashes");
}

// A renderer that makes every node's instance as the graph comes in (the editor's) makes none of a
// plug-in with a certain record, whichever of its calls would make it, since making it runs the
// plug-in: one that crashed while an instance of it was made would crash again. Once the record is
// cleared, the same call makes it.
TEST_F(CrashHoldBackTest, NoInstanceIsMadeOfAPluginThatCrashedTheHostUntilItsRecordIsCleared) {
  using nuvrel::testing::CrashRecord;
  const ImagePtr source = sourceAt(3);
  using Call = std::function<void(GraphRenderer&, const Graph&, std::uint32_t node)>;
  const struct {
    const char* what;
    Call call;
  } calls[] = {
      {"the graph handed over again", [](GraphRenderer& r, const Graph& g, std::uint32_t) { r.setGraph(g); }},
      {"the node's instance asked for",
       [](GraphRenderer& r, const Graph&, std::uint32_t n) { r.makeInstance(n); }},
      {"a render",
       [&](GraphRenderer& r, const Graph&, std::uint32_t) {
         r.render(3, {{"Source", source}});
       }},
      {"the reach of a render", [](GraphRenderer& r, const Graph&, std::uint32_t) { r.inputReach(3); }},
      {"the pictures a render holds",
       [](GraphRenderer& r, const Graph&, std::uint32_t) { r.picturesNeeded(3); }},
  };
  const struct {
    const char* what;
    CrashRecord record;
    bool made;
  } records[] = {
      {"no record", CrashRecord::None, true},
      {"a record that it only may have crashed the host", CrashRecord::Uncertain, true},
      {"a record that it crashed the host", CrashRecord::Certain, false},
  };
  for (const auto& c : calls)
    for (const auto& rec : records) {
      SCOPED_TRACE(std::string(c.what) + ", " + rec.what);
      nuvrel::testing::writeCrashListOf("com.zelvo.test.Counted", rec.record, "OfxActionCreateInstance");
      std::vector<std::uint32_t> nodes;
      const Graph graph = chainOf({"Counted"}, nodes);
      const std::uint32_t counted = nodes[0];
      const std::unique_ptr<GraphRenderer> owned = ownersRenderer(catalog, true);
      GraphRenderer& r = *owned;
      const int before = countedPluginInstances();
      r.setGraph(graph);
      c.call(r, graph, counted);
      if (rec.made) {
        EXPECT_NE(r.instance(counted), nullptr);
        EXPECT_EQ(countedPluginInstances(), before + 1);
        continue;
      }
      EXPECT_EQ(r.instance(counted), nullptr) << "an instance made of a plug-in held back";
      EXPECT_EQ(countedPluginInstances(), before) << "the plug-in was asked to make an instance";
      // The node says why before any render has met it.
      const NodeStatus status = r.status(counted);
      EXPECT_EQ(status.state, NodeState::RenderFailed);
      EXPECT_NE(status.message.find(
                    "crashed the host 1 hour ago (2026-12-24 10:00:00), in OfxActionCreateInstance"),
                std::string::npos)
          << status.message;

      crashtrail::forgetCrash("com.zelvo.test.Counted");
      c.call(r, graph, counted);
      EXPECT_NE(r.instance(counted), nullptr) << "no instance once the record was cleared";
      EXPECT_EQ(countedPluginInstances(), before + 1);
    }
}

// The version held back is the one the record names: a record of another version of the plug-in
// leaves this one to run; one naming none that reads may be of this one, and holds it back.
TEST_F(CrashHoldBackTest, OnlyTheVersionThatCrashedIsHeldBack) {
  const ImagePtr source = sourceAt(3);
  const std::pair<const char*, bool> cases[] = {
      {"1.0", true}, {"1.0 (1.0.4)", true}, {"", true}, {"2.0", false}, {"1.1", false}, {"10.0", false},
  };
  for (const auto& [version, held] : cases) {
    SCOPED_TRACE(std::string("a record of version \"") + version + "\"");
    nuvrel::testing::writeCrashList({{"com.zelvo.test.Counted", nuvrel::testing::CrashRecord::Certain,
                                      "OfxImageEffectActionRender", version}});
    std::vector<std::uint32_t> nodes;
    const Graph graph = chainOf({"Counted"}, nodes);
    const std::uint32_t counted = nodes[0];
    const std::unique_ptr<GraphRenderer> owned = ownersRenderer(catalog, true);
    GraphRenderer& r = *owned;
    r.setGraph(graph);
    const int before = countedPluginCalls();
    const ImagePtr picture = r.render(3, {{"Source", source}});
    ASSERT_TRUE(picture);
    if (held) {
      EXPECT_EQ(countedPluginCalls(), before) << "the plug-in ran";
      EXPECT_EQ(picture, source) << "its input did not pass on";
      EXPECT_EQ(r.status(counted).state, NodeState::RenderFailed);
    } else {
      EXPECT_GT(countedPluginCalls(), before) << "another version's record held it back";
      EXPECT_EQ(r.status(counted).state, NodeState::Ok) << r.status(counted).message;
    }
  }
}

// Plug-ins that take the process down in their load and in their describe, with the records of
// having done so: no renderer loads them, the host's as little as the editor's and the viewers',
// whichever walk meets them. Each node says why and passes its input on; were either loaded, this
// test's process would die with it.
class LoadCrashHoldBackTest : public RenderTest {
 protected:
  std::vector<ofxtest::fs::path> folders() const override {
    return {ofxtest::bundleFolder() / "hostloadcrash", ofxtest::bundleFolder() / "hostdescribecrash"};
  }
  void TearDown() override {
    nuvrel::testing::writeCrashList({});
    RenderTest::TearDown();
  }
};

TEST_F(LoadCrashHoldBackTest, NoRendererLoadsAPlugInThatCrashedTheHostWhileItWasSetUp) {
  nuvrel::testing::writeCrashList(
      {{"com.zelvo.test.SegfaultAtLoadInHost", nuvrel::testing::CrashRecord::Certain, "OfxActionLoad"},
       {"com.zelvo.test.SegfaultAtDescribeInHost", nuvrel::testing::CrashRecord::Certain, "OfxActionDescribe"}});
  const ImagePtr source = sourceAt(3);
  const struct {
    const char* what;
    bool holdBack, deferred;
  } owners[] = {
      {"the host's render", false, false},
      {"the host's render, instances made on the way", false, true},
      {"the editor's own renderer", true, false},
      {"the viewers' renderer", true, true},
  };
  ImagePtr rendered;
  const std::vector<NamedWalk> walks = everyWalk(source, &rendered);
  for (const auto& owner : owners)
    for (const auto& w : walks) {
      SCOPED_TRACE(std::string(owner.what) + ", " + w.what);
      std::vector<std::uint32_t> nodes;
      const Graph graph = chainOf({"SegfaultAtLoadInHost", "SegfaultAtDescribeInHost"}, nodes);
      const std::uint32_t loading = nodes[0], describing = nodes[1];
      const std::unique_ptr<GraphRenderer> owned = ownersRenderer(catalog, owner.holdBack, owner.deferred);
      GraphRenderer& r = *owned;
      r.setGraph(graph);
      rendered.reset();
      w.walk(r);
      if (std::string(w.what) == "a render") {
        EXPECT_EQ(rendered, source) << "the input did not pass on";
      }
      for (const auto& [node, action] :
           {std::pair{loading, "OfxActionLoad"}, {describing, "OfxActionDescribe"}}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(r.instance(node), nullptr);
        EXPECT_EQ(r.hostedPlugin(node), nullptr) << "the plug-in was set up";
        const NodeStatus status = r.status(node);
        EXPECT_EQ(status.state, NodeState::LoadFailed);
        EXPECT_NE(status.message.find(std::string("crashed the host 1 hour ago (2026-12-24 10:00:00), in ") +
                                      action),
                  std::string::npos)
            << status.message;
        EXPECT_NE(status.message.find("so Zelvo doesn't load it until its crash report is cleared"),
                  std::string::npos)
            << status.message;
        EXPECT_FALSE(r.renderFailures.count(node)) << "a node left out is no failed render";
      }
    }
}

}  // namespace
}  // namespace nuvrel::rendertest

namespace nuvrel::rendertest {
namespace {

// Versions 1.2 and 1.5 of one plug-in, with 1.5 held back for crashing the host: a node that asks
// for 1.2 (or any minor up to 1.5) runs 1.2, the newest of its major not held back, and says which
// runs and why; a node asking for 1.7 runs 1.2 too. Were the newest minor taken whatever its record,
// the node would be held back with it and pass its input on. A crash in its load holds 1.5 back
// for every renderer; one in its render only for the editor's, which leaves out what crashed in any
// action, while the host's render runs 1.5 and says so.
class HeldBackVersionTest : public RenderTest {
 protected:
  std::vector<ofxtest::fs::path> folders() const override { return {ofxtest::bundleFolder() / "main"}; }
  void TearDown() override {
    nuvrel::testing::writeCrashList({});
    RenderTest::TearDown();
  }
};

TEST_F(HeldBackVersionTest, TheNewestMinorNotHeldBackRunsAndTheNodeSaysWhich) {
  const struct {
    const char* action;
    bool holding;  // the editor's renderer
    int runs;      // the minor that runs
    const char* why;  // how the sentence after "is held back, since" goes on; null: 1.5 runs
  } cases[] = {
      {"OfxActionLoad", true, 2, ", in OfxActionLoad, with Zelvo 0.29.0 / plug-in 1.5, so Zelvo doesn't load it until"},
      {"OfxActionLoad", false, 2, ", in OfxActionLoad, with Zelvo 0.29.0 / plug-in 1.5, so Zelvo doesn't load it until"},
      {"OfxImageEffectActionRender", true, 2,
       ", in OfxImageEffectActionRender, with Zelvo 0.29.0 / plug-in 1.5, so the editor doesn't run it until its crash report "
       "is cleared (Clear crash report, in its inspector)"},
      {"OfxImageEffectActionRender", false, 5, nullptr},
  };
  for (const auto& c : cases) {
    nuvrel::testing::writeCrashList(
        {{"com.zelvo.test.Versioned", nuvrel::testing::CrashRecord::Certain, c.action, "1.5"}});
    for (const int minor : {0, 2, 5, 7}) {
      SCOPED_TRACE(std::string(c.action) + (c.holding ? " in the editor's renderer" : " in the host's") +
                   ": a node of v1." + std::to_string(minor));
      const PluginResolution found =
          catalog.resolve("com.zelvo.test.Versioned", 1, minor,
                          c.holding ? PluginCatalog::HoldBack::AnyCrash : PluginCatalog::HoldBack::Setup);
      ASSERT_NE(found.match, nullptr);
      EXPECT_EQ(found.match->versionMinor, c.runs);
      EXPECT_EQ(found.heldBackNewer != nullptr, c.why != nullptr);
      EXPECT_EQ(found.status, minor <= c.runs ? ResolveStatus::Ok : ResolveStatus::OlderMinor);
      // The node stands off the output's path and its instance is put off: these test plug-ins
      // describe no context, so making one would fail and say only that.
      Graph graph = Graph::makeFilterGraph();
      Node node;
      node.kind = NodeKind::Effect;
      node.name = "Versioned";
      node.plugin = PluginRef{"com.zelvo.test.Versioned", 1, minor, "", ""};
      const std::uint32_t id = graph.addNode(node);
      const std::unique_ptr<GraphRenderer> owned = ownersRenderer(catalog, c.holding, true);
      owned->setGraph(graph);
      const NodeStatus status = owned->status(id);
      if (c.why != nullptr) {
        EXPECT_EQ(status.state, NodeState::OlderMinor) << status.message;
        const std::string start = "Using v1.2: v1.5 is held back, since this plug-in crashed the host 1 hour ago (";
        EXPECT_TRUE(status.message.starts_with(start)) << status.message;
        EXPECT_NE(status.message.find(c.why), std::string::npos) << status.message;
      } else {
        EXPECT_EQ(status.state, minor <= 5 ? NodeState::Ok : NodeState::OlderMinor) << status.message;
      }
      const HostedPlugin* runs = owned->hostedPlugin(id);
      ASSERT_NE(runs, nullptr) << "the version that runs was not loaded";
      EXPECT_EQ(runs->versionMinor(), c.runs);
    }
  }
  // With no record, the newest runs as before.
  nuvrel::testing::writeCrashList({});
  crashtrail::forgetCrash("com.zelvo.test.Versioned");
  EXPECT_EQ(catalog.resolve("com.zelvo.test.Versioned", 1, 2).match->versionMinor, 5);
}

}  // namespace
}  // namespace nuvrel::rendertest
