#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/model/Base64.h"
#include "engine/model/RotoClipboard.h"
#include "engine/model/StoredJson.h"
#include "tests/model/StoredGraphReaders.h"

namespace nuvrel {
namespace {

// Graph JSON whose first line is the format and version, so that what follows stands on line 2
// and after, where every reader (a recovery record wraps the graph on line 1) sees the same
// line and column.
std::string fromLineTwo(const std::string& rest) {
  return "{\"format\":\"nuvrel.graph\",\"version\":1,\n" + rest;
}

std::string twoNodes(const std::string& first, const std::string& second, const std::string& edges = "[]") {
  return fromLineTwo(R"("nodes":[{"id":)" + first + R"(,"kind":"input"},{"id":)" + second +
                     R"(,"kind":"output"}],"edges":)" + edges + "}");
}

// An effect node with more members in its "plugin" and in itself.
std::string effectWith(const std::string& plugin, const std::string& node = "") {
  return fromLineTwo(R"("nodes":[{"id":1,"kind":"effect","plugin":{"id":"p")" + plugin + "}" + node +
                     R"(}],"edges":[]})");
}

// Runs `text` through every reader: each refuses it, and each that gives a reason gives `says`,
// after "at " and the place in the graph when `place` is given.
void expectRefusedByEveryReader(const std::string& text, const std::string& says,
                                const std::string& place = "") {
  for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
    SCOPED_TRACE(reader.what);
    std::string error;
    EXPECT_FALSE(reader.read(text, &error)) << text.substr(0, 200);
    if (reader.says) {
      EXPECT_EQ(error, place.empty() ? says : "at " + std::string(reader.prefix) + place + ": " + says);
    }
  }
}

// Ids beyond 32 bits once wrapped onto others: an edge to 4294967299 fed node 3, and -4294967293
// was node 3 too. Every integer is refused outside the type it is kept in, naming its place; the
// numbers of each range are the types' own (2^32 - 1, 2^31 - 1, 2^63 - 1).
TEST(StoredJson, IntegersOutsideTheirTypeAreRefusedByEveryReaderNamingThePlace) {
  const std::string ids = "expected a whole number from 0 to 4294967295, found a number (";
  const std::string int32s = "expected a whole number from -2147483648 to 2147483647, found a number (";
  const struct {
    const char* what;
    std::string text;
    const char* place;
    std::string says;
  } cases[] = {
      {"an edge to 2^32 + 3", twoNodes("3", "4", R"([{"from":3,"to":4294967299,"clip":"Source"}])"),
       "edges[0].to", ids + "4294967299)"},
      {"an edge from 2^32 + 3", twoNodes("3", "4", R"([{"from":4294967299,"to":4,"clip":"Source"}])"),
       "edges[0].from", ids + "4294967299)"},
      {"a node of id 3 - 2^32", twoNodes("1", "-4294967293"), "nodes[1].id", ids + "-4294967293)"},
      {"a node of id -1", twoNodes("-1", "2"), "nodes[0].id", ids + "-1)"},
      {"nodes 3 and 2^32 + 3", twoNodes("3", "4294967299"), "nodes[1].id", ids + "4294967299)"},
      {"an id of 2^32 written as a fraction", twoNodes("4294967296.0", "2"), "nodes[0].id",
       ids + "4294967296.0)"},
      {"an id of 2^64", twoNodes("18446744073709551616", "2"), "nodes[0].id",
       ids + "1.8446744073709552e+19)"},
      {"a plug-in version of 2^31", effectWith(R"(,"major":2147483648)"), "nodes[0].plugin.major",
       int32s + "2147483648)"},
      {"a plug-in version below -2^31", effectWith(R"(,"minor":-2147483649)"), "nodes[0].plugin.minor",
       int32s + "-2147483649)"},
      {"a key's ease of 2^32 + 1",
       effectWith(
           "", R"(,"params":{"size":{"type":"T","keys":[{"t":0,"v":[1]},{"t":1,"v":[2],"e":4294967297}]}})"),
       "nodes[0].params.size.keys[1].e", int32s + "4294967297)"},
      {"a format version of 2^63",
       R"({"format":"nuvrel.graph","version":9223372036854775808,"nodes":[],"edges":[]})", "version",
       "expected a whole number from -9223372036854775808 to 9223372036854775807, found a number "
       "(9223372036854775808)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedByEveryReader(c.text, c.says, c.place);
  }
}

// A value of the wrong type anywhere in the graph is refused by every reader with its place and
// what was expected, never with the JSON library's words ("cannot use at() with string", "type
// must be string, but is number", "key 'id' not found", "array index 1 is out of range").
TEST(StoredJson, WronglyTypedValuesDeepInAGraphAreRefusedByEveryReaderNamingTheEntry) {
  const std::string ids = "expected a whole number from 0 to 4294967295, found ";
  // Four nodes, the last an effect whose members each case sets.
  const auto fourthNode = [](const std::string& members) {
    return fromLineTwo(R"("nodes":[{"id":1,"kind":"input"},{"id":2,"kind":"output"},{"id":3,"kind":"input"},)"
                       R"({"id":4,"kind":"effect","plugin":{"id":"com.quenmark.Blur"})" +
                       members + "}],\"edges\":[]}");
  };
  const struct {
    const char* what;
    std::string text;
    const char* place;
    std::string says;
  } cases[] = {
      {"a size's second value that is text", fourthNode(R"(,"params":{"size":{"type":"T","value":[1,"x"]}})"),
       "nodes[3].params.size.value[1]", R"(expected a number or null, found a string ("x"))"},
      {"a plug-in that is text",
       fromLineTwo(R"("nodes":[{"id":4,"kind":"effect","plugin":"Blur"}],"edges":[]})"), "nodes[0].plugin",
       R"(expected an object, found a string ("Blur"))"},
      {"a name that is a number", fourthNode(R"(,"name":12)"), "nodes[3].name",
       "expected a string, found a number (12)"},
      {"a node without its id",
       fromLineTwo(R"("nodes":[{"id":1,"kind":"input"},{"kind":"input"}],"edges":[]})"), "nodes[1].id",
       ids + "nothing"},
      {"a position of one number", fourthNode(R"(,"pos":[3])"), "nodes[3].pos[1]",
       "expected a number or null, found nothing (the array has 1 element)"},
      {"nodes given as an object of numbers", fromLineTwo(R"("nodes":{"a":1},"edges":[]})"), "nodes.a",
       "expected an object, found a number (1)"},
      {"an id of 3.5", fromLineTwo(R"("nodes":[{"id":3.5,"kind":"input"}],"edges":[]})"), "nodes[0].id",
       ids + "a number (3.5)"},
      {"an id of true", fromLineTwo(R"("nodes":[{"id":true,"kind":"input"}],"edges":[]})"), "nodes[0].id",
       ids + "a boolean (true)"},
      {"an edge's clip that is null",
       fromLineTwo(
           R"("nodes":[],"edges":[{"from":1,"to":2,"clip":"Source"},{"from":1,"to":2,"clip":null}]})"),
       "edges[1].clip", "expected a string, found null"},
      // A long text found is quoted only as its first 80 bytes, with its length.
      {"a key time that is a long text",
       fourthNode(R"(,"params":{"size":{"type":"T","keys":[{"t":")" + std::string(100000, 'x') +
                  R"(","v":[]}]}})"),
       "nodes[3].params.size.keys[0].t",
       R"(expected a number or null, found a string (")" + std::string(80, 'x') + R"(…" (100000 bytes)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedByEveryReader(c.text, c.says, c.place);
  }
}

// A wrong value inside an entry of "edges" is refused by every reader naming the entry's member,
// like a wrong value anywhere else: the edges are read from a list that stands only for the time
// of the loop over it, and what names their place must not need that list any longer.
TEST(StoredJson, EveryWrongValueInAnEdgeIsRefusedByEveryReaderNamingItsPlace) {
  const std::string ids = "expected a whole number from 0 to 4294967295, found ";
  const auto withEdges = [](const std::string& edges) {
    return fromLineTwo(R"("nodes":[{"id":1,"kind":"input"},{"id":2,"kind":"output"}],"edges":)" + edges +
                       "}");
  };
  const std::string good = R"({"from":1,"to":2,"clip":"Source"})";
  const struct {
    const char* what;
    std::string edges;
    const char* place;
    std::string says;
  } cases[] = {
      {"an edge without its clip", R"([{"from":1,"to":2}])", "edges[0].clip",
       "expected a string, found nothing"},
      {"an edge from the text \"1\"", R"([{"from":"1","to":2,"clip":"Source"}])", "edges[0].from",
       ids + R"(a string ("1"))"},
      {"an edge to true", "[" + good + R"(,{"from":1,"to":true,"clip":"Source"}])", "edges[1].to",
       ids + "a boolean (true)"},
      {"an edge whose clip is null", R"([{"from":1,"to":2,"clip":null}])", "edges[0].clip",
       "expected a string, found null"},
      {"an edge whose clip is a number", R"([{"from":1,"to":2,"clip":7}])", "edges[0].clip",
       "expected a string, found a number (7)"},
      {"an edge without its from", "[" + good + "," + good + R"(,{"to":2,"clip":"Source"}])", "edges[2].from",
       ids + "nothing"},
      {"an edge that is a number", "[5]", "edges[0]", "expected an object, found a number (5)"},
      {"an edge that is a list", R"([[1,2,"Source"]])", "edges[0]", "expected an object, found an array"},
      {"an edge that is null", "[" + good + ",null]", "edges[1]", "expected an object, found null"},
      {"edges kept by name, one of them wrong", R"({"a":)" + good + R"(,"b":{"from":1.5,"to":2,"clip":"S"}})",
       "edges.b.from", ids + "a number (1.5)"},
      {"edges kept under a long name", R"({"a name of more than twenty-four bytes":{"to":2,"clip":"S"}})",
       R"(edges["a name of more than twenty-four bytes"].from)", ids + "nothing"},
      {"edges that are a number", "3", "edges", "expected an array or an object, found a number (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedByEveryReader(withEdges(c.edges), c.says, c.place);
  }
}

// A value keeps its place whatever goes before it does: the value it was taken from, the list it
// stood in and the key it was asked for by are all gone before it is refused, each on the heap
// where a read of freed memory is seen.
TEST(StoredJson, AValueNamesItsPlaceAfterEverythingItWasTakenThroughIsGone) {
  const nlohmann::json document = nlohmann::json::parse(
      R"({"edges":[{"from":1},{"from":"x"}],"nodes":{"a b":{"pos":[1]}},"list":[[true]]})");
  const struct {
    const char* what;
    std::function<StoredValue(const StoredValue& top)> take;
    std::string says;
  } cases[] = {
      {"a member of an element of a member",
       [](const StoredValue& top) {
         auto key = std::make_unique<std::string>("edges");
         auto edges = std::make_unique<StoredValue>(top.member(*key));
         key.reset();
         auto list = std::make_unique<std::vector<StoredValue>>(edges->elements());
         edges.reset();
         auto from = std::make_unique<std::string>("from");
         StoredValue value = (*list)[0].member(*from);
         from.reset();
         list.reset();
         return value;
       },
       "at stored.edges[0].from: expected a string, found a number (1)"},
      {"an element past the end of a member's member",
       [](const StoredValue& top) {
         auto members = std::make_unique<std::vector<std::pair<std::string, StoredValue>>>(
             top.member(std::string("nodes")).members());
         auto pos = std::make_unique<StoredValue>(members->at(0).second.member(std::string("pos")));
         members.reset();
         StoredValue value = pos->element(1);
         pos.reset();
         return value;
       },
       R"(at stored.nodes["a b"].pos[1]: expected a string, found nothing (the array has 1 element))"},
      {"an element of an element of a list taken by index",
       [](const StoredValue& top) {
         auto list = std::make_unique<StoredValue>(top.member(std::string("list")));
         auto inner = std::make_unique<std::vector<std::pair<std::string, StoredValue>>>(list->members(true));
         list.reset();
         StoredValue value = inner->at(0).second.element(0);
         inner.reset();
         return value;
       },
       R"(at stored.list[0][0]: expected a string, found a boolean (true))"},
      {"a member that is not there, asked for by a key made for the call",
       [](const StoredValue& top) {
         return top.member(std::string("missing")).member(std::string("deeper"));
       },
       "at stored.missing.deeper: expected a string, found nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StoredValue> value;
    {
      const auto top = std::make_unique<StoredValue>(document, std::string("stored"));
      value = c.take(*top);
    }
    try {
      (void)value->text();
      ADD_FAILURE() << "not refused";
    } catch (const StoredJsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.says);
    }
  }
}

// Every value of a graph that every reader takes, changed in turn to each other kind of value: each
// change is read or refused with a sentence, never the end of the process, and a wrong value in
// an edge's member is refused naming that member.
TEST(StoredJson, AnyValueOfAGraphChangedToAnyOtherKindIsReadOrRefusedWithASentence) {
  const nlohmann::json graph = nlohmann::json::parse(fromLineTwo(
      R"("nodes":[{"id":1,"kind":"input","name":"Source","pos":[0,0]},)"
      R"({"id":3,"kind":"effect","name":"Blur","pos":[100,0],"bypass":false,)"
      R"("plugin":{"id":"com.quenmark.Blur","major":1,"minor":0,"label":"Blur","grouping":"Filter"},)"
      R"("params":{"size":{"type":"OfxParamTypeDouble2D","value":[2,3],)"
      R"("keys":[{"t":0,"v":[1,1],"e":1},{"t":10,"v":[4,4]}]},"label":{"type":"OfxParamTypeString","text":"x"}}},)"
      R"({"id":2,"kind":"output","pos":[200,0]}],)"
      R"("edges":[{"from":1,"to":3,"clip":"Source"},{"from":3,"to":2,"clip":"Source"}],)"
      R"("settings":{"backend":"cpu","forceRealtime":false}})"));
  const nlohmann::json others[] = {nullptr,      true,
                                   "1",          1,
                                   -1,           1.5,
                                   4294967296.0, nlohmann::json::array(),
                                   {1, "a"},     nlohmann::json::object()};
  // Every value's place, as a JSON pointer, the top left out.
  std::vector<nlohmann::json::json_pointer> places;
  const std::function<void(const nlohmann::json&, const nlohmann::json::json_pointer&)> collect =
      [&](const nlohmann::json& at, const nlohmann::json::json_pointer& where) {
        if (!where.empty()) places.push_back(where);
        if (at.is_object())
          for (const auto& [key, value] : at.items()) collect(value, where / key);
        if (at.is_array())
          for (std::size_t i = 0; i < at.size(); ++i) collect(at[i], where / i);
      };
  collect(graph, nlohmann::json::json_pointer());
  ASSERT_GT(places.size(), 50u);
  std::size_t refused = 0, read = 0, changes = 0;
  for (const auto& place : places) {
    for (const nlohmann::json& other : others) {
      if (graph.at(place).type() == other.type() && graph.at(place) == other) continue;
      nlohmann::json changed = graph;
      changed.at(place) = other;
      const std::string text = changed.dump();
      ++changes;
      // "/edges/1/from" names the member "edges[1].from" in a sentence.
      const std::string path = place.to_string();
      const bool edgeMember = path.starts_with("/edges/") && std::count(path.begin(), path.end(), '/') == 3;
      std::string edgePlace;
      if (edgeMember) {
        const std::size_t last = path.rfind('/');
        edgePlace = "edges[" + path.substr(7, last - 7) + "]." + path.substr(last + 1);
      }
      for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
        SCOPED_TRACE(std::string(reader.what) + " with " + path + " = " + other.dump());
        std::string error;
        if (reader.read(text, &error)) {
          ++read;
          continue;
        }
        ++refused;
        if (!reader.says) continue;
        EXPECT_FALSE(error.empty());
        const bool wrongType =
            edgeMember && (path.ends_with("/clip") ? !other.is_string() : !other.is_number());
        if (wrongType) {
          EXPECT_TRUE(error.starts_with("at " + std::string(reader.prefix) + edgePlace + ": expected "))
              << error;
        }
      }
    }
  }
  EXPECT_GT(changes, 500u);
  // Most changes are refused, some read (a name of "1", a position of -1); both must happen.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(read, 0u);
}

// What the JSON library would take without a word is refused by every reader with the reason and
// the place: a NUL byte (the library stops reading there, so what follows was never looked at) and
// a key given twice in one object (the library keeps the last). Lines and columns counted by hand.
TEST(StoredJson, NulBytesAndKeysGivenTwiceAreRefusedByEveryReaderSayingWhere) {
  const std::string lead = "the JSON does not read at ";
  const std::string nul = ": it holds a NUL byte, which JSON never holds";
  const std::string twice = " comes twice in one object, and which of the two was meant is not known";
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"text after a NUL byte", fromLineTwo(std::string(R"("nodes":[],"edges":[]})") + '\0' + "junk"),
       lead + R"(line 2, column 23 (""nodes":[],"edges":[]}\x00"))" + nul},
      {"a NUL byte inside a name",
       fromLineTwo(std::string(R"("nodes":[{"id":1,"kind":"input","name":"a)") + '\0' +
                   R"(b"}],"edges":[]})"),
       lead + R"(line 2, column 42 ("…kind":"input","name":"a\x00"))" + nul},
      {"a top-level key given twice",
       fromLineTwo(R"("nodes":[],"edges":[],"nodes":[{"id":1,"kind":"input"}]})"),
       lead + R"(line 2, column 29 ("…s":[],"edges":[],"nodes""): the key "nodes")" + twice},
      {"a node's id given twice", fromLineTwo(R"("nodes":[{"id":1,"kind":"input","id":2}],"edges":[]})"),
       lead + R"(line 2, column 36 ("…d":1,"kind":"input","id""): the key "id")" + twice},
      {"a parameter given twice",
       fromLineTwo(R"("nodes":[{"id":1,"kind":"effect","plugin":{"id":"p"},"params":{"size":{"type":"A"},)"
                   "\n"
                   R"("size":{"type":"B"}}}],"edges":[]})"),
       lead + R"(line 3, column 6 (""size""): the key "size")" + twice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedByEveryReader(c.text, c.says);
  }
}

TEST(StoredJson, IntegersAtTheEndsOfTheirTypeReadAsWritten) {
  const std::string text = fromLineTwo(
      R"("nodes":[{"id":4294967295,"kind":"effect","plugin":{"id":"p","major":2147483647,"minor":-2147483648},)"
      R"("params":{"size":{"type":"T","keys":[{"t":0,"v":[1],"e":-2147483648}]}}},)"
      R"({"id":4294967294.0,"kind":"effect","plugin":{"id":"q"}}],)"
      R"("edges":[{"from":4294967295,"to":4294967294,"clip":"Source"}]})");
  for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
    SCOPED_TRACE(reader.what);
    std::string error;
    const std::optional<Graph> graph = reader.read(text, &error);
    ASSERT_TRUE(graph) << error;
    ASSERT_EQ(graph->nodes.size(), 2u);
    EXPECT_EQ(graph->nodes[0].plugin.major, 2147483647);
    EXPECT_EQ(graph->nodes[0].plugin.minor, -2147483648);
    EXPECT_EQ(graph->nodes[0].params.at("size").keys.at(0).ease, -2147483648);
    ASSERT_EQ(graph->edges.size(), 1u);
    EXPECT_EQ(graph->nodes[0].id, 4294967295u);
    EXPECT_EQ(graph->nodes[1].id, 4294967294u);
    EXPECT_EQ(graph->edges[0].from, 4294967295u);
    EXPECT_EQ(graph->edges[0].to, 4294967294u);
  }
}

// A text that does not parse is refused with its line and column (characters, not bytes, counted
// by hand here) and no more of it than a short excerpt, however long the line or the number.
TEST(StoredJson, TextsThatDoNotParseSayWhereWithAShortExcerpt) {
  const std::string lead = "the JSON does not read at ";
  const std::string outOfRange = "the number is out of range (numbers reach about ±1.8e308)";
  // Long enough that echoing it whole would be a fault anyone sees, short enough for six readers.
  const std::string digits(100000, '9');
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"a number too large", fromLineTwo(R"("nodes":[],"edges":[],"settings":{"keyLength":1e400}})"),
       lead + R"(line 2, column 47 ("1e400"): )" + outOfRange},
      {"a number too large below zero",
       fromLineTwo(R"("nodes":[],"edges":[],"settings":{"keyLength":-1e400}})"),
       lead + R"(line 2, column 47 ("-1e400"): )" + outOfRange},
      {"a number of 100,000 digits",
       fromLineTwo("\"nodes\":[],\"edges\":[],\n\"settings\":{\"keyLength\":" + digits + "}}"),
       lead + R"(line 3, column 25 ("999999999999999999999999…"): )" + outOfRange},
      {"a word that is no literal, after letters of two bytes",
       fromLineTwo("\"nodes\":[{\"id\":1,\"kind\":\"input\",\"name\":\"Ünd\"},\n"
                   R"({"id":2,"kind":"input","name":"Blür","x":tru}],"edges":[]})"),
       lead + R"(line 3, column 45 ("…,"name":"Blür","x":tru}"): invalid literal)"},
      {"a control character in a name",
       fromLineTwo("\"nodes\":[{\"id\":1,\"kind\":\"input\",\"name\":\"Bl\x01ur\"}],\"edges\":[]}"),
       lead + R"(line 2, column 43 ("…ind":"input","name":"Bl\x01"): invalid string: control character )"
              R"(U+0001 (SOH) must be escaped to \u0001)"},
      {"a line break after 100,000 characters of name",
       fromLineTwo(R"("nodes":[{"id":1,"name":")" + digits + "\n\"}],\"edges\":[]}"),
       lead + R"(line 2, column 100026 ("…99999999999999999999999\x0a"): invalid string: control character )"
              R"(U+000A (LF) must be escaped to \u000A or \n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectRefusedByEveryReader(c.text, c.says);
  }
}

// Every reader of a whole stored text, each with a text of its own that it reads.
struct WholeTextReader {
  const char* what;
  std::string valid;
  std::function<bool(const std::string& text, std::string* error)> read;
  bool says = true;  // the clipboards refuse without a word
};

std::vector<WholeTextReader> wholeTextReaders() {
  const std::string graph =
      R"({"edges":[],"format":"nuvrel.graph","nodes":[{"id":1,"kind":"input","name":"Source"}],"version":1})";
  return {
      {"graph JSON", graph,
       [](const std::string& t, std::string* e) { return graphFromJson(t, e).has_value(); }},
      {"a graph file's JSON", graph,
       [](const std::string& t, std::string* e) { return readStoredGraph(t, e).has_value(); }},
      {"a plain blob", graph,
       [](const std::string& t, std::string* e) {
         return decodeStateBlob("NUVREL1:" + base64Encode(t), e).has_value();
       }},
      {"a compressed blob", graph,
       [](const std::string& t, std::string* e) {
         return decodeStateBlob(testing::referenceForm2(t), e).has_value();
       }},
      {"a recovery record", R"({"graph":)" + graph + R"(,"key":"k","quenmarkRecovery":1})",
       [](const std::string& t, std::string* e) { return recoveryFromJson(t, e).has_value(); }},
      {"pasted nodes",
       R"({"graph":{"edges":[],"format":"nuvrel.graph","nodes":[{"id":3,"kind":"effect","plugin":{"id":"p"}}],)"
       R"("version":1},"quenmarkNodes":1})",
       [](const std::string& t, std::string* e) { return nodesFromClipboard(t, e).has_value(); }, false},
      {"a pasted roto shape",
       R"({"keyLength":0,"params":{"qmRotoShape":{"text":"roto 1 still\n0.000;0.000 0.000 0.000 10.000 0.000 )"
       R"(0.000 0.000 10.000 0.000\n","type":"OfxParamTypeString"}},"quenmarkRoto":1})",
       [](const std::string& t, std::string* e) { return rotoFromClipboard(t, e).has_value(); }, false},
  };
}

// An ASCII text in UTF-16 or UTF-32, code unit by code unit, with the byte-order mark given.
std::string wide(const std::string& ascii, int unit, bool little, const std::string& mark = "") {
  std::string out = mark;
  for (char c : ascii) {
    std::string code(std::size_t(unit), '\0');
    code[little ? 0 : std::size_t(unit - 1)] = c;
    out += code;
  }
  return out;
}

// A text in another encoding reads "invalid literal" to the JSON library; every reader names the
// encoding. A UTF-8 byte-order mark is skipped by every reader alike. A NUL byte and a key given
// twice are refused by each whatever the text around them.
TEST(StoredJson, EveryReaderOfAWholeTextNamesItsEncodingAndRefusesNulBytesAndKeysGivenTwice) {
  const std::string lead = "the JSON does not read: the text is ";
  const std::string tail = ", and a stored JSON text is UTF-8";
  for (const WholeTextReader& reader : wholeTextReaders()) {
    SCOPED_TRACE(reader.what);
    std::string error;
    ASSERT_TRUE(reader.read(reader.valid, &error)) << error;
    EXPECT_TRUE(reader.read("\xEF\xBB\xBF" + reader.valid, &error)) << error;
    const struct {
      const char* what;
      std::string text;
      std::string says;
    } cases[] = {
        {"UTF-16 LE with a mark", wide(reader.valid, 2, true, "\xFF\xFE"),
         lead + "UTF-16 (little-endian, with a byte-order mark)" + tail},
        {"UTF-16 BE with a mark", wide(reader.valid, 2, false, "\xFE\xFF"),
         lead + "UTF-16 (big-endian, with a byte-order mark)" + tail},
        {"UTF-16 LE", wide(reader.valid, 2, true), lead + "UTF-16 (little-endian)" + tail},
        {"UTF-16 BE", wide(reader.valid, 2, false), lead + "UTF-16 (big-endian)" + tail},
        {"UTF-32 LE with a mark", wide(reader.valid, 4, true, std::string("\xFF\xFE\0\0", 4)),
         lead + "UTF-32 (little-endian, with a byte-order mark)" + tail},
        {"UTF-32 BE", wide(reader.valid, 4, false), lead + "UTF-32 (big-endian)" + tail},
        // Every text here is one line of ASCII: the NUL stands one column past its end.
        {"a NUL byte after the text", reader.valid + '\0' + reader.valid,
         "the JSON does not read at line 1, column " + std::to_string(reader.valid.size() + 1) + " (\"…" +
             reader.valid.substr(reader.valid.size() - 23) +
             "\\x00\"): it holds a NUL byte, which JSON never holds"},
        {"a key twice", R"({"dup":1,"dup":2,)" + reader.valid.substr(1),
         R"(the JSON does not read at line 1, column 14 ("{"dup":1,"dup""): the key "dup" comes twice in one )"
         R"(object, and which of the two was meant is not known)"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      error.clear();
      EXPECT_FALSE(reader.read(c.text, &error));
      if (reader.says) {
        EXPECT_EQ(error, c.says);
      }
    }
  }
}

// A text that is none of the program's, or one a newer Zelvo wrote, is said where users read it
// in plain words naming the product, whichever reader refused it; every other reason passes
// through unchanged.
TEST(StoredJsonPlainReasons, EveryReadersNotOneOfOursIsSaidWithTheProductsName) {
  const auto graphReason = [](const std::string& json) {
    std::string error;
    EXPECT_FALSE(graphFromJson(json, &error));
    return error;
  };
  const auto blobReason = [](const std::string& blob) {
    std::string error;
    EXPECT_FALSE(decodeStateBlob(blob, &error));
    return error;
  };
  const auto recoveryReason = [](const std::string& text) {
    std::string error;
    EXPECT_FALSE(recoveryFromJson(text, &error));
    return error;
  };
  const struct {
    const char* what;
    std::string reason;  // as the reader gives it
    std::string plain;   // empty: the reason as it is
  } cases[] = {
      {"graph JSON without its format", graphReason(R"({"version":1,"nodes":[],"edges":[]})"),
       "not a Zelvo graph"},
      {"graph JSON that is an array", graphReason("[]"), "not a Zelvo graph"},
      {"graph JSON of a newer format", graphReason(R"({"format":"nuvrel.graph","version":2})"),
       "the graph was saved by a newer Zelvo (format v2)"},
      {"a blob with the magic in lower case", blobReason("nuvrel1:e30="), "not a Zelvo graph blob"},
      {"a blob holding {}", blobReason("NUVREL1:" + base64Encode("{}")), "not a Zelvo graph"},
      {"a recovery file that is an array", recoveryReason("[]"), "not a Zelvo recovery file"},
      {"a recovery file without its key", recoveryReason(R"({"key":"k"})"), "not a Zelvo recovery file"},
      {"a recovery file nested too deeply", recoveryReason(std::string(65, '[') + std::string(65, ']')),
       "not a Zelvo recovery file (nested too deeply)"},
      {"a recovery record whose graph has no format",
       recoveryReason(R"({"quenmarkRecovery":1,"key":"k","graph":{"nodes":[]}})"), "not a Zelvo graph"},
      {"a recovery file of a newer Zelvo", recoveryReason(R"({"quenmarkRecovery":2})"),
       "recovery file written by a newer Zelvo"},
      {"a reason of another kind", graphReason(R"({"format":"nuvrel.graph","version":1,"nodes":4})"), ""},
      {"a reason that only mentions the magic", "the blob \"not an NUVREL graph\" is cut short", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plainReaderReason(c.reason), c.plain.empty() ? c.reason : c.plain) << c.reason;
  }
}

}  // namespace
}  // namespace nuvrel
