// Copying keys as clipboard text and pasting them into another node at the current frame, value
// fitting, keying every setting at once, and the command queue's splitting.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "../model/CommaLocale.h"
#include "KeysTestSupport.h"
#include "engine/editor/keys/KeyCommands.h"
#include "engine/editor/keys/KeyCopyPaste.h"
#include "engine/editor/keys/KeySelection.h"

namespace nuvrel::editor::testing {
namespace {

const std::string kHead = "Zelvo keys 1\n";

class KeyClipboardUse : public KeysFixture {
 protected:
  void SetUp() override {
    KeysFixture::SetUp();
    a = addParamFilter();
    b = addParamFilter();
    sync();
  }
  void selectAllOf(std::uint32_t node) { selectAllKeysOfNode(ctx(), node); }
  void paste(const std::string& text) { pasteKeys(ctx(), text); }
  std::uint32_t a = 0, b = 0;
};

TEST_F(KeyClipboardUse, CopyIsRelativeToTheEarliestKeyAndPasteLandsOnTheCurrentFrame) {
  key(a, "gain", {{10, {1}}, {14, {2}}}, {{14, 1}});
  selectAllOf(a);
  const std::optional<std::string> text = copySelectedKeys(ctx());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kHead + "param gain\nkey 0 0 1\nkey 4 1 2\n");
  EXPECT_EQ(keys.keyNotice, "Copied 2 keys");
  EXPECT_EQ(keys.copiedKeysNode, a);

  selected = b;
  frame = 20;
  paste(*text);
  EXPECT_EQ(param(b, "gain").keys(), (KeyMap{{20, {1}}, {24, {2}}}));
  EXPECT_EQ(param(b, "gain").easeAt(24), 1);
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{b, "gain", 20}, {b, "gain", 24}}));
  EXPECT_EQ(keys.keyNotice, "Pasted 2 keys");

  // With no node selected the keys go back into the node they came from.
  selected = 0;
  frame = 40;
  paste(*text);
  EXPECT_EQ(param(a, "gain").keys(), (KeyMap{{10, {1}}, {14, {2}}, {40, {1}}, {44, {2}}}));
}

// Every way the editor hands a setting a whole key list: a list with one key the setting cannot
// hold is refused whole, the setting keeps its keys and the notice says why. A pasted text is
// refused by its reader, an edited list by the instance.
TEST_F(KeyClipboardUse, AKeyListWithOneKeyTheSettingCannotHoldIsRefusedWhole) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string refused =
      "Keys not changed: the stored value of \"gain\" was refused, the setting left as it was: ";
  const struct {
    const char* what;
    std::function<void()> write;
    std::string notice;
  } cases[] = {
      {"a pasted key of NaN", [&] { paste(kHead + "param gain\nkey 0 0 1\nkey 2 0 nan\n"); },
       "The clipboard has no keys"},
      {"a pasted key past the doubles", [&] { paste(kHead + "param gain\nkey 0 0 1\nkey 2 0 1e999\n"); },
       "The clipboard has no keys"},
      {"an edited list with a key at infinity",
       [&] {
         setKeysBatch(ctx(), *renderer->instance(b), {{&param(b, "gain"), {{20, {1}}, {inf, {2}}}, {}}});
       },
       refused + "one of its keys is at time inf, which is no frame"},
      {"an edited list with a key of -infinity",
       [&] {
         setKeysBatch(ctx(), *renderer->instance(b), {{&param(b, "gain"), {{20, {1}}, {30, {-inf}}}, {}}});
       },
       refused + "its key at frame 30 holds a number that is not finite"},
      {"an edited list with a key at NaN",
       [&] {
         setKeysBatch(ctx(), *renderer->instance(b),
                      {{&param(b, "gain"), {{std::numeric_limits<double>::quiet_NaN(), {2}}}, {}}});
       },
       refused + "one of its keys is at time nan, which is no frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    key(b, "gain", {{5, {3}}, {9, {4}}}, {{9, 2}});
    const Graph before = graph;
    selected = b;
    frame = 20;
    c.write();
    EXPECT_EQ(keys.keyNotice, c.notice);
    EXPECT_EQ(param(b, "gain").keys(), (KeyMap{{5, {3}}, {9, {4}}}));
    EXPECT_EQ(param(b, "gain").eases(), (std::map<double, std::int32_t>{{9, 2}}));
    EXPECT_TRUE(graph.sameAs(before)) << "the graph keeps its keys too";
  }
}

TEST_F(KeyClipboardUse, CopyRefusesWithASentence) {
  EXPECT_FALSE(copySelectedKeys(ctx()));
  EXPECT_EQ(keys.keyNotice, "Select keys to copy first");
  key(a, "gain", {{1, {1}}});
  key(b, "gain", {{1, {1}}});
  keys.selectedKeys = {{a, "gain", 1}, {b, "gain", 1}};
  EXPECT_FALSE(copySelectedKeys(ctx()));
  EXPECT_EQ(keys.keyNotice, "Copy works on one node's keys at a time");
  keys.selectedKeys = {{a, "gain", 5}, {a, "nothing", 1}};
  EXPECT_FALSE(copySelectedKeys(ctx()));
  EXPECT_EQ(keys.keyNotice, "Nothing to copy");
  EXPECT_EQ(keys.copiedKeysNode, 0u);
  keys.selectedKeys = {{a, "gain", 1.3}};
  EXPECT_TRUE(copySelectedKeys(ctx()));
  EXPECT_EQ(keys.keyNotice, "Copied 1 key");
}

TEST_F(KeyClipboardUse, PasteReplacesTheKeyWithinHalfAFrameAndCountsWhatItSkipped) {
  selected = b;
  frame = 20;
  key(b, "gain", {{20.3, {3}}, {30, {4}}}, {{30, 1}});
  paste(kHead + "param gain\nkey 0 2 1\nkey 90 0 2\nkey -21 0 2\n");
  EXPECT_EQ(keys.keyNotice, "Pasted 1 key (2 skipped)");
  EXPECT_EQ(param(b, "gain").keys(), (KeyMap{{20, {1}}, {30, {4}}}));
  EXPECT_EQ(param(b, "gain").eases(), (std::map<double, std::int32_t>{{20, 2}, {30, 1}}));
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{b, "gain", 20}}));

  struct Case {
    std::string text;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {kHead + "param gain\nkey 0 0 1 2\n", "Nothing to paste here (1 skipped)"},
      {kHead + "param absent\nkey 0 0 1\nkey 1 0 1\n", "Nothing to paste here (2 skipped)"},
      {kHead + "param note\nkey 0 0 1\n", "Nothing to paste here (1 skipped)"},
      {kHead + "param qmMask:feather\nkey 0 0 1\n", "Nothing to paste here (1 skipped)"},
      {kHead + "shape\nkey 0 0 0 0 0 1 0 0 0 1 0\n", "Nothing to paste here (1 skipped)"},
      {"gain 0.5", "The clipboard has no keys"},
      {"", "The clipboard has no keys"},
  };
  for (const Case& c : cases) {
    paste(c.text);
    EXPECT_EQ(keys.keyNotice, c.notice) << c.text;
  }
  // A paste that lands nothing keeps the selection.
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{b, "gain", 20}}));

  selected = 0;
  paste(kHead + "param gain\nkey 0 0 1\n");
  EXPECT_EQ(keys.keyNotice, "Select a node to paste the keys into");
}

TEST_F(KeyClipboardUse, PastedValuesAreFittedToTheirSetting) {
  param(b, "mode").props.setStrings(kOfxParamPropChoiceOption, {"Soft", "Hard", "Auto"});
  param(b, "axis").props.setDoubles(kOfxParamPropMin, {-1e13, 0, 0});
  param(b, "axis").props.setDoubles(kOfxParamPropMax, {1e13, 1, 1});
  struct Case {
    const char* name;
    std::vector<double> in, out;
  };
  // count is an integer from 1 to 10, gain a double from 0 to 4 (the test plug-in's bounds).
  const std::vector<Case> cases = {
      {"mode", {2.5}, {2}},
      {"mode", {-1}, {0}},
      {"mode", {1.4}, {1}},
      {"enabled", {0.2}, {1}},
      {"enabled", {0}, {0}},
      {"enabled", {-3}, {1}},
      {"count", {12.4}, {10}},
      {"count", {0.2}, {1}},
      {"count", {5.5}, {6}},
      {"gain", {5}, {4}},
      {"gain", {-1}, {0}},
      {"gain", {2.25}, {2.25}},
      {"axis", {5e12, 2, -1}, {5e12, 1, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fitKeyValues(param(b, c.name), c.in), c.out) << c.name << " " << c.in[0];

  // A parametric key: points that are not finite dropped, the rest put in order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> curves = {3, 2, 1, 1, 0, 0, 1, nan, 0, 2, 0.5, 1, 0.5, 0};
  EXPECT_EQ(fitKeyValues(param(b, "curves"), curves),
            (std::vector<double>{3, 2, 0, 0, 1, 1, 0, 2, 0.5, 0, 0.5, 1}));
  EXPECT_TRUE(keyValuesFit(param(b, "curves"), curves));
  EXPECT_FALSE(keyValuesFit(param(b, "curves"), {2, 1, 0, 0, 1, 0, 0}));

  selected = b;
  frame = 5;
  paste(kHead + "param mode\nkey 0 0 2.5\nparam enabled\nkey 0 0 0.2\nparam count\nkey 0 0 12.4\n");
  EXPECT_EQ(keys.keyNotice, "Pasted 3 keys");
  EXPECT_EQ(param(b, "mode").keys(), (KeyMap{{5, {2}}}));
  EXPECT_EQ(param(b, "enabled").keys(), (KeyMap{{5, {1}}}));
  EXPECT_EQ(param(b, "count").keys(), (KeyMap{{5, {10}}}));
}

TEST_F(KeyClipboardUse, ACopyPasteRoundTripIsBitIdenticalInACommaDecimalLocale) {
  for (std::uint32_t node : {a, b}) param(node, "curves").props.setInts(kOfxParamPropAnimates, {1});
  key(a, "gain", {{10, {0.1}}, {13, {1.0 / 3.0}}}, {{13, 3}});
  key(a, "centre", {{10.25, {1e-300, -2.5e7}}});
  key(a, "tint", {{11, {0.7, 1.0 / 7.0, 5e-324, 1}}});
  const std::vector<double> curveSet = {3, 2, 0, 0.1, 1, 0.9, 1, 0.5, 0.3, 3, 0, 0, 0.5, 0.6, 1, 1};
  key(a, "curves", {{12, curveSet}});

  nuvrel::testing::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << nuvrel::testing::CommaLocale::missing();
  selectAllOf(a);
  const std::optional<std::string> text = copySelectedKeys(ctx());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(','), std::string::npos) << *text;
  selected = b;
  frame = 10;
  paste(*text);
  EXPECT_EQ(keys.keyNotice, "Pasted 5 keys");
  for (const char* name : {"gain", "centre", "tint", "curves"}) {
    const Param &from = param(a, name), &to = param(b, name);
    ASSERT_EQ(from.keys().size(), to.keys().size()) << name;
    for (auto f = from.keys().begin(), t = to.keys().begin(); f != from.keys().end(); ++f, ++t) {
      EXPECT_TRUE(sameBits(f->first, t->first)) << name;
      ASSERT_EQ(f->second.size(), t->second.size()) << name;
      for (std::size_t i = 0; i < f->second.size(); ++i)
        EXPECT_TRUE(sameBits(f->second[i], t->second[i])) << name;
    }
    EXPECT_EQ(from.eases(), to.eases()) << name;
  }
}

TEST_F(KeyClipboardUse, ShapeKeysPasteOnlyIntoTheSameOutline) {
  const std::uint32_t still = addRoto({});
  const std::uint32_t triangle = addRoto({}, 3);
  sync();
  const std::string square =
      kHead + "shape\nkey 0 1 0 0 0 10 0 0 10 10 0 0 10 0\nkey 3 0 0 0 0 10 0 0 10 10 0 0 10 0\n";
  selected = triangle;
  frame = 2;
  paste(square);
  EXPECT_EQ(keys.keyNotice, "Nothing to paste here (2 skipped)");
  EXPECT_FALSE(shapeIn(triangle).animated);

  selected = still;
  paste(square);
  EXPECT_EQ(keys.keyNotice, "Pasted 2 keys");
  const RotoShape shape = shapeIn(still);
  EXPECT_TRUE(shape.animated);
  ASSERT_EQ(shape.keys.size(), 2u);
  EXPECT_EQ(shape.keys[0].first, 2);
  EXPECT_EQ(shape.keys[1].first, 5);
  EXPECT_EQ(shape.keys[1].second[2].pos.x, 10);
  EXPECT_EQ(shape.easeAt(2), 1);
  EXPECT_EQ(keys.selectedKeys, (std::set<KeyRef>{{still, "##shape", 2}, {still, "##shape", 5}}));
}

TEST_F(KeyClipboardUse, KeyAllKeysEveryKeyableTypeOnce) {
  selected = a;
  frame = 5;
  addKeyframeAll(ctx());
  EXPECT_EQ(keys.keyNotice, "Keyed 10 settings on frame 5");
  for (const char* name :
       {"gain", "count", "enabled", "mode", "tint", "lift", "centre", "size", "axis", "cells"}) {
    const Param& p = param(a, name);
    ASSERT_EQ(p.keys().size(), 1u) << name;
    EXPECT_EQ(p.keys().begin()->first, 5) << name;
    EXPECT_EQ(p.keys().begin()->second, p.values()) << name;
  }
  for (const char* name : {"look", "note", "state", "curves"})
    EXPECT_TRUE(param(a, name).keys().empty()) << name;
  // The test plug-in's defaults, as it declares them.
  EXPECT_EQ(param(a, "tint").keys().at(5), (std::vector<double>{1.0, 0.5, 0.25, 1.0}));
  EXPECT_EQ(param(a, "cells").keys().at(5), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(stored(a, "count").keys.size(), 1u);

  addKeyframeAll(ctx());
  EXPECT_EQ(keys.keyNotice, "Already keyed on frame 5");

  // A parametric setting that animates is keyed too, with the curves it shows.
  param(a, "curves").props.setInts(kOfxParamPropAnimates, {1});
  param(a, "curves").setCurves({{{0, 0}, {1, 1}}, {{0, 1}}, {}});
  addKeyframeAll(ctx());
  EXPECT_EQ(keys.keyNotice, "Keyed 1 setting on frame 5");
  EXPECT_EQ(param(a, "curves").keys().at(5), (std::vector<double>{3, 2, 0, 0, 1, 1, 1, 0, 1, 0}));
}

TEST_F(KeyClipboardUse, SettingsThatSayTheyDoNotAnimateAreKeyedAndPastedLikeAnyOther) {
  param(b, "gain").props.setInts(kOfxParamPropAnimates, {0});
  selected = b;
  frame = 3;
  addKeyframeAll(ctx());
  EXPECT_EQ(param(b, "gain").keys().size(), 1u);
  paste(kHead + "param gain\nkey 0 0 2\nparam enabled\nkey 1 0 0\n");
  EXPECT_EQ(keys.keyNotice, "Pasted 2 keys");
  EXPECT_EQ(param(b, "gain").keys(), (KeyMap{{3, {2}}}));
  EXPECT_EQ(param(b, "enabled").keys(), (KeyMap{{3, {1}}, {4, {0}}}));
}

TEST_F(KeyClipboardUse, HiddenSettingsTakePastesButNotKeyAllAndSecretOnesNeither) {
  selected = b;
  frame = 3;
  KeyEditContext c = ctx();
  c.showWhenOk = [](const Node&, EffectInstance&, const Param& p) { return p.name != "count"; };
  param(b, "controls").props.setInts(kOfxParamPropSecret, {1});
  addKeyframeAll(c);
  EXPECT_EQ(keys.keyNotice, "Keyed 8 settings on frame 3");
  EXPECT_TRUE(param(b, "count").keys().empty());
  EXPECT_TRUE(param(b, "gain").keys().empty());
  pasteKeys(c, kHead + "param count\nkey 0 0 7\nparam gain\nkey 0 0 2\n");
  EXPECT_EQ(keys.keyNotice, "Pasted 1 key (1 skipped)");
  EXPECT_EQ(param(b, "count").keys(), (KeyMap{{3, {7}}}));
  EXPECT_TRUE(param(b, "gain").keys().empty());
}

TEST_F(KeyClipboardUse, KeyAllKeysARotoShapeOfThreePointsOrMore) {
  const std::uint32_t still = addRoto({});
  const std::uint32_t animated = addRoto({0, 10});
  const std::uint32_t line = addRoto({}, 2);
  sync();
  frame = 4;
  selected = still;
  addKeyframeAll(ctx());
  EXPECT_TRUE(shapeIn(still).animated);
  EXPECT_EQ(shapeIn(still).keys.size(), 1u);
  EXPECT_EQ(shapeIn(still).keys[0].first, 4);
  selected = animated;
  addKeyframeAll(ctx());
  ASSERT_EQ(shapeIn(animated).keys.size(), 3u);
  EXPECT_EQ(shapeIn(animated).keys[1].first, 4);
  selected = line;
  const int writes = shapeWrites;
  addKeyframeAll(ctx());
  EXPECT_EQ(shapeWrites, writes);

  keys.keyNotice.clear();
  selected = 0;
  addKeyframeAll(ctx());
  EXPECT_EQ(keys.keyNotice, "");
}

TEST(KeyCommandQueue, SplitsAtCommasWithoutTrimming) {
  struct Case {
    std::string text;
    std::vector<std::string> queued;
  };
  const std::vector<Case> cases = {
      {"copy,paste", {"copy", "paste"}},
      {",,,", {}},
      {"", {}},
      {"copy, paste", {"copy", " paste"}},
      {"frame:12,,next-key,", {"frame:12", "next-key"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> queue = {"earlier"};
    queueKeyCommands(queue, c.text);
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), c.queued.begin(), c.queued.end());
    EXPECT_EQ(queue, expected) << c.text;
  }
  std::vector<std::string> queue = {"copy", "paste"};
  EXPECT_EQ(takeKeyCommand(queue), "copy");
  EXPECT_EQ(takeKeyCommand(queue), "paste");
  EXPECT_EQ(takeKeyCommand(queue), "");
}

}  // namespace
}  // namespace nuvrel::editor::testing
