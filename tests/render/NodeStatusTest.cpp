// Node states and their messages: the name messages give a plug-in, which states mean the plug-in
// cannot run, and how creating runtimes and rendering reach each state.

#include <limits>

#include "RenderTestSupport.h"
#include "engine/ofxhost/HostedPlugin.h"

namespace nuvrel::rendertest {
namespace {

TEST(DescribePlugin, NamesThePlugInByLabelOrIdentifierWithItsVersion) {
  struct Case {
    PluginRef ref;
    const char* text;
  };
  const Case cases[] = {
      {{"com.quenmark.Merge", 1, 0, "Merge", "Quenmark"}, "Merge (com.quenmark.Merge) v1.0"},
      // Known by its identifier alone, it is named by it once.
      {{"com.quenmark.Merge", 1, 0, "", "Quenmark"}, "com.quenmark.Merge v1.0"},
      {{"org.example.Fx", 2, 1, "org.example.Fx", ""}, "org.example.Fx v2.1"},
      {{"org.example.Blur", 12, 305, "Soft Blur", ""}, "Soft Blur (org.example.Blur) v12.305"},
  };
  for (const Case& c : cases) EXPECT_EQ(describePlugin(c.ref), c.text);
}

TEST(IsUnavailable, HoldsOnlyForPlugInsThatCannotRun) {
  const std::pair<NodeState, bool> cases[] = {
      {NodeState::Ok, false},          {NodeState::OlderMinor, false}, {NodeState::NotInstalled, true},
      {NodeState::Incompatible, true}, {NodeState::LoadFailed, true},  {NodeState::RenderFailed, false},
  };
  for (const auto& [state, unavailable] : cases) EXPECT_EQ(isUnavailable(state), unavailable) << int(state);
}

using NodeStatusTest = RenderTest;

TEST_F(NodeStatusTest, EveryStateCarriesItsMessage) {
  // The texts the catalog and instance creation give are passed on unchanged: ask them directly.
  const PluginResolution loadFails = catalog.resolve("com.zelvo.test.LoadFails", 1, 0);
  ASSERT_TRUE(loadFails.match);
  std::string loadError;
  ASSERT_FALSE(catalog.load(*loadFails.match, &loadError));
  const PluginResolution createFails = catalog.resolve("com.zelvo.test.CreateFails", 1, 0);
  ASSERT_TRUE(createFails.match);
  HostedPlugin* refuser = catalog.load(*createFails.match);
  ASSERT_TRUE(refuser);
  std::string createError;
  ASSERT_FALSE(EffectInstance::create(*refuser, refuser->preferredContext(), &createError, &kProject));

  GraphBuilder b;
  const std::uint32_t in = b.input();
  struct Case {
    std::uint32_t node;
    NodeState state;
    std::string message;
    bool hasInstance;
  };
  const std::vector<Case> cases = {
      {b.effect("Gain", 1, 2), NodeState::Ok, "", true},
      {b.effect("Gain", 1, 1, {}, "Gain"), NodeState::Ok, "", true},
      {b.effect("Gain", 1, 3, {}, "Gain"), NodeState::OlderMinor, "Saved with v1.3, using older v1.2", true},
      {b.effect("Nope", 1, 0, {}, "Nope"), NodeState::NotInstalled,
       "Not installed: Nope (com.zelvo.test.Nope) v1.0", false},
      {b.effect("Versions", 2, 0), NodeState::Incompatible,
       "Incompatible version installed (1.4, 3.1), needs com.zelvo.test.Versions v2.0", false},
      {b.effect("LoadFails", 1, 0, {}, "LF"), NodeState::LoadFailed,
       "Failed to load LF (com.zelvo.test.LoadFails) v1.0: " + loadError, false},
      {b.effect("CreateFails", 1, 0, {}, "CF"), NodeState::LoadFailed,
       "Failed to create CF (com.zelvo.test.CreateFails) v1.0: " + createError, false},
  };
  for (const Case& c : cases) b.feed(in, c.node);
  renderer->setGraph(b.graph);
  std::vector<std::uint32_t> expectedProblems;
  for (const Case& c : cases) {
    const NodeStatus status = renderer->status(c.node);
    EXPECT_EQ(status.state, c.state) << c.node;
    EXPECT_EQ(status.message, c.message) << c.node;
    EXPECT_EQ(renderer->instance(c.node) != nullptr, c.hasInstance) << c.node;
    if (c.state != NodeState::Ok) expectedProblems.push_back(c.node);
  }
  std::vector<std::uint32_t> problems;
  for (const auto& [id, status] : renderer->problems()) problems.push_back(id);
  EXPECT_EQ(problems, expectedProblems);
  // A plug-in that failed to load is still known to the renderer, for its diagnostics.
  EXPECT_TRUE(renderer->hostedPlugin(cases[5].node));
  EXPECT_FALSE(renderer->hostedPlugin(cases[3].node));
}

TEST_F(NodeStatusTest, AFailedRenderNamesTheNodeAndLastsUntilTheNextGraph) {
  GraphBuilder b;
  const std::uint32_t in = b.input(), fails = b.effect("Fails", 1, 0, {}, "Failing node"), out = b.output();
  b.chain({in, fails, out});
  renderer->setGraph(b.graph);
  ASSERT_EQ(renderer->status(fails).state, NodeState::Ok);

  std::string error;
  ASSERT_TRUE(renderCounting(1, &error)) << error;
  const NodeStatus status = renderer->status(fails);
  EXPECT_EQ(status.state, NodeState::RenderFailed);
  const std::string head = "Failing node (com.zelvo.test.Fails) v1.0: ";
  EXPECT_EQ(status.message.substr(0, head.size()), head);
  EXPECT_NE(status.message.find("the test asked to fail"), std::string::npos) << status.message;
  EXPECT_EQ(renderer->renderFailures, (std::map<std::uint32_t, std::string>{{fails, status.message}}));
  EXPECT_TRUE(error.empty()) << "a node failure is not the render's";

  renderer->setGraph(b.graph);
  EXPECT_EQ(renderer->status(fails).state, NodeState::Ok);
  EXPECT_EQ(renderer->status(fails).message, "");
}

TEST_F(NodeStatusTest, AnEdgeIntoAClipThePlugInLacksFailsTheNodeNamingTheEdgeAndPassesItsInputOn) {
  const std::string head = "com.zelvo.test.Gain v1.2: node 2: the edge from node 1 ";
  const std::string tail = ", which its plug-in does not have (its inputs: \"Source\")";
  struct Case {
    const char* what;
    std::vector<std::string> clips;  // the edges from the input into the Gain node, in order
    std::string message;             // empty: the node renders
  };
  const Case cases[] = {
      {"the only edge names a clip Gain lacks",
       {"Nope"},
       head + "\"Source\" goes into its input \"Nope\"" + tail},
      {"a second edge names one",
       {"Source", "Extra"},
       head + "\"Source\" goes into its input \"Extra\"" + tail},
      {"data edges are not picture clips", {"Source", "data:Track"}, ""},
  };
  const ImagePtr source = sourceAt(3);
  for (const Case& c : cases) {
    GraphBuilder b;
    const std::uint32_t in = b.input(), gain = b.effect("Gain", 1, 2), out = b.output();
    for (const std::string& clip : c.clips) b.feed(in, gain, clip);
    b.feed(gain, out);
    renderer->setGraph(b.graph);
    // Known from the graph alone: the node says so before a render runs into it, so that the
    // editor's inspector shows it from the start instead of moving when the first render reports.
    EXPECT_EQ(renderer->status(gain).message, c.message) << c.what << ", before a render";
    std::string error;
    const ImagePtr picture = renderer->render(3, {{"Source", source}}, &error);
    ASSERT_TRUE(picture) << c.what << ": " << error;
    const NodeStatus status = renderer->status(gain);
    if (c.message.empty()) {
      EXPECT_EQ(status.state, NodeState::Ok) << c.what << ": " << status.message;
      // The default gain of 2 doubles the colours.
      EXPECT_EQ(picture->pixels, scaled(*source, 2.0f)) << c.what;
      continue;
    }
    EXPECT_EQ(status.state, NodeState::RenderFailed) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    EXPECT_EQ(renderer->renderFailures, (std::map<std::uint32_t, std::string>{{gain, c.message}})) << c.what;
    // The node's input stands in for it, never a black picture.
    EXPECT_EQ(picture, source) << c.what;
  }
}

// A node whose stored keys its instance cannot hold is not rendered with some of them: it is not
// made, says which setting and which key, and its input stands in for it. So whether the values
// come with a new node or change on a node already made.
TEST_F(NodeStatusTest, StoredKeysTheInstanceRefusesFailTheNodeNamingTheSetting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto gain = [](std::vector<Keyframe> keys) {
    return ParamMap{{"gain", ParamValue{kOfxParamTypeDouble, {3}, "", std::move(keys)}}};
  };
  const std::string head =
      "Failed to create com.zelvo.test.Gain v1.2: the stored value of \"gain\" was refused, "
      "the setting left as it was: ";
  const struct {
    const char* what;
    ParamMap first;  // stored when the node is made; the second graph holds `stored`
    ParamMap stored;
    std::string message;
  } cases[] = {
      {"a new node with a key at NaN", gain({{0, {1}, 0}, {nan, {2}, 0}}), gain({{0, {1}, 0}, {nan, {2}, 0}}),
       head + "one of its keys is at time nan, which is no frame"},
      {"a node made with good keys, then given one of infinity", gain({{0, {1}, 0}}),
       gain({{0, {1}, 0}, {4, {std::numeric_limits<double>::infinity()}, 0}}),
       head + "its key at frame 4 holds a number that is not finite"},
      {"a node whose still value turns NaN", gain({}),
       ParamMap{{"gain", ParamValue{kOfxParamTypeDouble, {nan}, "", {}}}},
       head + "its value holds a number that is not finite"},
  };
  const ImagePtr source = sourceAt(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GraphBuilder b;
    const std::uint32_t in = b.input(), node = b.effect("Gain", 1, 2, c.first), out = b.output();
    b.chain({in, node, out});
    renderer->setGraph(b.graph);
    b.graph.findNode(node)->params = c.stored;
    renderer->setGraph(b.graph);
    const NodeStatus status = renderer->status(node);
    EXPECT_EQ(status.state, NodeState::LoadFailed);
    EXPECT_EQ(status.message, c.message);
    EXPECT_FALSE(renderer->instance(node));
    std::string error;
    EXPECT_EQ(renderer->render(3, {{"Source", source}}, &error), source) << error;
  }
}

// Names from the stored graph reach the statuses shown, with their terminal controls escaped.
TEST_F(NodeStatusTest, NamesHoldingTerminalControlsAreShownEscaped) {
  GraphBuilder b;
  const std::uint32_t in = b.input();
  const std::uint32_t missing = b.effect("\x1b]0;owned\x07Nope", 1, 0, {}, "\x1b[2J");
  const std::uint32_t gain = b.effect("Gain", 1, 2), out = b.output();
  b.graph.findNode(gain)->name = "Gain\x1b[8m";
  b.feed(in, missing).feed(in, gain, std::string("\x9b") + "31mExtra").feed(gain, out);
  renderer->setGraph(b.graph);
  const struct {
    std::uint32_t node;
    std::string message;
  } cases[] = {
      {missing, R"(Not installed: \x1b[2J (com.zelvo.test.\x1b]0;owned\x07Nope) v1.0)"},
      {gain, R"(com.zelvo.test.Gain v1.2: node 3 "Gain\x1b[8m": the edge from node 1 "Source" goes into its )"
             R"(input "\x9b31mExtra", which its plug-in does not have (its inputs: "Source"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderer->status(c.node).message, c.message) << c.node;
}

// Nodes in a row failing for one reason are named once, with their count; a different reason, a
// different plug-in or another kind of problem starts a sentence of its own.
TEST(ProblemsText, NamesARunOfNodesFailingAlikeOnceWithItsCount) {
  GraphBuilder b;
  std::vector<std::uint32_t> blurs;
  for (int k = 0; k < 6; ++k) blurs.push_back(b.effect("Blur", 1, 0, {}, "Blur"));
  for (std::size_t k = 0; k < blurs.size(); ++k) b.node(blurs[k]).name = "Blur " + std::to_string(k + 1);
  const auto failed = [&](std::uint32_t id, const std::string& plugin, const std::string& why) {
    return std::make_pair(
        id, NodeStatus{NodeState::RenderFailed, plugin + ": node " + std::to_string(id) + " \"Blur " +
                                                    std::to_string(id) + "\": " + why});
  };
  const std::string blur = "Blur (com.quenmark.Blur) v1.0", memory = "out of memory";
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, NodeStatus>> problems;
    std::string text;
  } cases[] = {
      {"one node", {failed(1, blur, memory)}, blur + ": node 1 \"Blur 1\": " + memory},
      {"two alike",
       {failed(1, blur, memory), failed(2, blur, memory)},
       blur + ": node 1 \"Blur 1\" and node 2 \"Blur 2\" (2 nodes): " + memory},
      {"four alike",
       {failed(3, blur, memory), failed(4, blur, memory), failed(5, blur, memory), failed(6, blur, memory)},
       blur + ": node 3 \"Blur 3\" to node 6 \"Blur 6\" (4 nodes): " + memory},
      {"another reason between",
       {failed(1, blur, memory), failed(2, blur, memory), failed(3, blur, "no picture"),
        failed(4, blur, memory)},
       blur + ": node 1 \"Blur 1\" and node 2 \"Blur 2\" (2 nodes): " + memory + "; " + blur +
           ": node 3 \"Blur 3\": no picture; " + blur + ": node 4 \"Blur 4\": " + memory},
      {"another plug-in",
       {failed(1, blur, memory), failed(2, "Glow v1.0", memory)},
       blur + ": node 1 \"Blur 1\": " + memory + "; Glow v1.0: node 2 \"Blur 2\": " + memory},
      {"not installed, alike, and an older minor left out",
       {{1, {NodeState::NotInstalled, "not installed"}},
        {2, {NodeState::OlderMinor, "older"}},
        {3, {NodeState::NotInstalled, "not installed"}},
        {4, {NodeState::NotInstalled, "not installed"}}},
       "node 1 \"Blur 1\" to node 4 \"Blur 4\" (3 nodes): not installed"},
      {"a node not in the graph", {{99, {NodeState::NotInstalled, "gone"}}}, "gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(problemsText(b.graph, c.problems), c.text) << c.what;
}

}  // namespace
}  // namespace nuvrel::rendertest
