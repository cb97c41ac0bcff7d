// Keyable settings, the key writers, rows and labels, and the operations on the key selection, on
// live instances of a test plug-in with one parameter of every type and of the built-in Roto.

#include <gtest/gtest.h>

#include "KeysTestSupport.h"
#include "engine/editor/keys/KeyRows.h"
#include "engine/editor/keys/KeySelection.h"

namespace nuvrel::editor::testing {
namespace {

// The tests run the editor's key functions on a graph and compare two places a key write must
// reach: the live parameter, read with param(), and the graph's own copy, read with stored() or
// shapeIn(). Nodes go into the graph first, and sync() or setGraph() follows before an instance is
// used. Through ctx() the functions work with state the tests set or read directly, such as the
// current frame, the clip's last frame and the key selection with its notice. The keyTimes,
// keyFrameFrom, label and keySelectionNode tests use plain data and need no renderer.
constexpr const char* kColorPlugin = "com.quenmark.Color";

std::vector<double> timesOf(const KeyMap& keys) {
  std::vector<double> out;
  for (const auto& entry : keys) out.push_back(entry.first);
  return out;
}

std::vector<double> timesOf(const RotoShape& shape) {
  std::vector<double> out;
  for (const auto& key : shape.keys) out.push_back(key.first);
  return out;
}

// Nothing is sorted here, so a comparison with these times also pins the order in which the graph
// stores its keys.
std::vector<double> storedTimes(const ParamValue& value) {
  std::vector<double> out;
  for (const Keyframe& key : value.keys) out.push_back(key.time);
  return out;
}

TEST_F(KeysFixture, KeyableFollowsTheStorageOfTheTypeNotTheAnimatesFlag) {
  const std::uint32_t id = addParamFilter();
  sync();
  const std::map<std::string, bool> expected = {
      {"gain", true},  {"count", true},    {"enabled", true}, {"mode", true},   {"tint", true},
      {"lift", true},  {"centre", true},   {"size", true},    {"axis", true},   {"cells", true},
      {"look", false}, {"note", false},    {"state", false},  {"reset", false}, {"curves", false},
      {"main", false}, {"controls", false}};
  for (const auto& [name, keyableExpected] : expected)
    EXPECT_EQ(keyable(param(id, name)), keyableExpected) << name;

  // The flag can add but not take away: set to 1 it makes "curves" keyable, while 0 leaves "gain"
  // as it was.
  param(id, "curves").props.setInts(kOfxParamPropAnimates, {1});
  EXPECT_TRUE(keyable(param(id, "curves")));
  param(id, "gain").props.setInts(kOfxParamPropAnimates, {0});
  EXPECT_TRUE(keyable(param(id, "gain")));
  // Secret outweighs the type: the same "gain" that stayed keyable a line ago no longer is.
  param(id, "gain").props.setInts(kOfxParamPropSecret, {1});
  EXPECT_FALSE(keyable(param(id, "gain")));
}

TEST_F(KeysFixture, KeyListsReachTheInstanceAndTheGraphWithTheirEases) {
  const std::uint32_t id = addParamFilter();
  sync();
  key(id, "gain", {{0, {1}}, {10, {3}}}, {{10, 2}});
  EXPECT_TRUE(previewDirty);
  EXPECT_EQ(param(id, "gain").easeAt(10), 2);

  // Without an ease map every key keeps its own ease and a new one is Linear.
  setKeys(ctx(), *renderer->instance(id), param(id, "gain"), {{0, {1}}, {10, {3}}, {20, {4}}}, nullptr);
  // keys[1] is the key at 10, which keeps the ease 2 it was given above; keys[2] is the new one at
  // 20.
  const ParamValue& value = stored(id, "gain");
  ASSERT_EQ(storedTimes(value), (std::vector<double>{0, 10, 20}));
  EXPECT_EQ(value.keys[1].ease, 2);
  EXPECT_EQ(value.keys[2].ease, 0);
  EXPECT_EQ(value.keys[2].values, std::vector<double>{4});

  // Removing every key keeps the value shown on the current frame: halfway between 1 and 3.
  key(id, "gain", {{0, {1}}, {10, {3}}});
  // The frame must be set before the keys go, because the value that stays behind is the one the
  // curve has there.
  frame = 5;
  setKeys(ctx(), *renderer->instance(id), param(id, "gain"), {}, nullptr);
  EXPECT_TRUE(param(id, "gain").keys().empty());
  EXPECT_EQ(param(id, "gain").values(), std::vector<double>{2});
  EXPECT_TRUE(stored(id, "gain").keys.empty());
  EXPECT_EQ(stored(id, "gain").values, std::vector<double>{2});
}

// A toggle removes the keys at the frame when every given setting has one there, and otherwise
// adds the ones that are lacking. The limit is strict: with the frame at 10, a key at 10.4 counts
// as here and is removed, while one at 10.5 does not, so a new key joins it at 10.
TEST_F(KeysFixture, TheKeyCellCountsAKeyWithinHalfAFrame) {
  const std::uint32_t id = addParamFilter();
  sync();
  frame = 10;
  key(id, "gain", {{10.4, {3}}});
  toggleKeysAtFrame(ctx(), *renderer->instance(id), {&param(id, "gain")});
  EXPECT_TRUE(param(id, "gain").keys().empty());

  key(id, "gain", {{10.5, {3}}, {20, {2}}}, {{20, 1}});
  toggleKeysAtFrame(ctx(), *renderer->instance(id), {&param(id, "gain")});
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{10, 10.5, 20}));
  // Frame 10 lies before the first key at 10.5, so the new key takes that key's value, 3. It
  // starts Linear, and the key at 20 keeps its ease.
  EXPECT_EQ(param(id, "gain").keys().at(10), std::vector<double>{3});
  EXPECT_EQ(param(id, "gain").easeAt(10), 0);
  EXPECT_EQ(param(id, "gain").easeAt(20), 1);

  // Keyed together: only one has a key here, so both get one and nothing is removed.
  key(id, "count", {{0, {4}}});
  toggleKeysAtFrame(ctx(), *renderer->instance(id), {&param(id, "gain"), &param(id, "count")});
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{10, 10.5, 20}));
  EXPECT_EQ(timesOf(param(id, "count").keys()), (std::vector<double>{0, 10}));
  // The new key repeats the 4 held on from the only earlier key, at 0.
  EXPECT_EQ(param(id, "count").keys().at(10), std::vector<double>{4});
}

// Node id 0 asks for the times of the whole graph, any other id for those of one node. The times
// come back ascending and without repeats, whatever order the keys were stored in.
TEST(KeyTimes, MaskSettingsCountOnlyWhileTheMaskIsOn) {
  Graph graph;
  Node color;
  color.plugin.id = kColorPlugin;
  // The keys are given as 7 then 3 on purpose: the result below must still be 3, 7.
  color.params["qmMask:feather"] = numbers("OfxParamTypeDouble", {1}, {{7, {1}, 0}, {3, {2}, 0}});
  color.params["qmMask:on"] = numbers("OfxParamTypeBoolean", {0});
  const std::uint32_t id = graph.addNode(color);
  EXPECT_TRUE(keyTimes(graph, 0).empty());
  graph.findNode(id)->params["qmMask:on"].values = {1};
  EXPECT_EQ(keyTimes(graph, 0), (std::vector<double>{3, 7}));

  Node roto;
  roto.plugin.id = "com.quenmark.Roto";
  roto.params["qmRotoShape"] = ParamValue{"OfxParamTypeString", {}, shapeText({9, 2}, 4), {}};
  roto.params["feather"] = numbers("OfxParamTypeDouble", {1}, {{9, {1}, 0}, {4.5, {1}, 0}});
  const std::uint32_t rotoId = graph.addNode(roto);
  // The shape and the feather both have a key at 9, and it is listed once.
  EXPECT_EQ(keyTimes(graph, rotoId), (std::vector<double>{2, 4.5, 9}));
  EXPECT_EQ(keyTimes(graph, 0), (std::vector<double>{2, 3, 4.5, 7, 9}));
}

TEST(KeyFrameFrom, FindsTheNearestKeyBeyondHalfAFrameInsideTheClip) {
  struct Case {
    std::vector<double> times;
    int frame, direction, last, expected;
  };
  // The rounded frame decides whether a key is on the clip: with last at 19, 19.4 gives 19 while
  // 19.5 would give 20 and is left out. At the start, -0.4 gives 0 and -0.6 is off.
  const std::vector<Case> cases = {
      {{3, 10.2, 12}, 10, 1, 99, 12},
      {{3, 10.2, 12}, 10, -1, 99, 3},
      {{3, 7, 12, 25}, 7, 1, 19, 12},
      {{3, 7, 12}, 7, -1, 19, 3},
      {{25}, 7, 1, 19, -1},
      {{}, 7, 1, 19, -1},
      {{2.5}, 0, 1, 19, 3},
      {{-0.6, 1}, 1, -1, 19, -1},
      {{-0.4}, 1, -1, 19, 0},
      {{19.4, 19.5}, 0, 1, 19, 19},
      {{5}, 5, 1, 19, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keyFrameFrom(c.times, c.frame, c.direction, c.last), c.expected)
        << "frame " << c.frame << " direction " << c.direction;
}

// Each pass touches only labels that are still shared, and the next pass sees its results. In the
// last case "a" becomes "Gain master", which now clashes with "c"; neither has a group, so both
// get their ids, while "b" is left alone as "Gain".
TEST(KeyRowLabels, SharedLabelsGainSuffixThenGroupThenId) {
  struct Case {
    const char* what;
    // The fields run id, label, group, suffix.
    std::vector<KeyRowLabelInput> inputs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"unique labels stay", {{"a", "Gain", "G", ""}, {"b", "Lift", "G", ""}}, {"Gain", "Lift"}},
      {"an empty label shows the id", {{"a", "", "", ""}}, {"a"}},
      {"groups tell them apart",
       {{"a", "Gain", "Shadows", ""}, {"b", "Gain", "Highlights", ""}},
       {"Gain (Shadows)", "Gain (Highlights)"}},
      {"a master control is enough",
       {{"a", "Gain", "Shadows", " master"}, {"b", "Gain", "Highlights", ""}},
       {"Gain master", "Gain"}},
      {"no group: the ids", {{"a", "Gain", "", ""}, {"b", "Gain", "", ""}}, {"Gain (a)", "Gain (b)"}},
      {"the same group: group, then ids",
       {{"a", "Gain", "G", ""}, {"b", "Gain", "G", ""}, {"c", "Lift", "G", ""}},
       {"Gain (G) (a)", "Gain (G) (b)", "Lift"}},
      {"a label made by a pass takes part in the next",
       {{"a", "Gain", "", " master"}, {"b", "Gain", "", ""}, {"c", "Gain master", "", ""}},
       {"Gain master (a)", "Gain", "Gain master (c)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keyRowLabels(c.inputs), c.expected) << c.what;
}

TEST_F(KeysFixture, ARotoNodeListsItsShapeFirstAndAMaskedNodeItsMaskLast) {
  const std::uint32_t roto = addRoto({10, 0});
  const std::uint32_t still = addRoto({});
  // This node has a shape key at 5, yet with 2 as the second argument it must list no row at all.
  const std::uint32_t tiny = addRoto({5}, 2);
  const std::uint32_t masked =
      add(kColorPlugin, {{"qmMask:on", numbers("OfxParamTypeBoolean", {1})},
                         {"qmMask:qmRotoShape", ParamValue{"OfxParamTypeString", {}, shapeText({}, 5), {}}}});
  sync();
  key(roto, "feather", {{3, {2}}});
  key(masked, "saturation", {{1, {0.5}}});
  key(masked, "contrast", {{4, {1.5}}});
  // The mask's settings live on an instance of their own, so the parameter is looked up there and
  // the keys are written through that instance.
  setKeys(ctx(), *renderer->maskInstance(masked), *findParam(*renderer->maskInstance(masked), "feather"),
          {{6, {9}}}, nullptr);

  auto rowsOf = [&](std::uint32_t id) { return keyRowsOf(ctx(), *graph.findNode(id)); };
  std::vector<KeyRow> rows = rowsOf(roto);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "##shape");
  EXPECT_EQ(rows[0].label, "Shape");
  EXPECT_TRUE(rows[0].shape);
  EXPECT_EQ(timesOf(rows[0].keys), (std::vector<double>{0, 10}));
  EXPECT_EQ(rows[1].key, "feather");
  EXPECT_EQ(rows[1].label, "Feather");

  // A shape without keys still gets its row, with an empty key list, whereas unkeyed settings get
  // none.
  rows = rowsOf(still);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].shape);
  EXPECT_TRUE(rows[0].keys.empty());
  EXPECT_TRUE(rowsOf(tiny).empty());

  rows = rowsOf(masked);
  std::vector<std::string> labels, rowKeys;
  for (const KeyRow& row : rows) {
    labels.push_back(row.label);
    rowKeys.push_back(row.key);
  }
  // The shape row leads even when the shape belongs to the mask; only the mask's settings follow
  // the node's own. Saturation was keyed before Contrast, so the order does not come from when the
  // keys were set.
  EXPECT_EQ(labels, (std::vector<std::string>{"Roto shape", "Contrast", "Saturation", "Roto: Feather"}));
  EXPECT_EQ(rowKeys, (std::vector<std::string>{"##shape", "contrast", "saturation", "qmMask:feather"}));
  // The row carries the mask's instance, not the node's, so that whoever edits its keys reaches
  // the right parameter.
  EXPECT_EQ(rows[3].instance, renderer->maskInstance(masked));
}

// With no instance to ask, the rows come from the stored parameters: sorted by name, labelled with
// the full stored name, and without a row for "still", which has no keys. The mask setting is
// listed although no "qmMask:on" is stored.
TEST_F(KeysFixture, ANodeWithoutAnInstanceShowsItsStoredKeysUnderTheirNames) {
  const std::uint32_t id = add("com.zelvo.test.NotInstalled",
                               {{"b", numbers("OfxParamTypeDouble", {0}, {{2, {1}, 3}})},
                                {"a", numbers("OfxParamTypeDouble", {0}, {{1, {1}, 0}})},
                                {"qmMask:feather", numbers("OfxParamTypeDouble", {0}, {{4, {1}, 0}})},
                                {"still", numbers("OfxParamTypeDouble", {0})}});
  renderer->setGraph(graph);
  ASSERT_EQ(renderer->instance(id), nullptr);
  const std::vector<KeyRow> rows = keyRowsOf(ctx(), *graph.findNode(id));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].label, "a");
  EXPECT_EQ(rows[1].label, "b");
  EXPECT_EQ(rows[1].eases.at(2), 3);
  EXPECT_EQ(rows[2].label, "qmMask:feather");
  for (const KeyRow& row : rows) EXPECT_EQ(row.instance, nullptr);
}

// Adds a filter node to key as each test likes and a Roto with shape keys at 10, 11 and 30. Both
// nodes are in the graph before the single sync(), so both have instances when a test begins.
class KeyMoves : public KeysFixture {
 protected:
  void SetUp() override {
    KeysFixture::SetUp();
    id = addParamFilter();
    roto = addRoto({10, 11, 30});
    sync();
  }
  // Replaces the whole selection. A reference names a node, a row key and a time, and the time
  // need not match the key's exactly.
  void select(std::vector<KeyRef> refs) { keys.selectedKeys = std::set<KeyRef>(refs.begin(), refs.end()); }
  std::uint32_t id = 0, roto = 0;
};

// The key at 10 moves onto 11, which is free only because the selected key there moves away too.
// The reference at 11.2 stands for the key at 11, being within half a frame of it, and value and
// ease travel with the key.
TEST_F(KeyMoves, SelectedKeysLeaveBeforeAnyLands) {
  key(id, "gain", {{10, {1}}, {11, {2}}, {30, {3}}}, {{11, 2}});
  select({{id, "gain", 10}, {id, "gain", 11.2}});
  EXPECT_TRUE(moveSelectedKeys(ctx(), 1));
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{11, 12, 30}));
  EXPECT_EQ(param(id, "gain").keys().at(12), std::vector<double>{2});
  EXPECT_EQ(param(id, "gain").easeAt(12), 2);
  EXPECT_EQ(storedTimes(stored(id, "gain")), (std::vector<double>{11, 12, 30}));
  // The selection follows, each reference moved as it was stored.
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{id, "gain", 11}, {id, "gain", 12.2}}));
}

TEST_F(KeyMoves, OneCollisionRefusesTheWholeMove) {
  key(id, "gain", {{10, {1}}, {11, {2}}});
  key(id, "count", {{20, {4}}});
  // Only the gain key is blocked, by the unselected key at 11. The count key and the shape key
  // would have had room, and must stay put all the same.
  select({{id, "count", 20}, {id, "gain", 10}, {roto, "##shape", 30}});
  const std::set<KeyRef> before = keys.selectedKeys;
  EXPECT_FALSE(moveSelectedKeys(ctx(), 1));
  EXPECT_EQ(keys.keyNotice, "Not moved: a key would land on another key or off the clip");
  EXPECT_EQ(keys.keyNoticeTime, 7.0);
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{10, 11}));
  EXPECT_EQ(timesOf(param(id, "count").keys()), (std::vector<double>{20}));
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{10, 11, 30}));
  // No shape write was even tried, so the check covers every selected key before the first one
  // moves.
  EXPECT_EQ(shapeWrites, 0);
  EXPECT_EQ(keys.selectedKeys, before);

  // 0.6 of a frame from the key that stays is far enough.
  key(id, "gain", {{10, {1}}, {11.6, {2}}});
  // The refusal left the selection as it was, so the same three references are moved again, now
  // with room for all.
  EXPECT_TRUE(moveSelectedKeys(ctx(), 1));
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{11, 11.6}));
  EXPECT_EQ(timesOf(param(id, "count").keys()), (std::vector<double>{21}));
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{10, 11, 31}));
}

TEST_F(KeyMoves, KeysStayOnTheClip) {
  struct Case {
    double from, delta;
    bool moved;
  };
  // The clip runs from 0 to 99 and both ends are allowed: 98 may move to 99 and 1 to 0, but
  // neither end may be passed.
  for (const Case& c : {Case{0, -1, false}, Case{99, 1, false}, Case{98, 1, true}, Case{1, -1, true}}) {
    key(id, "gain", {{c.from, {1}}});
    select({{id, "gain", c.from}});
    EXPECT_EQ(moveSelectedKeys(ctx(), c.delta), c.moved) << c.from << " by " << c.delta;
    EXPECT_EQ(timesOf(param(id, "gain").keys()), std::vector<double>{c.moved ? c.from + c.delta : c.from});
  }
  // A clip of one frame leaves nowhere to go.
  last = 0;
  key(id, "gain", {{0, {1}}});
  select({{id, "gain", 0}});
  EXPECT_FALSE(moveSelectedKeys(ctx(), 1));
}

// Moved one at a time, the key at 11 has to go to 12 before the key at 10 can take its place;
// going back, the earlier key has to lead. The second and third moves rely on the selection having
// followed the keys.
TEST_F(KeyMoves, ShapeKeysMoveNearestTheDirectionFirst) {
  select({{roto, "##shape", 10}, {roto, "##shape", 11}});
  EXPECT_TRUE(moveSelectedKeys(ctx(), 1));
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{11, 12, 30}));
  EXPECT_TRUE(moveSelectedKeys(ctx(), -2));
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{9, 10, 30}));
  // The key at 9 would land on 29.7, only 0.3 from the unselected key at 30, so neither key moves.
  EXPECT_FALSE(moveSelectedKeys(ctx(), 20.7));
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{9, 10, 30}));
}

TEST_F(KeyMoves, EaseReachesSettingsAndShapes) {
  key(id, "gain", {{10, {1}}, {20, {2}}, {30, {3}}});
  select({{id, "gain", 10}, {id, "gain", 20.3}, {roto, "##shape", 11}});
  easeSelectedKeys(ctx(), 3);
  // The unselected key at 30 has no entry: eases() lists only keys that are not Linear. That is
  // why setting ease 0 below empties both maps.
  EXPECT_EQ(param(id, "gain").eases(), (std::map<double, std::int32_t>{{10, 3}, {20, 3}}));
  EXPECT_EQ(stored(id, "gain").keys[1].ease, 3);
  EXPECT_EQ(shapeIn(roto).easeAt(11), 3);
  easeSelectedKeys(ctx(), 0);
  EXPECT_TRUE(param(id, "gain").eases().empty());
  EXPECT_TRUE(shapeIn(roto).ease.empty());
}

TEST_F(KeyMoves, DeleteCountsWhatItRemoved) {
  key(id, "gain", {{10, {1}}, {20, {2}}, {30, {3}}});
  select({{id, "gain", 20}});
  deleteSelectedKeys(ctx());
  EXPECT_EQ(keys.keyNotice, "Deleted 1 key");
  EXPECT_EQ(timesOf(param(id, "gain").keys()), (std::vector<double>{10, 30}));
  EXPECT_TRUE(keys.selectedKeys.empty());

  // Setting keys and shape keys go into one count: two of gain and one of the shape.
  select({{id, "gain", 10}, {id, "gain", 30}, {roto, "##shape", 11}});
  deleteSelectedKeys(ctx());
  EXPECT_EQ(keys.keyNotice, "Deleted 3 keys");
  EXPECT_TRUE(param(id, "gain").keys().empty());
  EXPECT_EQ(timesOf(shapeIn(roto)), (std::vector<double>{10, 30}));

  // Keys that have gone count nothing, and the selection still empties.
  select({{id, "gain", 10}, {77, "gain", 3}});
  deleteSelectedKeys(ctx());
  EXPECT_EQ(keys.keyNotice, "Deleted 0 keys");
  EXPECT_TRUE(keys.selectedKeys.empty());

  // Every key of a shape gone leaves it still.
  select({{roto, "##shape", 10}, {roto, "##shape", 30}});
  deleteSelectedKeys(ctx());
  EXPECT_EQ(keys.keyNotice, "Deleted 2 keys");
  EXPECT_FALSE(shapeIn(roto).animated);
  // One entry remains to hold the outline itself, though the shape no longer counts as animated.
  EXPECT_EQ(shapeIn(roto).keys.size(), 1u);
}

// The new selection replaces the old one, so the stale reference at 50 must vanish. Mask settings
// are named with their "qmMask:" prefix, while the mask's shape goes by plain "##shape" on the
// masked node.
TEST_F(KeysFixture, SelectingANodesKeysTakesItsSettingsMaskAndShape) {
  const std::uint32_t masked = add(
      kColorPlugin, {{"qmMask:on", numbers("OfxParamTypeBoolean", {1})},
                     {"qmMask:qmRotoShape", ParamValue{"OfxParamTypeString", {}, shapeText({4, 8}, 4), {}}}});
  const std::uint32_t missing = add("com.zelvo.test.NotInstalled");
  renderer->setGraph(graph);
  key(masked, "saturation", {{1, {0.5}}});
  EffectInstance& mask = *renderer->maskInstance(masked);
  setKeys(ctx(), mask, *findParam(mask, "feather"), {{6, {9}}}, nullptr);
  keys.selectedKeys = {{masked, "saturation", 50}};
  selectAllKeysOfNode(ctx(), masked);
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{masked, "saturation", 1},
                                                 {masked, "qmMask:feather", 6},
                                                 {masked, "##shape", 4},
                                                 {masked, "##shape", 8}}));
  const std::set<KeyRef> before = keys.selectedKeys;
  // A node with no keys to select leaves the selection alone instead of emptying it.
  selectAllKeysOfNode(ctx(), missing);
  EXPECT_EQ(keys.selectedKeys, before);
}

// The answer is 0 both for an empty selection and for one that spans several nodes, so 0 means
// there is no single node to act on.
TEST(KeySelectionNode, IsTheOneNodeOfEverySelectedKey) {
  KeyState state;
  EXPECT_EQ(keySelectionNode(state), 0u);
  state.selectedKeys = {{5, "a", 1}, {5, "b", 2}};
  EXPECT_EQ(keySelectionNode(state), 5u);
  state.selectedKeys.insert({2, "a", 1});
  EXPECT_EQ(keySelectionNode(state), 0u);
}

}  // namespace
}  // namespace nuvrel::editor::testing
