// Node states and their messages: the name messages give a plug-in, which states mean the plug-in
// cannot run, and how creating runtimes and rendering reach each state.

#include <limits>

#include "RenderTestSupport.h"
#include "engine/model/GraphWalk.h"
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

// Of many edges into inputs a plug-in lacks, the first is named and the others counted: thousands
// of them take one sentence, which names the node they come from once.
TEST_F(NodeStatusTest, EdgesIntoInputsThePlugInLacksAreNamedOnceAndCounted) {
  const std::string start =
      "com.zelvo.test.Gain v1.2: node 2: the edge from node 1 \"Source\" goes into its input \"Extra 0\", "
      "which its plug-in does not have";
  const std::string inputs = " (its inputs: \"Source\")";
  const struct {
    int edges;
    std::string message;
  } cases[] = {
      {1, start + inputs},
      {2, start + ", and 1 more edge goes into an input it does not have" + inputs},
      {3, start + ", and 2 more edges go into inputs it does not have" + inputs},
      {4990, start + ", and 4989 more edges go into inputs it does not have" + inputs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edges);
    GraphBuilder b;
    const std::uint32_t in = b.input();
    const std::uint32_t gain = b.effect("Gain", 1, 2);
    b.feed(in, gain).feed(gain, b.output());
    for (int k = 0; k < c.edges; ++k) b.feed(in, gain, "Extra " + std::to_string(k));
    renderer->setGraph(b.graph);
    EXPECT_EQ(renderer->status(gain).message, c.message);
  }
}

// Nodes follow one another by their place in the graph's list of nodes, not by their ids: a range
// "A to C" holds the nodes that stand from A to C in the graph, and the nodes are said in that order.
TEST(ProblemsText, JoinsNodesByTheirPlaceInTheGraphNotByTheirIds) {
  GraphBuilder b;
  b.input();  // node 1
  for (int k = 2; k <= 6; ++k) b.node(b.effect("Blur", 1, 0, {}, "Blur")).name = "N" + std::to_string(k);
  b.output();  // node 7
  // The graph keeps them in the order 1, 5, 3, 6, 2, 4, 7.
  const auto byId = [&](std::uint32_t id) { return b.node(id); };
  b.graph.nodes = {byId(1), byId(5), byId(3), byId(6), byId(2), byId(4), byId(7)};
  const NodeStatus missing{NodeState::NotInstalled, "Not installed: X v1.0"};
  const auto nodes = [&](std::initializer_list<std::uint32_t> ids) {
    std::vector<std::pair<std::uint32_t, NodeStatus>> problems;
    for (const std::uint32_t id : ids) problems.emplace_back(id, missing);
    return problems;
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, NodeStatus>> problems;
    std::string text;
  } cases[] = {
      // Places 2, 3 and 4, though their ids are not in a row.
      {"three in a row in the graph", nodes({3, 5, 6}),
       "node 5 \"N5\" to node 6 \"N6\" (3 nodes): Not installed: X v1.0"},
      // Ids in a row, at places 3, 5 and 6: node 6 stands between node 3 and node 2.
      {"three ids in a row", nodes({2, 3, 4}),
       "node 3 \"N3\", node 2 \"N2\" and node 4 \"N4\" (3 nodes): Not installed: X v1.0"},
      {"every effect node", nodes({2, 3, 4, 5, 6}),
       "node 5 \"N5\" to node 4 \"N4\" (5 nodes): Not installed: X v1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(problemsText(b.graph, c.problems), c.text) << c.what;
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
      // The older minor renders: it stands between node 1 and node 3, which are no range then.
      {"not installed, alike, and an older minor left out",
       {{1, {NodeState::NotInstalled, "not installed"}},
        {2, {NodeState::OlderMinor, "older"}},
        {3, {NodeState::NotInstalled, "not installed"}},
        {4, {NodeState::NotInstalled, "not installed"}}},
       "node 1 \"Blur 1\", node 3 \"Blur 3\" and node 4 \"Blur 4\" (3 nodes): not installed"},
      {"not installed, with a working node between",
       {{2, {NodeState::NotInstalled, "not installed"}}, {4, {NodeState::NotInstalled, "not installed"}}},
       "node 2 \"Blur 2\" and node 4 \"Blur 4\" (2 nodes): not installed"},
      {"a range and one more",
       {{1, {NodeState::NotInstalled, "not installed"}},
        {2, {NodeState::NotInstalled, "not installed"}},
        {3, {NodeState::NotInstalled, "not installed"}},
        {5, {NodeState::NotInstalled, "not installed"}}},
       "node 1 \"Blur 1\" to node 3 \"Blur 3\" and node 5 \"Blur 5\" (4 nodes): not installed"},
      {"a node not in the graph", {{99, {NodeState::NotInstalled, "gone"}}}, "gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(problemsText(b.graph, c.problems), c.text) << c.what;
}

// A range is said only of nodes that follow one another: nodes failing alike with working nodes
// between them are named, the first few, and the rest counted.
TEST(ProblemsText, JoinsOnlyNodesThatFollowOneAnother) {
  GraphBuilder b;
  b.input();  // node 1
  for (int k = 0; k < 20; ++k) b.node(b.effect("Blur", 1, 0, {}, "Blur")).name = "N" + std::to_string(k);
  b.output();  // node 22
  const NodeStatus missing{NodeState::NotInstalled, "Not installed: X v1.0"};
  const auto nodes = [&](std::initializer_list<std::uint32_t> ids) {
    std::vector<std::pair<std::uint32_t, NodeStatus>> problems;
    for (const std::uint32_t id : ids) problems.emplace_back(id, missing);
    return problems;
  };
  std::vector<std::pair<std::uint32_t, NodeStatus>> chainEnd;
  for (std::uint32_t id = 2; id <= 21; ++id) chainEnd.emplace_back(id, missing);
  std::vector<std::pair<std::uint32_t, NodeStatus>> manyReasons;
  for (std::uint32_t id = 2; id <= 12; ++id)
    manyReasons.emplace_back(id,
                             NodeStatus{NodeState::NotInstalled, "Not installed: P" + std::to_string(id)});
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, NodeStatus>> problems;
    std::string text;
  } cases[] = {
      // Nodes 2, 4, ... 20 fail; the ten between them render.
      {"every other node", nodes({2, 4, 6, 8, 10, 12, 14, 16, 18, 20}),
       "node 2 \"N0\", node 4 \"N2\", node 6 \"N4\" and 7 more (10 nodes): Not installed: X v1.0"},
      {"every node from the second on", chainEnd,
       "node 2 \"N0\" to node 21 \"N19\" (20 nodes): Not installed: X v1.0"},
      {"two runs and a node", nodes({2, 3, 4, 6, 7, 8, 9, 12}),
       "node 2 \"N0\" to node 4 \"N2\", node 6 \"N4\" to node 9 \"N7\" and node 12 \"N10\" (8 nodes): "
       "Not installed: X v1.0"},
      {"runs past the few named", nodes({2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15}),
       "node 2 \"N0\" to node 4 \"N2\", node 6 \"N4\" to node 8 \"N6\", node 10 \"N8\" to node 12 \"N10\" "
       "and 2 more (11 nodes): Not installed: X v1.0"},
      // Eleven reasons: eight are said, the three nodes left are counted.
      {"many reasons", manyReasons,
       "node 2 \"N0\": Not installed: P2; node 3 \"N1\": Not installed: P3; node 4 \"N2\": Not installed: "
       "P4; "
       "node 5 \"N3\": Not installed: P5; node 6 \"N4\": Not installed: P6; node 7 \"N5\": Not installed: "
       "P7; "
       "node 8 \"N6\": Not installed: P8; node 9 \"N7\": Not installed: P9; and problems of 3 more nodes"},
  };
  for (const auto& c : cases) EXPECT_EQ(problemsText(b.graph, c.problems), c.text) << c.what;
}

// Every message that quotes a stored text quotes a short start of it with its length: a name, a
// label or an identifier of megabytes takes a line's worth, however the message comes to it.
TEST_F(NodeStatusTest, MessagesQuoteLongStoredTextsAsTheirStartWithTheirLength) {
  const std::size_t big = 5u << 20;  // 5242880 bytes
  const std::string ellipsis = "\xe2\x80\xa6";
  const std::string x80(80, 'x');
  const std::string cut = x80 + ellipsis + " (5242880 bytes)";
  const std::string quoted = "\"" + x80 + ellipsis + "\" (5242880 bytes)";
  const std::string id = "com.zelvo.test." + std::string(big - 15, 'x');
  const std::string idCut = "com.zelvo.test." + std::string(65, 'x') + ellipsis + " (5242880 bytes)";

  // A graph with a node of a missing plug-in whose name, label and identifier are 5 MB each.
  GraphBuilder b;
  const std::uint32_t in = b.input();
  const std::uint32_t lost = b.effect(id, 1, 0, {}, std::string(big, 'x'));
  b.node(lost).name = std::string(big, 'x');
  const std::uint32_t gain = b.effect("Gain", 1, 2), out = b.output();
  b.feed(in, lost).feed(in, gain, std::string(big, 'x')).feed(gain, out);
  renderer->setGraph(b.graph);

  // Two nodes of one id, one named with 10 MB; 400,001 edges into one input.
  Graph shared = b.graph;
  shared.nodes[0].id = lost;
  shared.nodes[1].name = std::string(2 * big, 'y');
  Graph fed;
  fed.nodes = {b.node(in), b.node(gain)};
  for (int k = 0; k < 400001; ++k) fed.edges.push_back({in, gain, "Source"});
  // An input the host does not give, of a 5 MB name, where the host gives one of another.
  GraphBuilder unknownInput;
  unknownInput.feed(unknownInput.input(std::string(big, 'x')), unknownInput.output());

  const struct {
    const char* what;
    std::string message;
    std::string text;
  } cases[] = {
      {"the plug-in named", describePlugin(b.node(lost).plugin), cut + " (" + idCut + ") v1.0"},
      {"the node named", describeNode(b.node(lost)), "node 2 " + quoted},
      {"a missing plug-in's status", renderer->status(lost).message,
       "Not installed: " + cut + " (" + idCut + ") v1.0"},
      {"an edge into a clip the plug-in lacks", renderer->status(gain).message,
       "com.zelvo.test.Gain v1.2: node 3: the edge from node 1 \"Source\" goes into its input " + quoted +
           ", which its plug-in does not have (its inputs: \"Source\")"},
      {"the report of both", problemsText(b.graph, renderer->problems()),
       "node 2 " + quoted + ": Not installed: " + cut + " (" + idCut +
           ") v1.0; com.zelvo.test.Gain v1.2: node 3: "
           "the edge from node 1 \"Source\" goes into its input " +
           quoted + ", which its plug-in does not have (its inputs: \"Source\")"},
      {"two nodes of one id", brokenGraphRule(shared),
       "nodes \"Source\" and \"" + std::string(80, 'y') + ellipsis +
           "\" (10485760 bytes) share the id 2: every node needs an id of its own, which its edges name it "
           "by"},
      {"an input fed 400,001 times", brokenGraphRule(fed),
       "400001 edges go into the input \"Source\" of node 3, all from node 1 \"Source\": an input takes one "
       "edge at most"},
      {"an input the host does not give", blackWiring(unknownInput.graph, {std::string(big, 'z')}).front(),
       "its input " + quoted + " is not one the effect is given (" + std::string(80, 'z') + ellipsis +
           " (5242880 bytes))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.text) << c.what;
}

}  // namespace
}  // namespace nuvrel::rendertest
