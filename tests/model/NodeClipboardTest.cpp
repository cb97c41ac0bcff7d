/*
 * Checks how effect nodes travel through clipboard text: nodesToClipboard writes a selection as
 * JSON, nodesFromClipboard parses and filters it, and pasteNodes adds the result to a graph under
 * new ids. The copy and paste tests start from one small sample graph, while the reading tests
 * build documents by hand from JSON helpers, so that a single member can be spoiled at a time.
 * Refusals are compared with the exact sentence given to the user. The limits on size, nesting,
 * counts and name length are tried at or just past their edge.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/NodeClipboard.h"

namespace nuvrel {
namespace {

using nlohmann::json;

Node effect(const char* name, float x, float y) {
  Node node;
  node.kind = NodeKind::Effect;
  node.name = name;
  node.plugin.id = std::string("com.example.") + name;
  node.x = x;
  node.y = y;
  return node;
}

// Source(1) -> Blur(3) -> Glow(4) -> Output(2), plus Grade(5) fed by Blur on a data clip.
Graph sampleGraph() {
  // The filter graph already holds ids 1 and 2, so the three nodes added here get 3, 4 and 5 in
  // this order. The tests below use those ids as literals, and nodes[2] is Blur, so adding a node
  // earlier or reordering these calls breaks them.
  Graph graph = Graph::makeFilterGraph();
  graph.settings.keyLength = 101;
  const std::uint32_t blur = graph.addNode(effect("Blur", 100, 50));
  const std::uint32_t glow = graph.addNode(effect("Glow", 160, 20));
  const std::uint32_t grade = graph.addNode(effect("Grade", 300, 300));
  graph.nodes[2].params["size"].type = "OfxParamTypeDouble";
  // The middle key sits halfway and has an ease of its own, so retiming and the survival of the
  // ease can both be seen after a paste.
  graph.nodes[2].params["size"].keys = {Keyframe{0, {1}, 0}, Keyframe{50, {2}, 3}, Keyframe{100, {3}, 0}};
  graph.connect(blur, glow, "Source");
  graph.connect(glow, 2, "Source");
  graph.connect(blur, grade, "data:track");
  return graph;
}

// The version is a json value rather than an int so that a case can pass 2, 1.0 or the string "1"
// and have it written with that very type.
json clipboardJson(const json& graph, json version = 1) {
  return json{{"anchor", {0, 0}}, {"graph", graph}, {"keyLength", 0}, {"quenmarkNodes", version}};
}

// Only an effect gets a plugin member; with another kind, such as "input", the node serves to show
// what the reader drops or still counts.
json nodeJson(std::uint32_t id, const char* kind = "effect") {
  json node = {{"id", id}, {"kind", kind}, {"name", "n"}, {"pos", {1.0, 2.0}}};
  if (std::string(kind) == "effect") node["plugin"] = {{"id", "com.example.N"}};
  return node;
}

json graphOf(json nodes, json edges) {
  return json{
      {"format", "nuvrel.graph"}, {"version", 1}, {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

TEST(NodeClipboardCopy, WritesEffectNodesRelativeToTheirAnchor) {
  const Graph graph = sampleGraph();
  // Ids 1 and 2 are the source and the output, which are not effects, and 77 names no node. With
  // no effect left to copy the text is empty, not a document with an empty node list.
  EXPECT_EQ(nodesToClipboard(graph, {1, 2}), "");
  EXPECT_EQ(nodesToClipboard(graph, {}), "");
  EXPECT_EQ(nodesToClipboard(graph, {77}), "");

  // The ids are given out of order and include the source. The result follows the graph's order,
  // Blur before Glow, and leaves the source out.
  const std::string text = nodesToClipboard(graph, {4, 3, 1});
  const json document = json::parse(text);
  EXPECT_EQ(text, document.dump());  // compact, keys in order
  EXPECT_EQ(document["quenmarkNodes"], 1);
  EXPECT_EQ(document["keyLength"], 101.0);
  // The anchor takes the least x and the least y separately: x 100 from Blur and y 20 from Glow.
  // Blur at (100, 50) is therefore stored as (0, 30) and Glow at (160, 20) as (60, 0).
  EXPECT_EQ(document["anchor"], json({100.0, 20.0}));
  const json& nodes = document["graph"]["nodes"];
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["name"], "Blur");
  EXPECT_EQ(nodes[0]["pos"], json({0.0, 30.0}));
  EXPECT_EQ(nodes[1]["pos"], json({60.0, 0.0}));
  // An edge is written when both its ends are copied. Glow to Output and Blur to Grade each have
  // an end outside the selection and are left out.
  EXPECT_EQ(document["graph"]["edges"], json::parse(R"([{"clip":"Source","from":3,"to":4}])"));
  EXPECT_EQ(document["graph"]["settings"]["keyLength"], 101.0);
}

TEST(NodeClipboardCopy, RoundTripsAndPastesWithFreshIdsAndRetimedKeys) {
  const Graph source = sampleGraph();
  const auto clipboard = nodesFromClipboard(nodesToClipboard(source, {3, 4, 5}));
  ASSERT_TRUE(clipboard);
  EXPECT_EQ(clipboard->keyLength, 101);
  EXPECT_EQ(clipboard->anchorX, 100);
  EXPECT_EQ(clipboard->anchorY, 20);
  ASSERT_EQ(clipboard->graph.nodes.size(), 3u);
  EXPECT_EQ(clipboard->graph.edges.size(), 2u);

  Graph target = Graph::makeFilterGraph();
  target.settings.keyLength = 201;
  // Ids 1 and 2 are taken in the target, so the first paste gets 3 to 5, the same as in the
  // source. The second paste gets 6 to 8, which shows that edges follow the new ids rather than
  // the stored ones.
  const auto first = pasteNodes(target, *clipboard, 10, 5);
  EXPECT_EQ(first, (std::vector<std::uint32_t>{3, 4, 5}));
  const auto second = pasteNodes(target, *clipboard, 500, 500);
  EXPECT_EQ(second, (std::vector<std::uint32_t>{6, 7, 8}));
  const Node* blur = target.findNode(6);
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->x, 500);
  // The stored offset (0, 30) is added to the paste position: 500 + 30 = 530.
  EXPECT_EQ(blur->y, 530);
  std::vector<double> times;
  for (const Keyframe& k : blur->params.at("size").keys) times.push_back(k.time);
  // Times scale by the last frame, not by the length: (201 - 1) / (101 - 1) = 2, so 0, 50 and 100
  // become 0, 100 and 200. A ratio of 201 to 101 would put the middle key near 99.5.
  EXPECT_EQ(times, (std::vector<double>{0, 100, 200}));
  EXPECT_EQ(blur->params.at("size").keys[1].ease, 3);
  ASSERT_NE(target.inputEdge(7, "Source"), nullptr);
  EXPECT_EQ(target.inputEdge(7, "Source")->from, 6u);
  EXPECT_EQ(target.inputEdge(8, "data:track")->from, 6u);
  EXPECT_EQ(target.inputEdge(4, "Source")->from, 3u);
  // Each paste brings two edges, which makes four; the fifth was in the filter graph from the
  // start.
  EXPECT_EQ(target.edges.size(), 5u);

  // No key length is set on this target, so there is nothing to scale to and the middle key stays
  // at 50.
  Graph unknownLength = Graph::makeFilterGraph();
  const auto ids = pasteNodes(unknownLength, *clipboard, 0, 0);
  EXPECT_EQ(unknownLength.findNode(ids[0])->params.at("size").keys[1].time, 50);
}

TEST(NodeClipboardRead, RefusalsAndTheirMessages) {
  const json good = clipboardJson(graphOf(json::array({nodeJson(1)}), json::array()));
  // All 1001 nodes are inputs, which a read would drop. The refusal shows that the limit counts
  // the nodes as stored, before any are filtered out.
  const json tooMany = [] {
    json nodes = json::array();
    for (int i = 1; i <= 1001; ++i) nodes.push_back(nodeJson(std::uint32_t(i), "input"));
    return clipboardJson(graphOf(nodes, json::array()));
  }();
  // One past 4000 edges. These are loops on a single node, unusable as edges, yet their number
  // alone refuses the text, with the same message as too many nodes.
  const json tooManyEdges = [] {
    json edges = json::array();
    for (int i = 0; i < 4001; ++i) edges.push_back({{"from", 1}, {"to", 1}, {"clip", "Source"}});
    return clipboardJson(graphOf(json::array({nodeJson(1)}), edges));
  }();
  json newerGraph = good;
  newerGraph["graph"]["version"] = 2;
  json noGraph = good;
  noGraph["graph"] = json::array();
  json badGraph = good;
  badGraph["graph"]["format"] = "other";
  json longName = good;
  // The overlong name sits on an input node, so names are checked even on nodes that would not be
  // pasted.
  longName["graph"]["nodes"].push_back(nodeJson(2, "input"));
  longName["graph"]["nodes"][1]["name"] = std::string(4097, 'n');

  const std::string newer =
      "These nodes were copied from a newer Zelvo: update Zelvo on this machine to paste them.";
  const std::string many = "Too many nodes on the clipboard to paste (at most 1000).";
  // Text that holds the clipboard's key is nodes copied by Zelvo, damaged or not: the paste says
  // what is wrong and where, rather than doing nothing.
  const std::string cannot = "The nodes on the clipboard can't be pasted: ";
  const struct {
    std::string text;
    bool read;
    std::string message;
  } cases[] = {
      {good.dump(), true, ""},
      {"{\"quenmarkNode\": 1}", false, ""},
      {clipboardJson(good["graph"], 2).dump(), false, newer},
      {newerGraph.dump(), false, newer},
      {clipboardJson(good["graph"], 1.0).dump(), false,
       cannot + "at quenmarkNodes: expected a whole number, found 1.0."},
      {clipboardJson(good["graph"], 0).dump(), false, cannot + "their version, 0, is not one Zelvo writes."},
      {clipboardJson(good["graph"], "1").dump(), false,
       cannot + "at quenmarkNodes: expected a whole number from -9223372036854775808 to 9223372036854775807, "
                "found a "
                "string (\"1\")."},
      {noGraph.dump(), false, cannot + "at graph: expected an object, found an array."},
      {badGraph.dump(), false, cannot + "not a Zelvo graph."},
      {tooMany.dump(), false, many},
      {tooManyEdges.dump(), false, many},
      {longName.dump(), false,
       cannot + "a name in them is longer than 4096 bytes, longer than any a node has."},
      {"{\"quenmarkNodes\": 1, \"graph\": {}},", false,
       cannot + "the JSON does not read at line 1, column 34 (\"\xE2\x80\xA6Nodes\": 1, \"graph\": {}},\"): "
                "unexpected ','; expected end of input."},
      // Without the key, a graph is still Zelvo's: damaged nodes, or a graph file's text.
      {R"({"quenmarkNode":1,"graph":{"format":"nuvrel.graph"}})", false,
       cannot + "the text holds a Zelvo graph but no \"quenmarkNodes\" member, which copied nodes hold."},
      // Text that only mentions the key is not taken for damaged nodes.
      {"[\"quenmarkNodes\"]", false, ""},
      {"a note on \"nuvrel.graph\"", false, ""},
  };
  for (const auto& c : cases) {
    // Starting from a stale text proves that the reader clears the message both when it succeeds
    // and when the text is not copied nodes at all.
    std::string error = "stale";
    EXPECT_EQ(nodesFromClipboard(c.text, &error).has_value(), c.read) << c.text.substr(0, 120);
    EXPECT_EQ(error, c.message) << c.text.substr(0, 120);
  }
}

TEST(NodeClipboardRead, SizeAndNestingLimits) {
  const std::string good = clipboardJson(graphOf(json::array({nodeJson(1)}), json::array())).dump();
  const std::size_t limit = 16777216;
  // Trailing spaces are valid JSON, so the padded text differs from the good one in size alone:
  // exactly 16 MiB is read, and one byte more is refused.
  const std::string padded = good + std::string(limit - good.size(), ' ');
  std::string error;
  EXPECT_TRUE(nodesFromClipboard(padded, &error));
  EXPECT_FALSE(nodesFromClipboard(padded + " ", &error));
  EXPECT_EQ(error, "The clipboard holds too much to paste as nodes (over 16 MB).");

  // Builds a valid document whose deepest point is `depth` levels down. The member is spliced in
  // as text, before the closing brace that pop_back removes.
  auto nested = [&](int depth, const std::string& inString) {
    json document = clipboardJson(graphOf(json::array({nodeJson(1)}), json::array()));
    document["extra"] = inString;
    std::string text = document.dump();
    text.pop_back();  // reopen the object to add a nested member
    // The document itself is one level; the member adds depth - 1 arrays.
    text += ",\"deep\":" + std::string(std::size_t(depth - 1), '[') +
            std::string(std::size_t(depth - 1), ']') + "}";
    return text;
  };
  EXPECT_TRUE(nodesFromClipboard(nested(64, "")));
  EXPECT_FALSE(nodesFromClipboard(nested(65, ""), &error));
  EXPECT_NE(error.find("it nests more than 64 levels of brackets and braces deep."), std::string::npos)
      << error;
  // Brackets inside a string are not nesting. The real depth is 60, and counting the hundred in
  // the string would pass 64. The backslash and quote after them, both escaped in the JSON, must
  // not be taken for the string's end.
  EXPECT_TRUE(nodesFromClipboard(nested(60, std::string(100, '[') + "\\\"[[[")));
}

// Two nodes of one id are refused, as every reader but the effect's refuses them (the table of id
// mutants in StateBlobTest).
TEST(NodeClipboardRead, KeepsEffectsAndUsableEdgesOnly) {
  // The highest stored id is 8, so the node with id 0 becomes 9 and nextId ends at 10. The input
  // node 7 is dropped, and the other four keep their order.
  json nodes = json::array({nodeJson(5), nodeJson(0), nodeJson(6), nodeJson(7, "input"), nodeJson(8)});
  const json edges = json::array({
      {{"from", 5}, {"to", 6}, {"clip", "Source"}},
      {{"from", 8}, {"to", 6}, {"clip", "Source"}},  // the same clip again
      {{"from", 0}, {"to", 6}, {"clip", "Mask"}},    // from the node of id 0, given 9
      {{"from", 7}, {"to", 6}, {"clip", "Other"}},   // from an input node
      {{"from", 6}, {"to", 6}, {"clip", "Loop"}},
      {{"from", 8}, {"to", 6}, {"clip", "Matte"}},
  });
  json document = clipboardJson(graphOf(nodes, edges));
  document["keyLength"] = -5;
  // Each coordinate is judged on its own: 3.5 is kept, while 1e300 does not fit a float and
  // becomes 0. The negative key length above likewise reads as 0.
  document["anchor"] = {3.5, 1e300};
  const auto clipboard = nodesFromClipboard(document.dump());
  ASSERT_TRUE(clipboard);
  const Graph& graph = clipboard->graph;
  ASSERT_EQ(graph.nodes.size(), 4u);
  EXPECT_EQ(graph.nodes[0].id, 5u);
  EXPECT_EQ(graph.nodes[0].name, "n");
  EXPECT_EQ(graph.nodes[1].id, 9u) << "id 0 names no node: the one stored with it takes the next id";
  EXPECT_EQ(graph.nodes[2].id, 6u);
  EXPECT_EQ(graph.nodes[3].id, 8u);
  EXPECT_EQ(graph.nextId, 10u);
  // Left are 5 to 6 on Source, 9 to 6 on Mask and 8 to 6 on Matte. The second edge into Source
  // loses to the first, and the loop and the edge from the dropped input go.
  ASSERT_EQ(graph.edges.size(), 3u);
  EXPECT_EQ(graph.edges[0].from, 5u);
  EXPECT_EQ(graph.edges[1].from, 9u);
  EXPECT_EQ(graph.edges[1].clip, "Mask");
  EXPECT_EQ(graph.edges[2].clip, "Matte");
  EXPECT_EQ(clipboard->keyLength, 0);
  EXPECT_EQ(clipboard->anchorX, 3.5f);
  EXPECT_EQ(clipboard->anchorY, 0);

  json longClip =
      clipboardJson(graphOf(json::array({nodeJson(1), nodeJson(2)}),
                            json::array({{{"from", 1}, {"to", 2}, {"clip", std::string(4097, 'c')}}})));
  // An overlong clip name refuses the whole text, unlike the unusable edges above, which are
  // merely left out.
  EXPECT_FALSE(nodesFromClipboard(longClip.dump()));

  // Without a usable top-level key length the graph's own is taken.
  json own = clipboardJson(graphOf(json::array({nodeJson(1)}), json::array()));
  own["graph"]["settings"] = {{"keyLength", 48.0}};
  own["keyLength"] = "long";
  // Three numbers are not a position, so the anchor falls back to 0 without refusing the nodes.
  own["anchor"] = {1, 2, 3};
  const auto withOwn = nodesFromClipboard(own.dump());
  ASSERT_TRUE(withOwn);
  EXPECT_EQ(withOwn->keyLength, 48);
  EXPECT_EQ(withOwn->graph.settings.keyLength, 48);
  EXPECT_EQ(withOwn->anchorX, 0);
}

TEST(NodeClipboardNames, LongNamesAnywhereInTheNode) {
  const std::string ok(4096, 'x');
  const std::string tooLong(4097, 'x');
  EXPECT_FALSE(nodeNamesTooLong(effect("Blur", 0, 0)));
  // Each pass puts a text of 4096 and then 4097 bytes into one place, leaving the rest short, so a
  // failure names the field that went unchecked.
  for (int field = 0; field < 7; ++field) {
    Node node = effect("Blur", 0, 0);
    const std::string* value[] = {&ok, &tooLong};
    for (int which = 0; which < 2; ++which) {
      const std::string& text = *value[which];
      switch (field) {
        case 0:
          node.name = text;
          break;
        case 1:
          node.plugin.id = text;
          break;
        case 2:
          node.plugin.label = text;
          break;
        case 3:
          node.plugin.grouping = text;
          break;
        case 4:
          node.context = text;
          break;
        case 5:
          node.params = {{text, ParamValue{}}};
          break;
        case 6:
          // The third member is overlong in both rounds, yet the first round must pass: the length
          // of that member is not limited, while that of the first one is.
          node.params = {{"p", ParamValue{text, {}, tooLong, {}}}};
          break;
      }
      EXPECT_EQ(nodeNamesTooLong(node), which == 1) << field;
    }
  }
}

}  // namespace
}  // namespace nuvrel
