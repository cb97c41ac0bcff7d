/*
 * Checks the queries that Graph answers about its contents: content hashes, whole-graph equality,
 * plug-in and clip classification, mask switches and realtime status. For the hashes, Stream and
 * the reference functions work out each expected value apart from Graph, and tests pass them along
 * by hand from upstream nodes to downstream ones. Several hash and equality tests build
 * formulaGraph afresh, edit it and compare it with the unedited one. Those edits reach nodes and
 * edges by list position, not by id, so the order of the lists in formulaGraph must stay as it is.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/model/Graph.h"
#include "tests/model/GraphFixtures.h"

namespace nuvrel {
namespace graph_queries_test {

using testing::chainGraph;
using testing::effectNode;
using testing::makeNode;

// The start value keeps the kinds of hash apart. For a given byte, an FNV-1a step is a xor and a
// multiplication by an odd number, which can be undone, so two different starts never meet over
// the same bytes.
constexpr std::uint64_t kInputStart = 0x47eb93145801899aULL;
constexpr std::uint64_t kNodeStart = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kPassStart = 0x76a16b532bb74bceULL;
// Also stands for a data clip that has no text to read: a stream of no bytes leaves the start
// value unchanged.
constexpr std::uint64_t kDataStart = 0x502d8200b93605cfULL;

// Reference encoder: the absorbed byte stream built explicitly, then plain FNV-1a over it.
struct Stream {
  std::vector<std::uint8_t> bytes;
  // Low byte first by shifting, whatever the machine's byte order: 258 goes in as 2, 1 and six
  // zeros.
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
  }
  // The length in front keeps neighbouring strings apart; without it "ab" then "c" would give the
  // same bytes as "a" then "bc".
  void str(const std::string& s) {
    u64(s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  // Numbers are hashed by their bit pattern. The two zeros compare equal but differ in the sign
  // bit, so without the first step equal parameters would hash differently.
  void real(double v) {
    if (v == 0.0) v = 0.0;  // -0 goes in as +0
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
  }
  // The xor comes before the multiplication, as FNV-1a requires, and the product wraps modulo
  // 2^64.
  std::uint64_t fnv(std::uint64_t h) const {
    for (std::uint8_t b : bytes) {
      h ^= b;
      h *= 0x100000001b3ULL;
    }
    return h;
  }
};

// One incoming connection of a node. A missing upstream node, or one cut off by a cycle, is
// entered with the value 0.
struct Input {
  std::string clip;
  std::uint64_t value;  // upstream hash, or the data-clip value for "data:" clips
};

// The order of the calls is the format, so moving one changes every expected hash. The node's id,
// name, position and plug-in grouping are left out. The inputs are taken by value because they get
// sorted.
std::uint64_t referenceNodeHash(const Node& n, std::vector<Input> inputs) {
  // Makes the result independent of the order in which edges were made. The comparison is by
  // bytes, capitals first, so formulaGraph's clips go in as "Mask", "Source", "data:track". Clips
  // must be distinct, since std::sort promises no order between equal names.
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.clip < b.clip; });
  Stream s;
  s.u64(std::uint64_t(n.kind));
  s.str(n.plugin.id);
  // Major fills the upper 32 bits and minor the lower. Going through 32 unsigned bits first stops
  // a negative minor from spilling into major: 2 and -1 give 0x00000002ffffffff.
  s.u64(std::uint64_t(std::uint32_t(n.plugin.major)) * 4294967296ULL + std::uint32_t(n.plugin.minor));
  s.str(n.context);
  s.u64(n.bypass ? 1 : 0);
  for (const auto& [name, p] : n.params) {
    s.str(name);
    s.str(p.type);
    s.str(p.text);
    // The count marks where the values end and the key data begins.
    s.u64(p.values.size());
    for (double v : p.values) s.real(v);
    s.u64(p.keys.size());
    for (const Keyframe& k : p.keys) {
      s.real(k.time);
      // Widened with its sign before it becomes unsigned, so an ease of -7 goes in as
      // 0xfffffffffffffff9.
      s.u64(std::uint64_t(std::int64_t(k.ease)));
      for (double v : k.values) s.real(v);
    }
  }
  for (const Input& in : inputs) {
    s.str(in.clip);
    s.u64(in.value);
  }
  return s.fnv(kNodeStart);
}

// Only the name counts for an input node, so renaming it changes its hash and moving it does not.
std::uint64_t referenceInputHash(const std::string& name) {
  Stream s;
  s.str(name);
  return s.fnv(kInputStart);
}

// Used for trackers, which hand their picture on unchanged: only the hash on "Source" goes in, not
// the plug-in id, bypass or parameters.
std::uint64_t referencePassThrough(std::uint64_t source) {
  Stream s;
  s.u64(source);
  return s.fnv(kPassStart);
}

std::uint64_t referenceDataValue(const std::string& text) {
  Stream s;
  s.str(text);
  return s.fnv(kDataStart);
}

ParamValue param(std::string type, std::vector<double> values, std::string text = {},
                 std::vector<Keyframe> keys = {}) {
  return ParamValue{std::move(type), std::move(values), std::move(text), std::move(keys)};
}

TEST(GraphHashes, InputHashIsTheNameAsALengthAndBytes) {
  Stream zeros;
  zeros.u64(0);
  EXPECT_EQ(Graph::inputHash(""), zeros.fnv(kInputStart));
  EXPECT_EQ(Graph::inputHash("Source"), referenceInputHash("Source"));
  EXPECT_NE(Graph::inputHash("Source"), Graph::inputHash("Sourc"));
  // The explicit length 3 is needed; built from the literal alone, the string would end at the
  // zero byte and hold just "a".
  std::string withZero("a\0b", 3);
  EXPECT_EQ(Graph::inputHash(withZero), referenceInputHash(withZero));
}

// Inputs 1 and 2, a data sender 5, an effect 3 fed by all three and the output 4.
Graph formulaGraph() {
  // This node carries the awkward cases of the encoding: a negative minor version, -0.0 both as a
  // value and as a key time, a negative ease, and a key with no values.
  Node grade = effectNode(3, "org.example.Grade");
  grade.plugin.major = 2;
  grade.plugin.minor = -1;
  grade.context = "OfxImageEffectContextFilter";
  grade.bypass = true;
  grade.name = "Grade";
  grade.params["gain"] =
      param("OfxParamTypeDouble", {1.5, -0.0}, "t", {Keyframe{2.0, {4.0, 5.0}, 3}, Keyframe{-0.0, {}, -7}});
  grade.params["label"] = param("OfxParamTypeString", {}, "hello");
  Node sender = effectNode(5, "com.quenmark.PointTracker");
  // This text is what node 3 receives over its "data:track" clip.
  sender.params["qmDataOut"] = param("OfxParamTypeString", {}, "track 1 2 3");
  Graph g;
  // List positions and ids differ here: nodes[3] is the sender with id 5 and nodes[4] the output
  // with id 4. Node 3's edges are deliberately not in clip order, and edges[1] is the data edge.
  g.restore({makeNode(1, NodeKind::Input, "Background"), makeNode(2, NodeKind::Input, "Matte"), grade, sender,
             makeNode(4, NodeKind::Output, "Output")},
            {{2, 3, "Mask"}, {5, 3, "data:track"}, {1, 3, "Source"}, {3, 4, "Source"}, {1, 5, "Source"}});
  return g;
}

TEST(GraphHashes, EveryKindFollowsItsFormula) {
  Graph g = formulaGraph();
  auto hashes = g.contentHashes();
  ASSERT_EQ(hashes.size(), 5u);
  std::uint64_t h1 = referenceInputHash("Background");
  std::uint64_t h2 = referenceInputHash("Matte");
  std::uint64_t h5 = referencePassThrough(h1);
  // The data clip contributes the hash of the sender's text, not h5, so the sender's picture hash
  // does not enter here.
  std::uint64_t h3 = referenceNodeHash(
      g.nodes[2], {{"Source", h1}, {"Mask", h2}, {"data:track", referenceDataValue("track 1 2 3")}});
  std::uint64_t h4 = referenceNodeHash(g.nodes[4], {{"Source", h3}});
  EXPECT_EQ(hashes[1], h1);
  EXPECT_EQ(hashes[2], h2);
  EXPECT_EQ(hashes[3], h3);
  EXPECT_EQ(hashes[4], h4);
  EXPECT_EQ(hashes[5], h5);
}

TEST(GraphHashes, DataClipOfASenderWithoutPublishedTextIsTheStartValue) {
  Graph g = formulaGraph();
  g.nodes[3].params.clear();
  auto hashes = g.contentHashes();
  EXPECT_EQ(hashes[3],
            referenceNodeHash(g.nodes[2],
                              {{"Source", hashes[1]}, {"Mask", hashes[2]}, {"data:track", kDataStart}}));
  // The earlier result in hashes is kept for comparison: a missing sender must count the same as
  // one that published nothing.
  g.edges[1].from = 99;  // a data edge from a missing node
  EXPECT_EQ(g.contentHashes()[3], hashes[3]);
}

std::map<std::uint32_t, std::uint64_t> hashesAfter(const std::function<void(Graph&)>& edit) {
  Graph g = formulaGraph();
  edit(g);
  return g.contentHashes();
}

// Which node hashes an edit changes: true where the hash differs from the unedited graph.
std::map<std::uint32_t, bool> changedBy(const std::function<void(Graph&)>& edit) {
  auto before = formulaGraph().contentHashes();
  auto after = hashesAfter(edit);
  std::map<std::uint32_t, bool> out;
  // Walks the ids of the unedited graph, so an edit that removes a node makes at() throw, and a
  // node that an edit adds goes unnoticed.
  for (const auto& [id, h] : before) out[id] = after.at(id) != h;
  return out;
}

// The rows follow from what each hash absorbs. New published data changes 3 and 4 but not the
// sender 5, which is hashed from its source alone. Renaming input 1 changes 5 as well, and 3 and 4
// through "Source".
TEST(GraphHashes, EditsChangeTheNodeAndWhatIsDownstreamOnly) {
  using Changed = std::map<std::uint32_t, bool>;
  struct Case {
    const char* what;
    std::function<void(Graph&)> edit;
    Changed expected;
  } cases[] = {
      {"moving and renaming",
       [](Graph& g) {
         g.nodes[2].x = 90;
         g.nodes[2].name = "Other";
         g.nodes[4].y = 7;
       },
       Changed{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}},
      {"a parameter", [](Graph& g) { g.nodes[2].params["gain"].values[0] = 1.25; },
       Changed{{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}},
      {"a key's ease", [](Graph& g) { g.nodes[2].params["gain"].keys[0].ease = 1; },
       Changed{{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}},
      {"minus zero for zero", [](Graph& g) { g.nodes[2].params["gain"].values[1] = 0.0; },
       Changed{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}},
      {"bypass", [](Graph& g) { g.nodes[2].bypass = false; },
       Changed{{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}},
      {"an upstream input's name", [](Graph& g) { g.nodes[1].name = "Key"; },
       Changed{{1, false}, {2, true}, {3, true}, {4, true}, {5, false}}},
      {"the tracker's own parameters",
       [](Graph& g) { g.nodes[3].params["size"] = param("OfxParamTypeDouble", {3}); },
       Changed{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}},
      {"the tracker's published data", [](Graph& g) { g.nodes[3].params["qmDataOut"].text = "track 9"; },
       Changed{{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}},
      {"the tracker's source", [](Graph& g) { g.nodes[0].name = "Plate"; },
       Changed{{1, true}, {2, false}, {3, true}, {4, true}, {5, true}}},
      {"input edges made in another order", [](Graph& g) { std::reverse(g.edges.begin(), g.edges.end()); },
       Changed{{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(changedBy(c.edit), c.expected) << c.what;
}

// The only edge goes to "Mask", which a pass-through ignores, so its source counts as 0. Once the
// id no longer matches exactly, the same edge does enter the hash.
TEST(GraphHashes, TrackerWithoutSourceHashesZero) {
  Graph g;
  g.restore({makeNode(1, NodeKind::Input, "A"), effectNode(2, "com.quenmark.MotionTracker")},
            {{1, 2, "Mask"}});
  EXPECT_EQ(g.contentHashes()[2], referencePassThrough(0));
  // An id that merely begins like a tracker's is an ordinary effect.
  g.nodes[1].plugin.id = "com.quenmark.MotionTrackerPro";
  EXPECT_EQ(g.contentHashes()[2], referenceNodeHash(g.nodes[1], {{"Mask", referenceInputHash("A")}}));
}

TEST(GraphHashes, ACycleIsCutWhereTheWalkMeetsItAgain) {
  // 3 takes Mask from 5 and Source from the input; 5 takes Source from 3. Hashing 3 first meets
  // 3 again below 5, so 5 sees 0 for its input.
  Graph g;
  // Node 3 stands before node 5 in the list, and the expected values hold for a walk that enters
  // the cycle at 3.
  g.restore(
      {makeNode(1, NodeKind::Input, "A"), effectNode(3), effectNode(5), makeNode(4, NodeKind::Output, "Out")},
      {{1, 3, "Source"}, {5, 3, "Mask"}, {3, 5, "Source"}, {5, 4, "Source"}});
  auto hashes = g.contentHashes();
  ASSERT_EQ(hashes.size(), 4u);
  std::uint64_t h1 = referenceInputHash("A");
  std::uint64_t h5 = referenceNodeHash(g.nodes[2], {{"Source", 0}});
  std::uint64_t h3 = referenceNodeHash(g.nodes[1], {{"Source", h1}, {"Mask", h5}});
  EXPECT_EQ(hashes[3], h3);
  EXPECT_EQ(hashes[5], h5);
  // Node 4 must see the h5 already found below 3. Walking the cycle afresh from 5 would put the
  // cut elsewhere and give another value.
  EXPECT_EQ(hashes[4], referenceNodeHash(g.nodes[3], {{"Source", h5}}));
}

TEST(GraphHashes, DuplicateIdsUseTheFirstNodeAndEdgesToMissingNodesCountZero) {
  Graph g;
  g.restore({makeNode(1, NodeKind::Input, "A"), makeNode(1, NodeKind::Input, "B"), effectNode(2)},
            {{7, 2, "Source"}});
  auto hashes = g.contentHashes();
  // Three nodes but two distinct ids, and the result has one entry per id.
  EXPECT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[1], referenceInputHash("A"));
  EXPECT_EQ(hashes[2], referenceNodeHash(g.nodes[2], {{"Source", 0}}));
}

// The depth matters as much as the values: a walk that recursed once per node could run out of
// stack on a chain this long.
TEST(GraphHashes, AHundredThousandChainedNodes) {
  constexpr std::uint32_t kCount = 100000;
  Graph g = chainGraph(kCount);
  auto hashes = g.contentHashes();
  ASSERT_EQ(hashes.size(), kCount);
  std::uint64_t expected = referenceInputHash("n");
  ASSERT_EQ(hashes[1], expected);
  for (std::uint32_t id = 2; id <= kCount; ++id) {
    // Each expected hash is built from the one before, so the check takes one step per node. It
    // stops at the first mismatch, because a wrong hash would spoil those after it.
    expected = referenceNodeHash(g.nodes[id - 1], {{"Source", expected}});
    ASSERT_EQ(hashes[id], expected) << id;
  }
  // Hashing starts at the output, the deep end, when it comes first.
  std::reverse(g.nodes.begin(), g.nodes.end());
  EXPECT_EQ(g.contentHashes()[kCount], expected);
}

// Equality is stricter than the content hash: edge order, positions, effect names and plug-in
// grouping count here although the hash leaves them out. Each edit must really differ from
// formulaGraph's value, or its row would fail.
TEST(GraphSameAs, EveryStoredFieldCounts) {
  struct Case {
    const char* what;
    std::function<void(Graph&)> edit;
  } cases[] = {
      {"nextId", [](Graph& g) { g.nextId++; }},
      {"an edge's clip", [](Graph& g) { g.edges[0].clip = "Key"; }},
      {"edge order", [](Graph& g) { std::swap(g.edges[0], g.edges[1]); }},
      {"node order", [](Graph& g) { std::swap(g.nodes[0], g.nodes[1]); }},
      {"a node's name", [](Graph& g) { g.nodes[2].name = "x"; }},
      {"a position", [](Graph& g) { g.nodes[0].y = 1; }},
      {"plug-in grouping", [](Graph& g) { g.nodes[2].plugin.grouping = "x"; }},
      {"plug-in minor", [](Graph& g) { g.nodes[2].plugin.minor = 3; }},
      {"context", [](Graph& g) { g.nodes[2].context = "x"; }},
      {"a key time", [](Graph& g) { g.nodes[2].params["gain"].keys[0].time = 3; }},
      {"backend", [](Graph& g) { g.settings.backend = "metal"; }},
      {"key length", [](Graph& g) { g.settings.keyLength = 10; }},
      {"anchor frame", [](Graph& g) { g.settings.anchor.frame = 1; }},
      {"anchor source", [](Graph& g) { g.settings.anchor.source = "A001"; }},
      {"anchored", [](Graph& g) { g.settings.anchored = true; }},
      {"force realtime", [](Graph& g) { g.settings.forceRealtime = true; }},
      {"extra node", [](Graph& g) { g.nodes.push_back(effectNode(9)); }},
      {"extra parameter", [](Graph& g) { g.nodes[2].params["more"] = {}; }},
  };
  const Graph base = formulaGraph();
  EXPECT_TRUE(base.sameAs(formulaGraph()));
  for (const Case& c : cases) {
    Graph g = formulaGraph();
    c.edit(g);
    EXPECT_FALSE(base.sameAs(g)) << c.what;
    // Asked both ways round, since a comparison that walked only its own nodes or parameters could
    // miss an extra one on the other side.
    EXPECT_FALSE(g.sameAs(base)) << c.what;
  }
}

// A NaN is unequal to itself under ==, so a plain comparison would call a graph different from its
// own copy. The last check shows that parameter equality does behave that way.
TEST(GraphSameAs, NaNsMatchEachOtherUnlikeParamEquality) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  Graph a = formulaGraph();
  a.nodes[2].params["gain"].values[0] = nan;
  a.nodes[2].params["gain"].keys[0].time = nan;
  a.settings.keyLength = nan;
  Graph b = a;
  EXPECT_TRUE(a.sameAs(b));
  EXPECT_FALSE(a.nodes[2].params["gain"] == b.nodes[2].params["gain"]);
}

TEST(GraphPlugins, BuiltInsAndPassThroughs) {
  EXPECT_TRUE(Graph::isQuenmarkPlugin("com.quenmark.Blur"));
  // The prefix with its final dot is enough, but the dot is required and the prefix must stand at
  // the very start.
  EXPECT_TRUE(Graph::isQuenmarkPlugin("com.quenmark."));
  EXPECT_FALSE(Graph::isQuenmarkPlugin("com.quenmark"));
  EXPECT_FALSE(Graph::isQuenmarkPlugin("org.com.quenmark.Blur"));
  // Pass-throughs are matched by their whole id, so neither a longer id nor another tracker's
  // qualifies.
  for (const char* id :
       {"com.quenmark.PointTracker", "com.quenmark.MotionTracker", "com.quenmark.CornerPinTracker"})
    EXPECT_TRUE(Graph::isPicturePassThrough(id)) << id;
  for (const char* id : {"com.quenmark.PointTracker2", "com.quenmark.PlanarTracker", "com.quenmark.Roto", ""})
    EXPECT_FALSE(Graph::isPicturePassThrough(id)) << id;
  EXPECT_TRUE(Graph::isDataClip("data:track"));
  EXPECT_TRUE(Graph::isDataClip("data:"));
  EXPECT_FALSE(Graph::isDataClip("Data:track"));
  EXPECT_FALSE(Graph::isDataClip("Source"));
}

// A mask is on only if the node can take one and the switch holds a nonzero value. A switch that
// is absent or has no values counts as off, and a set switch does nothing on a node that cannot be
// masked.
TEST(GraphMask, WhichNodesTakeAMaskAndWhenItIsOn) {
  ParamValue on = param("OfxParamTypeBoolean", {1});
  ParamValue off = param("OfxParamTypeBoolean", {0});
  ParamValue empty = param("OfxParamTypeBoolean", {});
  struct Case {
    NodeKind kind;
    const char* plugin;
    ParamValue* sw;
    bool canMask, maskOn;
  } cases[] = {
      {NodeKind::Effect, "com.quenmark.Blur", &on, true, true},
      {NodeKind::Effect, "org.example.Grade", &on, true, true},
      {NodeKind::Effect, "com.quenmark.Blur", &off, true, false},
      {NodeKind::Effect, "com.quenmark.Blur", &empty, true, false},
      {NodeKind::Effect, "com.quenmark.Blur", nullptr, true, false},
      {NodeKind::Effect, "com.quenmark.Roto", &on, false, false},
      {NodeKind::Effect, "com.quenmark.PointTracker", &on, false, false},
      {NodeKind::Effect, "com.quenmark.MotionTracker", &on, false, false},
      {NodeKind::Effect, "com.quenmark.CornerPinTracker", &on, false, false},
      {NodeKind::Input, "", &on, false, false},
      {NodeKind::Output, "", &on, false, false},
  };
  for (const Case& c : cases) {
    Node n = makeNode(1, c.kind, "n", c.plugin);
    // A null pointer in the row means the node has no switch parameter at all.
    if (c.sw) n.params["qmMask:on"] = *c.sw;
    EXPECT_EQ(Graph::canMask(n), c.canMask) << c.plugin;
    EXPECT_EQ(Graph::maskOn(n), c.maskOn) << c.plugin;
  }
}

TEST(GraphMask, ParamsAreThePrefixedOnesWithoutTheSwitch) {
  Node n = effectNode(1, "com.quenmark.Roto");  // maskParams does not ask canMask
  n.params["qmMask:on"] = param("OfxParamTypeBoolean", {1});
  n.params["qmMask:feather"] = param("OfxParamTypeDouble", {2.5});
  // The bare prefix is still a mask parameter; with the prefix removed its name is empty.
  n.params["qmMask:"] = param("OfxParamTypeDouble", {1});
  n.params["qmMask:invert"] = param("OfxParamTypeBoolean", {0});
  // This name and the next sort just before and just after the prefixed ones, so a search with a
  // wrong bound would pick one of them up.
  n.params["qmMask"] = param("OfxParamTypeDouble", {3});
  n.params["qmMasl"] = param("OfxParamTypeDouble", {4});
  n.params["size"] = param("OfxParamTypeDouble", {5});
  ParamMap expected{{"", n.params["qmMask:"]},
                    {"feather", n.params["qmMask:feather"]},
                    {"invert", n.params["qmMask:invert"]}};
  EXPECT_EQ(Graph::maskParams(n), expected);
}

TEST(GraphRealtime, OnlyBuiltInOrBypassedEffects) {
  Graph g = Graph::makeFilterGraph();
  EXPECT_TRUE(g.realtime());
  // Added without any edges: the answer depends on which effects are present, not on how they are
  // connected.
  g.nodes.push_back(effectNode(3, "com.quenmark.Blur"));
  EXPECT_TRUE(g.realtime());
  g.nodes.push_back(effectNode(4, "org.example.Denoise"));
  EXPECT_FALSE(g.realtime());
  g.settings.forceRealtime = true;
  EXPECT_TRUE(g.realtime());
  // The override has to be off again, or the bypass check below would pass without testing
  // anything. back() is still the Denoise node.
  g.settings.forceRealtime = false;
  g.nodes.back().bypass = true;
  EXPECT_TRUE(g.realtime());
}

}  // namespace graph_queries_test
}  // namespace nuvrel
