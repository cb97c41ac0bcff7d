#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// Runs `text` through every reader: each refuses it, and each that gives a reason gives `says`.
void expectRefusedByEveryReader(const std::string& text, const std::string& says) {
  for (const testing::StoredGraphReader& reader : testing::storedGraphReaders()) {
    SCOPED_TRACE(reader.what);
    std::string error;
    EXPECT_FALSE(reader.read(text, &error)) << text.substr(0, 200);
    if (reader.says) {
      EXPECT_EQ(error, says);
    }
  }
}

// Ids beyond 32 bits once wrapped onto others: an edge to 4294967299 fed node 3, and -4294967293
// was node 3 too. Every integer is refused outside the type it is kept in, naming its place; the
// numbers of each range are the types' own (2^32 - 1, 2^31 - 1, 2^63 - 1).
TEST(StoredJson, IntegersOutsideTheirTypeAreRefusedByEveryReaderNamingThePlace) {
  const std::string ids = "outside the range 0 to 4294967295";
  const std::string int32s = "outside the range -2147483648 to 2147483647";
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      {"an edge to 2^32 + 3", twoNodes("3", "4", R"([{"from":3,"to":4294967299,"clip":"Source"}])"),
       "edges[0].to is 4294967299, " + ids},
      {"an edge from 2^32 + 3", twoNodes("3", "4", R"([{"from":4294967299,"to":4,"clip":"Source"}])"),
       "edges[0].from is 4294967299, " + ids},
      {"a node of id 3 - 2^32", twoNodes("1", "-4294967293"), "nodes[1].id is -4294967293, " + ids},
      {"a node of id -1", twoNodes("-1", "2"), "nodes[0].id is -1, " + ids},
      {"nodes 3 and 2^32 + 3", twoNodes("3", "4294967299"), "nodes[1].id is 4294967299, " + ids},
      {"an id of 2^32 written as a fraction", twoNodes("4294967296.0", "2"),
       "nodes[0].id is 4294967296.0, " + ids},
      {"an id of 2^64", twoNodes("18446744073709551616", "2"),
       "nodes[0].id is 1.8446744073709552e+19, " + ids},
      {"a plug-in version of 2^31", effectWith(R"(,"major":2147483648)"),
       "nodes[0].plugin.major is 2147483648, " + int32s},
      {"a plug-in version below -2^31", effectWith(R"(,"minor":-2147483649)"),
       "nodes[0].plugin.minor is -2147483649, " + int32s},
      {"a key's ease of 2^32 + 1",
       effectWith(
           "", R"(,"params":{"size":{"type":"T","keys":[{"t":0,"v":[1]},{"t":1,"v":[2],"e":4294967297}]}})"),
       R"(nodes[0].params["size"].keys[1].e is 4294967297, )" + int32s},
      {"a format version of 2^63",
       R"({"format":"nuvrel.graph","version":9223372036854775808,"nodes":[],"edges":[]})",
       "version is 9223372036854775808, outside the range -9223372036854775808 to 9223372036854775807"},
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
      R"({"id":4294967294.9,"kind":"effect","plugin":{"id":"q"}}],)"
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

}  // namespace
}  // namespace nuvrel
