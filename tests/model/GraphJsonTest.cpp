/*
 * Checks how a Graph becomes JSON text and is read back: the exact text written, the refusals with
 * their full sentences, the defaults filled in on reading, and two repairs made while reading.
 * Many of the tests are tables of cases that build a small document with doc or effectDoc, pass it
 * through readOk or readError, and compare the outcome. The write tests look at graphJson,
 * paramToJson or graphToJson directly, while the round trips hand the written text to
 * graphFromJson. Texts are compared literally, so a change of wording, member order or number
 * format in the engine shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/model/GraphJson.h"
#include "engine/model/StoredJson.h"
#include "tests/model/CommaLocale.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace {

using nlohmann::json;
using testing::effectNode;
using testing::makeNode;

// JSON has no form for infinities or NaN. These two let the write tests see what takes their
// place.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The members stand in alphabetical order because nlohmann::json keeps object members sorted by
// key. Positions are floating-point numbers and keep their ".0", while ids and versions are
// integers and have none.
const char* kFilterText =
    R"({"edges":[{"clip":"Source","from":1,"to":2}],"format":"nuvrel.graph","nodes":[{"id":1,"kind":"input",)"
    R"("name":"Source","pos":[0.0,0.0]},{"id":2,"kind":"output","name":"Output","pos":[400.0,0.0]}],)"
    R"("settings":{"backend":"cpu"},"version":1})";

// Two inputs meet in effect 3, told apart by the clip name on their edges. Only the effect carries
// "bypass", "context", "params" and "plugin"; input and output nodes are written without them.
const char* kCompositeText =
    R"({"edges":[{"clip":"Source","from":1,"to":3},{"clip":"Foreground","from":2,"to":3},)"
    R"({"clip":"Source","from":3,"to":4}],"format":"nuvrel.graph","nodes":[)"
    R"({"id":1,"kind":"input","name":"Background","pos":[0.0,0.0]},)"
    R"({"id":2,"kind":"input","name":"Foreground","pos":[0.0,140.0]},)"
    R"({"bypass":false,"context":"","id":3,"kind":"effect","name":"Merge","params":{},)"
    R"("plugin":{"grouping":"Quenmark","id":"com.quenmark.Merge","label":"Merge","major":1,"minor":0},)"
    R"("pos":[260.0,0.0]},{"id":4,"kind":"output","name":"Output","pos":[520.0,0.0]}],)"
    R"("settings":{"backend":"cpu"},"version":1})";

// Reads a text that must be refused and returns the sentence given for it. The starting value
// makes a refusal that sets no sentence visible: the comparison then shows "untouched". EXPECT is
// used because gtest's ASSERT macros need a function returning void.
std::string readError(const std::string& text) {
  std::string error = "untouched";
  EXPECT_FALSE(graphFromJson(text, &error).has_value()) << text;
  return error;
}

// Reads a text that must be accepted. On a refusal the failure is recorded with the reader's
// sentence and the text, and an empty Graph is returned in place of the missing one.
Graph readOk(const std::string& text) {
  std::string error;
  std::optional<Graph> g = graphFromJson(text, &error);
  EXPECT_TRUE(g.has_value()) << error << "\n" << text;
  return g ? *g : Graph{};
}

// A version-1 document with the given node and edge arrays and optional extra members.
std::string doc(const std::string& nodes, const std::string& edges = "[]", const std::string& extra = "") {
  // The extra text goes in right after the edges array, so it must bring its own leading comma, as
  // in ,"settings":{}. With the defaults and "[]" for the nodes the result is 59 characters long,
  // which the column numbers expected further down depend on.
  return R"({"format":"nuvrel.graph","version":1,"nodes":)" + nodes + R"(,"edges":)" + edges + extra + "}";
}

// One effect node with just the members an effect cannot do without. Further members are spliced
// in before the closing brace and so also start with a comma; errors in them are reported under
// nodes[0], since the path uses the position and not the id 3.
std::string effectDoc(const std::string& members) {
  return doc(R"([{"id":3,"kind":"effect","plugin":{"id":"org.example.Fx"})" + members + "}]");
}

ParamValue param(std::string type, std::vector<double> values, std::string text = {},
                 std::vector<Keyframe> keys = {}) {
  return ParamValue{std::move(type), std::move(values), std::move(text), std::move(keys)};
}

// An indent of -1 puts the whole document on one line, which lets it be compared with the
// constants character by character.
TEST(GraphJsonWrite, DefaultGraphsCompact) {
  EXPECT_EQ(graphToJson(Graph::makeFilterGraph(), -1), kFilterText);
  EXPECT_EQ(graphToJson(Graph::makeCompositeGraph(), -1), kCompositeText);
}

// The layout is pinned by its first characters only, and the content by parsing, so that the check
// doesn't depend on how every inner line is indented.
TEST(GraphJsonWrite, IndentPutsOneMemberPerLine) {
  std::string text = graphToJson(Graph::makeFilterGraph(), 2);
  EXPECT_EQ(text.substr(0, 15), "{\n  \"edges\": [\n");
  EXPECT_EQ(json::parse(text), json::parse(kFilterText));
  // An indent of 0 is not the same as -1: it still breaks lines but adds no leading spaces.
  EXPECT_EQ(graphToJson(Graph::makeFilterGraph(), 0).substr(0, 10), "{\n\"edges\":");
}

// Empty parts of a parameter are left out: no "value" without numbers, no "text" for an empty
// string, no "keys" without keyframes. Inside a key, "t" and "v" are written even when "v" is
// empty, because the reader refuses a key lacking either, while "e" is left out when the ease is
// 0. NaN and both infinities become 0.0, in values, key times and key values alike.
TEST(GraphJsonWrite, ParameterForms) {
  struct Case {
    ParamValue param;
    const char* expected;
  } cases[] = {
      {param("OfxParamTypeDouble", {}), R"({"type":"OfxParamTypeDouble"})"},
      {param("OfxParamTypeDouble", {1.5, -2.0}), R"({"type":"OfxParamTypeDouble","value":[1.5,-2.0]})"},
      {param("OfxParamTypeString", {}, "hi"), R"({"text":"hi","type":"OfxParamTypeString"})"},
      {param("OfxParamTypeDouble", {kNaN, kInf, -kInf}),
       R"({"type":"OfxParamTypeDouble","value":[0.0,0.0,0.0]})"},
      {param("OfxParamTypeDouble", {1}, "",
             {Keyframe{2, {3}, 0}, Keyframe{kNaN, {}, 3}, Keyframe{4.25, {kInf}, -9}}),
       R"({"keys":[{"t":2.0,"v":[3.0]},{"e":3,"t":0.0,"v":[]},{"e":-9,"t":4.25,"v":[0.0]}],"type":"OfxParamTypeDouble","value":[1.0]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(paramToJson(c.param).dump(), c.expected);
}

// An effect is written with its plugin reference, context and bypass flag, and with an empty
// "params" object when it has no parameters. A negative major version passes through unchanged, as
// the field is signed.
TEST(GraphJsonWrite, EffectNodeMembersAndNonFinitePositions) {
  Graph g;
  Node fx = effectNode(7, "org.example.Fx");
  fx.name = "Fx";
  fx.plugin = PluginRef{"org.example.Fx", -2, 3, "Effect", "Group"};
  fx.context = "OfxImageEffectContextGeneral";
  fx.bypass = true;
  // The writer must replace these, since the reader wants numbers or nulls in "pos"; both come out
  // as 0.0.
  fx.x = std::numeric_limits<float>::quiet_NaN();
  fx.y = -std::numeric_limits<float>::infinity();
  g.nodes.push_back(fx);
  EXPECT_EQ(
      graphJson(g)["nodes"][0].dump(),
      R"({"bypass":true,"context":"OfxImageEffectContextGeneral","id":7,"kind":"effect","name":"Fx",)"
      R"("params":{},"plugin":{"grouping":"Group","id":"org.example.Fx","label":"Effect","major":-2,"minor":3},)"
      R"("pos":[0.0,0.0]})");
  // A kind value outside the three is written as an effect, with the members an effect needs.
  g.nodes[0].kind = static_cast<NodeKind>(9);
  std::optional<Graph> back = graphFromJson(graphToJson(g, -1));
  // Stops the test on a refusal, because the lines below look inside the optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nodes[0].kind, NodeKind::Effect);
  EXPECT_EQ(back->nodes[0].plugin, fx.plugin);
}

// "backend" is written in each case, the other settings only when they say something. The key
// length must pass a test that 0, -3 and NaN fail but infinity passes; infinity then goes through
// the same replacement as other non-finite numbers and comes out as 0.0. The anchor depends on its
// flag alone: filled in without the flag, it is not written.
TEST(GraphJsonWrite, SettingsOnlyWhenSet) {
  struct Case {
    // Applied to the settings of a fresh Graph, so each case names just what differs from the
    // defaults.
    std::function<void(GraphSettings&)> set;
    const char* expected;
  } cases[] = {
      {[](GraphSettings&) {}, R"({"backend":"cpu"})"},
      {[](GraphSettings& s) { s.keyLength = 0; }, R"({"backend":"cpu"})"},
      {[](GraphSettings& s) { s.keyLength = -3; }, R"({"backend":"cpu"})"},
      {[](GraphSettings& s) { s.keyLength = kNaN; }, R"({"backend":"cpu"})"},
      {[](GraphSettings& s) { s.keyLength = kInf; }, R"({"backend":"cpu","keyLength":0.0})"},
      {[](GraphSettings& s) { s.keyLength = 120; }, R"({"backend":"cpu","keyLength":120.0})"},
      {[](GraphSettings& s) { s.forceRealtime = true; }, R"({"backend":"cpu","forceRealtime":true})"},
      {[](GraphSettings& s) {
         s.anchor = {"A001", 12.5};
       },
       R"({"backend":"cpu"})"},
      {[](GraphSettings& s) {
         // With the flag set the anchor is written even though its frame is NaN; the frame becomes
         // 0.0 and the source is kept.
         s.anchored = true;
         s.anchor = {"A001", kNaN};
         s.backend = "metal";
       },
       R"({"anchor":{"frame":0.0,"source":"A001"},"backend":"metal"})"},
  };
  for (const Case& c : cases) {
    Graph g;
    c.set(g.settings);
    EXPECT_EQ(graphJson(g)["settings"].dump(), c.expected);
  }
}

// Names can hold arbitrary bytes, but JSON text must be valid UTF-8. A bad byte is replaced rather
// than making the whole write fail.
TEST(GraphJsonWrite, TextIsUtf8WithInvalidBytesReplaced) {
  Graph g = Graph::makeFilterGraph();
  // The literal is split before the "e" because a hex escape takes in as many hex digits as
  // follow: "\x9fe" would be read as one escape that does not fit a char.
  g.nodes[0].name =
      "Gr\xc3\xbc\xc3\x9f"
      "e";  // valid UTF-8 stays as it is
  // Split for the same reason, as the "b" of "byte" is a hex digit too.
  g.nodes[1].name =
      "bad\xff"
      "byte";  // 0xff never occurs in UTF-8
  std::string text = graphToJson(g, -1);
  EXPECT_NE(text.find("\"name\":\"Gr\xc3\xbc\xc3\x9f"
                      "e\""),
            std::string::npos);
  // The three bytes ef bf bd are U+FFFD, the Unicode replacement character, standing where the
  // single byte ff was.
  EXPECT_NE(text.find("\"name\":\"bad\xef\xbf\xbd"
                      "byte\""),
            std::string::npos);
  std::optional<Graph> back = graphFromJson(text);
  ASSERT_TRUE(back);
  // Only the first name can be compared with the original; the second was changed by the
  // replacement when it was written.
  EXPECT_EQ(back->nodes[0].name, g.nodes[0].name);
}

// A graph that differs from the defaults in many places, so that a member dropped by the writer or
// the reader makes a round trip fail.
Graph richGraph() {
  Graph g = Graph::makeCompositeGraph();
  // This refers into the node vector, so no node may be added while it is in use. Index 2 is the
  // effect with id 3.
  Node& merge = g.nodes[2];
  // One key has an ease and the other has 0, which covers both the written and the omitted "e".
  merge.params["mix"] =
      param("OfxParamTypeDouble", {0.25}, "", {Keyframe{0, {0}, 2}, Keyframe{48.5, {1}, 0}});
  // The line break has to be escaped in the JSON string and come back as a real one.
  merge.params["qmRotoShape"] = param("OfxParamTypeString", {}, "roto 2\n1 2 3");
  merge.params["mode"] = param("OfxParamTypeChoice", {3});
  // 0.1 has no exact binary form and 1e-300 is far below what a float can hold, so both come back
  // equal only if values are written with enough digits and read as doubles.
  merge.params["centre"] = param("OfxParamTypeDouble2D", {0.1, 1e-300});
  merge.context = "OfxImageEffectContextGeneral";
  merge.plugin.minor = 7;
  // Both positions are exact in binary, so they print as 12.75 and -3.5 after widening to double.
  // A float such as 0.1f would print with a long tail, and the search for the text in the locale
  // test relies on the short form.
  merge.x = 12.75f;
  merge.y = -3.5f;
  g.settings = GraphSettings{"metal", 240, true, {"A001_C002", 86400.5}, true};
  // The next id is not part of the written text; the reader works it out as one more than the
  // largest id. The nodes go up to 4, so 5 is the value that comes back.
  g.nextId = 5;
  return g;
}

TEST(GraphJsonRoundTrip, WhatIsWrittenReadsBackTheSame) {
  Graph g = richGraph();
  // One line, line breaks without spaces, and indented: white space must make no difference to
  // what is read.
  for (int indent : {-1, 0, 4}) {
    std::optional<Graph> back = graphFromJson(graphToJson(g, indent));
    ASSERT_TRUE(back) << indent;
    EXPECT_TRUE(back->sameAs(g)) << indent;
  }
}

// Documents from outside, read once, must write a text that reads back as the same graph.
TEST(GraphJsonRoundTrip, WhatIsAcceptedFromOutsideReadsBackTheSame) {
  // These texts are accepted but not in the form the writer uses, so the first read has to settle
  // them. A key length of -5.0 shows why: kept as -5 it would be left out on writing and come back
  // as 0, a different graph. Read as 0 at once, it is 0 both times. The others try negative zero,
  // an anchor without a source, and whole numbers written as 1.0 or 1e0.
  const std::string texts[] = {
      doc("[]", "[]", R"(,"settings":{"keyLength":-5.0})"),
      doc("[]", "[]", R"(,"settings":{"keyLength":-0.0})"),
      doc("[]", "[]", R"(,"settings":{"keyLength":24.5,"anchor":{"frame":-3}})"),
      R"({"format":"nuvrel.graph","version":1.0,"nodes":[],"edges":[]})",
      doc(R"([{"id":1e0,"kind":"input"},{"id":2.0,"kind":"output"}])",
          R"([{"from":1,"to":2,"clip":"Source"}])"),
  };
  for (const std::string& text : texts) {
    const Graph first = readOk(text);
    std::optional<Graph> again = graphFromJson(graphToJson(first, -1));
    ASSERT_TRUE(again) << text;
    EXPECT_TRUE(again->sameAs(first)) << text << "\nwrote " << graphToJson(first, -1);
  }
}

// C library functions such as strtod and printf follow the decimal point of the current locale.
// Under a comma locale they would write 12,75, which splits one JSON number into two, or stop
// reading 2.5 at the point.
TEST(GraphJsonRoundTrip, NumbersIgnoreACommaDecimalLocale) {
  testing::CommaLocale comma;
  // Not every machine has such a locale installed. Without one the test would pass without
  // checking anything, so it is reported as skipped.
  if (!comma.active()) GTEST_SKIP() << testing::CommaLocale::missing();
  Graph g = richGraph();
  std::string text = graphToJson(g, -1);
  // The text is checked as well as the round trip, since a writer and a reader that both used
  // commas could agree with each other and still produce a wrong file.
  EXPECT_NE(text.find("\"pos\":[12.75,-3.5]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"value\":[0.25]"), std::string::npos) << text;
  std::optional<Graph> back = graphFromJson(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sameAs(g));
  // Reads a text not made by the writer, so the reader is also checked on its own.
  Graph read = readOk(doc(R"([{"id":1,"kind":"input","pos":[2.5,-0.125]}])"));
  ASSERT_EQ(read.nodes.size(), 1u);
  EXPECT_EQ(read.nodes[0].x, 2.5f);
  EXPECT_EQ(read.nodes[0].y, -0.125f);
}

// Each row is a document that must be refused, with the complete sentence. The rows go from the
// outermost checks inwards: format and version, the containers, node members, parameters and keys,
// edges, settings, and last text that is not valid JSON. A missing "format" or another format name
// means the text is no graph at all, while a "format" that is no string is reported as a type
// error.
TEST(GraphJsonRead, Refusals) {
  // The ranges of the three integer types, as their limits are.
  const std::string ids = "a whole number from 0 to 4294967295";
  // Signed 32-bit numbers are used for the plugin versions and for the ease of a key; ids are
  // unsigned.
  const std::string int32s = "a whole number from -2147483648 to 2147483647";
  // The format version is read with the widest range, so a large version is still recognised as
  // newer and not refused for its size. 17.0 counts as whole and is reported as v17.
  const std::string int64s = "a whole number from -9223372036854775808 to 9223372036854775807";
  // A sentence gives the path, what was expected, and what was found with its value. Array
  // elements appear as [0], plain names after a dot, and other names quoted in brackets. Quoted
  // names and kinds stop at 80 bytes and then give the full length: 79 letters followed by a
  // two-byte character make 81 bytes, and cutting at 80 would split that character, so only the 79
  // letters are shown.
  struct Case {
    // Held as std::string because many rows are put together by doc and effectDoc or contain long
    // runs of one letter.
    std::string text;
    // For text that does not parse, the excerpt ends at the character where reading stopped and
    // goes back at most 24 characters, with a leading ellipsis if more came before. The column
    // counts from 1: the document made by doc("[]") has 59 characters, so the x after a space is
    // at column 61. A number out of range is placed at its first character instead, column 84 for
    // 1e999.
    std::string expected;
  } cases[] = {
      {"[]", "not an NUVREL graph"},
      {"7", "not an NUVREL graph"},
      {R"({"version":1,"nodes":[],"edges":[]})", "not an NUVREL graph"},
      {R"({"format":"nuvrel.graf","version":1,"nodes":[],"edges":[]})", "not an NUVREL graph"},
      {R"({"format":3,"version":1,"nodes":[],"edges":[]})",
       "at format: expected a string, found a number (3)"},
      {R"({"format":"nuvrel.graph","version":2,"nodes":[],"edges":[]})",
       "graph was saved by a newer NUVREL (format v2)"},
      {R"({"format":"nuvrel.graph","version":17.0,"nodes":[],"edges":[]})",
       "graph was saved by a newer NUVREL (format v17)"},
      // A format version is a whole number: 1.5 is no version that was ever written.
      {R"({"format":"nuvrel.graph","version":1.5,"nodes":[],"edges":[]})",
       "at version: expected " + int64s + ", found a number (1.5)"},
      {R"({"format":"nuvrel.graph","version":true,"nodes":[],"edges":[]})",
       "at version: expected " + int64s + ", found a boolean (true)"},
      {R"({"format":"nuvrel.graph","version":1e300,"nodes":[],"edges":[]})",
       "at version: expected " + int64s + ", found a number (1e+300)"},
      {R"({"format":"nuvrel.graph","nodes":[],"edges":[]})",
       "at version: expected " + int64s + ", found nothing"},
      {R"({"format":"nuvrel.graph","version":"1","nodes":[],"edges":[]})",
       "at version: expected " + int64s + R"(, found a string ("1"))"},
      {R"({"format":"nuvrel.graph","version":1,"edges":[]})",
       "at nodes: expected an array or an object, found nothing"},
      {R"({"format":"nuvrel.graph","version":1,"nodes":[]})",
       "at edges: expected an array or an object, found nothing"},
      // Anything else the library would walk as one element, or as none.
      {R"({"format":"nuvrel.graph","version":1,"nodes":5,"edges":[]})",
       "at nodes: expected an array or an object, found a number (5)"},
      {R"({"format":"nuvrel.graph","version":1,"nodes":null,"edges":[]})",
       "at nodes: expected an array or an object, found null"},
      {R"({"format":"nuvrel.graph","version":1,"nodes":[],"edges":"x"})",
       R"(at edges: expected an array or an object, found a string ("x"))"},
      {doc(R"([{"id":1,"kind":"Input"}])"),
       R"(at nodes[0].kind: unknown node kind 'Input'; expected "input", "output" or "effect")"},
      {doc(R"([{"id":1,"kind":""}])"),
       R"(at nodes[0].kind: unknown node kind ''; expected "input", "output" or "effect")"},
      // A long kind is quoted as its start, cut before a character the limit would split.
      {doc(R"([{"id":1,"kind":")" + std::string(79, 'k') + "\xc3\xa9" + R"("}])"),
       "at nodes[0].kind: unknown node kind '" + std::string(79, 'k') +
           R"(…' (81 bytes); expected "input", "output" or "effect")"},
      {doc(R"([{"id":1,"kind":7}])"), "at nodes[0].kind: expected a string, found a number (7)"},
      {doc(R"([{"kind":"input"}])"), "at nodes[0].id: expected " + ids + ", found nothing"},
      {doc(R"([{"id":"1","kind":"input"}])"),
       "at nodes[0].id: expected " + ids + R"(, found a string ("1"))"},
      // Ids are whole numbers: 3.5 is neither node 3 nor node 4, and true is no id at all.
      {doc(R"([{"id":3.5,"kind":"input"}])"), "at nodes[0].id: expected " + ids + ", found a number (3.5)"},
      {doc(R"([{"id":true,"kind":"input"}])"),
       "at nodes[0].id: expected " + ids + ", found a boolean (true)"},
      {doc(R"([{"id":1,"kind":"input","pos":[5]}])"),
       "at nodes[0].pos[1]: expected a number or null, found nothing (the array has 1 element)"},
      {doc(R"([{"id":1,"kind":"input","pos":[]}])"),
       "at nodes[0].pos[0]: expected a number or null, found nothing (the array has 0 elements)"},
      {doc(R"([{"id":1,"kind":"input","pos":{"x":1}}])"),
       "at nodes[0].pos: expected an array, found an object"},
      {doc(R"([{"id":1,"kind":"input","pos":["a",1]}])"),
       R"(at nodes[0].pos[0]: expected a number or null, found a string ("a"))"},
      {doc(R"([{"id":1,"kind":"input","name":4}])"),
       "at nodes[0].name: expected a string, found a number (4)"},
      {doc(R"([{"id":1,"kind":"effect"}])"), "at nodes[0].plugin: expected an object, found nothing"},
      {doc(R"([{"id":1,"kind":"effect","plugin":"com.quenmark.Blur"}])"),
       R"(at nodes[0].plugin: expected an object, found a string ("com.quenmark.Blur"))"},
      {doc(R"([{"id":1,"kind":"effect","plugin":{"id":"p","major":"1"}}])"),
       "at nodes[0].plugin.major: expected " + int32s + R"(, found a string ("1"))"},
      {doc(R"([{"id":1,"kind":"effect","plugin":{"id":"p"},"bypass":1}])"),
       "at nodes[0].bypass: expected a boolean (true or false), found a number (1)"},
      {effectDoc(R"(,"params":{"a":{"value":[1]}})"),
       "at nodes[0].params.a.type: expected a string, found nothing"},
      {effectDoc(R"(,"params":{"a":3})"), "at nodes[0].params.a: expected an object, found a number (3)"},
      {effectDoc(R"(,"params":"a")"),
       R"(at nodes[0].params: expected an object or an array, found a string ("a"))"},
      {effectDoc(R"(,"params":{"size":{"type":"T","value":[1,"big"]}})"),
       R"(at nodes[0].params.size.value[1]: expected a number or null, found a string ("big"))"},
      // A name that is no plain word is quoted, and only a short excerpt of a long one.
      {effectDoc(R"(,"params":{"a b":{"type":"T","value":true}})"),
       R"(at nodes[0].params["a b"].value: expected an array, found a boolean (true))"},
      {effectDoc(R"(,"params":{")" + std::string(1000, 'n') + R"(":{"type":1}})"),
       R"(at nodes[0].params[")" + std::string(80, 'n') +
           R"(…" (1000 bytes)].type: expected a string, found a number (1))"},
      {effectDoc(R"(,"params":[{"type":"A"},{"type":"B","text":2}])"),
       "at nodes[0].params[1].text: expected a string, found a number (2)"},
      {effectDoc(R"(,"params":{"a":{"type":"T","keys":[{"v":[]}]}})"),
       "at nodes[0].params.a.keys[0].t: expected a number or null, found nothing"},
      {effectDoc(R"(,"params":{"a":{"type":"T","keys":[{"t":1}]}})"),
       "at nodes[0].params.a.keys[0].v: expected an array, found nothing"},
      {effectDoc(R"(,"params":{"a":{"type":"T","keys":[{"t":false,"v":[]}]}})"),
       "at nodes[0].params.a.keys[0].t: expected a number or null, found a boolean (false)"},
      {effectDoc(R"(,"params":{"a":{"type":"T","keys":[{"t":0,"v":[],"e":1.5}]}})"),
       "at nodes[0].params.a.keys[0].e: expected " + int32s + ", found a number (1.5)"},
      {effectDoc(R"(,"params":{"a":{"type":"T","keys":{"t":0}}})"),
       "at nodes[0].params.a.keys: expected an array, found an object"},
      {doc("[]", R"([{"from":1,"to":2}])"), "at edges[0].clip: expected a string, found nothing"},
      {doc("[]", R"([{"from":1,"clip":"Source"}])"), "at edges[0].to: expected " + ids + ", found nothing"},
      {doc("[]", R"({"first":{"from":1,"to":2.5,"clip":"Source"}})"),
       "at edges.first.to: expected " + ids + ", found a number (2.5)"},
      {doc("[]", "[]", R"(,"settings":{"keyLength":"long"})"),
       R"(at settings.keyLength: expected a number or null, found a string ("long"))"},
      {doc("[]", "[]", R"(,"settings":{"forceRealtime":1})"),
       "at settings.forceRealtime: expected a boolean (true or false), found a number (1)"},
      {doc("[]", "[]", R"(,"settings":[])"), "at settings: expected an object, found an array"},
      {doc("[]", "[]", R"(,"settings":{"anchor":{"frame":"0"}})"),
       R"(at settings.anchor.frame: expected a number or null, found a string ("0"))"},
      {doc("[]", "[]", R"(,"settings":{"anchor":4})"),
       "at settings.anchor: expected an object, found a number (4)"},
      // Where the text stops reading, with the end of its line up to there (counted by hand).
      {R"({"format":"nuvrel.graph","version":1,"nodes":[],"edges":[],})",
       R"(the JSON does not read at line 1, column 60 ("…,"nodes":[],"edges":[],}"): unexpected '}'; expected )"
       R"(string literal)"},
      {R"({"format":"nuvrel.graph", /* note */ "version":1,"nodes":[],"edges":[]})",
       R"(the JSON does not read at line 1, column 27 ("…ormat":"nuvrel.graph", /"): invalid literal; expected )"
       R"(string literal)"},
      {doc("[]") + " x",
       R"(the JSON does not read at line 1, column 61 ("…"nodes":[],"edges":[]} x"): invalid literal; expected end )"
       R"(of input)"},
      {"",
       R"(the JSON does not read at line 1, column 1 (""): unexpected end of input; expected '[', '{', or a )"
       R"(literal)"},
      {doc("[]", "[]", R"(,"settings":{"keyLength":1e999})"),
       R"(the JSON does not read at line 1, column 84 ("1e999"): the number is out of range (numbers reach about )"
       R"(±1.8e308))"},
      {doc(R"([[{"id":1,"kind":"input"}]])"), "at nodes[0]: expected an object, found an array"},
      {doc("[]", "[7]"), "at edges[0]: expected an object, found a number (7)"},
      // Nodes given as an object are named by their keys, not by a count.
      {R"({"format":"nuvrel.graph","version":1,"nodes":{"a":1},"edges":[]})",
       "at nodes.a: expected an object, found a number (1)"},
      // A byte-order mark is skipped: what follows it is read, and counted from column 1.
      {"\xEF\xBB\xBFx", R"(the JSON does not read at line 1, column 1 ("x"): invalid literal)"},
  };
  // Shows the text of a failing row, since the same loop line reports for all of them.
  for (const Case& c : cases) EXPECT_EQ(readError(c.text), c.expected) << c.text;
}

// A caller may pass a string that already holds something; it is written only on a refusal.
TEST(GraphJsonRead, SuccessLeavesTheErrorTextAlone) {
  std::string error = "earlier text";
  ASSERT_TRUE(graphFromJson(kFilterText, &error));
  EXPECT_EQ(error, "earlier text");
  // Leaving out the error pointer must be allowed, and must not turn a refusal into an acceptance.
  EXPECT_FALSE(graphFromJson("{}"));  // no out-parameter: still refused
}

// The counterpart of the refusals: documents that are incomplete or unusual but accepted, each
// with a check of what the graph then holds. In general a missing optional member takes its
// default, and null stands for 0 where a number is expected.
TEST(GraphJsonRead, DefaultsAndTolerances) {
  struct Case {
    const char* what;
    std::string text;
    // Receives the graph already read, so a check only states what it should contain.
    std::function<void(const Graph&)> check;
  } cases[] = {
      {"version 0 and no settings", R"({"format":"nuvrel.graph","version":0,"nodes":[],"edges":[]})",
       [](const Graph& g) {
         EXPECT_EQ(g.settings.backend, "cpu");
         EXPECT_FALSE(g.settings.anchored);
         // With no nodes the next id starts at 1.
         EXPECT_EQ(g.nextId, 1u);
       }},
      {"settings without backend", doc("[]", "[]", R"(,"settings":{"keyLength":null})"),
       [](const Graph& g) {
         EXPECT_EQ(g.settings.backend, "cpu");
         EXPECT_EQ(g.settings.keyLength, 0.0);
       }},
      {"empty anchor", doc("[]", "[]", R"(,"settings":{"anchor":{}})"),
       [](const Graph& g) {
         // The presence of the "anchor" member sets the flag, even when the object is empty; its
         // source and frame then take their defaults.
         EXPECT_TRUE(g.settings.anchored);
         EXPECT_EQ(g.settings.anchor.source, "");
         EXPECT_EQ(g.settings.anchor.frame, 0.0);
       }},
      {"null and missing positions",
       doc(R"([{"id":1,"kind":"input","pos":[null,3]},{"id":2,"kind":"output"}])"),
       [](const Graph& g) {
         // A null coordinate reads as 0 and leaves the other one as given. A missing "pos" is fine
         // too, unlike a "pos" with too few elements, which is refused.
         EXPECT_EQ(g.nodes[0].x, 0.0f);
         EXPECT_EQ(g.nodes[0].y, 3.0f);
         EXPECT_EQ(g.nodes[1].x, 0.0f);
         EXPECT_EQ(g.nodes[1].name, "");
       }},
      {"positions beyond a float stay finite", doc(R"([{"id":1,"kind":"input","pos":[1e300,-1e300]}])"),
       [](const Graph& g) {
         // Converting a double outside the range of float is undefined in C++, so the reader has
         // to limit the value first. 1e300 becomes the largest float, about 3.4e38, with the sign
         // kept.
         EXPECT_EQ(g.nodes[0].x, std::numeric_limits<float>::max());
         EXPECT_EQ(g.nodes[0].y, -std::numeric_limits<float>::max());
       }},
      {"input nodes ignore effect members",
       doc(R"([{"id":1,"kind":"input","plugin":{"id":"x"},"params":{"a":{"type":"T"}},"bypass":true,"context":"c"}])"),
       [](const Graph& g) {
         // The members are present in the text but dropped, so an input node never carries plugin
         // data into the graph.
         EXPECT_EQ(g.nodes[0].plugin, PluginRef{});
         EXPECT_TRUE(g.nodes[0].params.empty());
         EXPECT_FALSE(g.nodes[0].bypass);
         EXPECT_EQ(g.nodes[0].context, "");
       }},
      {"whole numbers written with a fraction of zero",
       doc(R"([{"id":7.0,"kind":"effect","plugin":{"id":"p","major":1e1,"minor":-2.0},)"
           R"("params":{"a":{"type":"T","keys":[{"t":null,"v":[null,2],"e":3.0}]}}}])",
           R"([{"from":4294967295.0,"to":4294967295,"clip":"Source"}])"),
       [](const Graph& g) {
         // 7.0, 1e1 and -2.0 are whole in value, however they are written, and are accepted as
         // integers.
         EXPECT_EQ(g.nodes[0].id, 7u);
         EXPECT_EQ(g.nodes[0].plugin.major, 10);
         EXPECT_EQ(g.nodes[0].plugin.minor, -2);
         const Keyframe& k = g.nodes[0].params.at("a").keys.at(0);
         // A null time and a null key value each read as 0, and the null keeps its place in the
         // list: [null,2] gives two values and not one.
         EXPECT_EQ(k.time, 0.0);
         EXPECT_EQ(k.values, (std::vector<double>{0, 2}));
         EXPECT_EQ(k.ease, 3);
         // This is the largest 32-bit id. A double holds it exactly, so the form with ".0" gives
         // the same id as the integer form.
         EXPECT_EQ(g.edges[0].from, 0xffffffffu);
         EXPECT_EQ(g.edges[0].to, 0xffffffffu);
       }},
      {"a length not above 0 is not known", doc("[]", "[]", R"(,"settings":{"keyLength":-5})"),
       [](const Graph& g) { EXPECT_EQ(g.settings.keyLength, 0.0); }},
      {"effect defaults", effectDoc(""),
       [](const Graph& g) {
         EXPECT_EQ(g.nodes[0].plugin, (PluginRef{"org.example.Fx", 0, 0, "", ""}));
         EXPECT_FALSE(g.nodes[0].bypass);
         EXPECT_TRUE(g.nodes[0].params.empty());
       }},
      {"null value reads as no numbers", effectDoc(R"(,"params":{"a":{"type":"T","value":null,"keys":[]}})"),
       [](const Graph& g) {
         // The parameter itself is kept with its type; only its list of numbers is empty.
         EXPECT_TRUE(g.nodes[0].params.at("a").values.empty());
         EXPECT_TRUE(g.nodes[0].params.at("a").keys.empty());
       }},
      {"params as an array are keyed by index",
       effectDoc(
           R"(,"params":[{"type":"A"},{"type":"B"},{"type":"C"},{"type":"D"},{"type":"E"},{"type":"F"},)"
           R"({"type":"G"},{"type":"H"},{"type":"I"},{"type":"J"},{"type":"K"}])"),
       [](const Graph& g) {
         // Eleven entries are needed to reach an index of two digits, which shows that the whole
         // index is used as the name: the last one is "10".
         EXPECT_EQ(g.nodes[0].params.size(), 11u);
         EXPECT_EQ(g.nodes[0].params.at("0").type, "A");
         EXPECT_EQ(g.nodes[0].params.at("10").type, "K");
       }},
      {"nodes given as an object are taken in key order",
       R"({"format":"nuvrel.graph","version":1,"nodes":{"b":{"id":2,"kind":"output"},"a":{"id":1,"kind":"input"}},"edges":[]})",
       [](const Graph& g) {
         // The text has "b" before "a", but the parsed object is sorted by key, so node "a" with
         // id 1 comes first.
         EXPECT_EQ(testing::nodeIds(g), (std::vector<std::uint32_t>{1, 2}));
       }},
      {"duplicate ids are kept",
       doc(R"([{"id":5,"kind":"input"},{"id":5,"kind":"output"},{"id":2,"kind":"input"}])"),
       [](const Graph& g) {
         // The reader does not reject or merge nodes that share an id, and keeps the order of the
         // text.
         EXPECT_EQ(testing::nodeIds(g), (std::vector<std::uint32_t>{5, 5, 2}));
         // One more than the largest id, 5, and neither one more than the last id, 2, nor the
         // count of nodes.
         EXPECT_EQ(g.nextId, 6u);
       }},
      {"edges are kept as read",
       doc(R"([{"id":1,"kind":"input"}])",
           R"([{"from":1,"to":9,"clip":"Source"},{"from":1,"to":9,"clip":"Source"}])"),
       [](const Graph& g) { EXPECT_EQ(g.edges.size(), 2u); }},
      // The document, "nodes" and the node are three levels: 61 more reach the limit of 64.
      {"unknown keys are ignored, as deep as the limit",
       doc(R"([{"id":1,"kind":"input","extra":)" + std::string(61, '[') + std::string(61, ']') + "}]", "[]",
           R"(,"future":{"a":[1,2,{"b":null}]})"),
       [](const Graph& g) { EXPECT_EQ(g.nodes.size(), 1u); }},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, as the checks sit in separate lambdas.
    SCOPED_TRACE(c.what);
    c.check(readOk(c.text));
  }
}

// The parser stops at the first level past 64, wherever the nest stands: the sentence gives its
// place (counted by hand) and only the brackets just before it.
TEST(GraphJsonRead, DeepNestingIsRefusedWhereItPassesTheLimit) {
  // The same excerpt and reason end all three sentences; the cases differ only in the column.
  const std::string tooDeep =
      R"(("…[[[[[[[[[[[[[[[[[[[[[[[["): it nests more than 64 levels of brackets and braces deep)";
  // With no nodes text the array would start at column 46. In the second case its first bracket is
  // level 2, so level 65 is the 64th bracket, at column 46 + 63 = 109. In the first case
  // [{"extra": takes up ten characters, the first inner bracket is at column 56 and the 62nd at 56
  // + 61 = 117. The unclosed nest gives the same column as the closed one, because reading stops
  // long before the missing end would matter.
  const struct {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      // The document, "nodes" and the node are three levels; the 62nd bracket is the 65th level.
      {"in a member no reader looks at",
       doc(R"([{"extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}]"),
       "the JSON does not read at line 1, column 117 " + tooDeep},
      // The document is one level; the 64th bracket of "nodes" is the 65th.
      {"where the nodes belong", doc(std::string(100000, '[') + std::string(100000, ']')),
       "the JSON does not read at line 1, column 109 " + tooDeep},
      {"never closed", doc(std::string(100000, '[')),
       "the JSON does not read at line 1, column 109 " + tooDeep},
  };
  for (const auto& c : cases) EXPECT_EQ(readError(c.text), c.says) << c.what;
}

// A node holding a curve with two keys (and whatever else the case adds).
Graph curveGraph(const std::function<void(Node&)>& more = {}) {
  // The extra step runs on the local node before it is copied into the graph; a later change to it
  // would not arrive there. The check for an empty function is needed because calling one throws
  // std::bad_function_call.
  Graph g;
  Node fx = effectNode(1, "com.quenmark.Curves");
  fx.params["curve"] =
      param("OfxParamTypeParametric", {0.5, 2.0}, "", {Keyframe{0, {0.5, 1}, 0}, Keyframe{10, {0.25, 2}, 3}});
  if (more) more(fx);
  g.nodes.push_back(fx);
  return g;
}

// A parametric curve with keys is written twice: as itself, and as a string parameter named with
// the prefix "qmKeys_". A program that drops the keys of a curve but keeps string parameters then
// still passes them on.
TEST(GraphJsonKeysCompanion, WrittenBesideCurvesWithKeys) {
  json params = graphJson(curveGraph())["nodes"][0]["params"];
  ASSERT_TRUE(params.contains("qmKeys_curve"));
  EXPECT_EQ(params["qmKeys_curve"]["type"], "OfxParamTypeString");
  // The companion's text is the whole curve parameter as compact JSON, with type, values and keys.
  // Having the values in it lets the reader tell later whether the curve was changed in the
  // meantime.
  EXPECT_EQ(params["qmKeys_curve"]["text"].get<std::string>(), params["curve"].dump());
  EXPECT_FALSE(params["qmKeys_curve"].contains("value"));

  // No companion for a curve without keys, for other types, or when the name is taken.
  json noKeys = graphJson(curveGraph([](Node& n) { n.params["curve"].keys.clear(); }))["nodes"][0]["params"];
  EXPECT_FALSE(noKeys.contains("qmKeys_curve"));
  json otherType = graphJson(
      curveGraph([](Node& n) { n.params["curve"].type = "OfxParamTypeDouble2D"; }))["nodes"][0]["params"];
  EXPECT_FALSE(otherType.contains("qmKeys_curve"));
  json taken = graphJson(curveGraph([](Node& n) {
    n.params["qmKeys_curve"] = param("OfxParamTypeString", {}, "mine");
  }))["nodes"][0]["params"];
  // A parameter of that name set by the user is not overwritten, even though the curve has keys.
  EXPECT_EQ(taken["qmKeys_curve"]["text"], "mine");
}

// The document of curveGraph with its JSON edited before reading.
std::optional<Graph> readEdited(const std::function<void(json& params)>& edit,
                                const std::function<void(Node&)>& more = {}) {
  // The edit is made on the JSON and not on the Graph, so it can produce states the writer would
  // not, such as a curve without keys beside a companion that still has them.
  json j = graphJson(curveGraph(more));
  edit(j["nodes"][0]["params"]);
  return graphFromJson(j.dump());
}

// Keys are taken from the companion only if the curve has none, and the companion's text is a
// sound curve of the same type with the same count of values, each nearly equal to the current
// one. Otherwise the values were edited after the text was made, and old keys would override that
// edit. A companion that does not fit costs only the keys; the document is still accepted.
TEST(GraphJsonKeysCompanion, RestoresLostKeysWhenTheValuesStillMatch) {
  Graph original = curveGraph();
  const std::vector<Keyframe>& keys = original.nodes[0].params["curve"].keys;
  // Returns a copy, so the result does not depend on the optional it came from.
  auto keysOf = [](const std::optional<Graph>& g) { return g->nodes[0].params.at("curve").keys; };
  // Wraps both lists in parameters that are otherwise equal, so that the comparison of ParamValue
  // decides about the keys.
  auto sameKeys = [&](const std::vector<Keyframe>& k) {
    return k.size() == keys.size() && ParamValue{"", {}, "", k} == ParamValue{"", {}, "", keys};
  };
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    bool restored;
  } cases[] = {
      {"written as is", [](json&) {}, true},
      {"keys lost by an older reader", [](json& p) { p["curve"].erase("keys"); }, true},
      {"value moved within tolerance",
       [](json& p) {
         p["curve"].erase("keys");
         // For the value 2.0 a shift of 1e-9 is accepted, and the next case shows that 4e-9 is
         // not. The limit lies between the two and leaves room for rounding when numbers are
         // printed and parsed again.
         p["curve"]["value"][1] = 2.0 + 1e-9;
       },
       true},
      {"value moved beyond tolerance",
       [](json& p) {
         p["curve"].erase("keys");
         p["curve"]["value"][1] = 2.0 + 4e-9;
       },
       false},
      {"another count of values",
       [](json& p) {
         p["curve"].erase("keys");
         // Three values against the two in the text: the first two still match, but the count
         // decides.
         p["curve"]["value"].push_back(1);
       },
       false},
      {"text not JSON",
       [](json& p) {
         p["curve"].erase("keys");
         // The outer document stays valid, as this is only the content of a string, so the failed
         // inner parse must not refuse the graph.
         p["qmKeys_curve"]["text"] = "{nope";
       },
       false},
      {"text not an object",
       [](json& p) {
         p["curve"].erase("keys");
         p["qmKeys_curve"]["text"] = "[1,2]";
       },
       false},
      {"text of another type",
       [](json& p) {
         p["curve"].erase("keys");
         json inner = json::parse(p["qmKeys_curve"]["text"].get<std::string>());
         // The text would parse as a parameter, but its type differs from that of the curve it is
         // meant for.
         inner["type"] = "OfxParamTypeDouble";
         p["qmKeys_curve"]["text"] = inner.dump();
       },
       false},
      {"text missing its keys' times",
       [](json& p) {
         p["curve"].erase("keys");
         json inner = json::parse(p["qmKeys_curve"]["text"].get<std::string>());
         // One incomplete key makes the whole text unusable. No partial list is restored, so the
         // second key is not taken either.
         inner["keys"][0].erase("t");
         p["qmKeys_curve"]["text"] = inner.dump();
       },
       false},
      {"text nested seven deep",
       [](json& p) {
         p["curve"].erase("keys");
         json inner = json::parse(p["qmKeys_curve"]["text"].get<std::string>());
         // Six brackets inside the parameter object make seven levels. A curve needs only four:
         // the object, its "keys", one key and its "v".
         inner["extra"] = json::parse("[[[[[[1]]]]]]");
         p["qmKeys_curve"]["text"] = inner.dump();
       },
       false},
      {"brackets inside strings do not count",
       [](json& p) {
         p["curve"].erase("keys");
         json inner = json::parse(p["qmKeys_curve"]["text"].get<std::string>());
         // The string holds brackets, a backslash and a quote, both of which are escaped again in
         // the text. A depth count that took the escaped quote for the end of the string would go
         // on to count the braces behind it.
         inner["note"] = "[[[[[[[[\\\"{{{{{{{";
         p["qmKeys_curve"]["text"] = inner.dump();
       },
       true},
  };
  for (const Case& c : cases) {
    std::optional<Graph> g = readEdited(c.edit);
    ASSERT_TRUE(g) << c.what;
    EXPECT_EQ(sameKeys(keysOf(g)), c.restored) << c.what;
    if (!c.restored) {
      // Makes sure that a rejected text leaves no keys at all, and not merely different ones.
      EXPECT_TRUE(keysOf(g).empty()) << c.what;
    }
    // The companion is used up on reading whether or not its keys were taken, so it never shows as
    // a parameter beside its curve.
    EXPECT_FALSE(g->nodes[0].params.count("qmKeys_curve")) << c.what;
  }
}

TEST(GraphJsonKeysCompanion, KeysOfTheCurveItselfWin) {
  std::optional<Graph> g = readEdited([](json& p) {
    // nlohmann::json turns a list of pairs that start with a string into an object, so this is an
    // array with one key. Its time, 99, occurs nowhere in the companion, which has 0 and 10.
    p["curve"]["keys"] = json::array({{{"t", 99.0}, {"v", {1.0, 1.0}}}});
  });
  ASSERT_TRUE(g);
  ASSERT_EQ(g->nodes[0].params.at("curve").keys.size(), 1u);
  EXPECT_EQ(g->nodes[0].params.at("curve").keys[0].time, 99.0);
  EXPECT_FALSE(g->nodes[0].params.count("qmKeys_curve"));
}

// The name alone does not make a companion: there must be a parametric curve of the matching name,
// and the companion must be a string parameter. If either fails, the parameter might belong to the
// plugin itself and is kept through reading and writing.
TEST(GraphJsonKeysCompanion, UnmatchedCompanionsStayOrdinaryParameters) {
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
  } cases[] = {
      {"base missing", [](json& p) { p.erase("curve"); }},
      {"base of another type", [](json& p) { p["curve"]["type"] = "OfxParamTypeDouble"; }},
      {"companion of another type", [](json& p) { p["qmKeys_curve"]["type"] = "OfxParamTypeCustom"; }},
  };
  for (const Case& c : cases) {
    std::optional<Graph> g = readEdited(c.edit);
    ASSERT_TRUE(g) << c.what;
    ASSERT_TRUE(g->nodes[0].params.count("qmKeys_curve")) << c.what;
    // Written back as an ordinary parameter.
    json again = graphJson(*g)["nodes"][0]["params"];
    EXPECT_TRUE(again.contains("qmKeys_curve")) << c.what;
  }
}

// A blur effect stored without "linkSize" gets one derived from its sizes: 1 if the two numbers
// are equal in the value and in each key, otherwise 0. A key of [2,3] therefore gives 0 although
// the value is [4,4], and so does a key with a single number. Only the first two numbers count, so
// [4,4,9] is still equal. With fewer than two values, or no "size", nothing is added, and a stored
// "linkSize" is left as it is.
TEST(GraphJsonBlurRepair, LinkSizeFromEqualSizes) {
  struct Case {
    const char* what;
    std::string params;
    // Empty means that the parameter must be absent, which is different from being present with
    // the value 0.
    std::optional<double> link;
  } cases[] = {
      {"equal", R"({"size":{"type":"D","value":[4,4]}})", 1.0},
      {"different", R"({"size":{"type":"D","value":[4,5]}})", 0.0},
      {"a key differs", R"({"size":{"type":"D","value":[4,4],"keys":[{"t":0,"v":[4,4]},{"t":9,"v":[2,3]}]}})",
       0.0},
      {"a key too short", R"({"size":{"type":"D","value":[4,4],"keys":[{"t":0,"v":[4]}]}})", 0.0},
      {"keys all equal", R"({"size":{"type":"D","value":[4,4],"keys":[{"t":0,"v":[4,4,9]}]}})", 1.0},
      {"one value", R"({"size":{"type":"D","value":[4]}})", std::nullopt},
      {"no size", R"({"radius":{"type":"D","value":[4,4]}})", std::nullopt},
      {"link present", R"({"size":{"type":"D","value":[4,5]},"linkSize":{"type":"B","value":[1]}})", 1.0},
  };
  for (const Case& c : cases) {
    Graph g = readOk(
        doc(R"([{"id":1,"kind":"effect","plugin":{"id":"com.quenmark.Blur"},"params":)" + c.params + "}]"));
    const ParamMap& params = g.nodes.at(0).params;
    // Checks presence first; the value can be looked up only in the cases where one is expected.
    ASSERT_EQ(params.count("linkSize") == 1, c.link.has_value()) << c.what;
    if (!c.link) continue;
    EXPECT_EQ(params.at("linkSize").values, std::vector<double>{*c.link}) << c.what;
  }
  Graph added = readOk(doc(
      R"([{"id":1,"kind":"effect","plugin":{"id":"com.quenmark.Blur"},"params":{"size":{"type":"D","value":[2,2]}}}])"));
  // The added parameter is a complete one, with the boolean type, a single number and neither text
  // nor keys.
  EXPECT_EQ(added.nodes[0].params.at("linkSize"), param("OfxParamTypeBoolean", {1}));
  // This plugin id merely starts with the same text. The repair goes by the whole id, so a related
  // plugin is not given a parameter it may not have.
  Graph other = readOk(doc(
      R"([{"id":1,"kind":"effect","plugin":{"id":"com.quenmark.BlurPro"},"params":{"size":{"type":"D","value":[2,2]}}}])"));
  EXPECT_FALSE(other.nodes[0].params.count("linkSize"));
}

// The two helpers share the rule that null reads as 0 inside a list or member. For numberIn a
// missing member is 0 too, even if the JSON is not an object. For numbersFrom a null in place of
// the list gives an empty one. Values of a wrong type throw StoredJsonError and are not converted,
// so the string "1" is no number.
TEST(GraphJsonHelpers, NumbersInAndFrom) {
  EXPECT_EQ(numberIn(json::array(), "a"), 0.0);
  EXPECT_EQ(numberIn(json::object(), "a"), 0.0);
  EXPECT_EQ(numberIn(json{{"a", nullptr}}, "a"), 0.0);
  EXPECT_EQ(numberIn(json{{"a", 2.5}}, "a"), 2.5);
  EXPECT_EQ(numberIn(json{{"a", 3}}, "a"), 3.0);
  EXPECT_THROW(numberIn(json{{"a", "x"}}, "a"), StoredJsonError);
  EXPECT_EQ(numbersFrom(json(nullptr)), std::vector<double>{});
  EXPECT_EQ(numbersFrom(json::array({1, nullptr, 2.5})), (std::vector<double>{1, 0, 2.5}));
  EXPECT_THROW(numbersFrom(json::object()), StoredJsonError);
  EXPECT_THROW(numbersFrom(json::array({"1"})), StoredJsonError);
}

}  // namespace
}  // namespace nuvrel
