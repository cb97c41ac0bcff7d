#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/GraphJson.h"
#include "engine/model/GraphWalk.h"
#include "engine/model/RecoveryRecord.h"
#include "engine/model/StateBlob.h"
#include "tests/model/GraphFixtures.h"
#include "tests/model/StoredGraphReaders.h"

namespace nuvrel {
namespace {

using testing::compressedBlob;
using testing::effectNode;
using testing::lengthBytes;
using testing::referenceForm2;
using testing::zlibCompress;

const char* kFilterText =
    R"({"edges":[{"clip":"Source","from":1,"to":2}],"format":"nuvrel.graph","nodes":[{"id":1,"kind":"input",)"
    R"("name":"Source","pos":[0.0,0.0]},{"id":2,"kind":"output","name":"Output","pos":[400.0,0.0]}],)"
    R"("settings":{"backend":"cpu"},"version":1})";

// A graph whose JSON is long and repetitive, so compression clearly pays.
Graph bigGraph() {
  Graph g = Graph::makeFilterGraph();
  for (int i = 0; i < 400; ++i) {
    Node n = effectNode(0, "com.quenmark.Glow");
    n.params["size"] = ParamValue{"OfxParamTypeDouble2D", {4, 4}, "", {}};
    g.addNode(n);
  }
  return g;
}

std::string decodeError(const std::string& blob) {
  std::string error = "untouched";
  EXPECT_FALSE(decodeStateBlob(blob, &error).has_value()) << blob;
  return error;
}

TEST(StateBlob, SmallGraphIsPlainAndStable) {
  Graph g = Graph::makeFilterGraph();
  std::string blob = encodeStateBlob(g, 32768);
  EXPECT_EQ(blob, "NUVREL1:" + base64Encode(kFilterText));
  std::optional<Graph> back = decodeStateBlob(blob);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sameAs(g));
  EXPECT_EQ(encodeStateBlob(*back, 32768), blob);
}

TEST(StateBlob, FormFollowsTheLimitAndTheShorterText) {
  Graph big = bigGraph();
  std::string text = graphToJson(big, -1);
  std::string plain = "NUVREL1:" + base64Encode(text);
  std::string packed = referenceForm2(text);
  ASSERT_LT(packed.size(), plain.size());

  EXPECT_EQ(encodeStateBlob(big, plain.size()), plain);       // exactly at the limit
  EXPECT_EQ(encodeStateBlob(big, plain.size() - 1), packed);  // one over it
  EXPECT_EQ(encodeStateBlob(big, 0), packed);
  std::optional<Graph> back = decodeStateBlob(packed);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sameAs(big));
  EXPECT_EQ(encodeStateBlob(*back, 0), packed);

  // Too small for zlib's header and checksum to pay off: the plain form stays.
  Graph empty;
  std::string emptyText = graphToJson(empty, -1);
  std::string emptyPlain = "NUVREL1:" + base64Encode(emptyText);
  ASSERT_GE(referenceForm2(emptyText).size(), emptyPlain.size());
  EXPECT_EQ(encodeStateBlob(empty, 0), emptyPlain);
}

TEST(StateBlob, EqualGraphsGiveIdenticalBlobs) {
  Graph a = bigGraph();
  Graph b = bigGraph();
  EXPECT_EQ(encodeStateBlob(a, 32768), encodeStateBlob(b, 32768));
  b.nodes[5].params["size"].values[0] = 5;
  EXPECT_NE(encodeStateBlob(a, 32768), encodeStateBlob(b, 32768));
}

TEST(StateBlob, PlainBodyMayBeSplitOverLinesAndUnpadded) {
  std::string body = base64Encode(kFilterText);
  std::string spaced;
  for (std::size_t i = 0; i < body.size(); ++i) {
    spaced += body[i];
    if (i % 10 == 9) spaced += (i % 20 == 19) ? "\r\n" : " \t";
  }
  while (!body.empty() && body.back() == '=') body.pop_back();
  for (const std::string& b : {spaced, body}) {
    std::optional<Graph> g = decodeStateBlob("NUVREL1:" + b);
    ASSERT_TRUE(g) << b;
    EXPECT_TRUE(g->sameAs(Graph::makeFilterGraph()));
  }
}

// Effects saved by earlier versions may hold nodes sharing an id, or a node of id 0: the later
// sharer and the node of id 0 are given ids from nextId on, the edges staying with the first.
TEST(StateBlob, SharedIdsAndIdZeroAreGivenIdsOfTheirOwnOnReading) {
  for (const char* second : {"5", "0"}) {
    const std::string text =
        std::string(R"({"format":"nuvrel.graph","version":1,"nodes":[{"id":5,"kind":"input"},{"id":)") +
        second + R"(,"kind":"output"}],"edges":[]})";
    for (const std::string& blob : {"NUVREL1:" + base64Encode(text), referenceForm2(text)}) {
      std::optional<Graph> g = decodeStateBlob(blob);
      ASSERT_TRUE(g) << blob;
      EXPECT_EQ(testing::nodeIds(*g), (std::vector<std::uint32_t>{5, 6})) << text;
      EXPECT_EQ(g->nextId, 7u) << text;
    }
  }
}

// Id 0 names no node, so a node stored with it is given an id of its own on reading; the edges
// that name 0 can only mean that node and follow it, whichever reader reads the graph (the
// graph JSON parser under them keeps ids as read, for each reader to decide). Pasting keeps
// effect nodes only, and the edges among them.
TEST(StoredGraphIds, ANodeOfIdZeroKeepsItsEdgesInEveryReader) {
  using Named = std::tuple<std::string, std::string, std::string>;  // from, to, clip by node name
  const auto node = [](int id, const char* kind, const char* name) {
    return R"({"id":)" + std::to_string(id) + R"(,"kind":")" + kind + R"(","name":")" + name + "\"" +
           (std::string(kind) == "effect" ? R"(,"plugin":{"id":"com.quenmark.Blur"}})" : "}");
  };
  const auto edge = [](int from, int to) {
    return R"({"from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(to) + R"(,"clip":"Source"})";
  };
  // Source -> A -> B -> Output, one of them stored with id 0.
  const struct {
    const char* what;
    int source, a, b, output;
  } cases[] = {
      {"an effect of id 0", 1, 0, 7, 2},
      {"an effect of id 0 after the largest id", 1, 9, 0, 2},
      {"the input of id 0", 0, 3, 7, 2},
      {"the output of id 0", 1, 3, 7, 0},
  };
  const std::vector<Named> all = {{"Src", "A", "Source"}, {"A", "B", "Source"}, {"B", "Out", "Source"}};
  for (const auto& c : cases)
    for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
      if (std::string(reader.what) == "graph JSON") continue;
      SCOPED_TRACE(std::string(c.what) + ", " + reader.what);
      const std::string text =
          R"({"format":"nuvrel.graph","version":1,"nodes":[)" + node(c.source, "input", "Src") + "," +
          node(c.a, "effect", "A") + "," + node(c.b, "effect", "B") + "," + node(c.output, "output", "Out") +
          R"(],"edges":[)" + edge(c.source, c.a) + "," + edge(c.a, c.b) + "," + edge(c.b, c.output) + "]}";
      std::string error;
      const std::optional<Graph> graph = reader.read(text, &error);
      ASSERT_TRUE(graph) << error;
      std::set<std::uint32_t> ids;
      for (const Node& n : graph->nodes) {
        EXPECT_NE(n.id, 0u) << n.name;
        EXPECT_TRUE(ids.insert(n.id).second) << "id " << n.id << " given twice";
        EXPECT_LT(n.id, graph->nextId) << "the next node added would take " << n.name << "'s id";
      }
      std::vector<Named> named;
      for (const Edge& e : graph->edges) {
        const Node* from = graph->findNode(e.from);
        const Node* to = graph->findNode(e.to);
        if (from && to)
          named.emplace_back(from->name, to->name, e.clip);
        else
          ADD_FAILURE() << "an edge from " << e.from << " to " << e.to << " names no node";
      }
      const bool pasted = std::string(reader.what) == "pasted nodes";
      EXPECT_EQ(named, pasted ? std::vector<Named>{all[1]} : all);
      EXPECT_EQ(graph->nodes.size(), pasted ? 2u : 4u);
    }
}

// Every reader of a stored graph takes one order: nodes stored with id 0 are given ids that no
// node and no edge names, and only then is the graph judged, its nodes named as the file has
// them. A renumbered node must not take over an edge meant for a node the file lacks: the graph
// then reads as it would with that node stored under any other id.
TEST(StoredGraphIds, IdZeroIsSettledBeforeTheRulesInEveryReader) {
  const auto node = [](int id, const char* kind, const char* name) {
    return R"({"id":)" + std::to_string(id) + R"(,"kind":")" + kind + R"(","name":")" + name + "\"" +
           (std::string(kind) == "effect" ? R"(,"plugin":{"id":"com.quenmark.Blur"}})" : "}");
  };
  const auto edge = [](int from, int to, const char* clip) {
    return R"({"from":)" + std::to_string(from) + R"(,"to":)" + std::to_string(to) + R"(,"clip":")" + clip +
           "\"}";
  };
  const auto graphText = [](const std::vector<std::string>& nodes, const std::vector<std::string>& edges) {
    std::string text = R"({"format":"nuvrel.graph","version":1,"nodes":[)";
    for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? "," : "") + nodes[i];
    text += R"(],"edges":[)";
    for (std::size_t i = 0; i < edges.size(); ++i) text += (i ? "," : "") + edges[i];
    return text + "]}";
  };
  const std::string source = node(1, "input", "Source"), output = node(2, "output", "Output");
  using Named = std::tuple<std::string, std::string, std::string>;  // from, to, clip; "?" for a missing node
  const struct {
    const char* what;
    std::string text;
    std::vector<Named> edges;          // as read, nodes named; empty with `refused`
    std::string refused;               // the graph reader's sentence, without its prefix
    bool pasteRefuses = true;          // pasting keeps effects only and judges by what it can keep
    std::vector<std::string> black{};  // what leaves the picture black, as the renderers say it
  } cases[] = {
      {"an effect of id 0 beside an edge from node 3, which the file lacks",
       graphText({source, node(0, "effect", "Blur"), output}, {edge(1, 0, "Source"), edge(3, 2, "Source")}),
       {{"Source", "Blur", "Source"}, {"?", "Output", "Source"}},
       "",
       true,
       {R"(the edge into "Output" (clip "Source") comes from node 3, which the graph lacks)"}},
      {"an effect of id 0 beside a mask edge into node 3, which the file lacks",
       graphText({source, node(0, "effect", "Blur"), output},
                 {edge(1, 0, "Source"), edge(0, 2, "Source"), edge(1, 3, "Mask")}),
       {{"Source", "Blur", "Source"}, {"Blur", "Output", "Source"}, {"Source", "?", "Mask"}},
       "",
       true,
       {}},
      // Numbered "largest + 1" the effect would become 3 and be fed twice.
      {"an effect of id 0 that would be fed twice if it took node 3's edges",
       graphText({source, output, node(0, "effect", "Blur")},
                 {edge(1, 0, "Source"), edge(1, 3, "Source"), edge(3, 2, "Source")}),
       {{"Source", "Blur", "Source"}, {"Source", "?", "Source"}, {"?", "Output", "Source"}},
       "",
       true,
       {R"(the edge into "Output" (clip "Source") comes from node 3, which the graph lacks)"}},
      {"two effects of id 0 that no edge names",
       graphText({source, output, node(0, "effect", "Blur"), node(0, "effect", "Glow")},
                 {edge(1, 2, "Source"), edge(1, 3, "Source")}),
       {{"Source", "Output", "Source"}, {"Source", "?", "Source"}},
       "",
       true,
       {}},
      {"two effects of id 0 and an edge naming 0",
       graphText({source, output, node(0, "effect", "Blur"), node(0, "effect", "Glow")},
                 {edge(1, 2, "Source"), edge(1, 0, "Source")}),
       {},
       R"(edges[1]: the edge names node 0, and nodes "Blur" and "Glow" are both stored with that id: which of )"
       R"(them the edge means can't be told)",
       true,
       {}},
      {"an input fed twice, on a node stored with id 0",
       graphText({source, node(3, "input", "Second"), node(0, "effect", "Blur"), output},
                 {edge(1, 0, "Source"), edge(3, 0, "Source"), edge(0, 2, "Source")}),
       {},
       R"(two edges go into the input "Source" of node 0 "Blur", from node 1 "Source" and node 3 "Second": an )"
       R"(input takes one edge at most)",
       false,
       {}},
  };
  for (const auto& c : cases)
    for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
      if (std::string(reader.what) == "graph JSON") continue;  // the parser under them, ids as read
      const bool pasted = std::string(reader.what) == "pasted nodes";
      SCOPED_TRACE(std::string(c.what) + ", " + reader.what);
      std::string error;
      const std::optional<Graph> graph = reader.read(c.text, &error);
      if (!c.refused.empty() && (!pasted || c.pasteRefuses)) {
        EXPECT_FALSE(graph);
        const std::string said = "at " + std::string(reader.prefix) + c.refused;
        if (pasted)
          EXPECT_EQ(error, "The nodes on the clipboard can't be pasted: " + said + ".");
        else
          EXPECT_EQ(error, c.refused.starts_with("edges[") ? said : c.refused);
        continue;
      }
      ASSERT_TRUE(graph) << error;
      std::set<std::uint32_t> ids;
      for (const Node& n : graph->nodes) {
        EXPECT_NE(n.id, 0u) << n.name;
        EXPECT_TRUE(ids.insert(n.id).second) << "id " << n.id << " given twice";
        // 3 is named by an edge of every case: only a node stored as 3 may hold it.
        EXPECT_NE(n.id, 3u) << n.name << " took the id an edge names for a node the file lacks";
        EXPECT_LT(n.id, graph->nextId);
      }
      // Every node the file holds is kept (pasting keeps its effects), none dropped as a repeat.
      const auto occurrences = [&](const std::string& word) {
        std::size_t count = 0;
        for (std::size_t at = c.text.find(word); at != std::string::npos; at = c.text.find(word, at + 1))
          ++count;
        return count;
      };
      EXPECT_EQ(graph->nodes.size(), occurrences(pasted ? R"("kind":"effect")" : R"("kind":)"));
      if (pasted) continue;  // no edge among effects alone in these graphs
      std::vector<Named> named;
      for (const Edge& e : graph->edges) {
        const Node* from = graph->findNode(e.from);
        const Node* to = graph->findNode(e.to);
        named.emplace_back(from ? from->name : "?", to ? to->name : "?", e.clip);
      }
      EXPECT_EQ(named, c.edges);
      EXPECT_EQ(brokenGraphRule(*graph), "");
      EXPECT_EQ(blackWiring(*graph, {"Source"}), c.black);
    }
}

// Which output is the picture, or which edge an input takes, would be a guess: both forms
// refuse, naming the nodes, and say nothing else.
TEST(StateBlob, GraphsThatBreakTheModelsRulesAreRefusedInBothForms) {
  const std::string start = R"({"format":"nuvrel.graph","version":1,"nodes":[)";
  const struct {
    const char* what;
    std::string nodes, edges, says;
  } cases[] = {
      {"two output nodes",
       R"({"id":1,"kind":"input","name":"Source"},{"id":2,"kind":"output","name":"Output"},)"
       R"({"id":4,"kind":"output","name":"Second"})",
       R"({"from":1,"to":2,"clip":"Source"},{"from":1,"to":4,"clip":"Source"})",
       R"(the graph has two output nodes, node 2 "Output" and node 4 "Second": a graph has one output )"
       R"(node, where its picture comes out)"},
      {"two edges into one input",
       R"({"id":1,"kind":"input","name":"Source"},{"id":2,"kind":"output","name":"Output"},)"
       R"({"id":3,"kind":"input"})",
       R"({"from":1,"to":2,"clip":"Source"},{"from":3,"to":2,"clip":"Source"})",
       R"(two edges go into the input "Source" of node 2 "Output", from node 1 "Source" and node 3: )"
       R"(an input takes one edge at most)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = start + c.nodes + R"(],"edges":[)" + c.edges + "]}";
    for (const std::string& blob : {"NUVREL1:" + base64Encode(text), referenceForm2(text)})
      EXPECT_EQ(decodeError(blob), c.says) << blob;
  }
}

// The text of a graph of `count` input nodes, the cheapest nodes to read: the bound is on nodes,
// whatever they hold, so the boundary is shown without building thousands of effects.
std::string inputNodesText(int count) {
  std::string nodes;
  for (int id = 1; id <= count; ++id)
    nodes += std::string(id > 1 ? "," : "") + R"({"id":)" + std::to_string(id) + R"(,"kind":"input"})";
  return R"({"format":"nuvrel.graph","version":1,"nodes":[)" + nodes + R"(],"edges":[]})";
}

// A graph may have 5000 nodes: one more is refused by every reader of a stored graph with the
// sentence naming the bound, whichever form holds it.
TEST(StateBlob, AGraphOfMoreThanFiveThousandNodesIsRefusedByEveryReader) {
  for (const int count : {5000, 5001}) {
    const std::string json = inputNodesText(count);
    for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
      if (!reader.says) continue;  // pasting has a bound of its own
      SCOPED_TRACE(std::string(reader.what) + " of " + std::to_string(count) + " nodes");
      std::string error;
      const std::optional<Graph> read = reader.read(json, &error);
      if (count == 5000) {
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->nodes.size(), 5000u);
      } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(error,
                  "the graph has 5001 nodes, its Input and Output nodes counted, more than the 5000 a graph "
                  "may have");
      }
    }
  }
}

TEST(StateBlob, Refusals) {
  std::string text = kFilterText;
  std::string packed = zlibCompress(text);
  std::string damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  std::string tenBytes(10, 'x');
  struct Case {
    std::string blob;
    std::string expected;
  } cases[] = {
      {"NUVREL1:abc*", "state blob is corrupt (bad base64)"},
      {"NUVREL1:QQ==QQ", "state blob is corrupt (bad base64)"},
      {"NUVREL2:A", "state blob is corrupt (bad base64)"},
      {compressedBlob("abcd"), "state blob is corrupt (too short)"},
      {"NUVREL2:", "state blob is corrupt (too short)"},
      {compressedBlob(lengthBytes(0) + packed), "state blob is corrupt (bad length)"},
      {compressedBlob(lengthBytes(536870913) + packed), "state blob is corrupt (bad length)"},
      {compressedBlob(lengthBytes(std::uint32_t(text.size() + 1)) + packed),
       "state blob is corrupt (bad compressed data)"},
      {compressedBlob(lengthBytes(std::uint32_t(text.size() - 1)) + packed),
       "state blob is corrupt (bad compressed data)"},
      {compressedBlob(lengthBytes(std::uint32_t(text.size())) + damaged),
       "state blob is corrupt (bad compressed data)"},
      {compressedBlob(lengthBytes(std::uint32_t(text.size())) + packed.substr(0, packed.size() - 3)),
       "state blob is corrupt (bad compressed data)"},
      // 10 payload bytes: at most 1032 * 10 - 4064 = 6256 may be claimed.
      {compressedBlob(lengthBytes(6256) + tenBytes.substr(4)), "state blob is corrupt (bad compressed data)"},
      {compressedBlob(lengthBytes(6257) + tenBytes.substr(4)), "state blob is corrupt (bad length)"},
      {compressedBlob(lengthBytes(0xffffffffu) + std::string(1 << 20, 'x')),
       "state blob is corrupt (bad length)"},
      {"NUVREL3:" + base64Encode(text), "state blob uses a newer encoding"},
      {"NUVREL9:", "state blob uses a newer encoding"},
      {"NUVREL1", "state blob uses a newer encoding"},
      {"NUVREL", "state blob uses a newer encoding"},
      {"NUVREL1;" + base64Encode(text), "state blob uses a newer encoding"},
      {"nuvrel1:" + base64Encode(text), "not an NUVREL state blob"},
      {"NUVRE", "not an NUVREL state blob"},
      {"{}", "not an NUVREL state blob"},
      {text, "not an NUVREL state blob"},
      {"", "not an NUVREL state blob"},
      {" NUVREL1:" + base64Encode(text), "not an NUVREL state blob"},
      {"NUVREL1:" + base64Encode("{}"), "not an NUVREL graph"},
      {referenceForm2(R"({"format":"nuvrel.graph","version":2})"),
       "graph was saved by a newer NUVREL (format v2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeError(c.blob), c.expected) << c.blob.substr(0, 80);
  EXPECT_EQ(
      decodeError("NUVREL1:"),  // an empty document
      R"(the JSON does not read at line 1, column 1 (""): unexpected end of input; expected '[', '{', or a literal)");
  // Without an out-parameter every failure still gives no graph.
  for (const Case& c : cases) EXPECT_FALSE(decodeStateBlob(c.blob)) << c.blob.substr(0, 80);
}

TEST(StateBlob, CompressedTextInflatesToAtMostSixteenMebibytes) {
  // A few kilobytes of compressed spaces could otherwise claim and fill 2^29 bytes. The bound is
  // the clipboards' 16 MiB: a graph padded to exactly that still reads, one byte more does not.
  const std::string graph = kFilterText;
  const std::size_t limit = 16u * 1024 * 1024;
  const std::string atLimit = graph + std::string(limit - graph.size(), ' ');
  std::string error;
  const std::optional<Graph> read = decodeStateBlob(referenceForm2(atLimit), &error);
  ASSERT_TRUE(read) << error;
  EXPECT_TRUE(read->sameAs(Graph::makeFilterGraph()));
  // One byte more is no damage: the refusal names the bound.
  EXPECT_EQ(
      decodeError(referenceForm2(atLimit + ' ')),
      "state blob holds 16777217 bytes of graph JSON, more than the 16777216 (16 MiB) a compressed blob may "
      "hold");

  // A graph whose text is longer is written plain, so that it still reads back.
  Graph large = Graph::makeFilterGraph();
  Node note;
  note.kind = NodeKind::Effect;
  note.plugin.id = "com.example.Note";
  note.params["note"] = ParamValue{"OfxParamTypeString", {}, std::string(limit, 'a'), {}};
  large.addNode(std::move(note));
  const std::string blob = encodeStateBlob(large, 32768);
  EXPECT_EQ(blob.substr(0, 8), "NUVREL1:");
  const std::optional<Graph> back = decodeStateBlob(blob, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_TRUE(back->sameAs(large));
}

TEST(StateBlob, DeeplyNestedJsonIsAnErrorNotACrash) {
  const std::string deep(200000, '[');
  const std::string says =
      R"(the JSON does not read at line 1, column 65 ("…[[[[[[[[[[[[[[[[[[[[[[[["): it nests more than 64 levels )"
      R"(of brackets and braces deep)";
  EXPECT_EQ(decodeError("NUVREL1:" + base64Encode(deep)), says);
  EXPECT_EQ(decodeError(referenceForm2(deep + std::string(200000, ']'))), says);
}

}  // namespace
}  // namespace nuvrel

namespace nuvrel {
namespace {

// What a reader made of a graph text, as one line to compare: its refusal, or the nodes it kept by
// name with the ids messages show them by, and its edges by the names of their ends.
std::string answerOf(const std::optional<Graph>& graph, const std::string& error) {
  if (!graph) return "refused: " + error;
  std::string text = "nodes:";
  for (const Node& node : graph->nodes) text += " " + node.name + "=" + std::to_string(node.shownId());
  text += "; edges:";
  for (const Edge& edge : graph->edges) {
    const Node* from = graph->findNode(edge.from);
    const Node* to = graph->findNode(edge.to);
    text += " " + (from ? from->name : "#" + std::to_string(edge.from)) + ">" +
            (to ? to->name : "#" + std::to_string(edge.to)) + ":" + edge.clip;
  }
  return text;
}

}  // namespace

// Mutants of the ids of Src -> A -> B -> Out: one node or two given another id (0, one of another
// node, one nobody has, the largest), its edges following or not. Each reader gives one answer to
// each, and all agree: the graph file, the recovery record and pasting refuse nodes that share an
// id other than 0; the effect's blobs, both forms alike, read them as earlier versions stored them
// and say what that did, each node kept, unless the graph read so breaks a rule, when they refuse
// it as the graph file does. Otherwise the blobs answer as the graph file does.
TEST(StoredGraphIds, EveryReaderGivesOneAnswerToEachIdMutant) {
  const std::vector<std::string> names = {"Src", "A", "B", "Out"};
  const std::vector<std::string> kinds = {"input", "effect", "effect", "output"};
  const std::vector<std::uint32_t> base = {1, 3, 4, 2};
  const std::vector<std::pair<int, int>> baseEdges = {{0, 1}, {1, 2}, {2, 3}};  // by node place
  const std::vector<std::uint32_t> values = {0, 1, 2, 3, 4, 7, 4294967295u};
  struct Mutant {
    std::vector<std::uint32_t> ids;       // the nodes' ids as stored
    std::vector<std::uint32_t> edgeEnds;  // the ids the edges name, from and to in turn
  };
  std::vector<Mutant> mutants;
  const auto mutate = [&](const std::vector<int>& places, std::uint32_t value, bool edgesFollow) {
    Mutant m{base, {}};
    for (const int p : places) m.ids[std::size_t(p)] = value;
    for (const auto& [from, to] : baseEdges) {
      const auto end = [&](int p) { return edgesFollow ? m.ids[std::size_t(p)] : base[std::size_t(p)]; };
      m.edgeEnds.push_back(end(from));
      m.edgeEnds.push_back(end(to));
    }
    if (m.ids != base) mutants.push_back(m);
  };
  for (int p = 0; p < 4; ++p)
    for (const std::uint32_t v : values)
      for (const bool follow : {false, true}) mutate({p}, v, follow);
  for (int p = 0; p < 4; ++p)
    for (int q = p + 1; q < 4; ++q)
      for (const std::uint32_t v : {0u, 7u})
        for (const bool follow : {false, true}) mutate({p, q}, v, follow);

  const auto textOf = [&](const Mutant& m) {
    std::string text = R"({"format":"nuvrel.graph","version":1,"nodes":[)";
    for (std::size_t i = 0; i < 4; ++i) {
      text += std::string(i ? "," : "") + R"({"id":)" + std::to_string(m.ids[i]) + R"(,"kind":")" + kinds[i] +
              R"(","name":")" + names[i] + "\"";
      if (kinds[i] == "effect") text += R"(,"plugin":{"id":"com.quenmark.Blur","major":1,"minor":0})";
      text += "}";
    }
    text += R"(],"edges":[)";
    for (std::size_t e = 0; e < baseEdges.size(); ++e)
      text += std::string(e ? "," : "") + R"({"from":)" + std::to_string(m.edgeEnds[2 * e]) + R"(,"to":)" +
              std::to_string(m.edgeEnds[2 * e + 1]) + R"(,"clip":"Source"})";
    return text + "]}";
  };
  std::size_t shared = 0, separated = 0;
  for (const Mutant& m : mutants) {
    const std::string text = textOf(m);
    SCOPED_TRACE(text);
    // The id two nodes of the text share, other than 0, told from the mutant itself.
    std::optional<std::uint32_t> sharedId;
    for (std::size_t i = 0; i < 4 && !sharedId; ++i)
      for (std::size_t j = i + 1; j < 4; ++j)
        if (m.ids[i] != 0 && m.ids[i] == m.ids[j]) sharedId = m.ids[i];
    shared += sharedId ? 1 : 0;
    std::map<std::string, std::string> answers;
    std::map<std::string, std::optional<Graph>> graphs;
    for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
      if (std::string(reader.what) == "graph JSON") continue;  // the parser under them all
      std::string error;
      graphs[reader.what] = reader.read(text, &error);
      // Places are named from the top of what the reader reads.
      if (const std::string at = "at " + std::string(reader.prefix); error.rfind(at, 0) == 0)
        error = "at " + error.substr(at.size());
      answers[reader.what] = answerOf(graphs[reader.what], error);
    }
    EXPECT_EQ(answers["a recovery record"], answers["a graph file's JSON"]);
    EXPECT_EQ(answers["a compressed blob"], answers["a plain blob"]);
    const std::optional<Graph>& blob = graphs["a plain blob"];
    if (sharedId) {
      const std::string shares = " share the id " + std::to_string(*sharedId) + ":";
      for (const char* refusing : {"a graph file's JSON", "pasted nodes"}) {
        EXPECT_FALSE(graphs[refusing]) << refusing;
        EXPECT_NE(answers[refusing].find(shares), std::string::npos) << refusing << ": " << answers[refusing];
      }
      // Read so, the later holder may leave an input fed twice: then the id is what is wrong.
      if (!blob) {
        EXPECT_EQ(answers["a plain blob"], answers["a graph file's JSON"]);
        continue;
      }
      ++separated;
      // Every node is kept, and the note names the id and the nodes that hold it.
      EXPECT_EQ(blob->nodes.size(), 4u);
      const std::string note = separatedIdsNote(*blob);
      EXPECT_NE(note.find(shares), std::string::npos) << note;
      for (std::size_t i = 0; i < 4; ++i) {
        if (m.ids[i] == *sharedId) {
          EXPECT_NE(note.find("\"" + names[i] + "\""), std::string::npos) << note;
        }
      }
    } else {
      EXPECT_EQ(answers["a plain blob"], answers["a graph file's JSON"]);
      if (blob) {
        EXPECT_EQ(separatedIdsNote(*blob), "");
      }
      // Pasting keeps the effects of what the graph file keeps, and refuses what it refuses.
      EXPECT_EQ(graphs["pasted nodes"].has_value(), graphs["a graph file's JSON"].has_value())
          << answers["pasted nodes"];
    }
    // Never a node dropped without a word: what reads keeps every node the text has.
    if (blob) {
      EXPECT_EQ(blob->nodes.size(), 4u);
    }
  }
  EXPECT_GT(separated, 10u) << "the table holds mutants whose shared ids the blobs read";
  EXPECT_GT(shared, separated) << "and some they refuse";
}

}  // namespace nuvrel
